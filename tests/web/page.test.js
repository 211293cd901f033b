// The delivery page in a real browser, against the real server on a scratch
// copy of the demo.  Every action goes through the page's accessible roles
// and names, and each change is checked in the tree and in Regions.json.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { pagesForEachTest, serverAndBrowser } from './support/session.js';
import { treeItem } from './support/tree.js';

const DEMO = '演示项目';
const FOLDER = '老城区';

let server;
let browser;
let page;

const session = serverAndBrowser((started) => ({ server, browser } = started));
pagesForEachTest(session, {}, ([opened]) => { page = opened; });

function pageUrl(depot, prj) {
  return `${server.url}/?depot=${encodeURIComponent(depot)}&prj=${encodeURIComponent(prj)}`;
}

async function openProject(prj, depot = 'demo') {
  await page.goto(pageUrl(depot, prj));
  await page.getByRole('tree').waitFor();
}

const tree = () => page.getByRole('tree');
const item = (name) => treeItem(page, name);
// A folder's item holds its regions too: a click goes to the item's own row.
const clickItem = (name) => item(name).locator('.row').first().click();
const button = (name) => page.getByRole('button', { name, exact: true });
const dialog = () => page.getByRole('dialog');

// The visible tree as [level, name] pairs, in order.
async function visibleTree() {
  return page.locator('[role="treeitem"]:visible').evaluateAll((items) =>
    items.map((li) => [Number(li.getAttribute('aria-level')), li.querySelector('.name').textContent]));
}

async function answerName(name, confirm) {
  await dialog().getByRole('textbox', { name: 'Name' }).fill(name);
  await dialog().getByRole('button', { name: confirm, exact: true }).click();
  await dialog().waitFor({ state: 'hidden' });
}

// Waits until the page has said that its change is done.
async function waitForStatus(text) {
  await page.getByRole('status').filter({ hasText: text }).waitFor();
}

function names(nodes) {
  return nodes.map((node) => node.name);
}

describe('opening a project', () => {
  test('a non-ASCII project opens from its link, as a tree with levels and folders', async () => {
    await openProject(DEMO);
    assert.deepEqual(await visibleTree(), [[1, FOLDER], [2, '钟楼片区'], [2, '河滨片区'], [1, '新区规划']]);
    const folder = item(FOLDER);
    assert.equal(await folder.getAttribute('aria-expanded'), 'true');
    assert.equal(await item('新区规划').getAttribute('aria-expanded'), null, 'a region is not expandable');
    assert.match(await folder.locator('.info').first().textContent(), /id 1 · 2 regions/);
    assert.match(await item('新区规划').locator('.info').textContent(), /id 2 · 2 files/);
    assert.match(await item('钟楼片区').locator('.info').textContent(), /id 1-1 · 1 file/);
    assert.equal(await page.locator('#depot').inputValue(), 'demo');
    assert.equal(await page.locator('#prj').inputValue(), DEMO);
  });

  test('the start lists the server\'s projects and those opened lately; a host without the list keeps the form', async () => {
    fs.mkdirSync(path.join(server.depotDir, 'empty'));
    const answer = await fetch(`${server.url}/depots`, { headers: { Origin: 'http://elsewhere.example' } });
    assert.equal(answer.status, 200);
    assert.match(answer.headers.get('content-type'), /^application\/json/);
    assert.equal(answer.headers.get('access-control-allow-origin'), null, 'for the page\'s own origin only');
    assert.deepEqual(await answer.json(), { depots: [{ name: 'demo', projects: [
      { name: 'empty', catalogue: false }, { name: 'harbour', catalogue: true }, { name: DEMO, catalogue: true },
    ], truncated: false }] });

    await page.goto(`${server.url}/`);
    const lists = page.getByRole('region', { name: 'Projects of the depot “demo”' });
    assert.deepEqual(await lists.getByRole('listitem').allTextContents(), ['empty (no catalogue yet)', 'harbour', DEMO]);
    assert.equal(await page.getByRole('region', { name: 'Opened lately in this browser' }).count(), 0);
    await lists.getByRole('link', { name: DEMO }).click();
    await tree().waitFor();
    assert.equal(new URL(page.url()).searchParams.get('prj'), DEMO);
    assert.equal(await page.getByRole('region', { name: 'Open a project' }).isVisible(), false);

    await page.goto(`${server.url}/`);
    const recent = page.getByRole('region', { name: 'Opened lately in this browser' });
    assert.deepEqual(await recent.getByRole('listitem').allTextContents(), [`${DEMO} in demo`]);
    await recent.getByRole('link', { name: DEMO }).click();
    await tree().waitFor();

    await page.route('**/depots', (route) => route.fulfill({ status: 404, body: 'not here' }));
    page.expectedNetworkErrors.push(/status of 404/);
    await page.goto(`${server.url}/`);
    await page.getByRole('region', { name: 'Opened lately in this browser' }).waitFor();
    assert.equal(await page.getByRole('region', { name: /Projects of the depot/ }).count(), 0);
    assert.equal(await page.getByRole('textbox', { name: 'Project' }).isVisible(), true, 'the form stays');
  });

  test('the form opens a project and writes it into the URL, so that the link opens the same view', async () => {
    await page.goto(server.url + '/');
    await page.getByRole('textbox', { name: 'Depot' }).fill('demo');
    await page.getByRole('textbox', { name: 'Project' }).fill('harbour');
    await button('Open').click();
    await item('Pier 4').waitFor();
    assert.equal(new URL(page.url()).search, '?depot=demo&prj=harbour');

    await page.getByRole('textbox', { name: 'Project' }).fill(DEMO);
    await button('Open').click();
    await item(FOLDER).waitFor();
    assert.equal(new URL(page.url()).search, '?depot=demo&prj=%E6%BC%94%E7%A4%BA%E9%A1%B9%E7%9B%AE');

    await page.reload();
    await item(FOLDER).waitFor();
    await page.goBack();
    await item('Pier 4').waitFor();
  });

  test('a project whose name holds a blank opens, and so does its file list', async () => {
    server.writeCatalogue('North Harbour', { regions: [{ name: 'Dock', dir: 0, id: 1, files: [] }], nextId: 2 });
    // The file list is looked up under the name in lower case.
    server.writeFileList('north harbour', { files: [{ path: 'Data/Dock/Dock.osgb', size: 10 }] });
    await openProject('North Harbour');
    await clickItem('Dock');
    await button('Attach files').click();
    await dialog().getByRole('checkbox', { name: /Dock\.osgb/ }).check();
    await dialog().getByRole('button', { name: 'Save' }).click();
    await waitForStatus('has 1 file attached');
    assert.deepEqual(server.readCatalogue('North Harbour').regions[0].files, ['Data/Dock/Dock.osgb']);
  });

  test('an unknown project shows the server message and its English gloss in an alert', async () => {
    await page.goto(pageUrl('demo', 'nothere'));
    const alert = page.getByRole('alert').first();
    await alert.filter({ hasText: '获取项目路径失败，请检查项目名和仓库名！' }).waitFor();
    assert.match(await alert.textContent(), /Project or depot not found\. 获取项目路径失败，请检查项目名和仓库名！/);
    assert.equal(await tree().isVisible(), false);
  });

  test('a name that no request can carry is refused with a message, and nothing is sent', async () => {
    const commands = [];
    page.on('request', (request) => { if (request.url().includes('.ovx/')) commands.push(request.url()); });
    await page.goto(server.url + '/');
    for (const [field, value, shown] of [
      ['Project', 'a&b', '"&"'], ['Project', 'a=b', '"="'], ['Project', 'a#b', '"#"'],
      ['Project', '50%', '"%"'], ['Depot', 'c+d', '"+"'], ['Project', 'it\'s', 'a single quote'],
      ['Project', 'say "hi"', 'a double quote'],
    ]) {
      await page.getByRole('textbox', { name: 'Depot' }).fill(field === 'Depot' ? value : 'demo');
      await page.getByRole('textbox', { name: 'Project' }).fill(field === 'Project' ? value : 'harbour');
      await button('Open').click();
      const alert = page.getByRole('alert').first();
      await alert.filter({ hasText: value }).waitFor();
      assert.match(await alert.textContent(), new RegExp(`holds ${shown.replace(/[+]/g, '\\+')}`), value);
    }
    assert.deepEqual(commands, []);
  });

  test('a change refused for the page\'s origin says why, with the server\'s text and what the operator can do', async () => {
    await openProject('harbour');
    // As behind a proxy whose address the server was not told of.
    await page.route('**/regions/mod', async (route) => route.fulfill({
      response: await route.fetch({ headers: { ...route.request().headers(), origin: 'https://proxy.example' } }),
    }));
    page.expectedNetworkErrors.push(/status of 403/);
    await clickItem('Pier 4');
    await button('Rename').click();
    await answerName('Pier 5', 'Rename');
    const alert = page.getByRole('alert').filter({ hasText: '403' });
    await alert.waitFor();
    const text = await alert.textContent();
    assert.match(text, new RegExp(`^Rename: The server refused this change from the page at ${server.url.replace(/[.]/g, '\\.')} ` +
      `\\(403\\); its operator can allow changes from there by starting the server with --allow-origin ${server.url.replace(/[.]/g, '\\.')}\\.`));
    assert.match(text, /The server said: “.*--allow-origin.*”/, 'the server\'s own text');
    assert.equal(server.readCatalogue('harbour').regions[0].name, 'Pier 4');
  });

  test('a network failure and a status other than 200 are said as such', async () => {
    await openProject('harbour');
    await page.route('**/regions/get?**', (route) => route.abort('connectionrefused'));
    page.expectedNetworkErrors.push(/ERR_CONNECTION_REFUSED/);
    await button('Open').click();
    await page.getByRole('alert').first().filter({ hasText: 'could not be reached' }).waitFor();

    await page.unroute('**/regions/get?**');
    await page.route('**/regions/get?**', (route) => route.fulfill({ status: 503, body: 'busy' }));
    page.expectedNetworkErrors.push(/status of 503/);
    await button('Open').click();
    await page.getByRole('alert').first().filter({ hasText: 'answered 503' }).waitFor();

  });
});

describe('changing the catalogue', () => {
  test('Add folder adds a top-level folder', async () => {
    await openProject('harbour');
    await button('Add folder').click();
    await answerName('North Quay', 'Add');
    await item('North Quay').waitFor();
    assert.deepEqual(await visibleTree(), [[1, 'Pier 4'], [1, 'North Quay']]);
    assert.equal(await item('North Quay').getAttribute('aria-expanded'), 'true');
    assert.deepEqual(server.readCatalogue('harbour'), {
      regions: [{ name: 'Pier 4', dir: 0, id: 1, files: [] }, { name: 'North Quay', dir: 1, id: 2, nextId: 1, sub: [] }],
      nextId: 3,
    });
  });

  test('Add region adds into the selected folder, or at the top level with nothing selected', async () => {
    await openProject(DEMO);
    await clickItem(FOLDER);
    await button('Add region').click();
    assert.match(await dialog().textContent(), /into “老城区”/);
    await answerName('西门片区', 'Add');
    await item('西门片区').waitFor();
    assert.equal(await item('西门片区').getAttribute('aria-level'), '2');
    assert.equal(await item('西门片区').getAttribute('aria-selected'), 'true', 'the new region is selected');
    let doc = server.readCatalogue(DEMO);
    assert.deepEqual(doc.regions[0].sub[2], { name: '西门片区', dir: 0, id: 3, files: [] });
    assert.equal(doc.regions[0].nextId, 4);
    assert.equal(doc.nextId, 3, 'the top-level counter does not move');

    // A region inside a folder adds beside itself.
    await clickItem('钟楼片区');
    await button('Add region').click();
    assert.match(await dialog().textContent(), /into “老城区”/);
    await answerName('北门', 'Add');
    await item('北门').waitFor();
    doc = server.readCatalogue(DEMO);
    assert.deepEqual(names(doc.regions[0].sub), ['钟楼片区', '河滨片区', '西门片区', '北门']);

    await page.reload();
    await tree().waitFor();
    await button('Add region').click();
    assert.match(await dialog().textContent(), /top level/);
    await answerName('港口', 'Add');
    await item('港口').waitFor();
    assert.equal(await item('港口').getAttribute('aria-level'), '1');
    doc = server.readCatalogue(DEMO);
    assert.deepEqual(doc.regions[2], { name: '港口', dir: 0, id: 3, files: [] });
  });

  test('a cancelled dialog changes nothing', async () => {
    await openProject('harbour');
    const before = server.readCatalogue('harbour');
    await button('Add folder').click();
    await dialog().getByRole('textbox', { name: 'Name' }).fill('Never');
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await clickItem('Pier 4');
    await button('Delete').click();
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'hidden' });
    assert.deepEqual(server.readCatalogue('harbour'), before);
    assert.deepEqual(await visibleTree(), [[1, 'Pier 4']]);
  });

  test('Rename changes the name through mod and keeps the selection', async () => {
    await openProject(DEMO);
    await clickItem('河滨片区');
    await button('Rename').click();
    assert.equal(await dialog().getByRole('textbox', { name: 'Name' }).inputValue(), '河滨片区');
    await answerName('River Side', 'Rename');
    await item('River Side').waitFor();
    assert.equal(await item('River Side').getAttribute('aria-selected'), 'true');
    const doc = server.readCatalogue(DEMO);
    assert.deepEqual(doc.regions[0].sub[1], { name: 'River Side', dir: 0, id: 2, files: [] });
    assert.equal(doc.regions[0].name, FOLDER);
  });

  test('Delete names what goes, a folder with its regions, and removes it', async () => {
    await openProject(DEMO);
    await clickItem(FOLDER);
    await button('Delete').click();
    const text = await dialog().textContent();
    assert.match(text, /Delete the folder “老城区”\?/);
    assert.match(text, /with its 2 regions/);
    assert.deepEqual(await dialog().getByRole('listitem').allTextContents(), ['钟楼片区', '河滨片区']);
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await waitForStatus('Deleted “老城区”');
    assert.deepEqual(await visibleTree(), [[1, '新区规划']]);
    const doc = server.readCatalogue(DEMO);
    assert.deepEqual(names(doc.regions), ['新区规划']);
    assert.equal(doc.nextId, 3);
  });

  test('Delete of a region inside a folder leaves the folder, now selected', async () => {
    await openProject(DEMO);
    await clickItem('钟楼片区');
    await button('Delete').click();
    assert.match(await dialog().textContent(), /Delete the region “钟楼片区”\?/);
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await waitForStatus('Deleted “钟楼片区”');
    assert.deepEqual(await visibleTree(), [[1, FOLDER], [2, '河滨片区'], [1, '新区规划']]);
    assert.equal(await item(FOLDER).getAttribute('aria-selected'), 'true');
    assert.deepEqual(names(server.readCatalogue(DEMO).regions[0].sub), ['河滨片区']);
  });

  test('Attach files lists the project files with the attached ones ticked, filters, and saves through setfiles', async () => {
    await openProject(DEMO);
    await clickItem('钟楼片区');
    await button('Attach files').click();
    const files = dialog().getByRole('checkbox');
    await files.first().waitFor();
    assert.match(await dialog().textContent(), /Files published for this project/);
    const boxes = {
      '000': dialog().getByRole('checkbox', { name: /Tile_\+000_\+000\.osgb/ }),
      '100': dialog().getByRole('checkbox', { name: /Tile_\+001_\+000\.osgb/ }),
      '101': dialog().getByRole('checkbox', { name: /Tile_\+001_\+001\.osgb/ }),
    };
    assert.equal(await files.count(), 3);
    assert.equal(await boxes['000'].isChecked(), true, 'the attached file starts ticked');
    assert.equal(await boxes['100'].isChecked(), false);

    await dialog().getByRole('searchbox', { name: 'Filter files' }).fill('+001_+001');
    assert.equal(await boxes['101'].isVisible(), true);
    assert.equal(await boxes['100'].isVisible(), false);
    await boxes['101'].check();
    await dialog().getByRole('searchbox', { name: 'Filter files' }).fill('');
    await boxes['000'].uncheck();
    await boxes['100'].check();
    await dialog().getByRole('button', { name: 'Save' }).click();
    await waitForStatus('has 2 files attached');

    assert.deepEqual(server.readCatalogue(DEMO).regions[0].sub[0].files, [
      'Data/Tile_+001_+000/Tile_+001_+000.osgb', 'Data/Tile_+001_+001/Tile_+001_+001.osgb',
    ]);
    assert.match(await item('钟楼片区').locator('.info').textContent(), /2 files/);
    assert.equal(await item('钟楼片区').getAttribute('aria-selected'), 'true');
  });

  test('Attach files for a project without a file list says so in the page\'s words, without the server\'s path', async () => {
    server.writeCatalogue('nolist', { regions: [{ name: 'Solo', dir: 0, id: 1, files: [] }], nextId: 2 });
    await openProject('nolist');
    await clickItem('Solo');
    await button('Attach files').click();
    await dialog().getByText('has no data-file list in the publish depot yet').waitFor();
    const text = await dialog().textContent();
    assert.doesNotMatch(text, /项目资料文件|OrvelQZPFiles\.json|不存在/);
    assert.doesNotMatch(text, new RegExp(server.scratch.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    await dialog().getByRole('button', { name: 'Cancel' }).click();
  });

  test('Attach files keeps an attached file that the list lacks unless it is unticked', async () => {
    const doc = server.readCatalogue('harbour');
    doc.regions[0].files = ['Data/Old/gone.osgb'];
    server.writeCatalogue('harbour', doc);
    await openProject('harbour');
    await clickItem('Pier 4');
    await button('Attach files').click();
    const kept = dialog().getByRole('checkbox', { name: /gone\.osgb/ });
    await kept.waitFor();
    assert.equal(await kept.isChecked(), true);
    await dialog().getByRole('checkbox', { name: /Pier4\.osgb/ }).check();
    await dialog().getByRole('button', { name: 'Save' }).click();
    await waitForStatus('has 2 files attached');
    assert.deepEqual(server.readCatalogue('harbour').regions[0].files, ['Data/Old/gone.osgb', 'Data/Pier4/Pier4.osgb']);
  });

  test('a command that fails shows its message and leaves the tree as the file says', async () => {
    await openProject(DEMO);
    // Another client renames a node and leaves the catalogue without the
    // counter that an add needs.  A server that tags its catalogues first
    // refuses the add (412): it touches no node, so it is sent again.
    page.expectedNetworkErrors.push(/status of 412/);
    const doc = server.readCatalogue(DEMO);
    delete doc.nextId;
    doc.regions[1].name = 'New Town';
    server.writeCatalogue(DEMO, doc);
    await button('Add folder').click();
    await answerName('Never', 'Add');
    const alert = page.getByRole('alert').first();
    await alert.filter({ hasText: '读取NextId失败！' }).waitFor();
    assert.match(await alert.textContent(), /^Add folder: The catalogue has no numeric "nextId"\. 读取NextId失败！/);
    await item('New Town').waitFor();
    assert.deepEqual(server.readCatalogue(DEMO), doc);
  });
});

describe('reading the tree', () => {
  test('the arrow keys move the focus, Enter selects, Left and Right fold and unfold', async () => {
    await openProject(DEMO);
    await item(FOLDER).focus();
    const focused = () => page.evaluate(() => document.activeElement.querySelector('.name')?.textContent);
    assert.equal(await page.locator('[role="treeitem"][tabindex="0"]').count(), 1, 'one item in the tab order');

    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), '钟楼片区');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await item('河滨片区').getAttribute('aria-selected'), 'true');
    assert.match(await page.getByRole('complementary', { name: 'Selected node' }).textContent(), /No files attached/);

    await page.keyboard.press('ArrowDown');
    await page.keyboard.press(' ');
    assert.equal(await item('新区规划').getAttribute('aria-selected'), 'true');
    assert.equal(await item('河滨片区').getAttribute('aria-selected'), 'false');
    assert.equal(await page.locator('[aria-selected="true"]').count(), 1);

    await page.keyboard.press('Home');
    assert.equal(await focused(), FOLDER);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await item(FOLDER).getAttribute('aria-expanded'), 'false');
    assert.deepEqual(await visibleTree(), [[1, FOLDER], [1, '新区规划']]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), '新区规划', 'a folded folder\'s regions are passed over');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowRight');
    assert.equal(await item(FOLDER).getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), '钟楼片区');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focused(), FOLDER);
    await page.keyboard.press('End');
    assert.equal(await focused(), '新区规划');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), '新区规划', 'Tab comes back to the item it left');
  });

  test('F2, Delete, Insert and Shift+Insert act on the focused node; the buttons say so', async () => {
    await openProject(DEMO);
    for (const [key, title, button] of [
      ['F2', 'Rename “钟楼片区”', 'Rename'],
      ['Delete', 'Delete the region “钟楼片区”?', 'Delete'],
      ['Insert', 'Add region into “老城区”', 'Add region'],
      ['Shift+Insert', 'Add folder', 'Add folder'],
    ]) {
      await item('新区规划').locator('.row').click();
      await item('钟楼片区').focus();
      await page.keyboard.press(key);
      await dialog().getByRole('heading', { name: title, exact: true }).waitFor();
      assert.equal(await item('钟楼片区').getAttribute('aria-selected'), 'true', `${key}: the focused node is selected`);
      await dialog().getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await page.getByRole('button', { name: button, exact: true }).getAttribute('aria-keyshortcuts'), key);
      assert.match(await page.getByRole('button', { name: button, exact: true }).getAttribute('title'), new RegExp(`\\(${key.replace('+', '\\+')}\\)$`));
    }
    assert.equal(server.readCatalogue(DEMO).regions[0].sub[0].name, '钟楼片区', 'nothing was changed');
  });

  test('type-ahead moves the focus to the next node whose name starts with the letters typed', async () => {
    server.writeCatalogue('harbour', { regions: ['Alpha', 'Beta', 'Bravo', 'Charlie', 'Chord'].map((name, at) =>
      ({ name, dir: 0, id: at + 1, files: [] })), nextId: 6 });
    await openProject('harbour');
    await item('Alpha').focus();
    const focused = () => page.evaluate(() => document.activeElement.querySelector('.name')?.textContent);
    for (const [keys, expected] of [['b', 'Beta'], ['b', 'Bravo'], ['b', 'Beta'], ['cho', 'Chord'], ['a', 'Alpha'], ['x', 'Alpha']]) {
      await page.waitForTimeout(800);  // a new word: longer than the type-ahead's pause
      await page.keyboard.type(keys);
      assert.equal(await focused(), expected, `typing "${keys}"`);
    }
  });

  test('a name with markup shows as text', async () => {
    const markup = '<img src=x onerror=alert(1)>';
    let dialogs = 0;
    page.on('dialog', (d) => { dialogs += 1; d.dismiss(); });
    await openProject('harbour');
    await button('Add region').click();
    await answerName(markup, 'Add');
    await item(markup).waitFor();
    assert.equal(await item(markup).locator('.name').textContent(), markup);
    assert.equal(await page.locator('#tree img').count(), 0);
    await clickItem(markup);
    await button('Delete').click();
    assert.match(await dialog().textContent(), /<img src=x onerror=alert\(1\)>/);
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(dialogs, 0);
    assert.equal(server.readCatalogue('harbour').regions[1].name, markup);
  });

  test('the filter narrows the tree to matching names, ignoring case, in any script', async () => {
    const doc = server.readCatalogue(DEMO);
    doc.regions.push({ name: 'Straße Nord', dir: 0, id: 3, files: [] }, { name: 'ΛΙΜΆΝΙ', dir: 0, id: 4, files: [] });
    doc.nextId = 5;
    server.writeCatalogue(DEMO, doc);
    await openProject(DEMO);
    const filter = page.getByRole('searchbox', { name: 'Filter by name' });
    for (const [text, expected] of [
      ['钟楼', [[1, FOLDER], [2, '钟楼片区']]],
      ['片区', [[1, FOLDER], [2, '钟楼片区'], [2, '河滨片区']]],
      ['老城', [[1, FOLDER]]],
      ['STRASSE', []],
      ['straße', [[1, 'Straße Nord']]],
      ['λιμάνι', [[1, 'ΛΙΜΆΝΙ']]],
      ['nord', [[1, 'Straße Nord']]],
      ['', [[1, FOLDER], [2, '钟楼片区'], [2, '河滨片区'], [1, '新区规划'], [1, 'Straße Nord'], [1, 'ΛΙΜΆΝΙ']]],
    ]) {
      await filter.fill(text);
      assert.deepEqual(await visibleTree(), expected, `filter "${text}"`);
    }
    // A folded folder opens while one of its regions matches, and folds again after.
    await clickItem(FOLDER);
    await page.keyboard.press('ArrowLeft');
    await filter.fill('河滨');
    assert.deepEqual(await visibleTree(), [[1, FOLDER], [2, '河滨片区']]);
    await filter.fill('');
    assert.equal(await item(FOLDER).getAttribute('aria-expanded'), 'false');
  });
});

describe('focus follows the work', () => {
  // The item that has the focus: its name and whether it is selected.
  const focusedItem = () => page.evaluate(() => {
    const active = document.activeElement;
    if (active?.getAttribute('role') !== 'treeitem') return { tag: active?.tagName ?? null };
    return { name: active.querySelector('.name').textContent, selected: active.getAttribute('aria-selected') };
  });

  test('after each change the node it made or changed is selected and has the focus', async () => {
    for (const [label, prj, act, expected, done] of [
      ['add folder', 'harbour', async () => {
        await button('Add folder').click();
        await answerName('North Quay', 'Add');
      }, 'North Quay', 'Added the folder'],
      ['add region into a folder', DEMO, async () => {
        await clickItem(FOLDER);
        await button('Add region').click();
        await answerName('西门片区', 'Add');
      }, '西门片区', 'Added the region'],
      ['rename', DEMO, async () => {
        await clickItem('河滨片区');
        await button('Rename').click();
        await answerName('River Side', 'Rename');
      }, 'River Side', 'Renamed to'],
      ['attach files', DEMO, async () => {
        await clickItem('新区规划');
        await button('Attach files').click();
        await dialog().getByRole('checkbox').first().waitFor();
        await dialog().getByRole('button', { name: 'Save' }).click();
      }, '新区规划', 'files attached'],
      ['delete a region in a folder', DEMO, async () => {
        await clickItem('钟楼片区');
        await button('Delete').click();
        await dialog().getByRole('button', { name: 'Delete' }).click();
      }, FOLDER, 'Deleted'],
      ['delete a top-level region', DEMO, async () => {
        await clickItem('新区规划');
        await button('Delete').click();
        await dialog().getByRole('button', { name: 'Delete' }).click();
      }, FOLDER, 'Deleted'],
    ]) {
      server.resetDepot();
      await openProject(prj);
      await act();
      // The page says that the change is done right after it moves the focus.
      await waitForStatus(done);
      const focused = await focusedItem();
      if (label === 'delete a top-level region') {
        assert.equal(focused.name, expected, `${label}: the focus stays in the tree`);
      } else {
        assert.deepEqual(focused, { name: expected, selected: 'true' }, label);
      }
    }
  });
});

describe('small points', () => {
  test('a filter that matches nothing says "No match"; an empty catalogue says it has no regions', async () => {
    await openProject(DEMO);
    const filter = page.getByRole('searchbox', { name: 'Filter by name' });
    await filter.fill('nothing like this');
    await page.getByText('No match', { exact: true }).waitFor();
    assert.equal(await tree().isVisible(), false, 'an empty tree is not shown');
    await filter.fill('');
    await tree().waitFor();
    assert.equal(await page.getByText('No match', { exact: true }).isVisible(), false);

    server.writeCatalogue('empty', { regions: [], nextId: 1 });
    await page.goto(pageUrl('demo', 'empty'));
    await page.getByText('The catalogue has no regions yet.').waitFor();
    assert.equal(await tree().isVisible(), false);
  });

  test('a name of blanks only is refused at the field, and nothing is sent', async () => {
    const changes = [];
    page.on('request', (request) => { if (request.url().includes('/regions/add')) changes.push(request.url()); });
    await openProject('harbour');
    await button('Add folder').click();
    const field = dialog().getByRole('textbox', { name: 'Name' });
    for (const [value, shown] of [['   ', 'A name of blanks only cannot be saved'], ['', 'Enter a name']]) {
      await field.fill(value);
      await page.keyboard.press('Enter');
      await dialog().getByText(shown).waitFor();
      assert.equal(await dialog().isVisible(), true, `${JSON.stringify(value)}: the dialog stays open`);
      assert.equal(await field.getAttribute('aria-invalid'), 'true');
      assert.match(await field.evaluate((input) => document.getElementById(input.getAttribute('aria-describedby')).textContent), new RegExp(shown));
    }
    await field.fill('Quay');
    assert.equal(await dialog().getByText('blanks only').count(), 0, 'typing a name clears the message');
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(changes, []);
  });

  test('a character that no request can carry is explained at the field as it is typed', async () => {
    await page.goto(server.url + '/');
    const project = page.getByRole('textbox', { name: 'Project' });
    for (const [typed, words] of [['say "hi"', 'a double quote'], ['50%', '"%"'], ['it\'s', 'a single quote']]) {
      await project.fill('');
      await project.pressSequentially(typed);
      const note = page.locator('#prj-problem');
      await note.filter({ hasText: words }).waitFor();
      assert.equal(await project.getAttribute('aria-invalid'), 'true', typed);
      assert.equal(await page.getByRole('alert').filter({ hasText: /./ }).count(), 0, `${typed}: nothing was sent or alerted yet`);
    }
    await project.fill('harbour');
    assert.equal(await page.locator('#prj-problem').isVisible(), false);
    assert.equal(await project.getAttribute('aria-invalid'), 'false');
  });

  test('the delete dialog starts on Cancel, so Enter keeps the node, and Delete looks destructive', async () => {
    await openProject('harbour');
    await clickItem('Pier 4');
    await button('Delete').click();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
    const look = (name) => dialog().getByRole('button', { name, exact: true })
      .evaluate((element) => getComputedStyle(element).backgroundColor);
    const rename = await button('Rename').evaluate((element) => getComputedStyle(element).backgroundColor);
    assert.notEqual(await look('Delete'), rename, 'Delete is not styled as the other buttons');
    assert.notEqual(await look('Delete'), await look('Cancel'));
    await page.keyboard.press('Enter');
    await dialog().waitFor({ state: 'hidden' });
    assert.equal(server.readCatalogue('harbour').regions.length, 1);
  });
});

describe('long names', () => {
  const LONG = 'x'.repeat(300);

  test('wrap everywhere, with no sideways scrolling at 1280 and 360 px', async () => {
    for (const width of [1280, 360]) {
      server.resetDepot();
      server.writeCatalogue('harbour', {
        regions: [{ name: `F${LONG}`, dir: 1, id: 1, nextId: 2, sub: [{ name: `R${LONG}`, dir: 0, id: 1, files: [`Data/${LONG}.osgb`] }] }],
        nextId: 2,
      });
      await page.setViewportSize({ width, height: 800 });
      await openProject('harbour');
      const overflow = (where) => page.evaluate(() => ({
        page: document.documentElement.scrollWidth,
        view: document.documentElement.clientWidth,
        dialog: [...document.querySelectorAll('dialog[open]')].map((d) => d.scrollWidth - d.clientWidth),
      })).then((m) => {
        assert.ok(m.page <= m.view, `${width} px, ${where}: the page is ${m.page} px wide in ${m.view} px`);
        for (const extra of m.dialog) assert.ok(extra <= 0, `${width} px, ${where}: the dialog scrolls by ${extra} px`);
      });
      await clickItem(`R${LONG}`);
      await overflow('tree and details');
      await button('Rename').click();
      await overflow('rename dialog');
      await answerName(`S${LONG}`, 'Rename');
      await waitForStatus('Renamed to');
      await overflow('status line');
      await button('Delete').click();
      await overflow('delete dialog');
      await dialog().getByRole('button', { name: 'Cancel' }).click();
      await button('Attach files').click();
      await dialog().getByRole('checkbox').first().waitFor();
      await overflow('files dialog');
      await dialog().getByRole('button', { name: 'Cancel' }).click();
    }
  });
});

describe('the page itself', () => {
  test('fetches nothing but its own files and commands', async () => {
    const requested = [];
    page.on('request', (request) => requested.push(request.url()));
    await openProject(DEMO);
    await clickItem('钟楼片区');
    await button('Attach files').click();
    await dialog().getByRole('checkbox').first().waitFor();
    const foreign = requested.filter((url) => !url.startsWith(server.url + '/') && !url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    const own = requested.map((url) => new URL(url).pathname).filter((p) => !p.includes('.ovx/'));
    const files = ['/', '/api.js', '/app.js', '/changes.js', '/dialogs.js', '/history.js', '/messages.js', '/start.js', '/style.css', '/tree.js'];
    assert.deepEqual(own.filter((p) => p !== '/favicon.svg').sort(), files);
    // The icon is the page's own file, so that the browser asks for no other.
    const icon = await fetch(new URL(await page.locator('link[rel="icon"]').getAttribute('href'), server.url + '/'));
    assert.equal(icon.status, 200);
    assert.match(icon.headers.get('content-type'), /^image\/svg\+xml/);
    assert.ok(!own.includes('/favicon.ico'));
  });

  test('reads on a phone width without sideways scrolling', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    await openProject(DEMO);
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, view: window.innerWidth }));
    assert.ok(widths.page <= widths.view, `the page is ${widths.page} px wide in a ${widths.view} px view`);
    for (const name of ['Add folder', 'Add region', 'Rename', 'Delete', 'Attach files']) {
      const box = await button(name).boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= 360, `${name} is inside the view`);
    }
  });

  test('follows the light or dark colour scheme', async () => {
    const backgrounds = {};
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await openProject('harbour');
      backgrounds[scheme] = await page.evaluate(() => {
        const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
        return (r + g + b) / 3;
      });
    }
    assert.ok(backgrounds.light > 200, `light background ${backgrounds.light}`);
    assert.ok(backgrounds.dark < 60, `dark background ${backgrounds.dark}`);
  });
});

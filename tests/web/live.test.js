// The page with other editors about: it asks for a newer version while it
// is visible (and backs off while the server does not answer), shows one in
// place, sends every change with the version it was made on, and explains a
// change refused because someone else changed the same node.  "Elsewhere"
// is Regions.json written directly, or a second browser context.
//
// The page's timers run on Playwright's clock where a test needs them still
// (so that no revalidation shows a change before the test means it to) or
// fast (the backoff's minutes).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { openPage } from './support/browser.js';
import { pageHooks } from './support/live.js';
import { pagesForEachTest, serverAndBrowser } from './support/session.js';
import { treeItem } from './support/tree.js';

const DEMO = '演示项目';
const FOLDER = '老城区';

let server;
let browser;
let page;

const session = serverAndBrowser((started) => ({ server, browser } = started));

// A page with the hooks and, unless |clock| is false, the clock.
async function newPage({ clock = true } = {}) {
  const opened = await openPage(browser);
  await opened.context().addInitScript(pageHooks);
  if (clock) {
    // Time stands still from here on, but for runFor().
    await opened.clock.install({ time: new Date('2026-01-05T08:00:00Z') });
    await opened.clock.pauseAt(new Date('2026-01-05T08:00:01Z'));
  }
  return opened;
}

pagesForEachTest(session, { open: () => newPage() }, ([opened]) => { page = opened; });

const itemOf = treeItem;
const item = (name) => itemOf(page, name);
const button = (name) => page.getByRole('button', { name, exact: true });
const dialog = () => page.getByRole('dialog');

async function openProject(prj, where = page) {
  await where.goto(`${server.url}/?depot=demo&prj=${encodeURIComponent(prj)}`);
  await where.getByRole('tree').waitFor();
}

async function rename(where, from, to) {
  await itemOf(where, from).locator('.row').click();
  await where.getByRole('button', { name: 'Rename', exact: true }).click();
  await where.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill(to);
  await where.getByRole('dialog').getByRole('button', { name: 'Rename', exact: true }).click();
}

// Changes Regions.json as another editor would.
function changeElsewhere(prj, edit) {
  const doc = server.readCatalogue(prj);
  edit(doc);
  server.writeCatalogue(prj, doc);
}

// Waits until |predicate| holds in the page, asking from here: the page's
// own timers stand still.
async function until(predicate, arg) {
  const deadline = Date.now() + 10000;
  while (!(await page.evaluate(predicate, arg))) {
    if (Date.now() > deadline) throw new Error(`still not so after 10 s: ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const readsDone = () => window.reads.every((read) => read.done);

// Moves the page's clock on by |ms| a second at a time, letting each read
// that a timer starts finish before the clock moves on.
async function runFor(ms) {
  for (let passed = 0; passed < ms; passed += 1000) {
    await page.clock.runFor(Math.min(1000, ms - passed));
    await until(readsDone);
  }
}

const reads = () => page.evaluate(() => window.reads.map(({ at, status, conditional }) => ({ at, status, conditional })));
const renders = () => page.evaluate(() => performance.getEntriesByName('catalogue-rendered').length);

describe('the live view', () => {
  test('asks every 5 s while visible, never while hidden, at once when shown or focused', async () => {
    await openProject('harbour');
    const start = (await reads()).length;
    await runFor(15000);
    const timed = (await reads()).slice(start);
    assert.deepEqual(timed.map((read) => read.at - timed[0].at), [0, 5000, 10000]);
    assert.ok(timed.every((read) => read.conditional && read.status === 304), 'each asks with the tag and gets a 304');

    await page.evaluate(() => window.setHidden(true));
    const hiddenFrom = (await reads()).length;
    await runFor(120000);
    assert.equal((await reads()).length, hiddenFrom, 'a hidden page asks nothing');
    await page.evaluate(() => window.setHidden(false));
    await until((n) => window.reads.length === n + 1 && window.reads.every((read) => read.done), hiddenFrom);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await until((n) => window.reads.length === n + 2, hiddenFrom);
  });

  test('a revalidation that finds no change costs one 304 request and no re-render (printed)', async () => {
    await openProject(DEMO);
    const requests = [];
    page.on('request', (request) => requests.push(request));
    const rendered = await renders();
    await runFor(5000);
    const statuses = await Promise.all(requests.map(async (request) => (await request.response())?.status()));
    assert.deepEqual(statuses, [304]);
    assert.equal(await renders(), rendered, 'nothing is rendered again');
    const bytes = (await requests[0].sizes()).responseBodySize;
    console.log(`no-change revalidation: ${requests.length} request, status ${statuses[0]}, ${bytes} bytes of body, ` +
      `${(await renders()) - rendered} re-renders (aim: one 304 request and no re-render)`);
  });

  test('a change elsewhere shows in place, keeping the selection, folded folders and the focus', async () => {
    await openProject(DEMO);
    await item('钟楼片区').locator('.row').click();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.keyboard.press('End');  // the focus on 新区规划, the selection on 河滨片区
    await item(FOLDER).evaluate((li) => { li.dataset.before = 'yes'; });

    changeElsewhere(DEMO, (doc) => { doc.regions[0].sub[0].name = 'Bell Tower'; doc.regions[1].files.push('Data/x.osgb'); });
    await runFor(5000);
    await item('Bell Tower').waitFor();
    await page.getByRole('status').filter({ hasText: 'Updated: changed elsewhere' }).waitFor();
    assert.equal(await item('河滨片区').getAttribute('aria-selected'), 'true', 'the selection is kept');
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name')?.textContent), '新区规划', 'the focus is kept');
    assert.match(await item('新区规划').textContent(), /3 files/);
    assert.equal(await item(FOLDER).getAttribute('data-before'), 'yes', 'the items are updated, not made anew');

    // A folded folder stays folded; a node deleted elsewhere passes the selection to its folder.
    await item(FOLDER).locator('.row').click();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowRight');
    await item('河滨片区').locator('.row').click();
    changeElsewhere(DEMO, (doc) => { doc.regions[0].sub.splice(1, 1); });
    await runFor(5000);
    await item('河滨片区').waitFor({ state: 'detached' });
    assert.equal(await item(FOLDER).getAttribute('aria-selected'), 'true', 'the selection moves to the folder');
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name')?.textContent), FOLDER, 'and the focus');
    assert.equal(await page.locator('[role="treeitem"][tabindex="0"]').count(), 1, 'one item in the tab order');
    assert.equal(await page.locator('[role="treeitem"][aria-selected="true"]').count(), 1, 'one item selected');

    await page.keyboard.press('ArrowLeft');
    changeElsewhere(DEMO, (doc) => { doc.regions[1].name = 'New Town'; });
    await runFor(5000);
    await item('New Town').waitFor();
    assert.equal(await item(FOLDER).getAttribute('aria-expanded'), 'false', 'a folded folder stays folded');
  });

  test('without an answer the tree stays, one alert says so, and the page backs off to 60 s', async () => {
    await openProject('harbour');
    await page.route('**/regions/get?**', (route) => route.abort('connectionrefused'));
    page.expectedNetworkErrors.push(/ERR_CONNECTION_REFUSED/);
    const from = (await reads()).length;
    await runFor(5000 + 10000 + 20000 + 40000 + 60000 + 60000);
    const failed = (await reads()).slice(from);
    assert.deepEqual(failed.slice(1).map((read, at) => read.at - failed[at].at), [10000, 20000, 40000, 60000, 60000]);
    assert.equal(await page.getByRole('alert').filter({ hasText: /./ }).count(), 1, 'one alert');
    await page.getByRole('alert').filter({ hasText: 'The server could not be reached' }).waitFor();
    assert.equal(await item('Pier 4').isVisible(), true, 'the tree stays');
    await item('Pier 4').locator('.row').click();
    const senders = ['Add folder', 'Add region', 'Rename', 'Delete', 'Attach files'];
    for (const name of senders) {
      assert.equal(await button(name).isDisabled(), true, `${name} is disabled while the server does not answer`);
      assert.match(await button(name).getAttribute('title'), /the server does not answer/, `${name} says why`);
    }

    await page.unroute('**/regions/get?**');
    await runFor(60000);
    await page.getByRole('status').filter({ hasText: 'The server answers again' }).waitFor();
    assert.equal(await page.getByRole('alert').filter({ hasText: /./ }).count(), 0, 'the alert goes');
    for (const name of senders) assert.equal(await button(name).isDisabled(), false, `${name} is enabled again`);
  });

  test('a change that gets no answer is never sent again; when the server answers, the page says whether it is there', async () => {
    for (const [label, lost, said] of [
      ['the request never arrived', false, /The rename of “Pier 4” to “Pier 5” was not applied: make it again/],
      ['the answer was lost', true, /The rename of “Pier 4” to “Pier 5” was applied: the catalogue holds it\./],
    ]) {
      server.resetDepot();
      await openProject('harbour');
      let sent = 0;
      await page.route('**/*.ovx/**', async (route) => {
        if (route.request().url().includes('/regions/mod')) {
          sent += 1;
          if (lost) await route.fetch();
        }
        await route.abort('connectionrefused');
      });
      page.expectedNetworkErrors.push(/ERR_CONNECTION_REFUSED/);
      await rename(page, 'Pier 4', 'Pier 5');
      const alert = page.getByRole('alert').filter({ hasText: /./ });
      await alert.filter({ hasText: 'may not have been applied' }).waitFor();
      assert.equal(await alert.count(), 1, `${label}: one alert`);
      assert.equal(await item('Pier 4').isVisible(), true, `${label}: the tree stays as it was`);
      assert.equal(await button('Add folder').isVisible(), true, `${label}: and its buttons`);
      await runFor(20000);
      await page.unroute('**/*.ovx/**');
      await runFor(20000);
      await page.getByRole('status').filter({ hasText: said }).waitFor();
      assert.equal(sent, 1, `${label}: the change was sent once`);
      assert.equal(await item(lost ? 'Pier 5' : 'Pier 4').isVisible(), true, `${label}: the tree is the file's`);
    }
  });
});

describe('conflicts', () => {
  test('a change names its version; its answer\'s tag is taken, and the tree made from it is the file\'s', async () => {
    // The tree as the file has it: each node's name and its row.
    const fileTree = () => server.readCatalogue(DEMO).regions.flatMap((node) => [node, ...(node.sub ?? [])]).map((node) => node.name);
    const shownTree = () => page.locator('[role="treeitem"] > .row > .name').allTextContents();
    for (const [label, act, said] of [
      ['rename', () => rename(page, '河滨片区', 'River Side'), 'Renamed to “River Side”'],
      ['add folder', async () => {
        await button('Add folder').click();
        await dialog().getByRole('textbox', { name: 'Name' }).fill('North Quay');
        await dialog().getByRole('button', { name: 'Add', exact: true }).click();
      }, 'Added the folder “North Quay”'],
      ['add region into a folder', async () => {
        await item(FOLDER).locator('.row').click();
        await button('Add region').click();
        await dialog().getByRole('textbox', { name: 'Name' }).fill('West Gate');
        await dialog().getByRole('button', { name: 'Add', exact: true }).click();
      }, 'Added the region “West Gate”'],
      ['attach files', async () => {
        await item('钟楼片区').locator('.row').click();
        await button('Attach files').click();
        await dialog().getByRole('checkbox').nth(1).check();
        await dialog().getByRole('button', { name: 'Save' }).click();
      }, 'has 2 files attached'],
      ['delete', async () => {
        await item('新区规划').locator('.row').click();
        await button('Delete').click();
        await dialog().getByRole('button', { name: 'Delete', exact: true }).click();
      }, 'Deleted “新区规划”'],
    ]) {
      if (label === 'rename') await openProject(DEMO);
      const requests = [];
      const onRequest = (request) => requests.push(request);
      page.on('request', onRequest);
      await act();
      await page.getByRole('status').filter({ hasText: said }).waitFor();
      page.off('request', onRequest);
      const commands = requests.filter((request) => !request.url().includes('/projfiles/'))
        .map((request) => new URL(request.url()).pathname.split('/').pop());
      assert.equal(commands.join(), label === 'delete' ? 'del' : label.startsWith('add') ? 'add'
        : label === 'rename' ? 'mod' : 'setfiles', `${label}: the change alone, no read after it`);
      const change = requests.find((request) => !request.url().includes('/projfiles/'));
      assert.match(change.headers()['if-match'] ?? '', /^"[0-9a-f]{32}"$/, `${label}: sent with the tag of the version shown`);
      assert.deepEqual(await shownTree(), fileTree(), `${label}: the tree is the file's`);
      assert.equal(await page.locator('[role="treeitem"]').evaluateAll((items) =>
        items.filter((li) => li.matches(':focus') && li.getAttribute('aria-selected') === 'true').length), label === 'delete' ? 0 : 1,
        `${label}: the changed node is selected and focused`);
      // The version the page made is the server's: the next revalidation finds no change.
      await runFor(5000);
      assert.deepEqual((await reads()).slice(-1).map((read) => read.status), [304], `${label}: then a 304`);
    }
  });

  test('a refused change is made again at once when nobody changed its node; otherwise it is explained', async () => {
    for (const [label, elsewhere, expect] of [
      ['another node changed', (doc) => { doc.regions[1].name = 'New Town'; }, 'again'],
      ['the same node renamed', (doc) => { doc.regions[0].sub[1].name = 'Riverside'; }, 'conflict'],
      ['the same node deleted', (doc) => { doc.regions[0].sub.splice(1, 1); }, 'gone'],
    ]) {
      server.resetDepot();
      await openProject(DEMO);
      page.expectedNetworkErrors.push(/status of 412/);
      const sent = [];
      page.on('request', (request) => { if (request.url().includes('/regions/mod')) sent.push(request.headers()['if-match']); });
      changeElsewhere(DEMO, elsewhere);
      await rename(page, '河滨片区', 'River Side');
      const alert = page.getByRole('alert').filter({ hasText: /./ });
      if (expect === 'again') {
        await page.getByRole('status').filter({ hasText: 'not where this change applies' }).waitFor();
        assert.equal(await alert.count(), 0, `${label}: no alert`);
        assert.equal(sent.length, 2, `${label}: sent again once`);
        assert.notEqual(sent[1], sent[0], `${label}: with the newer tag`);
        assert.equal(server.readCatalogue(DEMO).regions[0].sub[1].name, 'River Side');
        assert.equal(await item('New Town').isVisible(), true, `${label}: the newer version is shown`);
        assert.equal(await item('River Side').getAttribute('aria-selected'), 'true');
      } else {
        await alert.filter({ hasText: 'was not applied because' }).waitFor();
        const text = await alert.textContent();
        assert.match(text, /The rename of “河滨片区” to “River Side” was not applied because “河滨片区” was (changed|deleted) elsewhere/, label);
        assert.match(text, /elsewhere\. 区域目录已被其他请求修改，请刷新后重试！/, `${label}: one sentence, the server's text beside it`);
        assert.equal(sent.length, 1, `${label}: sent once`);
        const doc = server.readCatalogue(DEMO);
        if (expect === 'conflict') {
          assert.equal(doc.regions[0].sub[1].name, 'Riverside', `${label}: not applied`);
          assert.equal(await item('Riverside').getAttribute('aria-selected'), 'true', `${label}: the newer version is shown`);
          assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name')?.textContent), 'Riverside');
          await alert.getByRole('button', { name: 'Apply again' }).click();
          assert.equal(await dialog().getByRole('textbox', { name: 'Name' }).inputValue(), 'River Side', `${label}: what was typed`);
          await dialog().getByRole('button', { name: 'Rename', exact: true }).click();
          await page.getByRole('status').filter({ hasText: 'Renamed to “River Side”' }).waitFor();
          assert.equal(server.readCatalogue(DEMO).regions[0].sub[1].name, 'River Side', `${label}: applied again`);
        } else {
          assert.match(text, /was deleted elsewhere/);
          assert.equal(await alert.getByRole('button', { name: 'Apply again' }).count(), 0);
          assert.equal(await item(FOLDER).getAttribute('aria-selected'), 'true', `${label}: the selection passes to its folder`);
        }
      }
      page.removeAllListeners('request');
    }
  });

  test('an open dialog says when its node changes elsewhere, and still sends the version it was opened on', async () => {
    await openProject(DEMO);
    page.expectedNetworkErrors.push(/status of 412/);
    await item('钟楼片区').locator('.row').click();
    await button('Rename').click();
    await dialog().getByRole('textbox', { name: 'Name' }).fill('Bell Tower');
    changeElsewhere(DEMO, (doc) => { doc.regions[0].sub[0].files = []; });
    await runFor(5000);
    await dialog().getByRole('status').filter({ hasText: 'changed elsewhere meanwhile' }).waitFor();
    await dialog().getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByRole('alert').filter({ hasText: 'was not applied because' }).waitFor();
    assert.equal(server.readCatalogue(DEMO).regions[0].sub[0].name, '钟楼片区');
  });
});

describe('a server without tags', () => {
  test('works as before: changes go without If-Match, the catalogue is read after each, and changes elsewhere show', async () => {
    await page.context().route('**/cmd.ovx/**', async (route) => {
      const response = await route.fetch();
      const { etag, ...headers } = response.headers();
      await route.fulfill({ response, headers });
    });
    await openProject(DEMO);
    const sent = [];
    page.on('request', (request) => sent.push([new URL(request.url()).pathname.split('/').pop(), request.headers()['if-match'] ?? null,
      request.headers()['if-none-match'] ?? null]));
    await rename(page, '河滨片区', 'River Side');
    await page.getByRole('status').filter({ hasText: 'Renamed to “River Side”' }).waitFor();
    assert.deepEqual(sent, [['mod', null, null], ['get', null, null]]);
    assert.equal(server.readCatalogue(DEMO).regions[0].sub[1].name, 'River Side');

    const rendered = await renders();
    await runFor(5000);
    assert.equal(await renders(), rendered, 'the same text is not rendered again');
    changeElsewhere(DEMO, (doc) => { doc.regions[1].name = 'New Town'; });
    await runFor(5000);
    await item('New Town').waitFor();
    assert.equal(await item('River Side').getAttribute('aria-selected'), 'true', 'the selection is kept');
  });
});

describe('two editors and a viewer', () => {
  test('the second editor sees the conflict and applies again; a change of another node goes through; the viewer sees all', async () => {
    const first = page;
    const second = await newPage();
    const viewer = await newPage({ clock: false });
    const loads = [];
    viewer.on('load', () => loads.push(viewer.url()));
    try {
      // The first editor, not told of the second's change either, meets a 412 too.
      for (const where of [first, second]) where.expectedNetworkErrors.push(/status of 412/);
      for (const where of [first, second, viewer]) await openProject(DEMO, where);
      // The second editor's page is hidden: it asks for no newer version.
      await second.evaluate(() => window.setHidden(true));

      await rename(first, '河滨片区', 'River (first)');
      await first.getByRole('status').filter({ hasText: 'Renamed to “River (first)”' }).waitFor();
      await itemOf(second, '河滨片区').waitFor();
      await rename(second, '河滨片区', 'River (second)');
      const alert = second.getByRole('alert').filter({ hasText: 'was not applied because' });
      await alert.waitFor();
      assert.equal(server.readCatalogue(DEMO).regions[0].sub[1].name, 'River (first)', 'the second rename was not applied');
      await alert.getByRole('button', { name: 'Apply again' }).click();
      await second.getByRole('dialog').getByRole('button', { name: 'Rename', exact: true }).click();
      await second.getByRole('status').filter({ hasText: 'Renamed to “River (second)”' }).waitFor();
      assert.equal(server.readCatalogue(DEMO).regions[0].sub[1].name, 'River (second)');

      // The first changes one node, the second (not told) another: that goes through with no question.
      await rename(first, '新区规划', 'New Town');
      await first.getByRole('status').filter({ hasText: 'Renamed to “New Town”' }).waitFor();
      await rename(second, '钟楼片区', 'Bell Tower');
      await second.getByRole('status').filter({ hasText: 'not where this change applies' }).waitFor();
      assert.equal(await second.getByRole('alert').filter({ hasText: /./ }).count(), 0, 'no question was asked');
      const doc = server.readCatalogue(DEMO);
      assert.deepEqual([doc.regions[0].sub[0].name, doc.regions[0].sub[1].name, doc.regions[1].name],
        ['Bell Tower', 'River (second)', 'New Town']);

      // The viewer shows every change within its interval (5 s), without a reload.
      const within = { timeout: 5000 + 1500 };
      for (const name of ['Bell Tower', 'River (second)', 'New Town']) await itemOf(viewer, name).waitFor(within);
      assert.equal(loads.length, 1, 'the viewer was not reloaded');
      for (const where of [second, viewer]) assert.deepEqual(where.problems, []);
    } finally {
      await second.context().close();
      await viewer.context().close();
    }
  });
});

// Two editors on one catalogue, each in a browser context of its own: the
// change of the one (B) made on a version that the other (A) has changed
// since is never sent blind.  "Apply again" opens B's dialog on the version
// as it is now, with what A changed marked, and only what B confirms there
// is sent; the file is checked after each.  What was typed for a folder
// deleted meanwhile stays in its dialog, which offers another place.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openDemo, pagesForEachTest, serverAndBrowser } from './support/session.js';
import { treeItem } from './support/tree.js';

const DEMO = '演示项目';
const FOLDER = '老城区';
const FILES = ['Data/Tile_+000_+000/Tile_+000_+000.osgb', 'Data/Tile_+001_+000/Tile_+001_+000.osgb',
  'Data/Tile_+001_+001/Tile_+001_+001.osgb'];

let server;
let browser;
let a;
let b;

const session = serverAndBrowser((started) => ({ server, browser } = started));
pagesForEachTest(session, { count: 2, open: () => openDemo(browser, server, DEMO) }, (pages) => { [a, b] = pages; });

const dialog = (page) => page.getByRole('dialog');
const button = (page, name) => page.getByRole('button', { name, exact: true });
const select = (page, name) => treeItem(page, name).locator('.row').first().click();
const status = (page, text) => page.getByRole('status').filter({ hasText: text }).waitFor();
const folderOf = (doc) => doc.regions.find((node) => node.name === FOLDER);
const region = (doc, name) => doc.regions.flatMap((node) => [node, ...(node.sub ?? [])]).find((node) => node.name === name);

async function renameIn(page, from, to) {
  await select(page, from);
  await button(page, 'Rename').click();
  await dialog(page).getByRole('textbox', { name: 'Name' }).fill(to);
  await button(dialog(page), 'Rename').click();
  await status(page, `Renamed to “${to}”`);
}

// B's page hears of A's change (as on regaining the focus) while its dialog
// is open, then sends and is refused; the alert offers "Apply again".
async function refused(page) {
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await dialog(page).getByRole('status').filter({ hasText: 'changed elsewhere' }).waitFor();
  await dialog(page).locator('button[value="ok"]').click();
  const again = page.getByRole('alert').getByRole('button', { name: 'Apply again' });
  await again.waitFor();
  const said = await page.getByRole('alert').textContent();
  await again.click();
  await dialog(page).waitFor();
  assert.match(said, /was not applied because .* was changed elsewhere\. 区域目录已被其他请求修改/,
    'one sentence, the server\'s own text beside it');
}

const SCENARIOS = [
  {
    label: 'delete of a folder that A added a region into',
    open: async () => {
      await select(b, FOLDER);
      await button(b, 'Delete').click();
      assert.equal(await dialog(b).getByRole('listitem').count(), 2);
    },
    byA: async () => {
      await select(a, FOLDER);
      await button(a, 'Add region').click();
      await dialog(a).getByRole('textbox', { name: 'Name' }).fill('Added by A');
      await button(dialog(a), 'Add').click();
      await status(a, 'Added the region “Added by A”');
    },
    reopened: async () => {
      const items = await dialog(b).getByRole('listitem').allTextContents();
      assert.deepEqual(items, ['钟楼片区', '河滨片区', 'Added by A (added elsewhere)'], 'the regions as they are now');
      assert.match(await dialog(b).getByRole('status').textContent(), /“Added by A” was added to it/);
    },
    cancelled: (doc) => assert.ok(folderOf(doc).sub.some((node) => node.name === 'Added by A'), 'A\'s region is kept'),
    confirmed: (doc) => assert.equal(folderOf(doc), undefined, 'B confirmed the folder with its 3 regions'),
  },
  {
    label: 'attach to a region that A attached a file to',
    open: async () => {
      await select(b, '钟楼片区');
      await button(b, 'Attach files').click();
      await dialog(b).getByRole('checkbox', { name: FILES[1] }).check();
    },
    byA: async () => {
      await select(a, '钟楼片区');
      await button(a, 'Attach files').click();
      await dialog(a).getByRole('checkbox', { name: FILES[2] }).check();
      await button(dialog(a), 'Save').click();
      await status(a, 'has 2 files attached');
    },
    reopened: async () => {
      await dialog(b).getByText('3 of 3 ticked').waitFor();
      assert.match(await dialog(b).getByRole('listitem').filter({ hasText: FILES[2] }).textContent(), /attached elsewhere/);
      assert.match(await dialog(b).getByRole('status').textContent(), /1 file was attached/);
    },
    cancelled: (doc) => assert.deepEqual(region(doc, '钟楼片区').files, [FILES[0], FILES[2]], 'A\'s file is kept'),
    confirmed: (doc) => assert.deepEqual([...region(doc, '钟楼片区').files].sort(), FILES, 'A\'s file and B\'s, merged'),
  },
  {
    label: 'rename of a region that A renamed',
    open: async () => {
      await select(b, '河滨片区');
      await button(b, 'Rename').click();
      await dialog(b).getByRole('textbox', { name: 'Name' }).fill('River (B)');
    },
    byA: () => renameIn(a, '河滨片区', 'River (A)'),
    reopened: async () => {
      assert.equal(await dialog(b).getByRole('textbox', { name: 'Name' }).inputValue(), 'River (B)');
      assert.match(await dialog(b).getByRole('status').textContent(), /Renamed elsewhere to “River \(A\)”.*“River \(B\)”/);
    },
    cancelled: (doc) => assert.ok(region(doc, 'River (A)'), 'A\'s name is kept'),
    confirmed: (doc) => assert.ok(region(doc, 'River (B)') && !region(doc, 'River (A)'), 'B confirmed its name'),
  },
];

test('a change refused for another editor\'s change is shown again on the current version and sends only what is confirmed', async () => {
  for (const scenario of SCENARIOS) {
    for (const ending of ['cancelled', 'confirmed']) {
      const label = `${scenario.label}, ${ending}`;
      server.resetDepot();
      for (const page of [a, b]) {
        await page.reload();
        await page.getByRole('tree').waitFor();
      }
      await scenario.open();
      await scenario.byA();
      await refused(b);
      await scenario.reopened();
      const before = server.readCatalogue(DEMO);
      scenario.cancelled(before);
      await dialog(b).locator(ending === 'cancelled' ? 'button[id$="-cancel"]' : 'button[value="ok"]').click();
      await dialog(b).waitFor({ state: 'hidden' });
      if (ending === 'confirmed') await b.getByRole('status').filter({ hasText: /Renamed|Deleted|attached/ }).waitFor();
      else assert.deepEqual(server.readCatalogue(DEMO), before, `${label}: nothing is sent`);
      scenario[ending](server.readCatalogue(DEMO), label);
    }
  }
});

test('a name typed for a folder deleted meanwhile stays in its dialog, which offers another place', async () => {
  for (const [label, seenWhileOpen] of [['refused when sent', false], ['seen while the dialog is open', true]]) {
    server.resetDepot();
    for (const page of [a, b]) {
      await page.reload();
      await page.getByRole('tree').waitFor();
    }
    await select(a, FOLDER);
    await button(a, 'Add region').click();
    await dialog(a).getByRole('textbox', { name: 'Name' }).fill('Typed by A');
    await select(b, FOLDER);
    await button(b, 'Delete').click();
    await button(dialog(b), 'Delete').click();
    await status(b, `Deleted “${FOLDER}”`);
    if (seenWhileOpen) await a.evaluate(() => window.dispatchEvent(new Event('focus')));
    else await button(dialog(a), 'Add').click();
    const place = dialog(a).getByRole('combobox', { name: 'Place' });
    await place.waitFor();
    assert.equal(await dialog(a).getByRole('textbox', { name: 'Name' }).inputValue(), 'Typed by A', `${label}: kept`);
    assert.match(await dialog(a).getByRole('status').textContent(), /deleted elsewhere; what you typed is kept/, label);
    assert.deepEqual(await place.locator('option').allTextContents(), ['Top level'], `${label}: the places there are now`);
    await button(dialog(a), 'Add').click();
    await status(a, 'Added the region “Typed by A”');
    assert.equal(server.readCatalogue(DEMO).regions.at(-1).name, 'Typed by A', `${label}: added at the top level`);
  }
});

test('"Apply again" on a node deleted since says so and opens nothing', async () => {
  await select(b, '河滨片区');
  await button(b, 'Rename').click();
  await dialog(b).getByRole('textbox', { name: 'Name' }).fill('River (B)');
  await renameIn(a, '河滨片区', 'River (A)');
  await button(dialog(b), 'Rename').click();
  const again = b.getByRole('alert').getByRole('button', { name: 'Apply again' });
  await again.waitFor();
  await select(a, 'River (A)');
  await button(a, 'Delete').click();
  await button(dialog(a), 'Delete').click();
  await status(a, 'Deleted “River (A)”');
  await b.evaluate(() => window.dispatchEvent(new Event('focus')));
  await treeItem(b, 'River (A)').waitFor({ state: 'detached' });
  await again.click();
  await b.getByRole('alert').filter({ hasText: 'was deleted elsewhere meanwhile, so there is nothing to apply it to' }).waitFor();
  assert.equal(await dialog(b).count(), 0, 'no dialog');
  assert.equal(region(server.readCatalogue(DEMO), 'River (B)'), undefined);
});

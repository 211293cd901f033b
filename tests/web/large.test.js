// A catalogue of real size (590 folders of 20 regions, about 1 MB): it
// starts with its folders folded, and the folding is kept per project in
// the browser; the filter shows what matches (the folders of thousands of
// matches folded, each opening on its matches); the tree scrolls in its own
// region, so that after the last node is selected the actions and the
// details are still in view; a change elsewhere is shown in place.  The
// timings are printed by timing.js, not here.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage } from './support/browser.js';
import { FOLDERS, REGIONS_PER_FOLDER, makeBigCatalogue } from './support/big_catalogue.js';
import { serverAndBrowser } from './support/session.js';
import { treeItem } from './support/tree.js';

const PROJECT = 'big';

let server;
let browser;
let doc;

serverAndBrowser((started) => {
  ({ server, browser } = started);
  doc = makeBigCatalogue();
  server.writeCatalogue(PROJECT, doc);
});

const shownNames = (page) => page.locator('[role="treeitem"]:visible > .row > .name').allTextContents();
const folderItem = (page, f) => page.getByRole('treeitem', { name: new RegExp(`^District ${f} id ${f} · `) });

// Whether the element's box lies within the viewport.
const inView = (locator) => locator.evaluate((element) => {
  const box = element.getBoundingClientRect();
  return box.top >= 0 && box.bottom <= window.innerHeight && box.height > 0;
});

test('folders start folded, and stay as the user left them for this project', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}/?depot=demo&prj=${PROJECT}`);
  await page.getByRole('tree').waitFor();
  assert.equal(await page.getByRole('treeitem').count(), FOLDERS, 'the folders alone are shown');
  assert.equal(await page.locator('[role="treeitem"][aria-expanded="false"]').count(), FOLDERS, 'all folded');
  assert.equal(await page.locator('[role="treeitem"][aria-level="1"][aria-setsize="590"]').count(), FOLDERS);

  await folderItem(page, 7).locator('.toggle').click();
  assert.equal(await page.getByRole('treeitem').count(), FOLDERS + REGIONS_PER_FOLDER);
  await page.reload();
  await page.getByRole('tree').waitFor();
  assert.equal(await folderItem(page, 7).getAttribute('aria-expanded'), 'true', 'kept over a reload');
  assert.equal(await folderItem(page, 8).getAttribute('aria-expanded'), 'false');
  assert.equal(await page.getByRole('treeitem').count(), FOLDERS + REGIONS_PER_FOLDER);

  // A small catalogue starts unfolded, whatever another project keeps.
  await page.goto(`${server.url}/?depot=demo&prj=${encodeURIComponent('演示项目')}`);
  await page.getByRole('tree').waitFor();
  assert.equal(await treeItem(page, '老城区').getAttribute('aria-expanded'), 'true');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the filter shows the matches, folding the folders of thousands', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}/?depot=demo&prj=${PROJECT}`);
  await page.getByRole('tree').waitFor();
  const filter = page.getByRole('searchbox', { name: 'Filter by name' });
  const note = page.getByRole('status').filter({ hasText: 'shown folded' });

  await filter.fill('Block 123-7');
  assert.deepEqual(await shownNames(page), ['District 123', 'Block 123-7']);
  assert.equal(await note.count(), 0);

  // Block 4-*, 40-* to 49-* and 400-* to 499-*: 111 folders of 20.
  await filter.fill('BLOCK 4');
  const folders = doc.regions.filter((folder) => folder.sub.some((child) => child.name.includes('Block 4')));
  assert.deepEqual(await shownNames(page), folders.map((folder) => folder.name));
  await note.filter({ hasText: '2,220 regions in folders match' }).waitFor();
  await folderItem(page, 45).locator('.toggle').click();
  assert.deepEqual((await shownNames(page)).filter((name) => name.startsWith('Block')),
    doc.regions[44].sub.map((child) => child.name), 'an opened folder shows its matches');

  await filter.fill('Nothing is named so');
  await page.getByText('No match', { exact: true }).waitFor();
  await filter.fill('');
  assert.equal(await note.count(), 0);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('after the last node is selected, it, the actions and the details are in view; a change elsewhere keeps it', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}/?depot=demo&prj=${PROJECT}`);
  await page.getByRole('tree').waitFor();
  await folderItem(page, 1).focus();
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  const last = treeItem(page, `Block ${FOLDERS}-${REGIONS_PER_FOLDER}`);
  assert.equal(await last.getAttribute('aria-selected'), 'true');
  assert.equal(await inView(last), true, 'the selected node');
  assert.equal(await inView(page.getByRole('button', { name: 'Add folder', exact: true })), true, 'the actions');
  assert.equal(await inView(page.getByRole('complementary', { name: 'Selected node' })), true, 'the details');
  assert.ok(await page.evaluate(() => document.documentElement.scrollHeight < 1.5 * window.innerHeight),
    'the page itself is about a screen high');

  doc.regions[FOLDERS - 1].sub[0].name = 'Renamed elsewhere';
  server.writeCatalogue(PROJECT, doc);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await treeItem(page, 'Renamed elsewhere').waitFor();
  assert.equal(await last.getAttribute('aria-selected'), 'true', 'the selection is kept');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name')?.textContent),
    `Block ${FOLDERS}-${REGIONS_PER_FOLDER}`, 'the focus is kept');
  assert.equal(await inView(last), true, 'and in view');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

// The History panel through the real server: the records as sentences,
// older ones on scroll, a deleted folder restored with its regions, ids and
// files, a whole version restored after a confirmation that says what it
// changes, Undo of the page's last change, and, after a refused change,
// what the other change was.  Each restore is checked in the file.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage } from './support/browser.js';
import { startServer } from './support/server.js';
import { openDemo, pagesForEachTest, serverAndBrowser } from './support/session.js';
import { treeItem } from './support/tree.js';

const DEMO = '演示项目';
const FOLDER = '老城区';

let server;
let browser;
let page;

const session = serverAndBrowser((started) => ({ server, browser } = started));
pagesForEachTest(session, { open: () => openDemo(browser, server, DEMO) }, ([opened]) => { page = opened; });

const button = (where, name) => where.getByRole('button', { name, exact: true });
const panel = () => page.getByRole('region', { name: 'History' });
const records = () => panel().getByRole('listitem').filter({ has: page.locator('.sentence') });
const status = (text) => page.getByRole('status').filter({ hasText: text }).waitFor();
const select = (name) => treeItem(page, name).locator('.row').first().click();

async function openHistory() {
  await button(page, 'History').click();
  await records().first().waitFor();
}

async function rename(from, to) {
  await select(from);
  await button(page, 'Rename').click();
  await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill(to);
  await button(page.getByRole('dialog'), 'Rename').click();
  await status(`Renamed to “${to}”`);
}

async function deleteNode(name) {
  await select(name);
  await button(page, 'Delete').click();
  await button(page.getByRole('dialog'), 'Delete').click();
  await status(`Deleted “${name}”`);
}

// The record whose sentence is |sentence|.
const record = (sentence) => records().filter({ has: page.locator('.sentence', { hasText: new RegExp(`^${sentence}$`) }) });

test('the records read as sentences, newest first, with their times', async () => {
  await rename('河滨片区', 'River Side');
  await deleteNode('新区规划');
  await openHistory();
  const lines = await records().locator('.record-line').evaluateAll((items) =>
    items.map((li) => [li.querySelector('.sentence').textContent, li.querySelector('time').textContent]));
  assert.deepEqual(lines.map(([sentence]) => sentence), [
    'Someone deleted “新区规划”', 'Someone renamed “河滨片区” to “River Side”', 'The catalogue was changed outside this server',
  ]);
  for (const [, time] of lines) assert.match(time, /^\d\d:\d\d$/);
  // A change elsewhere is listed when the page shows its version.
  await fetch(`${server.url}/cmd.ovx/delivery/regions/mod`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ prjCode: DEMO, depot: 'demo', id: '1-1', region: { name: 'Bell' } }) });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await record('Someone renamed “钟楼片区” to “Bell”').waitFor();
});

test('older records come as the list scrolls', async () => {
  for (let n = 0; n < 34; n += 1) {
    const answer = await fetch(`${server.url}/cmd.ovx/delivery/regions/add`, { method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ prjCode: 'harbour', depot: 'demo', parentId: 0, region: { name: `Quay ${n}`, dir: 0 } }) });
    assert.equal(answer.status, 200);
  }
  await page.goto(`${server.url}/?depot=demo&prj=harbour`);
  await page.getByRole('tree').waitFor();
  await openHistory();
  await page.waitForFunction(() => document.querySelectorAll('#history-list .record').length === 30);
  await panel().getByRole('list', { name: 'Recorded changes, newest first' }).evaluate((list) => { list.scrollTop = list.scrollHeight; });
  await record('The catalogue was changed outside this server').waitFor();
  assert.equal(await records().count(), 35);
  assert.equal(await button(panel(), 'Show older changes').isVisible(), false, 'nothing older');
});

test('a deleted folder is restored with its regions, ids and files', async () => {
  const before = server.readCatalogue(DEMO);
  await deleteNode(FOLDER);
  await rename('新区规划', 'New Plan');
  await openHistory();
  // The first version against the current one, node by node.
  const first = record('The catalogue was changed outside this server');
  await button(first, 'Compare with now').click();
  const lines = first.getByRole('list', { name: /against the current catalogue/ }).getByRole('listitem');
  await lines.first().waitFor();
  assert.deepEqual(await lines.evaluateAll((items) => items.map((li) => li.firstChild.textContent)), [
    `the folder “${FOLDER}” (2 regions) was deleted since`, '“新区规划” is now named “New Plan”',
  ]);
  assert.equal(await first.getByRole('button', { name: `Restore “${FOLDER}”` }).count(), 1, 'a deleted node can be restored there');
  // The deletion's own record restores it.
  const deletion = record(`Someone deleted “${FOLDER}”`);
  await deletion.getByRole('button', { name: `Restore “${FOLDER}”` }).click();
  await status(`“${FOLDER}” is back`);
  const doc = server.readCatalogue(DEMO);
  assert.deepEqual(doc.regions.find((node) => node.id === 1), before.regions[0], 'the folder with its ids and files');
  assert.equal(doc.regions.find((node) => node.id === 2).name, 'New Plan', 'the later change is kept');
  assert.equal(await treeItem(page, FOLDER).getAttribute('aria-selected'), 'true');
  await record(`Someone restored “${FOLDER}” from the version of \\d\\d:\\d\\d`).waitFor();
  assert.equal(await deletion.getByRole('button', { name: `Restore “${FOLDER}”` }).count(), 0, 'nothing to restore once back');
});

test('"Restore this version" says what it changes first, and Undo takes back the page\'s last change', async () => {
  await rename('河滨片区', 'River Side');
  await deleteNode('新区规划');
  await openHistory();
  const renaming = record('Someone renamed “河滨片区” to “River Side”');
  // The version before the rename: its "outside" record.
  const first = record('The catalogue was changed outside this server');
  await button(first, 'Compare with now').click();
  await button(first, 'Restore this version').click();
  const dialog = page.getByRole('dialog');
  assert.deepEqual(await dialog.getByRole('listitem').allTextContents(), ['“River Side” is named “河滨片区” again', '“新区规划” comes back']);
  await button(dialog, 'Cancel').click();
  assert.equal(server.readCatalogue(DEMO).regions.length, 1, 'cancelled: nothing changed');
  await button(first, 'Restore this version').click();
  await button(dialog, 'Restore').click();
  await status('is done');
  const restored = server.readCatalogue(DEMO);
  assert.deepEqual([restored.regions[0].sub[1].name, restored.regions[1].name], ['河滨片区', '新区规划']);
  assert.equal(await renaming.count(), 1);

  // Undo: a restore of the version before the page's last change.
  await rename('钟楼片区', 'Bell');
  await button(page, 'Undo').click();
  await status('is done');
  assert.equal(server.readCatalogue(DEMO).regions[0].sub[0].name, '钟楼片区');
  // Once another change is the current version, there is nothing to undo.
  await fetch(`${server.url}/cmd.ovx/delivery/regions/mod`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ prjCode: DEMO, depot: 'demo', id: '2', region: { name: 'Elsewhere' } }) });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await treeItem(page, 'Elsewhere').waitFor();
  assert.equal(await button(page, 'Undo').isVisible(), false);
});

test('after a refused change the alert says what the other change was', async () => {
  await fetch(`${server.url}/cmd.ovx/delivery/regions/mod`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ prjCode: DEMO, depot: 'demo', id: '1-2', region: { name: 'Riverside' } }) });
  await select('河滨片区');
  await button(page, 'Rename').click();
  await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill('River (mine)');
  await button(page.getByRole('dialog'), 'Rename').click();
  await page.getByRole('alert').filter({ hasText: /Meanwhile: Someone renamed “河滨片区” to “Riverside” · \d\d:\d\d\./ }).waitFor();
});

test('a record names the user that a trusted proxy gave', async () => {
  // The page's own requests, as from a proxy on this host that sets the user header.
  const trusting = await startServer(['--trust-proxy', '127.0.0.1']);
  const own = await openPage(browser, { extraHTTPHeaders: { 'X-Remote-User': 'survey-editor' } });
  try {
    await own.goto(`${trusting.url}/?depot=demo&prj=${encodeURIComponent(DEMO)}`);
    await treeItem(own, '钟楼片区').locator('.row').click();
    await own.getByRole('button', { name: 'Rename', exact: true }).click();
    await own.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill('Tower');
    await own.getByRole('dialog').getByRole('button', { name: 'Rename', exact: true }).click();
    await own.getByRole('status').filter({ hasText: 'Renamed to “Tower”' }).waitFor();
    await own.getByRole('button', { name: 'History', exact: true }).click();
    const first = own.locator('#history-list .record').first();
    await first.waitFor();
    assert.match(await first.locator('.record-line').textContent(), /^survey-editor renamed “钟楼片区” to “Tower” · \d\d:\d\d/);
    assert.deepEqual(own.problems, []);
  } finally {
    await own.context().close();
    await trusting.stop();
  }
});

test('while the server does not answer, the panel\'s restores are disabled and say why', async () => {
  await deleteNode(FOLDER);
  await openHistory();
  const restore = record(`Someone deleted “${FOLDER}”`).getByRole('button', { name: `Restore “${FOLDER}”` });
  assert.equal(await restore.isDisabled(), false);
  await page.route('**/regions/get?**', (route) => route.abort('connectionrefused'));
  page.expectedNetworkErrors.push(/ERR_CONNECTION_REFUSED/);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.getByRole('alert').filter({ hasText: 'The server could not be reached' }).waitFor();
  assert.equal(await restore.isDisabled(), true);
  assert.match(await restore.getAttribute('title'), /the server does not answer/);
  await page.unroute('**/regions/get?**');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.getByRole('status').filter({ hasText: 'The server answers again' }).waitFor();
  await page.waitForFunction(() => document.querySelector('#history-list [data-sends]')?.disabled === false);
});

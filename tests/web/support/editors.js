// Editors of the demo's project 演示项目 in chromium, opened at a front's
// address (a proxy or cache before the server): the page, its rename dialog,
// and the answers of the page's catalogue reads.

import assert from 'node:assert/strict';

import { openPage } from './browser.js';

export const PROJECT = '演示项目';

// A page of an editor on the project, through the cache, with the answers
// of its catalogue reads recorded ({ tag, cache }).  |prepare|, when given,
// is called with the page's browser context before the page is opened.
export async function editor(browser, front, contextOptions = {}, prepare = undefined) {
  const page = await openPage(browser, contextOptions);
  await prepare?.(page.context());
  page.reads = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.endsWith('/regions/get')) page.acceptEncoding = request.headers()['accept-encoding'];
  });
  page.on('response', (response) => {
    if (new URL(response.url()).pathname.endsWith('/regions/get')) {
      page.reads.push({ tag: response.headers().etag ?? '', cache: response.headers()['x-cache'] ?? '' });
    }
  });
  await page.goto(`${front.url}/?depot=demo&prj=${encodeURIComponent(PROJECT)}`);
  await page.getByRole('treeitem', { name: /^钟楼片区 id 1-1 / }).waitFor();
  return page;
}

// Opens the rename dialog of |name| on |page| and types |to|; resolves to
// the button that sends it.
export async function prepareRename(page, name, to) {
  await page.getByRole('treeitem', { name: new RegExp(`^${name} id `) }).locator('.row').first().click();
  await page.getByRole('button', { name: 'Rename', exact: true }).click();
  await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill(to);
  return page.getByRole('dialog').getByRole('button', { name: 'Rename', exact: true });
}

// A tag without W/ and without the suffix of an encoded form.
export function bare(tag) {
  return tag.replace(/^W\//, '').replace(/-(gz|br)"$/, '"');
}

// Two editors at |front| rename the same node, the second on the version
// it opened: the first rename reaches |server|'s file, and the second page
// says that its rename was not applied and shows the first one.
export async function twoEditorsOnOneNode(browser, front, server, contextOptions = {}) {
  server.resetDepot();
  const first = await editor(browser, front, contextOptions);
  const second = await editor(browser, front, contextOptions);
  const sendFirst = await prepareRename(first, '钟楼片区', '钟楼 A');
  const sendSecond = await prepareRename(second, '钟楼片区', '钟楼 B');
  await sendFirst.click();
  await first.getByRole('status').filter({ hasText: 'Renamed to “钟楼 A”' }).waitFor();
  second.expectedNetworkErrors.push(/status of 412/);
  await sendSecond.click();
  await second.locator('#alert').filter({ hasText: 'not applied' }).waitFor();
  await second.getByRole('treeitem', { name: /^钟楼 A id 1-1 / }).waitFor();
  assert.equal(server.readCatalogue(PROJECT).regions[0].sub[0].name, '钟楼 A', `${front.url}: the first rename only`);
  assert.deepEqual([...first.problems, ...second.problems], [], `${front.url}: the pages logged errors`);
  await first.context().close();
  await second.context().close();
}

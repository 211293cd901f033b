// Editors of the demo's project 演示项目 in chromium, opened at a front's
// address (a proxy or cache before the server): the page, its rename dialog,
// and the answers of the page's catalogue reads.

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

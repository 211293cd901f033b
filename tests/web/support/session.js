// One orvel-server on a scratch copy of the demo and one browser for a test
// file: started before its first test (|ready| is then called with them),
// stopped after its last.  pagesForEachTest() adds fresh pages around each
// test of the file.

import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach } from 'node:test';

import { launchBrowser, openPage } from './browser.js';
import { startServer } from './server.js';

export function serverAndBrowser(ready) {
  const session = { server: null, browser: null };
  before(async () => {
    session.server = await startServer();
    session.browser = await launchBrowser();
    await ready(session);
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.stop();
  });
  return session;
}

// Before each test: the depot reset to the demo and |count| pages opened by
// |open| (a fresh context each; openPage by default), handed to |ready| in
// the order opened.  After it: each page's context closed, and a page that
// logged an error it did not expect fails the test.
export function pagesForEachTest(session, { count = 1, open = openPage } = {}, ready) {
  let pages = [];
  beforeEach(async () => {
    session.server.resetDepot();
    pages = [];
    for (let i = 0; i < count; i += 1) pages.push(await open(session.browser));
    await ready(pages);
  });
  afterEach(async () => {
    for (const page of pages) {
      const problems = page.problems;
      await page.context().close();
      assert.deepEqual(problems, [], 'the page logged errors');
    }
  });
}

// Opens the demo project in a fresh page and waits for its tree; a 412
// (a change refused as stale) is one of the answers the page expects.
export async function openDemo(browser, server, project) {
  const page = await openPage(browser);
  page.expectedNetworkErrors.push(/status of 412/);
  await page.goto(`${server.url}/?depot=demo&prj=${encodeURIComponent(project)}`);
  await page.getByRole('tree').waitFor();
  return page;
}

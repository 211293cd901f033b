// A name rebound to the server's address (DNS rebinding), in a real
// browser: chromium resolves "evil.test" to 127.0.0.1, as a name whose
// owner points it there would.  The page loaded under that name is, for the
// browser, evil.test's own, so its requests are same-origin; the server
// answers its changes 421 because evil.test is none of its names, and the
// catalogue stays as it was.  The same page under the server's own name
// changes it.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage } from './support/browser.js';
import { startServer } from './support/server.js';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser(['--host-resolver-rules=MAP evil.test 127.0.0.1']);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const ADD_BODY = JSON.stringify({ prjCode: 'harbour', depot: 'demo', parentId: 0, region: { name: 'Rebound', dir: 0 } });

// Opens the page at |origin| and has its own script send an add and a del
// as the page's own requests; resolves with their statuses.
async function changeFrom(origin) {
  const page = await openPage(browser);
  page.expectedNetworkErrors.push(/421/);
  await page.goto(`${origin}/?depot=demo&prj=harbour`);
  await page.getByRole('treeitem', { name: /^Pier 4 id 1 / }).waitFor();
  const statuses = await page.evaluate(async (body) => {
    const add = await fetch('cmd.ovx/delivery/regions/add', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body,
    });
    const del = await fetch('cmd.ovx/delivery/regions/del?prjCode=harbour&depot=demo&id=1');
    return [add.status, del.status];
  }, ADD_BODY);
  await page.context().close();
  return statuses;
}

test('a page under a rebound name changes nothing; under the server\'s own name it does', async () => {
  server.resetDepot();
  const before = JSON.stringify(server.readCatalogue('harbour'));
  const port = new URL(server.url).port;
  assert.deepEqual(await changeFrom(`http://evil.test:${port}`), [421, 421]);
  assert.equal(JSON.stringify(server.readCatalogue('harbour')), before, 'the catalogue changed under the rebound name');
  assert.deepEqual(await changeFrom(server.url), [200, 200]);
  assert.deepEqual(server.readCatalogue('harbour').regions.map((region) => region.name), ['Rebound']);
});

// The page through a real nginx, configured with the locations that the
// "Behind a reverse proxy" section of docs/proxies.md shows: at the root and under
// /orvel/ (and /orvel).  Every request of the page stays under the path it
// was opened at, and a change made there reaches Regions.json.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage } from './support/browser.js';
import { startNginx } from './support/nginx.js';
import { repoRoot, startServer } from './support/server.js';

// The indented lines of the document's section, as nginx configuration.
function readmeLocations() {
  const doc = fs.readFileSync(path.join(repoRoot, 'docs', 'proxies.md'), 'utf8');
  const section = /^## Behind a reverse proxy\n([\s\S]*?)^#/m.exec(doc);
  assert.ok(section, 'docs/proxies.md has a "Behind a reverse proxy" section');
  const lines = section[1].split('\n').filter((line) => line.startsWith('    ')).map((line) => line.slice(4));
  assert.ok(lines.some((line) => line.startsWith('location /orvel/')), 'the section shows the sub-path location');
  return lines.join('\n');
}

let server;
let nginx;
let browser;

before(async () => {
  server = await startServer();
  nginx = await startNginx(server.url, readmeLocations());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await nginx?.stop();
  await server?.stop();
});

test('the page works through nginx at the root, at /orvel/ and at /orvel', async () => {
  for (const [opened, base] of [['/', '/'], ['/orvel/', '/orvel/'], ['/orvel', '/orvel/']]) {
    server.resetDepot();
    const page = await openPage(browser);
    const requested = [];
    page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    await page.goto(`${nginx.url}${opened}?depot=demo&prj=harbour`);
    assert.equal(new URL(page.url()).pathname, base, `${opened} ends at ${base}`);
    const pier = page.getByRole('treeitem', { name: /^Pier 4 id 1 / });
    await pier.locator('.row').click();
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill('Pier 5');
    await page.getByRole('dialog').getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Renamed to “Pier 5”' }).waitFor();
    assert.equal(server.readCatalogue('harbour').regions[0].name, 'Pier 5', `${opened}: the rename reached the file`);
    const outside = requested.filter((pathname) => !pathname.startsWith(base) && pathname !== opened);
    assert.deepEqual(outside, [], `${opened}: every request stays under ${base}`);
    assert.ok(requested.some((pathname) => pathname === `${base}cmd.ovx/delivery/regions/mod`), `${opened}: mod under ${base}`);
    assert.deepEqual(page.problems, [], `${opened}: the page logged errors`);
    await page.context().close();
  }
});

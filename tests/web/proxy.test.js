// The page through a real nginx, configured with the locations that the
// "Behind a reverse proxy" section of docs/proxies.md shows: at the root and under
// /orvel/ (and /orvel), over HTTP and over HTTPS.  The locations send no Host
// of their own (nginx sends the upstream's address), so the server knows its
// own page by the browser's Sec-Fetch-Site alone.  Every request of the
// page stays under the path it was opened at, a change made there reaches
// Regions.json, and of two editors renaming one node the second is told of
// the conflict.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage } from './support/browser.js';
import { twoEditorsOnOneNode } from './support/editors.js';
import { startNginx } from './support/nginx.js';
import { repoRoot, startServer } from './support/server.js';

// The indented lines of the document's section, as nginx configuration.
function readmeLocations() {
  const doc = fs.readFileSync(path.join(repoRoot, 'docs', 'proxies.md'), 'utf8');
  const section = /^## Behind a reverse proxy\n([\s\S]*?)^#/m.exec(doc);
  assert.ok(section, 'docs/proxies.md has a "Behind a reverse proxy" section');
  const lines = section[1].split('\n').filter((line) => line.startsWith('    ')).map((line) => line.slice(4));
  assert.ok(lines.some((line) => line.startsWith('location /orvel/')), 'the section shows the sub-path location');
  assert.ok(!lines.some((line) => /proxy_set_header\s+Host\b/i.test(line)), 'the locations pass no Host of their own');
  return lines.join('\n');
}

let server;
let nginx;
let browser;

before(async () => {
  // Trusting nginx, and writing the user in the access lines, so that a
  // user header passed on would show.
  server = await startServer(['--trust-proxy', '127.0.0.1', '--access-log-format', 'combined']);
  nginx = await startNginx(server.url, readmeLocations());
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await nginx?.stop();
  await server?.stop();
});

// Opens the demo's harbour project at |opened| under |origin|, renames
// "Pier 4" and checks the file and where the page's requests went.
async function renameThrough(origin, opened, base, contextOptions = {}) {
  server.resetDepot();
  const page = await openPage(browser, contextOptions);
  const requested = [];
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  await page.goto(`${origin}${opened}?depot=demo&prj=harbour`);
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

test('the page works through nginx at the root, at /orvel/ and at /orvel', async () => {
  for (const [opened, base] of [['/', '/'], ['/orvel/', '/orvel/'], ['/orvel', '/orvel/']]) {
    await renameThrough(nginx.url, opened, base);
  }
});

test('the page works through nginx with TLS, at the root and at /orvel/', async () => {
  const tls = await startNginx(server.url, readmeLocations(), { tls: true });
  try {
    for (const [opened, base] of [['/', '/'], ['/orvel/', '/orvel/']]) {
      await renameThrough(tls.url, opened, base, { ignoreHTTPSErrors: true });
    }
  } finally {
    await tls.stop();
  }
});

test('a user header that a client sends through these locations reaches nobody', async () => {
  for (const [base, forged] of [['/', 1], ['/orvel/', 2]]) {
    const target = `cmd.ovx/delivery/regions/get?prjCode=harbour&depot=demo&forged=${forged}`;
    const answer = await fetch(`${nginx.url}${base}${target}`, { headers: { 'X-Remote-User': 'mallory' } });
    assert.equal(answer.status, 200, `${base}: the read`);
    const line = await server.waitForLog(new RegExp(`- (\\S+) \\[[^\\]]*\\] "GET /${target.replaceAll('.', '\\.').replaceAll('?', '\\?')} `));
    assert.equal(line[1], '-', `${base}: the server took the client's user`);
  }
});

test('two editors through nginx, at the root and at /orvel/: the first rename lands, the second is a true conflict', async () => {
  for (const base of ['', '/orvel']) {
    await twoEditorsOnOneNode(browser, { url: nginx.url + base }, server);
  }
});

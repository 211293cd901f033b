// The page behind docs/nginx-orvel.conf, as the document prints it (only
// its port, password file and upstream are this test's), in front of a
// server that trusts nginx's address.  Two users log in from two browser
// contexts; each change is theirs in Regions.json, in the History panel, in
// regions/history and in the server's access log.  Without a login the tree
// can be read, but a change is refused by nginx and the file stays as it was.
//
// The configuration answers only under its server_name, so the browser
// resolves that name to 127.0.0.1 instead of the test renaming it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage } from './support/browser.js';
import { PROJECT, editor, prepareRename } from './support/editors.js';
import { freePort, startNginxHttp } from './support/nginx.js';
import { repoRoot, startServer } from './support/server.js';

const USERS = { alice: 'alice-secret', bob: 'bob-secret' };

let scratch;
let server;
let nginx;
let browser;
let front;

// The document's configuration with |passwords| as its password file.
function documentedConfiguration(passwords) {
  const text = fs.readFileSync(path.join(repoRoot, 'docs', 'nginx-orvel.conf'), 'utf8');
  const name = /^\s*server_name\s+(\S+);/m.exec(text);
  assert.ok(name, 'the configuration names the server it serves');
  assert.ok(text.includes('/etc/nginx/orvel.htpasswd'), 'the configuration names its password file');
  return { text: text.replaceAll('/etc/nginx/orvel.htpasswd', passwords), host: name[1] };
}

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-login-'));
  const passwords = path.join(scratch, 'htpasswd');
  fs.writeFileSync(passwords, Object.entries(USERS).map(([user, password]) =>
    `${user}:${execFileSync('openssl', ['passwd', '-apr1', password], { encoding: 'utf8' }).trim()}\n`).join(''));
  const { text, host } = documentedConfiguration(passwords);
  const port = await freePort();
  front = { url: `http://${host}:${port}` };
  // Over plain HTTP under a name, the browser marks no request with
  // Sec-Fetch-Site: the server knows the page by its origin alone.
  server = await startServer(['--trust-proxy', '127.0.0.1', '--allow-origin', front.url, '--access-log-format', 'combined']);
  nginx = await startNginxHttp(server.url, text, { port });
  browser = await launchBrowser([`--host-resolver-rules=MAP ${host} 127.0.0.1`]);
});

after(async () => {
  await browser?.close();
  await nginx?.stop();
  await server?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const loggedIn = (user) => ({ httpCredentials: { username: user, password: USERS[user] } });

// The server's access lines of regions/mod as [user, status], once there are |count|.
const MOD_LINE = / - (\S+) \[[^\]]*\] "POST \/cmd\.ovx\/delivery\/regions\/mod\S* HTTP\/1\.[01]" (\d+)/g;
async function modLines(count) {
  await server.waitForLog(new RegExp(`(?:${MOD_LINE.source}[\\s\\S]*?){${count}}`));
  return [...server.log.matchAll(MOD_LINE)].map(([, user, status]) => [user, status]);
}

test('two users through the login: each change is named with its user in the file, the history and the access log', async () => {
  server.resetDepot();
  const alice = await editor(browser, front, loggedIn('alice'));
  const bob = await editor(browser, front, loggedIn('bob'));
  // Bob's dialog is open on the version before Alice's rename, of another node.
  const sendBob = await prepareRename(bob, '河滨片区', 'River B');
  const sendAlice = await prepareRename(alice, '钟楼片区', '钟楼 A');
  await sendAlice.click();
  await alice.getByRole('status').filter({ hasText: 'Renamed to “钟楼 A”' }).waitFor();
  bob.expectedNetworkErrors.push(/status of 412/);
  await sendBob.click();
  await bob.getByRole('status').filter({ hasText: 'made on the newer version. Renamed to “River B”' }).waitFor();

  const sub = server.readCatalogue(PROJECT).regions[0].sub;
  assert.deepEqual([sub[0].name, sub[1].name], ['钟楼 A', 'River B'], 'both renames reached the file');

  const expected = [['bob', '河滨片区', 'River B'], ['alice', '钟楼片区', '钟楼 A']];
  await bob.getByRole('button', { name: 'History', exact: true }).click();
  const lines = bob.locator('#history-list .record .record-line');
  await lines.nth(1).waitFor();
  const shown = await lines.evaluateAll((items) => items.slice(0, 2).map((item) => item.textContent));
  expected.forEach(([user, from, to], n) =>
    assert.match(shown[n], new RegExp(`^${user} renamed “${from}” to “${to}” · \\d\\d:\\d\\d`), 'the History panel'));

  const history = await alice.evaluate(async (prj) => {
    const answer = await fetch(`cmd.ovx/delivery/regions/history?prjCode=${encodeURIComponent(prj)}&depot=demo&limit=2`);
    return { status: answer.status, body: await answer.json() };
  }, PROJECT);
  assert.equal(history.status, 200);
  assert.deepEqual(history.body.records.map(({ user, command, name, newName }) => [user, command, name, newName]),
    expected.map(([user, from, to]) => [user, 'mod', from, to]), 'regions/history');

  // Alice's rename, Bob's on the older version (refused) and Bob's again.
  assert.deepEqual(await modLines(3), [['alice', '200'], ['bob', '412'], ['bob', '200']], 'the access log');
  assert.deepEqual([...alice.problems, ...bob.problems], [], 'the pages logged errors');
  await alice.context().close();
  await bob.context().close();
});

test('without a login the tree can be read, but a change is refused with 401 and the file stays', async () => {
  server.resetDepot();
  const before = fs.readFileSync(server.catalogueFile(PROJECT), 'utf8');
  const page = await openPage(browser);
  // The page itself is behind the login (and chromium, asked for one, fails
  // the navigation); the read is open, to the browser too.
  const read = await page.goto(`${front.url}/cmd.ovx/delivery/regions/get?prjCode=${encodeURIComponent(PROJECT)}&depot=demo`);
  assert.equal(read.status(), 200, 'the read');
  assert.equal((await read.json()).regions[0].sub[0].name, '钟楼片区', 'the tree as the file has it');
  // The change as the page sends it, from the same context: to nginx's
  // address with the name as Host, since this client resolves no names.
  const change = await page.context().request.post(`${nginx.url}/cmd.ovx/delivery/regions/mod`, {
    headers: { Host: new URL(front.url).host, Origin: front.url },
    data: { prjCode: PROJECT, depot: 'demo', id: '1-1', region: { name: 'Anonymous' } } });
  assert.equal(change.status(), 401, 'the change');
  assert.match(change.headers()['www-authenticate'] ?? '', /^Basic /, 'the refusal asks for a login');
  assert.equal(fs.readFileSync(server.catalogueFile(PROJECT), 'utf8'), before, 'the file is unchanged');
  await page.context().close();
});

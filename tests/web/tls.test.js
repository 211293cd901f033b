// The page through nginx with TLS and HTTP/2, configured as the section
// "TLS and HTTP/2" of docs/proxies.md prints it, with a self-signed
// certificate made here and the server started with no option for it: two
// editors in chromium rename the same node; the first rename reaches the
// file, the second is told that it was not applied, and the browser spoke
// HTTP/2 with nginx.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { launchBrowser } from './support/browser.js';
import { twoEditorsOnOneNode } from './support/editors.js';
import { freePort, startNginxHttp } from './support/nginx.js';
import { repoRoot, startServer } from './support/server.js';

const run = promisify(execFile);

function documentedTls() {
  const doc = fs.readFileSync(path.join(repoRoot, 'docs', 'proxies.md'), 'utf8');
  const section = /^## TLS and HTTP\/2\n([\s\S]*?)^#/m.exec(doc);
  assert.ok(section, 'docs/proxies.md has a "TLS and HTTP/2" section');
  const lines = section[1].split('\n').filter((line) => line.startsWith('    ')).map((line) => line.slice(4));
  assert.ok(lines.some((line) => /listen 443 ssl http2;/.test(line)), 'the section listens with TLS and HTTP/2');
  return lines.join('\n');
}

let scratch;
let server;
let nginx;
let browser;
let front;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-tls-'));
  const certificate = path.join(scratch, 'orvel.pem');
  const key = path.join(scratch, 'orvel.key');
  await run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', certificate]);
  const port = await freePort();
  front = { url: `https://127.0.0.1:${port}` };
  server = await startServer();
  const text = documentedTls()
    .replace('/etc/ssl/certs/orvel.pem', certificate)
    .replace('/etc/ssl/private/orvel.key', key);
  nginx = await startNginxHttp(server.url, text, { port });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await nginx?.stop();
  await server?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('two editors over TLS and HTTP/2: the first rename lands, the second is a true conflict', async () => {
  await twoEditorsOnOneNode(browser, front, server, { ignoreHTTPSErrors: true });
  const log = nginx.accessLog();
  assert.match(log, /"POST \/cmd\.ovx\/delivery\/regions\/mod HTTP\/2\.0" 200 /, log);
  assert.match(log, /"POST \/cmd\.ovx\/delivery\/regions\/mod HTTP\/2\.0" 412 /, log);
});

// Starts Debian's nginx as the current user, with its own configuration,
// prefix and temporary directories in a scratch directory, in front of an
// orvel-server.  |locations| is the text of the server block's locations,
// in which "127.0.0.1:8080" stands for the orvel-server's address.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const STARTUP_LIMIT_MS = 10000;

// A port that nothing listens on now, on 127.0.0.1.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function nginxBinary() {
  for (const candidate of [process.env.NGINX, '/usr/sbin/nginx', '/usr/bin/nginx']) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('nginx is not installed (scripts/install-deps installs it)');
}

// Resolves when |url| answers at all, or rejects after the limit.
async function waitForAnswer(url, child, log) {
  const deadline = Date.now() + STARTUP_LIMIT_MS;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`nginx exited (${child.exitCode}): ${log()}`);
    try {
      await fetch(url, { redirect: 'manual' });
      return;
    } catch {
      if (Date.now() > deadline) throw new Error(`nginx did not answer within ${STARTUP_LIMIT_MS} ms: ${log()}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

export async function startNginx(upstream, locations) {
  return startNginxWith(upstream, (port) => [
    '  server {',
    `    listen 127.0.0.1:${port};`,
    locations,
    '  }',
  ].join('\n'));
}

// The same with |text| as the content of the http block, as a document
// prints it: its "listen 80" or "listen 443" listens on 127.0.0.1 at |port|
// (a free one by default) instead, and a cache directory under
// /var/cache/nginx/ is one of the scratch directory.
export async function startNginxHttp(upstream, text, port = undefined) {
  return startNginxWith(upstream, (listen, tmp) => text
    .replaceAll(/listen (80|443)\b/g, `listen 127.0.0.1:${listen}`)
    .replaceAll(/\/var\/cache\/nginx\/[\w/]+/g, tmp('cache')), port);
}

async function startNginxWith(upstream, httpBody, chosenPort = undefined) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-nginx-'));
  const port = chosenPort ?? await freePort();
  const tmp = (name) => path.join(scratch, name);
  const conf = [
    // As root the workers would otherwise switch to a user that cannot
    // write the scratch directory.
    process.getuid?.() === 0 ? 'user root;' : '',
    'daemon off;',
    'worker_processes 1;',
    `pid ${tmp('nginx.pid')};`,
    'error_log stderr warn;',
    'events { worker_connections 256; }',
    'http {',
    `  access_log ${tmp('access.log')};`,
    ...['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((kind) => `  ${kind}_temp_path ${tmp(kind)};`),
    httpBody(port, tmp).replaceAll('127.0.0.1:8080', upstream.replace(/^http:\/\//, '')),
    '}',
  ].join('\n');
  fs.writeFileSync(tmp('nginx.conf'), conf);
  const child = spawn(nginxBinary(), ['-p', scratch, '-c', tmp('nginx.conf'), '-e', 'stderr'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitForAnswer(url, child, () => log);
  } catch (error) {
    child.kill('SIGKILL');
    fs.rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
  return {
    url,
    accessLog: () => fs.readFileSync(tmp('access.log'), 'utf8'),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGQUIT');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(scratch, { recursive: true, force: true });
    },
  };
}

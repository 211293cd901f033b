// Starts Debian's nginx as the current user, with its own configuration,
// prefix and temporary directories in a scratch directory, in front of an
// orvel-server.  |locations| is the text of the server block's locations,
// in which "127.0.0.1:8080" stands for the orvel-server's address (or,
// with startNginxHttp, the text of its http block).  With
// |options.tls| it listens with TLS (and HTTP/2), on a certificate for
// 127.0.0.1 that openssl makes for it, signed by itself: the browser's
// context must then ignore certificate errors.

import { execFileSync, spawn } from 'node:child_process';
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

// Resolves once |port| takes a connection.
function accepts(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.destroy();
      resolve();
    });
    socket.once('error', reject);
  });
}

// Resolves when nginx takes connections on |port|, or rejects after the
// limit.
async function waitForAnswer(port, child, log) {
  const deadline = Date.now() + STARTUP_LIMIT_MS;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`nginx exited (${child.exitCode}): ${log()}`);
    try {
      await accepts(port);
      return;
    } catch {
      if (Date.now() > deadline) throw new Error(`nginx did not answer within ${STARTUP_LIMIT_MS} ms: ${log()}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

// A key and a certificate for 127.0.0.1, signed by themselves, in |dir|.
function selfSignedCertificate(dir) {
  const key = path.join(dir, 'key.pem');
  const certificate = path.join(dir, 'certificate.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', certificate], { stdio: 'ignore' });
  return { key, certificate };
}

export async function startNginx(upstream, locations, options = {}) {
  return startNginxWith(upstream, (port, scratch) => {
    const tls = options.tls ? selfSignedCertificate(scratch) : null;
    const listen = tls
      ? [`    listen 127.0.0.1:${port} ssl http2;`, `    ssl_certificate ${tls.certificate};`,
        `    ssl_certificate_key ${tls.key};`]
      : [`    listen 127.0.0.1:${port};`];
    return ['  server {', ...listen, locations, '  }'].join('\n');
  }, { tls: Boolean(options.tls) });
}

// The same with |text| as the content of the http block, as a document
// prints it: its "listen 80" or "listen 443" listens on 127.0.0.1 at
// |options.port| (a free one by default) instead, and a cache directory
// under /var/cache/nginx/ is one of the scratch directory.
export async function startNginxHttp(upstream, text, options = {}) {
  return startNginxWith(upstream, (port, scratch) => text
    .replaceAll(/listen (80|443)\b/g, `listen 127.0.0.1:${port}`)
    .replaceAll(/\/var\/cache\/nginx\/[\w/]+/g, path.join(scratch, 'cache')), options);
}

// nginx with |httpBody(port, scratch)| in its http block.
async function startNginxWith(upstream, httpBody, { port: chosenPort, tls = false } = {}) {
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
    httpBody(port, scratch).replaceAll('127.0.0.1:8080', upstream.replace(/^http:\/\//, '')),
    '}',
  ].join('\n');
  fs.writeFileSync(tmp('nginx.conf'), conf);
  const child = spawn(nginxBinary(), ['-p', scratch, '-c', tmp('nginx.conf'), '-e', 'stderr'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const url = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;
  try {
    await waitForAnswer(port, child, () => log);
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

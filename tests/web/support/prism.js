// Prism's validating proxy (pinned in package.json) before a running server,
// on a free port, with docs/openapi.yaml: --errors makes a violation of the
// description an error answer, and its own CORS answers are off so that
// preflights reach the server and are checked too.

import { spawn } from 'node:child_process';
import path from 'node:path';

import { freePort } from './nginx.js';
import { binDir, descriptionFile } from './openapi.js';

const STARTUP_LIMIT_MS = 60000;

// Prism's proxy before |upstream|; resolves when it listens.  |log|
// collects what it prints.
export async function startPrism(upstream) {
  const port = await freePort();
  const child = spawn(path.join(binDir, 'prism'), [
    'proxy', descriptionFile, upstream, '--errors', '--cors=false', '--host', '127.0.0.1', '--port', String(port),
  ], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, NO_COLOR: '1', SCARF_ANALYTICS: 'false' } });
  const proxy = { child, url: `http://127.0.0.1:${port}`, log: '' };
  child.stdout.on('data', (chunk) => { proxy.log += chunk; });
  child.stderr.on('data', (chunk) => { proxy.log += chunk; });
  const deadline = Date.now() + STARTUP_LIMIT_MS;
  while (!/Prism is listening/.test(proxy.log)) {
    if (child.exitCode !== null) throw new Error(`prism exited (${child.exitCode}): ${proxy.log}`);
    if (Date.now() > deadline) throw new Error(`prism did not listen within ${STARTUP_LIMIT_MS} ms: ${proxy.log}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return proxy;
}

export async function stopPrism(prism) {
  if (!prism || prism.child.exitCode !== null || prism.child.signalCode !== null) return;
  const exited = new Promise((resolve) => prism.child.once('exit', resolve));
  prism.child.kill('SIGTERM');
  await exited;
}

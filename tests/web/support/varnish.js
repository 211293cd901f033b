// Starts Debian's varnishd by hand, in the foreground, with its working
// directory in a scratch directory and no jail (as the current user), in
// front of an orvel-server: |vcl| is the text of a VCL file in which
// "127.0.0.1" and "8080" name the backend, |options| the further
// arguments of varnishd (its -p settings).

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { freePort } from './nginx.js';

const STARTUP_LIMIT_MS = 30000;

export async function startVarnish(upstream, vcl, options) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-varnish-'));
  const port = await freePort();
  const backend = new URL(upstream);
  fs.writeFileSync(path.join(scratch, 'orvel.vcl'),
    vcl.replace('.host = "127.0.0.1"', `.host = "${backend.hostname}"`).replace('.port = "8080"', `.port = "${backend.port}"`));
  const child = spawn('varnishd', [
    '-F', '-j', 'none', '-n', path.join(scratch, 'work'), '-a', `127.0.0.1:${port}`,
    '-f', path.join(scratch, 'orvel.vcl'), '-s', 'malloc,32m', ...options,
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  const deadline = Date.now() + STARTUP_LIMIT_MS;
  for (;;) {
    if (child.exitCode !== null) {
      await stop();
      throw new Error(`varnishd exited (${child.exitCode}): ${log}`);
    }
    try {
      await (await fetch(`${url}/healthz`)).text();
      break;
    } catch {
      if (Date.now() > deadline) {
        await stop();
        throw new Error(`varnishd did not answer within ${STARTUP_LIMIT_MS} ms: ${log}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  return { url, stop, log: () => log };
}

// Starts orvel-server with the page (--web) on a free port against a scratch
// copy of the demo, laid out as scripts/serve lays it out: the plug-in beside
// the demo's datasource.json, the publish depot beside it, and the depot
// "demo" copied so that the tests may change it.
//
// Settings: ORVEL_BUILD_DIR (default build/default) holds bin/orvel-server
// and bin/RegionFilesExtender.so; ORVEL_SERVER overrides the server binary.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildDir = path.resolve(repoRoot, process.env.ORVEL_BUILD_DIR ?? 'build/default');
const serverBinary = process.env.ORVEL_SERVER ?? path.join(buildDir, 'bin', 'orvel-server');
const pluginFile = path.join(buildDir, 'bin', 'RegionFilesExtender.so');

const STARTUP_LIMIT_MS = 20000;

function copyDemo(scratch) {
  const demo = path.join(repoRoot, 'demo');
  fs.mkdirSync(path.join(scratch, 'log'));
  fs.copyFileSync(pluginFile, path.join(scratch, 'RegionFilesExtender.so'));
  fs.copyFileSync(path.join(demo, 'datasource.json'), path.join(scratch, 'datasource.json'));
  fs.cpSync(path.join(demo, 'publish'), path.join(scratch, 'publish'), { recursive: true });
  fs.cpSync(path.join(demo, 'depot'), path.join(scratch, 'depot'), { recursive: true });
}

// A running server.  |url| is its origin (http://127.0.0.1:PORT); |log|
// collects its standard error.
export class Server {
  constructor(child, url, scratch) {
    this.child = child;
    this.url = url;
    this.scratch = scratch;
    this.depotDir = path.join(scratch, 'depot');
    this.pluginDir = scratch;
    this.log = '';
    child.stderr.on('data', (chunk) => { this.log += chunk; });
  }

  catalogueFile(project) {
    return path.join(this.depotDir, project, 'Regions.json');
  }

  // The project's Regions.json as parsed from disk, or null when it is missing.
  readCatalogue(project) {
    const file = this.catalogueFile(project);
    if (!fs.existsSync(file)) return null;
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  }

  writeCatalogue(project, doc) {
    fs.mkdirSync(path.join(this.depotDir, project), { recursive: true });
    fs.writeFileSync(this.catalogueFile(project), typeof doc === 'string' ? doc : JSON.stringify(doc));
  }

  // Writes the data-file list of |project| into the publish depot.
  writeFileList(project, doc) {
    const dir = path.join(this.scratch, 'publish', project, 'KWQZPData');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'OrvelQZPFiles.json'), JSON.stringify(doc));
  }

  // Waits until the server's log, from offset |from| on, holds a match of
  // |pattern|, and returns the match; throws after |limitMs|.
  async waitForLog(pattern, from = 0, limitMs = 10000) {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const found = pattern.exec(this.log.slice(from));
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no log line matches ${pattern}; the log: ${this.log.slice(from)}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  // Puts the demo depot back as it was.
  resetDepot() {
    fs.rmSync(this.depotDir, { recursive: true, force: true });
    fs.cpSync(path.join(repoRoot, 'demo', 'depot'), this.depotDir, { recursive: true });
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
    fs.rmSync(this.scratch, { recursive: true, force: true });
  }
}

// |extraArgs| go to orvel-server after the ones above.
export async function startServer(extraArgs = []) {
  for (const file of [serverBinary, pluginFile]) {
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build the default preset first`);
  }
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-web-'));
  copyDemo(scratch);
  const child = spawn(serverBinary, [
    '--listen', '127.0.0.1:0',
    '--plugin', path.join(scratch, 'RegionFilesExtender.so'),
    '--depot', `demo=${path.join(scratch, 'depot')}`,
    '--web', path.join(repoRoot, 'web'),
    ...extraArgs,
  ], { stdio: ['ignore', 'pipe', 'pipe'] });

  let out = '';
  let err = '';
  const onErr = (chunk) => { err += chunk; };
  child.stderr.on('data', onErr);
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail('no listening line within 20 s'), STARTUP_LIMIT_MS);
    function fail(why) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`orvel-server: ${why}; standard output: ${JSON.stringify(out)}, standard error: ${JSON.stringify(err)}`));
    }
    child.on('exit', (code, signal) => fail(`exited (${code ?? signal})`));
    child.on('error', (error) => fail(error.message));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /^listening on (http:\/\/[^\s]+)$/m.exec(out);
      if (found) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve(found[1]);
      }
    });
  });
  child.stderr.off('data', onErr);
  child.stdout.resume();
  const server = new Server(child, url, scratch);
  server.log = err;
  return server;
}

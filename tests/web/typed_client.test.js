// A typed client of docs/openapi.yaml: openapi-typescript writes its types,
// tsc compiles typed/client.ts against them strictly (a rename, an If-Match,
// a 412's envelope must be expressible), and the compiled client calls
// every operation that the server serves through openapi-fetch, on a fresh
// demo depot.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { binDir, descriptionFile, run } from './support/openapi.js';
import { startServer } from './support/server.js';

const typedDir = path.join(path.dirname(new URL(import.meta.url).pathname), 'typed');
let server;

before(async () => {
  server = await startServer();
});

after(async () => {
  await server?.stop();
});

test('the client generated from the description compiles and runs every served operation', async () => {
  fs.rmSync(path.join(typedDir, 'generated'), { recursive: true, force: true });
  fs.rmSync(path.join(typedDir, 'out'), { recursive: true, force: true });
  await run(path.join(binDir, 'openapi-typescript'), [descriptionFile, '-o', path.join(typedDir, 'generated', 'openapi.d.ts')]);
  try {
    await run(path.join(binDir, 'tsc'), ['-p', path.join(typedDir, 'tsconfig.json')]);
  } catch (error) {
    assert.fail(`tsc: ${error.stdout}${error.stderr}`);
  }
  const { stdout } = await run(process.execPath, [path.join(typedDir, 'out', 'client.js'), server.url]);
  assert.match(stdout, /^typed client: 13 calls answered as described$/m);
  assert.ok(server.readCatalogue('harbour').regions.some((node) => node.name === 'Pier 5'), 'the rename is on disk');
});

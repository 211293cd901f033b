// The page through each cache of docs/proxies.md, configured as printed
// there: nginx's proxy_cache ("A cache in front") and Varnish ("Varnish in
// front", varnishd run by hand).  Two editors in chromium on one catalogue,
// the second renaming on the version it opened after the first changed it,
// end with both renames in Regions.json and no conflict reported, although
// the cache still holds the older catalogue when the second reads again
// after its 412; a read that names X-Orvel-Fresh is passed to the server;
// through Varnish a client without gzip gets a strong tag and may change
// with it.  Prints how long a reader without the header saw the previous
// catalogue after a change.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser } from './support/browser.js';
import { PROJECT, bare, editor, prepareRename } from './support/editors.js';
import { startNginxHttp } from './support/nginx.js';
import { startVarnish } from './support/varnish.js';
import { repoRoot, startServer } from './support/server.js';

const GET = `/cmd.ovx/delivery/regions/get?prjCode=${encodeURIComponent(PROJECT)}&depot=demo`;

// The indented lines of the document's section |title|.
function documented(title) {
  const doc = fs.readFileSync(path.join(repoRoot, 'docs', 'proxies.md'), 'utf8');
  const section = new RegExp(`^## ${title}\n([\\s\\S]*?)^#`, 'm').exec(doc);
  assert.ok(section, `docs/proxies.md has a "${title}" section`);
  return section[1].split('\n').filter((line) => line.startsWith('    ')).map((line) => line.slice(4));
}

function documentedNginx() {
  const lines = documented('A cache in front');
  assert.ok(lines.some((line) => line.includes('proxy_cache_bypass')), 'nginx bypasses the cache for fresh reads');
  return lines.join('\n');
}

// The VCL file and the -p options of the varnishd line.
function documentedVarnish() {
  const lines = documented('Varnish in front');
  const command = lines.find((line) => line.startsWith('varnishd '));
  assert.ok(command, 'the section shows the varnishd command');
  const options = [...command.matchAll(/-p (\S+)/g)].flatMap((found) => ['-p', found[1]]);
  const vcl = lines.slice(lines.findIndex((line) => line.startsWith('vcl '))).join('\n');
  assert.match(vcl, /X-Orvel-Fresh/, 'Varnish passes fresh reads');
  return { vcl, options };
}

let server;
let browser;
// The caches in front of the server, each { name, url, stop }.
const fronts = [
  { name: 'nginx proxy_cache', start: (upstream) => startNginxHttp(upstream, documentedNginx()) },
  {
    name: 'Varnish',
    start: (upstream) => {
      const { vcl, options } = documentedVarnish();
      return startVarnish(upstream, vcl, options);
    },
  },
];

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});


// A change made on the server, past the cache, on a fresh demo whose
// catalogue the cache holds; resolves to when it was answered.
async function changeBehindTheCache(front, name) {
  server.resetDepot();
  const held = await fetch(front.url + GET);
  await held.text();
  const body = { prjCode: PROJECT, depot: 'demo', id: '1-1', region: { name } };
  const changed = await fetch(`${server.url}/cmd.ovx/delivery/regions/mod`, { method: 'POST', body: JSON.stringify(body) });
  await changed.text();
  return Date.now();
}

for (const front of fronts) {
  describe(`through ${front.name}`, () => {
    before(async () => {
      Object.assign(front, await front.start(server.url));
    });
    after(async () => {
      await front.stop?.();
    });

    test('two editors through the cache: both renames land, no false conflict', async () => {
      server.resetDepot();
      const first = await editor(browser, front);
      const second = await editor(browser, front);
      const sendFirst = await prepareRename(first, '钟楼片区', '钟楼 A');
      const sendSecond = await prepareRename(second, '河滨片区', '河滨 B');
      // The cache holds the version that both opened, in the form that the
      // browser asks for (the answers vary by Accept-Encoding).
      const held = await fetch(front.url + GET, { headers: { 'accept-encoding': second.acceptEncoding } });
      const heldTag = held.headers.get('etag');
      await held.text();
      await sendFirst.click();
      await first.getByRole('status').filter({ hasText: 'Renamed to “钟楼 A”' }).waitFor();
      const readsBefore = second.reads.length;
      second.expectedNetworkErrors.push(/status of 412/);
      await sendSecond.click();
      await second.getByRole('status').filter({ hasText: 'Renamed to “河滨 B”' }).waitFor();
      const names = server.readCatalogue(PROJECT).regions[0].sub.map((node) => node.name);
      assert.deepEqual(names, ['钟楼 A', '河滨 B'], 'both renames are in the file');
      assert.equal(await second.locator('#alert').innerText(), '', 'no conflict is reported');
      const after412 = second.reads.slice(readsBefore);
      const stale = after412.some((read) => read.cache === 'HIT' && bare(read.tag) === bare(heldTag));
      console.log(`# after its 412 the second editor read: ${after412.map((read) => `${read.cache} ${read.tag}`).join(', ')}` +
        (stale ? ' (the cache answered the older catalogue first)' : ''));
      assert.deepEqual(first.problems, []);
      assert.deepEqual(second.problems, []);
      await first.context().close();
      await second.context().close();
    });

    test('a read with X-Orvel-Fresh passes the cache at once', async () => {
      await changeBehindTheCache(front, 'fresh');
      const plain = await fetch(front.url + GET);
      const plainText = await plain.text();
      const fresh = await fetch(front.url + GET, { headers: { 'X-Orvel-Fresh': '1' } });
      assert.match(await fresh.text(), /"fresh"/, 'the fresh read answers the change');
      assert.notEqual(fresh.headers.get('x-cache'), 'HIT');
      console.log(`# the plain read just before it: ${plain.headers.get('x-cache')}, ${plainText.includes('"fresh"') ? 'current' : 'the older catalogue'}`);
    });

    test('without X-Orvel-Fresh a reader sees the older catalogue for a while after a change', async () => {
      const rounds = 5;
      let longest = 0;
      for (let round = 0; round < rounds; round += 1) {
        const changedAt = await changeBehindTheCache(front, `round ${round}`);
        // Until the reader sees the change (20 s at most).
        for (;;) {
          const plain = await fetch(front.url + GET);
          if ((await plain.text()).includes(`round ${round}`)) break;
          assert.ok(Date.now() - changedAt < 20000, 'the cache never answered the change');
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        longest = Math.max(longest, Date.now() - changedAt);
      }
      console.log(`# ${front.name}: a reader saw the previous catalogue up to ${longest} ms after a change (${rounds} rounds)`);
    });

    if (front.name === 'Varnish') {
      test('a client without gzip gets a strong tag, and a change with it is made', async () => {
        // Large enough (1 KiB or more) that the server compresses it for a
        // client that asks for gzip.
        const regions = Array.from({ length: 40 }, (_, i) => ({ name: `region ${i + 1}`, dir: 0, id: i + 1, files: [] }));
        server.writeCatalogue('large', { regions, nextId: 41 });
        const get = '/cmd.ovx/delivery/regions/get?prjCode=large&depot=demo';
        const zipped = await fetch(front.url + get, { headers: { 'accept-encoding': 'gzip' } });
        await zipped.text();
        assert.match(zipped.headers.get('etag'), /^"[0-9a-f]{32}-gz9?"$/);
        const read = await fetch(front.url + get, { headers: { 'accept-encoding': 'identity' } });
        await read.text();
        const tag = read.headers.get('etag');
        assert.match(tag, /^"[0-9a-f]{32}"$/);
        const body = { prjCode: 'large', depot: 'demo', id: '1', region: { name: 'identity' } };
        const changed = await fetch(`${front.url}/cmd.ovx/delivery/regions/mod`,
          { method: 'POST', body: JSON.stringify(body), headers: { 'If-Match': tag, 'accept-encoding': 'identity' } });
        assert.equal(changed.status, 200, await changed.text());
        assert.equal(server.readCatalogue('large').regions[0].name, 'identity');
      });
    }
  });
}

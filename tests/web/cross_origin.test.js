// Pages of other origins in a real browser: what they send to change a
// catalogue (an image, a form post, a fetch) is refused by the server unless
// their origin is allowed, and the catalogue stays as it was.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage } from './support/browser.js';
import { startServer } from './support/server.js';

const UNCHANGED = { regions: [{ name: 'Pier 4', dir: 0, id: 1, files: [] }], nextId: 2 };

// The page of another site: "localhost" is another site than "127.0.0.1".
// It holds nothing; each test writes into it what it sends.
let other;
let otherOrigin;
let browser;

before(async () => {
  other = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!DOCTYPE html><title>another site</title><iframe name="sink"></iframe>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  otherOrigin = `http://localhost:${other.address().port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => other.close(resolve));
});

const DEL = '/cmd.ovx/delivery/regions/del?prjCode=harbour&depot=demo&id=1';
const ADD = '/cmd.ovx/delivery/regions/add';
const ADD_BODY = JSON.stringify({ prjCode: 'harbour', depot: 'demo', parentId: 0, region: { name: 'Foreign', dir: 0 } });

// Opens the other site's page and has it send |kind| to |server|; resolves
// with the status of the server's answer, read from its access line (a
// browser may hide a refused image's answer from the page and from us).
async function sendFromOtherPage(server, kind) {
  const mark = server.log.length;
  const page = await openPage(browser);
  page.expectedNetworkErrors.push(/./);  // refused answers and blocked reads are the point
  try {
    await page.goto(`${otherOrigin}/`);
    const target = kind === 'image' ? DEL : ADD;
    await page.evaluate(({ kind, url, body }) => {
      if (kind === 'image') {
        const image = document.createElement('img');
        image.src = url;
        document.body.append(image);
      } else if (kind === 'form') {
        // A form's text/plain body that reads as JSON, the classic way to
        // post JSON without a preflight.
        const form = document.createElement('form');
        form.method = 'POST';
        form.action = url;
        form.enctype = 'text/plain';
        form.target = 'sink';
        const field = document.createElement('input');
        field.name = body.slice(0, -1) + ',"x":"';
        field.value = '"}';
        form.append(field);
        document.body.append(form);
        form.submit();
      } else {
        fetch(url, { method: 'POST', mode: kind === 'fetch' ? 'no-cors' : 'cors', body,
          headers: kind === 'fetch' ? {} : { 'Content-Type': 'application/json' } }).catch(() => {});
      }
    }, { kind, url: `${server.url}${target}`, body: ADD_BODY });
    const access = new RegExp(`${kind === 'image' ? 'GET' : 'POST'} ${target.replace(/[?.]/g, '\\$&')} (\\d{3}) `);
    return Number((await server.waitForLog(access, mark))[1]);
  } finally {
    await page.context().close();
  }
}

describe('a server with the default policy', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  for (const kind of ['image', 'form', 'fetch']) {
    test(`refuses a change sent by ${kind} from another site`, async () => {
      assert.equal(await sendFromOtherPage(server, kind), 403);
      assert.deepEqual(server.readCatalogue('harbour'), UNCHANGED);
    });
  }

  test('lets its own page change the catalogue', async () => {
    const page = await openPage(browser);
    try {
      await page.goto(`${server.url}/`);
      const status = await page.evaluate(async ({ url, body }) => (await fetch(url, { method: 'POST', body })).status,
        { url: `${server.url}${ADD}`, body: ADD_BODY });
      assert.equal(status, 200);
      assert.deepEqual(server.readCatalogue('harbour').regions.map((r) => r.name), ['Pier 4', 'Foreign']);
    } finally {
      await page.context().close();
      server.resetDepot();
    }
  });
});

describe('a server that allows the other origin', () => {
  let server;
  before(async () => { server = await startServer(['--allow-origin', otherOrigin]); });
  after(async () => { await server?.stop(); });

  test('takes its fetch, and the change lands', async () => {
    assert.equal(await sendFromOtherPage(server, 'cors fetch'), 200);
    assert.deepEqual(server.readCatalogue('harbour').regions.map((r) => r.name), ['Pier 4', 'Foreign']);
  });
});

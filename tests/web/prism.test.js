// docs/openapi.yaml in front of the real server, through Prism's validating
// proxy (--errors, its own CORS answers off): every example request of the
// description, the conditional requests (304, 412), HEAD, the preflights, a
// change from a page of another site (403) and a path that names no command
// go through with the status that the description gives them and no
// violation of the description, in the request or in the answer; so do the
// command calls of two pages in chromium whose editors change on older
// versions.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser } from './support/browser.js';
import { PROJECT, editor, prepareRename } from './support/editors.js';
import { Description, NOT_YET_SERVED } from './support/openapi.js';
import { startPrism, stopPrism } from './support/prism.js';
import { startServer } from './support/server.js';

let server;
let description;
let prism;

before(async () => {
  description = await Description.load();
  server = await startServer();
  prism = await startPrism(server.url);
});

after(async () => {
  await stopPrism(prism);
  await server?.stop();
});

function freshDemo() {
  server.resetDepot();
  fs.mkdirSync(path.join(server.depotDir, 'newsite'));
}

// Sends |request| through Prism and checks that it got |status| with no
// violation; returns the answer's text.
async function throughPrism(label, request, status) {
  const from = prism.log.length;
  const response = await fetch(request.url, {
    method: request.method,
    body: request.body,
    headers: {
      'accept-encoding': 'identity', ...(request.body === undefined ? {} : { 'content-type': 'application/json' }), ...request.headers,
    },
  });
  const text = await response.text();
  assert.equal(response.headers.get('sl-violations'), null, `${label}: ${response.headers.get('sl-violations')}`);
  assert.equal(response.status, status, `${label}: ${text} ${prism.log.slice(from)}`);
  const logged = prism.log.slice(from);
  assert.doesNotMatch(logged, /violation/i, `${label}: ${logged}`);
  return text;
}

const served = () => description.operations().filter(({ op }) => !NOT_YET_SERVED.has(op.operationId));

describe('docs/openapi.yaml through Prism\'s validating proxy', () => {
  test('every example request gets the documented status with no violation', async () => {
    let checked = 0;
    for (const entry of served()) {
      for (const [status, response] of Object.entries(entry.op.responses)) {
        for (const content of Object.values(description.deref(response).content ?? {})) {
          for (const name of Object.keys(content.examples ?? {})) {
            // The conditional and forbidden answers have their own test.
            if (['412', '403', '304'].includes(status)) continue;
            freshDemo();
            const request = description.exampleRequest(entry, name, prism.url);
            await throughPrism(`${entry.op.operationId} ${status} example ${name}`, request, Number(status));
            checked += 1;
          }
        }
      }
      // An operation without examples (the metrics) is sent as it is.
      if (description.answerExamples(entry.op).length === 0) {
        await throughPrism(entry.op.operationId, description.exampleRequest(entry, '', prism.url), 200);
        checked += 1;
      }
    }
    assert.ok(checked >= 30, `${checked} requests`);
  });

  test('conditional requests, HEAD, preflights and a change from another site pass with no violation', async () => {
    const condition = { 304: 'If-None-Match', 412: 'If-Match' };
    let checked = 0;
    for (const entry of served()) {
      for (const status of Object.keys(entry.op.responses)) {
        if (!condition[status]) continue;
        const sent = description.parametersOf(entry.op, entry.item).find((p) => p.name === condition[status]);
        for (const name of Object.keys(sent.examples)) {
          freshDemo();
          const request = description.exampleRequest(entry, name, prism.url);
          await throughPrism(`${entry.op.operationId} ${status} ${name}`, request, Number(status));
          if (entry.method === 'get' && entry.item.head) {
            await throughPrism(`HEAD of ${entry.op.operationId} ${status} ${name}`, { ...request, method: 'HEAD' }, Number(status));
          }
          checked += 1;
        }
      }
      if (entry.method === 'post' || entry.op.responses['403']) {
        const [name] = Object.keys(entry.op.requestBody?.content['application/json'].examples ?? { region: 0 });
        const request = description.exampleRequest(entry, name, prism.url);
        request.headers = { ...request.headers, Origin: 'http://other.example', 'Sec-Fetch-Site': 'cross-site' };
        await throughPrism(`${entry.op.operationId} from another site`, request, 403);
        checked += 1;
      }
      if (entry.item.options) {
        const request = description.exampleRequest(entry, description.answerExamples(entry.op)[0], prism.url);
        request.method = 'OPTIONS';
        request.body = undefined;
        request.headers = {
          Origin: 'http://other.example', 'Access-Control-Request-Method': entry.method.toUpperCase(),
          'Access-Control-Request-Headers': 'content-type,if-match',
        };
        await throughPrism(`preflight of ${entry.op.operationId}`, request, 204);
        checked += 1;
      }
    }
    // The HEAD of a 200 is not sent: this Prism reads the empty body of an
    // answer that says application/json as JSON, and answers 500 itself.
    // 5 conditional requests, 4 changes from another site, 6 preflights.
    assert.equal(checked, 15);
  });

  test('a description that disagrees with the server is seen', async () => {
    // The proxy is no rubber stamp: a path it does not describe is refused.
    const response = await fetch(`${prism.url}/cmd.ovx/delivery/projfiles/nothing/extra`);
    await response.text();
    assert.notEqual(response.status, 200);
  });
});

describe('the page with its commands through Prism\'s validating proxy', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  // Sends every command call of the page's context through Prism, and
  // records each with what Prism printed for it.
  async function throughPrismRoute(context, calls) {
    await context.route('**/cmd.ovx/delivery/**', async (route) => {
      const from = prism.log.length;
      const target = new URL(route.request().url());
      const response = await route.fetch({ url: prism.url + target.pathname + target.search });
      calls.push({ url: target.pathname, status: response.status(), violations: response.headers()['sl-violations'] ?? '',
        logged: prism.log.slice(from) });
      await route.fulfill({ response });
    });
  }

  test('two editors renaming and deleting on older versions: every call passes with no violation', async () => {
    freshDemo();
    const calls = [];
    const front = { url: server.url };
    const first = await editor(browser, front, {}, (context) => throughPrismRoute(context, calls));
    const second = await editor(browser, front, {}, (context) => throughPrismRoute(context, calls));
    const sendFirst = await prepareRename(first, '钟楼片区', '钟楼 A');
    const sendSecond = await prepareRename(second, '河滨片区', '河滨 B');
    await sendFirst.click();
    await first.getByRole('status').filter({ hasText: 'Renamed to “钟楼 A”' }).waitFor();
    second.expectedNetworkErrors.push(/status of 412/);
    await sendSecond.click();
    await second.getByRole('status').filter({ hasText: 'Renamed to “河滨 B”' }).waitFor();
    // Then the second deletes a region on the version it shows, after the
    // first renamed again: a del refused with 412 and made on the newer one.
    const sendAgain = await prepareRename(first, '钟楼 A', '钟楼 AA');
    first.expectedNetworkErrors.push(/status of 412/);
    await second.getByRole('treeitem', { name: /^河滨 B id / }).locator('.row').first().click();
    await second.getByRole('button', { name: 'Delete', exact: true }).click();
    await sendAgain.click();
    await first.getByRole('status').filter({ hasText: 'Renamed to “钟楼 AA”' }).waitFor();
    await second.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await second.getByRole('status').filter({ hasText: 'Deleted “河滨 B”' }).waitFor();
    assert.deepEqual(server.readCatalogue(PROJECT).regions[0].sub.map((node) => node.name), ['钟楼 AA']);
    for (const command of ['mod', 'del']) {
      assert.ok(calls.some((call) => call.url.endsWith(`/regions/${command}`) && call.status === 412), `a ${command} refused once`);
    }
    for (const call of calls) {
      assert.equal(call.violations, '', `${call.url}: ${call.violations}`);
      assert.doesNotMatch(call.logged, /violation/i, `${call.url}: ${call.logged}`);
      assert.ok([200, 304, 412].includes(call.status), `${call.url}: ${call.status} ${call.logged}`);
    }
    assert.deepEqual([...first.problems, ...second.problems], []);
    await first.context().close();
    await second.context().close();
  });
});

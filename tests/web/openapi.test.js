// docs/openapi.yaml: it lints clean, every example answer is what the server
// sends for the example request of the same name, web/api.js has a function
// for each operation that gets the same answers, and the English glosses are
// those that the page shows.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createApi } from '../../web/api.js';
import {
  CONFLICT_GLOSS, CONFLICT_MESSAGE, GLOSSES, MISSING_FILE_LIST_GLOSS, MISSING_FILE_LIST_TEMPLATE, glossOf,
} from '../../web/messages.js';
import {
  Description, NOT_YET_SERVED, binDir, docsDir, quiet, run,
} from './support/openapi.js';
import { startServer } from './support/server.js';

// Where the examples say the plug-in lives.
const EXAMPLE_PLUGIN_DIR = '/opt/orvel/lib/orvel';
const redocly = path.join(binDir, 'redocly');

let server;
let description;

before(async () => {
  description = await Description.load();
  server = await startServer();
});

after(async () => {
  await server?.stop();
});

const deref = (node) => description.deref(node);
const parametersOf = (op, item) => description.parametersOf(op, item);
const operations = () => description.operations();
const commands = () => description.commands();
const exampleRequest = (entry, name) => description.exampleRequest(entry, name, server.url);

function jsonAnswer(op) {
  return op.responses['200'].content['application/json'];
}

// A fresh demo depot, with a project directory that holds no catalogue.
function freshDemo() {
  server.resetDepot();
  fs.mkdirSync(path.join(server.depotDir, 'newsite'));
}

function asDocumented(text) {
  return text.split(server.pluginDir.replace(/\/$/, '')).join(EXAMPLE_PLUGIN_DIR);
}

describe('docs/openapi.yaml', () => {
  test('lints clean with the recommended rules', async () => {
    const { stdout, stderr } = await run(redocly, ['lint', 'openapi.yaml', '--format', 'stylish'], { cwd: docsDir, env: quiet });
    assert.match(stdout + stderr, /Your API description is valid/);
    assert.doesNotMatch(stdout + stderr, /\d+ warnings?\b(?! are)/);
  });

  test('every example answer is what the server sends', async () => {
    let checked = 0;
    for (const entry of operations().filter(({ op }) => (op.tags ?? []).includes('host') && !NOT_YET_SERVED.has(op.operationId))) {
      for (const [type, content] of Object.entries(entry.op.responses['200'].content)) {
        for (const [name, example] of Object.entries(content.examples ?? {})) {
          const response = await fetch(exampleRequest(entry, name).url);
          const label = `${entry.op.operationId} example ${name}`;
          assert.equal(response.status, 200, label);
          assert.equal(response.headers.get('content-type').split(';')[0], type, label);
          assert.equal(await response.text(), example.value, label);
          checked += 1;
        }
      }
    }
    // The page of a path that names no command.
    for (const entry of operations().filter(({ op }) => op.responses['400']?.content?.['text/html']?.examples)) {
      for (const [name, example] of Object.entries(entry.op.responses['400'].content['text/html'].examples)) {
        const response = await fetch(exampleRequest(entry, name).url);
        const label = `${entry.op.operationId} 400 example ${name}`;
        assert.equal(response.status, 400, label);
        assert.equal(await response.text(), example.value, label);
        checked += 1;
      }
    }
    for (const entry of commands()) {
      for (const [name, example] of Object.entries(jsonAnswer(entry.op).examples)) {
        freshDemo();
        const request = exampleRequest(entry, name);
        const response = await fetch(request.url, { method: request.method, body: request.body });
        const label = `${entry.op.operationId} example ${name}`;
        assert.equal(response.status, 200, label);
        assert.equal(response.headers.get('content-type'), 'application/json;charset=UTF-8', label);
        // "*" where the answer documents the header; the history's names users and carries none.
        const cors = 'Access-Control-Allow-Origin' in (entry.op.responses['200'].headers ?? {}) ? '*' : null;
        assert.equal(response.headers.get('access-control-allow-origin'), cors, label);
        // Compared as JSON (member order counts), since get answers the file's text as stored.
        assert.equal(asDocumented(JSON.stringify(JSON.parse(await response.text()))), JSON.stringify(example.value), label);
        checked += 1;
      }
    }
    assert.ok(checked > 0);
  });

  test('every conditional example is what the server sends', async () => {
    let checked = 0;
    const condition = { 304: 'If-None-Match', 412: 'If-Match' };
    for (const entry of commands()) {
      for (const [status, documented] of Object.entries(entry.op.responses)) {
        if (!condition[status]) continue;
        const sent = parametersOf(entry.op, entry.item).find((parameter) => parameter.name === condition[status]);
        for (const name of Object.keys(sent.examples)) {
          const tag = deref(deref(documented).headers.ETag).examples[name];
          freshDemo();
          const request = exampleRequest(entry, name);
          const label = `${entry.op.operationId} ${status} example ${name}`;
          assert.ok(Object.keys(request.headers).length > 0, `${label}: a condition is sent`);
          const response = await fetch(request.url, {
            method: request.method, body: request.body, headers: { ...request.headers, 'accept-encoding': 'identity' },
          });
          assert.equal(response.status, Number(status), label);
          assert.equal(response.headers.get('etag'), tag.value, label);
          const text = await response.text();
          const body = deref(documented).content?.['application/json'].examples[name].value;
          assert.deepEqual(text === '' ? undefined : JSON.parse(text), body, label);
          checked += 1;
        }
      }
    }
    // The revalidation of get, and a stale If-Match on each of the four changes.
    assert.equal(checked, 5);
  });

  test('a change that an example documents is made on disk', async () => {
    const add = operations().find(({ op }) => op.operationId === 'addRegion');
    freshDemo();
    const request = exampleRequest(add, 'regionInFolder');
    await fetch(request.url, { method: 'POST', body: request.body });
    const doc = server.readCatalogue('演示项目');
    assert.deepEqual(doc.regions[0].sub.at(-1), { name: '西门片区', dir: 0, id: 3, files: [] });
  });
});

describe('web/api.js', () => {
  test('has one function per operation, and each gets the documented answers', async () => {
    const api = createApi(server.url);
    const ids = commands().map(({ op }) => op.operationId);
    // Every command served has its function, and every function is an operation.
    for (const id of ids) assert.equal(typeof api[id], 'function', id);
    const described = new Set(operations().map(({ op }) => op.operationId));
    for (const name of Object.keys(api)) assert.ok(described.has(name), `${name} is an operation of the description`);
    for (const entry of commands()) {
      for (const [name, example] of Object.entries(jsonAnswer(entry.op).examples)) {
        const request = exampleRequest(entry, name);
        const body = request.bodyValue;
        // Requests that a client of this module cannot make (no body, a body
        // that is not an object) are left to the raw check above.
        if (entry.method === 'post' && (body === null || typeof body !== 'object' || Array.isArray(body))) continue;
        if (entry.method === 'get' && Object.keys(request.values).length === 0) continue;
        freshDemo();
        const label = `${entry.op.operationId} example ${name}`;
        const input = { ...request.values, ...(body ?? {}) };
        let answer;
        try {
          ({ answer } = await api[entry.op.operationId](input));
        } catch (error) {
          assert.equal(error.kind, 'envelope', `${label}: ${error.message}`);
          answer = { Error: { ErrorCode: 1, DisplayText: error.displayText } };
          assert.equal(error.gloss, glossOf(error.displayText), label);
        }
        assert.equal(asDocumented(JSON.stringify(answer)), JSON.stringify(example.value), label);
      }
    }
  });
});

describe('the error messages', () => {
  // Rows of a description table: | "message" | gloss |
  function tableRows(text) {
    return [...text.matchAll(/^\| "([^"]+)" \| (.+) \|$/gm)].map((row) => [row[1], row[2]]);
  }

  test('each command lists its messages with the glosses that the page shows', () => {
    for (const { op } of commands()) {
      const rows = tableRows(op.description);
      assert.ok(rows.length > 0, `${op.operationId} lists its messages`);
      for (const [message, gloss] of rows) {
        const expected = message === MISSING_FILE_LIST_TEMPLATE ? MISSING_FILE_LIST_GLOSS : GLOSSES.get(message);
        assert.equal(gloss, expected, `${op.operationId}: ${message}`);
      }
      // Every error that an example shows is among the command's messages.
      const listed = rows.map(([message]) => message);
      for (const example of Object.values(jsonAnswer(op).examples)) {
        const text = example.value.Error?.DisplayText;
        if (text === undefined) continue;
        assert.ok(listed.includes(text) || (text.startsWith('项目资料文件=') && listed.includes(MISSING_FILE_LIST_TEMPLATE)),
          `${op.operationId}: ${text} is listed`);
      }
    }
  });

  test('the conflict envelope holds the message of a 412, with the gloss that the page shows', () => {
    const text = description.doc.components.schemas.ConflictEnvelope.properties.Error.properties.DisplayText;
    assert.deepEqual([text.const, text.title], [CONFLICT_MESSAGE, CONFLICT_GLOSS]);
    assert.equal(glossOf(CONFLICT_MESSAGE), CONFLICT_GLOSS);
  });

  test('the envelope schema holds every message, with the same glosses', () => {
    const entries = description.doc.components.schemas.ErrorEnvelope.properties.Error.properties.DisplayText.anyOf;
    const fixed = entries.filter((entry) => 'const' in entry).map((entry) => [entry.const, entry.title]);
    assert.deepEqual(fixed, [...GLOSSES]);
    const patterned = entries.filter((entry) => !('const' in entry));
    assert.equal(patterned.length, 1);
    assert.equal(patterned[0].title, MISSING_FILE_LIST_GLOSS);
    assert.match('项目资料文件=/x/OrvelQZPFiles.json不存在！', new RegExp(patterned[0].pattern));
    // Every message appears in some command's table.
    const listed = new Set(commands().flatMap(({ op }) => tableRows(op.description).map(([message]) => message)));
    for (const [message] of fixed) assert.ok(listed.has(message), `${message} is listed by a command`);
  });
});

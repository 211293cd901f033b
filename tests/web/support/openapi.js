// docs/openapi.yaml as the tests read it: bundled into one JSON document by
// redocly, its operations, and the request that each named example makes.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { repoRoot } from './server.js';

export const run = promisify(execFile);
export const docsDir = path.join(repoRoot, 'docs');
export const descriptionFile = path.join(docsDir, 'openapi.yaml');
export const binDir = path.join(repoRoot, 'tests', 'web', 'node_modules', '.bin');
export const quiet = { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true', NO_COLOR: '1' };
const METHODS = ['get', 'post'];
// Operations of the description that the server does not serve yet: their
// examples are not sent, and the page need not call them.
export const NOT_YET_SERVED = new Set(['getRegionHistory', 'getRegionVersion', 'restoreRegionVersion', 'listDepots']);

export class Description {
  constructor(doc) { this.doc = doc; }

  static async load() {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-openapi-'));
    const bundled = path.join(scratch, 'openapi.json');
    try {
      await run(path.join(binDir, 'redocly'), ['bundle', 'openapi.yaml', '--ext', 'json', '--output', bundled],
        { cwd: docsDir, env: quiet });
      return new Description(JSON.parse(fs.readFileSync(bundled, 'utf8')));
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  }

  // |node|, or what its local "$ref" points at.
  deref(node) {
    if (!node || typeof node.$ref !== 'string') return node;
    return node.$ref.replace(/^#\//, '').split('/')
      .map((part) => part.replace(/~1/g, '/').replace(/~0/g, '~'))
      .reduce((at, part) => at[part], this.doc);
  }

  // The parameters of an operation: those of its path, then its own.
  parametersOf(op, item) {
    return [...(item?.parameters ?? []), ...(op.parameters ?? [])].map((p) => this.deref(p));
  }

  // Every GET and POST operation: { route, method, op, item }.
  operations() {
    const found = [];
    for (const [route, item] of Object.entries(this.doc.paths)) {
      for (const method of METHODS) {
        if (item[method]) found.push({ route, method, op: item[method], item });
      }
    }
    return found;
  }

  // The operations of the delivery commands that the server serves, which
  // the page calls; those the server answers itself (tag "host") and the
  // path of no command (no JSON answer) are not among them.
  commands() {
    return this.operations().filter(({ op }) => !(op.tags ?? []).includes('host') &&
      !NOT_YET_SERVED.has(op.operationId) && op.responses['200']?.content?.['application/json']);
  }

  // The request of example |name| against |base|: the query, path and
  // header values and the body that carry that example.
  exampleRequest({ route, method, op, item }, name, base) {
    const query = [];
    const headers = {};
    let target = route;
    const parameters = this.parametersOf(op, item);
    for (const parameter of parameters) {
      // A path value without an example of that name takes its default (the
      // prefix of the commands).
      const example = parameter.examples?.[name] ??
        (parameter.in === 'path' && parameter.schema?.default !== undefined ? { value: parameter.schema.default } : undefined);
      if (!example) continue;
      const value = encodeURIComponent(example.value);
      if (parameter.in === 'query') query.push(`${parameter.name}=${value}`);
      if (parameter.in === 'path') target = target.replace(`{${parameter.name}}`, value);
      if (parameter.in === 'header') headers[parameter.name] = example.value;
    }
    assert.ok(!/[{}]/.test(target), `${op.operationId} ${name}: a path value is missing`);
    const bodyExample = op.requestBody?.content['application/json'].examples?.[name];
    const values = Object.fromEntries(parameters
      .filter((parameter) => parameter.examples?.[name] && parameter.name !== 'area')
      .map((parameter) => [parameter.name, parameter.examples[name].value]));
    return {
      url: base + target + (query.length ? '?' + query.join('&') : ''),
      method: method.toUpperCase(),
      body: bodyExample ? JSON.stringify(bodyExample.value) : undefined,
      headers,
      values,
      bodyValue: bodyExample?.value,
    };
  }

  // The names of the examples of an operation's answers (every status and
  // media type), each once.
  answerExamples(op) {
    const names = new Set();
    for (const response of Object.values(op.responses)) {
      for (const content of Object.values(this.deref(response).content ?? {})) {
        for (const name of Object.keys(content.examples ?? {})) names.add(name);
      }
    }
    return [...names];
  }
}

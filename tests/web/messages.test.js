// The page's glosses of the history commands' messages are those of
// docs/http.md's table.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { HISTORY_GLOSSES, glossOf } from '../../web/messages.js';
import { repoRoot } from './support/server.js';

test('the history commands\' messages have the glosses of docs/http.md', () => {
  const text = fs.readFileSync(path.join(repoRoot, 'docs', 'http.md'), 'utf8');
  const table = text.slice(text.indexOf('Their failures, each in the error envelope'));
  const rows = [...table.matchAll(/^\| ([^|`"]+?) \| (.+) \|$/gm)].map((row) => [row[1], row[2]])
    .filter(([message]) => /[\u4e00-\u9fff]/.test(message));
  assert.ok(rows.length > 0, 'the table is found');
  assert.deepEqual(new Map(rows), HISTORY_GLOSSES);
  for (const [message, gloss] of rows) assert.equal(glossOf(message), gloss);
});

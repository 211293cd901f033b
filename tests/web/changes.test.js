// The merge of one editor's ticks and unticks onto a file list that another
// editor changed meanwhile.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { mergeFiles } from '../../web/changes.js';

test('this editor\'s additions and removals are made on the current list; the other\'s stay', () => {
  for (const [label, base, mine, current, expected] of [
    ['nobody else changed it', ['a'], ['a', 'b'], ['a'], ['a', 'b']],
    ['the other added, this one added', ['a'], ['a', 'b'], ['a', 'c'], ['a', 'c', 'b']],
    ['the other added, this one removed another', ['a', 'b'], ['b'], ['a', 'b', 'c'], ['b', 'c']],
    ['both removed the same', ['a', 'b'], ['b'], ['b'], ['b']],
    ['the other removed what this one kept', ['a', 'b'], ['a', 'b', 'd'], ['a'], ['a', 'd']],
    ['both added the same', [], ['x'], ['x'], ['x']],
    ['the other attached what this one removed', ['a'], [], ['a', 'c'], ['c']],
    ['this one unticked nothing, ticked nothing', ['a'], ['a'], ['c'], ['c']],
  ]) {
    assert.deepEqual(mergeFiles(base, mine, current), expected, label);
  }
});

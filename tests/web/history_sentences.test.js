// The History panel's words: a record as a sentence, and a version against
// the current catalogue node by node.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { differenceLine, plainTag, recordSentence, recordTime, restoreEffect, versionDifference } from '../../web/history.js';

test('records read as sentences', () => {
  const times = (tag) => (tag === 'a'.repeat(32) ? '09:15' : '');
  for (const [record, expected] of [
    [{ command: 'mod', user: 'survey-editor', name: 'Clock Tower', newName: 'Tower' }, 'survey-editor renamed “Clock Tower” to “Tower”'],
    [{ command: 'mod', user: '', name: 'A', newName: 'B', filesAdded: ['x'], filesRemoved: [] }, 'Someone renamed “A” to “B” and attached 1 file to it'],
    [{ command: 'mod', user: 'u', name: 'A' }, 'u changed “A”'],
    [{ command: 'add', user: 'u', id: '3-1', name: 'Gate' }, 'u added “Gate”'],
    [{ command: 'del', user: 'u', id: '3', name: 'Old Town' }, 'u deleted “Old Town”'],
    [{ command: 'setfiles', user: 'u', name: 'A', filesAdded: ['x', 'y'], filesRemoved: [] }, 'u attached 2 files to “A”'],
    [{ command: 'setfiles', user: 'u', name: 'A', filesAdded: [], filesRemoved: ['x'] }, 'u detached 1 file from “A”'],
    [{ command: 'setfiles', user: 'u', name: 'A', filesAdded: ['y'], filesRemoved: ['x'] }, 'u attached 1 file to “A” and detached 1 file'],
    [{ command: 'restore', user: 'u', id: '3', name: 'Old Town', restoredTag: 'a'.repeat(32) }, 'u restored “Old Town” from the version of 09:15'],
    [{ command: 'restore', user: 'u', restoredTag: 'b'.repeat(32) }, 'u restored the catalogue to an earlier version'],
    [{ command: 'outside', user: '' }, 'The catalogue was changed outside this server'],
  ]) {
    assert.equal(recordSentence(record, times), expected, JSON.stringify(record));
  }
  assert.equal(plainTag('W/"0123456789abcdef0123456789abcdef-gz"'), '0123456789abcdef0123456789abcdef');
  assert.equal(plainTag('"0123456789abcdef0123456789abcdef-br9"'), '0123456789abcdef0123456789abcdef');
  const now = new Date(2027, 0, 4, 12, 0);
  assert.equal(recordTime(new Date(2027, 0, 4, 10, 42).toISOString(), now), '10:42');
  assert.equal(recordTime(new Date(2027, 0, 3, 9, 5).toISOString(), now), '2027-01-03 09:05');
});

test('a version against the current catalogue, node by node', () => {
  const then = { regions: [
    { name: 'Old Town', dir: 1, id: 1, nextId: 3, sub: [{ name: 'Bell', dir: 0, id: 1, files: ['a'] }, { name: 'River', dir: 0, id: 2, files: [] }] },
    { name: 'Plan', dir: 0, id: 2, files: ['x', 'y'] },
    { name: 'Pier', dir: 0, id: 3, files: [] },
  ], nextId: 4 };
  const now = { regions: [
    { name: 'Plan B', dir: 0, id: 2, files: ['x'] },
    { name: 'Pier', dir: 0, id: 3, files: [] },
    { name: 'New', dir: 1, id: 4, nextId: 2, sub: [{ name: 'In new', dir: 0, id: 1, files: [] }] },
  ], nextId: 5 };
  const found = versionDifference(then, now);
  assert.deepEqual(found.map((entry) => [entry.kind, entry.node.key]), [
    ['deleted', '1'], ['renamed', '2'], ['files', '2'], ['added', '4'],
  ], 'a region of a deleted or added folder goes with it');
  assert.deepEqual(found.map(differenceLine), [
    'the folder “Old Town” (2 regions) was deleted since',
    '“Plan” is now named “Plan B”',
    '“Plan B” had 2 files attached then, 1 now',
    'the folder “New” (1 region) was added since',
  ]);
  assert.deepEqual(found.map(restoreEffect), [
    'the folder “Old Town” (2 regions) comes back',
    '“Plan B” is named “Plan” again',
    '“Plan B” gets its 2 files of then back',
    'the folder “New” (1 region) is removed',
  ]);
  assert.deepEqual(versionDifference(then, then), []);
});

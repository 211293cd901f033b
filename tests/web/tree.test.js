// How the page reads a catalogue document: which nodes a command can name
// (and so may be changed from the page), and how odd members are shown.
// A node that a reference would miss, or would confuse with another, must
// get no reference: an action on it would change a different node.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { nodeSummary, readCatalogue } from '../../web/tree.js';

function refs(doc) {
  return readCatalogue(doc).all.map((node) => [node.name, node.ref]);
}

test('references follow the lookup of the commands', () => {
  for (const [label, doc, expected] of [
    ['a folder and its regions, a top-level region',
      { regions: [{ name: 'F', id: 3, sub: [{ name: 'a', id: 1 }, { name: 'b', id: 12 }] }, { name: 'R', id: 4 }] },
      [['F', '3'], ['a', '3-1'], ['b', '3-12'], ['R', '4']]],
    ['ids are truncated as the commands truncate them',
      { regions: [{ name: 'x', id: 5.9 }, { name: 'y', id: 0 }] },
      [['x', '5'], ['y', '0']]],
    ['of two nodes with one id only the first can be named',
      { regions: [{ name: 'first', id: 4 }, { name: 'second', id: 4.5 }, { name: 'F', id: 6, sub: [{ name: 'c', id: 1 }, { name: 'd', id: 1 }] }] },
      [['first', '4'], ['second', null], ['F', '6'], ['c', '6-1'], ['d', null]]],
    ['a negative, missing, textual or huge id cannot be written',
      { regions: [{ name: 'neg', id: -2 }, { name: 'none' }, { name: 'text', id: '7' }, { name: 'big', id: 3e9 }] },
      [['neg', null], ['none', null], ['text', null], ['big', null]]],
    ['the regions of folder 0 cannot be named, since "0-n" names the top level',
      { regions: [{ name: 'F0', id: 0, sub: [{ name: 'in', id: 1 }] }] },
      [['F0', '0'], ['in', null]]],
    ['elements that are not objects are passed over',
      { regions: [1, null, 'x', [], { name: 'kept', id: 2, sub: [null, { name: 'inner', id: 1 }] }] },
      [['kept', '2'], ['inner', '2-1']]],
  ]) {
    assert.deepEqual(refs(doc), expected, label);
  }
});

test('names, files and folders are shown for what they are', () => {
  const { all, valid } = readCatalogue({
    regions: [
      { id: 1, files: ['a', 'b'] },
      { name: 42, id: 2, files: 'one' },
      { name: 'F', id: 3, sub: [], files: ['x'] },
      { name: 'plain', id: 4 },
      { name: 'has sub but level 2?', id: 5, sub: [{ name: 'deep', id: 1, sub: [] }] },
    ],
    nextId: 6,
  });
  assert.equal(valid, true);
  assert.deepEqual(all.map((node) => [node.name, node.nameMissing, node.isFolder, nodeSummary(node)]), [
    ['(no name)', true, false, 'id 1 · 2 files'],
    ['42', false, false, 'id 2 · files: not a list'],
    ['F', false, true, 'id 3 · 0 regions · 1 file'],
    ['plain', false, false, 'id 4 · 0 files'],
    ['has sub but level 2?', false, true, 'id 5 · 1 region'],
    ['deep', false, false, 'id 5-1 · 0 files'],
  ]);
  assert.equal(readCatalogue({ nextId: 1 }).valid, false);
  assert.deepEqual(readCatalogue({ regions: {} }).all, []);
});

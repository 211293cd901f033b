// The changes of the commands made to a copy of the catalogue the page holds,
// as the server makes them: when a change names the version it applies to
// (If-Match) and is answered with the new version's tag, that version is
// this copy, and the page need not read it again.  Each function returns the
// new document, or null when the change cannot be made here as the server
// made it (then the page reads the catalogue again).

import { readCatalogue } from './tree.js';

function nodeOf(doc, ref) {
  return readCatalogue(doc).all.find((node) => node.ref === ref) ?? null;
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// add: the region as sent with its new id (a region with an empty "files",
// a folder with "nextId" 1 and an empty "sub"), appended to the top level
// or to the folder |parentId|, whose counter moves past the id.
export function applyAdd(base, { parentId, region }, answer) {
  const doc = structuredClone(base);
  if (!isObject(doc) || !Array.isArray(doc.regions) || answer.name !== region.name) return null;
  const added = { ...structuredClone(region), id: answer.id };
  if (parentId === 0) {
    if (region.dir === 1) Object.assign(added, { nextId: 1, sub: [] });
    else added.files = [];
    doc.regions.push(added);
    doc.nextId = answer.id + 1;
    return doc;
  }
  const folder = nodeOf(doc, String(parentId));
  if (!folder || !folder.isFolder) return null;
  added.files = [];
  folder.raw.nextId = answer.id + 1;
  folder.raw.sub.push(added);
  return doc;
}

// mod: the members of |region| that the node has already are replaced.
export function applyModify(base, { id, region }) {
  const doc = structuredClone(base);
  const node = nodeOf(doc, id);
  if (!node) return null;
  for (const [name, value] of Object.entries(region)) {
    if (name in node.raw) node.raw[name] = structuredClone(value);
  }
  return doc;
}

// setfiles: the node's "files" becomes the list.
export function applySetFiles(base, { id, files }) {
  const doc = structuredClone(base);
  const node = nodeOf(doc, id);
  if (!node) return null;
  node.raw.files = [...files];
  return doc;
}

// del: the node goes, a folder with its regions.
export function applyDelete(base, { id }) {
  const doc = structuredClone(base);
  const node = nodeOf(doc, id);
  if (!node) return null;
  const array = node.parent ? node.parent.raw.sub : doc.regions;
  array.splice(node.position, 1);
  return doc;
}

// The files of a node after this editor's ticks and unticks are made on a
// list that someone else changed meanwhile: |base| is the list the dialog
// opened on, |mine| what this editor saved from it, |current| the node's
// list now.  What this editor added is added and what it removed is
// removed; everything else is as |current| has it, so that a file attached
// elsewhere stays unless this editor removed the same.  In |current|'s
// order, this editor's additions after it in its own order.
export function mergeFiles(base, mine, current) {
  const before = new Set(base);
  const after = new Set(mine);
  const removed = new Set(base.filter((path) => !after.has(path)));
  const merged = current.filter((path) => !removed.has(path));
  const present = new Set(merged);
  for (const path of mine) {
    if (!before.has(path) && !present.has(path)) {
      merged.push(path);
      present.add(path);
    }
  }
  return merged;
}

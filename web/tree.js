// The region catalogue as a tree that follows the WAI-ARIA tree pattern:
// role="tree" holding role="treeitem" elements with aria-level, aria-setsize
// and aria-posinset, aria-expanded on folders and aria-selected; one item is
// in the tab order at a time and the arrow keys, Home and End move the focus,
// Enter and Space select, and letters move it to the next node whose name
// starts with them (type-ahead).
//
// The items are one flat list, a folder's regions following it at level 2
// (hidden while it is folded), rather than a group nested in the folder's
// item: each item then holds only its own row, and its accessible name,
// taken from that row, is its visible text (the name first, then its id and
// what it holds).  Every text that comes from a catalogue is set with
// textContent.

const INT32_MAX = 2147483647;
// A catalogue of more nodes than this starts with its folders folded.
export const FOLD_ABOVE = 500;
// A filter that matches more regions in folders than this shows their
// folders folded (each opens on its matching regions): thousands of rows
// shown at once would take a keystroke hundreds of milliseconds.
export const OPEN_MATCHES_LIMIT = 500;
// How long after a key the next one still adds to the type-ahead's text.
const TYPE_AHEAD_MS = 700;

// What a command's reference can name: a node whose id, read as the plug-in
// reads it (truncated to an integer), is not negative (a minus sign would be
// taken as the separator) and is the first of that id in its array (a lookup
// stops at the first).  A node inside a folder also needs a folder id above 0,
// since a reference "0-n" names the top level.
function referenceIds(raw, seen) {
  if (typeof raw.id !== 'number' || !Number.isFinite(raw.id)) return null;
  const id = Math.trunc(raw.id);
  if (id < 0 || id > INT32_MAX || seen.has(id)) {
    seen.add(id);
    return null;
  }
  seen.add(id);
  return id;
}

function displayName(raw) {
  if (typeof raw.name === 'string') return { text: raw.name, missing: false };
  if (typeof raw.name === 'number' || typeof raw.name === 'boolean') return { text: String(raw.name), missing: false };
  return { text: '(no name)', missing: true };
}

function fileList(raw) {
  if (!('files' in raw)) return { paths: [], odd: false };
  if (!Array.isArray(raw.files)) return { paths: [], odd: true };
  return { paths: raw.files.map((f) => (typeof f === 'string' ? f : JSON.stringify(f))), odd: false };
}

function makeNode(raw, level, parent, position, seen) {
  const id = referenceIds(raw, seen);
  const name = displayName(raw);
  const files = fileList(raw);
  let ref = null;
  if (id !== null) {
    if (level === 1) ref = String(id);
    else if (parent.ref !== null && parent.id > 0) ref = `${parent.id}-${id}`;
  }
  return {
    key: ref ?? `@${parent ? parent.position + '.' : ''}${position}`,
    ref,
    id,
    level,
    parent,
    position,
    isFolder: level === 1 && Array.isArray(raw.sub),
    name: name.text,
    nameMissing: name.missing,
    folded: name.text.normalize('NFC').toLowerCase(),
    files: files.paths,
    filesOdd: files.odd,
    raw,
    children: [],
    li: null,
    nameElement: null,
    infoElement: null,
  };
}

// The nodes of a catalogue document: the top level in order, each folder with
// its regions.  Elements that are not objects are passed over, as the
// commands pass over them.
export function readCatalogue(doc) {
  const top = [];
  const all = [];
  const regions = doc && Array.isArray(doc.regions) ? doc.regions : [];
  const seenTop = new Set();
  regions.forEach((raw, position) => {
    if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return;
    const node = makeNode(raw, 1, null, position, seenTop);
    top.push(node);
    all.push(node);
    if (node.isFolder) {
      const seenSub = new Set();
      raw.sub.forEach((rawChild, childPosition) => {
        if (rawChild === null || typeof rawChild !== 'object' || Array.isArray(rawChild)) return;
        const child = makeNode(rawChild, 2, node, childPosition, seenSub);
        node.children.push(child);
        all.push(child);
      });
    }
  });
  return { top, all, valid: doc !== null && typeof doc === 'object' && Array.isArray(doc.regions) };
}

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// The short line beside a node's name: its id and what it holds.
export function nodeSummary(node) {
  const parts = [node.ref !== null ? `id ${node.ref}` : 'no usable id'];
  if (node.isFolder) parts.push(plural(node.children.length, 'region', 'regions'));
  if (node.filesOdd) parts.push('files: not a list');
  else if (!node.isFolder || node.files.length > 0) parts.push(plural(node.files.length, 'file', 'files'));
  return parts.join(' · ');
}

// The node's own members as text, its regions and a folder's counter left
// out: what a change of the node itself (a rename, its files) depends on.
// Regions added into a folder elsewhere leave it as it was.
export function ownSignature(node) {
  if (!node.isFolder) return JSON.stringify(node.raw);
  const { sub, nextId, ...own } = node.raw;
  return JSON.stringify(own);
}

// The node with everything it holds, as text.
export function fullSignature(node) {
  return JSON.stringify(node.raw);
}

export class CatalogueTree {
  // |emptyNote| is the element that says why no node is shown: the tree
  // itself is hidden then, since a tree must own at least one item.
  // |filterNote| says when a filter shows its matches' folders folded.
  constructor(element, { onSelect, emptyNote, filterNote = null }) {
    this.element = element;
    this.onSelect = onSelect;
    this.emptyNote = emptyNote;
    this.filterNote = filterNote;
    this.nodes = [];
    this.top = [];
    this.byKey = new Map();
    // Folding: whether folders start folded (null until the first render
    // decides by the catalogue's size), and the keys of the folders that the
    // user put the other way.  |onFold| is told the state after each change.
    this.foldedByDefault = null;
    this.toggled = new Set();
    this.onFold = null;
    this.selected = null;
    this.focused = null;
    this.filterText = '';
    // Type-ahead: the letters typed so far and when the last came.
    this.typed = '';
    this.typedAt = -Infinity;
    element.addEventListener('keydown', (event) => this.onKeyDown(event));
    element.addEventListener('click', (event) => this.onClick(event));
  }

  // Starts the folding of another catalogue: |saved| is a state that onFold
  // gave ({ foldedByDefault, toggled }), or null to decide by its size.
  resetFolding(saved) {
    const valid = saved !== null && typeof saved === 'object' && typeof saved.foldedByDefault === 'boolean' &&
      Array.isArray(saved.toggled);
    this.foldedByDefault = valid ? saved.foldedByDefault : null;
    this.toggled = new Set(valid ? saved.toggled.filter((key) => typeof key === 'string') : []);
  }

  // The folding to keep: the default and the folders of this catalogue put
  // the other way.
  foldState() {
    return { foldedByDefault: this.foldedByDefault, toggled: [...this.toggled].filter((key) => this.byKey.has(key)) };
  }

  // Shows |catalogue| (from readCatalogue) in place of what is shown: the
  // item of a node that is still there (same key, same kind) is kept and its
  // texts brought up to date, so the folders stay folded or unfolded and the
  // focus stays where it was.  |selectedKey| names the node to select (the
  // current one by default); a node that has gone passes the selection and
  // the focus to its nearest remaining ancestor.  Tells onSelect afterwards,
  // since the selected node's members may have changed.
  render(catalogue, selectedKey = this.selected?.key ?? null) {
    const old = this.byKey;
    const hadFocus = this.element.contains(document.activeElement);
    const byKey = new Map(catalogue.all.map((node) => [node.key, node]));
    const focusKey = survivor(old, byKey, this.focused?.key ?? null);
    const wantKey = survivor(old, byKey, selectedKey);
    // The items being kept lose their marks first: another node may take
    // them over.
    if (this.selected?.li) this.markSelected(this.selected, false);
    if (this.focused?.li) this.focused.li.tabIndex = -1;
    this.focused = null;

    this.nodes = catalogue.all;
    this.top = catalogue.top;
    if (this.foldedByDefault === null) this.foldedByDefault = catalogue.all.length > FOLD_ABOVE;
    this.byKey = byKey;
    this.matchFilter();
    // The regions of a folder get items once the folder is first shown open
    // (or holds the node to select or focus): a catalogue of thousands of
    // regions in folded folders starts with the folders' items alone.
    const kept = new Set();
    const items = [];
    const holds = (node, key) => key !== null && node.children.some((child) => child.key === key);
    for (const node of this.top) {
      items.push(this.itemOf(node, old, kept));
      if (!node.isFolder) continue;
      node.childrenBuilt = old.get(node.key)?.childrenBuilt === true || this.isExpanded(node) ||
        holds(node, wantKey) || holds(node, focusKey);
      if (node.childrenBuilt) for (const child of node.children) items.push(this.itemOf(child, old, kept));
    }
    for (const node of old.values()) {
      if (node.li && !kept.has(node.li)) node.li.remove();
    }
    placeChildren(this.element, items);
    this.top.forEach((node, at) => {
      setPosition(node, at, this.top.length);
      if (node.childrenBuilt) node.children.forEach((child, childAt) => setPosition(child, childAt, node.children.length));
    });

    this.selected = this.byKey.get(wantKey) ?? null;
    if (this.selected) this.markSelected(this.selected, true);
    this.showFilter();
    const focusNode = this.byKey.get(focusKey);
    const target = focusNode && this.isVisible(focusNode) ? focusNode
      : this.selected && this.isVisible(this.selected) ? this.selected : this.visibleNodes()[0] ?? null;
    this.setFocusable(target);
    if (hadFocus && target && document.activeElement !== target.li) target.li.focus();
    this.onSelect(this.selected);
  }

  // The item of |node|: the one of the node of the same key in |old| when
  // it is of the same kind, updated, or a new one.
  itemOf(node, old, kept) {
    const before = old.get(node.key);
    let li;
    if (before && before.li && before.isFolder === node.isFolder && before.level === node.level) {
      li = before.li;
      const { nameElement, infoElement } = before;
      if (nameElement.textContent !== node.name) nameElement.textContent = node.name;
      nameElement.className = node.nameMissing ? 'name missing' : 'name';
      const summary = nodeSummary(node);
      if (infoElement.textContent !== summary) infoElement.textContent = summary;
      Object.assign(node, { li, nameElement, infoElement });
    } else {
      li = this.renderItem(node);
    }
    kept.add(li);
    return li;
  }

  renderItem(node) {
    const domId = `node-${node.key}`;
    const li = document.createElement('li');
    li.setAttribute('role', 'treeitem');
    li.id = domId;
    li.setAttribute('aria-level', String(node.level));
    li.setAttribute('aria-selected', 'false');
    li.tabIndex = -1;
    li.dataset.key = node.key;
    li.className = node.isFolder ? 'folder' : 'region';

    const row = document.createElement('div');
    row.className = 'row';
    const toggle = document.createElement('span');
    toggle.className = 'toggle';
    toggle.setAttribute('aria-hidden', 'true');
    const name = document.createElement('span');
    name.className = node.nameMissing ? 'name missing' : 'name';
    name.textContent = node.name;
    const info = document.createElement('span');
    info.className = 'info';
    info.textContent = nodeSummary(node);
    row.append(toggle, name, info);
    li.append(row);
    Object.assign(node, { li, nameElement: name, infoElement: info });
    return li;
  }

  // Narrows the tree to the nodes whose names contain |text| (ignoring case,
  // in any script) and the folders that hold them.
  setFilter(text) {
    this.filterText = text.normalize('NFC').toLowerCase();
    this.matchFilter();
    this.showFilter();
    if (this.focused && !this.isVisible(this.focused)) this.setFocusable(this.visibleNodes()[0] ?? null);
    else if (!this.focused) this.setFocusable(this.visibleNodes()[0] ?? null);
  }

  // Which nodes the filter shows (|matches|, and |openForFilter| on a folder
  // that holds one), without touching the document.
  matchFilter() {
    const query = this.filterText;
    let inFolders = 0;
    for (const node of this.top) {
      let childShown = false;
      for (const child of node.children) {
        child.matches = query === '' || child.folded.includes(query);
        if (child.matches) inFolders += 1;
        childShown ||= child.matches;
      }
      node.matches = query === '' || node.folded.includes(query) || childShown;
      node.openForFilter = query !== '' && childShown;
    }
    this.matchesInFolders = query === '' ? 0 : inFolders;
    this.foldedForFilter = this.matchesInFolders > OPEN_MATCHES_LIMIT;
    if (this.foldedForFilter) for (const node of this.top) node.openForFilter = false;
  }

  // Shows and hides the items as matchFilter() decided.  Only what changes
  // is written: each write of an item's attributes costs a restyle of it.
  showFilter() {
    let shown = 0;
    for (const node of this.top) {
      setHidden(node.li, !node.matches);
      if (node.matches) shown += 1;
      this.showExpansion(node);
    }
    if (this.filterNote) {
      this.filterNote.textContent = this.foldedForFilter ? `${this.matchesInFolders.toLocaleString('en')} regions in ` +
        'folders match; their folders are shown folded: open one to see its matches, or type more.' : '';
    }
    this.element.hidden = shown === 0;
    this.emptyNote.hidden = shown > 0;
    this.emptyNote.textContent = shown > 0 ? '' : this.top.length === 0 ? 'The catalogue has no regions yet.' : 'No match';
  }

  isExpanded(node) {
    return node.isFolder && (this.toggled.has(node.key) === this.foldedByDefault || node.openForFilter === true);
  }

  showExpansion(node) {
    if (!node.isFolder) return;
    const open = this.isExpanded(node);
    const expanded = open ? 'true' : 'false';
    if (node.li.getAttribute('aria-expanded') !== expanded) node.li.setAttribute('aria-expanded', expanded);
    if (open && !node.childrenBuilt) this.buildChildren(node);
    if (!node.childrenBuilt) return;
    for (const child of node.children) setHidden(child.li, !open || !child.matches);
  }

  // Makes the items of a folder's regions, after the folder's item.
  buildChildren(node) {
    const next = node.li.nextSibling;
    node.children.forEach((child, at) => {
      const li = this.renderItem(child);
      this.element.insertBefore(li, next);
      setPosition(child, at, node.children.length);
      if (child === this.selected) this.markSelected(child, true);
    });
    node.childrenBuilt = true;
  }

  setExpanded(node, open) {
    if (!node.isFolder) return;
    if (open === this.foldedByDefault) this.toggled.add(node.key);
    else this.toggled.delete(node.key);
    node.openForFilter = false;
    this.showExpansion(node);
    this.onFold?.(this.foldState());
  }

  isVisible(node) {
    return node.li !== null && !node.li.hidden;
  }

  visibleNodes() {
    return this.nodes.filter((node) => this.isVisible(node));
  }

  setFocusable(node) {
    if (this.focused && this.focused.li) this.focused.li.tabIndex = -1;
    this.focused = node;
    if (node) node.li.tabIndex = 0;
  }

  focus(node) {
    this.setFocusable(node);
    node.li.focus();
  }

  markSelected(node, on) {
    if (!node.li) return;
    node.li.setAttribute('aria-selected', on ? 'true' : 'false');
    node.li.classList.toggle('selected', on);
  }

  select(node) {
    if (this.selected === node) return;
    if (this.selected) this.markSelected(this.selected, false);
    this.selected = node;
    if (node) this.markSelected(node, true);
    this.onSelect(node);
  }

  // Makes the node of |key| visible, selects it and gives it the focus.
  // Without such a node the focus goes to the tree's first shown item.
  reveal(key) {
    const node = this.byKey.get(key);
    if (!node) {
      const first = this.visibleNodes()[0];
      if (first) this.focus(first);
      return;
    }
    if (node.parent) this.setExpanded(node.parent, true);
    if (!this.isVisible(node)) {
      this.select(node);
      return;
    }
    this.select(node);
    this.focus(node);
  }

  nodeOf(target) {
    const li = target.closest('[role="treeitem"]');
    return li && this.element.contains(li) ? this.byKey.get(li.dataset.key) ?? null : null;
  }

  onClick(event) {
    const node = this.nodeOf(event.target);
    if (!node) return;
    if (event.target.closest('.toggle') && node.isFolder) this.setExpanded(node, !this.isExpanded(node));
    this.select(node);
    this.focus(node);
  }

  onKeyDown(event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const current = this.nodeOf(event.target) ?? this.focused;
    if (!current) return;
    const visible = this.visibleNodes();
    const at = visible.indexOf(current);
    let next = null;
    switch (event.key) {
      case 'ArrowDown': next = visible[at + 1] ?? null; break;
      case 'ArrowUp': next = at > 0 ? visible[at - 1] : null; break;
      case 'Home': next = visible[0] ?? null; break;
      case 'End': next = visible[visible.length - 1] ?? null; break;
      case 'ArrowRight':
        if (current.isFolder && !this.isExpanded(current)) this.setExpanded(current, true);
        else if (current.isFolder) next = current.children.find((child) => this.isVisible(child)) ?? null;
        break;
      case 'ArrowLeft':
        if (current.isFolder && this.isExpanded(current)) this.setExpanded(current, false);
        else if (current.parent) next = current.parent;
        break;
      case 'Enter':
      case ' ':
        this.select(current);
        break;
      default:
        next = this.typeAhead(event.key, current, visible, at);
        if (next === undefined) return;
    }
    event.preventDefault();
    if (next) this.focus(next);
  }

  // The node that type-ahead moves to on |key| from |current| (at |at| in
  // |visible|): the next shown node whose name starts with the letters typed
  // within TYPE_AHEAD_MS of each other (one letter typed again steps on among
  // the names starting with it), null when none does, or undefined when
  // |key| is not a letter to find.
  typeAhead(key, current, visible, at) {
    if ([...key].length !== 1 || key.trim() === '') return undefined;
    const now = performance.now();
    const letter = key.normalize('NFC').toLowerCase();
    const before = now - this.typedAt <= TYPE_AHEAD_MS ? this.typed : '';
    this.typed = before === letter ? letter : before + letter;
    this.typedAt = now;
    // A new search starts after the current node; more letters of one go on
    // from the current node itself.
    const from = this.typed.length === 1 ? at + 1 : at;
    for (let step = 0; step < visible.length; step += 1) {
      const node = visible[(from + step) % visible.length];
      if (node.folded.startsWith(this.typed)) return node;
    }
    return null;
  }
}

function setHidden(element, hidden) {
  if (element.hidden !== hidden) element.hidden = hidden;
}

function setPosition(node, at, size) {
  const li = node.li;
  if (li.getAttribute('aria-posinset') !== String(at + 1)) li.setAttribute('aria-posinset', String(at + 1));
  if (li.getAttribute('aria-setsize') !== String(size)) li.setAttribute('aria-setsize', String(size));
}

// |key| when |now| (key → node) has it, else the key of its nearest ancestor
// (as |old| knew it) that |now| has, else null.
function survivor(old, now, key) {
  if (key === null) return null;
  if (now.has(key)) return key;
  let node = old.get(key) ?? null;
  while (node) {
    node = node.parent;
    if (node && now.has(node.key)) return node.key;
  }
  return null;
}

// Makes |items| the children of |parent|, in order, moving only those out of
// place: an element that is taken out of the document loses the focus.
function placeChildren(parent, items) {
  let at = parent.firstElementChild;
  for (const item of items) {
    if (item === at) {
      at = at.nextElementSibling;
    } else {
      parent.insertBefore(item, at);
    }
  }
  while (at) {
    const next = at.nextElementSibling;
    at.remove();
    at = next;
  }
}

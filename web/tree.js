// The region catalogue as a tree that follows the WAI-ARIA tree pattern:
// role="tree" holding role="treeitem" elements with aria-level, aria-expanded
// on folders and aria-selected; one item is in the tab order at a time and
// the arrow keys, Home and End move the focus, Enter and Space select.
// Every text that comes from a catalogue is set with textContent.

const INT32_MAX = 2147483647;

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
    children: [],
    li: null,
    group: null,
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

export class CatalogueTree {
  constructor(element, { onSelect }) {
    this.element = element;
    this.onSelect = onSelect;
    this.nodes = [];
    this.top = [];
    this.byKey = new Map();
    this.collapsed = new Set();
    this.selected = null;
    this.focused = null;
    this.filterText = '';
    element.addEventListener('keydown', (event) => this.onKeyDown(event));
    element.addEventListener('click', (event) => this.onClick(event));
  }

  // Shows |catalogue| (from readCatalogue), selecting the node of key
  // |selectedKey| when it is still there.
  render(catalogue, selectedKey) {
    this.nodes = catalogue.all;
    this.top = catalogue.top;
    this.byKey = new Map(this.nodes.map((node) => [node.key, node]));
    const fragment = document.createDocumentFragment();
    for (const node of this.top) fragment.append(this.renderNode(node));
    this.element.replaceChildren(fragment);
    this.selected = this.byKey.get(selectedKey) ?? null;
    if (this.selected) this.markSelected(this.selected, true);
    this.focused = null;
    this.applyFilter();
    this.setFocusable(this.selected && this.isVisible(this.selected) ? this.selected : this.visibleNodes()[0] ?? null);
  }

  renderNode(node) {
    const domId = `node-${node.key}`;
    const li = document.createElement('li');
    li.setAttribute('role', 'treeitem');
    li.id = domId;
    li.setAttribute('aria-level', String(node.level));
    li.setAttribute('aria-selected', 'false');
    li.setAttribute('aria-labelledby', `${domId}-name`);
    li.setAttribute('aria-describedby', `${domId}-info`);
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
    name.id = `${domId}-name`;
    name.textContent = node.name;
    const info = document.createElement('span');
    info.className = 'info';
    info.id = `${domId}-info`;
    info.textContent = nodeSummary(node);
    row.append(toggle, name, info);
    li.append(row);
    node.li = li;

    if (node.isFolder) {
      const group = document.createElement('ul');
      group.setAttribute('role', 'group');
      for (const child of node.children) group.append(this.renderNode(child));
      li.append(group);
      node.group = group;
    }
    return li;
  }

  // Narrows the tree to the nodes whose names contain |text| (ignoring case,
  // in any script) and the folders that hold them.
  setFilter(text) {
    this.filterText = text.normalize('NFC').toLowerCase();
    this.applyFilter();
    if (this.focused && !this.isVisible(this.focused)) this.setFocusable(this.visibleNodes()[0] ?? null);
    else if (!this.focused) this.setFocusable(this.visibleNodes()[0] ?? null);
  }

  applyFilter() {
    const query = this.filterText;
    for (const node of this.top) {
      let childShown = false;
      for (const child of node.children) {
        const shown = query === '' || child.folded.includes(query);
        child.li.hidden = !shown;
        childShown ||= shown;
      }
      node.li.hidden = !(query === '' || node.folded.includes(query) || childShown);
      node.openForFilter = query !== '' && childShown;
      this.showExpansion(node);
    }
  }

  isExpanded(node) {
    return node.isFolder && (!this.collapsed.has(node.key) || node.openForFilter === true);
  }

  showExpansion(node) {
    if (!node.isFolder) return;
    const open = this.isExpanded(node);
    node.li.setAttribute('aria-expanded', open ? 'true' : 'false');
    node.group.hidden = !open;
  }

  setExpanded(node, open) {
    if (!node.isFolder) return;
    if (open) this.collapsed.delete(node.key);
    else this.collapsed.add(node.key);
    node.openForFilter = false;
    this.showExpansion(node);
  }

  isVisible(node) {
    if (node.li.hidden) return false;
    return node.level === 1 || this.isExpanded(node.parent);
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

  // Makes the node of |key| visible and selects it.
  reveal(key) {
    const node = this.byKey.get(key);
    if (!node) return;
    if (node.parent) this.setExpanded(node.parent, true);
    this.select(node);
    this.setFocusable(node);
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
        return;
    }
    event.preventDefault();
    if (next) this.focus(next);
  }
}

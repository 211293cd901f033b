// The History panel of the open catalogue: its changes as sentences, newest
// first, older ones as the list scrolls; a record's version shown against
// the current catalogue node by node, with "Restore this version" (after a
// confirmation that says what it changes) and "Restore" for a node deleted
// since (in the difference, and on the record of its deletion while it is
// not back); and "Undo" for the last change this page sent while it is
// still the current version.  The sentences and the difference are made here; the
// page sends the restores (app.js), so that they go like every change.

import { readCatalogue } from './tree.js';

// How many records one request asks for.
export const HISTORY_PAGE = 30;

const quoted = (text) => `“${text}”`;

function count(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

// A tag as the commands name it in the history: 32 hex digits, without the
// quotes, the weak mark or the coding suffix that an ETag may carry.
export function plainTag(tag) {
  return String(tag ?? '').replace(/^W\//, '').replace(/"/g, '').replace(/-(gz|br)9?$/, '');
}

const pad = (n) => String(n).padStart(2, '0');

// The record's time as the page shows it, in local time: "10:42" on the day
// of |now|, "2027-01-03 10:42" on another.
export function recordTime(iso, now = new Date()) {
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return String(iso ?? '');
  const time = `${pad(when.getHours())}:${pad(when.getMinutes())}`;
  if (when.toDateString() === now.toDateString()) return time;
  return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())} ${time}`;
}

function fileChange(record) {
  const added = Array.isArray(record.filesAdded) ? record.filesAdded.length : 0;
  const removed = Array.isArray(record.filesRemoved) ? record.filesRemoved.length : 0;
  return { added, removed };
}

// What a mod or setfiles did to the files of |name|, as the end of a
// sentence, or ''.
function filesPhrase({ added, removed }, name) {
  if (added > 0 && removed > 0) return `attached ${count(added, 'file')} to ${name} and detached ${count(removed, 'file')}`;
  if (added > 0) return `attached ${count(added, 'file')} to ${name}`;
  if (removed > 0) return `detached ${count(removed, 'file')} from ${name}`;
  return '';
}

// The record as a sentence without its time: "survey-editor renamed “Clock
// Tower” to “Tower”".  |timeOfTag| names the time of a version the history
// holds ('' when it is not known), for a restore.
export function recordSentence(record, timeOfTag = () => '') {
  const who = record.user ? record.user : 'Someone';
  const name = quoted(record.name ?? '');
  const files = fileChange(record);
  switch (record.command) {
    case 'add':
      return `${who} added ${name}`;
    case 'del':
      return `${who} deleted ${name}`;
    case 'mod': {
      const renamed = typeof record.newName === 'string' ? `renamed ${name} to ${quoted(record.newName)}` : '';
      const changedFiles = filesPhrase(files, renamed ? 'it' : name);
      if (renamed && changedFiles) return `${who} ${renamed} and ${changedFiles}`;
      if (renamed || changedFiles) return `${who} ${renamed || changedFiles}`;
      return `${who} changed ${name}`;
    }
    case 'setfiles':
      return `${who} ${filesPhrase(files, name) || `set the files of ${name} as they were`}`;
    case 'restore': {
      const when = timeOfTag(record.restoredTag);
      const from = when ? `the version of ${when}` : 'an earlier version';
      return record.id !== undefined ? `${who} restored ${name} from ${from}` : `${who} restored the catalogue to ${from}`;
    }
    case 'outside':
      return 'The catalogue was changed outside this server';
    default:
      return `${who} made a change (${record.command})`;
  }
}

function sameFiles(a, b) {
  return a.length === b.length && a.every((path, at) => path === b[at]);
}

// The difference between the catalogue |thenDoc| (a version of the history)
// and |nowDoc| (the current one), node by node, in the version's order and
// then the current one's: [{ kind, node, now }] where |kind| is 'deleted'
// (in the version, not now: its |node| can be restored), 'added' (now, not
// in the version), 'renamed' or 'files' (in both; |node| as then, |now| as
// now).  A region of a folder deleted or added is counted with its folder.
export function versionDifference(thenDoc, nowDoc) {
  const then = readCatalogue(thenDoc);
  const now = readCatalogue(nowDoc);
  const named = (catalogue) => new Map(catalogue.all.filter((node) => node.ref !== null).map((node) => [node.key, node]));
  const thenByKey = named(then);
  const nowByKey = named(now);
  const found = [];
  for (const node of thenByKey.values()) {
    const current = nowByKey.get(node.key);
    if (!current) {
      if (!node.parent || nowByKey.has(node.parent.key)) found.push({ kind: 'deleted', node });
      continue;
    }
    if (current.name !== node.name) found.push({ kind: 'renamed', node, now: current });
    if (!sameFiles(current.files, node.files)) found.push({ kind: 'files', node, now: current });
  }
  for (const node of nowByKey.values()) {
    if (!thenByKey.has(node.key) && (!node.parent || thenByKey.has(node.parent.key))) found.push({ kind: 'added', node });
  }
  return found;
}

function what(node) {
  if (node.isFolder) return `the folder ${quoted(node.name)} (${count(node.children.length, 'region')})`;
  return quoted(node.name);
}

// A line of the difference, as the version stands against the current one.
export function differenceLine({ kind, node, now }) {
  switch (kind) {
    case 'deleted': return `${what(node)} was deleted since`;
    case 'added': return `${what(node)} was added since`;
    case 'renamed': return `${quoted(node.name)} is now named ${quoted(now.name)}`;
    default: return `${quoted(now.name)} had ${count(node.files.length, 'file')} attached then, ${now.files.length} now`;
  }
}

// What restoring the version does to the current catalogue, for its
// confirmation: one line a node.
export function restoreEffect({ kind, node, now }) {
  switch (kind) {
    case 'deleted': return `${what(node)} comes back`;
    case 'added': return `${what(node)} is removed`;
    case 'renamed': return `${quoted(now.name)} is named ${quoted(node.name)} again`;
    default: return `${quoted(now.name)} gets its ${count(node.files.length, 'file')} of then back`;
  }
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function button(text, onClick, className = 'small') {
  const made = element('button', className, text);
  made.type = 'button';
  made.addEventListener('click', onClick);
  return made;
}

// The panel.  |elements|: { root (the panel), list, status, undo, more }.
// |hooks|:
//   api                  the client (getRegionHistory, getRegionVersion)
//   project()            { prjCode, depot } of the open catalogue
//   current()            the version shown ({ doc, tag, catalogue })
//   restore({ tag, id, what })  sends a restore; resolves when it is done
//   confirm({ title, text, items, confirm })  resolves true to go on
//   describeError(error, context)  the nodes that say what went wrong
//   senders()            { disabled, title } of the buttons that send now
export class HistoryPanel {
  constructor(elements, hooks) {
    this.elements = elements;
    this.hooks = hooks;
    this.records = [];
    this.more = false;
    this.loading = false;
    // Bumped on each reload, so that an answer for an earlier one is dropped.
    this.generation = 0;
    // The last change this page sent: { tag, before, what }.
    this.lastSent = null;
    // The tag of the version the page shows, whose records are listed.
    this.shownTag = null;
    elements.list.addEventListener('scroll', () => this.onScroll());
    elements.more.addEventListener('click', () => this.loadMore());
    elements.undo.addEventListener('click', () => this.undo());
  }

  // Marks |made| as a button that sends, in the state the page gives those
  // now; returns it.
  sender(made) {
    made.dataset.sends = '';
    this.showSender(made);
    return made;
  }

  showSender(made) {
    const { disabled, title } = this.hooks.senders();
    made.disabled = disabled;
    if (title) made.title = title;
    else made.removeAttribute('title');
  }

  // The page's buttons that send changed state (a change under way, no
  // answer from the server): the panel's follow.
  updateSenders() {
    for (const made of this.elements.root.querySelectorAll('[data-sends]')) this.showSender(made);
  }

  get open() {
    return !this.elements.root.hidden;
  }

  show() {
    this.elements.root.hidden = false;
    return this.reload();
  }

  hide() {
    this.elements.root.hidden = true;
    this.generation += 1;
  }

  // Says that this page made the version |tag| from the version |before|.
  sent(tag, before, whatItDid) {
    this.lastSent = tag && before ? { tag: plainTag(tag), before: plainTag(before), what: whatItDid } : null;
    this.showUndo();
  }

  // Undo is offered while the version shown is the one the page's last
  // change made.
  showUndo() {
    const last = this.lastSent;
    const current = this.hooks.current();
    const usable = last !== null && current !== null && plainTag(current.tag) === last.tag;
    this.elements.undo.hidden = !usable;
    if (usable) this.elements.undo.title = `Undoes ${last.what}: the catalogue becomes the version before it`;
  }

  // The page shows the version |tag| ('' from a server without tags): the
  // records are read again when it is another.
  versionShown(tag) {
    const plain = plainTag(tag);
    if (plain !== '' && plain === this.shownTag) {
      this.showUndo();
      return undefined;
    }
    this.shownTag = plain;
    return this.reload();
  }

  // Reads the newest records again (a newer version is shown, or the panel
  // opened).
  async reload() {
    this.showUndo();
    if (!this.open) return;
    this.generation += 1;
    this.records = [];
    this.more = false;
    this.elements.list.replaceChildren();
    await this.fetch(undefined);
  }

  async loadMore() {
    if (!this.more || this.loading || this.records.length === 0) return;
    await this.fetch(this.records.at(-1).seq);
  }

  onScroll() {
    const list = this.elements.list;
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 40) this.loadMore();
  }

  async fetch(before) {
    const generation = this.generation;
    this.loading = true;
    this.say('Reading the history…');
    try {
      const { answer } = await this.hooks.api.getRegionHistory({ ...this.hooks.project(), limit: HISTORY_PAGE, before });
      if (generation !== this.generation) return;
      const records = Array.isArray(answer.records) ? answer.records.filter((record) => record && typeof record === 'object') : [];
      this.records.push(...records);
      this.more = answer.more === true && records.length > 0;
      // The references of the version shown, read once for the batch.
      const refs = new Set((this.hooks.current()?.catalogue.all ?? []).map((node) => node.ref));
      this.elements.list.append(...records.map((record) => this.renderRecord(record, refs)));
      this.say(this.records.length === 0 ? 'No change is recorded yet.' : '');
    } catch (error) {
      if (generation !== this.generation) return;
      this.say('');
      this.elements.status.replaceChildren(...this.hooks.describeError(error, 'Reading the history'));
    } finally {
      if (generation === this.generation) {
        this.loading = false;
        this.elements.more.hidden = !this.more;
      }
    }
  }

  say(text) {
    this.elements.status.textContent = text;
  }

  timeOfTag(tag) {
    const record = this.records.find((candidate) => candidate.tag === tag);
    return record ? recordTime(record.time) : '';
  }

  // |refs|: the references of the nodes of the version shown.
  renderRecord(record, refs) {
    const li = element('li', 'record');
    const line = element('p', 'record-line');
    const sentence = element('span', 'sentence', recordSentence(record, (tag) => this.timeOfTag(tag)));
    const time = element('time', 'when', recordTime(record.time));
    time.dateTime = String(record.time ?? '');
    line.append(sentence, ' · ', time);
    li.append(line);
    // A node deleted and not back since comes back from the version before.
    if (record.command === 'del' && typeof record.before === 'string' && typeof record.id === 'string' &&
        !refs.has(record.id)) {
      const restore = this.sender(button('Restore', () => this.hooks.restore({
        tag: record.before, id: record.id, what: `the restore of ${quoted(record.name ?? '')}`,
      })));
      restore.setAttribute('aria-label', `Restore ${quoted(record.name ?? '')}`);
      line.append(' ', restore);
    }
    if (typeof record.tag === 'string' && record.tag !== '') {
      const details = element('div', 'difference');
      details.hidden = true;
      details.id = `difference-${record.seq}`;
      const compare = button('Compare with now', () => this.toggleDifference(record, compare, details));
      compare.setAttribute('aria-expanded', 'false');
      compare.setAttribute('aria-controls', details.id);
      line.append(' ', compare);
      li.append(details);
    }
    return li;
  }

  async toggleDifference(record, toggle, details) {
    const opening = details.hidden;
    toggle.setAttribute('aria-expanded', opening ? 'true' : 'false');
    details.hidden = !opening;
    if (!opening) return;
    details.replaceChildren(element('p', 'hint', 'Reading that version…'));
    let then;
    try {
      ({ answer: then } = await this.hooks.api.getRegionVersion({ ...this.hooks.project(), tag: record.tag }));
    } catch (error) {
      details.replaceChildren(element('p', 'problem', ''));
      details.firstChild.append(...this.hooks.describeError(error, 'Reading that version'));
      return;
    }
    const current = this.hooks.current();
    const found = versionDifference(then, current.doc);
    const when = recordTime(record.time);
    if (found.length === 0) {
      details.replaceChildren(element('p', 'hint', 'This version\'s regions are those of the current catalogue.'));
      return;
    }
    const list = element('ul', 'difference-list');
    list.setAttribute('aria-label', `The version of ${when} against the current catalogue`);
    for (const entry of found) {
      const li = element('li', entry.kind, differenceLine(entry));
      if (entry.kind === 'deleted') {
        const name = entry.node.name;
        li.append(' ', this.sender(button('Restore', () => this.hooks.restore({
          tag: record.tag, id: entry.node.ref, what: `the restore of ${quoted(name)}`,
        }))));
        li.lastChild.setAttribute('aria-label', `Restore ${quoted(name)}`);
      }
      list.append(li);
    }
    const whole = this.sender(button('Restore this version', () => this.restoreWhole(record, then, when), 'small danger'));
    details.replaceChildren(list, whole);
  }

  async restoreWhole(record, then, when) {
    // Said on the version shown now, which may be newer than the one the
    // difference was made on.
    const found = versionDifference(then, this.hooks.current().doc);
    const sure = await this.hooks.confirm({
      title: `Restore the version of ${when}?`,
      text: found.length === 0 ? 'Its regions are those of the current catalogue: nothing changes.'
        : 'The catalogue\'s regions become that version\'s, as one new change:',
      items: found.map(restoreEffect),
      confirm: 'Restore',
    });
    if (!sure) return;
    await this.hooks.restore({ tag: record.tag, what: `the restore of the version of ${when}` });
  }

  async undo() {
    const last = this.lastSent;
    if (!last) return;
    await this.hooks.restore({ tag: last.before, what: `undoing ${last.what}` });
  }
}

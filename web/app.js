// The delivery page: pick a project, see its region catalogue as a tree,
// change it, attach data files, and see what others change meanwhile.
// Every call goes through api.js.
//
// The page shows one version of the catalogue at a time, with the tag that
// the server gave it (when the server gives tags).  Every change names the
// version it was made on (If-Match), so that a change made elsewhere
// meanwhile is refused rather than overwritten; while the page is visible it
// asks every few seconds whether its version is still the current one
// (If-None-Match) and shows a newer one in place.

import { api, encodeComponent, nameProblem } from './api.js';
import { CatalogueTree, fullSignature, ownSignature, readCatalogue } from './tree.js';
import { askName, chooseFiles, confirmAction, noteChangeInDialog, offerPlaces } from './dialogs.js';
import { applyAdd, applyDelete, applyModify, applySetFiles, mergeFiles } from './changes.js';
import { isMissingFileList } from './messages.js';
import { rememberProject, showStart } from './start.js';
import { HistoryPanel, plainTag, recordSentence, recordTime } from './history.js';

const $ = (id) => document.getElementById(id);

// How often the page asks for a newer version while it is visible, and the
// longest wait between tries while the server does not answer.
const LIVE_INTERVAL_MS = 5000;
const LIVE_BACKOFF_LIMIT_MS = 60000;
// How many times a refused change whose nodes nobody else changed is made
// again on the newer version before the page asks the user.
const SILENT_RETRIES = 3;

const view = {
  depot: '',
  prj: '',
  // The version shown: { doc, text, tag, catalogue }; |text| is the
  // answer as it came ('' for a version the page made itself from a
  // tagged change), |tag| '' when the server gives none.
  version: null,
  busy: false,
  reading: false,
  // Bumped whenever another version is shown or another project opened, so
  // that a read started before then is not shown after.
  generation: 0,
  // No answer came to the last call: a change whose outcome is not known
  // (or null), and the wait before the next try.
  unreachable: null,
  backoff: LIVE_INTERVAL_MS,
  timer: 0,
  // The open dialog's node: { key, signature(node) }.
  watched: null,
};

const tree = new CatalogueTree($('tree'), {
  onSelect: () => updateSelection(), emptyNote: $('tree-empty'), filterNote: $('filter-note'),
});

const historyPanel = new HistoryPanel({
  root: $('history'), list: $('history-list'), status: $('history-status'), undo: $('undo'), more: $('history-more'),
}, {
  api,
  project: () => project(),
  current: () => view.version,
  restore: (request) => restoreFromHistory(request),
  confirm: (question) => confirmAction(question),
  describeError: (error, context) => describeError(error, context),
  senders: () => ({ disabled: view.busy || view.unreachable !== null, title: view.unreachable ? OFFLINE_TITLE : '' }),
});

// ---- messages -------------------------------------------------------------

function span(className, text) {
  const element = document.createElement('span');
  element.className = className;
  element.textContent = text;
  return element;
}

// The nodes that tell what |error| was: a command's own message with its
// English gloss, or what went wrong on the way.
function describeError(error, context = '') {
  const parts = [];
  if (context) parts.push(span('context', `${context}: `));
  if (error && error.kind === 'envelope') parts.push(...serverMessage(error.displayText, error.gloss));
  else if (error?.kind === 'http' && error.status === 403) {
    // A host refuses changes from pages of an origin it was not told of
    // (behind a proxy, the proxy's address): its operator can allow it.
    const origin = location.origin;
    parts.push(span('problem', `The server refused this change from the page at ${origin} (403); its operator can ` +
      `allow changes from there by starting the server with --allow-origin ${origin}.`));
  } else parts.push(span('problem', error && error.message ? error.message : String(error)));
  if (error?.kind === 'http' && error.serverText) parts.push(span('server-text', ` The server said: ${quoted(error.serverText)}`));
  return parts;
}

// A command's message as one English sentence (its gloss), with the
// server's own text beside it.
function serverMessage(displayText, gloss) {
  return [
    span('gloss', gloss ? `${capitalise(gloss)}. ` : 'The server\'s message, which has no English text here: '),
    serverText(displayText),
  ];
}

// The server's own text, in its language.
function serverText(displayText) {
  const text = span('display-text', displayText);
  text.lang = 'zh';
  return text;
}

// Shows one alert made of |parts|.
function showAlert(...parts) {
  const line = document.createElement('p');
  line.className = 'alert-line';
  line.append(...parts);
  $('alert').replaceChildren(line);
}

function showError(error, context) {
  showAlert(...describeError(error, context));
}

function showProblem(text) {
  showAlert(span('problem', text));
}

function clearMessages() {
  $('alert').replaceChildren();
  $('status').textContent = '';
  $('live').textContent = '';
}

function say(text) {
  $('status').textContent = text;
}

function quoted(text) {
  return `“${text}”`;
}

// ---- the project in the URL -----------------------------------------------

// Reads depot and prj from the page's own query string.
function readLocation() {
  const found = { depot: '', prj: '' };
  const query = location.search.replace(/^\?/, '');
  if (query === '') return found;
  for (const pair of query.split('&')) {
    const eq = pair.indexOf('=');
    if (eq < 0) continue;
    const name = pair.slice(0, eq);
    let value = pair.slice(eq + 1);
    try {
      value = decodeURIComponent(value);
    } catch {
      // A malformed escape stays as it came; the name check then refuses it.
    }
    if (name === 'depot' || name === 'prj') found[name] = value;
  }
  return found;
}

function writeLocation(depot, prj, push) {
  const search = `?depot=${encodeComponent(depot)}&prj=${encodeComponent(prj)}`;
  if (location.search === search) return;
  if (push) history.pushState(null, '', search);
  else history.replaceState(null, '', search);
}

// ---- showing the catalogue ---------------------------------------------------

// The titles of the buttons that send, while they can.
const BUTTON_TITLES = {
  'add-folder': () => 'Adds a folder at the top level (Shift+Insert)',
  'add-region': () => {
    const target = addTarget();
    return `${target ? `Adds a region into the folder ${quoted(target.name)}` : 'Adds a region at the top level'} (Insert)`;
  },
  rename: () => 'Renames the selected node (F2)',
  delete: () => 'Deletes the selected node (Delete)',
  attach: () => 'Attaches data files to the selected node',
};
const OFFLINE_TITLE = 'Not now: the server does not answer. The page keeps trying and enables this when it answers.';

// The buttons' states: those that send are disabled while a change is under
// way or the server does not answer (their titles say so then), those of a
// node also without a usable selected node.
function updateSelection() {
  const node = tree.selected;
  const offline = view.unreachable !== null;
  const usable = node !== null && node.ref !== null;
  for (const [id, title] of Object.entries(BUTTON_TITLES)) {
    const needsNode = id !== 'add-folder' && id !== 'add-region';
    $(id).disabled = view.busy || offline || (needsNode && !usable);
    $(id).title = offline ? OFFLINE_TITLE : title();
  }
  $('undo').disabled = view.busy || offline;
  historyPanel.updateSenders();
  showDetails(node);
}

function showDetails(node) {
  const details = $('details');
  if (!node) {
    details.replaceChildren(span('hint', 'Select a node to see its attached files.'));
    return;
  }
  const heading = document.createElement('h3');
  heading.textContent = node.name;
  const facts = document.createElement('p');
  facts.className = 'facts';
  const kind = node.isFolder ? 'Folder' : node.level === 2 ? `Region in ${quoted(node.parent.name)}` : 'Region';
  facts.textContent = `${kind} · ${node.ref !== null ? `id ${node.ref}` : 'no usable id: it cannot be changed from here'}`;
  const files = document.createElement('ul');
  files.className = 'attached';
  files.setAttribute('aria-label', 'Attached files');
  for (const path of node.files) {
    const li = document.createElement('li');
    li.textContent = path;
    files.append(li);
  }
  const parts = [heading, facts];
  if (node.filesOdd) parts.push(span('hint', 'Its "files" member is not a list.'));
  else if (node.files.length === 0) parts.push(span('hint', 'No files attached.'));
  else parts.push(files);
  details.replaceChildren(...parts);
}

function describeCatalogue(catalogue) {
  const folders = catalogue.top.filter((node) => node.isFolder).length;
  const regions = catalogue.all.length - folders;
  return `${folders} ${folders === 1 ? 'folder' : 'folders'}, ${regions} ${regions === 1 ? 'region' : 'regions'}`;
}

function project() {
  return { prjCode: view.prj, depot: view.depot };
}

// A version from a read's 200 reply.
function versionOf(reply) {
  return { doc: reply.answer, text: reply.text, tag: reply.tag, catalogue: readCatalogue(reply.answer) };
}

// Shows |version| in place of the one shown, keeping the selection, the
// folded folders and the focus where those nodes remain; |selectKey| moves
// the selection instead.  Tells an open dialog when its node changed.
function show(version, selectKey) {
  view.version = version;
  view.generation += 1;
  $('catalogue').hidden = false;
  $('catalogue-title').textContent = `Catalogue of ${quoted(view.prj)} in ${quoted(view.depot)}`;
  tree.render(version.catalogue, selectKey);
  void $('tree').offsetHeight;  // lay the tree out now, so that the mark below covers it
  performance.mark('catalogue-rendered');
  if (!version.catalogue.valid) showProblem('The catalogue has no "regions" list; it is shown as empty.');
  updateSelection();
  checkWatched();
  historyPanel.versionShown(version.tag);
}

// Whether |reply| (200) holds another catalogue than the one shown.
function differs(reply) {
  if (!view.version) return true;
  if (reply.tag || view.version.tag) return reply.tag !== view.version.tag;
  return reply.text !== view.version.text;
}

// Whether two tags name one version, whatever form each names ("…-gz" and
// "…-gz9" are gzip forms of "…", W/ a cache's weakened copy).
function sameTag(a, b) {
  const bare = (tag) => tag.replace(/^W\//, '').replace(/-(gz|br)9?"$/, '"');
  return bare(a) === bare(b);
}

// Reads the catalogue; resolves to its version, or rejects with an ApiError.
// |expected|, when given, is the tag that a 412 named ('' or null after the
// page's own change: no tag known): a cache in front may still hold an
// older version, so an answer with another tag is not taken, and the read
// is made again with the header on which the documented caches pass it to
// the server.
async function read(expected) {
  if (expected === undefined) return versionOf(await api.getRegions(project()));
  if (expected) {
    const reply = await api.getRegions(project());
    if (reply.tag && sameTag(reply.tag, expected)) return versionOf(reply);
  }
  return versionOf(await api.getRegions(project(), { fresh: true }));
}

// Whether |error| means that no answer came from the server: none at all,
// or a gateway's word that it got none.
function isUnanswered(error) {
  return error?.kind === 'network' || (error?.kind === 'http' && [502, 503, 504].includes(error.status));
}

// ---- the live view -------------------------------------------------------------

function visible() {
  return document.visibilityState === 'visible';
}

function schedule(delay) {
  clearTimeout(view.timer);
  view.timer = 0;
  if (!visible() || view.prj === '') return;
  view.timer = setTimeout(revalidate, delay);
}

// Asks whether the version shown is still the current one and shows the
// current one when it is not.  No answer keeps the tree and backs off.
async function revalidate() {
  clearTimeout(view.timer);
  view.timer = 0;
  if (!visible() || view.prj === '' || view.busy || view.reading) {
    schedule(view.unreachable ? view.backoff : LIVE_INTERVAL_MS);
    return;
  }
  const generation = view.generation;
  const recovering = view.unreachable !== null;
  view.reading = true;
  let reply;
  try {
    // After a spell without answers the catalogue is read whole, to say
    // whether the change sent before it is there.
    const tag = recovering ? '' : view.version?.tag;
    reply = await api.getRegions(project(), tag ? { ifNoneMatch: tag } : {});
    // A cache may answer a version older than the one shown: one that
    // differs is read again past the cache before it is shown.
    if (tag && reply.status === 200 && differs(reply)) reply = await api.getRegions(project(), { fresh: true });
  } catch (error) {
    view.reading = false;
    if (isUnanswered(error)) {
      unreachable(view.unreachable?.change ?? null);
    } else if (recovering) {
      // The server answers again, with an error.
      view.unreachable = null;
      updateSelection();
      showError(error, `Opening ${quoted(view.prj)} in ${quoted(view.depot)}`);
    }
    schedule(view.unreachable ? view.backoff : LIVE_INTERVAL_MS);
    return;
  }
  view.reading = false;
  if (generation !== view.generation || view.busy) {
    schedule(LIVE_INTERVAL_MS);
    return;
  }
  if (recovering) {
    answeredAgain(versionOf(reply));
  } else if (reply.status === 200 && differs(reply)) {
    show(versionOf(reply));
    $('live').textContent = 'Updated: changed elsewhere';
  }
  schedule(LIVE_INTERVAL_MS);
}

// No answer came: the tree stays as it is, one alert says so, and the page
// tries again later, waiting longer each time.  |change| is the change
// whose outcome is therefore not known.
function unreachable(change) {
  const before = view.unreachable === null ? LIVE_INTERVAL_MS : view.backoff;
  view.backoff = Math.min(before * 2, LIVE_BACKOFF_LIMIT_MS);
  view.unreachable = { change };
  updateSelection();
  const what = change ? `, so ${change.what} may not have been applied` : '';
  showAlert(span('problem', `The server could not be reached${what}. The page keeps trying and shows the catalogue ` +
    'again when the server answers.'));
}

// The server answers again: the catalogue is shown as it now is, with
// whether the change that got no answer is in it.
function answeredAgain(version) {
  const change = view.unreachable.change;
  view.unreachable = null;
  view.backoff = LIVE_INTERVAL_MS;
  $('alert').replaceChildren();
  show(version);
  if (!change) {
    say('The server answers again; the catalogue is shown as it is now.');
    return;
  }
  const applied = change.isIn(version.catalogue);
  say(`The server answers again. ${capitalise(change.what)} ` +
    (applied ? 'was applied: the catalogue holds it.' : 'was not applied: make it again if it is still wanted.'));
  if (applied && change.focusKey) tree.reveal(change.focusKey(version.catalogue));
}

function capitalise(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// A hidden page asks nothing; it asks at once when it shows again.
document.addEventListener('visibilitychange', () => {
  if (visible()) revalidate();
  else schedule(LIVE_INTERVAL_MS);
});
window.addEventListener('focus', () => revalidate());

// ---- dialogs that watch their node -------------------------------------

// While a dialog is open on the node of |key|, a newer version in which that
// node is gone or changed (by |signature|) is said in the dialog; |onGone|,
// when given, is called instead when the node is gone.  The dialog's change
// still names the version it was opened on.
function watch(node, signature, onGone) {
  view.watched = node ? { key: node.key, signature, before: signature(node), onGone } : null;
}

function checkWatched() {
  const watched = view.watched;
  if (!watched) return;
  const node = view.version.catalogue.all.find((candidate) => candidate.key === watched.key);
  if (!node && watched.onGone) watched.onGone();
  else if (!node) noteChangeInDialog('This node was deleted elsewhere meanwhile; what you do here will not be applied.');
  else if (watched.signature(node) !== watched.before) {
    noteChangeInDialog('This node was changed elsewhere meanwhile; the tree shows it as it is now. If the change ' +
      'you make here depends on it, you will be shown it again on the newer version before anything is sent.');
  }
}

async function withWatch(node, signature, open, onGone) {
  watch(node, signature, onGone);
  try {
    return await open();
  } finally {
    view.watched = null;
  }
}

// ---- folded folders, kept per project in this browser -------------------------

function foldingKey() {
  return `folding\n${view.depot}\n${view.prj}`;
}

function savedFolding() {
  try {
    return JSON.parse(localStorage.getItem(foldingKey()) ?? 'null');
  } catch {
    // No storage here, or something else in it: the catalogue's size decides.
    return null;
  }
}

tree.onFold = (state) => {
  try {
    localStorage.setItem(foldingKey(), JSON.stringify(state));
  } catch {
    // Storage unavailable or full: the folding lasts as long as the page.
  }
};

// ---- loading a project ------------------------------------------------------------

// Reads the catalogue and shows it.  Resolves true when it was shown; a
// failure is said in the alert and leaves what was shown.
async function loadCatalogue(selectKey) {
  const generation = view.generation;
  let version;
  try {
    version = await read();
  } catch (error) {
    if (isUnanswered(error) && view.version) {
      unreachable(null);
      schedule(view.backoff);
    } else {
      showError(error, `Opening ${quoted(view.prj)} in ${quoted(view.depot)}`);
      if (!view.version) $('catalogue').hidden = true;
    }
    return false;
  }
  if (generation !== view.generation) return false;
  show(version, selectKey);
  return true;
}

async function openProject(depot, prj, push) {
  clearMessages();
  const problem = nameProblem(depot, 'depot') || nameProblem(prj, 'project');
  if (problem) {
    showProblem(problem);
    return;
  }
  view.depot = depot;
  view.prj = prj;
  view.version = null;
  view.unreachable = null;
  view.generation += 1;
  $('catalogue').hidden = true;
  $('start').hidden = true;
  writeLocation(depot, prj, push);
  document.title = `${prj} · Delivery regions`;
  tree.resetFolding(savedFolding());
  historyPanel.sent('', '', '');
  if (await loadCatalogue(null)) {
    say(`${prj}: ${describeCatalogue(view.version.catalogue)}.`);
    rememberProject(depot, prj);
  }
  schedule(LIVE_INTERVAL_MS);
}

// ---- making a change ----------------------------------------------------------

// The folder that "Add region" adds into: the selected folder, or the folder
// of the selected region; null for the top level.
function addTarget() {
  const node = tree.selected;
  if (!node) return null;
  if (node.isFolder) return node;
  return node.parent;
}

// Whether every node that |change| touches is as it was in |base| in
// |catalogue| too: then the change means the same on that version.
function untouched(change, base, catalogue) {
  return change.touches.every(({ key, signature }) => {
    const before = base.catalogue.all.find((node) => node.key === key);
    const now = catalogue.all.find((node) => node.key === key);
    return before && now && signature(before) === signature(now);
  });
}

// Makes |change| on |base| (the version its dialog or action was opened on).
// A change is an object:
//   context    what the alert calls it ("Rename")
//   what       what it does, in words ("the rename to “X”")
//   subject    what it depends on, in words ("“X”", "the folder “X”")
//   touches    [{ key, signature }]: the nodes it depends on
//   send(condition)       calls the command
//   apply(doc, answer)    the document after it, as the server makes it
//   done(answer)          the text to say afterwards
//   focusKey(catalogue, answer)  the node to select and focus afterwards
//   isIn(catalogue)       whether a catalogue holds it
//   reopen()   opens its dialog again on the version shown, with what was
//              typed or ticked and what changed elsewhere
//   whenGone() (optional) the same when a node it touches is gone
async function change(work, base = view.version) {
  if (view.busy) return;
  clearMessages();
  view.busy = true;
  updateSelection();
  let target = base;
  let retried = false;
  let answered = true;
  try {
    for (let attempt = 0; ; attempt += 1) {
      const condition = target.tag ? { ifMatch: target.tag } : {};
      const reply = await work.send(condition);
      if (reply.status === 200) {
        await applied(work, target, condition, reply, retried);
        return;
      }
      // 412: the catalogue is no longer |target|, but the version it names.
      const current = await read(reply.tag);
      if (attempt < SILENT_RETRIES && untouched(work, target, current.catalogue)) {
        show(current);
        target = current;
        retried = true;
        continue;
      }
      conflict(work, current, reply.conflict, target);
      return;
    }
  } catch (error) {
    if (isUnanswered(error)) {
      answered = false;
      unreachable(work);
    } else {
      showError(error, work.context);
      // The command answered: the catalogue shows what the file now says.
      view.busy = false;
      const shown = await loadCatalogue(tree.selected?.key ?? null);
      // What was typed for a node that is gone is offered another place.
      if (shown && work.whenGone && !work.touches.every(({ key }) => nodeNow(key))) work.whenGone();
    }
  } finally {
    view.busy = false;
    updateSelection();
    // The next question comes an interval after the change's answer (or,
    // without one, after the wait of the backoff).
    schedule(answered ? LIVE_INTERVAL_MS : view.backoff);
  }
}

// After a change was made on |target|: the version it made is shown, the
// changed node selected and focused.  When the change named |target| and
// the answer carries the new version's tag, that version is |target| with
// the change made to it; otherwise the catalogue is read again.
async function applied(work, target, condition, { answer, tag }, retried) {
  let version = null;
  if (condition.ifMatch && tag) {
    const doc = work.apply(target.doc, answer);
    if (doc) version = { doc, text: '', tag, catalogue: readCatalogue(doc) };
  }
  if (!version) {
    try {
      version = await read(null);
    } catch (error) {
      if (isUnanswered(error)) unreachable(null);
      else showError(error, `Opening ${quoted(view.prj)} in ${quoted(view.depot)}`);
      return;
    }
  }
  show(version);
  historyPanel.sent(tag, target.tag, work.what);
  tree.reveal(work.focusKey(version.catalogue, answer));
  say((retried ? 'The catalogue had been changed elsewhere, but not where this change applies, so it was ' +
    'made on the newer version. ' : '') + work.done(answer));
}

// The change was refused because someone else changed what it touches: the
// newer version is shown and the alert says so.  Nothing is sent again
// blind: "Apply again" opens the change's dialog on the version shown then,
// with what changed marked, and sends only what is confirmed there.  A
// change with |whenGone| whose node is gone reopens its dialog at once (what
// was typed is kept, and another place offered).
function conflict(work, current, refusal, stale) {
  show(current);
  const still = work.touches.every(({ key }) => current.catalogue.all.some((node) => node.key === key));
  const focus = work.touches.find(({ key }) => current.catalogue.all.some((node) => node.key === key));
  if (focus) tree.reveal(focus.key);
  const why = still ? 'was changed elsewhere' : 'was deleted elsewhere';
  const parts = [
    span('context', `${work.context}: `),
    span('problem', `${capitalise(work.what)} was not applied because ${work.subject} ${why}. `),
  ];
  if (refusal?.displayText) parts.push(serverText(refusal.displayText));
  if (!still && work.whenGone) {
    showAlert(...parts);
    work.whenGone();
    return;
  }
  if (!still) {
    showAlert(...parts);
    return;
  }
  const again = document.createElement('button');
  again.type = 'button';
  again.className = 'apply-again';
  again.textContent = 'Apply again';
  again.title = 'Opens the change again on the catalogue as it is now, with what changed marked; nothing is sent ' +
    'until you confirm there';
  again.addEventListener('click', () => {
    $('alert').replaceChildren();
    work.reopen();
  });
  showAlert(...parts, again);
  sayOtherChanges(stale, current);
}

// Adds to the conflict's alert what the changes were that made |stale| the
// past, from the history: the records after it, up to |current|.  Nothing
// when the history cannot tell (switched off, or the version not among the
// newest records).
async function sayOtherChanges(stale, current) {
  const staleTag = plainTag(stale?.tag);
  if (!staleTag) return;
  let records;
  try {
    ({ answer: { records } } = await api.getRegionHistory({ ...project(), limit: 20 }));
  } catch {
    return;
  }
  if (!Array.isArray(records) || view.version !== current) return;
  const at = records.findIndex((record) => record.tag === staleTag);
  if (at <= 0) return;
  const line = document.createElement('p');
  line.className = 'alert-line';
  line.append(span('context', 'Meanwhile: '), span('problem', records.slice(0, at).reverse()
    .map((record) => `${recordSentence(record)} · ${recordTime(record.time)}`).join('; ') + '.'));
  $('alert').append(line);
}

// Sends a restore that the History panel asks for ({ tag, id, what }) on
// the version shown; a refusal for a newer version is said, and nothing is
// sent again.  The restored node is selected afterwards.
async function restoreFromHistory({ tag, id, what }) {
  if (view.busy || !view.version) return;
  if (view.unreachable) {
    showProblem(`${capitalise(what)} cannot be sent now: the server does not answer.`);
    return;
  }
  clearMessages();
  const base = view.version;
  view.busy = true;
  updateSelection();
  let answered = true;
  try {
    const reply = await api.restoreRegionVersion({ ...project(), tag: plainTag(tag), id }, base.tag ? { ifMatch: base.tag } : {});
    view.busy = false;
    if (reply.status === 412) {
      await loadCatalogue(tree.selected?.key ?? null);
      showAlert(span('context', 'Restore: '), span('problem', `${capitalise(what)} was not made because the catalogue ` +
        'was changed elsewhere; the tree and the history show it as it is now. '),
      serverText(reply.conflict.displayText));
      return;
    }
    if (await loadCatalogue(id ?? tree.selected?.key ?? null)) {
      historyPanel.sent(reply.tag, base.tag, what);
      if (id) tree.reveal(id);
      say(`${capitalise(what)} is done${reply.answer.name ? `: ${quoted(reply.answer.name)} is back` : ''}.`);
    }
  } catch (error) {
    if (isUnanswered(error)) {
      answered = false;
      unreachable(null);
    } else {
      showError(error, 'Restore');
    }
  } finally {
    view.busy = false;
    updateSelection();
    schedule(answered ? LIVE_INTERVAL_MS : view.backoff);
  }
}

// The node of |key| in the version shown, or null.
function nodeNow(key) {
  return view.version?.catalogue.all.find((node) => node.key === key) ?? null;
}

function count(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

function listNames(names) {
  return names.map(quoted).join(', ');
}

// What changed elsewhere in the node |before| (of the version a dialog was
// first opened on) to make it |now|, as one sentence, or '' when nothing
// that a dialog shows changed.
function changesSince(before, now) {
  const parts = [];
  if (before.name !== now.name) parts.push(`it was renamed from ${quoted(before.name)} to ${quoted(now.name)}`);
  const attached = now.files.filter((path) => !before.files.includes(path));
  const detached = before.files.filter((path) => !now.files.includes(path));
  if (attached.length > 0) parts.push(`${count(attached.length, 'file')} ${attached.length === 1 ? 'was' : 'were'} attached`);
  if (detached.length > 0) parts.push(`${count(detached.length, 'file')} ${detached.length === 1 ? 'was' : 'were'} detached`);
  const beforeKeys = new Set(before.children.map((child) => child.key));
  const nowKeys = new Set(now.children.map((child) => child.key));
  const added = now.children.filter((child) => !beforeKeys.has(child.key)).map((child) => child.name);
  const removed = before.children.filter((child) => !nowKeys.has(child.key)).map((child) => child.name);
  if (added.length > 0) parts.push(`${listNames(added)} ${added.length === 1 ? 'was' : 'were'} added to it`);
  if (removed.length > 0) parts.push(`${listNames(removed)} ${removed.length === 1 ? 'was' : 'were'} removed from it`);
  if (parts.length === 0) return '';
  return `Changed elsewhere since you opened this: ${parts.join('; ')}.`;
}

// ---- the actions ------------------------------------------------------------------

const byName = (name, parentKey) => (catalogue) => catalogue.all.find((node) =>
  node.name === name && (node.parent?.key ?? null) === parentKey)?.key ?? null;

// Where a new folder (dir 1) or region (dir 0) can go in |catalogue|: the
// top level ('' ), and a region into each folder a reference can name.
function placesFor(catalogue, dir) {
  const places = [{ value: '', label: 'Top level' }];
  if (dir === 1) return places;
  for (const node of catalogue.top) {
    if (node.isFolder && node.ref !== null && node.id > 0) places.push({ value: node.key, label: `Into ${quoted(node.name)}` });
  }
  return places;
}

// Asks for the name of a new folder (dir 1) or region (dir 0) and adds it
// into the folder of |folderKey| (null: the top level).  |typed| fills the
// field and |changed| says what changed elsewhere, when the dialog is opened
// again after a refusal.  A folder that is gone (|goneName| is its name)
// leaves what was typed in the field and offers another place; so does one
// deleted elsewhere while the dialog is open.
async function addNode({ folderKey, dir, typed = '', changed = '', goneName = '' }) {
  let base = view.version;
  const kind = dir === 1 ? 'folder' : 'region';
  const folder = folderKey === null ? null : nodeNow(folderKey);
  const goneText = (name) => `The folder ${quoted(name)} was deleted elsewhere; what you typed is kept: choose ` +
    'another place for it.';
  const where = folder ? `into the folder ${quoted(folder.name)}` : 'at the top level';
  const places = folderKey !== null && !folder ? placesFor(base.catalogue, dir) : [];
  const answer = await withWatch(folder, ownSignature, () => askName({
    title: folder ? `Add ${kind} into ${quoted(folder.name)}` : `Add ${kind}`,
    note: places.length > 0 ? '' : `The ${kind} is added ${where}.`,
    initial: typed,
    confirm: 'Add',
    changed: places.length > 0 ? goneText(goneName) : changed,
    places,
    place: folderKey ?? '',
  }), () => offerPlaces(placesFor(view.version.catalogue, dir), '', goneText(folder.name)));
  if (answer === null) return;
  const { name } = answer;
  const chosenKey = answer.place === '' ? null : answer.place;
  // Another place was chosen on the version shown then.
  if (chosenKey !== folderKey) base = view.version;
  const target = chosenKey === null ? null : base.catalogue.all.find((node) => node.key === chosenKey) ?? null;
  if (chosenKey !== null && !target) return;
  const parentId = target ? target.id : 0;
  const region = { name, dir };
  const into = target ? ` into ${quoted(target.name)}` : '';
  await change({
    context: dir === 1 ? 'Add folder' : 'Add region',
    what: `the new ${kind} ${quoted(name)}`,
    subject: target ? `the folder ${quoted(target.name)}` : 'the catalogue',
    touches: target ? [{ key: target.key, signature: ownSignature }] : [],
    send: (condition) => api.addRegion({ ...project(), parentId, region }, condition),
    apply: (doc, reply) => applyAdd(doc, { parentId, region }, reply),
    done: (reply) => `Added the ${kind} ${quoted(reply.name)}${into} (id ${reply.id}).`,
    focusKey: (catalogue, reply) => (reply ? (target ? `${target.id}-${reply.id}` : String(reply.id))
      : byName(name, chosenKey)(catalogue)),
    isIn: (catalogue) => byName(name, chosenKey)(catalogue) !== null,
    reopen: () => {
      const now = nodeNow(chosenKey);
      if (now) tree.reveal(now.key);
      return addNode({ folderKey: chosenKey, dir, typed: name, changed: now ? changesSince(target, now) : '',
        goneName: target?.name ?? '' });
    },
    whenGone: () => addNode({ folderKey: chosenKey, dir, typed: name, goneName: target.name }),
  }, base);
}

function addFolder() {
  return addNode({ folderKey: null, dir: 1 });
}

function addRegion() {
  const folder = addTarget();
  // A parentId of 0 means the top level, so a folder with id 0 cannot receive.
  if (folder && (folder.ref === null || folder.id === 0)) {
    showProblem(`The folder ${quoted(folder.name)} has no usable id, so nothing can be added into it.`);
    return undefined;
  }
  return addNode({ folderKey: folder ? folder.key : null, dir: 0 });
}

// Asks for a new name of |node| and renames it.  |again| ({ typed, before }:
// the name typed, the node as the refused dialog showed it) opens the
// dialog again on the version shown, with both names said.
async function rename(node = tree.selected, again = null) {
  const base = view.version;
  if (!node || node.ref === null) return;
  if (node.nameMissing) {
    showProblem(`This node has no name to change: the server only replaces members that a node already has.`);
    return;
  }
  let changed = '';
  if (again && again.before.name !== node.name) {
    changed = `Renamed elsewhere to ${quoted(node.name)} since you opened this; your name ${quoted(again.typed)} is ` +
      `in the field: Rename replaces ${quoted(node.name)} with it, Cancel keeps ${quoted(node.name)}.`;
  } else if (again) {
    changed = `${changesSince(again.before, node)} Your name ${quoted(again.typed)} is kept in the field.`;
  }
  const answer = await withWatch(node, ownSignature, () =>
    askName({ title: `Rename ${quoted(node.name)}`, initial: again?.typed ?? node.name, confirm: 'Rename', changed }));
  if (answer === null) return;
  const { name } = answer;
  const id = node.ref;
  await change({
    context: 'Rename',
    what: `the rename of ${quoted(node.name)} to ${quoted(name)}`,
    subject: quoted(node.name),
    touches: [{ key: node.key, signature: ownSignature }],
    send: async (condition) => {
      const reply = await api.modifyRegion({ ...project(), id, region: { name } }, condition);
      if (reply.status === 200 && reply.answer.name !== name) throw new Error(`The server kept the name ${quoted(reply.answer.name)}.`);
      return reply;
    },
    apply: (doc) => applyModify(doc, { id, region: { name } }),
    done: () => `Renamed to ${quoted(name)}.`,
    focusKey: () => node.key,
    isIn: (catalogue) => catalogue.all.some((candidate) => candidate.key === node.key && candidate.name === name),
    reopen: () => reopenOn(node.key, (now) => rename(now, { typed: name, before: node })),
  }, base);
}

// Selects the node of |key| in the version shown and opens |open| on it;
// says so when the node has gone since.
function reopenOn(key, open) {
  const now = nodeNow(key);
  if (!now) {
    showProblem('The node this change applies to was deleted elsewhere meanwhile, so there is nothing to apply it to.');
    return undefined;
  }
  tree.reveal(key);
  return open(now);
}

// Asks to confirm the deletion of |node| (a folder with its regions as the
// version shown has them) and deletes it.  |again| ({ before }) marks what
// changed since the refused dialog.
async function remove(node = tree.selected, again = null) {
  const base = view.version;
  if (!node || node.ref === null) return;
  const beforeKeys = again ? new Set(again.before.children.map((child) => child.key)) : null;
  const items = node.children.map((child) => ({
    text: child.name,
    mark: beforeKeys && !beforeKeys.has(child.key) ? 'added elsewhere' : '',
  }));
  let text = 'The region is removed from the catalogue.';
  if (node.isFolder) {
    text = items.length === 0
      ? 'The folder is removed from the catalogue; it holds no regions.'
      : `The folder is removed from the catalogue with its ${items.length === 1 ? 'region' : `${items.length} regions`}:`;
  }
  const kind = node.isFolder ? 'folder' : 'region';
  const changed = again ? changesSince(again.before, node) : '';
  const sure = await withWatch(node, fullSignature, () =>
    confirmAction({ title: `Delete the ${kind} ${quoted(node.name)}?`, text, items, confirm: 'Delete', changed }));
  if (!sure) return;
  const id = node.ref;
  const parentKey = node.parent ? node.parent.key : null;
  await change({
    context: 'Delete',
    what: `the deletion of ${quoted(node.name)}`,
    subject: quoted(node.name),
    touches: [{ key: node.key, signature: fullSignature }],
    send: (condition) => api.deleteRegion({ ...project(), id }, condition),
    apply: (doc) => applyDelete(doc, { id }),
    done: (reply) => `Deleted ${quoted(reply.name)}.`,
    focusKey: () => parentKey,
    isIn: (catalogue) => !catalogue.all.some((candidate) => candidate.key === node.key),
    reopen: () => reopenOn(node.key, (now) => remove(now, { before: node })),
  }, base);
}

// Lets the user tick the files of |node| and saves them.  |again|
// ({ base, mine, before }: the ticks the refused dialog opened with, those
// it saved, its node) opens the dialog on the node's list as it is now with
// this editor's ticks and unticks made on it, and what changed elsewhere
// marked.
async function attachFiles(node = tree.selected, again = null) {
  const base = view.version;
  if (!node || node.ref === null) return;
  const note = `Files published for this project (${view.prj}); the ticked ones are attached to ${quoted(node.name)}.` +
    (node.filesOdd ? ' Its "files" member is not a list now; saving replaces it.' : '');
  const attached = again ? mergeFiles(again.base, again.mine, node.files) : node.files;
  const marks = new Map();
  let changed = '';
  if (again) {
    for (const path of node.files) if (!again.before.files.includes(path)) marks.set(path, 'attached elsewhere');
    for (const path of again.before.files) if (!node.files.includes(path)) marks.set(path, 'detached elsewhere');
    changed = `${changesSince(again.before, node)} Your ticks and unticks are made on the list as it is now, ` +
      'shown here; nothing is saved until you press Save.';
  }
  const paths = await withWatch(node, ownSignature, () => chooseFiles({
    title: `Attach files to ${quoted(node.name)}`,
    note,
    attached,
    marks,
    changed,
    // A missing list is the usual state of a new project: the page says so
    // in its own words instead of the server's path.
    describeError: (error) => (error?.kind === 'envelope' && isMissingFileList(error.displayText)
      ? [span('problem', `${quoted(view.prj)} has no data-file list in the publish depot yet, so there are no files to attach.`)]
      : describeError(error, 'Reading the file list')),
    load: async () => {
      const { answer } = await api.listProjectFiles({ project: view.prj });
      if (!Array.isArray(answer.files)) throw new Error('The file list has no "files" array.');
      return answer.files;
    },
  }));
  if (paths === null) return;
  const id = node.ref;
  const files = count(paths.length, 'file');
  await change({
    context: 'Attach files',
    what: `attaching ${files} to ${quoted(node.name)}`,
    subject: quoted(node.name),
    touches: [{ key: node.key, signature: ownSignature }],
    send: (condition) => api.setRegionFiles({ ...project(), id, files: paths }, condition),
    apply: (doc) => applySetFiles(doc, { id, files: paths }),
    done: (reply) => `${quoted(reply.name)} has ${files} attached.`,
    focusKey: () => node.key,
    isIn: (catalogue) => catalogue.all.some((candidate) => candidate.key === node.key &&
      JSON.stringify(candidate.files) === JSON.stringify(paths)),
    reopen: () => reopenOn(node.key, (now) => attachFiles(now, { base: attached, mine: paths, before: node })),
  }, base);
}

// ---- the project form ---------------------------------------------------------

// Says at each field, as the user types, why its name cannot be sent.
function checkField(input, what) {
  const problem = input.value.trim() === '' ? '' : nameProblem(input.value.trim(), what);
  const note = $(`${input.id}-problem`);
  note.textContent = problem;
  note.hidden = problem === '';
  input.setAttribute('aria-invalid', problem ? 'true' : 'false');
}

$('depot').addEventListener('input', () => checkField($('depot'), 'depot'));
$('prj').addEventListener('input', () => checkField($('prj'), 'project'));

$('project-form').addEventListener('submit', (event) => {
  event.preventDefault();
  openProject($('depot').value.trim(), $('prj').value.trim(), true);
});

// ---- wiring ------------------------------------------------------------------

$('filter').addEventListener('input', () => {
  const start = performance.now();
  tree.setFilter($('filter').value);
  void $('tree').offsetHeight;
  performance.measure('filter', { start, end: performance.now() });
});

// The keys of the actions, on the tree's node that has the focus (which is
// selected first).  Each is said in its button's title and
// aria-keyshortcuts.
const SHORTCUTS = [
  { key: 'F2', shift: false, button: 'rename', run: () => rename() },
  { key: 'Delete', shift: false, button: 'delete', run: () => remove() },
  { key: 'Insert', shift: false, button: 'add-region', run: addRegion },
  { key: 'Insert', shift: true, button: 'add-folder', run: addFolder },
];

$('tree').addEventListener('keydown', (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const shortcut = SHORTCUTS.find(({ key, shift }) => key === event.key && shift === event.shiftKey);
  if (!shortcut) return;
  event.preventDefault();
  const node = tree.nodeOf(event.target) ?? tree.focused;
  if (node) tree.select(node);
  if (!$(shortcut.button).disabled) shortcut.run();
});

$('history-toggle').addEventListener('click', () => {
  const opening = historyPanel.open === false;
  $('history-toggle').setAttribute('aria-expanded', opening ? 'true' : 'false');
  if (opening) historyPanel.show();
  else historyPanel.hide();
});

$('add-folder').addEventListener('click', addFolder);
$('add-region').addEventListener('click', addRegion);
$('rename').addEventListener('click', () => rename());
$('delete').addEventListener('click', () => remove());
$('attach').addEventListener('click', () => attachFiles());

function openFromLocation(push) {
  const { depot, prj } = readLocation();
  $('depot').value = depot;
  $('prj').value = prj;
  checkField($('depot'), 'depot');
  checkField($('prj'), 'project');
  if (depot !== '' && prj !== '') {
    openProject(depot, prj, push);
    return;
  }
  // No project named: the start, with the lists to pick from.
  view.prj = '';
  view.version = null;
  view.generation += 1;
  $('catalogue').hidden = true;
  $('start').hidden = false;
  showStart($('start-lists'), {
    open: (pickedDepot, pickedPrj) => {
      $('depot').value = pickedDepot;
      $('prj').value = pickedPrj;
      openProject(pickedDepot, pickedPrj, true);
    },
    link: (linkDepot, linkPrj) => `?depot=${encodeComponent(linkDepot)}&prj=${encodeComponent(linkPrj)}`,
  });
}

window.addEventListener('popstate', () => openFromLocation(false));
updateSelection();
openFromLocation(false);

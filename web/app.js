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
import { askName, chooseFiles, confirmAction, noteChangeInDialog } from './dialogs.js';
import { applyAdd, applyDelete, applyModify, applySetFiles } from './changes.js';
import { isMissingFileList } from './messages.js';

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

const tree = new CatalogueTree($('tree'), { onSelect: () => updateSelection(), emptyNote: $('tree-empty') });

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
  else parts.push(span('problem', error && error.message ? error.message : String(error)));
  return parts;
}

function serverMessage(displayText, gloss) {
  return [
    span('display-text', displayText),
    span('gloss', gloss ? ` (${gloss})` : ' (no English text is known for this message)'),
  ];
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

function updateSelection() {
  const node = tree.selected;
  const usable = node !== null && node.ref !== null && !view.busy;
  $('rename').disabled = !usable;
  $('delete').disabled = !usable;
  $('attach').disabled = !usable;
  $('add-folder').disabled = view.busy;
  $('add-region').disabled = view.busy;
  const target = addTarget();
  $('add-region').title = target ? `Adds a region into the folder ${quoted(target.name)}` : 'Adds a region at the top level';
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
}

// Whether |reply| (200) holds another catalogue than the one shown.
function differs(reply) {
  if (!view.version) return true;
  if (reply.tag || view.version.tag) return reply.tag !== view.version.tag;
  return reply.text !== view.version.text;
}

// Whether two tags name one version, whatever form each names ("…-gz" is
// the gzip form of "…", W/ a cache's weakened copy).
function sameTag(a, b) {
  const bare = (tag) => tag.replace(/^W\//, '').replace(/-(gz|br)"$/, '"');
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
// node is gone or changed (by |signature|) is said in the dialog.  The
// dialog's change still names the version it was opened on.
function watch(node, signature) {
  view.watched = node ? { key: node.key, signature, before: signature(node) } : null;
}

function checkWatched() {
  const watched = view.watched;
  if (!watched) return;
  const node = view.version.catalogue.all.find((candidate) => candidate.key === watched.key);
  if (!node) noteChangeInDialog('This node was deleted elsewhere meanwhile; what you do here will not be applied.');
  else if (watched.signature(node) !== watched.before) {
    noteChangeInDialog('This node was changed elsewhere meanwhile; the tree shows it as it is now. What you do ' +
      'here applies only if the server finds the change can be made.');
  }
}

async function withWatch(node, signature, open) {
  watch(node, signature);
  try {
    return await open();
  } finally {
    view.watched = null;
  }
}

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
  writeLocation(depot, prj, push);
  document.title = `${prj} · Delivery regions`;
  tree.collapsed.clear();
  if (await loadCatalogue(null)) say(`${prj}: ${describeCatalogue(view.version.catalogue)}.`);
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
//   touches    [{ key, signature }]: the nodes it depends on
//   send(condition)       calls the command
//   apply(doc, answer)    the document after it, as the server makes it
//   done(answer)          the text to say afterwards
//   focusKey(catalogue, answer)  the node to select and focus afterwards
//   isIn(catalogue)       whether a catalogue holds it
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
      conflict(work, current, reply.conflict);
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
      await loadCatalogue(tree.selected?.key ?? null);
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
  tree.reveal(work.focusKey(version.catalogue, answer));
  say((retried ? 'The catalogue had been changed elsewhere, but not where this change applies, so it was ' +
    'made on the newer version. ' : '') + work.done(answer));
}

// The change was refused because someone else changed what it touches: the
// newer version is shown, the alert says so, and "Apply again" makes the
// same change (what the user typed or ticked) on the version now shown.
function conflict(work, current, refusal) {
  show(current);
  const still = work.touches.every(({ key }) => current.catalogue.all.some((node) => node.key === key));
  const focus = work.touches.find(({ key }) => current.catalogue.all.some((node) => node.key === key));
  if (focus) tree.reveal(focus.key);
  const parts = [
    span('context', `${work.context}: `),
    span('problem', `Someone else changed the catalogue meanwhile, where this change applies, so ${work.what} was ` +
      `not applied. The tree now shows the catalogue as it is. `),
  ];
  if (refusal?.displayText) parts.push(span('context', 'The server said: '), ...serverMessage(refusal.displayText, refusal.gloss));
  if (!still) {
    parts.push(span('problem', ' The node it applies to is no longer there.'));
    showAlert(...parts);
    return;
  }
  const again = document.createElement('button');
  again.type = 'button';
  again.className = 'apply-again';
  again.textContent = 'Apply again';
  again.addEventListener('click', () => change(work, view.version));
  showAlert(...parts, again);
}

// ---- the actions ------------------------------------------------------------------

const byName = (name, parentKey) => (catalogue) => catalogue.all.find((node) =>
  node.name === name && (node.parent?.key ?? null) === parentKey)?.key ?? null;

async function addNode({ folder, dir, title, note }) {
  const base = view.version;
  const name = await withWatch(folder, ownSignature, () => askName({ title, note, confirm: 'Add' }));
  if (name === null) return;
  const parentKey = folder ? folder.key : null;
  const parentId = folder ? folder.id : 0;
  const region = { name, dir };
  const kind = dir === 1 ? 'folder' : 'region';
  const where = folder ? ` into ${quoted(folder.name)}` : '';
  await change({
    context: dir === 1 ? 'Add folder' : 'Add region',
    what: `the new ${kind} ${quoted(name)}`,
    touches: folder ? [{ key: folder.key, signature: ownSignature }] : [],
    send: (condition) => api.addRegion({ ...project(), parentId, region }, condition),
    apply: (doc, answer) => applyAdd(doc, { parentId, region }, answer),
    done: (answer) => `Added the ${kind} ${quoted(answer.name)}${where} (id ${answer.id}).`,
    focusKey: (catalogue, answer) => (answer ? (folder ? `${folder.id}-${answer.id}` : String(answer.id))
      : byName(name, parentKey)(catalogue)),
    isIn: (catalogue) => byName(name, parentKey)(catalogue) !== null,
  }, base);
}

function addFolder() {
  return addNode({ folder: null, dir: 1, title: 'Add folder', note: 'The folder is added at the top level.' });
}

function addRegion() {
  const folder = addTarget();
  // A parentId of 0 means the top level, so a folder with id 0 cannot receive.
  if (folder && (folder.ref === null || folder.id === 0)) {
    showProblem(`The folder ${quoted(folder.name)} has no usable id, so nothing can be added into it.`);
    return undefined;
  }
  return addNode({
    folder,
    dir: 0,
    title: folder ? `Add region into ${quoted(folder.name)}` : 'Add region',
    note: folder ? `The region is added into the folder ${quoted(folder.name)}.` : 'The region is added at the top level.',
  });
}

async function rename() {
  const node = tree.selected;
  const base = view.version;
  if (!node || node.ref === null) return;
  if (node.nameMissing) {
    showProblem(`This node has no name to change: the server only replaces members that a node already has.`);
    return;
  }
  const name = await withWatch(node, ownSignature, () =>
    askName({ title: `Rename ${quoted(node.name)}`, initial: node.name, confirm: 'Rename' }));
  if (name === null) return;
  const id = node.ref;
  await change({
    context: 'Rename',
    what: `the rename of ${quoted(node.name)} to ${quoted(name)}`,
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
  }, base);
}

async function remove() {
  const node = tree.selected;
  const base = view.version;
  if (!node || node.ref === null) return;
  const items = node.children.map((child) => child.name);
  let text = 'The region is removed from the catalogue.';
  if (node.isFolder) {
    text = items.length === 0
      ? 'The folder is removed from the catalogue; it holds no regions.'
      : `The folder is removed from the catalogue with its ${items.length === 1 ? 'region' : `${items.length} regions`}:`;
  }
  const kind = node.isFolder ? 'folder' : 'region';
  const sure = await withWatch(node, fullSignature, () =>
    confirmAction({ title: `Delete the ${kind} ${quoted(node.name)}?`, text, items, confirm: 'Delete' }));
  if (!sure) return;
  const id = node.ref;
  const parentKey = node.parent ? node.parent.key : null;
  await change({
    context: 'Delete',
    what: `the deletion of ${quoted(node.name)}`,
    touches: [{ key: node.key, signature: fullSignature }],
    send: (condition) => api.deleteRegion({ ...project(), id }, condition),
    apply: (doc) => applyDelete(doc, { id }),
    done: (answer) => `Deleted ${quoted(answer.name)}.`,
    focusKey: () => parentKey,
    isIn: (catalogue) => !catalogue.all.some((candidate) => candidate.key === node.key),
  }, base);
}

async function attachFiles() {
  const node = tree.selected;
  const base = view.version;
  if (!node || node.ref === null) return;
  const note = `Files published for this project (${view.prj}); the ticked ones are attached to ${quoted(node.name)}.` +
    (node.filesOdd ? ' Its "files" member is not a list now; saving replaces it.' : '');
  const paths = await withWatch(node, ownSignature, () => chooseFiles({
    title: `Attach files to ${quoted(node.name)}`,
    note,
    attached: node.files,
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
  const count = `${paths.length} ${paths.length === 1 ? 'file' : 'files'}`;
  await change({
    context: 'Attach files',
    what: `attaching ${count} to ${quoted(node.name)}`,
    touches: [{ key: node.key, signature: ownSignature }],
    send: (condition) => api.setRegionFiles({ ...project(), id, files: paths }, condition),
    apply: (doc) => applySetFiles(doc, { id, files: paths }),
    done: (answer) => `${quoted(answer.name)} has ${count} attached.`,
    focusKey: () => node.key,
    isIn: (catalogue) => catalogue.all.some((candidate) => candidate.key === node.key &&
      JSON.stringify(candidate.files) === JSON.stringify(paths)),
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

$('add-folder').addEventListener('click', addFolder);
$('add-region').addEventListener('click', addRegion);
$('rename').addEventListener('click', rename);
$('delete').addEventListener('click', remove);
$('attach').addEventListener('click', attachFiles);

function openFromLocation(push) {
  const { depot, prj } = readLocation();
  $('depot').value = depot;
  $('prj').value = prj;
  checkField($('depot'), 'depot');
  checkField($('prj'), 'project');
  if (depot !== '' && prj !== '') openProject(depot, prj, push);
}

window.addEventListener('popstate', () => openFromLocation(false));
updateSelection();
openFromLocation(false);

// The delivery page: pick a project, see its region catalogue as a tree,
// change it, attach data files.  Every call goes through api.js.

import { api, encodeComponent, nameProblem } from './api.js';
import { CatalogueTree, readCatalogue } from './tree.js';
import { askName, chooseFiles, confirmAction } from './dialogs.js';
import { isMissingFileList } from './messages.js';

const $ = (id) => document.getElementById(id);

const view = {
  depot: '',
  prj: '',
  catalogue: null,
  busy: false,
};

const tree = new CatalogueTree($('tree'), { onSelect: () => updateSelection() });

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
  if (error && error.kind === 'envelope') {
    parts.push(span('display-text', error.displayText));
    parts.push(span('gloss', error.gloss ? ` (${error.gloss})` : ' (no English text is known for this message)'));
  } else {
    parts.push(span('problem', error && error.message ? error.message : String(error)));
  }
  return parts;
}

// Shows |error| in the alert; with |append|, below what it says already (a
// failed change whose catalogue then cannot be read either keeps both).
function showError(error, context, append = false) {
  const line = document.createElement('p');
  line.className = 'alert-line';
  line.append(...describeError(error, context));
  if (append) $('alert').append(line);
  else $('alert').replaceChildren(line);
}

function showProblem(text) {
  $('alert').replaceChildren(span('problem', text));
}

function clearMessages() {
  $('alert').replaceChildren();
  $('status').textContent = '';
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

// ---- loading and showing the catalogue --------------------------------------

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

// Reads the catalogue and shows it, keeping the node of |selectedKey|
// selected when it is still there.  Resolves true when it was shown.
async function loadCatalogue(selectedKey) {
  let doc;
  try {
    doc = await api.getRegions({ prjCode: view.prj, depot: view.depot });
  } catch (error) {
    showError(error, `Opening ${quoted(view.prj)} in ${quoted(view.depot)}`, true);
    $('catalogue').hidden = true;
    view.catalogue = null;
    return false;
  }
  const catalogue = readCatalogue(doc);
  view.catalogue = catalogue;
  $('catalogue').hidden = false;
  $('catalogue-title').textContent = `Catalogue of ${quoted(view.prj)} in ${quoted(view.depot)}`;
  tree.render(catalogue, selectedKey);
  void $('tree').offsetHeight;  // lay the tree out now, so that the mark below covers it
  performance.mark('catalogue-rendered');
  if (!catalogue.valid) showProblem('The catalogue has no "regions" list; it is shown as empty.');
  updateSelection();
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
  writeLocation(depot, prj, push);
  document.title = `${prj} · Delivery regions`;
  tree.collapsed.clear();
  if (await loadCatalogue(null)) say(`${prj}: ${describeCatalogue(view.catalogue)}.`);
}

// ---- the actions -----------------------------------------------------------

// The folder that "Add region" adds into: the selected folder, or the folder
// of the selected region; null for the top level.
function addTarget() {
  const node = tree.selected;
  if (!node) return null;
  if (node.isFolder) return node;
  return node.parent;
}

// Runs one change: |work| calls the command and returns the text to say;
// afterwards the catalogue is read again and |keepKey| stays selected.
async function change(context, work, keepKey = () => tree.selected?.key ?? null) {
  if (view.busy) return;
  clearMessages();
  view.busy = true;
  updateSelection();
  let done = '';
  try {
    done = await work();
  } catch (error) {
    showError(error, context);
  }
  view.busy = false;
  const shown = await loadCatalogue(keepKey());
  if (shown && done) say(done);
  updateSelection();
}

function project() {
  return { prjCode: view.prj, depot: view.depot };
}

async function addFolder() {
  const name = await askName({ title: 'Add folder', note: 'The folder is added at the top level.', confirm: 'Add' });
  if (name === null) return;
  await change('Add folder', async () => {
    const answer = await api.addRegion({ ...project(), parentId: 0, region: { name, dir: 1 } });
    return `Added the folder ${quoted(answer.name)} (id ${answer.id}).`;
  });
}

async function addRegion() {
  const folder = addTarget();
  // A parentId of 0 means the top level, so a folder with id 0 cannot receive.
  if (folder && (folder.ref === null || folder.id === 0)) {
    showProblem(`The folder ${quoted(folder.name)} has no usable id, so nothing can be added into it.`);
    return;
  }
  const name = await askName({
    title: folder ? `Add region into ${quoted(folder.name)}` : 'Add region',
    note: folder ? `The region is added into the folder ${quoted(folder.name)}.` : 'The region is added at the top level.',
    confirm: 'Add',
  });
  if (name === null) return;
  await change('Add region', async () => {
    const answer = await api.addRegion({ ...project(), parentId: folder ? folder.id : 0, region: { name, dir: 0 } });
    if (folder) tree.collapsed.delete(folder.key);
    const where = folder ? ` into ${quoted(folder.name)}` : '';
    return `Added the region ${quoted(answer.name)}${where} (id ${answer.id}).`;
  });
}

async function rename() {
  const node = tree.selected;
  if (!node || node.ref === null) return;
  if (node.nameMissing) {
    showProblem(`This node has no name to change: the server only replaces members that a node already has.`);
    return;
  }
  const name = await askName({ title: `Rename ${quoted(node.name)}`, initial: node.name, confirm: 'Rename' });
  if (name === null) return;
  await change('Rename', async () => {
    const answer = await api.modifyRegion({ ...project(), id: node.ref, region: { name } });
    if (answer.name !== name) throw new Error(`The server kept the name ${quoted(answer.name)}.`);
    return `Renamed to ${quoted(name)}.`;
  });
}

async function remove() {
  const node = tree.selected;
  if (!node || node.ref === null) return;
  const items = node.children.map((child) => child.name);
  let text = 'The region is removed from the catalogue.';
  if (node.isFolder) {
    text = items.length === 0
      ? 'The folder is removed from the catalogue; it holds no regions.'
      : `The folder is removed from the catalogue with its ${items.length === 1 ? 'region' : `${items.length} regions`}:`;
  }
  const kind = node.isFolder ? 'folder' : 'region';
  const sure = await confirmAction({ title: `Delete the ${kind} ${quoted(node.name)}?`, text, items, confirm: 'Delete' });
  if (!sure) return;
  const after = node.parent ? node.parent.key : null;
  await change('Delete', async () => {
    const answer = await api.deleteRegion({ ...project(), id: node.ref });
    return `Deleted ${quoted(answer.name)}.`;
  }, () => (tree.selected === node ? after : tree.selected?.key ?? null));
}

async function attachFiles() {
  const node = tree.selected;
  if (!node || node.ref === null) return;
  const note = `The list is the data-file list of ${quoted(view.prj)} in the publish depot named in the ` +
    `server's datasource.json, whatever depot the page shows (here ${quoted(view.depot)}).` +
    (node.filesOdd ? ' The node\'s "files" member is not a list now; saving replaces it.' : '');
  const paths = await chooseFiles({
    title: `Attach files to ${quoted(node.name)}`,
    note,
    attached: node.files,
    // A missing list is the usual state of a new project: the page says so
    // in its own words instead of the server's path.
    describeError: (error) => (error?.kind === 'envelope' && isMissingFileList(error.displayText)
      ? [span('problem', `${quoted(view.prj)} has no data-file list in the publish depot yet, so there are no files to attach.`)]
      : describeError(error, 'Reading the file list')),
    load: async () => {
      const answer = await api.listProjectFiles({ project: view.prj });
      if (!Array.isArray(answer.files)) throw new Error('The file list has no "files" array.');
      return answer.files;
    },
  });
  if (paths === null) return;
  await change('Attach files', async () => {
    const answer = await api.setRegionFiles({ ...project(), id: node.ref, files: paths });
    return `${quoted(answer.name)} has ${paths.length} ${paths.length === 1 ? 'file' : 'files'} attached.`;
  });
}

// ---- wiring ------------------------------------------------------------------

$('project-form').addEventListener('submit', (event) => {
  event.preventDefault();
  openProject($('depot').value.trim(), $('prj').value.trim(), true);
});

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
  if (depot !== '' && prj !== '') openProject(depot, prj, push);
}

window.addEventListener('popstate', () => openFromLocation(false));
updateSelection();
openFromLocation(false);

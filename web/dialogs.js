// The page's modal dialogs: asking for a name, confirming a deletion and
// ticking the data files of a node.  Each returns a promise that resolves
// with the answer, or null when the dialog is cancelled (Cancel or Escape).

const $ = (id) => document.getElementById(id);

// Runs |dialog| modally until it closes; resolves with its returnValue.
// |changedText| is said in the dialog's note of changes made elsewhere from
// the start ('' for none).
function runModal(dialog, cancelButton, changedText = '') {
  const changed = dialog.querySelector('.changed');
  changed.textContent = changedText;
  changed.hidden = changedText === '';
  return new Promise((resolve) => {
    dialog.returnValue = '';
    const onCancel = () => dialog.close('');
    cancelButton.addEventListener('click', onCancel);
    dialog.addEventListener('close', () => {
      cancelButton.removeEventListener('click', onCancel);
      resolve(dialog.returnValue);
    }, { once: true });
    dialog.showModal();
  });
}

// Says in the open dialog that its node changed elsewhere meanwhile.
export function noteChangeInDialog(text) {
  const open = document.querySelector('dialog[open] .changed');
  if (!open || open.textContent === text) return;
  open.textContent = text;
  open.hidden = false;
}

// Why |name| cannot be a node's name, or ''.
function nameFieldProblem(name) {
  if (name === '') return 'Enter a name.';
  if (name.trim() === '') return 'A name of blanks only cannot be saved: enter a name.';
  return '';
}

// Fills the name dialog's choice of place with |places| ([{ value, label }])
// and shows it, |chosen| selected; with no places it is hidden.
function setPlaces(places, chosen) {
  const select = $('name-dialog-place');
  select.replaceChildren(...places.map(({ value, label }) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = label;
    return option;
  }));
  if (places.some(({ value }) => value === chosen)) select.value = chosen;
  $('name-dialog-place-field').hidden = places.length === 0;
}

// Offers the open name dialog another place for what is typed there (its
// own place was deleted elsewhere): |places| as for askName, |text| said in
// the dialog.  What was typed stays.
export function offerPlaces(places, chosen, text) {
  if (!$('name-dialog').open) return;
  // A place picked already stays picked while it is still offered.
  setPlaces(places, $('name-dialog-place-field').hidden ? chosen : $('name-dialog-place').value);
  noteChangeInDialog(text);
}

// Asks for a name; |initial| fills the field.  |changed| says from the
// start what changed elsewhere; |places| ([{ value, label }], |place| the
// one chosen first) offers where the name goes.  Resolves with { name, place }
// (the trimmed name; the place chosen, or |place|), or null.  A name that
// cannot be saved is refused at the field, with the reason beside it, and
// the dialog stays open.
export async function askName({ title, note = '', initial = '', confirm, changed = '', places = [], place = '' }) {
  const dialog = $('name-dialog');
  const input = $('name-dialog-input');
  const problem = $('name-dialog-problem');
  $('name-dialog-title').textContent = title;
  $('name-dialog-note').textContent = note;
  $('name-dialog-note').hidden = note === '';
  $('name-dialog-ok').textContent = confirm;
  input.value = initial;
  setPlaces(places, place);
  const showProblem = (text) => {
    problem.textContent = text;
    problem.hidden = text === '';
    input.setAttribute('aria-invalid', text ? 'true' : 'false');
  };
  showProblem('');
  // Told as the user types only once something was typed: an empty field
  // says nothing until Enter is pressed.
  const onInput = () => showProblem(input.value === '' ? '' : nameFieldProblem(input.value));
  const onSubmit = (event) => {
    const text = nameFieldProblem(input.value);
    if (text === '') return;
    event.preventDefault();
    showProblem(text);
    input.focus();
  };
  input.addEventListener('input', onInput);
  dialog.addEventListener('submit', onSubmit);
  const pending = runModal(dialog, $('name-dialog-cancel'), changed);
  input.select();
  const answer = await pending;
  input.removeEventListener('input', onInput);
  dialog.removeEventListener('submit', onSubmit);
  const chosen = $('name-dialog-place-field').hidden ? place : $('name-dialog-place').value;
  setPlaces([], '');
  if (answer !== 'ok') return null;
  const name = input.value.trim();
  return name === '' ? null : { name, place: chosen };
}

// A list item of |text| with, when |mark| is set, a marker that says so
// (what changed elsewhere about it).
function markedItem(text, mark) {
  const li = document.createElement('li');
  li.textContent = text;
  if (mark) {
    const tag = document.createElement('span');
    tag.className = 'mark';
    tag.textContent = ` (${mark})`;
    li.append(tag);
  }
  return li;
}

// Asks to confirm |title|; |items| lists what else goes, each a name or
// { text, mark }.  |changed| says from the start what changed elsewhere.
// Resolves true or false.
export async function confirmAction({ title, text, items = [], confirm, changed = '' }) {
  $('confirm-dialog-title').textContent = title;
  $('confirm-dialog-text').textContent = text;
  const list = $('confirm-dialog-list');
  list.replaceChildren(...items.map((item) => (typeof item === 'string' ? markedItem(item, '')
    : markedItem(item.text, item.mark))));
  list.hidden = items.length === 0;
  $('confirm-dialog-ok').textContent = confirm;
  return (await runModal($('confirm-dialog'), $('confirm-dialog-cancel'), changed)) === 'ok';
}

function formatSize(size) {
  if (typeof size !== 'number' || !Number.isFinite(size)) return '';
  if (size < 1024) return `${size} B`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / (1024 * 1024)).toFixed(1)} MB`;
}

// Lets the user tick files of a project's data-file list.  |load| resolves
// with the list's entries ({path, size}) or rejects with an error whose
// message is shown in the dialog; |attached| are the paths that the node has
// now and start ticked (those missing from the list are shown too, so that
// saving keeps them unless they are unticked).  |marks| (path → text) marks
// the files that changed elsewhere, |changed| says so from the start.
// Resolves with the ticked paths, in list order, or null.
export async function chooseFiles({ title, note, load, attached, describeError, marks = new Map(), changed = '' }) {
  const dialog = $('files-dialog');
  const list = $('files-dialog-list');
  const filter = $('files-dialog-filter');
  const count = $('files-dialog-count');
  const alert = $('files-dialog-alert');
  const save = $('files-dialog-save');
  $('files-dialog-title').textContent = title;
  $('files-dialog-note').textContent = note;
  alert.replaceChildren();
  filter.value = '';
  list.replaceChildren();
  count.textContent = 'Loading the file list…';
  save.disabled = true;

  const rows = [];
  const updateCount = () => {
    const ticked = rows.filter((row) => row.box.checked).length;
    const shown = rows.filter((row) => !row.li.hidden).length;
    count.textContent = `${ticked} of ${rows.length} ticked` + (shown < rows.length ? ` · ${shown} shown` : '');
  };
  const onFilter = () => {
    const query = filter.value.normalize('NFC').toLowerCase();
    for (const row of rows) row.li.hidden = query !== '' && !row.folded.includes(query);
    updateCount();
  };
  const onChange = () => updateCount();
  // Enter in the filter box must not submit the dialog.
  const onFilterKey = (event) => { if (event.key === 'Enter') event.preventDefault(); };
  filter.addEventListener('input', onFilter);
  filter.addEventListener('keydown', onFilterKey);
  list.addEventListener('change', onChange);

  const pending = runModal(dialog, $('files-dialog-cancel'), changed);
  try {
    const entries = await load();
    const listed = new Set();
    const paths = [];
    const sizes = new Map();
    for (const entry of entries) {
      if (entry === null || typeof entry !== 'object' || typeof entry.path !== 'string' || listed.has(entry.path)) continue;
      listed.add(entry.path);
      paths.push(entry.path);
      sizes.set(entry.path, entry.size);
    }
    const unlisted = attached.filter((path) => !listed.has(path));
    const ticked = new Set(attached);
    for (const path of [...unlisted, ...paths]) {
      const li = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = ticked.has(path);
      const text = document.createElement('span');
      text.className = 'path';
      text.textContent = path;
      const extra = document.createElement('span');
      extra.className = 'size';
      extra.textContent = listed.has(path) ? formatSize(sizes.get(path)) : 'not in the file list';
      label.append(box, text);
      if (marks.has(path)) {
        const mark = document.createElement('span');
        mark.className = 'mark';
        mark.textContent = marks.get(path);
        label.append(mark);
      }
      label.append(extra);
      li.append(label);
      list.append(li);
      rows.push({ li, box, path, folded: path.normalize('NFC').toLowerCase() });
    }
    save.disabled = false;
    updateCount();
    if (rows.length === 0) count.textContent = 'The file list is empty.';
  } catch (error) {
    if (dialog.open) {
      alert.replaceChildren(...describeError(error));
      count.textContent = '';
    }
  }

  const answer = await pending;
  filter.removeEventListener('input', onFilter);
  filter.removeEventListener('keydown', onFilterKey);
  list.removeEventListener('change', onChange);
  if (answer !== 'ok' || save.disabled) return null;
  return rows.filter((row) => row.box.checked).map((row) => row.path);
}

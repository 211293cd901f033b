// A catalogue of about 1 MB (600 regions in 66 folders): it is shown whole,
// the filter narrows it correctly, and a change elsewhere is shown in place.
// The time to render it after its answer arrives, the time of each filter
// keystroke and the time of a live update after its answer are printed
// (median of 5 runs).  The figures are printed, not asserted.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage } from './support/browser.js';
import { serverAndBrowser } from './support/session.js';

const RUNS = 5;
const FOLDERS = 66;
const REGIONS_PER_FOLDER = 9;
const TOP_REGIONS = 6;
const TARGET_BYTES = 1024 * 1024;
const PROJECT = 'large';
const FILTER_TEXT = 'ion 1';

const NAMES = ['Region', '区域', 'Участок', 'Περιοχή', 'Zone'];

// Files are spread over the regions until the document reaches |TARGET_BYTES|.
function makeCatalogue() {
  const regions = [];
  let id = 1;
  const region = (folder, index, regionId) => ({
    name: `${NAMES[index % NAMES.length]} ${folder}-${index}`,
    dir: 0,
    id: regionId,
    files: [],
  });
  for (let f = 0; f < FOLDERS; f += 1) {
    const sub = [];
    for (let r = 0; r < REGIONS_PER_FOLDER; r += 1) sub.push(region(f + 1, r, r + 1));
    regions.push({ name: `District ${f + 1} 片区`, dir: 1, id, nextId: REGIONS_PER_FOLDER + 1, sub });
    id += 1;
  }
  for (let r = 0; r < TOP_REGIONS; r += 1) regions.push(region(0, r, id++));
  const doc = { regions, nextId: id };
  const all = regions.flatMap((node) => node.sub ?? [node]);
  let size = JSON.stringify(doc).length;
  for (let k = 0; size < TARGET_BYTES; k += 1) {
    const target = all[k % all.length];
    const file = `Data/Tile_+${String(k % 97).padStart(3, '0')}_+${String(k).padStart(4, '0')}/Tile_L${k % 23}.osgb`;
    target.files.push(file);
    size += file.length + 3;
  }
  return doc;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const ms = (value) => `${value.toFixed(1)} ms`;

let server;
let browser;
let doc;

serverAndBrowser((started) => {
  ({ server, browser } = started);
  doc = makeCatalogue();
  server.writeCatalogue(PROJECT, doc);
});

test('a 1 MB catalogue renders whole and filters correctly; timings printed', async () => {
  const bytes = JSON.stringify(doc).length;
  const regionCount = doc.regions.reduce((n, node) => n + (node.sub ? node.sub.length : 1), 0);
  const page = await openPage(browser);
  const url = `${server.url}/?depot=demo&prj=${PROJECT}`;

  const renders = [];
  for (let run = 0; run < RUNS; run += 1) {
    await page.goto(url);
    await page.waitForFunction(() => performance.getEntriesByName('catalogue-rendered').length > 0);
    renders.push(await page.evaluate(() => {
      const answer = performance.getEntriesByType('resource').find((entry) => entry.name.includes('/regions/get?'));
      return performance.getEntriesByName('catalogue-rendered')[0].startTime - answer.responseEnd;
    }));
  }
  assert.equal(await page.getByRole('treeitem').count(), FOLDERS + regionCount);
  const lastFolder = page.getByRole('treeitem', { name: `District ${FOLDERS} 片区 id ${FOLDERS} · ${REGIONS_PER_FOLDER} regions`, exact: true });
  assert.equal(await lastFolder.getAttribute('aria-expanded'), 'true');

  // What the filter must leave: the regions whose names hold the text, and their folders.
  const expected = [];
  for (const node of doc.regions) {
    const matches = (node.sub ?? []).filter((child) => child.name.toLowerCase().includes(FILTER_TEXT));
    if (node.name.toLowerCase().includes(FILTER_TEXT) || matches.length > 0) expected.push(node.name);
    for (const child of matches) expected.push(child.name);
  }
  const filter = page.getByRole('searchbox', { name: 'Filter by name' });
  const keystrokes = [];
  for (let run = 0; run < RUNS; run += 1) {
    await filter.fill('');
    await page.evaluate(() => performance.clearMeasures('filter'));
    await filter.focus();
    await page.keyboard.type(FILTER_TEXT.toUpperCase());
    const times = await page.evaluate(() => performance.getEntriesByName('filter').map((entry) => entry.duration));
    assert.equal(times.length, FILTER_TEXT.length, 'one measure per keystroke');
    keystrokes.push(times);
    const shown = await page.locator('[role="treeitem"]:visible > .row > .name').allTextContents();
    const names = [...new Set(shown)];
    assert.deepEqual(names.sort(), [...new Set(expected)].sort());
  }

  // A change elsewhere (one region renamed in the file), shown in place when
  // the page asks again (here on regaining the focus): the time from the
  // answer to the rendered tree, with the selection and the focus kept.
  await filter.fill('');
  const selected = page.getByRole('treeitem', { name: /^Zone 33-4 id 33-5 / });
  await selected.locator('.row').click();
  const updates = [];
  for (let run = 0; run < RUNS; run += 1) {
    const name = `Renamed ${run}`;
    doc.regions[10].sub[3].name = name;
    server.writeCatalogue(PROJECT, doc);
    await page.evaluate(() => { performance.clearMarks('catalogue-rendered'); performance.clearResourceTimings(); });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.getByRole('treeitem', { name: new RegExp(`^${name} id `) }).waitFor();
    updates.push(await page.evaluate(() => {
      const answer = performance.getEntriesByType('resource').filter((entry) => entry.name.includes('/regions/get?')).at(-1);
      return performance.getEntriesByName('catalogue-rendered').at(-1).startTime - answer.responseEnd;
    }));
    assert.equal(await selected.getAttribute('aria-selected'), 'true', 'the selection is kept');
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name')?.textContent), 'Zone 33-4',
      'the focus is kept');
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();

  const all = keystrokes.flat();
  const perRun = keystrokes.map((times) => median(times));
  console.log(`render of a ${(bytes / 1e6).toFixed(2)} MB catalogue (${regionCount} regions in ${FOLDERS} folders) ` +
    `after its answer arrived: median ${ms(median(renders))} of ${RUNS} runs [${renders.map(ms).join(', ')}] (target under 300 ms)`);
  console.log(`filter keystroke: median ${ms(median(perRun))} of ${RUNS} runs of ${FILTER_TEXT.length} keystrokes ` +
    `[run medians ${perRun.map(ms).join(', ')}], slowest ${ms(Math.max(...all))} (target under 50 ms)`);
  console.log(`live update of the ${(bytes / 1e6).toFixed(2)} MB catalogue after a change elsewhere, in place, ` +
    `selection and focus kept: median ${ms(median(updates))} of ${RUNS} runs [${updates.map(ms).join(', ')}] ` +
    '(aim under 150 ms after the answer)');
});

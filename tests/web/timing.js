// Prints the page's timings on a catalogue of real size (590 folders,
// 11,800 regions, about 1 MB) in Debian's chromium against the real server:
// the first render after the answer arrived, the filter per keystroke while
// "Block 4", "Block 123-7" and a name that matches nothing are typed,
// selecting a node and opening a dialog, and a live update in place.  Nothing is asserted; run by hand
// or by scripts/test-web's timing step:
//   node tests/web/timing.js
// Aims: first render under 300 ms, filter p95 under 50 ms, select and open
// a dialog under 50 ms.

import { launchBrowser } from './support/browser.js';
import { FOLDERS, REGIONS_PER_FOLDER, makeBigCatalogue } from './support/big_catalogue.js';
import { startServer } from './support/server.js';

const RUNS = 5;
const TYPED = ['Block 4', 'Block 123-7', 'Nothing is named so'];
const PROJECT = 'big';

const ms = (value) => `${value.toFixed(1)} ms`;

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const doc = makeBigCatalogue();
  server.writeCatalogue(PROJECT, doc);
  const bytes = JSON.stringify(doc).length;
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const url = `${server.url}/?depot=demo&prj=${PROJECT}`;

  const renders = [];
  for (let run = 0; run < RUNS; run += 1) {
    // Each run starts without the folded state the page keeps.
    await page.goto(`${server.url}/favicon.svg`);
    await page.evaluate(() => localStorage.clear());
    await page.goto(url);
    await page.waitForFunction(() => performance.getEntriesByName('catalogue-rendered').length > 0);
    renders.push(await page.evaluate(() => {
      const answer = performance.getEntriesByType('resource').find((entry) => entry.name.includes('/regions/get?'));
      return performance.getEntriesByName('catalogue-rendered')[0].startTime - answer.responseEnd;
    }));
  }

  const filter = page.getByRole('searchbox', { name: 'Filter by name' });
  const keystrokes = {};
  for (const text of TYPED) {
    keystrokes[text] = [];
    for (let run = 0; run < RUNS; run += 1) {
      await filter.fill('');
      await page.evaluate(() => performance.clearMeasures('filter'));
      await filter.focus();
      await page.keyboard.type(text);
      keystrokes[text].push(...await page.evaluate(() => performance.getEntriesByName('filter').map((entry) => entry.duration)));
    }
  }
  await filter.fill('');

  // From a click on a node's row to the rename dialog open and laid out, in
  // the page, with no round trip to the test in between.
  const opens = [];
  for (let run = 0; run < RUNS; run += 1) {
    const key = `${FOLDERS - run}-${REGIONS_PER_FOLDER}`;
    await page.evaluate((folder) => {
      const item = document.querySelector(`[data-key="${folder}"]`);
      item.scrollIntoView();
      if (item.getAttribute('aria-expanded') === 'false') item.querySelector('.toggle').click();
    }, String(FOLDERS - run));
    await page.locator(`[data-key="${key}"]`).waitFor();
    opens.push(await page.evaluate((wanted) => {
      const start = performance.now();
      document.querySelector(`[data-key="${wanted}"] .row`).click();
      document.getElementById('rename').click();
      void document.getElementById('name-dialog').offsetHeight;
      return performance.now() - start;
    }, key));
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  }

  // A change elsewhere (one region renamed in the file), shown in place when
  // the page asks again (here on regaining the focus): from the answer to the
  // rendered tree.
  const updates = [];
  for (let run = 0; run < RUNS; run += 1) {
    const name = `Renamed ${run}`;
    doc.regions[FOLDERS - 1].sub[0].name = name;
    server.writeCatalogue(PROJECT, doc);
    await page.evaluate(() => { performance.clearMarks('catalogue-rendered'); performance.clearResourceTimings(); });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction((wanted) => [...document.querySelectorAll('#tree .name')].some((e) => e.textContent === wanted), name);
    updates.push(await page.evaluate(() => {
      const answer = performance.getEntriesByType('resource').filter((entry) => entry.name.includes('/regions/get?')).at(-1);
      return performance.getEntriesByName('catalogue-rendered').at(-1).startTime - answer.responseEnd;
    }));
  }

  const all = Object.values(keystrokes).flat();
  console.log(`catalogue: ${(bytes / 1e6).toFixed(2)} MB, ${FOLDERS} folders, ${FOLDERS * REGIONS_PER_FOLDER} regions`);
  console.log(`first render after the answer arrived: median ${ms(quantile(renders, 0.5))} of ${RUNS} runs ` +
    `[${renders.map(ms).join(', ')}] (aim under 300 ms)`);
  for (const text of TYPED) {
    const times = keystrokes[text];
    console.log(`filter typing "${text}": p95 ${ms(quantile(times, 0.95))}, median ${ms(quantile(times, 0.5))}, ` +
      `slowest ${ms(Math.max(...times))} over ${times.length} keystrokes`);
  }
  console.log(`filter per keystroke, all: p95 ${ms(quantile(all, 0.95))} over ${all.length} keystrokes (aim under 50 ms)`);
  console.log(`select a node and open its dialog: median ${ms(quantile(opens, 0.5))}, slowest ${ms(Math.max(...opens))} ` +
    `of ${RUNS} runs (aim under 50 ms)`);
  console.log(`live update after a change elsewhere, in place: median ${ms(quantile(updates, 0.5))} of ${RUNS} runs ` +
    `[${updates.map(ms).join(', ')}] after the answer`);
} finally {
  await browser.close();
  await server.stop();
}

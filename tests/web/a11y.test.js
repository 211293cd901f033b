// axe-core on the page in each of its states, in the light and the dark
// scheme: every rule of WCAG 2.0, 2.1 and 2.2 A and AA, the best practices
// and the experimental rules, none left out.  Any violation fails.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { AxeBuilder } from '@axe-core/playwright';

import { openPage } from './support/browser.js';
import { serverAndBrowser } from './support/session.js';
import { treeItem } from './support/tree.js';

const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice', 'experimental'];
const DEMO = '演示项目';

let server;
let browser;

serverAndBrowser((started) => ({ server, browser } = started));

const item = treeItem;

async function open(page) {
  await page.goto(`${server.url}/?depot=demo&prj=${encodeURIComponent(DEMO)}`);
  await page.getByRole('tree').waitFor();
}

// Another editor renames the region that select() selects.
function renameElsewhere() {
  const doc = server.readCatalogue(DEMO);
  doc.regions[0].sub[0].name = 'Clock Tower';
  server.writeCatalogue(DEMO, doc);
}

async function select(page) {
  await open(page);
  await item(page, '钟楼片区').locator('.row').click();
}

// Each state: how to reach it, and what must be on screen in it.
const STATES = [
  ['loaded', open],
  ['selected', select],
  ['name dialog', async (page) => {
    await select(page);
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill('   ');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').getByText('blanks only').waitFor();
  }],
  ['confirm dialog', async (page) => {
    await select(page);
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByRole('dialog').waitFor();
  }],
  ['files dialog', async (page) => {
    await select(page);
    await page.getByRole('button', { name: 'Attach files', exact: true }).click();
    await page.getByRole('dialog').getByRole('checkbox').first().waitFor();
  }],
  ['alert', async (page) => {
    await page.goto(`${server.url}/?depot=demo&prj=nothere`);
    await page.getByRole('alert').filter({ hasText: 'project or depot not found' }).waitFor();
  }],
  ['start', async (page) => {
    await page.goto(`${server.url}/?depot=demo&prj=harbour`);
    await page.getByRole('tree').waitFor();
    await page.goto(`${server.url}/`);
    await page.getByRole('region', { name: 'Projects of the depot “demo”' }).waitFor();
    await page.getByRole('region', { name: 'Opened lately in this browser' }).waitFor();
  }],
  ['field problem', async (page) => {
    await page.goto(`${server.url}/`);
    await page.getByRole('textbox', { name: 'Project' }).fill('a&b');
    await page.getByText('a request cannot carry').waitFor();
  }],
  ['empty filter', async (page) => {
    await open(page);
    await page.getByRole('searchbox', { name: 'Filter by name' }).fill('nothing like this');
    await page.getByText('No match', { exact: true }).waitFor();
  }],
  ['dialog with a change elsewhere', async (page) => {
    await select(page);
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    renameElsewhere();
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.getByRole('dialog').getByRole('status').filter({ hasText: 'changed elsewhere' }).waitFor();
  }],
  ['conflict', async (page) => {
    await select(page);
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill('Bell Tower');
    renameElsewhere();
    await page.getByRole('dialog').getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByRole('alert').getByRole('button', { name: 'Apply again' }).waitFor();
  }],
  ['merged attach dialog', async (page) => {
    await select(page);
    await page.getByRole('button', { name: 'Attach files', exact: true }).click();
    await page.getByRole('dialog').getByRole('checkbox').nth(1).check();
    const doc = server.readCatalogue(DEMO);
    doc.regions[0].sub[0].files.push('Data/Tile_+001_+001/Tile_+001_+001.osgb');
    server.writeCatalogue(DEMO, doc);
    await page.getByRole('dialog').getByRole('button', { name: 'Save' }).click();
    await page.getByRole('alert').getByRole('button', { name: 'Apply again' }).click();
    await page.getByRole('dialog').getByText('attached elsewhere').waitFor();
  }],
  ['another place for a typed name', async (page) => {
    await open(page);
    await item(page, '老城区').locator('.row').first().click();
    await page.getByRole('button', { name: 'Add region', exact: true }).click();
    await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill('Typed');
    const doc = server.readCatalogue(DEMO);
    doc.regions.splice(0, 1);
    server.writeCatalogue(DEMO, doc);
    await page.getByRole('dialog').getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByRole('dialog').getByRole('combobox', { name: 'Place' }).waitFor();
  }],
  ['history panel', async (page) => {
    await select(page);
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill('Bell Tower');
    await page.getByRole('dialog').getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Renamed to' }).waitFor();
    await page.getByRole('button', { name: 'History', exact: true }).click();
    const first = page.locator('#history-list .record').last();
    await first.getByRole('button', { name: 'Compare with now' }).click();
    await first.getByRole('button', { name: 'Restore this version' }).waitFor();
    await page.getByRole('button', { name: 'Undo', exact: true }).waitFor();
  }],
  ['360 px', async (page) => {
    await page.setViewportSize({ width: 360, height: 740 });
    await select(page);
  }],
];

test('axe reports no violation in any state, light or dark', async () => {
  const found = [];
  for (const scheme of ['light', 'dark']) {
    for (const [state, reach] of STATES) {
      server.resetDepot();
      const page = await openPage(browser, { colorScheme: scheme });
      // The conflict's refused change is a failed load to the browser.
      page.expectedNetworkErrors.push(/status of 412/);
      await reach(page);
      const results = await new AxeBuilder({ page }).withTags(TAGS).analyze();
      for (const violation of results.violations) {
        const where = violation.nodes.map((node) => node.target.join(' ')).join(', ');
        found.push(`${scheme}, ${state}: ${violation.id} (${violation.impact}) at ${where}`);
      }
      assert.ok(results.passes.length > 0, `${scheme}, ${state}: axe ran its rules`);
      assert.deepEqual(page.problems, [], `${scheme}, ${state}: the page logged errors`);
      await page.context().close();
    }
  }
  assert.deepEqual(found, []);
});

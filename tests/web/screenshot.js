// Takes docs/screenshot.png: the demo's catalogue in the page, with a region
// selected.  Run by hand after a change to the page's look:
//   node tests/web/screenshot.js
// The Chinese names need a CJK font (Debian's fonts-wqy-microhei, say).

import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { launchBrowser } from './support/browser.js';
import { repoRoot, startServer } from './support/server.js';
import { treeItem } from './support/tree.js';

let fonts = '';
try {
  fonts = execFileSync('fc-list', [':lang=zh'], { encoding: 'utf8' });
} catch {
  // fc-list missing: the check below says so.
}
if (fonts.trim() === '') console.warn('screenshot: no CJK font is installed; Chinese names will show as boxes');

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 520 }, deviceScaleFactor: 1 });
  await page.goto(`${server.url}/?depot=demo&prj=${encodeURIComponent('演示项目')}`);
  await treeItem(page, '新区规划').locator('.row').click();
  await page.mouse.move(0, 0);
  const file = path.join(repoRoot, 'docs', 'screenshot.png');
  await page.screenshot({ path: file });
  console.log(`wrote ${path.relative(repoRoot, file)}`);
} finally {
  await browser.close();
  await server.stop();
}

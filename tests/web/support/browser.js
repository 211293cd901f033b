// Debian's chromium, headless, driven by playwright-core.  Nothing here
// downloads a browser: the executable is the one on PATH (or CHROMIUM).

import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium is not installed (scripts/install-deps installs it)');
  }
}

// |extraArgs| go to chromium after the ones below.
export async function launchBrowser(extraArgs = []) {
  const args = [
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-gpu',
    '--disable-quic',
  ];
  // Chromium's sandbox cannot start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: [...args, ...extraArgs] });
}

// A new page that records console errors and uncaught exceptions in
// |page.problems|.  Network messages for requests the test provokes on
// purpose are left out by the test through |page.expectNetworkErrors|.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 }, ...options });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  page.problems = [];
  page.expectedNetworkErrors = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = message.text();
    if (page.expectedNetworkErrors.some((pattern) => pattern.test(text))) return;
    page.problems.push(`console: ${text}`);
  });
  page.on('pageerror', (error) => page.problems.push(`uncaught: ${error.message}`));
  return page;
}

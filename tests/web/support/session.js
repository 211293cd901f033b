// One orvel-server on a scratch copy of the demo and one browser for a test
// file: started before its first test (|ready| is then called with them),
// stopped after its last.

import { after, before } from 'node:test';

import { launchBrowser } from './browser.js';
import { startServer } from './server.js';

export function serverAndBrowser(ready) {
  const session = { server: null, browser: null };
  before(async () => {
    session.server = await startServer();
    session.browser = await launchBrowser();
    await ready(session);
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.stop();
  });
}

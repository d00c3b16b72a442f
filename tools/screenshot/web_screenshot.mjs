// node tools/screenshot/web_screenshot.mjs DIR: the page's three tabs as a
// visitor first sees them, with the emulated cartridge plugged in and
// granted, as web-tab1-multigame-menu.png, web-tab2-quorvel.png and
// web-tab3-game.png in DIR: Chromium's own pictures of a 1280 x 800 window
// (a laptop's browser), headless, under the virtual cartridge of the native
// build. scripts/screenshot runs it once scripts/web-tests has built the
// builds and installed the node modules (QUORVEL_BUILD_DIR and
// QUORVEL_WEB_BUILD_DIR as for the tests).
import fs from 'node:fs';
import path from 'node:path';

import { webBuildDir, withBrowser } from '../../tests/web/harness.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node tools/screenshot/web_screenshot.mjs DIR');
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

const site = path.join(webBuildDir, 'web', 'site');
const tabs = [
  ['TabSheet1', 'web-tab1-multigame-menu.png'],
  ['TabSheet2', 'web-tab2-quorvel.png'],
  ['TabSheet3', 'web-tab3-game.png'],
];

await withBrowser({ site }, async (session) => {
  const tab = await session.browser.newPage();
  await tab.setViewport({ width: 1280, height: 800, deviceScaleFactor: 1 });
  await tab.goto(session.url, { waitUntil: 'load' });
  await tab.waitForFunction(() => document.documentElement.dataset.state === 'idle', { timeout: 60000 });
  // Once the browser has found the granted cartridge, the page offers no
  // connect button.
  await tab.waitForFunction(() => document.getElementById('ConnectButton').hidden, { timeout: 15000 });
  for (const [sheet, name] of tabs) {
    await tab.click(`[role=tab][aria-controls=${sheet}]`);
    // The focus ring the click leaves is not what a visitor sees first.
    await tab.evaluate(() => document.activeElement?.blur());
    await tab.mouse.move(0, 0);
    const file = path.join(out, name);
    await tab.screenshot({ path: file });
    console.log(file);
  }
});

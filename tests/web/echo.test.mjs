// The harness and the emulation on their own: plain WebUSB in Chromium finds
// the granted cartridge and gets an echo back; with none plugged in, nothing.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { withBrowser } from './harness.mjs';

const site = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');

test('the granted cartridge is found and echoes a pattern', async () => {
  await withBrowser({ site }, async (session) => {
    const tab = await session.page();
    const devices = await tab.evaluate(() => window.listGranted());
    assert.deepEqual(
      devices,
      [{ vendorId: 0x0a3c, productId: 0x0004, serialNumber: 'QVEMU0001', productName: 'Quorvel cartridge (emulated)' }],
      session.output(),
    );
    assert.equal(await tab.evaluate(() => window.echoOnce(7)), true, session.output());
    // Opened again, it answers again: the first close let go of it.
    assert.equal(await tab.evaluate(() => window.echoOnce(8)), true, session.output());
  });
});

test('with no cartridge plugged in nothing is found', async () => {
  await withBrowser({ site, cartridges: 0 }, async (session) => {
    const tab = await session.page();
    assert.deepEqual(await tab.evaluate(() => window.listGranted()), [], session.output());
  });
});

test('without the grant the cartridge stays hidden from the page', async () => {
  await withBrowser({ site, grant: false }, async (session) => {
    const tab = await session.page();
    assert.deepEqual(await tab.evaluate(() => window.listGranted()), [], session.output());
  });
});

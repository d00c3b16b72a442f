// The page against the desktop on the same emulated cartridge: an 8 MiB PRG
// read by the WebUSB backend in headless Chromium (the probe of tests/web,
// timed in the page) and by `quorvel-cli read prg -o FILE` under the virtual
// cartridge (the whole program, less a `quorvel-cli detect` run that stands
// for starting up). Prints the best of a few runs of each and their ratio.
// Usage: node bench/web_read.mjs [RUNS]   (after scripts/web-tests has built
// both builds and installed the node modules; QUORVEL_BUILD_DIR and
// QUORVEL_WEB_BUILD_DIR as for the tests)
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { buildDir, webBuildDir, withBrowser } from '../tests/web/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const kFlashSize = 8 * 1024 * 1024;
const keep = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-web-bench-'));
const prg = crypto.randomBytes(kFlashSize);
fs.writeFileSync(path.join(keep, 'prg.bin'), prg);
const virtualCartridge = path.join(buildDir, 'testing', 'quorvel-virtual-cartridge');
const cli = path.join(buildDir, 'cli', 'quorvel-cli');

function timedCli(words) {
  const started = process.hrtime.bigint();
  const result = spawnSync(virtualCartridge, ['--keep', keep, '--window', cli, '--', ...words], { encoding: 'utf8' });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (result.status !== 0) throw new Error(`quorvel-cli ${words.join(' ')} failed: ${result.stderr}`);
  return seconds;
}

async function pageRead() {
  const site = path.join(webBuildDir, 'tests', 'web', 'probe-site');
  return withBrowser({ site, cartridgeArgs: ['--keep', keep] }, async (session) => {
    const tab = await session.page();
    await tab.waitForFunction(() => window.probeReady === true, { timeout: 20000 });
    return tab.evaluate(async () => {
      await window.probe('probe_start', 5000);
      if ((await window.probe('probe_connect')) !== 0) throw new Error('no cartridge');
      const started = performance.now();
      const status = await window.probe('probe_read_prg');
      const seconds = (performance.now() - started) / 1000;
      await window.probe('probe_stop');
      if (status !== 0) throw new Error(`the read failed: ${status}`);
      return seconds;
    });
  });
}

try {
  const out = path.join(keep, 'read.bin');
  let cliBest = Infinity;
  let pageBest = Infinity;
  for (let i = 0; i < runs; i++) {
    const whole = timedCli(['read', 'prg', '-o', out]);
    if (!fs.readFileSync(out).equals(prg)) throw new Error('quorvel-cli read something else');
    cliBest = Math.min(cliBest, whole - timedCli(['detect']));
    pageBest = Math.min(pageBest, await pageRead());
  }
  console.log(`8 MiB PRG read, best of ${runs}:`);
  console.log(`  quorvel-cli read prg:  ${cliBest.toFixed(2)} s`);
  console.log(`  page (WebUSB backend): ${pageBest.toFixed(2)} s`);
  console.log(`  page / cli:            ${(pageBest / cliBest).toFixed(2)}`);
} finally {
  fs.rmSync(keep, { recursive: true, force: true });
}

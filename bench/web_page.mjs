// The page against the desktop on the same emulated cartridge, in one run:
//   (a) the 8 MiB PRG read of the real page in headless Chromium (Read on
//       the tab "Quorvel", the save picker answered with a file of the
//       origin's private file system; timed from the click until the page
//       is idle again with the whole file written, whose bytes are checked)
//       against `quorvel-cli read prg -o FILE` under the virtual cartridge
//       (the whole program, less a `quorvel-cli detect` run that stands for
//       starting up), and their ratio;
//   (b) the same read by the WebUSB backend alone (the probe of tests/web),
//       which tells the backend's share from the page's;
//   (c) the time from the start of loading the page to its first Detect
//       done ("Quorvel is present!"), Detect clicked as soon as the page is
//       idle;
//   (d) what a visitor downloads: the site's files, and the core's
//       quorvel.wasm + quorvel.js compressed by gzip -9 and brotli.
// Each timed figure is the best of a few runs, each run in a fresh browser
// profile. The machine's load is printed beside them: other work on the
// machine slows the browser more than the command line.
// Usage: node bench/web_page.mjs [RUNS]   (after scripts/web-tests has built
// both builds and installed the node modules; QUORVEL_BUILD_DIR and
// QUORVEL_WEB_BUILD_DIR as for the tests)
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { buildDir, webBuildDir, withBrowser } from '../tests/web/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const kFlashSize = 8 * 1024 * 1024;
const kRatioTarget = 1.2;
const site = path.join(webBuildDir, 'web', 'site');
const probeSite = path.join(webBuildDir, 'tests', 'web', 'probe-site');
const keep = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-web-bench-'));
const prg = crypto.randomBytes(kFlashSize);
const prgDigest = crypto.createHash('sha256').update(prg).digest('hex');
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

function cliRead() {
  const out = path.join(keep, 'read.bin');
  const whole = timedCli(['read', 'prg', '-o', out]);
  if (!fs.readFileSync(out).equals(prg)) throw new Error('quorvel-cli read something else');
  fs.rmSync(out);
  return whole - timedCli(['detect']);
}

// Before the page's own scripts: the save picker answers with a file of the
// private file system, and the moments the page first turns idle and first
// logs the cartridge's presence are noted (performance.now() counts from
// the start of the navigation).
function instrumentPage() {
  window.showSaveFilePicker = async ({ suggestedName }) => {
    window.pickedName = suggestedName;
    return (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
  };
  window.benchMarks = {};
  const note = () => {
    const marks = window.benchMarks;
    if (marks.idle === undefined && document.documentElement?.dataset.state === 'idle') marks.idle = performance.now();
    const memo = document.getElementById('Memo1');
    if (marks.present === undefined && memo && /Quorvel is present!/.test(memo.value)) marks.present = performance.now();
    if (marks.present === undefined) setTimeout(note, 2);
  };
  note();
}

// In the page: clicks Read and resolves, once the page has been busy and is
// idle again, to the seconds taken and the picked file's size and digest.
async function readInPage() {
  const root = document.documentElement;
  const started = performance.now();
  const done = new Promise((resolve) => {
    let wasBusy = false;
    const watch = new MutationObserver(() => {
      if (root.dataset.state === 'busy') wasBusy = true;
      else if (wasBusy && root.dataset.state === 'idle') {
        watch.disconnect();
        resolve(performance.now());
      }
    });
    watch.observe(root, { attributes: true, attributeFilter: ['data-state'] });
  });
  document.getElementById('BitBtn2').click();
  const ended = await done;
  const file = await (await (await navigator.storage.getDirectory()).getFileHandle(window.pickedName)).getFile();
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await file.arrayBuffer()));
  return {
    seconds: (ended - started) / 1000,
    size: file.size,
    digest: [...digest].map((b) => b.toString(16).padStart(2, '0')).join(''),
    log: document.getElementById('Memo1').value,
  };
}

// One fresh browser: the page loaded, Detect, then the read.
async function pageRun() {
  return withBrowser({ site, cartridgeArgs: ['--keep', keep] }, async (session) => {
    const tab = await session.browser.newPage();
    tab.on('pageerror', (error) => console.error(`[page error] ${error.message}`));
    await tab.evaluateOnNewDocument(instrumentPage);
    await tab.goto(session.url, { waitUntil: 'load' });
    await tab.waitForFunction(() => window.benchMarks.idle !== undefined, { timeout: 60000, polling: 2 });
    // The browser may find the granted cartridge after the page is idle:
    // then Detect says it is not found, and is clicked again.
    for (let tries = 0; tries < 50; ++tries) {
      await tab.click('#BitBtn1');
      await tab.waitForFunction(() => document.documentElement.dataset.state === 'idle', { polling: 2 });
      if (await tab.evaluate(() => window.benchMarks.present !== undefined)) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const marks = await tab.evaluate(() => window.benchMarks);
    if (marks.present === undefined) throw new Error(`Detect never found the cartridge\n${session.output()}`);
    await tab.click('#RadioGroup1 input[value=PRG]');
    const read = await tab.evaluate(readInPage);
    if (read.size !== kFlashSize || read.digest !== prgDigest) {
      throw new Error(`the page read ${read.size} other bytes\n${read.log}\n${session.output()}`);
    }
    return { read: read.seconds, idle: marks.idle / 1000, present: marks.present / 1000 };
  });
}

async function probeRead() {
  return withBrowser({ site: probeSite, cartridgeArgs: ['--keep', keep] }, async (session) => {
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

function gzipSize(bytes) {
  const gzip = spawnSync('gzip', ['-9', '-c'], { input: bytes, maxBuffer: 1 << 30 });
  if (gzip.status === 0) return gzip.stdout.length;
  return zlib.gzipSync(bytes, { level: 9 }).length;
}

function brotliSize(bytes) {
  const options = { [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY };
  return zlib.brotliCompressSync(bytes, { params: options }).length;
}

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

function printDownload() {
  const names = fs.readdirSync(site).filter((name) => fs.statSync(path.join(site, name)).isFile()).sort();
  let total = 0;
  console.log("(d) the page's download, the files of build-web/web/site/");
  for (const name of names) {
    const size = fs.statSync(path.join(site, name)).size;
    total += size;
    console.log(`    ${name.padEnd(16)} ${kib(size).padStart(12)}`);
  }
  console.log(`    ${'all files'.padEnd(16)} ${kib(total).padStart(12)}`);
  const core = Buffer.concat(['quorvel.wasm', 'quorvel.js'].map((name) => fs.readFileSync(path.join(site, name))));
  console.log(`    quorvel.wasm + quorvel.js: ${kib(core.length)}   gzip -9 ${kib(gzipSize(core))}` +
    `   brotli ${kib(brotliSize(core))}`);
}

const loadText = () => os.loadavg().map((n) => n.toFixed(2)).join(' ');

try {
  const loadBefore = loadText();
  const best = { cli: Infinity, page: Infinity, probe: Infinity, idle: Infinity, present: Infinity };
  // Each run's own page / cli: the two reads of a run come one after the
  // other, under much the same load.
  const runRatios = [];
  for (let i = 0; i < runs; i++) {
    const cliSeconds = cliRead();
    best.cli = Math.min(best.cli, cliSeconds);
    const page = await pageRun();
    runRatios.push(page.read / cliSeconds);
    best.page = Math.min(best.page, page.read);
    best.idle = Math.min(best.idle, page.idle);
    best.present = Math.min(best.present, page.present);
    best.probe = Math.min(best.probe, await probeRead());
  }
  const ratio = best.page / best.cli;
  console.log(`(a) 8 MiB PRG read, emulated cartridge, best of ${runs} runs`);
  console.log(`    quorvel-cli read prg ${best.cli.toFixed(3)} s   page ${best.page.toFixed(3)} s` +
    `   ratio ${ratio.toFixed(3)}   target <= ${kRatioTarget}: ${ratio <= kRatioTarget ? 'met' : 'NOT met'}`);
  runRatios.sort((x, y) => x - y);
  console.log(`    each run's page / cli: ${runRatios.map((r) => r.toFixed(3)).join(' ')}` +
    `   median ${runRatios[Math.floor(runRatios.length / 2)].toFixed(3)}`);
  console.log(`(b) the same read by the WebUSB backend alone (probe page): ${best.probe.toFixed(3)} s` +
    `   page / probe ${(best.page / best.probe).toFixed(3)}`);
  console.log(`(c) from the start of loading: page idle ${best.idle.toFixed(3)} s` +
    `   first Detect done ${best.present.toFixed(3)} s (best of ${runs})`);
  printDownload();
  console.log(`load average (1, 5, 15 min): before ${loadBefore}   after ${loadText()}   on ${os.cpus().length} cores`);
} finally {
  fs.rmSync(keep, { recursive: true, force: true });
}

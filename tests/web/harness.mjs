// The browser tests' harness: Debian's Chromium, headless, under the virtual
// cartridge, granted the cartridge without a prompt, driven by puppeteer-core.
//
//   import { withBrowser } from './harness.mjs';
//   await withBrowser({ site: FOLDER }, async ({ browser, url, page }) => {
//     const tab = await page();            // a new tab, already at `url`
//     ...
//   });
//
// One session: a static server for FOLDER on 127.0.0.1 at a free port, the
// managed policy file that grants 0a3c:0004 to that origin (through sudo when
// not root), and Chromium started by quorvel-virtual-cartridge of the build
// folder with a fresh profile. At the end (also when the test fails, throws,
// or the run gets Ctrl-C) the browser is closed, the policy file removed and
// the server stopped; the end then fails if a browser process or the policy
// file is still there.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '..', '..');
// The native build (quorvel-virtual-cartridge, quorvel-cli) and the web build.
export const buildDir = path.resolve(process.env.QUORVEL_BUILD_DIR ?? path.join(sourceDir, 'build'));
export const webBuildDir = path.resolve(process.env.QUORVEL_WEB_BUILD_DIR ?? path.join(sourceDir, 'build-web'));

const kPolicyDir = '/etc/chromium/policies/managed';
const kVendorId = 0x0a3c;
const kProductId = 0x0004;
const isRoot = process.getuid?.() === 0;

const kMimeTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
  '.xml': 'application/xml',
  '.dat': 'application/octet-stream',
  '.nes': 'application/octet-stream',
};

// Serves `folder` on 127.0.0.1 at a free port; resolves to the server.
export async function serveFolder(folder) {
  const root = path.resolve(folder);
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let file = path.join(root, decodeURIComponent(url.pathname));
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    fs.readFile(file, (error, body) => {
      if (error) {
        response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
        return;
      }
      const type = kMimeTypes[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
      response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return server;
}

// The managed policy that lets the origin use the cartridge with no prompt.
export function policyFileFor(port) {
  return path.join(kPolicyDir, `quorvel-test-${port}.json`);
}

function asRoot(command) {
  const result = isRoot
    ? spawnSync(command[0], command.slice(1), { stdio: 'inherit' })
    : spawnSync('sudo', ['-n', ...command], { stdio: 'inherit' });
  if (result.status !== 0) throw new Error(`${isRoot ? '' : 'sudo '}${command.join(' ')} failed`);
}

// Chromium reads every file of the managed folder, and when two set the same
// policy the one last in name order wins; it also reloads them whenever the
// folder changes. Sessions that run at once (several test runs on one
// machine) would then take the grant from each other. So each session's file
// holds the origins of every quorvel-test file present, and a new session
// rewrites those files with its own origin added, under a lock: whichever
// file wins, it grants every running session.
const kPolicyLock = path.join(os.tmpdir(), 'quorvel-chromium-policy.lock');

// Synchronous, for the removal on the way out of a Ctrl-C too.
function withPolicyLock(body) {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      fs.closeSync(fs.openSync(kPolicyLock, 'wx'));
      break;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
      // A lock older than a few seconds belongs to a run that died holding it.
      try {
        if (Date.now() - fs.statSync(kPolicyLock).mtimeMs > 5000) fs.rmSync(kPolicyLock, { force: true });
      } catch {
        // taken away meanwhile
      }
      if (Date.now() > deadline) throw new Error(`${kPolicyLock} stays taken`);
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
    }
  }
  try {
    return body();
  } finally {
    fs.rmSync(kPolicyLock, { force: true });
  }
}

function grantedOrigins(file) {
  try {
    const policy = JSON.parse(fs.readFileSync(file, 'utf8'));
    return (policy.WebUsbAllowDevicesForUrls ?? []).flatMap((entry) => entry.urls ?? []);
  } catch {
    return [];
  }
}

function writePolicy(file, origins) {
  const policy = {
    WebUsbAllowDevicesForUrls: [{ devices: [{ vendor_id: kVendorId, product_id: kProductId }], urls: origins }],
  };
  const staged = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-policy-')), 'policy.json');
  fs.writeFileSync(staged, JSON.stringify(policy));
  try {
    asRoot(['install', '-D', '-m', '644', staged, file]);
  } finally {
    fs.rmSync(path.dirname(staged), { recursive: true, force: true });
  }
}

export function installPolicy(port) {
  const file = policyFileFor(port);
  noteForTheRun('policies', file);
  withPolicyLock(() => {
    const others = fs.existsSync(kPolicyDir)
      ? fs
          .readdirSync(kPolicyDir)
          .filter((name) => /^quorvel-test-\d+\.json$/.test(name))
          .map((name) => path.join(kPolicyDir, name))
          .filter((other) => other !== file)
      : [];
    const origins = new Set([`http://127.0.0.1:${port}`]);
    for (const other of others) for (const origin of grantedOrigins(other)) origins.add(origin);
    writePolicy(file, [...origins]);
    for (const other of others) {
      // A file whose session has just removed it stays removed.
      if (fs.existsSync(other) && grantedOrigins(other).length < origins.size) writePolicy(other, [...origins]);
    }
  });
  return file;
}

// Synchronous, so that it also runs on the way out of a Ctrl-C.
// Under the lock, so that no session starting meanwhile writes it again.
export function removePolicy(file) {
  withPolicyLock(() => {
    if (!fs.existsSync(file)) return;
    if (isRoot) fs.rmSync(file, { force: true });
    else spawnSync('sudo', ['-n', 'rm', '-f', file], { stdio: 'inherit' });
  });
}

// scripts/web-tests gives the run a folder of its own (QUORVEL_WEB_RUN_DIR)
// and checks after the last test that nothing noted there was left behind.
function noteForTheRun(kind, text) {
  const dir = process.env.QUORVEL_WEB_RUN_DIR;
  if (dir) fs.appendFileSync(path.join(dir, kind), `${text}\n`);
}

// The processes that carry `marker` in their environment (each session
// gives its browser a QUORVEL_WEB_SESSION of its own, which every process the
// browser starts inherits) or on their command line.
export function processesHolding(marker) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let words;
    try {
      words = fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1').split('\0');
      words.push(...fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0'));
    } catch {
      continue;  // ended meanwhile, or not ours to read
    }
    if (words.some((word) => word.includes(marker))) found.push(Number(entry));
  }
  return found;
}

// Waits until no process carries the marker (a browser's helpers end a
// moment after it); the ones still there after the limit.
async function awaitNoneHolding(marker, limitMs) {
  const deadline = Date.now() + limitMs;
  let left = processesHolding(marker);
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = processesHolding(marker);
  }
  return left;
}

function chromiumArguments(profile) {
  const words = [
    '--headless=new',
    '--remote-debugging-port=0',
    `--user-data-dir=${profile}`,
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-gpu',
    '--disable-quic',
  ];
  if (isRoot) words.push('--no-sandbox');
  return words;
}

async function awaitDevToolsPort(profile, started, limitMs) {
  const file = path.join(profile, 'DevToolsActivePort');
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (started.exitCode !== null) throw new Error(`the browser ended at start (exit ${started.exitCode})`);
    try {
      const [port, endpoint] = fs.readFileSync(file, 'utf8').split('\n');
      if (port && endpoint) return `ws://127.0.0.1:${port.trim()}${endpoint.trim()}`;
    } catch {
      // not written yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`no ${file} after ${limitMs} ms`);
}

const liveSessions = new Set();

// Ctrl-C or a kill: every session ends as it would at the end of its test,
// as far as that can be done synchronously, then the run stops.
function endAllAndExit(signal) {
  for (const session of liveSessions) session.tearDownNow();
  process.exit(signal === 'SIGINT' ? 130 : 143);
}
let signalsHandled = false;
function handleSignals() {
  if (signalsHandled) return;
  signalsHandled = true;
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => endAllAndExit(signal));
  process.on('exit', () => {
    for (const session of liveSessions) session.tearDownNow();
  });
}

// Options:
//   site         the folder to serve (index.html is its entry)
//   cartridges   how many emulated cartridges (default 1; 0: none plugged in)
//   cartridgeArgs further words for quorvel-virtual-cartridge ('--unplug-after', '1:40', '--keep', DIR)
//   grant        whether the policy file is installed (default true)
//   startLimitMs how long the browser may take to start (default 30 s)
// Resolves to the session: { browser, url, port, page(), output(), close() }.
export async function startBrowser(options) {
  handleSignals();
  const session = new Session();
  liveSessions.add(session);
  try {
    await session.start(options);
  } catch (error) {
    await session.close().catch(() => {});
    throw error;
  }
  return session;
}

// Runs body(session) and ends the session whatever happens; an error at the
// end (something left behind) fails the test even when the body passed.
export async function withBrowser(options, body) {
  const session = await startBrowser(options);
  let failure;
  try {
    return await body(session);
  } catch (error) {
    failure = error;
    throw error;
  } finally {
    try {
      await session.close();
    } catch (error) {
      if (!failure) throw error;
    }
  }
}

class Session {
  constructor() {
    this.server = null;
    this.policyFile = null;
    this.profile = null;
    this.started = null;
    this.browser = null;
    this.log = '';
  }

  async start({ site, cartridges = 1, cartridgeArgs = [], grant = true, startLimitMs = 30000 }) {
    const virtualCartridge = path.join(buildDir, 'testing', 'quorvel-virtual-cartridge');
    if (!fs.existsSync(virtualCartridge)) throw new Error(`${virtualCartridge} is not built`);
    const chromium = process.env.QUORVEL_CHROMIUM ?? '/usr/bin/chromium';
    this.server = await serveFolder(site);
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}/`;
    if (grant) this.policyFile = installPolicy(this.port);

    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-chromium-'));
    noteForTheRun('profiles', this.profile);
    const words = ['--cartridges', String(cartridges), ...cartridgeArgs, '--window', chromium, '--'];
    words.push(...chromiumArguments(this.profile), 'about:blank');
    this.started = spawn(virtualCartridge, words, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, QUORVEL_WEB_SESSION: this.profile },
    });
    for (const stream of [this.started.stdout, this.started.stderr]) {
      stream.on('data', (chunk) => {
        this.log += chunk.toString();
      });
    }
    this.exited = once(this.started, 'exit');
    const endpoint = await awaitDevToolsPort(this.profile, this.started, startLimitMs);
    this.browser = await puppeteer.connect({ browserWSEndpoint: endpoint, defaultViewport: null });
  }

  // A new tab at the site's entry (or at `address`, relative to it).
  async page(address = '') {
    const tab = await this.browser.newPage();
    tab.on('console', (message) => {
      this.log += `[page] ${message.text()}\n`;
    });
    tab.on('pageerror', (error) => {
      this.log += `[page error] ${error.message}\n`;
    });
    await tab.goto(new URL(address, this.url).href, { waitUntil: 'load' });
    return tab;
  }

  // The environment in which another program sees this session's emulated
  // cartridges (umockdev's testbed and preload, taken from the browser), for
  // instance quorvel-cli holding the cartridge while the page tries it.
  testbedEnv() {
    for (const pid of processesHolding(this.profile)) {
      let words;
      try {
        words = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      } catch {
        continue;
      }
      const pairs = words.filter((w) => w.includes('=')).map((w) => [w.slice(0, w.indexOf('=')), w.slice(w.indexOf('=') + 1)]);
      const env = Object.fromEntries(pairs);
      if (env.UMOCKDEV_DIR && env.LD_PRELOAD) {
        return { ...process.env, UMOCKDEV_DIR: env.UMOCKDEV_DIR, LD_PRELOAD: env.LD_PRELOAD };
      }
    }
    throw new Error('no process of the session runs in the testbed');
  }

  // What the virtual cartridge, the browser and the pages printed so far.
  output() {
    return this.log;
  }

  async close() {
    if (this.browser) {
      await within(this.browser.close().catch(() => {}), 10000);
      this.browser = null;
    }
    if (this.started && this.started.exitCode === null && this.started.signalCode === null) {
      if (!(await within(this.exited, 10000))) this.started.kill('SIGTERM');
      if (!(await within(this.exited, 10000))) this.started.kill('SIGKILL');
    }
    if (this.server) {
      this.server.closeAllConnections?.();
      await new Promise((resolve) => this.server.close(resolve));
      this.server = null;
    }
    const left = this.profile ? await awaitNoneHolding(this.profile, 5000) : [];
    this.tearDownNow();
    liveSessions.delete(this);
    const problems = [];
    if (left.length > 0) problems.push(`browser processes left after the end: ${left.join(' ')}`);
    if (this.policyFile && fs.existsSync(this.policyFile)) problems.push(`${this.policyFile} is still there`);
    if (problems.length > 0) throw new Error(problems.join('; '));
  }

  // Synchronous: ends what is still running (by process id), removes the
  // policy file and the profile.
  tearDownNow() {
    if (this.started && this.started.exitCode === null && this.started.signalCode === null) {
      this.started.kill('SIGTERM');
    }
    if (this.profile) {
      for (const pid of processesHolding(this.profile)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
    if (this.policyFile) removePolicy(this.policyFile);
    if (this.profile) fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

async function within(promise, ms) {
  let timer;
  const done = await Promise.race([
    promise.then(() => true),
    new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), ms);
    }),
  ]);
  clearTimeout(timer);
  return done;
}

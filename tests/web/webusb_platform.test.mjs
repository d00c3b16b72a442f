// usb::WebUsbPlatform under the real link in Chromium, against the emulated
// cartridge: listing, opening, an echo, a whole PRG read, and the failures
// (a cartridge that stops answering, one unplugged mid-read, one that
// another tab holds, none at all).
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { spawn } from 'node:child_process';

import { buildDir, webBuildDir, withBrowser } from './harness.mjs';

const site = path.join(webBuildDir, 'tests', 'web', 'probe-site');
const kPath = '\\\\?\\usb#vid_0a3c&pid_0004#QVEMU0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}';
const kFlashSize = 8 * 1024 * 1024;
// usb::IoStatus as numbers.
const Status = { ok: 0, timeout: 1, gone: 2, denied: 3, busy: 4, notFound: 5, short: 6, other: 7 };

async function probePage(session) {
  const tab = await session.page();
  await tab.waitForFunction(() => window.probeReady === true, { timeout: 20000 });
  return {
    tab,
    call: (name, ...args) => tab.evaluate((n, a) => window.probe(n, ...a), name, args),
  };
}

function fnv1a(bytes) {
  let hash = 2166136261;
  for (const b of bytes) hash = Math.imul(hash ^ b, 16777619) >>> 0;
  return hash;
}

// A folder for --keep with a PRG image of random bytes; its hash.
function keptPrg() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-web-keep-'));
  const prg = crypto.randomBytes(kFlashSize);
  fs.writeFileSync(path.join(dir, 'prg.bin'), prg);
  return { dir, hash: fnv1a(prg) };
}

test('lists the cartridge by its Windows-form path, opens its pipes and echoes', async () => {
  await withBrowser({ site }, async (session) => {
    const { call } = await probePage(session);
    await call('probe_start', 5000);
    assert.equal(await call('probe_list'), `${kPath}\n`, session.output());
    // Its serial number as the device reports it, and the page's number for it.
    assert.equal(await call('probe_identities'), 'QVEMU0001\t0-1\n');
    // Pipes other than the two of interface 0, and devices never listed.
    const refused = [
      [`${kPath}\\PIPE02`, Status.notFound],
      [kPath.replace('QVEMU0001', 'QVEMU0002') + '\\PIPE00', Status.notFound],
      ['not a pipe name', Status.notFound],
    ];
    for (const [name, status] of refused) assert.equal(await call('probe_open_pipe', name), status, name);
    assert.equal(await call('probe_open_pipe', `${kPath}\\PIPE00`), Status.ok);

    assert.equal(await call('probe_connect'), Status.ok, session.output());
    assert.equal(await call('probe_connected_path'), kPath);
    for (const seed of [1, 2, 3]) assert.equal(await call('probe_echo', seed), Status.ok, session.output());
    // Closed and connected again, the device is the page's again.
    await call('probe_stop');
    await call('probe_start', 5000);
    assert.equal(await call('probe_connect'), Status.ok, session.output());
    assert.equal(await call('probe_echo', 4), Status.ok, session.output());
  });
});

// Without serial numbers the page's own numbering stands in for the port
// chain, on a bus 0 that no real port chain names; every listed path opens.
test('cartridges without a serial number are listed by their number in the page', async () => {
  await withBrowser({ site, cartridges: 2, cartridgeArgs: ['--no-serial'] }, async (session) => {
    const { call } = await probePage(session);
    await call('probe_start', 5000);
    const paths = (await call('probe_list')).split('\n').filter((line) => line !== '');
    const portPath = (n) => kPath.replace('QVEMU0001', `&0-${n}`);
    assert.deepEqual([...paths].sort(), [portPath(1), portPath(2)], session.output());
    const identities = (await call('probe_identities')).split('\n').filter((line) => line !== '');
    assert.deepEqual([...identities].sort(), ['\t0-1', '\t0-2']);
    // Listed again, each keeps its number.
    assert.deepEqual((await call('probe_list')).split('\n').filter((line) => line !== ''), paths);
    for (const listed of paths) assert.equal(await call('probe_open_pipe', `${listed}\\PIPE01`), Status.ok, listed);
    assert.equal(await call('probe_connect'), Status.ok, session.output());
    assert.ok(paths.includes(await call('probe_connected_path')));
    assert.equal(await call('probe_echo', 6), Status.ok, session.output());
  });
});

test('reads the whole PRG flash through the link', async () => {
  const kept = keptPrg();
  try {
    await withBrowser({ site, cartridgeArgs: ['--keep', kept.dir] }, async (session) => {
      const { tab, call } = await probePage(session);
      await call('probe_start', 5000);
      assert.equal(await call('probe_connect'), Status.ok, session.output());
      const started = Date.now();
      assert.equal(await call('probe_read_prg'), Status.ok, session.output());
      const seconds = (Date.now() - started) / 1000;
      assert.equal(await call('probe_blocks_read'), kFlashSize / 2048);
      assert.equal((await call('probe_prg_hash')) >>> 0, kept.hash);
      console.log(`8 MiB PRG read in the page: ${seconds.toFixed(2)} s`);
      await tab.close();
    });
  } finally {
    fs.rmSync(kept.dir, { recursive: true, force: true });
  }
});

// The echo is four transfers: the load's command and pattern, the fetch's
// command and the read of the pattern. Silent after the second, the fetch's
// command (a write the backend only queues) is what times out, and the read
// after it must say so; silent after the third, the read itself times out.
for (const answered of [2, 3]) {
  test(`a cartridge that stops answering after ${answered} transfers times out and the page goes on`, async () => {
    await withBrowser({ site, cartridgeArgs: ['--silent-after', `1:${answered}`] }, async (session) => {
      const { call } = await probePage(session);
      await call('probe_start', 500);
      assert.equal(await call('probe_connect'), Status.ok, session.output());
      const started = Date.now();
      assert.equal(await call('probe_echo', 9), Status.timeout, session.output());
      assert.ok(Date.now() - started >= 450, 'the time limit was kept');
      // The next transfer fails the same way; nothing hangs.
      assert.equal(await call('probe_echo', 10), Status.timeout, session.output());
      await call('probe_stop');
    });
  });
}

test('a cartridge unplugged mid-read is gone', async () => {
  await withBrowser({ site, cartridgeArgs: ['--unplug-after', '1:300'] }, async (session) => {
    const { call } = await probePage(session);
    await call('probe_start', 5000);
    assert.equal(await call('probe_connect'), Status.ok, session.output());
    assert.equal(await call('probe_read_prg'), Status.gone, session.output());
    const blocks = await call('probe_blocks_read');
    assert.ok(blocks > 0 && blocks < 150, `${blocks} blocks before the unplug`);
    assert.equal(await call('probe_echo', 1), Status.gone);
    await call('probe_stop');
    assert.equal(await call('probe_list'), '');
  });
});

test('a cartridge another tab holds is busy until that tab lets go', async () => {
  await withBrowser({ site }, async (session) => {
    const first = await probePage(session);
    const second = await probePage(session);
    await first.call('probe_start', 5000);
    await second.call('probe_start', 5000);
    assert.equal(await first.call('probe_connect'), Status.ok, session.output());
    assert.equal(await second.call('probe_connect'), Status.busy, session.output());
    await first.call('probe_stop');
    assert.equal(await second.call('probe_connect'), Status.ok, session.output());
    assert.equal(await second.call('probe_echo', 3), Status.ok, session.output());
  });
});

test('a cartridge quorvel-cli holds is busy until the program ends', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-web-cli-'));
  try {
    await withBrowser({ site }, async (session) => {
      const { call } = await probePage(session);
      await call('probe_start', 5000);
      const cli = path.join(buildDir, 'cli', 'quorvel-cli');
      const holder = spawn(cli, ['read', 'prg', '-o', path.join(dir, 'read.bin')], {
        env: session.testbedEnv(),
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      const ended = new Promise((resolve) => holder.on('exit', resolve));
      // Its first "Time:" line comes once it reads, which then takes seconds.
      let printed = '';
      await new Promise((resolve) => {
        holder.stdout.on('data', (chunk) => {
          printed += chunk.toString();
          if (printed.includes('Time:')) resolve();
        });
        holder.on('exit', resolve);
      });
      assert.equal(await call('probe_connect'), Status.busy, printed + session.output());
      assert.equal(await ended, 0, 'quorvel-cli read the cartridge');
      assert.equal(await call('probe_connect'), Status.ok, session.output());
      assert.equal(await call('probe_echo', 5), Status.ok, session.output());
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('with no cartridge plugged in the list is empty and connecting finds nothing', async () => {
  await withBrowser({ site, cartridges: 0 }, async (session) => {
    const { call } = await probePage(session);
    await call('probe_start', 1000);
    assert.equal(await call('probe_list'), '');
    assert.equal(await call('probe_connect'), Status.notFound, session.output());
  });
});

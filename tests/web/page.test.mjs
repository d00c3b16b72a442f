// The page in Chromium: its elements built from the layout table, the tabs
// and the menu by keyboard, the converters and Open Game on real files, the
// boxes, where the files the core writes go, the kept saves and DATs in the
// browser's storage, and the busy state of an operation on the emulated
// cartridge.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { sourceDir, webBuildDir, withBrowser } from './harness.mjs';

const site = path.join(webBuildDir, 'web', 'site');

// --- Fixtures -------------------------------------------------------------

// An iNES image: the header, then PRG and CHR filled with a pattern.
function ines({ prg16, chr8, mapper = 0, battery = false }) {
  const header = Buffer.from([0x4e, 0x45, 0x53, 0x1a, prg16, chr8, ((mapper & 15) << 4) | (battery ? 2 : 0),
    mapper & 0xf0, 0, 0, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.alloc(prg16 * 16384 + chr8 * 8192);
  for (let i = 0; i < body.length; ++i) body[i] = (i * 7 + (i >> 8)) & 0xff;
  return Buffer.concat([header, body]);
}

// The folders the tests make, removed as the run ends.
const madeFolders = [];
function tempFolder(prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeFolders.push(folder);
  return folder;
}
process.on('exit', () => {
  for (const folder of madeFolders) fs.rmSync(folder, { recursive: true, force: true });
});

const files = tempFolder('quorvel-page-files-');
function fixture(name, bytes) {
  const file = path.join(files, name);
  fs.writeFileSync(file, bytes);
  return file;
}
const nrom = fixture('nrom.nes', ines({ prg16: 2, chr8: 1 }));
const mmc3 = fixture('mmc3.nes', ines({ prg16: 8, chr8: 16, mapper: 4, battery: true }));
const empty = fixture('empty.nes', Buffer.alloc(0));
const backslashed = fixture('one\\two.nes', ines({ prg16: 1, chr8: 1 }));
// Far larger than any image: sparse on the disk, refused by its size.
const huge = path.join(files, 'huge.nes');
fs.closeSync(fs.openSync(huge, 'w'));
fs.truncateSync(huge, 300 * 1024 * 1024);

const kFlashSize = 8 * 1024 * 1024;
const kBankSize = 8192;
const kSramSize = 32 * kBankSize;

// A folder for the virtual cartridge's --keep: the images it starts with
// (erased flash, zeroed SRAM for those not given) and saves at its end.
function keptMemory(images) {
  const dir = tempFolder('quorvel-page-keep-');
  for (const [name, bytes] of Object.entries(images)) fs.writeFileSync(path.join(dir, `${name}.bin`), bytes);
  return dir;
}
const bankOf = (sram, bank) => sram.subarray(bank * kBankSize, (bank + 1) * kBankSize);

// Every control and menu item of the layout table, read from its source, so
// that a row added there is looked for in the page too. A row names its
// control by a role constant (kDetectButton = "BitBtn1") or by the name
// itself; busy lists the names of the busy set ("disabled" or "enabled"
// while an operation runs).
function layoutTable() {
  const text = fs.readFileSync(path.join(sourceDir, 'ui', 'window_layout.h'), 'utf8').replace(/\/\/.*$/gm, '');
  const constants = Object.fromEntries(
    [...text.matchAll(/constexpr std::string_view (k\w+) = "(\w*)";/g)].map((m) => [m[1], m[2]]),
  );
  // The top-level rows of the table `name[] = { {...}, {...} };`.
  const rows = (name) => {
    const start = text.indexOf('{', text.indexOf(`${name}[] = {`)) + 1;
    const found = [];
    let depth = 0;
    let row = '';
    // Ends at the table's own closing brace, where the depth falls below 0.
    for (let i = start; depth >= 0 && i < text.length; ++i) {
      const c = text[i];
      if (c === '{' && depth++ === 0) row = '';
      else if (c === '}' && --depth === 0) found.push(row);
      else if (depth > 0) row += c;
    }
    return found.map((r) => {
      const first = r.split(',')[0].trim();
      return { name: first.startsWith('"') ? first.slice(1, -1) : constants[first], text: r };
    });
  };
  const controls = rows('kControls');
  const menu = rows('kMenuItems');
  const all = [...controls, ...menu];
  const busy = (state) => all.filter((r) => r.text.includes(`WhenBusy::${state}`)).map((r) => r.name);
  return {
    controls: controls.map((r) => r.name),
    menu: menu.map((r) => r.name),
    busy: { disabled: busy('kDisabled'), enabled: busy('kEnabled') },
  };
}

// --- Helpers --------------------------------------------------------------

const state = (tab) => tab.evaluate(() => document.documentElement.dataset.state);
const idle = (tab) =>
  tab.waitForFunction(() => document.documentElement.dataset.state === 'idle', { timeout: 120000 });
const logText = (tab) => tab.$eval('#Memo1', (memo) => memo.value);
// What the log gains while body runs.
async function logAddedBy(tab, body) {
  const before = (await logText(tab)).length;
  await body();
  return (await logText(tab)).slice(before);
}
const vaultFiles = (tab) => tab.$$eval('#VaultList li[data-file]', (items) => items.map((i) => i.dataset.file));
const openBox = (tab) =>
  tab.evaluate(() => {
    const box = document.getElementById('Box');
    return box.open ? [document.getElementById('BoxCaption').textContent, document.getElementById('BoxText').textContent] : null;
  });

async function showTab(tab, sheet) {
  await tab.click(`[role=tab][aria-controls=${sheet}]`);
}

// Clicks what opens the file chooser and answers it with file (null: cancel).
async function choose(tab, selector, file) {
  const [chooser] = await Promise.all([tab.waitForFileChooser({ timeout: 10000 }), tab.click(selector)]);
  if (file === null) await chooser.cancel();
  else await chooser.accept([file]);
}

// Downloads land in a folder of their own.
async function downloadsOf(tab) {
  const folder = tempFolder('quorvel-page-downloads-');
  const cdp = await tab.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  return {
    folder,
    // The bytes of the download of that name, once it is finished.
    async bytesOf(name) {
      const file = path.join(folder, name);
      for (let i = 0; i < 100 && !fs.existsSync(file); ++i) await new Promise((resolve) => setTimeout(resolve, 100));
      await this.names();
      return fs.readFileSync(file);
    },
    // The finished downloads, once none is in progress.
    async names() {
      for (let i = 0; i < 50; ++i) {
        const names = fs.readdirSync(folder);
        if (!names.some((n) => n.endsWith('.crdownload'))) return names.sort();
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return fs.readdirSync(folder).sort();
    },
  };
}

// The save picker, answered with a file of the origin's private file system.
function pickerInPrivateStorage() {
  window.showSaveFilePicker = async ({ suggestedName }) => {
    window.pickedNames = [...(window.pickedNames ?? []), suggestedName];
    return (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
  };
}
const privateFiles = (tab) =>
  tab.evaluate(async () => {
    const found = {};
    for await (const [name, handle] of (await navigator.storage.getDirectory()).entries())
      found[name] = [...new Uint8Array(await (await handle.getFile()).arrayBuffer())];
    return found;
  });

// The size and SHA-256 of each file of the origin's private file system.
const privateDigests = (tab) =>
  tab.evaluate(async () => {
    const found = {};
    for await (const [name, handle] of (await navigator.storage.getDirectory()).entries()) {
      const bytes = await (await handle.getFile()).arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      found[name] = { size: bytes.byteLength, sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
    }
    return found;
  });
const digestOf = (bytes) => ({ size: bytes.length, sha256: crypto.createHash('sha256').update(bytes).digest('hex') });
const privateFile = (tab, name) =>
  tab.evaluate(async (n) => {
    const handle = await (await navigator.storage.getDirectory()).getFileHandle(n);
    return [...new Uint8Array(await (await handle.getFile()).arrayBuffer())];
  }, name).then((bytes) => Buffer.from(bytes));

// A kept save, as its download button of the list offers it.
async function keptSave(tab, name) {
  const downloads = await downloadsOf(tab);
  await tab.click(`#VaultList li[data-file="${name}"] button`);
  return downloads.bytesOf(name);
}

const cartridgeFound = (tab) =>
  tab.waitForFunction(() => document.getElementById('ConnectButton').hidden, { timeout: 15000 });

async function freshTab(session, prepare) {
  const tab = await session.page();
  if (prepare) {
    await tab.evaluateOnNewDocument(prepare);
    await tab.reload();
  }
  await idle(tab);
  return tab;
}

// --- Without a cartridge --------------------------------------------------

test('the page without a cartridge', async (t) => {
  await withBrowser({ site, cartridges: 0 }, async (session) => {
    const tab = await freshTab(session);
    const output = () => session.output();

    await t.test('every control and menu item of the table is one element named after it', async () => {
      const { controls, menu } = layoutTable();
      assert.ok(controls.includes('BitBtn1') && controls.includes('Label8') && menu.includes('Exit1'), 'the table was read');
      assert.ok(!menu.includes('PRG'), "only the menu's rows");
      const missing = await tab.evaluate(
        (names) => names.filter((n) => document.querySelectorAll(`#${n}[data-object-name=${n}]`).length !== 1),
        [...controls, ...menu],
      );
      assert.deepEqual(missing, [], output());
    });

    await t.test('the elements are the kinds the page promises', async () => {
      const kinds = await tab.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          buttons: ['BitBtn1', 'BitBtn5', 'Button1', 'Button9', 'ROM1', 'About1'].map((id) => $(id).tagName),
          memo: [$('Memo1').tagName, $('Memo1').readOnly, $('Memo1').getAttribute('aria-live')],
          radios: [$('RadioGroup1').tagName, ...[...$('RadioGroup1').querySelectorAll('input[type=radio]')].map((r) => r.value)],
          checked: [$('CheckBox1').type, $('CheckBox1').checked, $('CheckBox3').checked],
          lists: [$('ComboBox1').tagName, $('ComboBox1').value, $('ComboBox2').value, $('ComboBox2').options.length],
          bar: [$('ProgressBar1').getAttribute('role'), $('ProgressBar1').getAttribute('aria-valuenow')],
          hints: [$('Button1').title, $('Button2').title],
          labelsFor: [$('Label1').htmlFor, $('Label8').htmlFor],
          colours: [$('BitBtn2').style.color, $('BitBtn5').style.color],
          cancelOff: [$('Cancel1').disabled, $('BitBtn5').disabled],
          panels: [...document.querySelectorAll('[role=tabpanel]')].map((p) => `${p.id}:${p.hidden ? 'hidden' : 'shown'}`),
          tabs: [...document.querySelectorAll('[role=tab]')].map((b) => `${b.textContent}>${b.getAttribute('aria-controls')}`),
        };
      });
      assert.deepEqual(kinds, {
        buttons: ['BUTTON', 'BUTTON', 'BUTTON', 'BUTTON', 'BUTTON', 'BUTTON'],
        memo: ['TEXTAREA', true, 'polite'],
        radios: ['FIELDSET', 'PRG', 'CHR', 'SRAM'],
        checked: ['checkbox', true, false],
        lists: ['SELECT', '0', 'All banks', 33],
        bar: ['progressbar', '0'],
        hints: ['For Regular ROMs', 'For NSF Music Files'],
        labelsFor: ['ComboBox1', 'ComboBox2'],
        colours: ['rgb(0, 128, 0)', 'rgb(128, 0, 128)'],
        cancelOff: [true, false],
        panels: ['TabSheet1:hidden', 'TabSheet2:shown', 'TabSheet3:hidden'],
        tabs: ['Multigame Menu>TabSheet1', 'Quorvel>TabSheet2', 'Game>TabSheet3'],
      });
    });

    await t.test('with no cartridge granted, Connect asks for the Quorvel cartridge', async () => {
      assert.deepEqual(await tab.evaluate(() => [document.getElementById('ConnectButton').hidden,
        document.getElementById('NoWebUsb').hidden]), [false, true]);
      await tab.evaluate(() => {
        USB.prototype.requestDevice = async function (options) {
          window.requested = options;
          throw new DOMException('No device selected.', 'NotFoundError');
        };
      });
      await tab.click('#ConnectButton');
      await tab.waitForFunction(() => window.requested !== undefined);
      assert.deepEqual(await tab.evaluate(() => window.requested), { filters: [{ vendorId: 0x0a3c, productId: 0x0004 }] });
      assert.equal(await tab.$eval('#ConnectButton', (b) => b.hidden), false);
    });

    await t.test('Detect without a cartridge says it is not found, and Connect stays offered', async () => {
      const added = await logAddedBy(tab, async () => {
        await tab.click('#BitBtn1');
        await idle(tab);
      });
      assert.match(added, /^Quorvel is not found!$/m, output());
      assert.doesNotMatch(added, /Quorvel is present!/);
      assert.deepEqual(await tab.evaluate(() => [document.getElementById('ConnectButton').hidden,
        document.getElementById('BitBtn1').disabled]), [false, false]);
    });

    await t.test('the tabs follow the arrow keys, Home and End', async () => {
      await tab.focus('[role=tab][aria-selected=true]');
      const shown = () =>
        tab.evaluate(() => [document.activeElement.getAttribute('aria-controls'),
          document.querySelector('[role=tabpanel]:not([hidden])').id]);
      const cases = [
        ['ArrowRight', 'TabSheet3'],
        ['ArrowRight', 'TabSheet1'], // round to the first
        ['ArrowLeft', 'TabSheet3'],
        ['Home', 'TabSheet1'],
        ['End', 'TabSheet3'],
      ];
      for (const [key, sheet] of cases) {
        await tab.keyboard.press(key);
        assert.deepEqual(await shown(), [sheet, sheet], key);
      }
    });

    await t.test('the menu opens and moves by keyboard; Escape gives the focus back', async () => {
      await tab.focus('#File1');
      await tab.keyboard.press('ArrowDown');
      const focused = () => tab.evaluate(() => document.activeElement.id);
      assert.equal(await focused(), 'ROM1');
      await tab.keyboard.press('ArrowDown');
      assert.equal(await focused(), 'PRGtoUNROM1');
      await tab.keyboard.press('ArrowDown'); // past the separator
      assert.equal(await focused(), 'Exit1');
      await tab.keyboard.press('Escape');
      assert.equal(await focused(), 'File1');
      assert.equal(await tab.$eval('#File1Menu', (menu) => menu.hidden), true);
      await tab.keyboard.press('ArrowRight');
      await tab.keyboard.press('Enter');
      // Cancel is off while idle, and skipped.
      await tab.keyboard.press('ArrowUp');
      assert.equal(await focused(), 'Erase1');
      await tab.keyboard.press('Escape');
    });

    await t.test('About shows its box; Enter closes it and the focus goes back', async () => {
      await tab.focus('#About1');
      await tab.keyboard.press('Enter');
      await tab.waitForFunction(() => document.getElementById('Box').open);
      assert.deepEqual(await openBox(tab), ['About', 'Quorvel Software']);
      assert.equal(await state(tab), 'busy');
      await tab.keyboard.press('Enter');
      await idle(tab);
      assert.equal(await openBox(tab), null);
      assert.equal(await tab.evaluate(() => document.activeElement.id), 'About1');
    });

    await t.test('the converters offer their outputs as downloads, whole', async () => {
      const downloads = await downloadsOf(tab);
      await showTab(tab, 'TabSheet1');
      const cases = [
        { button: '#Button1', file: nrom, out: { 'nrom.nes.bin': fs.readFileSync(nrom).subarray(16) } },
        { button: '#Button1', file: backslashed, out: { 'one_two.nes.bin': fs.readFileSync(backslashed).subarray(16) } },
        { button: '#Button2', file: nrom, names: ['nrom.nes MMC3 CHR.bin', 'nrom.nes MMC3 PRG.bin'] },
      ];
      for (const { button, file, out, names } of cases) {
        for (const name of fs.readdirSync(downloads.folder)) fs.rmSync(path.join(downloads.folder, name));
        await choose(tab, button, file);
        await idle(tab);
        assert.equal(await openBox(tab), null, file);
        const got = await downloads.names();
        if (out) {
          assert.deepEqual(got, Object.keys(out));
          for (const [name, bytes] of Object.entries(out))
            assert.ok(fs.readFileSync(path.join(downloads.folder, name)).equals(bytes), name);
        } else {
          assert.deepEqual(got, names);
        }
      }
    });

    await t.test('a refused image gives the refusal box and no file; a cancelled choice nothing', async () => {
      const downloads = await downloadsOf(tab);
      await showTab(tab, 'TabSheet1');
      const cases = [
        [empty, ['Error file:', 'ROM file is too short']],
        [huge, ['Error file:', "ROM size does'n match"]],
        [null, null],
      ];
      for (const [file, box] of cases) {
        await choose(tab, '#Button1', file);
        if (box) {
          await tab.waitForFunction(() => document.getElementById('Box').open);
          assert.deepEqual(await openBox(tab), box, String(file));
          await tab.click('#BoxOk');
        }
        await idle(tab);
      }
      assert.deepEqual(await downloads.names(), []);
    });

    await t.test('Open Game fills the card from the file', async () => {
      await showTab(tab, 'TabSheet3');
      await choose(tab, '#Button3', mmc3);
      await idle(tab);
      const card = await tab.evaluate(() => [2, 3, 4, 5, 6].map((n) => document.getElementById(`Label${n}`).textContent));
      assert.deepEqual(card, ['Game: mmc3.nes', 'Mapper: 4', 'PRG ROM: 131072 bytes', 'CHR ROM: 131072 bytes', 'Battery: yes']);
    });

    await t.test('a read that finds no cartridge offers no download', async () => {
      const downloads = await downloadsOf(tab);
      // Without a save picker the file is planned as a download.
      await tab.evaluate(() => {
        window.showSaveFilePicker = undefined;
      });
      await showTab(tab, 'TabSheet2');
      await tab.click('#BitBtn2');
      await idle(tab);
      assert.match(await logText(tab), /Quorvel is not found!/);
      assert.deepEqual(await downloads.names(), []);
    });

    await t.test('Exit ends the tool', async () => {
      await tab.click('#File1');
      await tab.click('#Exit1');
      await tab.waitForFunction(() => document.documentElement.dataset.state === 'ended');
      assert.deepEqual(await tab.evaluate(() => [document.getElementById('Ended').hidden, document.getElementById('Form1').hidden]),
        [false, true]);
    });
  });
});

test('a DAT added is kept in the browser across visits, by one page at a time', async () => {
  await withBrowser({ site, cartridges: 0 }, async (session) => {
    const dat = fixture('games.dat', '<?xml version="1.0"?><datafile><header><name>T</name></header></datafile>\n');
    const tab = await freshTab(session);
    await choose(tab, '#AddDatButton', dat);
    await tab.waitForSelector('#DatList li[data-file="games.dat"]');
    await idle(tab);
    await tab.reload();
    await idle(tab);
    assert.deepEqual(await tab.$$eval('#DatList li[data-file]', (items) => items.map((i) => i.dataset.file)), ['games.dat']);
    // A second page of the tool would store its own copy of the kept files
    // over the first's: it does not start.
    const second = await session.page();
    await second.waitForFunction(() => document.documentElement.dataset.state === 'ended');
    assert.match(await second.$eval('#Ended', (e) => e.textContent), /open in another tab/);
    assert.equal(await state(tab), 'idle');
  });
});

// --- On the emulated cartridge ----------------------------------------------

test('the page on the emulated cartridge', async (t) => {
  await withBrowser({ site }, async (session) => {
    const tab = await freshTab(session, pickerInPrivateStorage);
    const output = () => session.output();
    // The granted cartridge needs no connect (once the browser has found
    // it: at its start that may come after the page has loaded).
    await tab.waitForFunction(() => document.getElementById('ConnectButton').hidden, { timeout: 15000 });
    await tab.click('#BitBtn1');
    await idle(tab);
    assert.match(await logText(tab), /Quorvel is present!/, output());

    await t.test('a read goes to the picked file only once it is whole', async () => {
      await tab.click('#RadioGroup1 input[value=SRAM]');
      await tab.click('#BitBtn2');
      await idle(tab);
      const picked = await tab.evaluate(() => window.pickedNames.at(-1));
      const stored = await privateFiles(tab);
      assert.equal(stored[picked]?.length, 8192, `${picked}\n${output()}`);
    });

    await t.test('a click queued before the work turned busy is dropped once its button is disabled', async () => {
      // A picker that answers only when the test lets it: Dump Game asks
      // for its file before its work makes the page busy.
      await tab.evaluate(() => {
        window.savedPicker = window.showSaveFilePicker;
        window.showSaveFilePicker = (options) =>
          new Promise((resolve) => {
            window.answerPicker = () => resolve(window.savedPicker(options));
          });
      });
      await showTab(tab, 'TabSheet3');
      await tab.click('#Button5');
      await tab.waitForFunction(() => window.answerPicker !== undefined);
      await showTab(tab, 'TabSheet2');
      assert.equal(await tab.$eval('#BitBtn1', (b) => b.disabled), false);
      const before = await logText(tab);
      await tab.click('#BitBtn1'); // queued: the core waits for the picker
      await tab.evaluate(() => {
        window.answerPicker();
        window.showSaveFilePicker = window.savedPicker;
        delete window.answerPicker;
      });
      await idle(tab);
      const added = (await logText(tab)).slice(before.length);
      assert.match(added, /Step: read PRG/, added);
      assert.doesNotMatch(added, /Quorvel is present!/, added);
    });

    await t.test('an SRAM erase keeps the bank in the vault first, listed and stored', async () => {
      await tab.click('#RadioGroup1 input[value=SRAM]');
      await tab.click('#BitBtn4');
      await idle(tab);
      const log = await logText(tab);
      assert.match(log, /Saves kept: \/data\/quorvel\/vault\//, output());
      assert.ok(log.indexOf('Saves kept:') < log.lastIndexOf('SRAM Erasing is done.'), log);
      const listed = () => tab.$$eval('#VaultList li[data-file]', (items) => items.map((i) => i.dataset.file));
      const before = await listed();
      assert.equal(before.length, 1, log);
      await tab.reload();
      await idle(tab);
      assert.deepEqual(await listed(), before);
    });

    await t.test('Write takes the chosen file; a read gives the same bytes back', async () => {
      const bank = Buffer.alloc(8192);
      for (let i = 0; i < bank.length; ++i) bank[i] = (i * 13 + 5) & 0xff;
      const file = fixture('bank.srm', bank);
      await tab.click('#RadioGroup1 input[value=SRAM]');
      await tab.select('#ComboBox1', '3');
      await choose(tab, '#BitBtn3', file);
      await idle(tab);
      // The bar keeps the colour of the write's phase, converted from the
      // Windows colour 0x00BBGGRR.
      assert.equal(await tab.$eval('#ProgressBar1', (bar) => bar.dataset.color), '#FF0000', await logText(tab));
      await tab.click('#BitBtn2');
      await idle(tab);
      const picked = await tab.evaluate(() => window.pickedNames.at(-1));
      const stored = await privateFiles(tab);
      assert.ok(Buffer.from(stored[picked] ?? []).equals(bank), `${picked}\n${await logText(tab)}`);
      await tab.select('#ComboBox1', '0');
    });

    await t.test('Flash Game, then Dump Game with the saves: the game to the picked file, the save downloaded', async () => {
      const downloads = await downloadsOf(tab);
      await showTab(tab, 'TabSheet3');
      await choose(tab, '#Button3', mmc3);
      await idle(tab);
      await tab.click('#Button4');
      // The flash shows its work on the tab "Quorvel"; its erase waits
      // second by second.
      await idle(tab);
      const log = await logText(tab);
      assert.match(log, /Verify: OK/, log);
      await showTab(tab, 'TabSheet3');
      await tab.click('#CheckBox4');
      await tab.click('#Button5');
      await idle(tab);
      const stored = await privateFiles(tab);
      assert.ok(Buffer.from(stored['Dump Game.nes'] ?? []).equals(fs.readFileSync(mmc3)), await logText(tab));
      assert.deepEqual(await downloads.names(), ['Dump Game.sav']);
    });

    await t.test('Identify names the flashed game only from a kept DAT', async () => {
      const body = fs.readFileSync(mmc3).subarray(16);
      const crc = zlib.crc32(body).toString(16).padStart(8, '0');
      const sha1 = crypto.createHash('sha1').update(body).digest('hex');
      const dat = fixture('carts.dat', '<?xml version="1.0"?><datafile><header><name>Carts</name></header>' +
        `<game name="Test Cart (World)"><rom name="Test Cart (World).nes" size="${body.length}" crc="${crc}" ` +
        `sha1="${sha1}"/></game></datafile>\n`);
      const identify = () => logAddedBy(tab, async () => {
        await showTab(tab, 'TabSheet3');
        await tab.click('#Button9');
        await idle(tab);
      });
      const without = await identify();
      assert.match(without, /^DAT: none \(keep one in \/data\/\S+ to name the game\)$/m, without);
      assert.doesNotMatch(without, /Test Cart/);
      await choose(tab, '#AddDatButton', dat);
      await tab.waitForSelector('#DatList li[data-file="carts.dat"]');
      await idle(tab);
      const named = await identify();
      assert.match(named, /^Game: Test Cart \(World\): matches the DAT$/m, named);
      assert.match(named, /^DAT: \/data\/\S+\/carts\.dat$/m, named);
    });

    await t.test('while an operation runs every control of the busy set is off and Cancel on; after it, back', async () => {
      const { busy } = layoutTable();
      assert.ok(busy.disabled.includes('Button9') && busy.enabled.includes('Cancel1'), 'the busy set was read');
      const states = () => tab.evaluate((names) => names.map((n) => `${n}:${document.getElementById(n).disabled ? 'off' : 'on'}`),
        [...busy.disabled, ...busy.enabled]);
      const expected = (set, cancel) => [...busy.disabled.map((n) => `${n}:${set}`), ...busy.enabled.map((n) => `${n}:${cancel}`)];
      await showTab(tab, 'TabSheet2');
      assert.deepEqual(await states(), expected('on', 'off'));
      // A file of its own for the read that is cancelled.
      await tab.evaluate(() => {
        window.savedPicker = window.showSaveFilePicker;
        window.showSaveFilePicker = (options) => window.savedPicker({ suggestedName: `cancelled ${options.suggestedName}` });
      });
      await tab.click('#RadioGroup1 input[value=PRG]');
      await tab.click('#BitBtn2');
      await tab.waitForFunction(() => Number(document.getElementById('ProgressBar1').getAttribute('aria-valuenow')) > 0,
        { timeout: 30000 });
      assert.deepEqual(await states(), expected('off', 'on'));
      await tab.click('#BitBtn5');
      await idle(tab);
      assert.deepEqual(await states(), expected('on', 'off'));
      await tab.evaluate(() => {
        window.showSaveFilePicker = window.savedPicker;
      });
      // The picker made the file; the cancelled read put nothing in it.
      assert.deepEqual((await privateDigests(tab))['cancelled Dump PRG.bin'], digestOf(Buffer.alloc(0)), await logText(tab));
    });

    await t.test('while a read runs the page is busy, and Cancel ends it', async () => {
      await tab.click('#RadioGroup1 input[value=PRG]');
      await tab.click('#BitBtn2');
      await tab.waitForFunction(() => Number(document.getElementById('ProgressBar1').getAttribute('aria-valuenow')) > 0,
        { timeout: 30000 });
      const during = await tab.evaluate(() => ({
        state: document.documentElement.dataset.state,
        detect: document.getElementById('BitBtn1').disabled,
        cancel: document.getElementById('BitBtn5').disabled,
        cancelItem: document.getElementById('Cancel1').disabled,
        colour: document.getElementById('ProgressBar1').dataset.color,
        status: document.getElementById('StatusBar1').textContent,
      }));
      assert.deepEqual({ ...during, status: /^\d+ bytes$/.test(during.status) },
        { state: 'busy', detect: true, cancel: false, cancelItem: false, colour: '#008000', status: true });
      // Leaving is asked about while it runs; one who stays keeps the page.
      const asked = new Promise((resolve) => tab.once('dialog', (dialog) => {
        resolve(dialog.type());
        dialog.dismiss();
      }));
      await tab.evaluate(() => {
        setTimeout(() => location.reload(), 0);
      });
      assert.equal(await asked, 'beforeunload');
      assert.equal(await state(tab), 'busy');
      await tab.click('#BitBtn5');
      await idle(tab);
      assert.equal(await tab.evaluate(() => [document.getElementById('BitBtn1').disabled,
        document.activeElement.id].join()), 'false,BitBtn2');
      // Idle, the page leaves without asking.
      let askedIdle = false;
      tab.once('dialog', (dialog) => {
        askedIdle = true;
        dialog.accept();
      });
      await tab.reload();
      await idle(tab);
      assert.equal(askedIdle, false);
    });
  });
});

test('the page on a cartridge with contents of its own', async (t) => {
  const prg = crypto.randomBytes(kFlashSize);
  const sram = crypto.randomBytes(kSramSize);
  const dir = keptMemory({ prg, sram });
  const game = crypto.randomBytes(65536);
  const gameFile = fixture('written.prg', game);
  const pattern = Buffer.alloc(kBankSize);
  for (let i = 0; i < pattern.length; ++i) pattern[i] = (i * 29 + 3) & 0xff;
  const patternFile = fixture('pattern.srm', pattern);

  await withBrowser({ site, cartridgeArgs: ['--keep', dir] }, async (session) => {
    const tab = await freshTab(session, pickerInPrivateStorage);
    const output = () => session.output();
    await cartridgeFound(tab);

    await t.test('Detect finds it', async () => {
      const added = await logAddedBy(tab, async () => {
        await tab.click('#BitBtn1');
        await idle(tab);
      });
      assert.match(added, /^Quorvel is present!$/m, output());
    });

    await t.test('a read of the whole PRG gives what the cartridge holds, byte for byte', async () => {
      await tab.click('#RadioGroup1 input[value=PRG]');
      await tab.click('#BitBtn2');
      await idle(tab);
      const picked = await tab.evaluate(() => window.pickedNames.at(-1));
      assert.equal(picked, 'Dump PRG.bin');
      assert.deepEqual((await privateDigests(tab))[picked], digestOf(prg), await logText(tab));
    });

    await t.test('an SRAM bank erased: the vault has its bytes from before the erase', async () => {
      await tab.click('#RadioGroup1 input[value=SRAM]');
      await tab.select('#ComboBox1', '2');
      const before = await vaultFiles(tab);
      const log = await logAddedBy(tab, async () => {
        await tab.click('#BitBtn4');
        await idle(tab);
      });
      assert.ok(log.indexOf('Saves kept: /data/') >= 0 && log.indexOf('Saves kept:') < log.indexOf('SRAM Erasing is done.'), log);
      const kept = (await vaultFiles(tab)).filter((name) => !before.includes(name));
      assert.equal(kept.length, 1, log);
      assert.match(kept[0], / bank 2\.srm$/);
      assert.ok((await keptSave(tab, kept[0])).equals(bankOf(sram, 2)), kept[0]);
    });

    await t.test('Back Up Saves, then Restore Saves: the bank comes back, the vault keeps what it replaced', async () => {
      await showTab(tab, 'TabSheet3');
      await tab.select('#ComboBox2', '1');
      await tab.click('#Button6');
      await idle(tab);
      const picked = await tab.evaluate(() => window.pickedNames.at(-1));
      assert.match(picked, /^Saves .*\.srm$/);
      const backup = await privateFile(tab, picked);
      assert.ok(backup.equals(bankOf(sram, 1)), await logText(tab));
      const backupFile = fixture('backup.srm', backup);

      // The bank changes meanwhile: a write on the tab "Quorvel".
      await showTab(tab, 'TabSheet2');
      await tab.click('#RadioGroup1 input[value=SRAM]');
      await tab.select('#ComboBox1', '1');
      await choose(tab, '#BitBtn3', patternFile);
      await idle(tab);

      const before = await vaultFiles(tab);
      await showTab(tab, 'TabSheet3');
      const log = await logAddedBy(tab, async () => {
        await choose(tab, '#Button7', backupFile);
        await tab.waitForFunction(() => document.getElementById('Box').open);
        const [, question] = await openBox(tab);
        assert.match(question, /^Restore SRAM bank 1 from backup\.srm\?/);
        await tab.click('#BoxYes');
        await idle(tab);
      });
      assert.match(log, /^Restored 1 bank from \S*backup\.srm, each verified\.$/m, log);
      const kept = (await vaultFiles(tab)).filter((name) => !before.includes(name));
      assert.equal(kept.length, 1, log);
      assert.ok((await keptSave(tab, kept[0])).equals(pattern), kept[0]);
    });

    await t.test('Write with "Erase on Writing": the erase first, then the write', async () => {
      await showTab(tab, 'TabSheet2');
      await tab.click('#RadioGroup1 input[value=PRG]');
      assert.equal(await tab.$eval('#CheckBox1', (box) => box.checked), true);
      const log = await logAddedBy(tab, async () => {
        await choose(tab, '#BitBtn3', gameFile);
        await idle(tab);
      });
      const lines = log.split('\n');
      const order = ['Erasing...', 'PRG Erasing is done.', 'Writing...', `Write size ${game.length} is done.`].map((line) =>
        lines.indexOf(line));
      assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), `${order}\n${log}`);
    });
  });

  // The virtual cartridge saves its memory once the browser has ended.
  await t.test('the cartridge holds what the page left', () => {
    const flash = fs.readFileSync(path.join(dir, 'prg.bin'));
    assert.ok(flash.subarray(0, game.length).equals(game), 'the file written');
    assert.ok(flash.subarray(game.length).every((b) => b === 0xff), 'erased before the write');
    const expected = Buffer.from(sram);
    expected.fill(0xff, 2 * kBankSize, 3 * kBankSize);
    assert.ok(fs.readFileSync(path.join(dir, 'sram.bin')).equals(expected), 'bank 2 erased, bank 1 restored, the rest as it was');
  });
});

test('the page without a save picker: downloads, and a cartridge unplugged during a read', async (t) => {
  const sram = crypto.randomBytes(kSramSize);
  const dir = keptMemory({ sram });
  // About 150 blocks into the PRG read.
  await withBrowser({ site, cartridgeArgs: ['--keep', dir, '--unplug-after', '1:300'] }, async (session) => {
    const tab = await freshTab(session, () => {
      delete Window.prototype.showSaveFilePicker;
      delete window.showSaveFilePicker;
    });
    const output = () => session.output();
    assert.equal(await tab.evaluate(() => 'showSaveFilePicker' in window), false);
    const downloads = await downloadsOf(tab);
    await cartridgeFound(tab);

    await t.test('a read arrives as a download, whole', async () => {
      await tab.click('#RadioGroup1 input[value=SRAM]');
      await tab.select('#ComboBox1', '3');
      await tab.click('#BitBtn2');
      await idle(tab);
      assert.ok((await downloads.bytesOf('Dump SRAM Bank 3.srm')).equals(bankOf(sram, 3)), await logText(tab));
    });

    await t.test('unplugged during a read: the words for a device gone, no download, and the page usable again', async () => {
      await tab.click('#RadioGroup1 input[value=PRG]');
      const log = await logAddedBy(tab, async () => {
        await tab.click('#BitBtn2');
        await idle(tab);
      });
      assert.match(log, /^Error: the cartridge stopped answering\.$/m, `${log}\n${output()}`);
      const read = Number(/^Read size (\d+) is done\.$/m.exec(log)?.[1]);
      assert.ok(read > 0 && read < kFlashSize, log);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.deepEqual(await downloads.names(), ['Dump SRAM Bank 3.srm']);
      // The page offers to connect a cartridge again, and its buttons work.
      await tab.waitForFunction(() => !document.getElementById('ConnectButton').hidden, { timeout: 15000 });
      assert.deepEqual(await tab.evaluate(() => ['BitBtn1', 'BitBtn2', 'BitBtn5'].map((id) => document.getElementById(id).disabled)),
        [false, false, true]);
      const detect = await logAddedBy(tab, async () => {
        await tab.click('#BitBtn1');
        await idle(tab);
      });
      assert.match(detect, /^Quorvel is not found!$/m, detect);
    });
  });
});

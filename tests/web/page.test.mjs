// The page in Chromium: its elements built from the layout table, the tabs
// and the menu by keyboard, the converters and Open Game on real files, the
// boxes, where the files the core writes go, the kept saves and DATs in the
// browser's storage, and the busy state of an operation on the emulated
// cartridge.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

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

const files = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-page-files-'));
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

// Every control and menu item of the layout table, read from its source, so
// that a row added there is looked for in the page too.
function layoutNames() {
  const text = fs.readFileSync(path.join(sourceDir, 'ui', 'window_layout.h'), 'utf8');
  const table = (name) => text.slice(text.indexOf(`${name}[] = {`), text.indexOf('\n};', text.indexOf(`${name}[] = {`)));
  // A row names its control by a role constant (kDetectButton), whose value
  // is the object name, or by the name itself in quotes.
  const roles = new Map(
    [...text.matchAll(/^inline constexpr std::string_view (k\w+) = "(\w+)";/gm)].map((m) => [m[1], m[2]]));
  const nameOf = (word) => (word.startsWith('"') ? word.slice(1, -1) : roles.get(word));
  const rows = (name) => [...table(name).matchAll(/^\s*\{\s*("\w+"|k\w+),/gm)].map((m) => nameOf(m[1]));
  return { controls: rows('kControls'), menu: rows('kMenuItems') };
}

// --- Helpers --------------------------------------------------------------

const state = (tab) => tab.evaluate(() => document.documentElement.dataset.state);
const idle = (tab) =>
  tab.waitForFunction(() => document.documentElement.dataset.state === 'idle', { timeout: 120000 });
const logText = (tab) => tab.$eval('#Memo1', (memo) => memo.value);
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
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-page-downloads-'));
  const cdp = await tab.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  return {
    folder,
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
      const { controls, menu } = layoutNames();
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

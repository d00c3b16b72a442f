// The page's side of the view: the elements the core creates from its layout
// table, the queue of what the user does while the core is busy, the boxes,
// the file choosers and the files the core writes. The core (quorvel.js,
// quorvel.wasm) calls the methods of `page` through Module.page; the page
// calls the core's entry points with ccall, one call at a time.

const root = document.documentElement;
const $ = (id) => document.getElementById(id);

// The largest part of a chosen file that is copied into the page: more than
// any reader of an opened file looks at (a flash file, a ROM image, a save,
// a DAT), so that a larger file is refused as too large without first
// filling the page's memory with it.
const kLargestCopy = 64 * 1024 * 1024 + 1;
const kFrameMs = 16;

let Module = null;
let ended = false;
let serial = 0;
// The folders of this command's chosen and planned files (see deliverFiles).
let folders = [];
let vaultFolder = "";
let datFolder = "";

// --- One call in the core at a time --------------------------------------

// A call is in the core (maybe suspended in an await): nothing else may
// enter it. The events that come meanwhile wait here until the view's Pump
// takes them, or the call has returned.
let inCore = false;
const queue = [];
let wakeWait = null;
let lastTurn = performance.now();
const idleWaiters = [];

function setState(state) {
  if (!ended) root.dataset.state = state;
}

// Runs job (an async function that calls the core) once the core is free.
async function withCore(job, busy) {
  while (inCore) await new Promise((resolve) => idleWaiters.push(resolve));
  if (ended) return;
  inCore = true;
  if (busy) setState("busy");
  try {
    await job();
    await deliverFiles();
  } catch (error) {
    coreFailed(error);
  } finally {
    inCore = false;
    refreshKept();
    showCartridgeState().catch(console.warn);
    if (!ended && idleWaiters.length === 0 && queue.length === 0) setState("idle");
    const waiter = idleWaiters.shift();
    const next = waiter ? null : page.takeEvent();
    if (waiter) waiter();
    else if (next !== null) send(next);
  }
}

// One event for the core's view: "a:NAME" a click, "f" the frame timer,
// "c" a close, "e" the end of the session, "g:PATH" a dropped game.
function send(event) {
  if (ended || Module === null) return;
  if (inCore) {
    queue.push(event);
    if (wakeWait) wakeWait();
    return;
  }
  const command = event.startsWith("a:") || event.startsWith("g:");
  withCore(() => Module.ccall("quorvel_event", null, ["string"], [event], { async: true }), command);
}

function coreFailed(error) {
  console.error(error);
  endTool("The page's core stopped: " + (error && error.message ? error.message : String(error)));
}

// --- Building the page from the layout table ----------------------------

const elements = new Map();
const tabs = new Map(); // tab sheet name -> its tab button
const places = [];

function unit(value) {
  return `calc(var(--u) * ${value})`;
}

function hexOf(rgb) {
  return "#" + (rgb & 0xffffff).toString(16).padStart(6, "0").toUpperCase();
}

function isLight(rgb) {
  const r = (rgb >> 16) & 0xff;
  const g = (rgb >> 8) & 0xff;
  const b = rgb & 0xff;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b > 160;
}

function named(element, name) {
  element.id = name;
  element.dataset.objectName = name;
  elements.set(name, element);
  return element;
}

function place(element, control) {
  element.classList.add("placed");
  element.style.left = unit(control.left);
  element.style.top = unit(control.top);
  if (!control.fitsText) {
    element.style.minWidth = unit(control.width);
    element.style.height = unit(control.height);
  }
  if (element.tagName !== "LABEL" && element.type !== "checkbox") element.style.width = unit(control.width);
}

function button(control) {
  const element = document.createElement("button");
  element.type = "button";
  element.textContent = control.caption;
  element.addEventListener("click", () => send("a:" + control.name));
  return element;
}

function tabSheet(control, parent) {
  const tab = document.createElement("button");
  tab.type = "button";
  tab.setAttribute("role", "tab");
  tab.id = "Tab-" + control.name;
  tab.setAttribute("aria-controls", control.name);
  tab.textContent = control.caption;
  tab.addEventListener("click", () => showTabSheet(control.name));
  parent.querySelector("[role=tablist]").append(tab);
  tabs.set(control.name, tab);
  const panel = document.createElement("div");
  panel.setAttribute("role", "tabpanel");
  panel.setAttribute("aria-labelledby", tab.id);
  panel.className = "sheet";
  panel.hidden = true;
  return panel;
}

function radioGroup(control) {
  const group = document.createElement("fieldset");
  const legend = document.createElement("legend");
  legend.textContent = control.caption;
  group.append(legend);
  control.storageItems.forEach((item, index) => {
    const label = document.createElement("label");
    const radio = document.createElement("input");
    radio.type = "radio";
    radio.name = control.name;
    radio.value = item;
    radio.checked = index === 0;
    label.append(radio, " " + item);
    group.append(label);
  });
  return group;
}

function dropDownList(control) {
  const list = document.createElement("select");
  const items = control.firstItem ? [control.firstItem] : [];
  for (let bank = 0; bank < control.bankItems; ++bank) items.push(String(bank));
  for (const item of items) list.append(new Option(item, item));
  list.selectedIndex = 0;
  return list;
}

function checkBox(control) {
  const label = document.createElement("label");
  label.className = "check";
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = control.checked;
  label.append(box, " " + control.caption);
  return { outer: label, named: box };
}

function progressBar() {
  const bar = document.createElement("div");
  bar.setAttribute("role", "progressbar");
  bar.setAttribute("aria-label", "Progress");
  bar.setAttribute("aria-valuemin", "0");
  bar.setAttribute("aria-valuemax", "100");
  bar.setAttribute("aria-valuenow", "0");
  bar.dataset.color = "#008000";
  const fill = document.createElement("div");
  fill.className = "fill";
  bar.append(fill);
  return bar;
}

// The element of one row of the table: outer is placed in its parent,
// named carries the control's name (a check box's input in its label).
function createControl(control, parent) {
  switch (control.kind) {
    case "tabs": {
      const tabControl = document.createElement("div");
      tabControl.className = "tabs";
      const list = document.createElement("div");
      list.setAttribute("role", "tablist");
      list.addEventListener("keydown", tabKeys);
      tabControl.append(list);
      return { outer: tabControl };
    }
    case "tab": return { outer: tabSheet(control, parent) };
    case "status": {
      const bar = document.createElement("div");
      bar.className = "status";
      return { outer: bar };
    }
    case "button": return { outer: button(control) };
    case "bitbutton": {
      const element = button(control);
      element.classList.add("bit", isLight(control.textRgb) ? "on-dark" : "on-light");
      element.style.color = hexOf(control.textRgb);
      return { outer: element };
    }
    case "radiogroup": return { outer: radioGroup(control) };
    case "list": return { outer: dropDownList(control) };
    case "checkbox": return checkBox(control);
    case "label": {
      const label = document.createElement("label");
      label.textContent = control.caption;
      return { outer: label };
    }
    case "memo": {
      const memo = document.createElement("textarea");
      memo.readOnly = true;
      memo.setAttribute("aria-label", "Log");
      memo.setAttribute("aria-live", "polite");
      return { outer: memo };
    }
    case "progressbar": return { outer: progressBar() };
    case "image": {
      const image = document.createElement("img");
      image.src = "picture.png";
      image.alt = "";
      return { outer: image };
    }
  }
  return { outer: document.createElement("div") };
}

const page = {
  addControl(control) {
    const parent = elements.get(control.parent) || $("Form1Client");
    const made = createControl(control, parent);
    named(made.named || made.outer, control.name);
    if (control.hint) made.outer.title = control.hint;
    if (control.kind !== "tab") place(made.outer, control);
    parent.append(made.outer);
    places.push({ control, element: made.outer });
  },

  addMenuItem(item) {
    const bar = $("MainMenu1");
    if (item.parent === "MainMenu1") {
      const entry = document.createElement("div");
      entry.className = "menu-entry";
      const top = named(document.createElement("button"), item.name);
      top.type = "button";
      top.setAttribute("role", "menuitem");
      top.textContent = item.caption;
      top.tabIndex = bar.querySelector(".menu-entry") ? -1 : 0;
      entry.append(top);
      if (item.opensMenu) {
        top.setAttribute("aria-haspopup", "menu");
        top.setAttribute("aria-expanded", "false");
        const menu = document.createElement("div");
        menu.setAttribute("role", "menu");
        menu.setAttribute("aria-label", item.caption);
        menu.className = "menu";
        menu.id = item.name + "Menu";
        menu.hidden = true;
        entry.append(menu);
        top.addEventListener("click", () => (menu.hidden ? openMenu(top, false) : closeMenus(true)));
      } else {
        top.addEventListener("click", () => choose(item.name));
      }
      top.disabled = !item.enabled;
      bar.append(entry);
      return;
    }
    const menu = $(item.parent + "Menu");
    if (item.separator) {
      const line = named(document.createElement("hr"), item.name);
      line.setAttribute("role", "separator");
      menu.append(line);
      return;
    }
    const entry = named(document.createElement("button"), item.name);
    entry.type = "button";
    entry.setAttribute("role", "menuitem");
    entry.tabIndex = -1;
    entry.textContent = item.caption;
    entry.disabled = !item.enabled;
    entry.addEventListener("click", () => choose(item.name));
    menu.append(entry);
  },

  controlsBuilt(shownTabSheet, clientWidth, clientHeight) {
    const client = $("Form1Client");
    client.style.width = unit(clientWidth);
    client.style.height = unit(clientHeight);
    tieLabels();
    showTabSheet(shownTabSheet);
    $("MainMenu1").addEventListener("keydown", menuKeys);
  },

  setText(name, text) {
    const element = elements.get(name);
    if (element) element.textContent = text;
  },
  setEnabled(name, enabled) {
    const element = elements.get(name);
    if (element) element.disabled = !enabled;
  },
  text(name) {
    const element = elements.get(name);
    if (!element) return "";
    if (element.tagName === "SELECT") return element.selectedIndex >= 0 ? element.options[element.selectedIndex].text : "";
    return element.textContent;
  },
  isChecked(name) {
    const element = elements.get(name);
    return Boolean(element && element.checked);
  },
  checkedItem(name) {
    const element = elements.get(name);
    if (!element) return -1;
    return [...element.querySelectorAll("input[type=radio]")].findIndex((radio) => radio.checked);
  },

  appendToLog(line, firstLine) {
    const log = elements.get("Memo1");
    log.value = firstLine ? line : log.value + "\n" + line;
    log.scrollTop = log.scrollHeight;
  },
  setBarPosition(percent) {
    const bar = elements.get("ProgressBar1");
    bar.setAttribute("aria-valuenow", String(percent));
    bar.firstChild.style.width = percent + "%";
  },
  // Shown with the next turn of the event loop, as a posted message is.
  postBarColor(color) {
    setTimeout(() => {
      const bar = elements.get("ProgressBar1");
      bar.dataset.color = color;
      bar.style.setProperty("--bar", color);
    }, 0);
  },

  showBox,
  showTabSheet,
  chooseOpenFile,
  chooseSaveFile,
  // The Read that planned the last file to save has ended; a dump cut short
  // (cancelled, failed) is given up, not handed on.
  readEnded(whole) {
    const planned = folders.findLast((entry) => entry.planned !== undefined);
    if (planned && !whole) planned.cutShort = true;
  },

  yieldDue(mayDefer) {
    return !mayDefer || performance.now() - lastTurn >= kFrameMs;
  },
  // Lets the event loop turn: once (untilMs 0), or until that time or the
  // next queued event, whichever comes first.
  yieldUntil(untilMs) {
    return new Promise((resolve) => {
      let timer = null;
      const done = () => {
        if (timer !== null) clearTimeout(timer);
        wakeWait = null;
        lastTurn = performance.now();
        resolve();
      };
      if (untilMs <= 0) {
        const channel = new MessageChannel();
        channel.port1.onmessage = done;
        channel.port2.postMessage(0);
        return;
      }
      if (queue.length > 0) return done();
      wakeWait = done;
      timer = setTimeout(done, Math.max(0, untilMs - performance.now()));
    });
  },
  // The next queued event. A click reaches the presenter only while its
  // control is still enabled, as a window delivers a queued click: one on
  // a button that the busy state has disabled since is dropped.
  takeEvent() {
    while (queue.length > 0) {
      const event = queue.shift();
      const element = event.startsWith("a:") ? elements.get(event.slice(2)) : null;
      if (!element || !element.disabled) return event;
    }
    return null;
  },

  startFrameTimer(milliseconds) {
    page.stopFrameTimer();
    frameTimer = setTimeout(() => {
      frameTimer = null;
      send("f");
    }, milliseconds);
  },
  stopFrameTimer() {
    if (frameTimer !== null) clearTimeout(frameTimer);
    frameTimer = null;
  },

  rememberFocus() {
    focusBeforeBusy = document.activeElement;
  },
  restoreFocus() {
    const element = focusBeforeBusy;
    focusBeforeBusy = null;
    if (element && element.isConnected && !element.disabled && !element.closest("[hidden]")) element.focus();
  },
  holdSessionEnd(hold) {
    holdingSessionEnd = hold;
  },

  end(later) {
    if (later) setTimeout(() => endTool(), 0);
    else endTool();
  },
};

let frameTimer = null;
let focusBeforeBusy = null;
let holdingSessionEnd = false;

// A label beside a list names it: the nearest label of the same parent to
// its left on the same line.
function tieLabels() {
  for (const list of places.filter((p) => p.control.kind === "list")) {
    let best = null;
    for (const label of places.filter((p) => p.control.kind === "label" && p.control.parent === list.control.parent)) {
      const l = label.control;
      const c = list.control;
      const right = l.left + l.width;
      const overlaps = l.top < c.top + c.height && c.top < l.top + l.height;
      if (!overlaps || right > c.left) continue;
      if (best === null || right > best.control.left + best.control.width) best = label;
    }
    if (best) best.element.htmlFor = list.control.name;
  }
}

// --- The tabs -----------------------------------------------------------

function showTabSheet(name) {
  for (const [sheet, tab] of tabs) {
    const shown = sheet === name;
    tab.setAttribute("aria-selected", String(shown));
    tab.tabIndex = shown ? 0 : -1;
    elements.get(sheet).hidden = !shown;
  }
}

function tabKeys(event) {
  const order = [...tabs.keys()];
  const at = order.findIndex((name) => tabs.get(name) === document.activeElement);
  if (at < 0) return;
  const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: order.length - 1 }[event.key];
  if (next === undefined) return;
  event.preventDefault();
  const name = order[(next + order.length) % order.length];
  showTabSheet(name);
  tabs.get(name).focus();
}

// --- The menu -----------------------------------------------------------

function choose(name) {
  closeMenus(false);
  send("a:" + name);
}

function barItems() {
  return [...$("MainMenu1").querySelectorAll(".menu-entry > button")];
}

function openMenu(top, focusFirst) {
  closeMenus(false);
  const menu = top.nextElementSibling;
  menu.hidden = false;
  top.setAttribute("aria-expanded", "true");
  if (focusFirst) {
    const first = menu.querySelector("button:not(:disabled)");
    if (first) first.focus();
  }
}

function closeMenus(focusBar) {
  for (const menu of $("MainMenu1").querySelectorAll(".menu")) {
    if (menu.hidden) continue;
    menu.hidden = true;
    const top = menu.previousElementSibling;
    top.setAttribute("aria-expanded", "false");
    if (focusBar) top.focus();
  }
}

function moveInBar(from, step) {
  const items = barItems();
  const at = items.indexOf(from);
  const next = items[(at + step + items.length) % items.length];
  items.forEach((item) => (item.tabIndex = item === next ? 0 : -1));
  next.focus();
  return next;
}

function menuKeys(event) {
  const target = event.target;
  const inMenu = target.closest(".menu");
  const top = inMenu ? inMenu.previousElementSibling : target;
  const opens = top.hasAttribute("aria-haspopup");
  const key = event.key;
  if (key === "Escape") {
    closeMenus(true);
  } else if (key === "ArrowRight" || key === "ArrowLeft") {
    const wasOpen = Boolean(inMenu);
    closeMenus(false);
    const next = moveInBar(top, key === "ArrowRight" ? 1 : -1);
    if (wasOpen && next.hasAttribute("aria-haspopup")) openMenu(next, true);
  } else if (!inMenu && opens && (key === "ArrowDown" || key === "Enter" || key === " ")) {
    openMenu(top, true);
  } else if (inMenu && (key === "ArrowDown" || key === "ArrowUp")) {
    const items = [...inMenu.querySelectorAll("button:not(:disabled)")];
    const at = items.indexOf(target);
    items[(at + (key === "ArrowDown" ? 1 : -1) + items.length) % items.length].focus();
  } else if (key === "Tab") {
    closeMenus(false);
    return;
  } else {
    return;
  }
  event.preventDefault();
}

document.addEventListener("click", (event) => {
  if (!event.target.closest("#MainMenu1")) closeMenus(false);
});

// --- Boxes --------------------------------------------------------------

// Resolves true for Yes; No, OK, Escape and a box closed otherwise give false.
function showBox(caption, text, question) {
  const box = $("Box");
  $("BoxCaption").textContent = caption;
  $("BoxText").textContent = text;
  $("BoxOk").hidden = question;
  $("BoxYes").hidden = !question;
  $("BoxNo").hidden = !question;
  box.returnValue = "";
  return new Promise((resolve) => {
    box.addEventListener("close", () => resolve(box.returnValue === "yes"), { once: true });
    box.showModal();
    $(question ? "BoxNo" : "BoxOk").focus();
  });
}

// --- Files --------------------------------------------------------------

function makeFolder(kind) {
  const folder = `/${kind}/${++serial}`;
  Module.FS.mkdirTree(folder);
  return folder;
}

// A browser's file name as one name in a folder.
function safeName(name, fallback) {
  const cleaned = String(name).replace(/[/\\\0]/g, "_");
  return cleaned === "" || cleaned === "." || cleaned === ".." ? fallback : cleaned;
}

// The file the user picks in the file chooser input, or null when cancelled.
function pickFile(input) {
  input.value = "";
  return new Promise((resolve) => {
    const picked = () => {
      input.removeEventListener("change", picked);
      input.removeEventListener("cancel", picked);
      resolve(input.files && input.files.length > 0 ? input.files[0] : null);
    };
    input.addEventListener("change", picked);
    input.addEventListener("cancel", picked);
    input.click();
  });
}

// Copies a browser file into the core's memory as /in/N/NAME.
async function copyIn(file) {
  const folder = makeFolder("in");
  const name = safeName(file.name, "file");
  const bytes = new Uint8Array(await file.slice(0, kLargestCopy).arrayBuffer());
  Module.FS.writeFile(`${folder}/${name}`, bytes);
  folders.push({ folder, input: name });
  return `${folder}/${name}`;
}

async function chooseOpenFile() {
  const file = await pickFile($("OpenFile"));
  if (file === null) return null;
  try {
    return await copyIn(file);
  } catch (error) {
    console.error(error);
    await showBox("Quorvel", `Cannot load ${file.name} into the page: ${error.message || error}`, false);
    return null;
  }
}

// Plans where a file the core writes goes: to the file the user picks where
// the browser lets the page write one, else to a download. The core writes
// /out/N/NAME; deliverFiles hands it on once the command has returned.
async function chooseSaveFile(presetFileName) {
  let handle = null;
  if (typeof window.showSaveFilePicker === "function") {
    try {
      handle = await window.showSaveFilePicker({ suggestedName: presetFileName });
    } catch (error) {
      if (error && error.name === "AbortError") return null;
      console.warn("No file picker; the file is offered as a download", error);
    }
  }
  const folder = makeFolder("out");
  const name = safeName(handle ? handle.name : presetFileName, "file");
  folders.push({ folder, planned: name, handle });
  return `${folder}/${name}`;
}

function isFile(path) {
  try {
    return Module.FS.isFile(Module.FS.stat(path).mode);
  } catch {
    return false;
  }
}

function removeTree(path) {
  const FS = Module.FS;
  let stat;
  try {
    stat = FS.lstat(path);
  } catch {
    return;
  }
  if (FS.isDir(stat.mode)) {
    for (const name of FS.readdir(path)) if (name !== "." && name !== "..") removeTree(`${path}/${name}`);
    FS.rmdir(path);
  } else {
    FS.unlink(path);
  }
}

function offerDownload(name, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function writeToHandle(handle, bytes) {
  const stream = await handle.createWritable();
  try {
    await stream.write(bytes);
    await stream.close();
  } catch (error) {
    await stream.abort().catch(() => {});
    throw error;
  }
}

// Once a command has returned: every file the core completed in the folders
// of its choices goes out (the planned one to the picked file, any other -
// a converter's outputs, a dump's save - as a download), and the folders
// are removed. A planned file that is not there or cut short (the work
// failed or was cancelled) is given up; files in the making (temporary names) never leave.
async function deliverFiles() {
  const done = folders;
  folders = [];
  for (const { folder, input, planned, handle, cutShort } of done) {
    let names = [];
    try {
      names = Module.FS.readdir(folder).filter((n) => n !== "." && n !== ".." && !n.startsWith(".quorvel-"));
    } catch {
      names = [];
    }
    for (const name of names) {
      const path = `${folder}/${name}`;
      if (name === input || (cutShort && name === planned) || !isFile(path)) continue;
      const bytes = Module.FS.readFile(path);
      try {
        if (handle && name === planned) await writeToHandle(handle, bytes);
        else offerDownload(name, bytes);
      } catch (error) {
        console.error(error);
        await showBox("Quorvel", `Cannot write ${name}: ${error.message || error}`, false);
      }
    }
    if (handle && (cutShort || !names.includes(planned))) {
      try {
        await (await handle.createWritable({ keepExistingData: true })).abort();
      } catch (error) {
        console.warn(error);
      }
    }
    removeTree(folder);
  }
}

// --- Kept saves and DATs ------------------------------------------------

function listFolder(folder) {
  if (!folder) return [];
  try {
    return Module.FS.readdir(folder)
      .filter((name) => !name.startsWith(".") && isFile(`${folder}/${name}`))
      .sort();
  } catch {
    return [];
  }
}

function fillList(list, folder) {
  const names = listFolder(folder);
  list.replaceChildren(
    ...names.map((name) => {
      const item = document.createElement("li");
      item.dataset.file = name;
      const size = Module.FS.stat(`${folder}/${name}`).size;
      const text = document.createElement("span");
      text.textContent = `${name} (${size} bytes)`;
      const download = document.createElement("button");
      download.type = "button";
      download.textContent = "Download";
      download.setAttribute("aria-label", `Download ${name}`);
      download.addEventListener("click", () => offerDownload(name, Module.FS.readFile(`${folder}/${name}`)));
      item.append(text, " ", download);
      return item;
    }),
  );
  if (names.length === 0) {
    const item = document.createElement("li");
    item.className = "none";
    item.textContent = "None yet";
    list.append(item);
  }
}

function refreshKept() {
  if (Module === null) return;
  fillList($("VaultList"), vaultFolder);
  fillList($("DatList"), datFolder);
}

async function addDat() {
  const file = await pickFile($("DatFile"));
  if (file === null) return;
  await withCore(async () => {
    const bytes = new Uint8Array(await file.slice(0, kLargestCopy).arrayBuffer());
    const folder = makeFolder("in");
    const from = `${folder}/dat`;
    Module.FS.writeFile(from, bytes);
    const why = await Module.ccall(
      "quorvel_keep_dat",
      "string",
      ["string", "string"],
      [from, safeName(file.name, "kept.dat")],
      { async: true },
    );
    removeTree(folder);
    if (why) await showBox("Quorvel", `Cannot keep ${file.name}: ${why}`, false);
  }, true);
}

// --- The cartridge ------------------------------------------------------

const kCartridge = { vendorId: 0x0a3c, productId: 0x0004 };

let cartridgeLook = null;

// "Connect a cartridge..." shows while the browser has granted the page no
// cartridge. The browser may find a granted one only after the page has
// loaded: while none is, the page looks again now and then, besides the
// browser's connect events and the end of each command.
async function showCartridgeState() {
  if (!navigator.usb) {
    $("NoWebUsb").hidden = false;
    return;
  }
  const devices = await navigator.usb.getDevices();
  const granted = devices.some((d) => d.vendorId === kCartridge.vendorId && d.productId === kCartridge.productId);
  $("ConnectButton").hidden = granted;
  clearTimeout(cartridgeLook);
  cartridgeLook = granted || ended ? null : setTimeout(() => showCartridgeState().catch(console.warn), 2000);
}

async function connectCartridge() {
  try {
    await navigator.usb.requestDevice({ filters: [kCartridge] });
  } catch (error) {
    console.warn(error);
  }
  await showCartridgeState();
}

// --- The end ------------------------------------------------------------

// The page cannot always close itself: the core's work is over, and the
// page says so (or closes, where the browser lets it).
function endTool(why) {
  if (ended) return;
  ended = true;
  holdingSessionEnd = false;
  queue.length = 0;
  root.dataset.state = "ended";
  $("Form1").hidden = true;
  $("Kept").hidden = true;
  const notice = $("Ended");
  if (why) notice.querySelector("p").textContent = why + ". Reload the page to start it again.";
  notice.hidden = false;
  window.close();
}

// --- Start --------------------------------------------------------------

function syncStorage(populate) {
  return new Promise((resolve) =>
    Module.FS.syncfs(populate, (error) => {
      if (error) console.error("Quorvel: the browser's storage", error);
      resolve();
    }),
  );
}

// One page of the tool at a time in a browser: each holds its own copy of
// the data folder, and the copy of one stored after another's would drop
// what the other kept.
function holdTheOnlyPage() {
  if (!navigator.locks) return Promise.resolve(true);
  return new Promise((resolve) =>
    navigator.locks.request("quorvel-page", { ifAvailable: true }, (lock) => {
      resolve(lock !== null);
      // Held for as long as the page lives.
      return lock !== null ? new Promise(() => {}) : undefined;
    }),
  );
}

async function start() {
  if (typeof createQuorvel !== "function") throw new Error("quorvel.js did not load");
  if (!(await holdTheOnlyPage())) {
    endTool("Quorvel is open in another tab or window of this browser");
    return;
  }
  Module = await createQuorvel({ page, print: console.log, printErr: console.warn });
  // The data folder: kept saves, flash records and DATs, in IndexedDB.
  Module.FS.mkdir("/data");
  Module.FS.mount(Module.FS.filesystems.IDBFS, {}, "/data");
  await syncStorage(true);
  if (navigator.storage && navigator.storage.persist) navigator.storage.persist().catch(() => {});
  inCore = true;
  try {
    await Module.ccall("quorvel_start", null, [], [], { async: true });
    vaultFolder = Module.ccall("quorvel_vault_folder", "string", [], []);
    datFolder = Module.ccall("quorvel_dat_folder", "string", [], []);
  } finally {
    inCore = false;
  }
  $("Loading").hidden = true;
  refreshKept();
  setState("idle");
  const next = page.takeEvent();
  if (next !== null) send(next);
}

$("VaultRefresh").addEventListener("click", refreshKept);
$("AddDatButton").addEventListener("click", () => addDat().catch(coreFailed));
$("ConnectButton").addEventListener("click", connectCartridge);
if (navigator.usb) {
  navigator.usb.addEventListener("connect", showCartridgeState);
  navigator.usb.addEventListener("disconnect", showCartridgeState);
}
showCartridgeState().catch(console.warn);

// Leaving the page while an operation runs, as a log-off is held up: the
// browser asks first; one who stays loses nothing. The page that goes all
// the same ends its session, as the window's does: the operation is asked
// to stop (the browser lets go of the cartridge with the page).
window.addEventListener("beforeunload", (event) => {
  if (!holdingSessionEnd) return;
  event.preventDefault();
  event.returnValue = "";
});
window.addEventListener("pagehide", () => {
  if (holdingSessionEnd) send("e");
});

// A game dropped on the page is chosen as Open Game chooses one.
document.addEventListener("dragover", (event) => {
  if (event.dataTransfer && [...event.dataTransfer.types].includes("Files")) event.preventDefault();
});
document.addEventListener("drop", async (event) => {
  const file = event.dataTransfer && event.dataTransfer.files[0];
  if (!file) return;
  event.preventDefault();
  // Ignored while the core works, as a game dropped on the busy window is.
  if (Module === null || ended || inCore) return;
  const path = await copyIn(file);
  send("g:" + path);
});

start().catch(coreFailed);

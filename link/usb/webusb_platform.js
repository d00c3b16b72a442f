// The JavaScript half of usb::WebUsbPlatform (webusb_platform.cpp), put
// into every program that links quorvel_usb under emscripten (--pre-js, see
// CMakeLists.txt). The C++ half's EM_ASYNC_JS functions await the methods
// of Module.quorvelWebUsb, which hold the page's one table: the devices the
// page has seen, each with a stable number (its instance when it has no
// serial number), which of them are open and by how many pipes, and which
// have been unplugged (navigator.usb's "disconnect" event).
//
// Statuses are usb::IoStatus as numbers. Errors map to them by the
// DOMException's name: NotFoundError is an unplugged device; the step decides
// what a refusal means (a refused open is access denied, a refused claim
// another holder).
Module.quorvelWebUsb = (function () {
  const S = { ok: 0, timeout: 1, gone: 2, denied: 3, busy: 4, notFound: 5, shortMove: 6, other: 7 };
  const types = { control: 0, isochronous: 1, bulk: 2, interrupt: 3 };
  const seen = []; // USBDevice, by number - 1
  const numbers = new Map(); // USBDevice -> number
  const gone = new Set(); // unplugged devices
  const pipes = new Map(); // handle -> { device, endpointNumber, direction }
  const users = new Map(); // USBDevice -> pipes open on it
  const inFlight = new Map(); // USBDevice -> the packed result of a command write not yet looked at
  let waiters = []; // woken by the next "disconnect"
  let nextHandle = 1;
  let listing = '';

  if (typeof navigator !== 'undefined' && navigator.usb) {
    navigator.usb.addEventListener('disconnect', (event) => {
      gone.add(event.device);
      const waiting = waiters;
      waiters = [];
      waiting.forEach((wake) => wake());
    });
  }

  function numberOf(device) {
    let n = numbers.get(device);
    if (n === undefined) {
      seen.push(device);
      n = seen.length;
      numbers.set(device, n);
    }
    return n;
  }

  function statusOf(error, refused) {
    const name = error && error.name;
    if (name === 'NotFoundError') return S.gone;
    if (name === 'SecurityError') return S.denied;
    if (name === 'NetworkError' || name === 'InvalidStateError') return refused;
    return S.other;
  }

  // The transfer's result, or null when its time limit came first: the
  // device is then reset, which ends the transfer.
  async function limited(device, transfer, limitMs) {
    let timer;
    const expired = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), limitMs);
    });
    transfer.catch(() => {}); // the rejection of a transfer that the reset ends
    const result = await Promise.race([transfer, expired]);
    clearTimeout(timer);
    if (result !== null) return result;
    try {
      await device.reset();
    } catch (ignored) {
      // gone meanwhile: the next transfer says so
    }
    return null;
  }

  // A transfer that fails because the cable was pulled is cancelled before
  // the browser reports the unplugging: a failed transfer waits a moment for
  // the "disconnect" event before it counts as anything but kDeviceGone.
  async function failedTransfer(device, error) {
    if (!gone.has(device) && !(error && error.name === 'NotFoundError')) {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 1000);
        waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    return gone.has(device) ? S.gone : statusOf(error, S.other);
  }

  async function quietly(step) {
    try {
      await step();
    } catch (ignored) {
      // closing what may already be gone
    }
  }

  // The packed result (moved * 8 + status) of a transfer that `start`
  // begins, `moved(result)` giving the bytes it moved (copying them in).
  async function outcome(device, start, limitMs, moved, size) {
    try {
      const result = await limited(device, start(), limitMs);
      if (result === null) return S.timeout;
      const count = moved(result);
      if (result.status !== 'ok') return count * 8 + S.other;
      return count * 8 + (count === size ? S.ok : S.shortMove);
    } catch (error) {
      return failedTransfer(device, error);
    }
  }

  // The status of the queued command write on the device (kOk when none),
  // which is then no longer queued.
  async function settle(device) {
    const queued = inFlight.get(device);
    if (queued === undefined) return S.ok;
    inFlight.delete(device);
    return (await queued) % 8;
  }

  // The pipe of a handle for a transfer in `direction`, or a status.
  function pipeFor(handle, direction) {
    const pipe = pipes.get(handle);
    if (!pipe || gone.has(pipe.device)) return S.gone;
    return pipe.direction === direction ? pipe : S.other;
  }

  return {
    // One line per device the page may use: its number, vendor and product
    // in decimal, the serial number as UTF-8 hexadecimal ("-" for none).
    // Returns the text's length in UTF-8; copyListing copies it out.
    async list() {
      let lines = [];
      try {
        if (typeof navigator !== 'undefined' && navigator.usb) {
          for (const device of await navigator.usb.getDevices()) {
            if (gone.has(device)) continue;
            let serial = '-';
            if (device.serialNumber) {
              const bytes = Array.from(new TextEncoder().encode(device.serialNumber));
              serial = bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
            }
            lines.push(`${numberOf(device)} ${device.vendorId} ${device.productId} ${serial}`);
          }
        }
      } catch (error) {
        lines = [];
      }
      listing = lines.join('\n');
      return lengthBytesUTF8(listing);
    },

    copyListing(out, size) {
      stringToUTF8(listing, out, size);
    },

    // Opens device `number` (once for all its pipes), selects configuration
    // 1 when none is, claims interface 0, and writes the endpoint at `index`
    // of its alternate setting 0 as address * 256 + attributes at
    // `endpoint`. Returns a handle above 0, or minus a status.
    async open(number, index, endpoint) {
      const device = seen[number - 1];
      if (!device) return -S.notFound;
      if (gone.has(device)) return -S.gone;
      const count = users.get(device) || 0;
      if (count === 0) {
        try {
          if (!device.opened) await device.open();
        } catch (error) {
          return -statusOf(error, S.denied);
        }
        try {
          if (device.configuration === null) await device.selectConfiguration(1);
          await device.claimInterface(0);
        } catch (error) {
          await quietly(() => device.close());
          return -statusOf(error, S.busy);
        }
      }
      const configuration = device.configuration;
      const found = configuration && configuration.interfaces.find((i) => i.interfaceNumber === 0);
      const alternate = found && found.alternates.find((a) => a.alternateSetting === 0);
      const chosen = alternate && alternate.endpoints[index];
      if (!chosen) {
        if (count === 0) {
          await quietly(() => device.releaseInterface(0));
          await quietly(() => device.close());
        }
        return -S.notFound;
      }
      const address = chosen.endpointNumber | (chosen.direction === 'in' ? 0x80 : 0);
      HEAP32[endpoint >> 2] = address * 256 + types[chosen.type];
      const handle = nextHandle++;
      pipes.set(handle, { device, endpointNumber: chosen.endpointNumber, direction: chosen.direction });
      users.set(device, count + 1);
      return handle;
    },

    // Writes `size` bytes at `data`; returns moved * 8 + status. A write of
    // one byte (the link's command byte, which its payload transfer always
    // follows) is only queued: it returns at once, and the next transfer on
    // the device fails with its status if it failed. The payload's read is
    // then already under way while the command's completion comes back.
    async write(handle, data, size, limitMs) {
      const pipe = pipeFor(handle, 'out');
      if (typeof pipe === 'number') return pipe;
      const earlier = await settle(pipe.device);
      if (earlier !== S.ok) return earlier;
      const bytes = HEAPU8.slice(data, data + size);
      const start = () => pipe.device.transferOut(pipe.endpointNumber, bytes);
      const done = outcome(pipe.device, start, limitMs, (r) => r.bytesWritten, size);
      if (size !== 1) return done;
      inFlight.set(pipe.device, done);
      return size * 8 + S.ok;
    },

    // Reads `size` bytes into `data`; returns moved * 8 + status.
    async read(handle, data, size, limitMs) {
      const pipe = pipeFor(handle, 'in');
      if (typeof pipe === 'number') return pipe;
      const copy = (r) => {
        const got = r.data ? Math.min(r.data.byteLength, size) : 0;
        // HEAPU8 read only now: the memory may have grown during the await.
        if (got > 0) HEAPU8.set(new Uint8Array(r.data.buffer, r.data.byteOffset, got), data);
        return got;
      };
      const start = () => pipe.device.transferIn(pipe.endpointNumber, size);
      const done = outcome(pipe.device, start, limitMs, copy, size);
      const earlier = await settle(pipe.device);
      if (earlier === S.ok) return done;
      // The command before it failed: the read is ended and the command's
      // failure is the answer.
      if (!gone.has(pipe.device)) await quietly(() => pipe.device.reset());
      await Promise.race([done, new Promise((resolve) => setTimeout(resolve, 1000))]);
      return earlier;
    },

    // Forgets the pipe; the last pipe of a device releases and closes it.
    async close(handle) {
      const pipe = pipes.get(handle);
      if (!pipe) return;
      pipes.delete(handle);
      const count = (users.get(pipe.device) || 1) - 1;
      if (count > 0) {
        users.set(pipe.device, count);
        return;
      }
      users.delete(pipe.device);
      await settle(pipe.device);
      if (!gone.has(pipe.device)) await quietly(() => pipe.device.releaseInterface(0));
      await quietly(() => pipe.device.close());
    },
  };
})();

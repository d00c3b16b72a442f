// Plain WebUSB, no project code: what the harness itself must make work.
// The cartridge takes each command byte as a bulk transfer of its own on
// endpoint 2 (OUT), then one 64-byte payload; the echo load (0xDA) keeps the
// payload and the echo fetch (0xCA) sends it back on endpoint 1 (IN).
const kEchoLoad = 0xda;
const kEchoFetch = 0xca;
const kPacketSize = 64;
const kEndpointIn = 1;
const kEndpointOut = 2;

// The granted devices, as plain records.
window.listGranted = async () => {
  const devices = await navigator.usb.getDevices();
  return devices.map((d) => ({
    vendorId: d.vendorId,
    productId: d.productId,
    serialNumber: d.serialNumber,
    productName: d.productName,
  }));
};

// Opens the first granted device, loads a pattern into its echo and fetches
// it back; resolves to whether it came back unchanged, closing the device.
window.echoOnce = async (seed) => {
  const [device] = await navigator.usb.getDevices();
  if (!device) throw new Error('no device granted');
  await device.open();
  try {
    if (device.configuration === null) await device.selectConfiguration(1);
    await device.claimInterface(0);
    const pattern = new Uint8Array(kPacketSize).map((_, i) => (i * 31 + seed) & 0xff);
    const sent = [
      await device.transferOut(kEndpointOut, Uint8Array.of(kEchoLoad)),
      await device.transferOut(kEndpointOut, pattern),
      await device.transferOut(kEndpointOut, Uint8Array.of(kEchoFetch)),
    ];
    if (sent.some((r) => r.status !== 'ok')) throw new Error('a write failed');
    const answer = await device.transferIn(kEndpointIn, kPacketSize);
    if (answer.status !== 'ok') throw new Error(`the read ended ${answer.status}`);
    const echoed = new Uint8Array(answer.data.buffer, answer.data.byteOffset, answer.data.byteLength);
    return echoed.length === kPacketSize && echoed.every((b, i) => b === pattern[i]);
  } finally {
    await device.close();
  }
};

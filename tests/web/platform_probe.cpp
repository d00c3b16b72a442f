// The WebUSB backend under the real link, in the page: a small program whose
// exported functions the browser tests call (Module.ccall, async) one at a
// time. Each returns a status number (usb::IoStatus's) unless said otherwise.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/cart_link.h"
#include "link/commands.h"
#include "link/storage.h"
#include "link/usb/webusb_platform.h"

namespace {

using quorvel::link::CartLink;
using quorvel::link::kBlockSize;
using quorvel::link::kFlashSize;
using quorvel::link::kPacketSize;
using quorvel::link::LinkStatus;
using quorvel::link::Storage;

std::unique_ptr<quorvel::usb::WebUsbPlatform> platform;
std::unique_ptr<CartLink> cartLink;
std::string listing;
std::uint32_t prgHash = 0;
int blocksRead = 0;

// An echo that came back changed.
constexpr int kEchoChanged = 100;

int StatusNumber(LinkStatus status) { return static_cast<int>(status); }

}  // namespace

extern "C" {

// A fresh backend with this time limit per transfer, and a link over it.
EMSCRIPTEN_KEEPALIVE void probe_start(int timeoutMs) {
  cartLink.reset();
  platform = std::make_unique<quorvel::usb::WebUsbPlatform>(timeoutMs);
  cartLink = std::make_unique<CartLink>(*platform);
}

// The device paths, one a line.
EMSCRIPTEN_KEEPALIVE const char* probe_list() {
  listing.clear();
  for (const quorvel::usb::DeviceInfo& device : platform->ListDevices()) listing += device.path + "\n";
  return listing.c_str();
}

// Each device's serial number and port, a tab between them, one a line.
EMSCRIPTEN_KEEPALIVE const char* probe_identities() {
  listing.clear();
  for (const quorvel::usb::DeviceInfo& device : platform->ListDevices())
    listing += device.serial + "\t" + device.port + "\n";
  return listing.c_str();
}

// Opens a pipe by its whole file name and closes it again at once; the
// status of the open.
EMSCRIPTEN_KEEPALIVE int probe_open_pipe(const char* pipeFileName) {
  const quorvel::usb::OpenResult opened = platform->OpenPipe(pipeFileName);
  platform->Close(opened.handle);
  return static_cast<int>(opened.status);
}

// The link's connect: both pipes of the cartridge it finds.
EMSCRIPTEN_KEEPALIVE int probe_connect() { return StatusNumber(cartLink->ConnectCart()); }

// The path of the cartridge the link connected to.
EMSCRIPTEN_KEEPALIVE const char* probe_connected_path() {
  listing = std::string(cartLink->CartDevicePath());
  return listing.c_str();
}

// Loads a pattern made from seed into the echo and fetches it back.
EMSCRIPTEN_KEEPALIVE int probe_echo(int seed) {
  std::array<std::uint8_t, kPacketSize> pattern{};
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 13 + seed);
  std::array<std::uint8_t, kPacketSize> echoed{};
  if (const LinkStatus s = cartLink->LoadEcho(pattern); s != LinkStatus::kOk) return StatusNumber(s);
  if (const LinkStatus s = cartLink->FetchEcho(echoed); s != LinkStatus::kOk) return StatusNumber(s);
  return echoed == pattern ? 0 : kEchoChanged;
}

// Reads the whole PRG flash block by block from address 0, as the read
// operation does; probe_prg_hash and probe_blocks_read tell what came.
EMSCRIPTEN_KEEPALIVE int probe_read_prg() {
  prgHash = 2166136261u;  // FNV-1a, 32 bits
  blocksRead = 0;
  if (const LinkStatus s = cartLink->SetCartAddress(0); s != LinkStatus::kOk) return StatusNumber(s);
  std::array<std::uint8_t, kBlockSize> block{};
  for (std::uint32_t done = 0; done < kFlashSize; done += kBlockSize) {
    if (const LinkStatus s = cartLink->ReadBlock(Storage::kPrg, block); s != LinkStatus::kOk) return StatusNumber(s);
    for (const std::uint8_t b : block) prgHash = (prgHash ^ b) * 16777619u;
    ++blocksRead;
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t probe_prg_hash() { return prgHash; }
EMSCRIPTEN_KEEPALIVE int probe_blocks_read() { return blocksRead; }

// Closes the link's pipes (the device is let go).
EMSCRIPTEN_KEEPALIVE void probe_stop() { cartLink.reset(); }

}  // extern "C"

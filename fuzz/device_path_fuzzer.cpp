// libFuzzer target over the device paths of the libusb backend. Each input
// is used twice:
//  - as a device: bytes 0-3 the vendor and product, byte 4 the bus, byte 5
//    the length of the port chain (0-7, libusb's deepest) followed by its
//    ports, the rest the serial number. The device's path is built both with
//    its serial number and by its port chain; each must be in the Windows
//    form (lower-case hexadecimal, the interface class GUID), parse back to
//    its vendor, product and instance, and read back, decoded here, as the
//    same serial number or bus and ports. No two different devices may share
//    a path: the two forms never meet, and every path is kept (up to a
//    limit) with the device that made it, so that a later different device
//    with the same path is caught.
//  - as text through the parsers of device paths and pipe file names, which
//    must never crash, and what they accept must be exactly what the
//    builder writes for the device decoded from it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/usb/device_path.h"

namespace {

using namespace quorvel::usb;

// How often each outcome was seen, printed when the fuzzer exits. Counting
// in separate branches also makes each outcome a coverage feature of its
// own, so the fuzzer keeps an input for each in its corpus.
struct Tally {
  std::size_t tooShortForDevice = 0, serialKept = 0, serialEscaped = 0, noSerial = 0, rootHub = 0;
  std::size_t textRefused = 0, textSerialPath = 0, textPortChainPath = 0, textPipeName = 0;
  ~Tally() {
    std::fprintf(stderr,
                 "device_path_fuzzer outcomes: built: too short for a device %zu, serial kept as is %zu, serial "
                 "with escapes %zu, no serial (port chain only) %zu, root hub %zu; parsed text: refused %zu, serial "
                 "path %zu, port-chain path %zu, pipe name %zu\n",
                 tooShortForDevice, serialKept, serialEscaped, noSerial, rootHub, textRefused, textSerialPath,
                 textPortChainPath, textPipeName);
  }
} tally;

constexpr std::string_view kPrefix = "\\\\?\\usb#vid_";
constexpr std::size_t kDeepestChain = 7;

// A device as the backend sees it. An empty serial number is no serial
// number: such a device is told by its port chain.
struct Device {
  std::uint16_t vendor = 0, product = 0;
  std::optional<std::string> serial;
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;

  // A text that differs exactly when the devices differ.
  std::string Key() const {
    std::string key = std::to_string(vendor) + "/" + std::to_string(product) + "/";
    if (serial && !serial->empty()) return key + "S" + *serial;
    key += "P" + std::to_string(bus);
    for (std::uint8_t port : ports) key += "." + std::to_string(port);
    return key;
  }
};

// Paths seen in this run, each with the device that made it. Bounded so that
// a long run keeps its speed; the first paths stay, which holds the seeds'.
std::unordered_map<std::string, std::string> seenPaths;
constexpr std::size_t kPathsKept = 1 << 15;

void CheckNeverSeenForAnotherDevice(const std::string& path, const Device& device) {
  const auto [at, inserted] = seenPaths.try_emplace(path, std::string());
  if (inserted) {
    if (seenPaths.size() > kPathsKept) {
      seenPaths.erase(at);
    } else {
      at->second = device.Key();
    }
    return;
  }
  if (at->second != device.Key()) {
    std::fprintf(stderr, "device_path_fuzzer: two devices share the path %s\n", path.c_str());
    FUZZ_CHECK(at->second == device.Key());
  }
}

std::string Hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an instance back into a device's serial number or its bus and
// ports; nothing for a number past 255 (no bus or port has one) or text that
// is neither form. Written apart from the parser, so that the two readings
// check each other.
bool DecodeInstance(std::string_view instance, Device& device) {
  if (instance.empty()) return false;
  if (instance.front() != '&') {
    std::string serial;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      if (instance[i] != '%') {
        serial += instance[i];
        continue;
      }
      if (i + 2 >= instance.size()) return false;
      const int high = HexDigit(instance[i + 1]), low = HexDigit(instance[i + 2]);
      if (high < 0 || low < 0) return false;
      serial += static_cast<char>(high * 16 + low);
      i += 2;
    }
    device.serial = serial;
    return true;
  }
  std::vector<unsigned> numbers;
  std::string_view rest = instance.substr(1);
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(rest[digits] - '0');
      if (value > 255) return false;
      ++digits;
    }
    if (digits == 0) return false;
    numbers.push_back(value);
    rest.remove_prefix(digits);
    if (rest.empty()) break;
    const char separator = numbers.size() == 1 ? '-' : '.';
    if (rest.front() != separator) return false;
    rest.remove_prefix(1);
  }
  device.serial.reset();
  device.bus = static_cast<std::uint8_t>(numbers[0]);
  device.ports.assign(numbers.begin() + 1, numbers.end());
  return true;
}

// The path of the device, checked for form and read back.
std::string CheckBuilt(const Device& device) {
  const std::string instance = DeviceInstance(device.serial, device.bus, device.ports);
  const std::string path = BuildDevicePath(device.vendor, device.product, instance);

  const std::string expectedHead = std::string(kPrefix) + Hex4(device.vendor) + "&pid_" + Hex4(device.product) + "#";
  const std::string expectedTail = "#" + std::string(kUsbDeviceInterfaceGuid);
  FUZZ_CHECK(path.starts_with(expectedHead) && path.ends_with(expectedTail));
  FUZZ_CHECK(path.size() == expectedHead.size() + instance.size() + expectedTail.size());
  FUZZ_CHECK(path.compare(expectedHead.size(), instance.size(), instance) == 0);
  // The instance holds neither field nor pipe separator, and marks the port
  // chain exactly when it is one.
  FUZZ_CHECK(!instance.empty() && instance.find_first_of("#\\") == std::string::npos);
  const bool bySerial = device.serial && !device.serial->empty();
  FUZZ_CHECK((instance.front() == '&') == !bySerial);
  FUZZ_CHECK(bySerial || instance.size() <= 1 + 3 + 4 * kDeepestChain);

  const std::optional<DevicePathParts> parts = ParseDevicePath(path);
  FUZZ_CHECK(parts && parts->vendorId == device.vendor && parts->productId == device.product &&
             parts->instance == instance);
  Device decoded{device.vendor, device.product, std::nullopt, 0, {}};
  FUZZ_CHECK(DecodeInstance(parts->instance, decoded));
  FUZZ_CHECK(decoded.Key() == device.Key());

  const std::optional<PipeName> pipe = ParsePipeFileName(path + "\\PIPE01");
  FUZZ_CHECK(pipe && pipe->devicePath == path && pipe->endpointIndex == 1);
  CheckNeverSeenForAnotherDevice(path, device);
  return path;
}

void CheckDevice(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6) {
    ++tally.tooShortForDevice;
    return;
  }
  Device device;
  device.vendor = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
  device.product = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
  device.bus = bytes[4];
  const std::size_t depth = std::min<std::size_t>(bytes[5] % (kDeepestChain + 1), bytes.size() - 6);
  device.ports.assign(bytes.begin() + 6, bytes.begin() + 6 + static_cast<std::ptrdiff_t>(depth));
  const std::string serial(bytes.begin() + 6 + static_cast<std::ptrdiff_t>(depth), bytes.end());

  Device byPorts = device;
  const std::string chainPath = CheckBuilt(byPorts);
  if (device.ports.empty()) {
    ++tally.rootHub;
  } else {
    ++tally.noSerial;
  }
  if (serial.empty()) return;
  device.serial = serial;
  const std::string serialPath = CheckBuilt(device);
  FUZZ_CHECK(serialPath != chainPath);
  if (EscapeSerial(serial) == serial) {
    ++tally.serialKept;
  } else {
    ++tally.serialEscaped;
  }
}

// Checks what the parser accepts: it must be the path the builder writes for
// the device that the accepted instance stands for.
void CheckAcceptedPath(std::string_view text, const DevicePathParts& parts) {
  Device device{parts.vendorId, parts.productId, std::nullopt, 0, {}};
  FUZZ_CHECK(DecodeInstance(parts.instance, device));
  FUZZ_CHECK(device.ports.size() <= 255);
  FUZZ_CHECK(BuildDevicePath(device.vendor, device.product, DeviceInstance(device.serial, device.bus, device.ports)) ==
             text);
  if (device.serial) {
    ++tally.textSerialPath;
  } else {
    ++tally.textPortChainPath;
  }
}

void CheckText(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const std::optional<DevicePathParts> parts = ParseDevicePath(text)) {
    CheckAcceptedPath(text, *parts);
    FUZZ_CHECK(!ParsePipeFileName(text));  // a device path ends in the GUID, never in a pipe
    return;
  }
  if (const std::optional<PipeName> pipe = ParsePipeFileName(text)) {
    ++tally.textPipeName;
    const std::string_view suffix = text.substr(pipe->devicePath.size());
    FUZZ_CHECK(text.starts_with(pipe->devicePath) && suffix.size() == 7 && suffix.starts_with("\\PIPE"));
    FUZZ_CHECK(suffix[5] >= '0' && suffix[5] <= '9' && suffix[6] >= '0' && suffix[6] <= '9');
    FUZZ_CHECK(pipe->endpointIndex == (suffix[5] - '0') * 10 + (suffix[6] - '0'));
    const std::optional<DevicePathParts> parts = ParseDevicePath(pipe->devicePath);
    FUZZ_CHECK(parts);
    CheckAcceptedPath(pipe->devicePath, *parts);
    return;
  }
  ++tally.textRefused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  CheckDevice(bytes);
  CheckText(bytes);
  return 0;
}

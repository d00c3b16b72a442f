#include "link/usb/device_path.h"

// The page's build (WebUSB) uses the paths and pipe names but has no libusb.
#if !defined(__EMSCRIPTEN__)
#include <libusb.h>
#endif

#include <algorithm>
#include <tuple>
#include <utility>

namespace quorvel::usb {

namespace {

constexpr std::string_view kPathPrefix = "\\\\?\\usb#vid_";
constexpr std::string_view kProductTag = "&pid_";
constexpr std::string_view kPipeTag = "\\PIPE";
constexpr std::size_t kPipeDigits = 2;

// Marks the port-chain form of an instance. Escaping never leaves it in a
// serial number, so no serial number can spell a port chain.
constexpr char kPortChainMark = '&';
constexpr std::string_view kUpperHex = "0123456789ABCDEF";

// A byte of a serial number that stands for itself in an instance: printable
// ASCII but '#' (the field separator), '\' (the pipe separator), '&' (so that
// no serial number can spell another device's vendor-and-product text or a
// port chain) and '%' (the escape).
bool KeptInSerial(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F && c != '#' && c != '\\' && c != '&' && c != '%';
}

// The value of an upper-case hexadecimal digit, or -1.
int UpperHexValue(char c) {
  const std::size_t at = kUpperHex.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Whether text is an instance as EscapeSerial writes it: kept bytes and
// escapes "%XX" of bytes that are not kept.
bool IsEscapedSerial(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (KeptInSerial(text[i])) continue;
    if (text[i] != '%' || i + 2 >= text.size()) return false;
    const int high = UpperHexValue(text[i + 1]);
    const int low = UpperHexValue(text[i + 2]);
    if (high < 0 || low < 0 || KeptInSerial(static_cast<char>(high * 16 + low))) return false;
    i += 2;
  }
  return true;
}

// Takes a number as std::to_string writes a byte from the front of text:
// decimal digits without a leading zero, at most 255.
bool TakeByteNumber(std::string_view& text) {
  std::size_t digits = 0;
  unsigned value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (digits == 1 && value == 0) return false;  // a leading zero
    value = value * 10 + static_cast<unsigned>(text[digits] - '0');
    if (value > 255) return false;
    ++digits;
  }
  text.remove_prefix(digits);
  return digits > 0;
}

// Whether text is an instance as PortChainInstance writes it: the mark, the
// bus, then optionally '-' and the ports separated by '.'. Only that form
// is taken, so that every accepted instance names one device and is the
// text that device's path holds.
bool IsPortChain(std::string_view text) {
  if (text.empty() || text.front() != kPortChainMark) return false;
  text.remove_prefix(1);
  if (!TakeByteNumber(text)) return false;
  for (char separator = '-'; !text.empty(); separator = '.') {
    if (text.front() != separator) return false;
    text.remove_prefix(1);
    if (!TakeByteNumber(text)) return false;
  }
  return true;
}

// Four lower-case hexadecimal digits at the front of text, consumed.
std::optional<std::uint16_t> TakeHex4(std::string_view& text) {
  if (text.size() < 4) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  text.remove_prefix(4);
  return static_cast<std::uint16_t>(value);
}

void AppendHex4(std::string& out, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

bool TakeLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

}  // namespace

std::string EscapeSerial(std::string_view serial) {
  std::string out;
  for (char c : serial) {
    if (KeptInSerial(c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHex[byte >> 4];
      out += kUpperHex[byte & 0xF];
    }
  }
  return out;
}

std::string PortChainText(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  std::string out = std::to_string(bus);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += std::to_string(ports[i]);
  }
  return out;
}

std::string PortChainInstance(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  return kPortChainMark + PortChainText(bus, ports);
}

std::string DeviceInstance(const std::optional<std::string>& serial, std::uint8_t bus,
                           std::span<const std::uint8_t> ports) {
  if (serial && !serial->empty()) return EscapeSerial(*serial);
  return PortChainInstance(bus, ports);
}

std::vector<DeviceInfo> DevicesInPortOrder(std::vector<PluggedDevice> devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const PluggedDevice& a, const PluggedDevice& b) {
    return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
  });
  std::vector<DeviceInfo> listed;
  listed.reserve(devices.size());
  for (PluggedDevice& plugged : devices) listed.push_back(std::move(plugged.device));
  return listed;
}

std::string BuildDevicePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view instance) {
  std::string path(kPathPrefix);
  AppendHex4(path, vendorId);
  path.append(kProductTag);
  AppendHex4(path, productId);
  path.append("#").append(instance).append("#").append(kUsbDeviceInterfaceGuid);
  return path;
}

std::optional<DevicePathParts> ParseDevicePath(std::string_view path) {
  DevicePathParts parts;
  if (!TakeLiteral(path, kPathPrefix)) return std::nullopt;
  const auto vendor = TakeHex4(path);
  if (!vendor || !TakeLiteral(path, kProductTag)) return std::nullopt;
  const auto product = TakeHex4(path);
  if (!product || !TakeLiteral(path, "#")) return std::nullopt;

  const std::size_t instanceEnd = path.find('#');
  if (instanceEnd == 0 || instanceEnd == std::string_view::npos) return std::nullopt;
  const std::string_view instance = path.substr(0, instanceEnd);
  if (!IsPortChain(instance) && !IsEscapedSerial(instance)) return std::nullopt;
  path.remove_prefix(instanceEnd + 1);
  if (path != kUsbDeviceInterfaceGuid) return std::nullopt;

  parts.vendorId = *vendor;
  parts.productId = *product;
  parts.instance = std::string(instance);
  return parts;
}

std::optional<PipeName> ParsePipeFileName(std::string_view name) {
  const std::size_t suffixSize = kPipeTag.size() + kPipeDigits;
  if (name.size() <= suffixSize) return std::nullopt;
  std::string_view suffix = name.substr(name.size() - suffixSize);
  const std::string_view devicePath = name.substr(0, name.size() - suffixSize);
  if (!TakeLiteral(suffix, kPipeTag)) return std::nullopt;

  int index = 0;
  for (char c : suffix) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + (c - '0');
  }
  if (!ParseDevicePath(devicePath)) return std::nullopt;
  return PipeName{std::string(devicePath), index};
}

#if !defined(__EMSCRIPTEN__)
IoStatus StatusFromLibusbError(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return IoStatus::kOk;
    case LIBUSB_ERROR_TIMEOUT: return IoStatus::kTimeout;
    case LIBUSB_ERROR_NO_DEVICE: return IoStatus::kDeviceGone;
    case LIBUSB_ERROR_ACCESS: return IoStatus::kAccessDenied;
    case LIBUSB_ERROR_NOT_FOUND: return IoStatus::kNotFound;
    case LIBUSB_ERROR_BUSY: return IoStatus::kBusy;  // the interface claimed by another program
    default: return IoStatus::kOther;                // PIPE, OVERFLOW, IO and the rest
  }
}
#endif

// The USB descriptors' own encoding: bits 0-1 of bmAttributes the transfer
// type, bit 7 of the address the direction.
constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kTransferTypeBulk = 0x02;
constexpr std::uint8_t kDirectionIn = 0x80;

bool EndpointFitsPipe(int pipeIndex, std::uint8_t endpointAddress, std::uint8_t attributes) {
  const bool bulk = (attributes & kTransferTypeMask) == kTransferTypeBulk;
  const bool in = (endpointAddress & kDirectionIn) != 0;
  switch (pipeIndex) {
    case 0: return bulk && in;
    case 1: return bulk && !in;
    default: return false;
  }
}

}  // namespace quorvel::usb

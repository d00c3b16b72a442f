// The WebUSB backend. Every call awaits navigator.usb's promises through
// Asyncify (EM_ASYNC_JS), so the core above stays synchronous; the program
// must be linked with -sASYNCIFY. The JavaScript that talks to WebUSB is
// webusb_platform.js, which quorvel_usb's link options put into the program.
#include "link/usb/webusb_platform.h"

#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "link/usb/device_path.h"

namespace quorvel::usb {

// The statuses travel to and from JavaScript as these numbers.
static_assert(static_cast<int>(IoStatus::kOk) == 0 && static_cast<int>(IoStatus::kTimeout) == 1 &&
              static_cast<int>(IoStatus::kDeviceGone) == 2 && static_cast<int>(IoStatus::kAccessDenied) == 3 &&
              static_cast<int>(IoStatus::kBusy) == 4 && static_cast<int>(IoStatus::kNotFound) == 5 &&
              static_cast<int>(IoStatus::kShort) == 6 && static_cast<int>(IoStatus::kOther) == 7);

namespace {

// The JavaScript half, webusb_platform.js, does the work; these await it.
EM_ASYNC_JS(int, ListWebUsbDevices, (), { return await Module.quorvelWebUsb.list(); });
EM_JS(void, CopyListing, (char* out, int size), { Module.quorvelWebUsb.copyListing(out, size); });
EM_ASYNC_JS(int, OpenWebUsbPipe, (int number, int index, int* endpoint),
            { return await Module.quorvelWebUsb.open(number, index, endpoint); });
EM_ASYNC_JS(double, WriteWebUsbPipe, (int handle, const std::uint8_t* data, int size, int limitMs),
            { return await Module.quorvelWebUsb.write(handle, data, size, limitMs); });
EM_ASYNC_JS(double, ReadWebUsbPipe, (int handle, std::uint8_t* data, int size, int limitMs),
            { return await Module.quorvelWebUsb.read(handle, data, size, limitMs); });
EM_ASYNC_JS(void, CloseWebUsbPipe, (int handle), { await Module.quorvelWebUsb.close(handle); });

// The transfer's outcome from the number JavaScript returns.
TransferResult Unpacked(double packed) {
  const auto value = static_cast<std::uint64_t>(packed);
  return {static_cast<IoStatus>(value % 8), static_cast<std::size_t>(value / 8)};
}

// Bytes from the hexadecimal text of the listing.
std::optional<std::string> SerialFromHex(std::string_view hex) {
  if (hex == "-") return std::nullopt;
  std::string serial;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    serial += static_cast<char>(std::strtoul(std::string(hex.substr(i, 2)).c_str(), nullptr, 16));
  }
  return serial;
}

}  // namespace

WebUsbPlatform::WebUsbPlatform(int transferTimeoutMs) : transferTimeoutMs_(transferTimeoutMs) {}

std::vector<DeviceInfo> WebUsbPlatform::ListDevices() {
  std::string text(static_cast<std::size_t>(ListWebUsbDevices()) + 1, '\0');
  CopyListing(text.data(), static_cast<int>(text.size()));
  text.pop_back();
  std::vector<DeviceInfo> devices;
  deviceNumbers_.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    int number = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    char hex[1024] = {};
    if (std::sscanf(line.c_str(), "%d %u %u %1023s", &number, &vendor, &product, hex) != 4) continue;
    // Without a serial number the device's own number stands for its port
    // chain, on a bus 0 that no real port chain names.
    const std::uint8_t ports[] = {static_cast<std::uint8_t>(number)};
    const std::optional<std::string> serial = SerialFromHex(hex);
    const std::string instance = DeviceInstance(serial, 0, ports);
    DeviceInfo device{
        BuildDevicePath(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product), instance),
        serial.value_or(""), PortChainText(0, ports)};
    deviceNumbers_[device.path] = number;
    devices.push_back(std::move(device));
  }
  return devices;
}

OpenResult WebUsbPlatform::OpenPipe(std::string_view pipeFileName) {
  const std::optional<PipeName> name = ParsePipeFileName(pipeFileName);
  if (!name || name->endpointIndex > 1) return {kInvalidPipe, IoStatus::kNotFound};
  if (!deviceNumbers_.contains(name->devicePath)) ListDevices();
  const auto known = deviceNumbers_.find(name->devicePath);
  if (known == deviceNumbers_.end()) return {kInvalidPipe, IoStatus::kNotFound};
  int endpoint = 0;
  const int opened = OpenWebUsbPipe(known->second, name->endpointIndex, &endpoint);
  if (opened <= 0) return {kInvalidPipe, static_cast<IoStatus>(-opened)};
  if (!EndpointFitsPipe(name->endpointIndex, static_cast<std::uint8_t>(endpoint >> 8),
                        static_cast<std::uint8_t>(endpoint & 0xFF))) {
    CloseWebUsbPipe(opened);
    return {kInvalidPipe, IoStatus::kNotFound};
  }
  return {opened, IoStatus::kOk};
}

TransferResult WebUsbPlatform::Write(PipeHandle pipe, std::span<const std::uint8_t> bytes) {
  return Unpacked(
      WriteWebUsbPipe(static_cast<int>(pipe), bytes.data(), static_cast<int>(bytes.size()), transferTimeoutMs_));
}

TransferResult WebUsbPlatform::Read(PipeHandle pipe, std::span<std::uint8_t> bytes) {
  return Unpacked(
      ReadWebUsbPipe(static_cast<int>(pipe), bytes.data(), static_cast<int>(bytes.size()), transferTimeoutMs_));
}

void WebUsbPlatform::Close(PipeHandle pipe) {
  if (pipe > 0) CloseWebUsbPipe(static_cast<int>(pipe));
}

}  // namespace quorvel::usb

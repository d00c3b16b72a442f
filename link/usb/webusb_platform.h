// The page's backend of the platform layer: the browser's WebUSB.
//
// It lists every device the page has been granted (navigator.usb's
// getDevices) by the same Windows-form path as the libusb backend: the
// serial number as instance, else the device's number in the page (stable
// while the page lives) as the port chain "&0-N". "\PIPE00" is the bulk IN
// endpoint and "\PIPE01" the bulk OUT endpoint of interface 0; both pipes
// share the opened device, which the last Close releases and closes. A
// transfer that outlasts the time limit resets the device and fails as
// kTimeout; an unplugged device gives kDeviceGone, a claim another tab or
// program holds kBusy, a refused open kAccessDenied.
//
// One departure from the layer's contract, for speed: a Write of one byte
// (the link's command byte, always followed by its payload transfer) only
// queues the transfer and returns kOk; the next Write or Read on the device
// waits for it first and fails with its status if it failed. The payload's
// read is then under way while the command's completion travels back.
#pragma once

#include <map>

#include "link/usb/pipe_platform.h"

namespace quorvel::usb {

class WebUsbPlatform final : public PipePlatform {
 public:
  explicit WebUsbPlatform(int transferTimeoutMs = kTransferTimeoutMs);
  // Each with its serial number (empty for none) and, as its port, "0-N".
  std::vector<DeviceInfo> ListDevices() override;
  OpenResult OpenPipe(std::string_view pipeFileName) override;
  TransferResult Write(PipeHandle pipe, std::span<const std::uint8_t> bytes) override;
  TransferResult Read(PipeHandle pipe, std::span<std::uint8_t> bytes) override;
  void Close(PipeHandle pipe) override;

 private:
  int transferTimeoutMs_;
  std::map<std::string, int, std::less<>> deviceNumbers_;  // listed path -> the device's number in the page
};

}  // namespace quorvel::usb

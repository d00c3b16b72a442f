// The libusb backend of the platform layer, for Linux and macOS.
#pragma once

#include <memory>

#include "link/usb/pipe_platform.h"

namespace quorvel::usb {

// Lists every present USB device under a device path in the Windows form
// (see device_path.h) and opens "\PIPEnn" as endpoint index nn of interface 0,
// alternate setting 0: "\PIPE00" must be a bulk IN endpoint and "\PIPE01" a
// bulk OUT endpoint. Both pipes of one device share one libusb handle, which
// is opened and the interface claimed with the first pipe, and released and
// closed with the last.
//
// One object is used by one thread at a time. Several objects, each on a
// thread of its own, may run side by side: each has a libusb context of its
// own, so that none waits on another's transfers, and they share nothing.
class LibusbPlatform final : public PipePlatform {
 public:
  explicit LibusbPlatform(int transferTimeoutMs = kTransferTimeoutMs);
  ~LibusbPlatform() override;
  LibusbPlatform(const LibusbPlatform&) = delete;
  LibusbPlatform& operator=(const LibusbPlatform&) = delete;

  // In the order of the devices' ports (DevicesInPortOrder), not libusb's;
  // each with its serial number (empty when it has none or it cannot be read)
  // and its port chain.
  std::vector<DeviceInfo> ListDevices() override;
  OpenResult OpenPipe(std::string_view pipeFileName) override;
  TransferResult Write(PipeHandle pipe, std::span<const std::uint8_t> bytes) override;
  TransferResult Read(PipeHandle pipe, std::span<std::uint8_t> bytes) override;
  void Close(PipeHandle pipe) override;
  // On Linux a refused open means the device node's permissions, which the
  // udev rule sets; other systems that run libusb have no such rule.
  bool AccessDeniedMendableByRule() const override {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::usb

// The page's backend of the platform layer: the browser's WebUSB.
#pragma once

#include "link/usb/pipe_platform.h"

namespace quorvel::usb {

class WebUsbPlatform final : public PipePlatform {
 public:
  explicit WebUsbPlatform(int transferTimeoutMs = kTransferTimeoutMs);
  std::vector<std::string> ListDevicePaths() override;
  OpenResult OpenPipe(std::string_view pipeFileName) override;
  TransferResult Write(PipeHandle pipe, std::span<const std::uint8_t> bytes) override;
  TransferResult Read(PipeHandle pipe, std::span<std::uint8_t> bytes) override;
  void Close(PipeHandle pipe) override;

 private:
  int transferTimeoutMs_;
};

}  // namespace quorvel::usb

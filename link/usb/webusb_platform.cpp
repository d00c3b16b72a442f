// SKELETON: replaced by the WebUSB backend.
#include "link/usb/webusb_platform.h"

namespace quorvel::usb {

WebUsbPlatform::WebUsbPlatform(int transferTimeoutMs) : transferTimeoutMs_(transferTimeoutMs) {}
std::vector<std::string> WebUsbPlatform::ListDevicePaths() { return {}; }
OpenResult WebUsbPlatform::OpenPipe(std::string_view) { return {kInvalidPipe, IoStatus::kNotFound}; }
TransferResult WebUsbPlatform::Write(PipeHandle, std::span<const std::uint8_t>) { return {IoStatus::kOther, 0}; }
TransferResult WebUsbPlatform::Read(PipeHandle, std::span<std::uint8_t>) { return {IoStatus::kOther, 0}; }
void WebUsbPlatform::Close(PipeHandle) {}

}  // namespace quorvel::usb

#include "link/cart_link.h"

#include <algorithm>
#include <string>

namespace quorvel {

namespace {

// The longer of the two pipe suffixes; a found path must leave room for it.
constexpr std::size_t kLongestSuffix = std::max(kPipeInSuffix.size(), kPipeOutSuffix.size());

bool FitsWithSuffix(std::string_view path, std::size_t suffixLength) {
  return path.size() + suffixLength < kDevicePathBufferSize;  // room for the zero byte
}

}  // namespace

CartLink::CartLink(usb::PipePlatform& platform, LogSink& log) : platform_(platform), log_(log) {}

CartLink::~CartLink() {
  platform_.Close(pipeIn);
  platform_.Close(pipeOut);
}

bool CartLink::FindCartDevice() {
  for (const std::string& path : platform_.ListDevicePaths()) {
    if (path.find(kCartMatchText) == std::string::npos) continue;
    // A path that could not be held with its pipe suffix, or that a zero byte
    // would cut short, is skipped rather than truncated.
    if (!FitsWithSuffix(path, kLongestSuffix) || path.find('\0') != std::string::npos) continue;
    std::fill(foundDevicePath.begin(), foundDevicePath.end(), '\0');
    std::copy(path.begin(), path.end(), foundDevicePath.begin());
    return true;
  }
  return false;
}

usb::PipeHandle CartLink::OpenCartPipe(std::string_view suffix) {
  if (!FitsWithSuffix(cartDevicePath, suffix.size())) {
    lastOpenStatus_ = usb::IoStatus::kNotFound;
    return usb::kInvalidPipe;
  }
  std::string fileName;
  fileName.reserve(kDevicePathBufferSize);
  fileName.append(cartDevicePath).append(suffix);
  const usb::OpenResult opened = platform_.OpenPipe(fileName);
  lastOpenStatus_ = opened.status;
  return opened.ok() ? opened.handle : usb::kInvalidPipe;
}

bool CartLink::ConnectCart() {
  cartDevicePath = FindCartDevice() ? std::string_view(foundDevicePath.data()) : kFallbackDevicePath;

  if (pipeIn != usb::kInvalidPipe) platform_.Close(pipeIn);
  if (pipeOut != usb::kInvalidPipe) platform_.Close(pipeOut);
  pipeIn = usb::kInvalidPipe;
  pipeOut = usb::kInvalidPipe;

  bool accessDenied = false;
  pipeIn = OpenCartPipe(kPipeInSuffix);
  accessDenied |= lastOpenStatus_ == usb::IoStatus::kAccessDenied;
  pipeOut = OpenCartPipe(kPipeOutSuffix);  // tried even when the first failed
  accessDenied |= lastOpenStatus_ == usb::IoStatus::kAccessDenied;

  if (pipeIn != usb::kInvalidPipe && pipeOut != usb::kInvalidPipe) return true;

  log_.AppendLog(kNotFoundLine);
#if !defined(_WIN32)
  // On Linux a refused open means the udev rule is missing. On Windows it
  // means another program holds the pipe, which the hint would not mend.
  if (accessDenied) log_.AppendLog(kNoPermissionLine);
#else
  (void)accessDenied;
#endif
  log_.AppendLog("");
  return false;
}

bool CartLink::Check(const usb::TransferResult& result, std::size_t expected) {
  if (!result.ok()) {
    lastStatus = result.status;
    return false;
  }
  if (result.moved != expected) {
    lastStatus = usb::IoStatus::kShort;
    return false;
  }
  lastStatus = usb::IoStatus::kOk;
  return true;
}

bool CartLink::SendCommand(std::uint8_t command) {
  commandByte = command;
  return Check(platform_.Write(pipeOut, std::span<const std::uint8_t>(&commandByte, 1)), 1);
}

bool CartLink::SendBlock(std::uint8_t command, std::span<const std::uint8_t, kBlockSize> block) {
  return SendCommand(command) && Check(platform_.Write(pipeOut, block), block.size());
}

bool CartLink::ReceiveBlock(std::uint8_t command, std::span<std::uint8_t, kBlockSize> block) {
  return SendCommand(command) && Check(platform_.Read(pipeIn, block), block.size());
}

bool CartLink::SendPacket(std::uint8_t command, std::span<const std::uint8_t, kPacketSize> packet) {
  return SendCommand(command) && Check(platform_.Write(pipeOut, packet), packet.size());
}

bool CartLink::ReceivePacket(std::uint8_t command, std::span<std::uint8_t, kPacketSize> packet) {
  return SendCommand(command) && Check(platform_.Read(pipeIn, packet), packet.size());
}

bool CartLink::SetCartAddress(std::uint32_t address) {
  packetOut.fill(0);
  for (int i = 0; i < 4; ++i) packetOut[i] = static_cast<std::uint8_t>(address >> (8 * i));
  return SendPacket(cmdSetAddress, packetOut);
}

}  // namespace quorvel

/*
 * Picks a cartridge from the platform's device list, opens one pipe for each direction and runs
 * the protocol over them. A search fills the found-path buffer, ConnectCart points the current
 * path at that buffer or at the fallback, and OpenCartPipe adds a suffix to it. The storage calls
 * look up a command byte and pass it to a send or receive primitive, which moves that byte and
 * then one payload. Failures of these transfers are recorded in step_, and a later success does
 * not clear them.
 */
#include "link/cart_link.h"

#include <algorithm>
#include <string>

namespace quorvel::link {

namespace {

// The longer of the two pipe suffixes; a found path must leave room for it.
constexpr std::size_t kLongestSuffix = std::max(kPipeInSuffix.size(), kPipeOutSuffix.size());

// Strictly less, so that the zero byte fits: with a 7-character suffix a path of 248 characters
// passes (255 < 256) and one of 249 does not.
bool FitsWithSuffix(std::string_view path, std::size_t suffixLength) {
  return path.size() + suffixLength < kDevicePathBufferSize;  // room for the zero byte
}

}  // namespace

// The platform is held by reference and must outlive the link, whose destructor still closes pipes
// through it.
CartLink::CartLink(usb::PipePlatform& platform) : platform_(platform) {}

CartLink::~CartLink() {
  platform_.Close(pipeIn_);
  platform_.Close(pipeOut_);
}

std::vector<usb::DeviceInfo> CartLink::ListCartDevices() {
  std::vector<usb::DeviceInfo> carts;
  for (usb::DeviceInfo& device : platform_.ListDevices()) {
    const std::string& path = device.path;
    if (path.find(kCartMatchText) == std::string::npos) continue;
    // A path that could not be held with its pipe suffix, or that a zero byte
    // would cut short, is skipped rather than truncated.
    if (!FitsWithSuffix(path, kLongestSuffix) || path.find('\0') != std::string::npos) continue;
    // path refers into device, so it must not be read after this move.
    carts.push_back(std::move(device));
  }
  return carts;
}

bool CartLink::FindCartDevice() {
  const std::vector<usb::DeviceInfo> carts = ListCartDevices();
  // A chosen path is compared whole, and only with devices that passed the filter above. With no
  // choice and no cartridge, begin() equals end(), so the one test below covers both cases.
  const auto found = chosenPath_
                         ? std::find_if(carts.begin(), carts.end(),
                                        [this](const usb::DeviceInfo& cart) { return cart.path == *chosenPath_; })
                         : carts.begin();
  if (found == carts.end()) return false;
  // Clearing the whole buffer removes the tail of a longer earlier path and leaves the zero that
  // ends the new one.
  std::fill(foundDevicePath_.begin(), foundDevicePath_.end(), '\0');
  std::copy(found->path.begin(), found->path.end(), foundDevicePath_.begin());
  foundDevice_ = *found;
  return true;
}

std::optional<usb::DeviceInfo> CartLink::ConnectedDevice() const {
  // This test comes first because an empty view would also differ from the buffer below and be
  // reported as the fallback.
  if (cartDevicePath_.empty()) return std::nullopt;
  // Compares addresses, not text: after a successful search the current path is a view of the
  // found-path buffer itself.
  if (cartDevicePath_.data() != foundDevicePath_.data())
    return usb::DeviceInfo{std::string(kFallbackDevicePath), std::string(kFallbackDeviceSerial), {}};
  return foundDevice_;
}

// The handle alone cannot say why an open failed, so the reason stays in lastOpenStatus_ until the
// next call.
usb::PipeHandle CartLink::OpenCartPipe(std::string_view suffix) {
  if (!FitsWithSuffix(cartDevicePath_, suffix.size())) {
    lastOpenStatus_ = usb::IoStatus::kNotFound;
    return usb::kInvalidPipe;
  }
  std::string fileName;
  fileName.reserve(kDevicePathBufferSize);
  fileName.append(cartDevicePath_).append(suffix);
  const usb::OpenResult opened = platform_.OpenPipe(fileName);
  lastOpenStatus_ = opened.status;
  return opened.ok() ? opened.handle : usb::kInvalidPipe;
}

LinkStatus CartLink::ConnectCart() {
  const bool found = FindCartDevice();
  // Built from data(), the view ends at the first zero byte instead of spanning all 256
  // characters.
  cartDevicePath_ = found ? std::string_view(foundDevicePath_.data()) : kFallbackDevicePath;

  if (pipeIn_ != usb::kInvalidPipe) platform_.Close(pipeIn_);
  if (pipeOut_ != usb::kInvalidPipe) platform_.Close(pipeOut_);
  // Both handles are reset before the early return below, so that closed ones are not closed again
  // later.
  pipeIn_ = usb::kInvalidPipe;
  pipeOut_ = usb::kInvalidPipe;
  // A chosen cartridge that is gone is not stood in for by the fallback
  // path, which would be another device.
  if (!found && chosenPath_) {
    cartDevicePath_ = {};
    return LinkStatus::kNotFound;
  }

  bool accessDenied = false;
  bool busy = false;
  pipeIn_ = OpenCartPipe(kPipeInSuffix);
  // Read after each open, because the second one overwrites lastOpenStatus_.
  accessDenied |= lastOpenStatus_ == usb::IoStatus::kAccessDenied;
  busy |= lastOpenStatus_ == usb::IoStatus::kBusy;
  pipeOut_ = OpenCartPipe(kPipeOutSuffix);  // tried even when the first failed
  accessDenied |= lastOpenStatus_ == usb::IoStatus::kAccessDenied;
  busy |= lastOpenStatus_ == usb::IoStatus::kBusy;

  if (pipeIn_ != usb::kInvalidPipe && pipeOut_ != usb::kInvalidPipe) return LinkStatus::kOk;
  // Busy outranks denied: one pipe refused as busy and the other for permission gives kBusy. A
  // pipe that did open stays open until the next ConnectCart or the destructor.
  if (busy) return LinkStatus::kBusy;
  return accessDenied ? LinkStatus::kAccessDenied : LinkStatus::kNotFound;
}

LinkStatus CartLink::Check(const usb::TransferResult& result, std::size_t expected) {
  if (!result.ok()) return result.status;
  // A transfer can succeed and still be incomplete: 2047 of 2048 bytes gives kShort.
  return result.moved == expected ? LinkStatus::kOk : LinkStatus::kShort;
}

LinkStatus CartLink::Noted(LinkStatus status) {
  // Even a command byte that failed may have reached the cartridge (a
  // timeout says nothing of what the device took), so every failure counts.
  if (status != LinkStatus::kOk) step_ = StepState::kMayBeOutOfStep;
  return status;
}

// Does not mark the link itself; each caller passes a failure through Noted.
LinkStatus CartLink::SendCommand(std::uint8_t command) {
  commandByte_ = command;
  return Check(platform_.Write(pipeOut_, std::span<const std::uint8_t>(&commandByte_, 1)), 1);
}

LinkStatus CartLink::SendBlock(std::uint8_t command, std::span<const std::uint8_t, kBlockSize> block) {
  // After a failed command byte the payload is not sent.
  if (const LinkStatus status = SendCommand(command); status != LinkStatus::kOk) return Noted(status);
  return Noted(Check(platform_.Write(pipeOut_, block), block.size()));
}

LinkStatus CartLink::ReceiveBlock(std::uint8_t command, std::span<std::uint8_t, kBlockSize> block) {
  if (const LinkStatus status = SendCommand(command); status != LinkStatus::kOk) return Noted(status);
  return Noted(Check(platform_.Read(pipeIn_, block), block.size()));
}

LinkStatus CartLink::SendPacket(std::uint8_t command, std::span<const std::uint8_t, kPacketSize> packet) {
  if (const LinkStatus status = SendCommand(command); status != LinkStatus::kOk) return Noted(status);
  return Noted(Check(platform_.Write(pipeOut_, packet), packet.size()));
}

LinkStatus CartLink::ReceivePacket(std::uint8_t command, std::span<std::uint8_t, kPacketSize> packet) {
  if (const LinkStatus status = SendCommand(command); status != LinkStatus::kOk) return Noted(status);
  return Noted(Check(platform_.Read(pipeIn_, packet), packet.size()));
}

void CartLink::FillAddressPacket(std::uint32_t address) {
  packetOut_.fill(0);
  // Lowest byte first: 0x00012000 becomes 00 20 01 00.
  for (int i = 0; i < 4; ++i) packetOut_[i] = static_cast<std::uint8_t>(address >> (8 * i));
}

// The packet stays in packetOut_ afterwards, which the SRAM erase relies on.
LinkStatus CartLink::SetCartAddress(std::uint32_t address) {
  FillAddressPacket(address);
  return SendPacket(cmdSetAddress, packetOut_);
}

LinkStatus CartLink::ReadBlock(Storage storage, std::span<std::uint8_t, kBlockSize> block) {
  return ReceiveBlock(TraitsOf(storage).readCommand, block);
}

LinkStatus CartLink::WriteBlock(Storage storage, std::span<const std::uint8_t, kBlockSize> block) {
  return SendBlock(TraitsOf(storage).writeCommand, block);
}

LinkStatus CartLink::Erase(Storage storage, std::uint32_t address) {
  const std::uint8_t command = TraitsOf(storage).eraseCommand;
  if (storage != Storage::kSram) {
    packetOut_.fill(0);
    return SendPacket(command, packetOut_);
  }
  // The bank erase names its bank twice: the address is set, and the erase
  // command carries the same address packet.
  if (const LinkStatus status = SetCartAddress(address); status != LinkStatus::kOk) return status;
  // packetOut_ still holds the address packet, so nothing may refill it between the two sends.
  return SendPacket(command, packetOut_);
}

LinkStatus CartLink::LoadEcho(std::span<const std::uint8_t, kPacketSize> pattern) {
  return SendPacket(cmdEchoLoad, pattern);
}

// kOk means only that 64 bytes arrived. Comparing them with the loaded pattern, and marking the
// link in step, is left to the caller.
LinkStatus CartLink::FetchEcho(std::span<std::uint8_t, kPacketSize> pattern) {
  return ReceivePacket(cmdEchoFetch, pattern);
}

}  // namespace quorvel::link

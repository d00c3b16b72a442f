// The cartridge link: finds the cartridge, opens its two bulk pipes and moves
// commands, 64-byte packets and 2048-byte blocks over them. It writes no
// text: every primitive answers with a status, which the operations turn into
// the user's words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/commands.h"
#include "link/storage.h"
#include "link/usb/pipe_platform.h"

namespace quorvel::link {

// Every link primitive says how it went; discarding the answer is a warning.
using LinkStatus = usb::IoStatus;

// A device path must contain this text, exactly, to be the cartridge's.
inline constexpr std::string_view kCartMatchText = "vid_0a3c&pid_0004";
// Tried when no present device matches. It names another vendor and product
// than kCartMatchText; kept because an installed driver may answer there.
inline constexpr std::string_view kFallbackDevicePath =
    "\\\\?\\usb#vid_0a4c&pid_0005#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
static_assert(kFallbackDevicePath.ends_with(usb::kUsbDeviceInterfaceGuid));
// The serial number that path names.
inline constexpr std::string_view kFallbackDeviceSerial = "0001";
inline constexpr std::string_view kPipeInSuffix = "\\PIPE00";   // read from
inline constexpr std::string_view kPipeOutSuffix = "\\PIPE01";  // written to

// Device paths live in buffers of this size, terminating zero included.
inline constexpr std::size_t kDevicePathBufferSize = 256;

// Whether the cartridge takes each command byte as a command. A transfer that
// fails after its command byte may have gone out leaves the cartridge waiting
// for that command's payload, and it then takes what the link sends next as
// part of it: the link can no longer tell what the cartridge does with the
// commands that follow, until an echo of a pattern the cartridge cannot
// have held before comes back right.
enum class StepState {
  kUnchecked,       // nothing known: no echo checked, no transfer failed
  kInStep,          // an echo came back right, and no transfer has failed since
  kMayBeOutOfStep,  // a transfer failed (or an echo came back wrong) since the last good echo
};

// The link state and its primitives. One object lives as long as the
// program; the pipes it opens stay open until the next ConnectCart or until
// the object is destroyed.
//
// The transfer primitives return kOk only when the command byte and the whole
// payload moved; kShort when fewer bytes moved than asked for. They assume
// that the last ConnectCart succeeded (a transfer on a pipe that is not open
// fails).
class CartLink {
 public:
  explicit CartLink(usb::PipePlatform& platform);
  ~CartLink();
  CartLink(const CartLink&) = delete;
  CartLink& operator=(const CartLink&) = delete;

  // Every present cartridge, in the platform's order: the devices whose
  // paths contain kCartMatchText and fit, with a pipe suffix, in a
  // device-path buffer.
  std::vector<usb::DeviceInfo> ListCartDevices();
  // From now on ConnectCart looks for this device path only, and fails with
  // kNotFound when it is not present (no fallback path: that would be another
  // device than the one chosen). nullopt: the first cartridge, as at start.
  void ChooseDevice(std::optional<std::string> path) { chosenPath_ = std::move(path); }
  // Searches the present devices for the chosen one, or for the first
  // cartridge when none was chosen. On a match the path is FoundDevicePath();
  // otherwise that is unchanged.
  bool FindCartDevice();
  // Opens CartDevicePath() followed by the suffix; kInvalidPipe on failure.
  usb::PipeHandle OpenCartPipe(std::string_view suffix);
  // Searches again, closes the pipes of the previous connection and opens
  // both pipes afresh (of kFallbackDevicePath when no cartridge is found and
  // none was chosen). kOk; kBusy when either pipe was refused because another
  // program holds the cartridge; kAccessDenied when the cartridge was found
  // but either pipe was refused for lack of permission; otherwise kNotFound.
  // Both pipes are tried whatever the first one did (the permission answer
  // depends on it).
  LinkStatus ConnectCart();
  // Whether the user can mend kAccessDenied by installing the udev rule (the
  // platform's answer).
  bool AccessDeniedMendableByRule() const { return platform_.AccessDeniedMendableByRule(); }

  // Every primitive that fails marks the link kMayBeOutOfStep, whichever
  // transfer failed; ConnectCart leaves the state as it is (a reopened pipe
  // does not reset the cartridge). The operations mark it kInStep after a
  // good echo, and kMayBeOutOfStep when they know better than the link (an
  // echo that came back wrong, or a program that cannot know what an
  // earlier run left the cartridge doing).
  StepState Step() const { return step_; }
  void MarkInStep() { step_ = StepState::kInStep; }
  void MarkMayBeOutOfStep() { step_ = StepState::kMayBeOutOfStep; }

  // The protocol, by storage. The caller owns its blocks.
  // Sends cmdSetAddress with the address, little-endian, and 60 zero bytes.
  LinkStatus SetCartAddress(std::uint32_t address);
  // One block from the current address, which then advances.
  LinkStatus ReadBlock(Storage storage, std::span<std::uint8_t, kBlockSize> block);
  // One block programmed at the current address, which then advances.
  LinkStatus WriteBlock(Storage storage, std::span<const std::uint8_t, kBlockSize> block);
  // PRG/CHR: the erase command with an all-zero packet (address unused).
  // SRAM: sets the address, then sends the erase command with that same
  // address packet, which names the bank to erase.
  LinkStatus Erase(Storage storage, std::uint32_t address);
  // The echo: the cartridge keeps the pattern and returns it unchanged.
  LinkStatus LoadEcho(std::span<const std::uint8_t, kPacketSize> pattern);
  LinkStatus FetchEcho(std::span<std::uint8_t, kPacketSize> pattern);

  // The raw primitives, public for the tests and the benchmark's link loop.
  LinkStatus SendBlock(std::uint8_t command, std::span<const std::uint8_t, kBlockSize> block);
  LinkStatus ReceiveBlock(std::uint8_t command, std::span<std::uint8_t, kBlockSize> block);
  LinkStatus SendPacket(std::uint8_t command, std::span<const std::uint8_t, kPacketSize> packet);
  LinkStatus ReceivePacket(std::uint8_t command, std::span<std::uint8_t, kPacketSize> packet);

  // The device path the last ConnectCart used: FoundDevicePath() or
  // kFallbackDevicePath; empty before the first, and after one that did not
  // find the chosen cartridge.
  std::string_view CartDevicePath() const { return cartDevicePath_; }
  // The path of the last successful search; empty before it.
  std::string_view FoundDevicePath() const { return foundDevicePath_.data(); }
  // The device of the last successful search, as the platform listed it.
  const usb::DeviceInfo& FoundDevice() const { return foundDevice_; }
  // The device the last ConnectCart used: FoundDevice(), or the fallback
  // path with the serial number it names; nothing before the first and after
  // one that did not find the chosen cartridge.
  std::optional<usb::DeviceInfo> ConnectedDevice() const;
  // The pipes of the last ConnectCart, kInvalidPipe where one did not open.
  usb::PipeHandle PipeIn() const { return pipeIn_; }
  usb::PipeHandle PipeOut() const { return pipeOut_; }

 private:
  LinkStatus SendCommand(std::uint8_t command);
  // The status, after marking the link kMayBeOutOfStep when it is a failure.
  LinkStatus Noted(LinkStatus status);
  static LinkStatus Check(const usb::TransferResult& result, std::size_t expected);
  void FillAddressPacket(std::uint32_t address);

  usb::PipePlatform& platform_;
  std::optional<std::string> chosenPath_;
  std::array<char, kDevicePathBufferSize> foundDevicePath_{};  // zero-terminated
  usb::DeviceInfo foundDevice_;
  std::string_view cartDevicePath_;
  usb::PipeHandle pipeIn_ = usb::kInvalidPipe;
  usb::PipeHandle pipeOut_ = usb::kInvalidPipe;
  usb::IoStatus lastOpenStatus_ = usb::IoStatus::kOk;
  StepState step_ = StepState::kUnchecked;
  // What the link itself sends: each command byte, and the packets of
  // SetCartAddress and of the flash erase.
  std::uint8_t commandByte_ = 0;
  std::array<std::uint8_t, kPacketSize> packetOut_{};
};

}  // namespace quorvel::link

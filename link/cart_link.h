// The cartridge link: finds the cartridge, opens its two bulk pipes and moves
// commands, 64-byte packets and 2048-byte blocks over them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "link/commands.h"
#include "link/usb/pipe_platform.h"

namespace quorvel {

// Where the link writes its lines ("Quorvel is not found!" and the like).
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void AppendLog(std::string_view line) = 0;
};

// A device path must contain this text, exactly, to be the cartridge's.
inline constexpr std::string_view kCartMatchText = "vid_0a3c&pid_0004";
// Tried when no present device matches. It names another vendor and product
// than kCartMatchText; kept because an installed driver may answer there.
inline constexpr std::string_view kFallbackDevicePath =
    "\\\\?\\usb#vid_0a4c&pid_0005#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
inline constexpr std::string_view kPipeInSuffix = "\\PIPE00";   // read from
inline constexpr std::string_view kPipeOutSuffix = "\\PIPE01";  // written to

// Device paths live in buffers of this size, terminating zero included.
inline constexpr std::size_t kDevicePathBufferSize = 256;

inline constexpr std::string_view kNotFoundLine = "Quorvel is not found!";
inline constexpr std::string_view kNoPermissionLine =
    "No permission to open the cartridge: install the udev rule (see README).";

// The link state and its primitives. One object lives as long as the
// program; the pipes it opens stay open until the next ConnectCart or until
// the object is destroyed.
//
// The transfer primitives return true only when the command byte and the
// whole payload moved; on false, lastStatus tells why. They assume that the
// last ConnectCart succeeded (a transfer on a pipe that is not open fails).
class CartLink {
 public:
  CartLink(usb::PipePlatform& platform, LogSink& log);
  ~CartLink();
  CartLink(const CartLink&) = delete;
  CartLink& operator=(const CartLink&) = delete;

  // Searches the present devices for the first whose path contains
  // kCartMatchText and fits, with a pipe suffix, in a device-path buffer.
  // On a match the path is in foundDevicePath; otherwise that is unchanged.
  bool FindCartDevice();
  // Opens cartDevicePath followed by the suffix; kInvalidPipe on failure.
  usb::PipeHandle OpenCartPipe(std::string_view suffix);
  // Searches again, closes the pipes of the previous connection and opens
  // both pipes afresh. On failure logs "Quorvel is not found!" (and the
  // permission hint when access was denied) and an empty line.
  bool ConnectCart();

  bool SendBlock(std::uint8_t command, std::span<const std::uint8_t, kBlockSize> block);
  bool ReceiveBlock(std::uint8_t command, std::span<std::uint8_t, kBlockSize> block);
  bool SendPacket(std::uint8_t command, std::span<const std::uint8_t, kPacketSize> packet);
  bool ReceivePacket(std::uint8_t command, std::span<std::uint8_t, kPacketSize> packet);
  // Fills packetOut with the address, little-endian, and 60 zero bytes, and
  // sends it with cmdSetAddress.
  bool SetCartAddress(std::uint32_t address);

  // The link state, under the names that the rest of the program uses.
  std::array<char, kDevicePathBufferSize> foundDevicePath{};  // zero-terminated
  std::string_view cartDevicePath;  // foundDevicePath or kFallbackDevicePath
  usb::PipeHandle pipeIn = usb::kInvalidPipe;
  usb::PipeHandle pipeOut = usb::kInvalidPipe;
  std::uint8_t commandByte = 0;
  std::array<std::uint8_t, kBlockSize> blockBuffer{};
  std::array<std::uint8_t, kPacketSize> packetOut{};
  std::array<std::uint8_t, kPacketSize> packetIn{};

  // Why the last failed transfer failed; kOk after a successful one.
  usb::IoStatus lastStatus = usb::IoStatus::kOk;

 private:
  bool SendCommand(std::uint8_t command);
  bool Check(const usb::TransferResult& result, std::size_t expected);

  usb::PipePlatform& platform_;
  LogSink& log_;
  usb::IoStatus lastOpenStatus_ = usb::IoStatus::kOk;
};

}  // namespace quorvel

/*
 * Plays the cartridge's side of the protocol in memory. HandleOut stores a command byte in
 * pendingCommand, and the next transfer, through HandleOut or HandleIn according to the command,
 * completes it. Block reads and writes share one address, which moves on after each block, so a
 * run of blocks needs a single set-address command. There is no locking here: callers on several
 * threads must serialize their calls.
 */
#include "testing/cartridge_model.h"

#include <algorithm>

namespace quorvel::testing {

using link::cmdEchoFetch;
using link::cmdEchoLoad;
using link::cmdEraseChr;
using link::cmdErasePrg;
using link::cmdEraseSram;
using link::cmdReadChr;
using link::cmdReadPrg;
using link::cmdReadSram;
using link::cmdSetAddress;
using link::cmdWriteChr;
using link::cmdWritePrg;
using link::cmdWriteSram;
using link::kBlockSize;
using link::kFlashSize;
using link::kPacketSize;
using link::kSramBankSize;

namespace {

// Also decides which commands exist: 0 marks an unknown one, which HandleOut refuses.
std::size_t PayloadSize(std::uint8_t command) {
  switch (command) {
    case cmdReadPrg:
    case cmdReadChr:
    case cmdReadSram:
    case cmdWritePrg:
    case cmdWriteChr:
    case cmdWriteSram: return kBlockSize;
    case cmdSetAddress:
    case cmdEchoLoad:
    case cmdEchoFetch:
    case cmdErasePrg:
    case cmdEraseChr:
    case cmdEraseSram: return kPacketSize;
    default: return 0;
  }
}

bool AnswersWithData(std::uint8_t command) {
  return command == cmdEchoFetch || command == cmdReadPrg || command == cmdReadChr || command == cmdReadSram;
}

// Lowest byte first: 00 20 01 00 is 0x00012000. The packet must hold at least four bytes.
std::uint32_t AddressOf(std::span<const std::uint8_t> packet) {
  return static_cast<std::uint32_t>(packet[0]) | static_cast<std::uint32_t>(packet[1]) << 8 |
         static_cast<std::uint32_t>(packet[2]) << 16 | static_cast<std::uint32_t>(packet[3]) << 24;
}

}  // namespace

CartridgeModel::CartridgeModel() : prg(kFlashSize, kErased), chr(kFlashSize, kErased), sram(kSramSize, 0) {}

// The command's high four bits select the storage, so 0x2n means chr. Callers use the result
// unchecked and must pass only block commands.
std::vector<std::uint8_t>* CartridgeModel::StorageOf(std::uint8_t command) {
  switch (command >> 4) {
    case 1: return &prg;
    case 2: return &chr;
    case 3: return &sram;
    default: return nullptr;
  }
}

bool CartridgeModel::HandleOut(std::span<const std::uint8_t> bytes) {
  if (!pendingCommand) {
    if (bytes.size() != 1 || PayloadSize(bytes[0]) == 0) return false;
    pendingCommand = bytes[0];
    return true;
  }
  const std::uint8_t command = *pendingCommand;
  // Cleared before the checks, so that after a bad payload the next transfer is taken as a new
  // command.
  pendingCommand.reset();
  if (AnswersWithData(command) || bytes.size() != PayloadSize(command)) return false;

  switch (command) {
    case cmdSetAddress: address = AddressOf(bytes); return true;
    case cmdEchoLoad: std::copy(bytes.begin(), bytes.end(), echo.begin()); return true;
    case cmdErasePrg:
      std::fill(prg.begin(), prg.end(), kErased);
      ++prgErases;
      return true;
    case cmdEraseChr:
      std::fill(chr.begin(), chr.end(), kErased);
      ++chrErases;
      return true;
    case cmdEraseSram: {
      // Wraps the address into the SRAM, then rounds down to the start of its bank: kSramSize + 10
      // erases bank 0.
      const std::uint32_t start = AddressOf(bytes) % kSramSize / kSramBankSize * kSramBankSize;
      std::fill_n(sram.begin() + start, kSramBankSize, kErased);
      ++sramErases;
      return true;
    }
    // Only the three block writes get this far, so StorageOf cannot return null.
    default: {  // a block write
      std::vector<std::uint8_t>& storage = *StorageOf(command);
      const bool isFlash = &storage != &sram;
      if (&storage == &prg) ++prgBlocksWritten;
      if (&storage == &chr) ++chrBlocksWritten;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t& cell = storage[(address + i) % storage.size()];
        // In flash, 0xF0 overwritten with 0x3C becomes 0x30; an erased 0xFF takes the new byte as
        // it is.
        cell = isFlash ? static_cast<std::uint8_t>(cell & bytes[i]) : bytes[i];
      }
      address += static_cast<std::uint32_t>(bytes.size());
      return true;
    }
  }
}

bool CartridgeModel::HandleIn(std::span<std::uint8_t> bytes) {
  // Unlike in HandleOut, a refusal keeps the pending command, so the read can be tried again with
  // the right size.
  if (!pendingCommand || !AnswersWithData(*pendingCommand) || bytes.size() != PayloadSize(*pendingCommand)) {
    return false;
  }
  const std::uint8_t command = *pendingCommand;
  pendingCommand.reset();
  if (command == cmdEchoFetch) {
    std::copy(echo.begin(), echo.end(), bytes.begin());
    return true;
  }
  const std::vector<std::uint8_t>& storage = *StorageOf(command);
  const std::size_t start = address % storage.size();
  if (start + bytes.size() <= storage.size()) {
    std::copy_n(storage.begin() + static_cast<std::ptrdiff_t>(start), bytes.size(), bytes.begin());  // the common case
  } else {
    // A block that runs past the end goes on from offset 0: starting 4 bytes before the end,
    // bytes[4] comes from storage[0].
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = storage[(address + i) % storage.size()];
  }
  address += static_cast<std::uint32_t>(bytes.size());
  return true;
}

}  // namespace quorvel::testing

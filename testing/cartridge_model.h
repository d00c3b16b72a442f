// The cartridge as its firmware behaves: three storages, a current address,
// an echo buffer, and the command protocol (a one-byte command transfer, then
// one payload transfer). The in-memory simulated cartridge and the emulated
// USB device both answer from this one model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/commands.h"

namespace quorvel::testing {

class CartridgeModel {
 public:
  static constexpr std::uint32_t kSramSize = link::kSramBankSize * link::kSramBankCount;
  static constexpr std::uint8_t kErased = 0xFF;

  // Flash comes erased; SRAM holds zeros.
  CartridgeModel();

  // A transfer written to the cartridge (its OUT pipe). Returns false when the
  // cartridge does not expect it (a payload of the wrong size, an unknown
  // command); the cartridge then drops the transfer and waits for a command.
  bool HandleOut(std::span<const std::uint8_t> bytes);
  // A transfer read from the cartridge (its IN pipe). Returns false when no
  // command that answers with this many bytes is pending; the destination is
  // then left unchanged.
  bool HandleIn(std::span<std::uint8_t> bytes);

  // Flash programming can only clear bits, as real NOR flash does: a write
  // without an erase stores the AND of the old and new bytes.
  std::vector<std::uint8_t> prg;
  std::vector<std::uint8_t> chr;
  std::vector<std::uint8_t> sram;
  std::uint32_t address = 0;
  std::array<std::uint8_t, link::kPacketSize> echo{};

  // How many erase commands of each storage arrived.
  int prgErases = 0;
  int chrErases = 0;
  int sramErases = 0;
  // How many blocks were programmed into each flash.
  int prgBlocksWritten = 0;
  int chrBlocksWritten = 0;

  // The command waiting for its payload, if any.
  std::optional<std::uint8_t> pendingCommand;

 private:
  std::vector<std::uint8_t>* StorageOf(std::uint8_t command);
};

}  // namespace quorvel::testing

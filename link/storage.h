// The cartridge's three storages and what the protocol says about each: the
// commands that read, write and erase it, how much one operation addresses,
// and how long its erase takes.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/commands.h"

namespace quorvel::link {

enum class Storage { kPrg, kChr, kSram };

struct StorageTraits {
  std::uint8_t readCommand;
  std::uint8_t writeCommand;
  std::uint8_t eraseCommand;
  std::string_view name;  // "PRG", "CHR", "SRAM"
  std::int64_t size;      // what one operation addresses: the whole flash, or one SRAM bank
  int eraseSeconds;       // how long the cartridge may take to erase it
};

const StorageTraits& TraitsOf(Storage storage);

// A bank number as the user gave it, clamped to 0 .. kSramBankCount - 1.
int ClampSramBank(int bank);
// The start address of an SRAM bank (clamped as above).
std::uint32_t SramBankAddress(int bank);

}  // namespace quorvel::link

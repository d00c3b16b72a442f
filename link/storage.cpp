/*
 * Looks up the fixed command bytes, size and erase time of a storage, and turns SRAM bank numbers
 * into start addresses.
 */
#include "link/storage.h"

#include <algorithm>

namespace quorvel::link {

namespace {

constexpr int kFlashEraseSeconds = 45;
constexpr int kSramEraseSeconds = 2;

constexpr StorageTraits kPrgTraits{cmdReadPrg, cmdWritePrg, cmdErasePrg, "PRG", kFlashSize, kFlashEraseSeconds};
constexpr StorageTraits kChrTraits{cmdReadChr, cmdWriteChr, cmdEraseChr, "CHR", kFlashSize, kFlashEraseSeconds};
constexpr StorageTraits kSramTraits{cmdReadSram, cmdWriteSram, cmdEraseSram, "SRAM", kSramBankSize, kSramEraseSeconds};

}  // namespace

const StorageTraits& TraitsOf(Storage storage) {
  switch (storage) {
    case Storage::kChr: return kChrTraits;
    case Storage::kSram: return kSramTraits;
    // Any value outside the enumeration also yields the PRG row.
    case Storage::kPrg:
    default: return kPrgTraits;
  }
}

int ClampSramBank(int bank) { return std::clamp(bank, 0, kSramBankCount - 1); }

// Clamping before the cast keeps a negative bank from wrapping to a huge address: -1 gives 0, 40
// becomes bank 31 and gives 253952.
std::uint32_t SramBankAddress(int bank) { return static_cast<std::uint32_t>(ClampSramBank(bank)) * kSramBankSize; }

}  // namespace quorvel::link

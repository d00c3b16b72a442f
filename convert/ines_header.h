// The 16-byte header of an iNES image, as the command line's "info" shows it:
// the iNES format and its NES 2.0 extension, parsed from the raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "convert/rom_image.h"

namespace quorvel::convert {

// A trainer, when flags 6 bit 2 is set, stands between the header and the PRG ROM.
inline constexpr std::size_t kTrainerSize = 512;

// A ROM size that 64 bits cannot count; no true size reaches it (2^E x M with
// M odd is never 2^64 - 1).
inline constexpr std::uint64_t kRomSizeTooLarge = UINT64_MAX;

enum class Mirroring { kHorizontal, kVertical, kFourScreen };

struct InesHeader {
  bool nes20 = false;  // flags 7 bits 2-3 read 0b10
  // ROM sizes in bytes. A NES 2.0 size in exponent-multiplier form that does
  // not fit 64 bits is held as kRomSizeTooLarge.
  std::uint64_t prgRomSize = 0;
  std::uint64_t chrRomSize = 0;  // 0: the board has CHR RAM
  int mapper = 0;                // 0-255 for iNES, 0-4095 for NES 2.0
  int submapper = 0;             // NES 2.0 only, 0-15
  Mirroring mirroring = Mirroring::kHorizontal;
  bool battery = false;  // battery-backed PRG RAM (flags 6 bit 1)
  bool trainer = false;  // 512-byte trainer before the PRG ROM (flags 6 bit 2)

  // File offsets of the two ROMs.
  std::uint64_t PrgOffset() const { return kInesHeaderSize + (trainer ? kTrainerSize : 0); }
  std::uint64_t ChrOffset() const;
};

// Nothing when bytes is shorter than the header or does not start with
// kInesSignature; only the first kInesHeaderSize bytes are read.
//
// Flags 6: bit 0 mirroring (0 horizontal, 1 vertical), bit 1 battery, bit 2
// trainer, bit 3 four-screen (overrides bit 0), bits 4-7 mapper bits 0-3.
// Flags 7: bits 2-3 equal to 2 mark NES 2.0, bits 4-7 mapper bits 4-7.
// NES 2.0 adds byte 8 (bits 0-3 mapper bits 8-11, bits 4-7 submapper) and
// byte 9 (bits 0-3 and 4-7: the high bits of the PRG and CHR sizes; a high
// nibble of 0xF makes the low byte 2^E x (2M + 1), E its bits 2-7, M its bits
// 0-1). An old iNES header whose bytes 12-15 are not zero was written by a
// tool that put its name there; byte 7 is then garbage too and its mapper
// bits are ignored, as emulators do.
std::optional<InesHeader> ParseInesHeader(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::convert

// The game the cartridge holds, from the bytes of its two flashes: its size
// in each, found from the data or from the DAT entry that names it, and what
// a DAT says of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/dat.h"

namespace quorvel::convert {

// How much of each flash the game takes.
struct GameSizes {
  std::size_t prg = 0;
  std::size_t chr = 0;
  friend bool operator==(const GameSizes&, const GameSizes&) = default;
};

// The sizes convert::GameSizeOf finds in each whole flash.
GameSizes GameSizesFromData(std::span<const std::uint8_t> prgFlash, std::span<const std::uint8_t> chrFlash);

struct DatVerdict {
  enum class Kind {
    kMatches,   // an entry agrees with the game's size, CRC32 and SHA-1
    kBadDump,   // it does, and the DAT marks that dump as bad
    kDiffers,   // an entry has the game's CRC32 or SHA-1, but not all it gives
    kNotInDat,  // no entry has either
  };
  Kind kind = Kind::kNotInDat;
  std::string game;  // the entry's name (all but kNotInDat), as the DAT holds it
  // The sizes the entry gives the game (kMatches, kBadDump); else the sizes
  // found from the data.
  GameSizes sizes;
  // The entry names an NROM game that the flash holds in the MMC3 layout
  // that flash gives it (kMatches, kBadDump): the flash's game is the
  // layout, and sizes are the layout's (128 KiB of PRG, 8 KiB of CHR).
  bool nromLayout = false;
};

// Looks the flashes up in the DAT's entries: the sizes found from the data
// first (when given), then every split of the flashes' starts into PRG and
// CHR (PRG a power of two from 16 KiB, CHR whole 8 KiB banks) whose sum is a
// size some entry gives, then the NROM game that an MMC3 layout in the flash
// stands for. The flashes may be only the starts read so far: the splits go
// no further than they do. kDiffers and kNotInDat need fromData.
DatVerdict FindGameInDat(std::span<const std::uint8_t> prgFlash, std::span<const std::uint8_t> chrFlash, const Dat& dat,
                         const std::optional<GameSizes>& fromData);

// How much of each flash FindGameInDat needs to find any entry of this DAT
// that gives a size: no further than the largest size, and at least the
// MMC3 layout of an NROM game; rounded up to whole blocks, at most a flash.
GameSizes StartsForDat(const Dat& dat);

}  // namespace quorvel::convert

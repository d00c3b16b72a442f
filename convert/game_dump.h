// What a game on the cartridge looks like from its flash, and the iNES image
// that gives it back: the size of the game in each flash, found from the bytes
// alone, and the image file an emulator or another cartridge loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::convert {

// The smallest game sizes an iNES image can give: one 16 KiB PRG bank, one
// 8 KiB CHR bank.
inline constexpr std::size_t kSmallestPrgGame = 16384;
inline constexpr std::size_t kSmallestChrGame = 8192;

// The size of the game in one whole flash (storage): the smallest power of
// two, at least smallest, such that every piece of that size after the first
// is either a copy of the first or blank (all 0xFF), a piece that the flash
// cuts short compared with the start of the first. That is how the cartridge
// holds a game: flash writes the game from its start over a flash that is
// blank past it (erasing it first when it is not), and the NROM layout
// repeats its banks; an MMC3 board masks the bank
// numbers, so a copy reads the same as the bytes it repeats. A storage whose
// pieces never repeat gives its whole size; a blank one gives smallest, and
// IsBlank says so. A game whose second half is a copy of its first, or blank,
// comes out the size of its first half: the same game on the board. smallest
// must be a power of two; an empty storage gives 0.
std::size_t GameSizeOf(std::span<const std::uint8_t> storage, std::size_t smallest);

// Whether every byte is 0xFF, the value of erased flash.
bool IsBlank(std::span<const std::uint8_t> bytes);

// An iNES image of a game for the cartridge's board, MMC3 (mapper 4): the
// header, then prg, then chr. prg must be whole 16 KiB banks and chr whole
// 8 KiB banks, each at most 8 MiB. battery sets the battery-backed PRG RAM
// bit. Sizes that byte 4 or 5 cannot count (more than 255 banks) give a NES
// 2.0 header, which carries the high bits in byte 9 and declares the 8 KiB of
// PRG RAM (battery-backed with battery) in byte 10; smaller ones a plain iNES
// header, which any emulator reads.
std::vector<std::uint8_t> Mmc3InesImage(std::span<const std::uint8_t> prg, std::span<const std::uint8_t> chr,
                                        bool battery);

}  // namespace quorvel::convert

// What a flash of a game puts on the cartridge: the PRG and CHR images that
// an iNES or NES 2.0 image gives, or why it cannot be flashed. On bytes in
// memory, so that every refusal is decided before the cartridge is touched.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "convert/ines_header.h"

namespace quorvel::convert {

// The largest PRG or CHR ROM the cartridge holds: one whole flash.
inline constexpr std::uint64_t kFlashCapacity = std::uint64_t{8} * 1024 * 1024;
// The most of a file that FlashImagesOf can use: header, trainer and two
// whole flashes. Reading one byte more tells a longer file apart.
inline constexpr std::size_t kLargestFlashFile = kInesHeaderSize + kTrainerSize + 2 * kFlashCapacity;

enum class FlashRefusalKind {
  kNotInes,            // no "NES" 0x1A signature, or shorter than the header
  kUnsupportedMapper,  // a mapper other than 0, 1 and 4
  kNoPrg,              // no PRG ROM: nothing to put in PRG flash
  kNoChr,              // the board has CHR RAM: nothing to put in CHR flash
  kTooLarge,           // PRG or CHR ROM larger than a flash
  kNromSize,           // mapper 0 without one or two 16 KiB PRG banks and one 8 KiB CHR bank
  kTruncated,          // the file ends before the ROMs its header names
};

struct FlashRefusal {
  FlashRefusalKind kind;
  std::string text;  // what is wrong with the image, without its name
};

struct FlashImages {
  InesHeader header;
  // The image's first 16 bytes, as it holds them.
  std::array<std::uint8_t, kInesHeaderSize> headerBytes{};
  std::vector<std::uint8_t> prg;  // for PRG flash: as the image holds it, or laid out for MMC3
  std::vector<std::uint8_t> chr;  // for CHR flash
  // The game's data as the image holds it, PRG ROM then CHR ROM, without
  // header and trainer: what a No-Intro DAT names by size and checksums.
  std::vector<std::uint8_t> romData;
};

// The images for an iNES or NES 2.0 image (its whole file). Mapper 1 and 4
// images give their PRG and CHR ROMs as they are; a mapper 0 image with one
// or two 16 KiB PRG banks and one 8 KiB CHR bank gives the layout of
// LayOutNromAsMmc3. A trainer is skipped; bytes after the CHR ROM are not
// used. Refusals are checked in the order of FlashRefusalKind.
std::variant<FlashRefusal, FlashImages> FlashImagesOf(std::span<const std::uint8_t> file);

}  // namespace quorvel::convert

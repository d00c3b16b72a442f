#include "convert/game_dump.h"

#include <algorithm>
#include <cstddef>

#include "convert/rom_image.h"

namespace quorvel::convert {

namespace {

// Whether every piece of size after the first is a copy of the first or
// blank.
bool RestRepeatsOrIsBlank(std::span<const std::uint8_t> storage, std::size_t size) {
  const std::span<const std::uint8_t> first = storage.first(size);
  for (std::size_t at = size; at < storage.size(); at += size) {
    const std::span<const std::uint8_t> piece = storage.subspan(at, std::min(size, storage.size() - at));
    if (!std::equal(piece.begin(), piece.end(), first.begin()) && !IsBlank(piece)) return false;
  }
  return true;
}

}  // namespace

bool IsBlank(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0xFF; });
}

std::size_t GameSizeOf(std::span<const std::uint8_t> storage, std::size_t smallest) {
  if (storage.empty()) return 0;
  std::size_t size = smallest;
  while (size < storage.size() && !RestRepeatsOrIsBlank(storage, size)) size *= 2;
  return std::min(size, storage.size());
}

std::vector<std::uint8_t> Mmc3InesImage(std::span<const std::uint8_t> prg, std::span<const std::uint8_t> chr,
                                        bool battery) {
  const std::size_t prgBanks = prg.size() / kPrgBankSize;
  const std::size_t chrBanks = chr.size() / kChrBankSize;
  // Sized once and filled in place: the header, then PRG, then CHR.
  std::vector<std::uint8_t> image(kInesHeaderSize + prg.size() + chr.size(), 0);
  std::copy(kInesSignature.begin(), kInesSignature.end(), image.begin());
  image[kPrgBanksOffset] = static_cast<std::uint8_t>(prgBanks & 0xFF);
  image[kChrBanksOffset] = static_cast<std::uint8_t>(chrBanks & 0xFF);
  // Mapper 4's low nibble; the board sets its mirroring itself.
  image[kFlagsOffset] = static_cast<std::uint8_t>(0x40 | (battery ? 0x02 : 0x00));
  if (prgBanks > 0xFF || chrBanks > 0xFF) {
    image[7] = 0x08;  // NES 2.0
    image[9] = static_cast<std::uint8_t>(((chrBanks >> 8) << 4) | (prgBanks >> 8));
    // 64 << 7 = 8192 bytes of PRG RAM, in the NVRAM nibble when the battery keeps it.
    image[10] = battery ? 0x70 : 0x07;
  }
  const auto prgStart = image.begin() + static_cast<std::ptrdiff_t>(kInesHeaderSize);
  std::copy(chr.begin(), chr.end(), std::copy(prg.begin(), prg.end(), prgStart));
  return image;
}

}  // namespace quorvel::convert

// libFuzzer target over what flash puts on the cartridge and what dump takes
// back. Every input is laid out by FlashImagesOf; an accepted image is
// checked against its own header (the mapper flash takes, the sizes, the
// ROMs from the right places, the NROM layout), then put in a flash as flash
// leaves it and found again: GameSizeOf gives no more than the power of two
// that holds it, its start is the image's own, and the iNES image dump makes
// of it is taken back by FlashImagesOf unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <variant>
#include <vector>

#include "convert/flash_image.h"
#include "convert/game_dump.h"
#include "convert/ines_header.h"
#include "convert/rom_image.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace quorvel::convert;
using Bytes = std::vector<std::uint8_t>;

struct Tally {
  std::size_t refused[6] = {}, nrom = 0, asTheyAre = 0;
  ~Tally() {
    std::fprintf(stderr,
                 "flash_image_fuzzer outcomes: not iNES %zu, mapper %zu, no CHR %zu, too large %zu, NROM size %zu, "
                 "truncated %zu, NROM laid out %zu, mapper 1 or 4 %zu\n",
                 refused[0], refused[1], refused[2], refused[3], refused[4], refused[5], nrom, asTheyAre);
  }
} tally;

std::size_t PowerOfTwoAtLeast(std::size_t size, std::size_t smallest) {
  std::size_t power = smallest;
  while (power < size) power *= 2;
  return power;
}

// The images in a flash twice the power of two that holds them, the rest
// blank as an erase leaves it, and the size dump finds there.
void CheckFoundAgain(const Bytes& rom, std::size_t smallest, Bytes& found) {
  const std::size_t power = PowerOfTwoAtLeast(rom.size(), smallest);
  Bytes flash(2 * power, 0xFF);
  std::copy(rom.begin(), rom.end(), flash.begin());
  const std::size_t size = GameSizeOf(flash, smallest);
  FUZZ_CHECK(size >= smallest && size <= power && (size & (size - 1)) == 0);
  // What lies past the size found repeats it or is blank, so the image's
  // bytes past it are copies of its start or 0xFF.
  for (std::size_t i = size; i < rom.size(); ++i) FUZZ_CHECK(rom[i] == 0xFF || rom[i] == flash[i % size]);
  found.assign(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const auto laidOut = FlashImagesOf(file);
  if (const FlashRefusal* refusal = std::get_if<FlashRefusal>(&laidOut)) {
    ++tally.refused[static_cast<int>(refusal->kind)];
    FUZZ_CHECK(!refusal->text.empty());
    return 0;
  }
  const FlashImages& images = std::get<FlashImages>(laidOut);
  const InesHeader& header = images.header;
  FUZZ_CHECK(header.mapper == 0 || header.mapper == 1 || header.mapper == 4);
  FUZZ_CHECK(header.chrRomSize > 0 && header.prgRomSize <= kFlashCapacity && header.chrRomSize <= kFlashCapacity);
  FUZZ_CHECK(header.ChrOffset() + header.chrRomSize <= size);
  const auto prgRom = file.subspan(header.PrgOffset(), header.prgRomSize);
  const auto chrRom = file.subspan(header.ChrOffset(), header.chrRomSize);
  FUZZ_CHECK(images.romData.size() == prgRom.size() + chrRom.size());
  FUZZ_CHECK(std::equal(prgRom.begin(), prgRom.end(), images.romData.begin()));
  FUZZ_CHECK(std::equal(chrRom.begin(), chrRom.end(), images.romData.begin() + prgRom.size()));
  if (header.mapper == 0) {
    ++tally.nrom;
    const Mmc3Layout layout = LayOutNromAsMmc3(prgRom, chrRom);
    FUZZ_CHECK(images.prg == layout.prg && images.chr == layout.chr);
  } else {
    ++tally.asTheyAre;
    FUZZ_CHECK(std::equal(prgRom.begin(), prgRom.end(), images.prg.begin(), images.prg.end()));
    FUZZ_CHECK(std::equal(chrRom.begin(), chrRom.end(), images.chr.begin(), images.chr.end()));
  }

  Bytes prg;
  Bytes chr;
  CheckFoundAgain(images.prg, kSmallestPrgGame, prg);
  CheckFoundAgain(images.chr, kSmallestChrGame, chr);
  const Bytes dump = Mmc3InesImage(prg, chr, true);
  const auto again = FlashImagesOf(dump);
  FUZZ_CHECK(std::holds_alternative<FlashImages>(again));
  const FlashImages& back = std::get<FlashImages>(again);
  FUZZ_CHECK(back.header.mapper == 4 && back.header.battery);
  FUZZ_CHECK(back.prg == prg && back.chr == chr);
  return 0;
}

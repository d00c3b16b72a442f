// GameSizeOf on whole flashes laid out as flash and the NROM layout leave
// them, and Mmc3InesImage read back by the header parser and by flash's own
// layout, so that a dump is what flash takes.
#include "convert/game_dump.h"

#include <gtest/gtest.h>

#include <random>

#include "convert/flash_image.h"
#include "convert/ines_header.h"
#include "convert/rom_image.h"

namespace quorvel::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
// The storages built by Flashed have this size, and a result equal to it means that nothing could
// be left out.
constexpr std::size_t kFlash = 8 * kMiB;

// Bytes in which no piece repeats another: no game size hides in them.
Bytes Noise(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes in every run, and the standard fixes the generator's
  // sequence for all platforms. Pieces that must differ from each other need different seeds.
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// A whole flash holding game from its start, the rest erased.
Bytes Flashed(const Bytes& game) {
  // The game must not be longer than kFlash, since the copy does not check the room it has.
  Bytes flash(kFlash, 0xFF);
  std::copy(game.begin(), game.end(), flash.begin());
  return flash;
}

Bytes Repeated(const Bytes& piece, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Here the rest means what follows the candidate size: it may be copies of the game, erased bytes,
// or copies followed by erased bytes.
TEST(GameSizeTest, TheSmallestSizeWhoseRestRepeatsOrIsBlank) {
  const Bytes bank0 = Noise(16 * kKiB, 1);
  const Bytes bank1 = Noise(16 * kKiB, 2);
  const Bytes chr = Noise(8 * kKiB, 3);
  Bytes nrom256 = bank0;
  nrom256.insert(nrom256.end(), bank1.begin(), bank1.end());
  const Mmc3Layout nrom128Layout = LayOutNromAsMmc3(bank0, chr);
  const Mmc3Layout nrom256Layout = LayOutNromAsMmc3(nrom256, chr);
  Bytes strayByte = Flashed(Noise(256 * kKiB, 4));
  strayByte.back() = 0x00;
  Bytes lastByteDiffers = Repeated(Noise(64 * kKiB, 5), kFlash / (64 * kKiB));
  // Flipping a bit changes the byte whatever the noise put there, so the last of the 128 copies is
  // sure to differ.
  lastByteDiffers.back() ^= 1;
  Bytes blankSecondHalf = Noise(512 * kKiB, 6);
  std::fill(blankSecondHalf.begin() + 256 * kKiB, blankSecondHalf.end(), 0xFF);
  Bytes copyThenBlank = Repeated(Noise(128 * kKiB, 7), 3);

  struct Case {
    const char* name;
    Bytes storage;
    std::size_t smallest;
    std::size_t size;
  };
  // The 32 KiB NROM row gives 128 KiB because bank 1 stands only in the last slot: the first 16,
  // 32 or 64 KiB hold nothing but bank 0, so the piece that ends in bank 1 is no copy of them. A
  // blank flash gives the smallest size asked for, but a storage below that size gives its own
  // length, down to 0.
  const Case cases[] = {
      {"16 KiB game", Flashed(Noise(16 * kKiB, 10)), kSmallestPrgGame, 16 * kKiB},
      {"32 KiB game", Flashed(Noise(32 * kKiB, 11)), kSmallestPrgGame, 32 * kKiB},
      {"256 KiB game", Flashed(Noise(256 * kKiB, 12)), kSmallestPrgGame, 256 * kKiB},
      {"1 MiB game", Flashed(Noise(1 * kMiB, 13)), kSmallestPrgGame, 1 * kMiB},
      {"4 MiB game", Flashed(Noise(4 * kMiB, 14)), kSmallestPrgGame, 4 * kMiB},
      {"8 MiB game: a storage full of data", Noise(kFlash, 15), kSmallestPrgGame, kFlash},
      {"8 KiB CHR", Flashed(Noise(8 * kKiB, 16)), kSmallestChrGame, 8 * kKiB},
      {"8 MiB CHR", Noise(kFlash, 17), kSmallestChrGame, kFlash},
      {"NROM 16 KiB laid out: bank 0 in every slot", Flashed(nrom128Layout.prg), kSmallestPrgGame, 16 * kKiB},
      {"NROM 32 KiB laid out: bank 0 then bank 1 last", Flashed(nrom256Layout.prg), kSmallestPrgGame, 128 * kKiB},
      {"NROM CHR laid out: one bank sixteen times", Flashed(nrom256Layout.chr), kSmallestChrGame, 8 * kKiB},
      {"a game mirrored over the whole flash", Repeated(Noise(64 * kKiB, 18), kFlash / (64 * kKiB)), kSmallestPrgGame,
       64 * kKiB},
      {"a copy, then blank pieces", Flashed(copyThenBlank), kSmallestPrgGame, 128 * kKiB},
      {"a copy whose last byte differs is no copy", lastByteDiffers, kSmallestPrgGame, kFlash},
      {"one byte at the flash's end is part of the game", strayByte, kSmallestPrgGame, kFlash},
      {"a blank second half is left out", Flashed(blankSecondHalf), kSmallestPrgGame, 256 * kKiB},
      {"a blank flash", Bytes(kFlash, 0xFF), kSmallestPrgGame, kSmallestPrgGame},
      {"a storage smaller than the smallest game", Noise(4 * kKiB, 19), kSmallestChrGame, 4 * kKiB},
      {"an empty storage", Bytes(), kSmallestPrgGame, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GameSizeOf(c.storage, c.smallest), c.size);
  }
}

TEST(GameSizeTest, BlankIsEveryByteErased) {
  EXPECT_TRUE(IsBlank(Bytes(100, 0xFF)));
  EXPECT_TRUE(IsBlank(Bytes()));
  Bytes one(100, 0xFF);
  // The changed byte is the last one and differs from 0xFF in a single bit, so a scan that ends
  // early would miss it.
  one[99] = 0xFE;
  EXPECT_FALSE(IsBlank(one));
}

TEST(Mmc3InesImageTest, FlashTakesBackWhatTheImageHolds) {
  struct Case {
    const char* name;
    std::size_t prgSize, chrSize;
    bool battery;
    bool nes20;
  };
  // One byte counts up to 255 banks, which is 4080 KiB of PRG or 2040 KiB of CHR. A whole flash is
  // 512 PRG banks or 1024 CHR banks, so either one alone calls for the NES 2.0 header.
  const Case cases[] = {
      {"the smallest", 16 * kKiB, 8 * kKiB, false, false},
      {"with a battery", 256 * kKiB, 128 * kKiB, true, false},
      {"255 banks of each fit byte 4 and 5", 255 * 16 * kKiB, 255 * 8 * kKiB, false, false},
      {"8 MiB PRG needs NES 2.0", 8 * kMiB, 8 * kKiB, true, true},
      {"8 MiB CHR needs NES 2.0", 16 * kKiB, 8 * kMiB, false, true},
      {"both whole flashes", 8 * kMiB, 8 * kMiB, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes prg = Noise(c.prgSize, 20);
    // A seed other than the PRG's makes swapped or misplaced parts show up in the final
    // comparison.
    const Bytes chr = Noise(c.chrSize, 21);
    const Bytes image = Mmc3InesImage(prg, chr, c.battery);
    // This has to be fatal, because the header bytes are read by index further down.
    ASSERT_EQ(image.size(), kInesHeaderSize + c.prgSize + c.chrSize);
    const std::optional<InesHeader> header = ParseInesHeader(image);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->mapper, 4);
    EXPECT_EQ(header->battery, c.battery);
    EXPECT_EQ(header->nes20, c.nes20);
    EXPECT_FALSE(header->trainer);
    EXPECT_EQ(header->prgRomSize, c.prgSize);
    EXPECT_EQ(header->chrRomSize, c.chrSize);
    // Bytes 11 to 15 are zero, so that no emulator takes them for a tool's name.
    for (std::size_t i = 11; i < kInesHeaderSize; ++i) EXPECT_EQ(image[i], 0) << "byte " << i;
    if (c.nes20) {
      // In NES 2.0 the high nibble is for RAM kept by a battery and the low nibble for RAM that is
      // not. A nibble of 7 means 64 << 7 = 8192 bytes, so the battery moves the same size from one
      // nibble to the other.
      EXPECT_EQ(image[10], c.battery ? 0x70 : 0x07);
    }
    const auto flashed = FlashImagesOf(image);
    // The message is evaluated only when the assertion fails, so std::get finds a refusal there
    // and does not throw on success.
    ASSERT_TRUE(std::holds_alternative<FlashImages>(flashed)) << std::get<FlashRefusal>(flashed).text;
    // Mapper 4 data is not laid out anew by FlashImagesOf, so the parts must come back byte for
    // byte.
    EXPECT_EQ(std::get<FlashImages>(flashed).prg, prg);
    EXPECT_EQ(std::get<FlashImages>(flashed).chr, chr);
  }
}

}  // namespace
}  // namespace quorvel::convert

// The game the flashes hold, looked up in a DAT's entries: which split of
// the flashes into PRG and CHR an entry's size and checksums name.
#include "convert/cart_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace quorvel::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CartGame, AnEntryNamesTheSplitOfItsSizeAndChecksumsOnly) {
  const Bytes prg = testing::BlockPattern(65536, 1);
  const Bytes chr = testing::BlockPattern(65536, 2);
  // The digest of the first prgSize bytes of the PRG flash and the first
  // chrSize of the CHR flash, which the entry named "Game" gives.
  const auto entry = [&](std::size_t prgSize, std::size_t chrSize) {
    Bytes data(prg.begin(), prg.begin() + static_cast<std::ptrdiff_t>(prgSize));
    data.insert(data.end(), chr.begin(), chr.begin() + static_cast<std::ptrdiff_t>(chrSize));
    return DigestOf(data);
  };
  const struct Case {
    const char* name;
    RomDigest rom;
    DatVerdict::Kind kind;
    GameSizes sizes;
  } cases[] = {
      {"PRG 32 KiB and CHR 8 KiB", entry(32768, 8192), DatVerdict::Kind::kMatches, {32768, 8192}},
      {"PRG 16 KiB and CHR 24 KiB", entry(16384, 24576), DatVerdict::Kind::kMatches, {16384, 24576}},
      // A game has CHR: the PRG flash's start alone is no split.
      {"PRG alone", entry(32768, 0), DatVerdict::Kind::kNotInDat, {}},
      // CHR comes in whole 8 KiB banks.
      {"CHR of part of a bank", entry(16384, 4096), DatVerdict::Kind::kNotInDat, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Behind an entry of another size, which must not hide it.
    Dat dat;
    dat.Add("Other", {"40960", "00000000", "", ""});
    const std::string size = std::to_string(c.rom.size);
    dat.Add("Game", {size, c.rom.crc32, c.rom.sha1, ""});
    const DatVerdict verdict = FindGameInDat(prg, chr, dat, std::nullopt);
    EXPECT_EQ(verdict.kind, c.kind);
    if (c.kind == DatVerdict::Kind::kMatches) {
      EXPECT_EQ(verdict.game, "Game");
      EXPECT_EQ(verdict.sizes, c.sizes);
    }
  }
}

}  // namespace
}  // namespace quorvel::convert

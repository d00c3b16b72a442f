// The iNES header as "info" reads it: the iNES and NES 2.0 forms, and what is
// not an iNES image.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "convert/ines_header.h"

namespace quorvel::convert {
namespace {

using Header = std::array<std::uint8_t, 16>;

Header Make(std::uint8_t prg, std::uint8_t chr, std::uint8_t flags6, std::uint8_t flags7,
            std::array<std::uint8_t, 8> rest = {}) {
  Header h{'N', 'E', 'S', 0x1A, prg, chr, flags6, flags7};
  std::copy(rest.begin(), rest.end(), h.begin() + 8);
  return h;
}

struct HeaderCase {
  const char* name;
  Header bytes;
  bool nes20;
  std::uint64_t prg, chr;
  int mapper, submapper;
  Mirroring mirroring;
  bool battery, trainer;
  std::uint64_t prgOffset, chrOffset;
};

TEST(InesHeader, ReadsEachField) {
  const std::vector<HeaderCase> cases = {
      {"NROM, horizontal", Make(1, 1, 0x00, 0x00), false, 16384, 8192, 0, 0, Mirroring::kHorizontal, false, false, 16,
       16400},
      {"MMC3, vertical, battery", Make(16, 32, 0x43, 0x00), false, 262144, 262144, 4, 0, Mirroring::kVertical, true,
       false, 16, 262160},
      {"mapper 66 from both nibbles, trainer", Make(2, 0, 0x24, 0x40), false, 32768, 0, 66, 0, Mirroring::kHorizontal,
       false, true, 528, 33296},
      {"four-screen wins over vertical", Make(2, 1, 0x09, 0x00), false, 32768, 8192, 0, 0, Mirroring::kFourScreen,
       false, false, 16, 32784},
      // A tool's name in bytes 7-15 ("DiskDude!"): byte 7's mapper bits are ignored.
      {"old header with a tag", Make(2, 1, 0x10, 'D', {'i', 's', 'k', 'D', 'u', 'd', 'e', '!'}), false, 32768, 8192, 1,
       0, Mirroring::kHorizontal, false, false, 16, 32784},
      // NES 2.0 is bits 2-3 of byte 7 equal to 10: 11 is an old header's junk.
      {"byte 7 with bits 2 and 3 set is no NES 2.0", Make(2, 1, 0x10, 0x4C), false, 32768, 8192, 65, 0,
       Mirroring::kHorizontal, false, false, 16, 32784},
      // The tag's test starts at byte 12: a byte there alone marks the tail.
      {"old header with byte 12 alone set", Make(2, 1, 0x10, 0x40, {0, 0, 0, 0, 'X'}), false, 32768, 8192, 1, 0,
       Mirroring::kHorizontal, false, false, 16, 32784},
      {"old header with byte 15 alone set", Make(2, 1, 0x10, 0x40, {0, 0, 0, 0, 0, 0, 0, 'X'}), false, 32768, 8192, 1,
       0, Mirroring::kHorizontal, false, false, 16, 32784},
      {"NES 2.0, 12-bit mapper and submapper", Make(2, 0, 0x1C, 0x28, {0x31}), true, 32768, 0, 289, 3,
       Mirroring::kFourScreen, false, true, 528, 33296},
      {"NES 2.0, size high bits", Make(0x00, 0x02, 0x00, 0x08, {0, 0x11}), true, 256 * 16384, 258 * 8192, 0, 0,
       Mirroring::kHorizontal, false, false, 16, 16 + 256 * 16384},
      // 0xF high nibble: 2^E x (2M + 1); 0x0D is E 3, M 1 -> 24 bytes; 0x4A is E 18, M 2 -> 1310720.
      {"NES 2.0, exponent sizes", Make(0x0D, 0x4A, 0x00, 0x08, {0, 0xFF}), true, 24, 1310720, 0, 0,
       Mirroring::kHorizontal, false, false, 16, 40},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<InesHeader> h = ParseInesHeader(c.bytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->nes20, c.nes20);
    EXPECT_EQ(h->prgRomSize, c.prg);
    EXPECT_EQ(h->chrRomSize, c.chr);
    EXPECT_EQ(h->mapper, c.mapper);
    EXPECT_EQ(h->submapper, c.submapper);
    EXPECT_EQ(h->mirroring, c.mirroring);
    EXPECT_EQ(h->battery, c.battery);
    EXPECT_EQ(h->trainer, c.trainer);
    EXPECT_EQ(h->PrgOffset(), c.prgOffset);
    EXPECT_EQ(h->ChrOffset(), c.chrOffset);
  }
}

TEST(InesHeader, HugeExponentSizesDoNotOverflow) {
  // The low byte is E << 2 | M: the size 2^E x (2M + 1), exact as long as it
  // fits 64 bits, kRomSizeTooLarge beyond; the offsets after it saturate.
  const struct {
    std::uint8_t low;
    std::uint64_t size;
  } cases[] = {
      {60 << 2 | 0, std::uint64_t{1} << 60}, {61 << 2 | 3, std::uint64_t{7} << 61},
      {62 << 2 | 1, std::uint64_t{3} << 62}, {63 << 2 | 0, std::uint64_t{1} << 63},
      {62 << 2 | 2, kRomSizeTooLarge},       {62 << 2 | 3, kRomSizeTooLarge},
      {63 << 2 | 1, kRomSizeTooLarge},       {63 << 2 | 3, kRomSizeTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.low));
    const std::optional<InesHeader> h = ParseInesHeader(Make(c.low, c.low, 0x00, 0x08, {0, 0xFF}));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->prgRomSize, c.size);
    EXPECT_EQ(h->chrRomSize, c.size);
    EXPECT_EQ(h->ChrOffset(), c.size > kRomSizeTooLarge - 16 ? kRomSizeTooLarge : 16 + c.size);
  }
}

TEST(InesHeader, RefusesWhatIsNoInesImage) {
  const Header good = Make(1, 1, 0, 0);
  EXPECT_FALSE(ParseInesHeader(std::span(good.data(), 15)));  // shorter than the header
  EXPECT_FALSE(ParseInesHeader({}));
  for (int i = 0; i < 4; ++i) {
    Header bad = good;
    bad[i] ^= 0x20;  // "nES\x1A", "NeS\x1A", ... and "NES:"
    EXPECT_FALSE(ParseInesHeader(bad)) << i;
  }
  EXPECT_TRUE(ParseInesHeader(good));
}

}  // namespace
}  // namespace quorvel::convert

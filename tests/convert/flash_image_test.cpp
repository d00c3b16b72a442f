// FlashImagesOf on generated images: what each mapper puts in PRG and CHR
// flash, the trainer skipped, the data a DAT matches, and every refusal with
// the check that decides it.
#include "convert/flash_image.h"
#include "tests/convert/convert_fixture.h"

namespace quorvel::convert_test {
namespace {

using convert::FlashImages;
using convert::FlashRefusal;
using convert::FlashRefusalKind;

constexpr std::size_t kMiB = 1024 * 1024;

// A generated image with the header bytes given (byte 7 and the NES 2.0
// bytes 8 and 9 included), data from ImageByte.
Bytes Image(std::size_t size, std::uint8_t prgBanks, std::uint8_t chrBanks, std::uint8_t flags6,
            std::uint8_t flags7 = 0, std::uint8_t byte9 = 0) {
  Bytes image = MakeImage(size, prgBanks, chrBanks, flags6);
  if (size > 9) {
    image[7] = flags7;
    image[8] = 0;
    image[9] = byte9;
    std::fill(image.begin() + 10, image.begin() + 16, 0);
  }
  return image;
}

FlashImages Accepted(const Bytes& image) {
  auto result = convert::FlashImagesOf(image);
  if (const auto* refusal = std::get_if<FlashRefusal>(&result)) ADD_FAILURE() << refusal->text;
  return std::holds_alternative<FlashImages>(result) ? std::get<FlashImages>(result) : FlashImages{};
}

TEST(FlashImageTest, MapperOneAndFourGoAsTheImageHoldsThem) {
  struct Case {
    const char* name;
    Bytes image;
    std::size_t prgAt, prgSize, chrSize;
    int mapper;
  } cases[] = {
      {"MMC3", Image(16 + 131072 + 131072 + 100, 8, 16, 0x40), 16, 131072, 131072, 4},
      // The trainer stands before the PRG ROM and goes nowhere.
      {"MMC1 with trainer", Image(16 + 512 + 262144 + 8192, 16, 1, 0x14), 528, 262144, 8192, 1},
      // NES 2.0: mapper 4 with vertical mirroring and the battery bit.
      {"NES 2.0 MMC3", Image(16 + 32768 + 16384, 2, 2, 0x43, 0x08), 16, 32768, 16384, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashImages images = Accepted(c.image);
    EXPECT_EQ(images.header.mapper, c.mapper);
    EXPECT_TRUE(SameBytes(images.prg, Concat(c.image, {{c.prgAt, c.prgSize}})));
    EXPECT_TRUE(SameBytes(images.chr, Concat(c.image, {{c.prgAt + c.prgSize, c.chrSize}})));
    EXPECT_TRUE(SameBytes(images.romData, Concat(c.image, {{c.prgAt, c.prgSize + c.chrSize}})));
  }
}

TEST(FlashImageTest, MapperZeroIsLaidOutAsNromToMmc3Does) {
  for (const std::uint8_t prgBanks : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(prgBanks));
    const Bytes image = Image(16 + prgBanks * 16384 + 8192, prgBanks, 1, 0x01);
    const FlashImages images = Accepted(image);
    const convert::Conversion expanded = convert::NromToMmc3(image);
    ASSERT_TRUE(std::holds_alternative<std::vector<convert::Output>>(expanded));
    const auto& outputs = std::get<std::vector<convert::Output>>(expanded);
    EXPECT_TRUE(SameBytes(images.prg, outputs[0].bytes));
    EXPECT_TRUE(SameBytes(images.chr, outputs[1].bytes));
    // A DAT names the game as the image holds it, not as it is laid out.
    EXPECT_TRUE(SameBytes(images.romData, Concat(image, {{16, prgBanks * 16384u + 8192}})));
  }
  // With a trainer the banks are taken after it.
  const Bytes trained = Image(16 + 512 + 16384 + 8192, 1, 1, 0x04);
  const FlashImages images = Accepted(trained);
  EXPECT_TRUE(SameBytes(images.prg, Concat(trained, Repeated({528, 16384}, 8))));
  EXPECT_TRUE(SameBytes(images.chr, Concat(trained, Repeated({528 + 16384, 8192}, 16))));
}

TEST(FlashImageTest, RefusesWhatTheCartridgeCannotTake) {
  Bytes notInes = Image(40976, 2, 1, 0x00);
  notInes[3] = 0x1B;
  // NES 2.0 exponent form: byte 4 = 0x5C, high nibble 0xF: 2^23 x 1 = 8 MiB;
  // 0x5D: 2^23 x 3.
  const struct Case {
    const char* name;
    Bytes image;
    FlashRefusalKind kind;
    std::string text;  // empty: not compared
  } cases[] = {
      {"not iNES", notInes, FlashRefusalKind::kNotInes, ""},
      {"shorter than the header", Bytes{'N', 'E', 'S'}, FlashRefusalKind::kNotInes, ""},
      {"empty", Bytes{}, FlashRefusalKind::kNotInes, ""},
      {"mapper 2", Image(16 + 131072, 8, 0, 0x20), FlashRefusalKind::kUnsupportedMapper,
       "mapper 2 is not supported; flash takes mappers 0, 1 and 4"},
      {"mapper 20 from flags 7", Image(16 + 131072, 8, 0, 0x40, 0x10), FlashRefusalKind::kUnsupportedMapper,
       "mapper 20 is not supported; flash takes mappers 0, 1 and 4"},
      {"no PRG", Image(16 + 8192, 0, 1, 0x40), FlashRefusalKind::kNoPrg,
       "the image has no PRG ROM, nothing to put in PRG flash"},
      {"neither PRG nor CHR", Image(16, 0, 0, 0x40), FlashRefusalKind::kNoPrg, ""},
      {"CHR RAM", Image(16 + 131072, 8, 0, 0x40), FlashRefusalKind::kNoChr, ""},
      {"PRG over 8 MiB", Image(64, 0x5D, 1, 0x40, 0x08, 0x0F), FlashRefusalKind::kTooLarge, ""},
      {"CHR over 8 MiB", Image(64, 1, 0x5D, 0x40, 0x08, 0xF0), FlashRefusalKind::kTooLarge, ""},
      {"NROM with 64 KiB PRG", Image(16 + 65536 + 8192, 4, 1, 0x00), FlashRefusalKind::kNromSize, ""},
      {"NROM with two CHR banks", Image(16 + 16384 + 16384, 1, 2, 0x00), FlashRefusalKind::kNromSize, ""},
      {"one byte short", Image(16 + 131072 + 131072 - 1, 8, 16, 0x40), FlashRefusalKind::kTruncated,
       "the file is shorter than its header says (262159 bytes of 262160 bytes)"},
      {"trainer counts", Image(16 + 16384 + 8192, 1, 1, 0x44), FlashRefusalKind::kTruncated, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = convert::FlashImagesOf(c.image);
    ASSERT_TRUE(std::holds_alternative<FlashRefusal>(result));
    EXPECT_EQ(std::get<FlashRefusal>(result).kind, c.kind) << std::get<FlashRefusal>(result).text;
    if (!c.text.empty()) {
      EXPECT_EQ(std::get<FlashRefusal>(result).text, c.text);
    }
  }
}

TEST(FlashImageTest, TakesWholeFlashes) {
  // NES 2.0 exponent form 2^23 x 1: exactly one flash each.
  const std::size_t size = 16 + 2 * 8 * kMiB;
  const FlashImages images = Accepted(Image(size, 0x5C, 0x5C, 0x40, 0x08, 0xFF));
  EXPECT_EQ(images.prg.size(), 8 * kMiB);
  EXPECT_EQ(images.chr.size(), 8 * kMiB);
}

}  // namespace
}  // namespace quorvel::convert_test

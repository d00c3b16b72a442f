// The record a flash keeps: what it says of the game, the image it gives
// back, and that anything else found where a record goes counts as none.
#include "ops/flash_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "convert/flash_image.h"
#include "testing/fake_environment.h"
#include "testing/simulated_cartridge.h"
#include "testing/temp_folder.h"

namespace quorvel::ops {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kStamp = "2026-12-24 17-07-55";

// An iNES image: the header with bytes 4, 5, 6 and 7 as given, a trainer
// when flags 6 asks for one, then ROM bytes that differ from bank to bank.
Bytes Image(std::uint8_t prgBanks, std::uint8_t chrBanks, std::uint8_t flags6, std::uint8_t flags7 = 0) {
  Bytes image{'N', 'E', 'S', 0x1A, prgBanks, chrBanks, flags6, flags7};
  image.resize(16, 0);
  if (flags6 & 0x04) image.resize(16 + 512, 0xEE);
  const Bytes data = testing::BlockPattern(prgBanks * 16384u + chrBanks * 8192u, 5);
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

convert::FlashImages ImagesOf(const Bytes& image) {
  auto laidOut = convert::FlashImagesOf(image);
  EXPECT_TRUE(std::holds_alternative<convert::FlashImages>(laidOut));
  return std::get<convert::FlashImages>(laidOut);
}

// The flashes as the flash of images leaves them: each image from the start,
// erased flash after it.
struct Flashes {
  Bytes prg, chr;
  explicit Flashes(const convert::FlashImages& images)
      : prg(images.prg.begin(), images.prg.end()), chr(images.chr.begin(), images.chr.end()) {
    prg.resize(prg.size() + 4096, 0xFF);
    chr.resize(chr.size() + 4096, 0xFF);
  }
};

// Each kind of game comes back as its image held it, but for the trainer,
// and only while the flashes hold what the record says.
TEST(FlashRecordTest, GivesBackTheImageFlashedWhileTheFlashesHoldIt) {
  Bytes trainer = Image(2, 1, 0x47);
  Bytes withoutTrainer = trainer;
  withoutTrainer.erase(withoutTrainer.begin() + 16, withoutTrainer.begin() + 16 + 512);
  withoutTrainer[6] = 0x43;
  const struct Case {
    const char* name;
    Bytes image;
    Bytes expected;  // empty: the image itself
  } cases[] = {
      {"MMC1 with a battery", Image(8, 2, 0x12), {}}, {"MMC3, vertical", Image(4, 4, 0x41), {}},
      {"NES 2.0 MMC3", Image(2, 2, 0x40, 0x08), {}},  {"a trainer", trainer, withoutTrainer},
      {"NROM of one bank", Image(1, 1, 0x00), {}},    {"NROM of two banks, vertical", Image(2, 1, 0x01), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const convert::FlashImages images = ImagesOf(c.image);
    const FlashRecord record = FlashRecordOf(images, kStamp);
    const std::optional<FlashRecord> read = ParseFlashRecord(FormatFlashRecord(record));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, record);
    EXPECT_EQ(read->Date(), "2026-12-24");

    Flashes flashes(images);
    ASSERT_TRUE(FlashesMatch(record, flashes.prg, flashes.chr));
    EXPECT_EQ(GameAsFlashed(record, flashes.prg, flashes.chr).image, c.expected.empty() ? c.image : c.expected);
    // One byte of either flash changed, or a flash read short of the game:
    // not the flash the record is of.
    flashes.chr[record.chrSize - 1] ^= 0x01;
    EXPECT_FALSE(FlashesMatch(record, flashes.prg, flashes.chr));
    flashes.chr[record.chrSize - 1] ^= 0x01;
    flashes.prg[0] ^= 0x80;
    EXPECT_FALSE(FlashesMatch(record, flashes.prg, flashes.chr));
    EXPECT_FALSE(FlashesMatch(record, std::span(flashes.prg).first(record.prgSize - 1), flashes.chr));
  }
}

// Whatever else stands where a record goes is no record: never a crash,
// never a header flash would not have written.
TEST(FlashRecordTest, TextThatIsNoRecordIsNone) {
  const std::string good = FormatFlashRecord(FlashRecordOf(ImagesOf(Image(8, 2, 0x12)), kStamp));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string header = "header 4e45531a080212000000000000000000";
  ASSERT_NE(good.find(header), std::string::npos) << good;
  const struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"the title alone", "Quorvel flash record\n"},
      {"another title", replaced("Quorvel flash record", "Quorvel flash recorc")},
      {"no last newline", good.substr(0, good.size() - 1)},
      {"a line more", good + "chr 8192 00000000\n"},
      {"Windows line ends", replaced("\n", "\r\n")},
      {"a stamp of another shape", replaced(kStamp, "2026-12-24 17:07:55")},
      {"a header too short", replaced(header, header.substr(0, header.size() - 2))},
      {"a header not hexadecimal", replaced(header, "header 4e45531a0802120000000000000000zz")},
      {"not an iNES header", replaced(header, "header 4e45531b080212000000000000000000")},
      {"mapper 2", replaced(header, "header 4e45531a080222000000000000000000")},
      {"a PRG size the header does not give", replaced("prg 131072 ", "prg 131073 ")},
      {"a negative size", replaced("prg 131072 ", "prg -131072 ")},
      {"a size with a plus", replaced("prg 131072 ", "prg +131072 ")},
      {"a size too large for the counter", replaced("prg 131072 ", "prg 99999999999 ")},
      {"a CRC32 of seven digits", good.substr(0, good.size() - 2) + "\n"},
      {"a NUL in the title", replaced("flash record", std::string("flash\0record", 12))},
      {"NROM sizes that are not its layout", FormatFlashRecord([] {
         FlashRecord record = FlashRecordOf(ImagesOf(Image(2, 1, 0x00)), kStamp);
         record.prgSize = 32768;
         return record;
       }())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseFlashRecord(c.text));
  }
}

class FlashRecordsTest : public ::testing::Test {
 protected:
  testing::TempFolder temp{"quorvel-flash-record"};
  const testing::FakeEnvironment environment = [] {
    testing::FakeEnvironment stamped;
    stamped.dateTimeStamp = [] { return std::string(kStamp); };
    return stamped;
  }();
  FlashRecords records{temp.PathOf("flashed"), environment};
  FlashRecord record = FlashRecordOf(ImagesOf(Image(4, 4, 0x41)), "");
};

TEST_F(FlashRecordsTest, KeepsOneRecordPerCartridgeAndReplacesIt) {
  EXPECT_FALSE(records.Find("QV0001"));  // no folder yet
  ASSERT_EQ(records.Keep("QV0001", record), std::nullopt);
  FlashRecord stamped = record;
  stamped.stamp = kStamp;
  EXPECT_EQ(records.Find("QV0001"), stamped);
  EXPECT_FALSE(records.Find("QV0002"));

  const FlashRecord other = FlashRecordOf(ImagesOf(Image(8, 2, 0x12)), "");
  ASSERT_EQ(records.Keep("QV0001", other), std::nullopt);
  ASSERT_TRUE(records.Find("QV0001"));
  EXPECT_EQ(records.Find("QV0001")->header, other.header);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.PathOf("flashed")), {}), 1);

  // Nowhere to keep one: why, and nothing found.
  const std::string file = temp.WriteFile("file", Bytes{1});
  const FlashRecords underAFile(file + "/flashed");
  EXPECT_TRUE(underAFile.Keep("QV0001", record));
  EXPECT_FALSE(underAFile.Find("QV0001"));
  const FlashRecords none(std::nullopt);
  EXPECT_TRUE(none.Keep("QV0001", record));
  EXPECT_FALSE(none.Find("QV0001"));
}

// A record kept under the name earlier versions gave the cartridge counts
// while none is kept under its name; once one is, that one.
TEST_F(FlashRecordsTest, FindsTheRecordOfTheFormerNameUntilOneOfTheNameIsKept) {
  FlashRecord stamped = record;
  stamped.stamp = kStamp;
  ASSERT_EQ(records.Keep("QV_01", record), std::nullopt);
  EXPECT_EQ(records.Find("QV%3A01", "QV_01"), stamped);
  EXPECT_FALSE(records.Find("QV%3A01"));
  EXPECT_FALSE(records.Find("QV%3A02", "QV_02"));

  const FlashRecord other = FlashRecordOf(ImagesOf(Image(8, 2, 0x12)), "");
  ASSERT_EQ(records.Keep("QV%3A01", other), std::nullopt);
  ASSERT_TRUE(records.Find("QV%3A01", "QV_01"));
  EXPECT_EQ(records.Find("QV%3A01", "QV_01")->header, other.header);
}

// A record is opened only as a regular file of a record's size: a link
// (even to a good record), a folder, a FIFO, a file too large are none.
TEST_F(FlashRecordsTest, OnlyARegularFileOfARecordsSizeIsRead) {
  ASSERT_EQ(records.Keep("QV0001", record), std::nullopt);
  const std::string good = temp.PathOf("flashed/QV0001.record");
  fs::create_directories(temp.PathOf("flashed/QV0002.record"));
  EXPECT_FALSE(records.Find("QV0002"));
  temp.WriteFile("flashed/QV0003.record", Bytes(kFlashRecordLimit + 1, 'x'));
  EXPECT_FALSE(records.Find("QV0003"));
#ifndef _WIN32
  fs::create_symlink(good, temp.PathOf("flashed/QV0004.record"));
  EXPECT_FALSE(records.Find("QV0004"));
  ASSERT_EQ(mkfifo(temp.PathOf("flashed/QV0005.record").c_str(), 0600), 0);
  EXPECT_FALSE(records.Find("QV0005"));  // and it returns: nothing opens the FIFO
#endif
  EXPECT_TRUE(records.Find("QV0001"));
}

}  // namespace
}  // namespace quorvel::ops

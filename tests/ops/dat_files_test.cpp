/*
 * Checks how DAT files are picked and read: the one named by its path, or else those kept in the
 * environment's DAT folder, and how a game's bytes are looked up in the kept ones. The fixture
 * points a fake environment at a temporary folder. A test puts DAT texts there, calls the loader
 * or the lookup with a callback that gathers warnings, then compares paths, names and warnings.
 * The ProcessEnvironment tests at the end work without the fixture, so they also run where DATs
 * are not supported.
 */
#include "ops/dat_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_environment.h"
#include "testing/temp_folder.h"

namespace quorvel::ops {
namespace {

using Lines = std::vector<std::string>;

// The bytes themselves do not matter, only that DatNaming and the lookups use the same ones: the
// DAT entry carries their size and checksums.
const std::vector<std::uint8_t> kGame(40960, 0x5A);

// A DAT that names the game's data name.
std::string DatNaming(const std::string& name) {
  // Worked out from kGame rather than written down, so the entry still matches if kGame changes.
  // The name goes into the XML unescaped, so it must hold no quote, ampersand or angle bracket.
  const convert::RomDigest digest = convert::DigestOf(kGame);
  return "<?xml version=\"1.0\"?>\n<datafile><game name=\"" + name + "\"><rom name=\"g.nes\" size=\"" +
         std::to_string(digest.size) + "\" crc=\"" + digest.crc32 + "\" sha1=\"" + digest.sha1 +
         "\"/></game></datafile>\n";
}
// Ends inside a tag, so it is not well-formed XML and cannot be parsed.
constexpr const char* kBroken = "<datafile><game";

// A data folder of the test's own, whose DAT folder holds the files put.
class DatFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below may take DAT support
    // for granted.
    if (!convert::DatSupported()) GTEST_SKIP() << "this build reads no DAT";
  }
  std::string Put(const std::string& name, const std::string& text) {
    // Needs a data folder: without one DatFolder() is empty and must not be dereferenced. The
    // folder is made only here, so a test that puts nothing starts without it.
    const std::filesystem::path folder = *environment.DatFolder();
    std::filesystem::create_directories(folder);
    // The unnamed stream closes at the end of the statement, so the text is on disk before a
    // loader opens it. Binary mode keeps the line ends as written on Windows.
    std::ofstream(folder / name, std::ios::binary) << text;
    return (folder / name).string();
  }
  DatWarning Warn() {
    // Captures the fixture, so the callback must not outlive the test. Warnings add up over
    // several calls until a test clears them.
    return [this](const std::string& line) { warnings.push_back(line); };
  }
  static Lines PathsOf(const std::vector<LoadedDat>& dats) {
    Lines paths;
    for (const LoadedDat& dat : dats) paths.push_back(dat.path);
    return paths;
  }

  // Must stay declared before environment, whose initializer takes its path from it.
  testing::TempFolder temp{"quorvel-dat-files"};
  testing::FakeEnvironment environment{temp.PathOf("data")};
  Lines warnings;
};

// b.xml is put before a.DAT, so getting a before b shows the order comes from the names, not from
// when the files were made. The upper-case ending shows that case does not matter there.
TEST_F(DatFilesTest, KeptDatsAreReadInNameOrderAndOneThatIsNoDatIsPassedOverWithAWarning) {
  const std::string b = Put("b.xml", DatNaming("B"));
  const std::string a = Put("a.DAT", DatNaming("A"));
  const std::string broken = Put("c.dat", kBroken);
  Put("notes.txt", kBroken);  // no DAT by its name: neither read nor warned of
  const DatsLoaded loaded = LoadDats(std::nullopt, environment, Warn());
  EXPECT_TRUE(loaded.ok());
  EXPECT_EQ(PathsOf(loaded.dats), (Lines{a, b}));
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warnings[0].starts_with("Warning: " + broken + " is not a DAT file: ")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with(" (passed over)")) << warnings[0];
}

// The DAT named is the only one read; one that cannot be read is the
// error, not a warning.
TEST_F(DatFilesTest, TheNamedDatWinsOverTheKeptOnesAndItsErrorIsTheLoadsError) {
  Put("kept.dat", DatNaming("Kept"));
  const std::string good = temp.PathOf("named.dat");
  std::ofstream(good, std::ios::binary) << DatNaming("Named");
  const std::string broken = temp.PathOf("broken.dat");
  std::ofstream(broken, std::ios::binary) << kBroken;
  const struct Case {
    std::string named;
    Lines paths;
    bool error;
  } cases[] = {
      {good, {good}, false},
      {broken, {}, true},
      {temp.PathOf("missing.dat"), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const DatsLoaded loaded = LoadDats(c.named, environment, Warn());
    EXPECT_EQ(PathsOf(loaded.dats), c.paths);
    EXPECT_EQ(loaded.error.has_value(), c.error);
    // SetUp has already skipped builds without DAT support, so a failed load here has to show up
    // in error alone.
    EXPECT_FALSE(loaded.unsupported);
    if (loaded.error) {
      EXPECT_NE(loaded.error->text.find(c.named), std::string::npos) << loaded.error->text;
    }
  }
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
}

TEST_F(DatFilesTest, NoDataFolderOrNoDatFolderKeepsNoDat) {
  EXPECT_TRUE(KeptDatFiles(environment).empty());  // the folder is not made yet
  // With no data folder DatFolder() has no value at all, which is a different path from a folder
  // that does not exist on disk.
  environment.dataFolder.reset();
  EXPECT_TRUE(KeptDatFiles(environment).empty());
  const DatsLoaded loaded = LoadDats(std::nullopt, environment, Warn());
  EXPECT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded.dats.empty());
  EXPECT_EQ(NameInKeptDats(kGame, environment, Warn()), std::nullopt);
  EXPECT_TRUE(warnings.empty());
}

// The first kept DAT that names the game gives its name; those before it that
// cannot be read are warned of, and none after it is read.
TEST_F(DatFilesTest, TheFirstKeptDatThatNamesTheGameNamesIt) {
  const std::string broken = Put("a.dat", kBroken);
  Put("b.dat",
      "<?xml version=\"1.0\"?>\n<datafile><game name=\"Other\"><rom name=\"o.nes\" size=\"1\" "
      "crc=\"00000000\"/></game></datafile>\n");
  Put("c.dat", DatNaming("Named (World)"));
  Put("d.dat", kBroken);
  EXPECT_EQ(NameInKeptDats(kGame, environment, Warn()), std::optional<std::string>("Named (World)"));
  // d.dat is broken too, so a second warning would mean the search went on past c.dat.
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warnings[0].starts_with("Warning: " + broken + " ")) << warnings[0];

  warnings.clear();
  // These 16 bytes match no entry, so the search runs through all four files and warns of both
  // broken ones, a.dat and d.dat. Without the clear above, the count would be 3.
  EXPECT_EQ(NameInKeptDats(std::vector<std::uint8_t>(16, 1), environment, Warn()), std::nullopt);
  EXPECT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
}

TEST(ProcessEnvironment, ItsFoldersAreInsideItsDataFolder) {
  const testing::FakeEnvironment none;
  EXPECT_EQ(none.VaultFolder(), std::nullopt);
  EXPECT_EQ(none.FlashRecordFolder(), std::nullopt);
  EXPECT_EQ(none.DatFolder(), std::nullopt);
#ifdef _WIN32
  const testing::FakeEnvironment data("C:\\Data\\Quorvel");
  EXPECT_EQ(data.VaultFolder(), std::optional<std::string>("C:\\Data\\Quorvel\\Vault"));
  EXPECT_EQ(data.FlashRecordFolder(), std::optional<std::string>("C:\\Data\\Quorvel\\Flashed"));
  EXPECT_EQ(data.DatFolder(), std::optional<std::string>("C:\\Data\\Quorvel\\Dat"));
#else
  const testing::FakeEnvironment data("/data/quorvel");
  EXPECT_EQ(data.VaultFolder(), std::optional<std::string>("/data/quorvel/vault"));
  EXPECT_EQ(data.FlashRecordFolder(), std::optional<std::string>("/data/quorvel/flashed"));
  EXPECT_EQ(data.DatFolder(), std::optional<std::string>("/data/quorvel/dat"));
#endif
}

// The system's sleep asks whether to cut the wait short as it goes, and
// returns once it is told to.
TEST(ProcessEnvironment, TheSystemsSleepEndsWhenCutShort) {
  // The callback answers false the first time and true the second. A count of exactly 2 shows that
  // the sleep asks more than once and does not ask again after a true.
  int asked = 0;
  TheSystemEnvironment().SleepOneSecond([&asked] { return ++asked >= 2; });
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace quorvel::ops

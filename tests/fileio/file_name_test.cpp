// Outside text as part of a file name: one spelling for each text, safe on
// every system, never the same for two texts, and of bounded length.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fileio/file_io.h"
#include "fileio/file_name.h"
#include "testing/temp_folder.h"

namespace quorvel::fileio {
namespace {

struct Case {
  std::string text;
  std::string spelling;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"QV0001", "QV0001"},
      {"port 1-3.2", "port 1-3.2"},
      {"", ""},
      {"QV_01", "QV_01"},  // '_' is itself: it no longer stands for anything else
      {"QV/01", "QV%2F01"},
      {"QV\\01", "QV%5C01"},
      {"<>", "%3C%3E"},
      {"a:b", "a%3Ab"},
      {"\"q\"", "%22q%22"},
      {"a|b", "a%7Cb"},
      {"a?b*", "a%3Fb%2A"},
      {"A#1&2", "A%231%262"},
      {"100%", "100%25"},
      {"%2F", "%252F"},  // a text that looks like an escape is not one
      {"two words", "two words"},
      {" lead", " lead"},
      {"trail ", "trail%20"},
      {"dot.", "dot%2E"},
      {"a.b", "a.b"},
      {std::string("\0\x1f\x7f", 3), "%00%1F%7F"},
      {"tab\tline\n", "tab%09line%0A"},
      {"Ωμ", "%CE%A9%CE%BC"},
      {"\xff", "%FF"},  // no UTF-8 at all
      {"CON", "%43ON"},
      {"nul.x", "%6Eul.x"},
      {"Com1", "%43om1"},
      {"LPT9 ", "%4CPT9%20"},
      {"CONOUT$", "%43ONOUT$"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
  };
  return cases;
}

TEST(FileNameSafe, SpellsEachText) {
  for (const Case& c : Cases()) EXPECT_EQ(FileNameSafe(c.text), c.spelling) << c.text;
}

TEST(FileNameSafe, NoTwoTextsShareASpelling) {
  std::set<std::string> spellings;
  for (const Case& c : Cases()) EXPECT_TRUE(spellings.insert(FileNameSafe(c.text)).second) << c.text;
  // The spellings '_' once stood for are told apart.
  EXPECT_NE(FileNameSafe("A/1"), FileNameSafe("A_1"));
  EXPECT_NE(FileNameSafe("A/1"), FileNameSafe("A:1"));
}

TEST(FileNameSafe, EverySpellingNamesAFileOfItsOwnAndComesBackAsItWas) {
  testing::TempFolder temp("quorvel-file-name");
  std::set<std::string> written;
  for (const Case& c : Cases()) {
    if (c.text.empty()) continue;
    const std::string name = FileNameSafe(c.text) + ".record";
    const std::u8string path = (temp.path() / PathOf(name)).u8string();
    const File file(CreateNewFile(std::string(path.begin(), path.end())));
    ASSERT_NE(file, nullptr) << name;
    written.insert(name);
  }
  std::set<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    const std::u8string name = entry.path().filename().u8string();
    listed.emplace(name.begin(), name.end());
  }
  EXPECT_EQ(listed, written);
}

TEST(FileNameSafe, ALongTextIsCutAndStaysApartFromItsNeighbours) {
  const std::string plain(200, 'Q');
  const std::string escaped(100, '/');  // 300 bytes spelled
  for (const std::string& text : {plain, escaped, plain + "1", plain + "2", std::string(126, 'A')}) {
    const std::string spelling = FileNameSafe(text);
    EXPECT_LE(spelling.size(), kFileNameSafeMax) << text;
    // Never cut inside an escape: every '%' but the hash's starts one.
    const std::size_t hash = spelling.find("%~");
    for (std::size_t at = spelling.find('%'); at != std::string::npos && at != hash; at = spelling.find('%', at + 1))
      EXPECT_EQ(spelling.substr(at, 3), "%2F") << text;
  }
  // The longest serial number a device can report (126 characters) is not cut.
  EXPECT_EQ(FileNameSafe(std::string(126, 'A')), std::string(126, 'A'));
  EXPECT_NE(FileNameSafe(plain + "1"), FileNameSafe(plain + "2"));
  EXPECT_TRUE(FileNameSafe(plain).starts_with(std::string(100, 'Q')));
  EXPECT_NE(FileNameSafe(plain).find("%~"), std::string::npos);
  // The same text gives the same spelling in every run.
  EXPECT_EQ(FileNameSafe(plain), FileNameSafe(std::string(200, 'Q')));
}

}  // namespace
}  // namespace quorvel::fileio

// Names printed on a terminal: control characters written out, the rest kept.
#include <gtest/gtest.h>

#include <string>

#include "convert/printable.h"

namespace quorvel::convert {
namespace {

TEST(Printable, WritesOutControlCharactersOnly) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"game.nes", "game.nes"},
      {"", ""},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x07", "\\x1b[31mred\\x07"},
      {"del\x7f", "del\\x7f"},
      // C1 controls in UTF-8 (U+009B is a CSI); other UTF-8 stays.
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"\xc2\x80|\xc2\x9f|\xc2\xa0", "\\xc2\\x80|\\xc2\\x9f|\xc2\xa0"},
      {"Sp\xc3\xa4ter \xe2\x82\xac.srm", "Sp\xc3\xa4ter \xe2\x82\xac.srm"},
      {"ends in \xc2", "ends in \xc2"},
      // A Windows path prints as typed.
      {"C:\\Games\\new.nes", "C:\\Games\\new.nes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Printable(c.text), c.shown);
  }
}

}  // namespace
}  // namespace quorvel::convert

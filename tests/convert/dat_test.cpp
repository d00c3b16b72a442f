// The DAT lookup on small DAT files written here: which entry names the
// data, which sizes count, and the files that are no DAT.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "convert/dat.h"
#include "testing/temp_folder.h"

namespace quorvel::convert {
namespace {

// A lookup runs through the helpers in a chain: Rom makes one game entry, Dat wraps the entries in
// a document and writes it, and LookUp searches that file for the digest of data. A test therefore
// changes only the attributes of an entry, while the data being looked for stays the same.
class DatLookupTest : public ::testing::Test {
 protected:
  testing::TempFolder temp{"quorvel-dat"};
  // The length is the number the size attributes below are written against, so the two must change
  // together. Parentheses matter: braces would ask for a list of elements, not for 40960 copies of
  // 0x42.
  const std::vector<std::uint8_t> data = std::vector<std::uint8_t>(40960, 0x42);
  // Members are initialized in the order they are declared, so digest has to stay below data;
  // above it, DigestOf would be given a vector not yet constructed.
  const RomDigest digest = DigestOf(data);

  // The bytes are exactly those of text, without a terminating null, so a test can use text.size()
  // as the length of the file.
  std::string WriteText(const std::string& name, const std::string& text) const {
    return temp.WriteFile(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Each call writes to the same name, so a returned path should be used before the next call.
  // WriteText with a name of its own serves where several files must exist at once.
  std::string Dat(const std::string& games) const {
    return WriteText("test.dat", "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Test</name></header>\n" + games +
                                     "</datafile>\n");
  }
  // The attributes are pasted in unchanged, which is why the pieces that callers join end in a
  // space: without it two attributes would run together and the XML would be malformed.
  std::string Rom(const std::string& attributes) const {
    return "<game name=\"Some Game (World)\"><description>x</description><rom name=\"Some Game.nes\" " + attributes +
           "/></game>\n";
  }
  // ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a value.
  // After an error the test goes on with a default DatMatch, but is already marked as failed.
  DatMatch LookUp(const std::string& games) const {
    const auto found = LookUpInDat(Dat(games), digest);
    if (const DatError* error = std::get_if<DatError>(&found)) ADD_FAILURE() << error->text;
    return std::holds_alternative<DatMatch>(found) ? std::get<DatMatch>(found) : DatMatch{};
  }
};

TEST_F(DatLookupTest, MatchesBySha1AndCrc32AndSize) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const std::string size = "size=\"40960\" ";
  const std::string crc = "crc=\"" + digest.crc32 + "\" ";
  const std::string sha1 = "sha1=\"" + digest.sha1 + "\" ";
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string upperSha1 = "sha1=\"" + upper(digest.sha1) + "\" ";
  const std::string upperCrc = "crc=\"" + upper(digest.crc32) + "\" ";
  const std::string otherSha1 = "sha1=\"0000000000000000000000000000000000000000\" ";
  using Kind = DatMatch::Kind;
  const std::vector<std::tuple<const char*, std::string, Kind>> cases = {
      {"all three agree", Rom(size + crc + sha1), Kind::kFound},
      {"upper-case hexadecimal", Rom(size + crc + upperSha1), Kind::kFound},
      {"upper-case CRC32 alone", Rom(size + upperCrc), Kind::kFound},
      {"upper-case CRC32 beside the SHA-1", Rom(size + upperCrc + sha1), Kind::kFound},
      {"CRC32 alone when the entry has no SHA-1", Rom(size + crc), Kind::kFound},
      {"a SHA-1 that differs is another dump", Rom(size + crc + otherSha1), Kind::kNotInDat},
      {"another size", Rom("size=\"40961\" " + crc + sha1), Kind::kNotInDat},
      {"another CRC32", Rom(size + "crc=\"00000000\" " + sha1), Kind::kNotInDat},
      {"neither checksum", Rom(size), Kind::kNotInDat},
      {"a bad dump", Rom(size + crc + sha1 + "status=\"baddump\""), Kind::kBadDump},
      {"a verified dump", Rom(size + crc + sha1 + "status=\"verified\""), Kind::kFound},
      {"no games", "", Kind::kNotInDat},
      {"a <machine> for a <game>",
       "<machine name=\"Some Game (World)\"><rom name=\"a.nes\" " + size + crc + sha1 + "/></machine>\n", Kind::kFound},
  };
  for (const auto& [name, games, kind] : cases) {
    SCOPED_TRACE(name);
    const DatMatch match = LookUp(games);
    EXPECT_EQ(match.kind, kind);
    if (kind != Kind::kNotInDat) {
      EXPECT_EQ(match.game, "Some Game (World)");
    }
  }
  // The one that matches, among others.
  const std::string others = "<game name=\"Other\"><rom name=\"o.nes\" size=\"16\" crc=\"12345678\"/></game>\n";
  EXPECT_EQ(LookUp(others + Rom(size + crc + sha1)).game, "Some Game (World)");
}

// Among entries that all agree with the data, the one that names it by both
// checksums wins over those that name it by CRC32 alone, wherever each
// stands; among alike ones the first in the file.
TEST_F(DatLookupTest, TheFullestEntryWinsAndThenTheFirst) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const auto entry = [](const std::string& name, const std::string& attributes) {
    return "<game name=\"" + name + "\"><rom name=\"x.nes\" size=\"40960\" " + attributes + "/></game>\n";
  };
  const std::string crc = "crc=\"" + digest.crc32 + "\"";
  const std::string both = crc + " sha1=\"" + digest.sha1 + "\"";
  const std::string otherSha1 = crc + " sha1=\"" + std::string(40, 'f') + "\"";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {entry("CRC32 only", crc) + entry("Both", both), "Both"},
      {entry("Both", both) + entry("CRC32 only", crc), "Both"},
      {entry("Other dump", otherSha1) + entry("CRC32 only", crc), "CRC32 only"},
      {entry("First", both) + entry("Second", both), "First"},
      {entry("First", crc) + entry("Second", crc), "First"},
  };
  for (const auto& [games, game] : cases) {
    SCOPED_TRACE(games);
    EXPECT_EQ(LookUp(games).game, game);
  }
}

// A size that is no plain decimal number matches nothing, though its
// checksums are the data's: it is no size the reader can trust.
TEST_F(DatLookupTest, ASizeThatIsNoPlainNumberNeverMatches) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const std::string checksums = "crc=\"" + digest.crc32 + "\" sha1=\"" + digest.sha1 + "\" ";
  // The checksums agree in each row, so the size alone decides. Several refused spellings would
  // come to 40960 in a laxer parser: 0xa000 and 4.096e4 have that value, and the last row wraps
  // round to it in unsigned 64-bit arithmetic. Leading zeros are accepted.
  const std::vector<std::pair<std::string, DatMatch::Kind>> cases = {
      {"40960", DatMatch::Kind::kFound},
      {"040960", DatMatch::Kind::kFound},
      {"abc", DatMatch::Kind::kNotInDat},
      {"-1", DatMatch::Kind::kNotInDat},
      {"40960 ", DatMatch::Kind::kNotInDat},
      {" 40960", DatMatch::Kind::kNotInDat},
      {"+40960", DatMatch::Kind::kNotInDat},
      {"0xa000", DatMatch::Kind::kNotInDat},
      {"4.096e4", DatMatch::Kind::kNotInDat},
      {"", DatMatch::Kind::kNotInDat},
      {"18446744073709592576", DatMatch::Kind::kNotInDat},  // 2^64 + 40960
  };
  for (const auto& [size, kind] : cases) {
    SCOPED_TRACE("size=\"" + size + "\"");
    EXPECT_EQ(LookUp(Rom("size=\"" + size + "\" " + checksums)).kind, kind);
  }
}

// A checksum whose text is no checksum of its kind (a digit short or over,
// a prefix, a letter past f) agrees with no data; an empty one is none at
// all. An entry with such a SHA-1 still has one: it is never matched by its
// CRC32 alone.
TEST_F(DatLookupTest, AChecksumThatIsNoChecksumNeverMatches) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const std::string crc = digest.crc32;
  const std::string sha1 = digest.sha1;
  const auto entry = [](const std::string& crcText, const std::string& sha1Text) {
    return "size=\"40960\" crc=\"" + crcText + "\" sha1=\"" + sha1Text + "\"";
  };
  using Kind = DatMatch::Kind;
  const std::vector<std::tuple<const char*, std::string, Kind>> cases = {
      {"both checksums", entry(crc, sha1), Kind::kFound},
      {"an empty CRC32 is none", entry("", sha1), Kind::kFound},
      {"an empty SHA-1 is none", entry(crc, ""), Kind::kFound},
      {"a CRC32 a digit short", entry(crc.substr(1), sha1), Kind::kNotInDat},
      {"a CRC32 a digit over", entry(crc + "0", sha1), Kind::kNotInDat},
      {"a CRC32 with 0x before it", entry("0x" + crc, sha1), Kind::kNotInDat},
      {"a CRC32 with a letter past f", entry("g" + crc.substr(1), ""), Kind::kNotInDat},
      {"a SHA-1 a digit short, beside the CRC32", entry(crc, sha1.substr(1)), Kind::kNotInDat},
      {"a SHA-1 of spaces, beside the CRC32", entry(crc, std::string(40, ' ')), Kind::kNotInDat},
      {"a SHA-1 with a letter past f", entry(crc, "z" + sha1.substr(1)), Kind::kNotInDat},
  };
  for (const auto& [name, attributes, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LookUp(Rom(attributes)).kind, kind);
  }
}

// The roms of one game all name it, and each game its own, whether games
// follow one another with other names or with the same one.
TEST(DatLookup, EachRomNamesItsOwnGame) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const auto digestOf = [](std::uint8_t fill) { return DigestOf(std::vector<std::uint8_t>(16, fill)); };
  const auto rom = [&](std::uint8_t fill) {
    const RomDigest digest = digestOf(fill);
    return "<rom size=\"16\" crc=\"" + digest.crc32 + "\" sha1=\"" + digest.sha1 + "\"/>";
  };
  const std::string text = "<datafile><game name=\"Two &amp; More\">" + rom(1) + rom(2) + rom(3) +
                           "</game><game name=\"Two\">" + rom(4) + "</game><game name=\"\">" + rom(5) +
                           "</game><machine name=\"Two\">" + rom(6) + "</machine><game name=\"Last\">" + rom(7) +
                           "</game></datafile>";
  const auto parsed = ParseDat(text, "names.dat");
  ASSERT_TRUE(std::holds_alternative<Dat>(parsed)) << std::get<DatError>(parsed).text;
  const Dat& dat = std::get<Dat>(parsed);
  ASSERT_EQ(dat.roms().size(), 7U);
  const char* const games[] = {"Two & More", "Two & More", "Two & More", "Two", "", "Two", "Last"};
  for (std::uint8_t fill = 1; fill <= 7; ++fill) {
    SCOPED_TRACE(fill);
    EXPECT_EQ(dat.GameOf(dat.roms()[fill - 1]), games[fill - 1]);
    const DatMatch match = MatchInDat(dat, digestOf(fill));
    EXPECT_EQ(match.kind, DatMatch::Kind::kFound);
    EXPECT_EQ(match.game, games[fill - 1]);
  }
}

TEST_F(DatLookupTest, AFileLargerThanTheCapIsRefusedUnread) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const std::string text = "<?xml version=\"1.0\"?><datafile></datafile>";
  const std::string path = WriteText("small.dat", text);
  EXPECT_TRUE(std::holds_alternative<convert::Dat>(ReadDat(path, text.size())));
  const auto larger = ReadDat(path, text.size() - 1);
  ASSERT_TRUE(std::holds_alternative<DatError>(larger));
  EXPECT_EQ(std::get<DatError>(larger).text,
            "Error: " + path + " is larger than a DAT file can be (" + std::to_string(text.size() - 1) + " bytes)");
#ifndef _WIN32
  // An endless source costs the cap, not all memory.
  const auto endless = ReadDat("/dev/zero");
  ASSERT_TRUE(std::holds_alternative<DatError>(endless));
  EXPECT_EQ(std::get<DatError>(endless).text, "Error: /dev/zero is larger than a DAT file can be (67108864 bytes)");
#endif
}

// A DAT of the data folder is read only when it is a regular file; one the
// user names may be anything that reads.
TEST_F(DatLookupTest, AKeptDatIsReadOnlyAsARegularFile) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const std::string dat = Dat(Rom("size=\"40960\" crc=\"" + digest.crc32 + "\""));
  const auto reads = [](const std::string& path, DatSource source) {
    return std::holds_alternative<convert::Dat>(ReadDat(path, kLargestDat, source));
  };
  EXPECT_TRUE(reads(dat, DatSource::kKept));
  EXPECT_TRUE(reads(dat, DatSource::kNamed));
#ifndef _WIN32
  std::filesystem::create_symlink(dat, temp.path() / "link.dat");
  ASSERT_EQ(mkfifo(temp.PathOf("fifo.dat").c_str(), 0600), 0);  // nobody writes: its open would wait for ever
  EXPECT_FALSE(reads(temp.PathOf("link.dat"), DatSource::kKept));
  EXPECT_FALSE(reads(temp.PathOf("fifo.dat"), DatSource::kKept));
  EXPECT_TRUE(reads(temp.PathOf("link.dat"), DatSource::kNamed));
  const auto refused = ReadDat(temp.PathOf("fifo.dat"), kLargestDat, DatSource::kKept);
  ASSERT_TRUE(std::holds_alternative<DatError>(refused));
  EXPECT_EQ(std::get<DatError>(refused).text, "Error: cannot read DAT file " + temp.PathOf("fifo.dat"));
#endif
  // Too large, refused by the size either way.
  for (const DatSource source : {DatSource::kKept, DatSource::kNamed}) {
    const auto larger = ReadDat(dat, 100, source);
    ASSERT_TRUE(std::holds_alternative<DatError>(larger));
    EXPECT_EQ(std::get<DatError>(larger).text, "Error: " + dat + " is larger than a DAT file can be (100 bytes)");
  }
}

// A file of little but tags would cost the reader's tree many times its
// size: it is refused before it is parsed. A DAT of as many bytes is read.
TEST_F(DatLookupTest, AFileOfLittleButMarkupIsRefused) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  std::string empties;
  for (int i = 0; i < 300000; ++i) empties += "<game/>";
  const std::string markup = Dat(empties);
  const auto refused = ReadDat(markup);
  ASSERT_TRUE(std::holds_alternative<DatError>(refused));
  EXPECT_EQ(std::get<DatError>(refused).text,
            "Error: " + markup + " is not a DAT file: it is almost all markup, as no DAT is");

  std::string games;
  const std::string rom = Rom("size=\"40960\" crc=\"" + digest.crc32 + "\" sha1=\"" + digest.sha1 + "\"");
  while (games.size() < empties.size()) games += rom;
  const auto read = ReadDat(Dat(games));
  ASSERT_TRUE(std::holds_alternative<convert::Dat>(read)) << std::get<DatError>(read).text;
  EXPECT_EQ(std::get<convert::Dat>(read).roms().size(), (games.size() / rom.size()));
}

// A DOCTYPE that declares the elements itself (an internal subset), with the
// brackets and quotes its declarations may hold, is read as the one that
// only names the DTD is.
TEST_F(DatLookupTest, ADoctypeWithItsOwnDeclarationsIsRead) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const std::string rom =
      Rom("size=\"40960\" crc=\"" + digest.crc32 + "\" sha1=\"" + digest.sha1 + "\"") + "</datafile>\n";
  const std::vector<std::string> doctypes = {
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">",
      "<!DOCTYPE datafile [\n<!ELEMENT datafile (header?, game*)>\n<!ATTLIST game name CDATA #REQUIRED>\n]>",
      "<!DOCTYPE datafile [\n<!-- a ] and a > in a comment -->\n<!ATTLIST rom status (baddump|nodump|good|verified) "
      "\"good\">\n<!ENTITY note \"]>\">\n]>",
  };
  for (const std::string& doctype : doctypes) {
    SCOPED_TRACE(doctype);
    const std::string path = WriteText("doctype.dat", "<?xml version=\"1.0\"?>\n" + doctype + "\n<datafile>\n" + rom);
    const auto found = LookUpInDat(path, digest);
    ASSERT_TRUE(std::holds_alternative<DatMatch>(found)) << std::get<DatError>(found).text;
    EXPECT_EQ(std::get<DatMatch>(found).game, "Some Game (World)");
  }
}

// The games of a file read in pieces of any size are those of the file read
// whole: markup that looks like a boundary inside a comment, a CDATA section
// or a quoted value divides nothing, and a file that is no DAT is an error
// whatever the pieces.
TEST(DatLookup, TheGamesAreTheSameInPiecesOfAnySize) {
  if (!DatSupported()) GTEST_SKIP() << "this build reads no DAT files";
  const auto rom = [](std::uint32_t crc) {
    char text[48];
    std::snprintf(text, sizeof text, "<rom size=\"16\" crc=\"%08x\"/>", static_cast<unsigned>(crc));
    return std::string(text);
  };
  const std::string prolog =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- <datafile> -->\r\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" \"datafile.dtd\">\r\n"
      "<datafile a=\"x>y\">\r\n<header><name>Test</name><description>a &amp; b</description></header>\r\n";
  const std::string games = "<game name=\"A > B /> C\">\r\n" + rom(1) + rom(2) + "</game >\r\n" +
                            "<!-- <game name=\"Not\"> a '>' and \"</game>\" -->\r\n" + "<machine name=\"M\">" + rom(3) +
                            "<![CDATA[ <rom crc=\"00000009\"/> </game> ]]></machine>" + "<game name=\"Empty\"/>" +
                            "<game name='&lt;Q&gt;'><description>q</description>" + rom(4) + "</game>\r\n" +
                            "<game name=\"Last\">" + rom(5) + "</game>\r\n";
  const std::vector<std::pair<std::string, std::string>> readable = {
      {"a DAT", prolog + games + "</datafile>\r\n"},
      {"a processing instruction among the games", prolog + "<?pi x?>" + games + "</datafile >"},
  };
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"A > B /> C", 1}, {"A > B /> C", 2}, {"M", 3}, {"<Q>", 4}, {"Last", 5}};
  std::vector<std::pair<std::string, std::string>> broken = {
      {"an end tag that does not match", prolog + "<game name=\"x\">" + rom(1) + "</gmae>" + games + "</datafile>"},
      {"a game that is not closed", prolog + games + "<game name=\"x\">" + rom(1) + "</datafile>"},
      {"a value without quotes", prolog + games + "<game name=x></game></datafile>"},
      {"a root end tag of another name", prolog + games + "</datafiles>"},
  };
#ifndef _WIN32
  // XmlLite as Wine has it never returns from a file that ends in a comment
  // or in the text of an element.
  broken.emplace_back("a comment that does not end", prolog + games + "<!-- </datafile>");
  broken.emplace_back("no root end tag", prolog + games);
#endif
  for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{30}, std::size_t{100}, kLargestDat}) {
    SCOPED_TRACE(pieceSize);
    for (const auto& [name, text] : readable) {
      SCOPED_TRACE(name);
      const auto parsed = ParseDatInPieces(text, "pieces.dat", pieceSize);
      ASSERT_TRUE(std::holds_alternative<Dat>(parsed)) << std::get<DatError>(parsed).text;
      const Dat& dat = std::get<Dat>(parsed);
      std::vector<std::pair<std::string, std::uint32_t>> read;
      for (const DatRom& entry : dat.roms()) read.emplace_back(dat.GameOf(entry), entry.crc32);
      EXPECT_EQ(read, expected);
      const auto whole = ParseDatInPieces(text, "pieces.dat", 0);
      ASSERT_TRUE(std::holds_alternative<Dat>(whole));
      EXPECT_EQ(std::get<Dat>(whole).roms(), dat.roms());
    }
    for (const auto& [name, text] : broken) {
      SCOPED_TRACE(name);
      const auto parsed = ParseDatInPieces(text, "pieces.dat", pieceSize);
      ASSERT_TRUE(std::holds_alternative<DatError>(parsed));
      const auto whole = ParseDatInPieces(text, "pieces.dat", 0);
      ASSERT_TRUE(std::holds_alternative<DatError>(whole));
      EXPECT_EQ(std::get<DatError>(parsed).text, std::get<DatError>(whole).text);
      EXPECT_TRUE(std::get<DatError>(parsed).text.starts_with("Error: pieces.dat is not a DAT file: "))
          << std::get<DatError>(parsed).text;
    }
  }
}

TEST(DatLookup, AWarningSaysTheDatIsPassedOver) {
  EXPECT_EQ(PassedOverLine({"Error: a.dat is not a DAT file: it has no <datafile>"}),
            "Warning: a.dat is not a DAT file: it has no <datafile> (passed over)");
  EXPECT_EQ(PassedOverLine({"Error: cannot read DAT file b.dat"}), "Warning: cannot read DAT file b.dat (passed over)");
}

TEST_F(DatLookupTest, AFileThatIsNoDatIsAnError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {temp.PathOf("absent.dat"), "Error: cannot read DAT file " + temp.PathOf("absent.dat")},
      {WriteText("broken.dat", "<datafile><game name=\"x\">"), "is not a DAT file: "},
      {WriteText("other.xml", "<?xml version=\"1.0\"?><html/>"), "is not a DAT file: it has no <datafile>"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    const auto found = LookUpInDat(path, digest);
    ASSERT_TRUE(std::holds_alternative<DatError>(found));
    if (DatSupported()) {
      EXPECT_NE(std::get<DatError>(found).text.find(text), std::string::npos) << std::get<DatError>(found).text;
    }
  }
  // The reader's error in words, and where it is.
  if (!DatSupported()) return;
  const auto broken = LookUpInDat(WriteText("mismatch.dat", "<datafile>\n<game name=\"x\"></datafile>"), digest);
  ASSERT_TRUE(std::holds_alternative<DatError>(broken));
  const std::string& error = std::get<DatError>(broken).text;
  EXPECT_EQ(error.find("0x"), std::string::npos) << error;
#ifdef _WIN32
  EXPECT_NE(error.find(": an end tag that does not match its start tag at line 2, column "), std::string::npos)
      << error;
#else
  EXPECT_NE(error.find(": Start-end tags mismatch at byte "), std::string::npos) << error;
#endif
}

// The lines are made from a DatMatch alone, without a file, so this test needs neither the fixture
// nor a build that reads DAT files.
TEST(DatLookup, LinesForEachAnswer) {
  EXPECT_EQ(DatMatchLines({DatMatch::Kind::kFound, "A (USA)"}, "n.dat"), "Game: A (USA)\n");
  // A name from the DAT is outside text: no line or escape sequence of its own.
  EXPECT_EQ(DatMatchLines({DatMatch::Kind::kFound, "A\nVerify: OK\n\x1b[2J"}, "n.dat"),
            "Game: A\\nVerify: OK\\n\\x1b[2J\n");
  // The warning and the game line both carry the name, so both must show it escaped.
  EXPECT_EQ(DatMatchLines({DatMatch::Kind::kBadDump, "\x1b]0;x\a"}, "n.dat"),
            "Warning: \\x1b]0;x\\x07 is marked as a bad dump in the DAT\nGame: \\x1b]0;x\\x07\n");
  EXPECT_EQ(DatMatchLines({DatMatch::Kind::kNotInDat, ""}, "n.dat"), "Game: not in n.dat\n");
  EXPECT_EQ(DatMatchLines({DatMatch::Kind::kBadDump, "A (USA)"}, "n.dat"),
            "Warning: A (USA) is marked as a bad dump in the DAT\nGame: A (USA)\n");
}

}  // namespace
}  // namespace quorvel::convert

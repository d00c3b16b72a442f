// A table of DAT texts read by this build's reader, each answer printed as
// lines: the desktop's build (pugixml) and the page's (the browser's
// DOMParser) print the same lines for the same table, which `run` checks.
// With the argument "time" it prints instead how long the reader takes over
// a DAT of about 10 MB.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/dat.h"

namespace {

using quorvel::convert::Dat;
using quorvel::convert::DatError;
using quorvel::convert::DatRom;

// One input of the table. The name is printed as a label and the text goes to ParseDat unchanged.
// The text is a std::string because some inputs, such as the UTF-16 ones, carry zero bytes that a
// C string would end at.
struct Case {
  std::string name;
  std::string text;
};

// Bytes that are no printable ASCII, and those markup or the dump of a page
// would change, written as \xHH: the browser's page shows the lines as
// text, the desktop prints them to a pipe.
std::string Plain(std::string_view text) {
  std::string plain;
  for (const char c : text) {
    // Without the cast a byte such as 0xe9 could be a negative char, which %02x would print as
    // ffffffe9 instead of e9.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so that output stays unambiguous: a literal \x41 prints as
    // \x5cx41, and "a<b" as a\x3cb.
    if (byte < 0x20 || byte > 0x7e || c == '&' || c == '<' || c == '>' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      plain += hex;
    } else {
      plain += c;
    }
  }
  return plain;
}

const char* GivenOf(DatRom::Given given) {
  switch (given) {
    case DatRom::Given::kValue: return "value";
    case DatRom::Given::kUnreadable: return "unreadable";
    case DatRom::Given::kNone:
    default: return "none";
  }
}

// Two digits per byte with leading zeros kept, so the length of the result tells the number of
// bytes.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    hex += digits;
  }
  return hex;
}

// The answer for one text: its error, or every rom with what it gives.
std::vector<std::string> AnswerOf(const std::variant<Dat, DatError>& answer) {
  // An error makes a single line, so a text that fails shows none of the roms read before the
  // failure.
  if (const auto* error = std::get_if<DatError>(&answer)) return {"error " + Plain(error->text)};
  const Dat& dat = std::get<Dat>(answer);
  std::vector<std::string> lines = {"roms " + std::to_string(dat.roms().size())};
  for (const DatRom& rom : dat.roms()) {
    // Split from the high byte down, so that 0x1234abcd prints as 1234abcd on a host of either
    // byte order.
    std::uint8_t crc[4] = {static_cast<std::uint8_t>(rom.crc32 >> 24), static_cast<std::uint8_t>(rom.crc32 >> 16),
                           static_cast<std::uint8_t>(rom.crc32 >> 8), static_cast<std::uint8_t>(rom.crc32)};
    // The values are printed even where they were not given or could not be read. What a reader
    // leaves in such a field is thus compared as well, and must be the same in both builds.
    lines.push_back("rom game=\"" + Plain(dat.GameOf(rom)) + "\" size=" + GivenOf(rom.sizeGiven) + ":" +
                    std::to_string(rom.size) + " crc=" + GivenOf(rom.crc32Given) + ":" + Hex(crc, 4) +
                    " sha1=" + GivenOf(rom.sha1Given) + ":" + Hex(rom.sha1.data(), rom.sha1.size()) +
                    (rom.badDump ? " baddump" : ""));
  }
  return lines;
}

const std::string kSha1 = "3f786850e387550fdab836ed7e6dc881de23001b";

// Wraps the games in a complete document. They go in as they stand, so a caller can pass markup of
// its own, or nothing for a DAT without games.
std::string DatOf(const std::string& games) {
  return "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Test</name></header>\n" + games + "</datafile>\n";
}

// The attributes are inserted raw, quotes included. A case can therefore leave one out altogether,
// which differs from giving it an empty value.
std::string Rom(const std::string& attributes) {
  return "<game name=\"Some Game (World)\"><description>x</description><rom name=\"Some Game.nes\" " + attributes +
         "/></game>\n";
}

std::string Sized(const std::string& size) { return Rom("size=\"" + size + "\" crc=\"1234abcd\""); }

// An empty argument still writes the attribute, as crc="" or sha1="".
std::string Checked(const std::string& crc, const std::string& sha1) {
  return Rom("size=\"40960\" crc=\"" + crc + "\" sha1=\"" + sha1 + "\"");
}

// What a rom gives: sizes, checksums of either case or none, status.
void AddRomCases(std::vector<Case>& cases) {
  // Signs, spaces, other notations and the limits of 64 bits. 18446744073709551615 is 2^64 - 1,
  // the largest value that fits; 18446744073709592576 is 2^64 + 40960, which a reader that lets
  // the number wrap would report as a plausible 40960.
  for (const char* size : {"40960", "040960", "abc", "-1", "40960 ", " 40960", "+40960", "0xa000", "4.096e4", "",
                           "18446744073709551615", "18446744073709592576"})
    cases.push_back({std::string("size \"") + size + "\"", DatOf(Sized(size))});
  cases.push_back({"no size", DatOf(Rom("crc=\"1234abcd\""))});
  // Both letter cases, then values wrong in length or in a digit: a CRC of seven, nine or ten
  // characters, a SHA-1 of 39, and ones of the right length holding a character that is no hex
  // digit. Forty spaces have the right length but no digit at all.
  const std::vector<std::pair<std::string, std::string>> checksums = {
      {"1234abcd", kSha1},
      {"1234ABCD", "3F786850E387550FDAB836ED7E6DC881DE23001B"},
      {"", kSha1},
      {"1234abcd", ""},
      {"234abcd", kSha1},
      {"1234abcd0", kSha1},
      {"0x1234abcd", kSha1},
      {"g234abcd", ""},
      {"1234abcd", kSha1.substr(1)},
      {"1234abcd", std::string(40, ' ')},
      {"1234abcd", "z" + kSha1.substr(1)},
  };
  for (const auto& [crc, sha1] : checksums)
    cases.push_back(
        {std::string("crc \"").append(crc).append("\" sha1 \"").append(sha1).append("\""), DatOf(Checked(crc, sha1))});
  // The upper-case form shows whether the comparison minds case. These roms have no size, so the
  // line also shows how a missing one is reported.
  for (const char* status : {"baddump", "verified", "BADDUMP", ""})
    cases.push_back({std::string("status \"") + status + "\"",
                     DatOf(Rom(std::string("crc=\"1234abcd\" status=\"") + status + "\""))});
  cases.push_back({"no games", DatOf("")});
  cases.push_back({"a machine", DatOf("<machine name=\"M\"><rom size=\"1\" crc=\"00000001\"/></machine>\n")});
}

// Which roms count, under which game's name.
void AddStructureCases(std::vector<Case>& cases) {
  // The same rom is used throughout, so where it stands several times in one text the number of
  // lines and the game names tell which were counted.
  const std::string rom = "<rom size=\"16\" crc=\"00000001\"/>";
  cases.push_back({"games of one name and of others",
                   "<datafile><game name=\"Two &amp; More\">" + rom + rom + rom + "</game><game name=\"Two\">" + rom +
                       "</game><game name=\"\">" + rom + "</game><machine name=\"Two\">" + rom +
                       "</machine><game name=\"Last\">" + rom + "</game></datafile>"});
  cases.push_back({"a game without a name", "<datafile><game>" + rom + "</game></datafile>"});
  // Roms in the header, directly under the root, inside another element of a game, in a game
  // within a game, and in a game below an unknown element.
  cases.push_back(
      {"roms elsewhere than in a game", "<datafile><header>" + rom + "</header>" + rom + "<game name=\"G\"><part>" +
                                            rom + "</part><game name=\"Inner\">" + rom + "</game>" + rom +
                                            "</game><other><game name=\"Deep\">" + rom + "</game></other></datafile>"});
  cases.push_back(
      {"names of other case",
       "<datafile><Game name=\"G\">" + rom + "</Game><game name=\"g\"><ROM size=\"1\"/>" + rom + "</game></datafile>"});
  cases.push_back({"an empty root", "<datafile/>"});
  // The prefixes d and g are declared; x, y and z are not, which a namespace-aware parser may
  // treat as an error. The CRCs 00000002 and 00000003 tell the roms of the second game apart.
  cases.push_back({"names with prefixes, declared or not",
                   "<datafile xmlns:d=\"urn:d\"><x:game name=\"A\">" + rom +
                       "</x:game><game x:name=\"B\" y:name=\"C\">" +
                       "<d:rom crc=\"00000002\"/><rom y:crc=\"00000003\" z:size=\"1\"/></game>"
                       "<game xmlns:g=\"urn:g\" name=\"D\"><g:rom/>" +
                       rom + "</game></datafile>"});
  cases.push_back({"a root with a prefix", "<x:datafile><game name=\"A\">" + rom + "</game></x:datafile>"});
  // XML forbids repeating an attribute. The values differ, A or B for the name and 1, 2 or 3 for
  // the size, so the printed line shows which one a reader keeps.
  cases.push_back({"attributes given again", "<datafile><game name=\"A\" name=\"B\">" + rom +
                                                 "<rom size = '1' crc=\"00000002\" size=\"2\" crc='3' size=\"3\"/>"
                                                 "</game></datafile>"});
  cases.push_back({"a '<' in values", "<datafile><game name=\"a<b\" x='<'>" + rom +
                                          "<rom crc=\"<0000001\" status='<baddump'/></game></datafile>"});
  // DOMParser reports a failure as a document holding a parsererror element. This text is
  // well-formed and merely contains such an element, so looking for the name alone would mistake
  // it for a failure.
  cases.push_back({"elements named as the browser names its errors",
                   "<datafile><parsererror xmlns=\"http://www.w3.org/1999/xhtml\"><div>error on line 1 at column 1: "
                   "x</div></parsererror><game name=\"G\">" +
                       rom + "</game></datafile>"});
  // In an attribute XML turns a literal tab or line break into a space, and CR LF into a single
  // one, but keeps the characters that references such as &#9; stand for. The two games hold one
  // form each.
  cases.push_back({"white space in values", "<datafile><game name=\"a\tb\nc\r\nd  e\">" + rom +
                                                "</game><game name=\" &#9;x&#10;y&#13;\">" + rom +
                                                "</game></datafile>"});
  // The five predefined names, then decimal and hexadecimal numbers. XML's hexadecimal form takes
  // a lower-case x, so &#X43; is outside it.
  cases.push_back({"references", "<datafile><game name=\"&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#X43;&#x4a;\">" + rom +
                                     "</game><game name='single \"quoted\"'>" + rom + "</game></datafile>"});
  // An undeclared name, references without a semicolon, without digits or with wrong ones, and a
  // bare '&'. The second rom has the same in its checksums.
  cases.push_back(
      {"an '&' that starts no reference", "<datafile><game name=\"&unknown; &amp &lt &#x; &#; &#xZZ; & x\">" + rom +
                                              "<rom crc=\"&ab;\" sha1=\"&\"/></game></datafile>"});
  cases.push_back({"non-ASCII names",
                   "<datafile><game name=\"Pok\xC3\xA9mon \xE3\x83\x9D &#x1F600;\">" + rom + "</game></datafile>"});
  // Other encodings than UTF-8, which the reader reads as UTF-8.
  const auto encoded = [](std::string_view text, int unit, bool little) {
    std::string out;
    // Widens each ASCII character to unit bytes, the character first for little-endian and last
    // for big-endian: 'A' in two bytes is 41 00 or 00 41.
    for (const char c : text)
      for (int i = 0; i < unit; ++i) out += (little ? i == 0 : i == unit - 1) ? c : '\0';
    return out;
  };
  const std::string ascii = "<?xml version=\"1.0\"?><datafile><game name=\"A\">" + rom + "</game></datafile>";
  cases.push_back({"UTF-16 with a byte-order mark", "\xFF\xFE" + encoded(ascii, 2, true)});
  cases.push_back({"UTF-16 big-endian with a byte-order mark", "\xFE\xFF" + encoded(ascii, 2, false)});
  cases.push_back({"UTF-16 without a byte-order mark", encoded(ascii, 2, true)});
  // The length is given because the literal would otherwise end at its first zero. This mark
  // begins with the two bytes of the UTF-16 one, so a reader that tests for the shorter mark first
  // takes the text for UTF-16.
  cases.push_back({"UTF-32 with a byte-order mark", std::string("\xFF\xFE\0\0", 4) + encoded(ascii, 4, true)});
  cases.push_back({"UTF-32 big-endian without a byte-order mark", encoded(ascii, 4, false)});
  // The four bytes are D83D DE00 in little-endian order, the surrogates of U+1F600. They are
  // spliced in by hand because encoded handles ASCII alone.
  cases.push_back({"UTF-16 with a pair of surrogates", "\xFF\xFE" + encoded("<datafile><game name=\"", 2, true) +
                                                           std::string("\x3D\xD8\x00\xDE", 4) +
                                                           encoded("\">" + rom + "</game></datafile>", 2, true)});
  // The three bytes are valid either way. Read as UTF-8 they are one character, U+9800, and print
  // as \xe9\xa0\x80; converted from ISO-8859-1 they would be three and print as
  // \xc3\xa9\xc2\xa0\xc2\x80.
  for (const char* name : {"ISO-8859-1", "latin1", "iso-8859-1", "windows-1252"})
    cases.push_back({std::string("declared ") + name, std::string("<?xml version=\"1.0\" encoding=\"") + name +
                                                          "\"?><datafile><game name=\"\xE9\xA0\x80\">" + rom +
                                                          "</game></datafile>"});
  cases.push_back({"a byte-order mark", "\xEF\xBB\xBF" + DatOf(Sized("1"))});
  // pugixml reads on past the root: only broken markup there is an error.
  const std::string games = "<datafile><game name=\"A\">" + rom + "</game></datafile>";
  // The games past the root are named B and C, so a reader that counts their roms gives itself
  // away by the name.
  for (const auto& [name, after] : std::vector<std::pair<std::string, std::string>>{
           {"a second root", "\n<datafile><game name=\"B\">" + rom + "</game></datafile>\n"},
           {"a game", "<game name=\"C\">" + rom + "</game>"},
           {"text", "junk"},
           {"a broken tag", "<x y=z>"},
           {"an end tag", "</x>"},
           {"an element not closed", "<x>"},
       })
    cases.push_back({"after the root: " + name, games + after});
  cases.push_back({"after an empty root: a game", "<datafile/><game name=\"C\">" + rom + "</game>"});
  // The zero byte is appended as a string of length one, since a literal would lose it. A reader
  // that stops there does not meet the broken tag behind it.
  cases.push_back({"a zero byte past the root", DatOf(Sized("1")) + std::string(1, '\0') + "<junk"});
  // The commented-out game and the rom in the CDATA section are text, not elements; the CRC
  // 00000009 would show the latter being counted.
  cases.push_back({"comments, CDATA and processing instructions",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- <datafile> -->\n<?pi x?><datafile>"
                   "<!-- <game name=\"Not\"> -->\n<game name=\"A\"><![CDATA[ <rom crc=\"00000009\"/> ]]>" +
                       rom + "<?pi y?></game></datafile><!-- after -->\n"});
}

// The prolog: DTDs named and declared, none of which expands anything.
void AddDoctypeCases(std::vector<Case>& cases) {
  // The entity is referred to in a name and in a status, so an expansion shows in either place.
  // The second rom has no status: a default taken from a DTD would mark it as a bad dump.
  const std::string games =
      "<datafile>\n<game name=\"G &note;\">\n<rom crc=\"00000001\" status=\"&note;\"/>"
      "<rom crc=\"00000002\"/></game></datafile>\n";
  // In the nested entities a is 10 characters, b 100, c 1,000 and note 10,000, for each of the two
  // references in the games.
  const std::vector<std::pair<std::string, std::string>> doctypes = {
      {"a public DTD",
       "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
       "\"http://www.logiqx.com/Dats/datafile.dtd\">"},
      {"a DTD file beside the DAT, which declares an entity and a default", "<!DOCTYPE datafile SYSTEM \"ext.dtd\">"},
      {"declarations of its own",
       "<!DOCTYPE datafile [\n<!ELEMENT datafile (header?, game*)>\n"
       "<!ATTLIST game name CDATA #REQUIRED>\n]>"},
      {"declarations with brackets and quotes",
       "<!DOCTYPE datafile [\n<!-- a ] and a > in a comment -->\n<!ATTLIST rom status (baddump|nodump|good|verified) "
       "\"baddump\">\n<!ENTITY note \"]>\">\n]>"},
      {"entities that would grow without end",
       "<!DOCTYPE datafile [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY note \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"},
      {"an external entity", "<!DOCTYPE datafile [<!ENTITY note SYSTEM \"ext.dtd\">]>"},
  };
  for (const auto& [name, doctype] : doctypes)
    cases.push_back(
        {"doctype: " + name, std::string("<?xml version=\"1.0\"?>\n").append(doctype).append("\n").append(games)});
}

// Files that are no DAT, or no XML.
void AddErrorCases(std::vector<Case>& cases) {
  // A complete game put before the break in many of these texts, so that the failure comes after a
  // rom could already have been read.
  const std::string games = "<game name=\"A\"><rom crc=\"00000001\"/></game>\n";
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"an empty file", ""},
      {"white space only", " \n\t"},
      {"text only", "not xml"},
      {"a comment only", "<!-- nothing -->"},
      {"another root", "<?xml version=\"1.0\"?><html/>"},
      {"a game that is not closed", "<datafile><game name=\"x\">"},
      {"an end tag that does not match", "<datafile>\n<game name=\"x\"></datafile>"},
      {"a mismatch after the name of the browser's errors", "<datafile><!-- parsererror --><game></datafile>"},
      {"a misspelt end tag", "<datafile>" + games + "<game name=\"x\"></gmae></datafile>"},
      {"a root end tag of another name", "<datafile>" + games + "</datafiles>"},
      {"no root end tag", "<datafile>" + games},
      {"a value without quotes", "<datafile>" + games + "<game name=x></game></datafile>"},
      {"a value not closed", "<datafile><game name=\"x></game></datafile>"},
      {"an attribute without a value", "<datafile><game name></game></datafile>"},
      {"a comment that does not end", "<datafile>" + games + "<!-- </datafile>"},
      {"a CDATA section that does not end", "<datafile>" + games + "<![CDATA[ </datafile>"},
      {"a tag that does not end", "<datafile>" + games + "<game name=\"x\""},
      {"a tag name that is no name", "<datafile><1game/></datafile>"},
      {"an end tag that does not end", "<datafile>" + games + "</datafile"},
      {"a processing instruction that does not end", "<?xml version=\"1.0\"?><datafile>" + games + "<?pi </datafile>"},
      {"a DOCTYPE that does not end", "<!DOCTYPE datafile PUBLIC \"x\"\n<datafile>" + games + "</datafile>"},
  };
  for (const auto& [name, text] : broken) cases.push_back({"broken: " + name, text});
}

// Texts the two readers read differently, which run reports but does not
// hold against them: pugixml takes XML that is not well-formed where the
// browser's parser refuses it, and keeps bytes the decoder of the page
// replaces.
std::vector<Case> DifferingCases() {
  // XML 1.0 allows neither U+0001 nor U+0000, written raw or as a reference. In the last text 0xff
  // occurs nowhere in UTF-8, and 0xc3 lacks the byte that must follow it.
  const std::string rom = "<rom size=\"16\" crc=\"00000001\"/>";
  return {
      {"a control character", "<datafile><game name=\"a\x01\">" + rom + "</game></datafile>"},
      {"a reference to no character", "<datafile><game name=\"a&#1;&#0;\">" + rom + "</game></datafile>"},
      {"bytes that are no UTF-8", "<datafile><game name=\"a\xff\xc3\">" + rom + "</game></datafile>"},
  };
}

// A DAT of about 10 MB as No-Intro writes them.
std::string TenMegabytes() {
  std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n\t<header>\n\t\t<name>Test</name>\n"
      "\t</header>\n";
  // The size is tested before an entry is added, so the text passes ten million bytes by less than
  // one entry. An entry stays under 300 characters, well within the buffer.
  for (unsigned game = 0; text.size() < 10'000'000; ++game) {
    char entry[512];
    // The CRC is the product modulo 2^32, and since the factor is odd no two games share one: game
    // 1 gets 9e3779b1, game 2 gets 3c6ef362. The other hashes are the game's number padded to full
    // width.
    std::snprintf(entry, sizeof entry,
                  "\t<game name=\"Game %u (USA) (Rev 1)\">\n\t\t<description>Game %u (USA) (Rev 1)</description>\n"
                  "\t\t<rom name=\"Game %u (USA) (Rev 1).nes\" size=\"%u\" crc=\"%08x\" md5=\"%032x\" "
                  "sha1=\"%040x\" status=\"verified\"/>\n\t</game>\n",
                  game, game, game, 40960 + game, game * 2654435761U, game, game);
    text += entry;
  }
  return text + "</datafile>\n";
}

// The fastest of five runs is reported, as it is the one least disturbed by other work on the
// machine. The text is built before the clock starts.
int Time() {
  const std::string text = TenMegabytes();
  using Clock = std::chrono::steady_clock;
  double best = 1e30;
  std::size_t roms = 0;
  for (int run = 0; run < 5; ++run) {
    const Clock::time_point start = Clock::now();
    const auto answer = quorvel::convert::ParseDat(text, "ten.dat");
    // The clock is read while the answer still exists, so freeing it is not part of the time.
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // A failed read leaves the count at 0, which then shows in the printed line.
    if (const auto* dat = std::get_if<Dat>(&answer)) roms = dat->roms().size();
  }
  std::printf("time %zu bytes, %zu roms: %.0f ms (best of 5)\n", text.size(), roms, best);
  return 0;
}

}  // namespace

// The try block spans the whole body, so an exception from building the table or from a reader
// ends the output with a "failed" line and exit code 1.
int main(int argc, char** argv) try {
  if (argc > 1 && std::string_view(argv[1]) == "time") return Time();
  std::vector<Case> cases;
  AddRomCases(cases);
  AddStructureCases(cases);
  AddDoctypeCases(cases);
  AddErrorCases(cases);
  // The label tells whoever compares two outputs which answers must agree. Differences are not
  // judged here and do not change the exit code.
  for (const auto& [label, list] : {std::pair{"case", cases}, std::pair{"differs", DifferingCases()}})
    for (const Case& one : list) {
      std::printf("%s %s\n", label, Plain(one.name).c_str());
      // The lines own their text, so they outlive the answer they were made from. The indent sets
      // them apart from the case labels.
      for (const std::string& line : AnswerOf(quorvel::convert::ParseDat(one.text, "case.dat")))
        std::printf("  %s\n", line.c_str());
    }
  // Marks a complete run, so that output cut short can be recognised.
  std::printf("end\n");
  return 0;
} catch (const std::exception& error) {
  std::printf("failed: %s\n", error.what());
  return 1;
}

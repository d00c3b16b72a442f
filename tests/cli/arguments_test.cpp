// The command line's words: what each valid form means, and which message
// each kind of mistake gets. (The exit status of each mistake is checked on
// the running program in cli_process_test.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"

namespace quorvel::cli {

using link::Storage;
namespace {

using Words = std::vector<std::string>;

// One row of a table of valid command lines: the words, then the fields expected from them. Rows
// are filled by position, so a field added or moved here shifts the values in both tables that use
// it. Nothing is left out of the comparison in ExpectParsed, so a row must also spell out the
// defaults of fields its command has no use for.
struct ParseCase {
  Words words;
  Command command;
  // kPrg where the words name no storage, even for dump with --saves; the saves commands are the
  // exception and expect kSram.
  Storage storage;
  // 0 both for a bank named as 0 and for no bank at all; the two are told apart by bankGiven,
  // which the tests below check on their own.
  int bank;
  // Empty when there is no -o. A "-" stays as typed and is not turned into anything else by the
  // parse.
  std::optional<std::string> output;
  // True unless --no-erase is among the words, and so true even for detect, info or a call for
  // help.
  bool eraseOnWriting;
  // The state of the option, not of the command verify, whose own row expects false. It starts as
  // false except on flash, where it starts as true and --no-verify clears it.
  bool verify;
  // The empty string for a command that takes no file, and for every call for help.
  std::string file;
};

// Parses the case's words, which must make a command, and compares the
// fields every command has; the parse, for a caller's own fields.
std::optional<Arguments> ExpectParsed(const ParseCase& c) {
  // The words joined into one line, so that a failure in a long table shows the command line it
  // came from. The trace ends with this function, so callers have to name the row again in their
  // own checks.
  std::string line;
  for (const std::string& w : c.words) line += w + " ";
  SCOPED_TRACE(line);
  const auto parsed = ParseArguments(c.words);
  if (!std::holds_alternative<Arguments>(parsed)) {
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // The failure is recorded by hand instead, with the parser's message, and the empty result
    // tells the caller to skip its own checks.
    ADD_FAILURE() << std::get<UsageError>(parsed).message;
    return std::nullopt;
  }
  const Arguments& a = std::get<Arguments>(parsed);
  EXPECT_EQ(a.command, c.command);
  EXPECT_EQ(a.storage, c.storage);
  EXPECT_EQ(a.bank, c.bank);
  EXPECT_EQ(a.output, c.output);
  EXPECT_EQ(a.eraseOnWriting, c.eraseOnWriting);
  EXPECT_EQ(a.verify, c.verify);
  EXPECT_EQ(a.file, c.file);
  // Returned as a copy, since the parse it refers to is a local that ends here.
  return a;
}

// Besides the plain forms, the rows fix some finer rules: options may stand before or after the
// storage, "--bank=3" equals "--bank 3", and "07" is bank 7. After "--" the word "-odd name" is a
// file, not an option. A "-h" wins over a mistake elsewhere, so "write bogus -h" is a call for
// help and not an unknown storage.
TEST(Arguments, ValidCommandLines) {
  const std::vector<ParseCase> cases = {
      {{"detect"}, Command::kDetect, Storage::kPrg, 0, {}, true, false, ""},
      {{"read", "chr"}, Command::kRead, Storage::kChr, 0, {}, true, false, ""},
      {{"read", "sram", "--bank", "31", "-o", "save.srm"},
       Command::kRead,
       Storage::kSram,
       31,
       "save.srm",
       true,
       false,
       ""},
      {{"read", "-o", "x.bin", "prg"}, Command::kRead, Storage::kPrg, 0, "x.bin", true, false, ""},
      {{"erase", "sram", "--bank", "07"}, Command::kErase, Storage::kSram, 7, {}, true, false, ""},
      {{"read", "sram", "--bank=3", "-o", "s.srm"}, Command::kRead, Storage::kSram, 3, "s.srm", true, false, ""},
      {{"write", "--bank=12", "sram", "--verify", "s.srm"},
       Command::kWrite,
       Storage::kSram,
       12,
       {},
       true,
       true,
       "s.srm"},
      {{"write", "prg", "game.prg"}, Command::kWrite, Storage::kPrg, 0, {}, true, false, "game.prg"},
      {{"write", "sram", "--no-erase", "--verify", "--bank", "2", "s.srm"},
       Command::kWrite,
       Storage::kSram,
       2,
       {},
       false,
       true,
       "s.srm"},
      {{"write", "chr", "--", "-odd name"}, Command::kWrite, Storage::kChr, 0, {}, true, false, "-odd name"},
      {{"verify", "chr", "c.bin"}, Command::kVerify, Storage::kChr, 0, {}, true, false, "c.bin"},
      {{"nes2bin", "game.nes"}, Command::kNesToBin, Storage::kPrg, 0, {}, true, false, "game.nes"},
      {{"nrom2mmc3", "-"}, Command::kNromToMmc3, Storage::kPrg, 0, {}, true, false, "-"},
      {{"info", "game.nes"}, Command::kInfo, Storage::kPrg, 0, {}, true, false, "game.nes"},
      {{"--help"}, Command::kHelp, Storage::kPrg, 0, {}, true, false, ""},
      {{"write", "bogus", "-h"}, Command::kHelp, Storage::kPrg, 0, {}, true, false, ""},
      {{"--version"}, Command::kVersion, Storage::kPrg, 0, {}, true, false, ""},
  };
  // The returned arguments are not needed, as these rows check the common fields only. A row that
  // fails does not stop the rows after it.
  for (const ParseCase& c : cases) ExpectParsed(c);
}

// A bank is decimal digits, with leading zeros or without, up to eight of
// them; anything else is refused with the same message.
TEST(Arguments, BankNumbers) {
  const struct Case {
    std::string text;
    // Empty when the text must be refused. Length and value are separate limits: "00000031" has
    // eight digits and is 31, "000000031" has nine and is refused though its value is also 31, and
    // "99999999" has eight but is above 31.
    std::optional<int> bank;
  } cases[] = {
      {"0", 0},          {"31", 31}, {"031", 31},  {"0031", 31}, {"00000031", 31}, {"00000000", 0},
      {"000000031", {}}, {"32", {}}, {"032", {}},  {"100", {}},  {"-1", {}},       {"+3", {}},
      {" 3", {}},        {"3 ", {}}, {"0x1f", {}}, {"1e1", {}},  {"", {}},         {"99999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--bank " + c.text);
    // Each text goes through both spellings, as a word of its own and after "=", and through two
    // commands. As a word of its own, "-1" must still be taken as the bank's value and not as an
    // option, and an empty word must count as a value that is wrong, not as one that is missing.
    for (const Words& words : {Words{"read", "sram", "--bank", c.text}, Words{"saves", "backup", "--bank=" + c.text}}) {
      const auto parsed = ParseArguments(words);
      if (c.bank) {
        // The text after << is evaluated only when the check fails. That matters, because std::get
        // throws on a parse that succeeded and holds no UsageError.
        ASSERT_TRUE(std::holds_alternative<Arguments>(parsed)) << std::get<UsageError>(parsed).message;
        EXPECT_EQ(std::get<Arguments>(parsed).bank, *c.bank);
        // Must be true for "0" too, or "saves backup --bank 0" could not be told from a backup of
        // all the banks.
        EXPECT_TRUE(std::get<Arguments>(parsed).bankGiven);
      } else {
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
        // The refused text is repeated exactly as typed, spaces included; for the empty text the
        // message ends right after the colon and its space.
        EXPECT_EQ(std::get<UsageError>(parsed).message, "bank must be a number from 0 to 31: " + c.text);
      }
    }
  }
}

// A shared option's help fits the command it is shown for: --bank picks the
// storage's bank on read, one bank out of all 32 on the saves commands.
TEST(Arguments, EachCommandsHelpDescribesItsOptions) {
  const struct Case {
    std::string_view command;
    std::string line;  // the option's line in the command's help
  } cases[] = {
      {"read", "  --bank N                the SRAM bank, 0 to 31 (default 0; sram only)"},
      {"blank-check", "  --bank N                the SRAM bank, 0 to 31 (default 0; sram only)"},
      {"saves backup", "  --bank N                only this SRAM bank, 0 to 31 (default: all 32 banks)"},
      {"saves restore", "  --bank N                only this SRAM bank, 0 to 31 (default: all 32 banks)"},
      {"read", "  -o FILE                 the file the dump goes to; - for standard output"},
      {"saves backup", "  -o FILE                 the saves file; - for standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A command of two words is looked up by its full name with one space, as in "saves backup".
    const CommandEntry* entry = FindCommand(c.command);
    ASSERT_NE(entry, nullptr);
    // The line breaks on both sides make this a match of the whole line. Without them a help line
    // with more text at its end would pass as well, and the column where the description starts is
    // checked along with the words.
    EXPECT_NE(CommandHelpText(*entry).find("\n" + c.line + "\n"), std::string::npos) << CommandHelpText(*entry);
  }
}

// The options every command or every cartridge command takes, and the help
// of one command.
TEST(Arguments, CommonOptionsAndCommandHelp) {
  struct Case {
    Words words;
    Command command;
    // Set only when the command's name comes before the call for help and is known: "read --help"
    // gives kRead, while "--help read" and the unknown "flush --help" leave it empty and still
    // parse.
    std::optional<Command> helpTopic;
    // Kept as text, whether it is a serial number or a number: "--device=2" gives "2".
    std::optional<std::string> device;
    std::optional<std::string> dat;
    bool json;
  };
  const std::vector<Case> cases = {
      {{"read", "prg", "--device", "QV01", "--json"}, Command::kRead, {}, "QV01", {}, true},
      {{"erase", "sram", "--device=2"}, Command::kErase, {}, "2", {}, false},
      {{"list", "--json"}, Command::kList, {}, {}, {}, true},
      {{"nes2bin", "--json", "g.nes"}, Command::kNesToBin, {}, {}, {}, true},
      {{"info", "--dat", "n.dat", "g.nes"}, Command::kInfo, {}, {}, "n.dat", false},
      {{"read", "--help"}, Command::kHelp, Command::kRead, {}, {}, false},
      {{"info", "-h", "--json"}, Command::kHelp, Command::kInfo, {}, {}, true},
      {{"--help", "read"}, Command::kHelp, {}, {}, {}, false},
      {{"flush", "--help"}, Command::kHelp, {}, {}, {}, false},
      // After "--" it is a file name; after -o, the file's.
      {{"info", "--", "--json"}, Command::kInfo, {}, {}, {}, false},
      {{"saves", "backup", "-o", "--json"}, Command::kSavesBackup, {}, {}, {}, false},
      {{"identify", "--dat", "--json", "--json"}, Command::kIdentify, {}, {}, "--json", true},
  };
  for (const Case& c : cases) {
    // Reads the first two words, so every row in this table needs at least two.
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    const auto parsed = ParseArguments(c.words);
    ASSERT_TRUE(std::holds_alternative<Arguments>(parsed)) << std::get<UsageError>(parsed).message;
    const Arguments& a = std::get<Arguments>(parsed);
    EXPECT_EQ(a.command, c.command);
    EXPECT_EQ(a.helpTopic, c.helpTopic);
    EXPECT_EQ(a.device, c.device);
    EXPECT_EQ(a.dat, c.dat);
    EXPECT_EQ(a.json, c.json);
    // WantsJson gets the raw words and has to agree with the full parse. A plain search for
    // "--json" would fail on "info -- --json", where it is a file name, and on "saves backup -o
    // --json", where it is the value of -o. In the identify row the first "--json" is the value of
    // --dat and only the second is the option.
    EXPECT_EQ(WantsJson(c.words), c.json);
  }
  const std::string help = CommandHelpText(*FindCommand("write"));
  // The usage line is compared up to its line break, so an option added to write, or to the common
  // ones at its end, has to be added here too.
  EXPECT_TRUE(
      help.starts_with("Usage: quorvel-cli write prg|chr|sram [--bank N] [--no-erase] [--verify] [--no-vault] FILE "
                       "[--device SERIAL|NUMBER] [--all] [--json]\n"))
      << help;
  EXPECT_NE(help.find("\n  --no-erase "), std::string::npos) << help;
  // The help of a command must leave out options it does not take; write has no -o.
  EXPECT_EQ(help.find("-o FILE"), std::string::npos) << help;
  EXPECT_NE(help.find("\nExample:\n"), std::string::npos) << help;
}

// Many rows also settle which mistake is named when more than one could be. "erase sram
// --verify=no" is told that the option is not for erase, not that it takes no value. An unknown
// long option is named without its value, so "--force=1" gives "--force", while "-o=x.bin" is
// named whole. An empty file name counts as none, and both spellings of --bank count towards
// "given twice".
TEST(Arguments, MistakesAreNamed) {
  const std::vector<std::pair<Words, std::string>> cases = {
      {{}, "no command given"},
      {{"rip"}, "unknown command: rip"},
      {{"read"}, "missing storage: prg, chr or sram"},
      {{"read", "rom"}, "unknown storage: rom (prg, chr or sram)"},
      {{"write", "prg"}, "missing FILE"},
      {{"detect", "now"}, "unexpected argument: now"},
      {{"read", "prg", "out.bin"}, "unexpected argument: out.bin"},
      {{"read", "prg", "--force"}, "unknown option: --force"},
      {{"erase", "prg", "-o", "x"}, "option -o is not for erase"},
      {{"read", "sram", "--verify"}, "option --verify is not for read"},
      {{"read", "sram", "--bank"}, "option --bank needs a value"},
      {{"read", "sram", "--bank", "32"}, "bank must be a number from 0 to 31: 32"},
      {{"read", "sram", "--bank", "-1"}, "bank must be a number from 0 to 31: -1"},
      {{"read", "sram", "--bank", "x"}, "bank must be a number from 0 to 31: x"},
      {{"read", "prg", "--bank", "1"}, "option --bank is for sram only"},
      {{"read", "sram", "--bank", "1", "--bank", "2"}, "option --bank given twice"},
      {{"read", "prg", "-o", ""}, "option -o needs a file name"},
      {{"read", "sram", "--bank="}, "bank must be a number from 0 to 31: "},
      {{"read", "sram", "--bank=40"}, "bank must be a number from 0 to 31: 40"},
      {{"read", "sram", "--bank=1", "--bank", "2"}, "option --bank given twice"},
      {{"read", "prg", "--bank=1"}, "option --bank is for sram only"},
      {{"read", "prg", "--force=1"}, "unknown option: --force"},
      {{"erase", "sram", "--verify=no"}, "option --verify is not for erase"},
      {{"write", "prg", "--verify=yes", "f"}, "option --verify takes no value"},
      {{"write", "prg", "--no-erase=", "f"}, "option --no-erase takes no value"},
      // A short option takes the next word only.
      {{"read", "prg", "-o=x.bin"}, "unknown option: -o=x.bin"},
      {{"info", ""}, "missing FILE"},
      {{"nes2bin", "--device", "1", "g.nes"}, "option --device is not for nes2bin"},
      {{"list", "--device", "1"}, "option --device is not for list"},
      {{"read", "prg", "--dat", "n.dat"}, "option --dat is not for read"},
      {{"read", "prg", "--device"}, "option --device needs a value"},
      {{"read", "prg", "--device="}, "option --device needs a serial number or a number"},
      {{"info", "--dat=", "g.nes"}, "option --dat needs a file name"},
      {{"detect", "--json=1"}, "option --json takes no value"},
      {{"detect", "--json", "--json"}, "option --json given twice"},
      {{"read", "sram", "-o", "-", "--json"}, "option --json cannot go with -o -"},
      {{"list", "now"}, "unexpected argument: now"},
      {{"read", "sram", "--all", "-o", "-"}, "option --all cannot go with -o -"},
      {{"dump", "-"}, "dump cannot write to standard output: name the game's file (./- names a file called -)"},
      {{"dump", "--saves", "--", "-"},
       "dump cannot write to standard output: name the game's file (./- names a file called -)"},
      {{"erase", "sram", "--all", "--device", "1"}, "option --all cannot go with --device"},
      {{"list", "--all"}, "option --all is not for list"},
      {{"info", "--all", "g.nes"}, "option --all is not for info"},
      {{"detect", "--all=yes"}, "option --all takes no value"},
  };
  for (const auto& [words, message] : cases) {
    // The message labels the row because the first row has no words to show.
    SCOPED_TRACE(message);
    const auto parsed = ParseArguments(words);
    // Has to come before std::get, which would throw if the words had parsed. A row that parses
    // ends the test here, while a wrong message lets the remaining rows run.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_EQ(std::get<UsageError>(parsed).message, message);
  }
}

// flash, saves, blank-check and erase --check, with the fields only they use.
TEST(Arguments, CartridgeWorkCommandLines) {
  struct Case {
    // The fields that ExpectParsed compares; the two after it are checked by the loop below.
    ParseCase parse;
    // Tells "saves backup", where bank is 0 because none was named, from "saves backup --bank=0",
    // where bank is also 0 but was asked for.
    bool bankGiven;
    // True only with --check, which in this table is the row "erase --check prg".
    bool check;
  } cases[] = {
      // flash reads back unless told not to.
      {{{"flash", "game.nes"}, Command::kFlash, Storage::kPrg, 0, {}, true, true, "game.nes"}, false, false},
      {{{"flash", "--no-verify", "game.nes"}, Command::kFlash, Storage::kPrg, 0, {}, true, false, "game.nes"},
       false,
       false},
      // The saves are SRAM; without --bank they are all 32 banks.
      {{{"saves", "backup"}, Command::kSavesBackup, Storage::kSram, 0, {}, true, false, ""}, false, false},
      {{{"saves", "backup", "-o", "-", "--bank=0"}, Command::kSavesBackup, Storage::kSram, 0, "-", true, false, ""},
       true,
       false},
      {{{"saves", "restore", "--bank", "5", "s.srm"},
        Command::kSavesRestore,
        Storage::kSram,
        5,
        {},
        true,
        false,
        "s.srm"},
       true,
       false},
      {{{"saves", "restore", "--", "-s.srm"}, Command::kSavesRestore, Storage::kSram, 0, {}, true, false, "-s.srm"},
       false,
       false},
      {{{"blank-check", "sram", "--bank", "9"}, Command::kBlankCheck, Storage::kSram, 9, {}, true, false, ""},
       true,
       false},
      {{{"blank-check", "chr"}, Command::kBlankCheck, Storage::kChr, 0, {}, true, false, ""}, false, false},
      {{{"erase", "--check", "prg"}, Command::kErase, Storage::kPrg, 0, {}, true, false, ""}, false, true},
      {{{"saves", "backup", "--help"}, Command::kHelp, Storage::kPrg, 0, {}, true, false, ""}, false, false},
      // dump takes the game's file; the bank goes with --saves.
      {{{"dump", "game.nes"}, Command::kDump, Storage::kPrg, 0, {}, true, false, "game.nes"}, false, false},
      {{{"dump", "--saves", "--bank", "3", "g.nes"}, Command::kDump, Storage::kPrg, 3, {}, true, false, "g.nes"},
       true,
       false},
      {{{"identify", "--dat", "n.dat"}, Command::kIdentify, Storage::kPrg, 0, {}, true, false, ""}, false, false},
  };
  for (const Case& c : cases) {
    const std::optional<Arguments> a = ExpectParsed(c.parse);
    // The failure is already recorded by ExpectParsed, and there are no arguments to look at.
    if (!a) continue;
    EXPECT_EQ(a->bankGiven, c.bankGiven) << c.parse.words[0];
    EXPECT_EQ(a->check, c.check) << c.parse.words[0];
    // The expected value is worked out from the row instead of having a field. It holds because
    // the one dump row with --saves also names a bank: "dump game.nes" gives false, "dump --saves
    // --bank 3 g.nes" gives true, and a saves command with a bank gives false. A row for dump with
    // --saves but no --bank would need a field of its own.
    EXPECT_EQ(a->saves, c.parse.words[0] == "dump" && c.bankGiven) << c.parse.words[0];
  }
}

// The rows keep apart options that look alike: flash takes --no-verify but not --verify, and write
// refuses --no-verify. A command of two words is named in full, as in "not for saves vault". A
// missing action is reported ahead of the options, so "saves --bank 3" hears about the action, and
// "backup" alone is not a command.
TEST(Arguments, CartridgeWorkMistakesAreNamed) {
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"saves"}, "missing saves action: backup, restore or vault"},
      {{"saves", "--bank", "3"}, "missing saves action: backup, restore or vault"},
      {{"saves", "copy"}, "unknown saves action: copy (backup, restore or vault)"},
      {{"saves", "vault", "--bank", "1"}, "option --bank is not for saves vault"},
      {{"read", "sram", "--no-vault"}, "option --no-vault is not for read"},
      {{"saves", "backup", "--no-vault"}, "option --no-vault is not for saves backup"},
      {{"backup"}, "unknown command: backup"},
      {{"saves", "restore"}, "missing FILE"},
      {{"saves", "backup", "x.srm"}, "unexpected argument: x.srm"},
      {{"saves", "restore", "--bank", "32", "x.srm"}, "bank must be a number from 0 to 31: 32"},
      {{"saves", "restore", "-o", "y", "x.srm"}, "option -o is not for saves restore"},
      {{"saves", "backup", "-o", ""}, "option -o needs a file name"},
      {{"flash"}, "missing FILE"},
      {{"flash", "a.nes", "b.nes"}, "unexpected argument: b.nes"},
      {{"flash", "--verify", "game.nes"}, "option --verify is not for flash"},
      {{"flash", "--no-verify=yes", "game.nes"}, "option --no-verify takes no value"},
      {{"flash", "--bank", "1", "game.nes"}, "option --bank is not for flash"},
      {{"blank-check"}, "missing storage: prg, chr or sram"},
      {{"blank-check", "chr", "--bank", "2"}, "option --bank is for sram only"},
      {{"erase", "prg", "--check", "--check"}, "option --check given twice"},
      {{"write", "prg", "--check", "x"}, "option --check is not for write"},
      {{"write", "prg", "--no-verify", "x"}, "option --no-verify is not for write"},
      {{"dump"}, "missing FILE"},
      {{"dump", "--bank", "2", "g.nes"}, "option --bank goes with --saves"},
      {{"dump", "--saves", "--bank", "32", "g.nes"}, "bank must be a number from 0 to 31: 32"},
      {{"dump", "-o", "x", "g.nes"}, "option -o is not for dump"},
      {{"identify", "x"}, "unexpected argument: x"},
      {{"identify", "--saves"}, "option --saves is not for identify"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(message);
    const auto parsed = ParseArguments(words);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    // Compared in full, so any change to a message's wording has to be made in these tables as
    // well.
    EXPECT_EQ(std::get<UsageError>(parsed).message, message);
  }
}

}  // namespace
}  // namespace quorvel::cli

/*
 * Turns the words of a command line into an Arguments value or a UsageError, and builds the usage
 * and help texts from the same constant tables. ParseArguments looks for --help and --version
 * first, then finds the command's row at the start of the words. The row's option mask and its two
 * operand flags then steer three steps in a fixed order: options, operands, and the checks that
 * need both. The first error ends the parse and is what the caller gets. The text builders read
 * the same rows, so a command or option added to the tables appears in the help without further
 * code, while its effect on Arguments has to be coded in SetFlag or SetValue.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "cli/convert_commands.h"
#include "cli/game_commands.h"
#include "cli/info_commands.h"
#include "cli/operation_commands.h"
#include "cli/save_commands.h"

namespace quorvel::cli {

using link::kSramBankCount;
using link::Storage;

namespace {

// The options shared by the commands that talk to a cartridge. kOptJson is left out because Takes
// adds it to whatever mask a row has.
constexpr std::uint32_t kOnCartridge = kOptDevice | kOptAll;

// The two booleans say whether the command takes a storage word and whether it takes a FILE, in
// that order on the command line. The synopsis is plain text that nothing checks against the
// option mask, so a change to one needs the same change in the other. It leaves out --device,
// --all and --json, which SynopsisLine adds. Details and example are printed as they stand: their
// lines are broken by hand, and each ends with a newline that CommandHelpText relies on. The order
// of the rows is the order in the usage and help texts.
constexpr CommandEntry kCommands[] = {
    {"detect", Command::kDetect, RunDetect, false, false, kOnCartridge, "", "check that the cartridge answers",
     "Sends a pattern to the cartridge and checks that it comes back unchanged.\n",
     "# Is the cartridge there?\n"
     "quorvel-cli detect\n"},
    {"read", Command::kRead, RunRead, true, false, kOnCartridge | kOptBank | kOptOutput,
     "prg|chr|sram [--bank N] [-o FILE]", "dump a storage to FILE",
     "Dumps the storage to FILE, by default to \"Dump PRG.bin\", \"Dump CHR.bin\" or\n"
     "\"Dump SRAM Bank N.srm\" in the current folder (an existing file of that name\n"
     "is replaced); -o - writes the dump to standard output and the log to standard\n"
     "error. A complete dump ends with its CRC32 and SHA-1.\n",
     "# Dump SRAM bank 3 to save.srm.\n"
     "quorvel-cli read sram --bank 3 -o save.srm\n"},
    {"erase", Command::kErase, RunErase, true, false, kOnCartridge | kOptBank | kOptCheck | kOptNoVault,
     "prg|chr|sram [--bank N] [--check] [--no-vault]", "erase a storage",
     "Erases the storage to 0xFF: PRG and CHR take 45 seconds, an SRAM bank 2. The\n"
     "cartridge never says when an erase has finished; --check reads the storage\n"
     "after the wait as blank-check does, and the exit status is 0 only when it is\n"
     "blank. An SRAM bank is first kept in the save vault (see saves vault).\n",
     "# Erase one SRAM bank.\n"
     "quorvel-cli erase sram --bank 3\n"
     "# Erase the PRG flash and check that it is blank.\n"
     "quorvel-cli erase prg --check\n"},
    {"write", Command::kWrite, RunWrite, true, true, kOnCartridge | kOptBank | kOptNoErase | kOptVerify | kOptNoVault,
     "prg|chr|sram [--bank N] [--no-erase] [--verify] [--no-vault] FILE", "program a storage from FILE",
     "Programs the storage from FILE, erasing it first unless --no-erase; --verify\n"
     "reads it back afterwards and compares it with the bytes sent. An image larger\n"
     "than the storage, or an empty one, is refused before anything is erased. An\n"
     "SRAM bank is first kept in the save vault (see saves vault).\n",
     "# Program a build, erasing first, and read it back.\n"
     "quorvel-cli write prg --verify \"game.nes PRG.bin\"\n"},
    {"verify", Command::kVerify, RunVerify, true, true, kOnCartridge | kOptBank, "prg|chr|sram [--bank N] FILE",
     "compare a storage with FILE",
     "Reads the storage back over the length of FILE and compares; prints\n"
     "\"Verify: OK\" or the first cartridge address that differs.\n",
     "# Compare the CHR flash with a file.\n"
     "quorvel-cli verify chr \"game.nes CHR.bin\"\n"},
    {"nes2bin", Command::kNesToBin, RunNesToBin, false, true, 0, "FILE",
     "convert an iNES image to raw PRG and CHR binaries",
     "Strips the iNES header: writes \"FILE PRG.bin\" and \"FILE CHR.bin\" beside FILE\n"
     "when header byte 6 is exactly 0x40 or 0x10, \"FILE.bin\" for any other image.\n",
     "quorvel-cli nes2bin game.nes\n"},
    {"nrom2mmc3", Command::kNromToMmc3, RunNromToMmc3, false, true, 0, "FILE", "expand an NROM image to MMC3 binaries",
     "Expands an NROM image to 128 KiB MMC3 PRG and CHR binaries beside FILE:\n"
     "\"FILE MMC3 PRG.bin\" and \"FILE MMC3 CHR.bin\".\n",
     "quorvel-cli nrom2mmc3 tune.nes\n"},
    {"info", Command::kInfo, ShowInfo, false, true, kOptDat, "[--dat DAT] FILE", "show the iNES header of FILE",
     "Shows the iNES header of FILE and the CRC32 of its PRG and CHR ROM. With\n"
     "--dat it looks the image's data (without header and trainer) up in a No-Intro\n"
     "DAT file (logiqx XML), by SHA-1 and CRC32, and names the game.\n",
     "quorvel-cli info game.nes\n"
     "# Name the game from a No-Intro DAT.\n"
     "quorvel-cli info --dat \"Nintendo - NES.dat\" game.nes\n"},
    {"list", Command::kList, ListCartridges, false, false, 0, "", "list the attached cartridges",
     "Prints one line per attached cartridge: its number, its serial number (the\n"
     "USB port chain, marked by '&', for one without) and its device path, numbered\n"
     "by USB port, so that a cartridge keeps its number while it stays in its port.\n"
     "Either the number or the serial number picks it with --device. With none\n"
     "attached it prints nothing and says \"No cartridge attached.\" on standard\n"
     "error; the exit status is 0 all the same.\n",
     "quorvel-cli list\n"
     "#   1 QV0001 \\\\?\\usb#vid_0a3c&pid_0004#QV0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\n"
     "quorvel-cli read prg --device QV0001\n"},
    {"flash", Command::kFlash, RunFlash, false, true, kOnCartridge | kOptNoVerify | kOptDat | kOptErase,
     "[--erase] [--no-verify] [--dat DAT] GAME.nes", "put an iNES game on the cartridge",
     "Puts an iNES or NES 2.0 game on the cartridge in one go: reads back where\n"
     "PRG and CHR will go, erases a flash only where the game needs a bit set\n"
     "that it holds cleared (--erase: always), writes only the blocks that\n"
     "differ, reads both back and compares (unless --no-verify), then prints the\n"
     "CRC32 and SHA-1 of the PRG and CHR written.\n"
     "Mappers 1 and 4 go as the image holds them; mapper 0 with one or two 16 KiB\n"
     "PRG banks and one 8 KiB CHR bank is laid out as nrom2mmc3 does; a trainer is\n"
     "skipped. An image of another mapper, without CHR ROM, with PRG or CHR larger\n"
     "than 8 MiB, or shorter than its header says is refused before anything is\n"
     "erased. With --dat the game is named from a No-Intro DAT file, as info does.\n",
     "# Flash a game and read it back.\n"
     "quorvel-cli flash game.nes\n"
     "# Flash without the read-back, naming the game from a DAT.\n"
     "quorvel-cli flash --no-verify --dat \"Nintendo - NES.dat\" game.nes\n"},
    {"dump", Command::kDump, RunDump, false, true, kOnCartridge | kOptDat | kOptSaves | kOptBank,
     "[--dat DAT] [--saves [--bank N]] GAME.nes", "write the game on the cartridge as an iNES image",
     "Reads PRG and CHR flash and writes the game as an iNES image that emulators\n"
     "load: mapper 4 (the cartridge's MMC3 board) with battery-backed PRG RAM. The\n"
     "game's size in each flash is the smallest power of two after which the flash\n"
     "is blank or repeats it, which is how flash leaves a game (a game laid out\n"
     "from NROM comes back in that layout); with --dat it is the size of the DAT\n"
     "entry that names the data. --saves also writes SRAM bank N (--bank, default\n"
     "0) as GAME.sav beside it, and never replaces a .sav that is there. Both files\n"
     "appear whole or not at all; an existing GAME.nes is replaced.\n",
     "# Get the game back out, with its save.\n"
     "quorvel-cli dump --saves game.nes\n"},
    {"identify", Command::kIdentify, RunIdentify, false, false, kOnCartridge | kOptDat, "[--dat DAT]",
     "name the game on the cartridge",
     "Reads PRG and CHR flash and names the game on them: its size in each flash\n"
     "(found as dump does), the CRC32 and SHA-1 of each part, and what the DAT says:\n"
     "the game's name and whether the data matches the DAT's checksums, differs from\n"
     "them, or is not in the DAT. Without --dat the DAT files kept in\n"
     "$XDG_DATA_HOME/quorvel/dat/ (~/.local/share/quorvel/dat/;\n"
     "%LOCALAPPDATA%\\Quorvel\\Dat\\ on Windows) are used, when there are any.\n",
     "# What is on the cartridge?\n"
     "quorvel-cli identify --dat \"Nintendo - NES.dat\"\n"},
    {"saves backup", Command::kSavesBackup, RunSavesBackup, false, false, kOnCartridge | kOptBank | kOptOutput,
     "[--bank N] [-o FILE]", "read all 32 SRAM banks into one file",
     "Reads all 32 SRAM banks (or the --bank one) into one file of 262144 bytes\n"
     "(8192 with --bank), bank 0 first, and prints its CRC32 and SHA-1. Without -o\n"
     "the file is a new \"Saves <date> <time>.srm\" in the current folder, so that\n"
     "a backup never replaces another; -o - writes it to standard output and the\n"
     "log to standard error. The file is written only once every bank has arrived.\n",
     "# Back up every save.\n"
     "quorvel-cli saves backup\n"
     "# Back up bank 3 to a file of one's own.\n"
     "quorvel-cli saves backup --bank 3 -o zelda.srm\n"},
    {"saves restore", Command::kSavesRestore, RunSavesRestore, false, true, kOnCartridge | kOptBank | kOptNoVault,
     "[--bank N] [--no-vault] FILE", "write a saves file back bank by bank",
     "Writes a saves file back bank by bank and reads each bank back to compare.\n"
     "The file must hold 262144 bytes (8192 with --bank N); a file of any other\n"
     "size is refused before anything is sent. A file of the save vault restores\n"
     "what it holds: an \"all banks\" file all 32, a \"bank N\" file bank N, or the\n"
     "--bank one when given. The banks it changes are first kept in the vault.\n",
     "# Put a backup back.\n"
     "quorvel-cli saves restore \"Saves 2026-01-31 20-15-00.srm\"\n"
     "# Undo the last change of bank 5, from the vault.\n"
     "quorvel-cli saves restore \"$HOME/.local/share/quorvel/vault/QV0001 2026-12-24 17-07-55 bank 5.srm\"\n"},
    {"saves vault", Command::kSavesVault, ListVault, false, false, 0, "", "list the saves kept in the save vault",
     "Lists the files of the save vault, newest first: the file, the cartridge's\n"
     "serial number, the bank (or all banks), the size and the CRC32. Before an\n"
     "SRAM erase, an SRAM write or a restore changes a bank, the bank is read and\n"
     "kept there as a new file; the operation does not start when that fails.\n"
     "The vault is $XDG_DATA_HOME/quorvel/vault (~/.local/share/quorvel/vault) on\n"
     "Linux and macOS, %LOCALAPPDATA%\\Quorvel\\Vault on Windows; it grows by 8 KiB\n"
     "per bank changed and never deletes anything. --no-vault on erase, write and\n"
     "saves restore skips it for that command.\n",
     "# What does the vault hold?\n"
     "quorvel-cli saves vault\n"},
    {"blank-check", Command::kBlankCheck, RunBlankCheck, true, false, kOnCartridge | kOptBank,
     "prg|chr|sram [--bank N]", "say whether a storage is all 0xFF",
     "Reads the storage and says whether it is blank (all 0xFF), or the first\n"
     "address that is not and how many bytes are not. The exit status is 0 only\n"
     "when it is blank.\n",
     "# Is the CHR flash erased?\n"
     "quorvel-cli blank-check chr\n"},
};

// --help and --version, which are options rather than commands: their rows
// run them and name them in the report, and no list of commands shows them.
constexpr CommandEntry kProgramCommands[] = {
    {"help", Command::kHelp, ShowHelp, false, false, 0, "", "", "", ""},
    {"version", Command::kVersion, ShowVersion, false, false, 0, "", "", "", ""},
};

// An empty value name marks a flag; any other text there means the option takes a value, and is
// also the placeholder shown in the help. WantsJson, ParseOptions and CommandHelpText all decide
// by that field. A new flag also needs a case in SetFlag, and a new option with a value one in
// SetValue; without it the option would be accepted and change nothing.
constexpr OptionEntry kOptions[] = {
    {"--bank", kOptBank, "N", "the SRAM bank, 0 to 31 (default 0; sram only)"},
    {"-o", kOptOutput, "FILE", "the file the dump goes to; - for standard output"},
    {"--no-erase", kOptNoErase, "", "program without erasing first"},
    {"--verify", kOptVerify, "", "read the storage back afterwards and compare"},
    {"--no-verify", kOptNoVerify, "", "do not read PRG and CHR back after flashing"},
    {"--erase", kOptErase, "", "erase PRG and CHR before flashing, whatever they hold"},
    {"--check", kOptCheck, "", "check after the erase that the storage is blank"},
    {"--dat", kOptDat, "DAT", "look the game up in this No-Intro DAT file"},
    {"--saves", kOptSaves, "", "also write the SRAM bank as GAME.sav beside the game"},
    {"--device", kOptDevice, "SERIAL|NUMBER", "the cartridge to use, by serial number or number (see list)"},
    {"--json", kOptJson, "", "print a JSON report on standard output; the log on standard error"},
    {"--all", kOptAll, "", "every attached cartridge at once, each on a thread of its own"},
    {"--no-vault", kOptNoVault, "", "change SRAM without keeping it in the save vault first"},
};

// An option shared by commands on which it means different things has its
// help for those commands here; the others show the option table's.
struct OptionHelpFor {
  // Together with bit this is the key that OptionHelp looks for. An option with the same meaning
  // on all its commands needs no row.
  Command command;
  Option bit;
  std::string_view help;
};

constexpr OptionHelpFor kOptionHelpFor[] = {
    {Command::kSavesBackup, kOptBank, "only this SRAM bank, 0 to 31 (default: all 32 banks)"},
    {Command::kSavesRestore, kOptBank, "only this SRAM bank, 0 to 31 (default: all 32 banks)"},
    {Command::kSavesBackup, kOptOutput, "the saves file; - for standard output"},
    {Command::kDump, kOptBank, "the SRAM bank --saves writes, 0 to 31 (default 0)"},
};

// Matches the whole name, so a word such as "--bank=3" is not found until the part from '=' on has
// been cut off. The pointer leads into the constant table and stays valid for the whole run; null
// means there is no such option.
const OptionEntry* FindOption(std::string_view name) {
  const auto found =
      std::find_if(std::begin(kOptions), std::end(kOptions), [&](const OptionEntry& o) { return o.name == name; });
  return found == std::end(kOptions) ? nullptr : found;
}

// --json is added to the row's mask here, which is why no row names it. For info, whose mask is
// kOptDat, this accepts --dat and --json and refuses --bank.
bool Takes(const CommandEntry& entry, Option option) { return ((entry.options | kOptJson) & option) != 0; }

// The second words of the commands that group leads ("backup or restore"
// for "saves"); empty when it leads none.
std::string ActionsOf(std::string_view group) {
  std::vector<std::string_view> actions;
  for (const CommandEntry& entry : kCommands) {
    // The size test must come first, as it keeps the index group.size() inside the word. The test
    // for a space makes the group a whole word: "save" does not lead "saves backup", though the
    // text starts with it.
    if (entry.word.size() > group.size() && entry.word.starts_with(group) && entry.word[group.size()] == ' ')
      actions.push_back(entry.word.substr(group.size() + 1));
  }
  std::string text;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // For "saves" the three actions give "backup, restore or vault": nothing before the first, ",
    // " before the second, and " or " before the third, where i + 1 equals the count of 3.
    if (i > 0) text += i + 1 == actions.size() ? " or " : ", ";
    text += actions[i];
  }
  return text;
}

// The longest bank number taken: leading zeros are allowed, so that a bank
// written as a fixed-width field (printf "%03d") reads as the number it is,
// never as octal; a longer word is no bank a person or a script writes.
constexpr std::size_t kLongestBankText = 8;

std::optional<int> ParseBank(std::string_view text) {
  // These tests are what let std::stoi run without throwing: the text has one to eight digits and
  // nothing else, and the largest such number, 99999999, fits an int. The test for empty text is
  // needed because all_of is true for no characters. A sign or a space is refused too, so "-1" is
  // no bank.
  if (text.empty() || text.size() > kLongestBankText ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // "003" gives 3 and "08" gives 8, as std::stoi reads in base 10 unless told otherwise.
  const int bank = std::stoi(std::string(text));
  if (bank >= kSramBankCount) return std::nullopt;
  return bank;
}

UsageError Error(std::string message) { return UsageError{std::move(message)}; }

// Leaves the other fields as Arguments starts them; used for --help and --version, which skip the
// rest of the parse.
Arguments WithCommand(Command command) {
  Arguments args;
  args.command = command;
  return args;
}

}  // namespace

std::span<const CommandEntry> Commands() { return kCommands; }
std::span<const OptionEntry> Options() { return kOptions; }

// Looks for a row that matches both command and option before falling back on the general text.
// For --bank, dump gets its own line about --saves, while erase gets the table's "default 0; sram
// only".
std::string_view OptionHelp(const CommandEntry& entry, const OptionEntry& option) {
  for (const OptionHelpFor& own : kOptionHelpFor) {
    if (own.command == entry.command && own.bit == option.bit) return own.help;
  }
  return option.help;
}

// Compares with the full command word, the space in a two-word command included. "saves" alone
// therefore finds nothing, and null is the answer for a group's word as for an unknown one.
const CommandEntry* FindCommand(std::string_view word) {
  const auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandEntry& c) { return c.word == word; });
  return found == std::end(kCommands) ? nullptr : found;
}

// Tries the first word alone, then the first two joined by a space. wordsTaken may be null;
// otherwise it gets 1 for "read prg", 2 for "saves backup" and 0 when nothing matches. The command
// has to come first: with "--json read prg" the lookup fails, since options are not skipped.
const CommandEntry* FindCommandAtStart(std::span<const std::string> words, std::size_t* wordsTaken) {
  const CommandEntry* found = words.empty() ? nullptr : FindCommand(words[0]);
  std::size_t taken = 1;
  if (found == nullptr && words.size() >= 2) {
    found = FindCommand(words[0] + " " + words[1]);
    taken = 2;
  }
  if (wordsTaken != nullptr) *wordsTaken = found == nullptr ? 0 : taken;
  return found;
}

// Each Command value passed in must have a row in one of the two tables. The second search is
// dereferenced without a test for the end, so a new Command needs its row before this can be
// called with it.
const CommandEntry& EntryOf(Command command) {
  const auto named = [&](const CommandEntry& c) { return c.command == command; };
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands), named);
  if (found != std::end(kCommands)) return *found;
  return *std::find_if(std::begin(kProgramCommands), std::end(kProgramCommands), named);
}

// Works on the raw words, so it gives an answer even for a command line that ParseArguments would
// refuse. It stops at "--", after which "--json" is an operand like any other word.
bool WantsJson(std::span<const std::string> words) {
  for (std::size_t i = 0; i < words.size() && words[i] != "--"; ++i) {
    if (words[i] == "--json") return true;
    // The next word is an option's value ("-o --json" names a file).
    const OptionEntry* option = FindOption(words[i]);
    // Skipping the value mirrors how ParseOptions consumes it, and the two must stay in step.
    // "--bank=3" carries its value in the same word; FindOption does not know that spelling, so
    // nothing is skipped and the next word is still looked at.
    if (option != nullptr && !option->value.empty()) ++i;
  }
  return false;
}

namespace {

// "--help" (or "-h") and "--version" before "--", wherever they stand: the
// arguments they ask for; nothing when neither is there.
std::optional<Arguments> ProgramFlags(std::span<const std::string> words) {
  // The first "--" bounds the search, so "info -- --help" asks about a file named --help. Without
  // a "--" this is the end of the words.
  const auto end = std::find(words.begin(), words.end(), "--");
  if (std::any_of(words.begin(), end, [](const std::string& w) { return w == "--help" || w == "-h"; })) {
    Arguments help = WithCommand(Command::kHelp);
    // "read --help" sets the topic to read, because the command stands first. "--help read" finds
    // no command at the start and leaves helpTopic as it was.
    if (const CommandEntry* topic = FindCommandAtStart(words)) help.helpTopic = topic->command;
    help.json = WantsJson(words);
    return help;
  }
  // Reached only when no help flag was found, so --help wins over --version when both are there.
  if (std::find(words.begin(), end, "--version") != end) {
    Arguments version = WithCommand(Command::kVersion);
    version.json = WantsJson(words);
    return version;
  }
  return std::nullopt;
}

// Why words that name no command are none: a group's word ("saves") wants
// one of its actions after it.
UsageError NoCommandError(std::span<const std::string> words) {
  // Reads words[0] without a test, so the words must not be empty; ParseArguments has refused an
  // empty command line before it calls this.
  const std::string actions = ActionsOf(words[0]);
  if (actions.empty()) return Error("unknown command: " + words[0]);
  // "saves" and "saves --bank 3" both give "missing saves action: backup, restore or vault", since
  // an option is not taken for a mistyped action. "saves copy" goes on to the line below and is
  // named as unknown.
  if (words.size() < 2 || words[1].starts_with("-")) return Error("missing " + words[0] + " action: " + actions);
  return Error("unknown " + words[0] + " action: " + words[1] + " (" + actions + ")");
}

// A flag's effect on the arguments.
void SetFlag(Option bit, Arguments& args) {
  switch (bit) {
    case kOptNoErase: args.eraseOnWriting = false; break;
    case kOptVerify: args.verify = true; break;
    // Writes the same field as --verify. No row takes both options, so their order on a command
    // line cannot matter. It has an effect because ParseArguments turns verify on for flash before
    // the options are read.
    case kOptNoVerify: args.verify = false; break;
    case kOptCheck: args.check = true; break;
    case kOptErase: args.forceErase = true; break;
    case kOptJson: args.json = true; break;
    case kOptAll: args.all = true; break;
    case kOptNoVault: args.vault = false; break;
    case kOptSaves: args.saves = true; break;
    // Options that take a value do not come here, as ParseOptions sends them to SetValue.
    default: break;
  }
}

// An option's value in the arguments; the bank's stays text until the
// storage is known.
void SetValue(Option bit, const std::string& value, Arguments& args, std::optional<std::string>& bankText) {
  switch (bit) {
    // Kept as text because the storage word may follow the option, as in "write --bank 3 sram
    // FILE". CheckCombination decides later whether a bank is allowed at all, and only then reads
    // the number.
    case kOptBank: bankText = value; break;
    case kOptOutput: args.output = value; break;
    case kOptDat: args.dat = value; break;
    case kOptDevice: args.device = value; break;
    default: break;
  }
}

// The words after the command's: its options into args (the bank's as
// text), the other words into positionals.
std::optional<UsageError> ParseOptions(const CommandEntry& named, std::span<const std::string> words, Arguments& args,
                                       std::optional<std::string>& bankText, std::vector<std::string>& positionals) {
  // Holds option names with any "=value" already cut off, so "--bank=3 --bank 4" counts as the
  // same option given twice.
  std::vector<std::string> seen;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" and an empty word are operands, not options. Once "--" has been seen, every later
    // word is an operand too, which is how a file whose name starts with '-' can be given.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      positionals.push_back(word);
      continue;
    }
    if (word == "--") {
      // The "--" itself is dropped. A second one comes through the test above and becomes an
      // operand.
      optionsEnded = true;
      continue;
    }
    // A long option may carry its value after '=' ("--bank=3"); a short one
    // takes the next word only, so "-o=x" stays an unknown option.
    const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
    // Cuts at the first '=', so "--dat=a=b.dat" gives the option "--dat" and the value "a=b.dat".
    // Without an '=' equals is npos, and substr returns the whole word.
    const std::string option = word.substr(0, equals);
    std::optional<std::string> attached;
    // "--dat=" attaches an empty string, which is not the same as no value: the next word is not
    // taken in its place. CheckCombination later refuses empty values.
    if (equals != std::string::npos) attached = word.substr(equals + 1);
    const OptionEntry* entry = FindOption(option);
    if (entry == nullptr) return Error("unknown option: " + option);
    // An option that exists but is missing from the command's mask gets its own message, for
    // example "option --bank is not for flash".
    if (!Takes(named, entry->bit)) return Error("option " + option + " is not for " + std::string(named.word));
    if (std::find(seen.begin(), seen.end(), option) != seen.end()) return Error("option " + option + " given twice");
    seen.push_back(option);
    if (entry->value.empty()) {
      // Tests whether a value was attached, not whether it has text, so "--json=" is refused like
      // "--json=x".
      if (attached) return Error("option " + option + " takes no value");
      SetFlag(entry->bit, args);
      continue;
    }
    // Guards the ++i in the next statement, which would otherwise read past the last word.
    if (!attached && i + 1 >= words.size()) return Error("option " + option + " needs a value");
    // The next word is taken whatever it looks like: "-o -" and "-o --json" both set the output.
    // The ++i also keeps the loop from reading the value again as an option or operand.
    SetValue(entry->bit, attached ? *attached : words[++i], args, bankText);
  }
  return std::nullopt;
}

// The storage and the file the command takes, in that order, from the words
// that are no options; any word after them is an error.
std::optional<UsageError> ParseOperands(const CommandEntry& named, const std::vector<std::string>& positionals,
                                        Arguments& args) {
  // Index of the first operand not yet used. For "write prg game.bin" the storage takes operand 0
  // and the file operand 1; for "nes2bin game.nes" no storage is taken and the file is operand 0.
  std::size_t next = 0;
  if (named.takesStorage) {
    if (positionals.empty()) return Error("missing storage: prg, chr or sram");
    const std::string& storage = positionals[next++];
    if (storage == "prg")
      args.storage = Storage::kPrg;
    else if (storage == "chr")
      args.storage = Storage::kChr;
    else if (storage == "sram")
      args.storage = Storage::kSram;
    else
      return Error("unknown storage: " + storage + " (prg, chr or sram)");
  }
  if (named.takesFile) {
    // For a command that also takes a storage, next is 1 by now, so "verify prg" alone is reported
    // as a missing file.
    if (next >= positionals.size()) return Error("missing FILE");
    args.file = positionals[next++];
  }
  // "read prg extra" ends here: next is 1, two operands were given, and "extra" is the one
  // reported.
  if (next < positionals.size()) return Error("unexpected argument: " + positionals[next]);
  return std::nullopt;
}

// What the options say together: the bank where a bank goes, and no two
// options that exclude each other.
std::optional<UsageError> CheckCombination(const CommandEntry& named, const std::optional<std::string>& bankText,
                                           Arguments& args) {
  // Runs after ParseOperands because the answer depends on the storage word and on --saves, which
  // may stand anywhere after the command. Without --bank, bank and bankGiven are left as they
  // were.
  if (bankText) {
    if (args.command == Command::kDump && !args.saves) return Error("option --bank goes with --saves");
    // saves backup and saves restore take no storage word, yet pass this test because
    // ParseArguments has set their storage to SRAM. dump takes none either and is left out here,
    // its condition being --saves.
    if (args.command != Command::kDump && args.storage != Storage::kSram)
      return Error("option --bank is for sram only");
    const std::optional<int> bank = ParseBank(*bankText);
    if (!bank) return Error("bank must be a number from 0 to 31: " + *bankText);
    args.bank = *bank;
    // Tells "--bank 0" apart from no --bank at all, which the number alone cannot do. For saves
    // backup that is the difference between one bank and all 32.
    args.bankGiven = true;
  }
  // An -o with an empty word after it gets this far, since ParseOptions checks that a value is
  // there, not that it has text. The same holds for --dat and --device below.
  if (args.output && args.output->empty()) return Error("option -o needs a file name");
  // Both would go to standard output, one inside the other.
  if (args.json && args.output == "-") return Error("option --json cannot go with -o -");
  // Several cartridges never share one dump, nor one cartridge's choice.
  if (args.all && args.output == "-") return Error("option --all cannot go with -o -");
  // --all means every cartridge and --device means one, so neither could be followed without
  // ignoring the other.
  if (args.all && args.device) return Error("option --all cannot go with --device");
  if (args.dat && args.dat->empty()) return Error("option --dat needs a file name");
  if (args.device && args.device->empty()) return Error("option --device needs a serial number or a number");
  // ParseOperands has made sure that an operand was given, but the word itself may be empty, as
  // from an unset shell variable in quotes.
  if (args.file.empty() && named.takesFile) return Error("missing FILE");
  // "-" names standard output wherever the command line takes an output
  // (-o -), so dump never takes it for a file of that name. Nor does it
  // write there: the game file is named after the cartridge under --all and
  // its save goes beside it, which a stream has no name for.
  if (args.command == Command::kDump && args.file == "-")
    return Error("dump cannot write to standard output: name the game's file (./- names a file called -)");
  return std::nullopt;
}

}  // namespace

// On success the result holds checked values: a known command, a storage where the command takes
// one, and a bank inside the range if one was given. Whether a named file exists is not looked at
// here. Because the flags come first, "read --help" gives help instead of complaining about the
// missing storage.
std::variant<Arguments, UsageError> ParseArguments(std::span<const std::string> words) {
  // The program's flags first, wherever they stand before "--".
  if (std::optional<Arguments> flags = ProgramFlags(words)) return *flags;
  // Has to come before the command lookup fails, because NoCommandError reads the first word.
  if (words.empty()) return Error("no command given");
  // The count of words the command's name takes is also the index of the first word after it: 1
  // for "read", 2 for "saves restore".
  std::size_t firstOption = 0;
  const CommandEntry* named = FindCommandAtStart(words, &firstOption);
  if (named == nullptr) return NoCommandError(words);

  Arguments args;
  args.command = named->command;
  // These two commands have no storage word, and CheckCombination accepts --bank only where the
  // storage is SRAM. Without this line, "saves backup --bank 3" would depend on the storage that
  // Arguments starts with.
  if (args.command == Command::kSavesBackup || args.command == Command::kSavesRestore) args.storage = Storage::kSram;
  // Must stand before ParseOptions, so that --no-verify can turn it off again; set afterwards, it
  // would undo the option.
  if (args.command == Command::kFlash) args.verify = true;
  std::optional<std::string> bankText;
  std::vector<std::string> positionals;
  // Each step runs only if the one before it found nothing wrong. The order matters: ParseOptions
  // collects the operands that ParseOperands consumes, and CheckCombination needs what both have
  // filled in. With several mistakes on one line, only the first found is reported.
  std::optional<UsageError> error = ParseOptions(*named, words.subspan(firstOption), args, bankText, positionals);
  if (!error) error = ParseOperands(*named, positionals, args);
  if (!error) error = CheckCombination(*named, bankText, args);
  if (error) return *error;
  return args;
}

namespace {

// "quorvel-cli read prg|chr|sram [--bank N] [-o FILE]"; with the common
// options: "... [--device SERIAL|NUMBER] [--json]".
std::string SynopsisLine(const CommandEntry& entry, bool commonOptions) {
  // With commonOptions the options that the table's synopsis leaves out are added: --device and
  // --all where the row's mask has them, and --json on each line, matching what Takes accepts.
  std::string line = "quorvel-cli " + std::string(entry.word);
  // The help texts are appended piece by piece: GCC 12 warns (-Wrestrict,
  // wrongly) about "text" + std::string in an optimised build.
  if (!entry.synopsis.empty()) line.append(" ").append(entry.synopsis);
  if (!commonOptions) return line;
  if (entry.options & kOptDevice) line += " [--device SERIAL|NUMBER]";
  if (entry.options & kOptAll) line += " [--all]";
  return line + " [--json]";
}

// The column where an option's help starts, and the width no line of it
// goes past: a console 80 characters wide (the Windows default) shows each
// line as one, where a longer line would wrap to the console's first column.
constexpr std::size_t kOptionColumn = 26;
constexpr std::size_t kLineWidth = 79;

// The help broken between words into lines of at most kLineWidth characters,
// each after the first indented to column.
std::string WrappedHelp(std::string_view help, std::size_t column) {
  std::string text;
  // Starts at column rather than 0, because the caller has already filled the first line that far
  // with the option's name.
  std::size_t lineLength = column;
  while (!help.empty()) {
    const std::size_t end = help.find(' ');
    const std::string_view word = help.substr(0, end);
    // Moves past the word and one space, or empties help after the last word, which is what ends
    // the loop.
    help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    // The 1 is the space before the word. At length 70 a word of 8 characters still fits, as 70 +
    // 1 + 8 is 79, while one of 9 goes to the next line. A word is not moved when the line is
    // still empty, so one too long for any line stays where it is, with no blank line before it.
    if (lineLength > column && lineLength + 1 + word.size() > kLineWidth) {
      text.append("\n").append(column, ' ');
      lineLength = column;
    } else if (lineLength > column) {
      text += ' ';
      ++lineLength;
    }
    text += word;
    lineLength += word.size();
  }
  return text;
}

}  // namespace

std::string UsageText() {
  std::string text;
  for (const CommandEntry& entry : kCommands) {
    // The first line gets "Usage: " and the others seven spaces, the same width, so the commands
    // line up. The lines leave out the common options; the text after the loop mentions them once
    // for all.
    text += (text.empty() ? "Usage: " : "       ") + SynopsisLine(entry, false) + "\n";
  }
  text +=
      "       quorvel-cli COMMAND --help\n"
      "       quorvel-cli --help | --version\n"
      "Each command also takes --json; those on the cartridge --device SERIAL|NUMBER\n"
      "or --all.\n";
  return text;
}

// Takes the raw words of the command line that failed and looks the command up again, so it needs
// nothing from the parse. A known command gets its own usage line with the common options, a
// group's word one line for each of its actions, and anything else, an empty line included, just
// the pointer to --help.
std::string UsageErrorHint(std::span<const std::string> words) {
  if (const CommandEntry* named = FindCommandAtStart(words)) {
    std::string text = "Usage: ";
    text.append(SynopsisLine(*named, true)).append("\nTry 'quorvel-cli ").append(named->word).append(" --help'.\n");
    return text;
  }
  std::string text;
  if (!words.empty() && !ActionsOf(words[0]).empty()) {
    for (const CommandEntry& entry : kCommands) {
      // The added space keeps the match to whole words, as in ActionsOf. For "saves" this gives
      // three lines, the first led by "Usage: ".
      if (entry.word.starts_with(words[0] + " "))
        text.append(text.empty() ? "Usage: " : "       ").append(SynopsisLine(entry, true)).append("\n");
    }
  }
  return text + "Try 'quorvel-cli --help'.\n";
}

std::string HelpText() {
  std::string text =
      "quorvel-cli: the Quorvel cartridge tool from a terminal.\n"
      "\n"
      "Commands:\n";
  // The summaries start two spaces after the longest command word.
  std::size_t width = 0;
  // A pass of its own, since the width must be known before the first line is built. The longest
  // word is "saves restore" with 13 characters, so width is 15, and the summaries start after 17
  // characters with the two of indent.
  for (const CommandEntry& entry : kCommands) width = std::max(width, entry.word.size() + 2);
  for (const CommandEntry& entry : kCommands) {
    std::string word(entry.word);
    // Pads with spaces and cannot cut a word short, because width is at least two more than the
    // longest.
    word.resize(width, ' ');
    text += "  " + word + std::string(entry.summary) + "\n";
  }
  text +=
      "\n"
      "Storages: prg (PRG flash), chr (CHR flash), sram (one 8 KiB SRAM bank,\n"
      "chosen with --bank N or --bank=N, 0 to 31, default 0).\n"
      "\n"
      "'quorvel-cli COMMAND --help' tells more about one command.\n"
      "\n"
      "--device SERIAL|NUMBER picks a cartridge on the commands that use one (see\n"
      "list); without it they use the first, and say so when there are more.\n"
      "--all runs the command on every attached cartridge at once: each log line\n"
      "starts with the cartridge's serial number (\"[QV0001] \"), a dump's name ends\n"
      "with it (\"Dump PRG QV0001.bin\"), and a table closes the run. The exit\n"
      "status is 0 only when the command succeeded on every cartridge.\n"
      "--json, on every command, prints one JSON object on standard output when the\n"
      "command ends, and the log on standard error.\n"
      "\n"
      "The operations print the lines the window logs; progress goes to standard\n"
      "error when it is a terminal. Ctrl-C stops an operation as Cancel does;\n"
      "a second Ctrl-C quits at once.\n"
      "\n"
      "Exit status:\n"
      "  0    done: cartridge found, complete dump or write, verify passed,\n"
      "       conversion made, header shown, storage blank\n"
      "  1    not done: cartridge not found, transfer or file error, refused\n"
      "       conversion, failed verify, not an iNES image, storage not blank\n"
      "  2    usage error\n"
      "  130  interrupted by Ctrl-C\n";
  return text;
}

// Joins the synopsis, the details, the options the row accepts and the example. Details and
// example must end with a newline of their own: the "\n" before "Options:" and "Example:" is there
// to make the blank line, not to end the text before it.
std::string CommandHelpText(const CommandEntry& entry) {
  std::string text = "Usage: ";
  text.append(SynopsisLine(entry, true)).append("\n\n").append(entry.details).append("\nOptions:\n");
  for (const OptionEntry& option : kOptions) {
    // Uses the same test as ParseOptions, so the help lists just the options the parser accepts
    // for this command, --json among them.
    if (!Takes(entry, option.bit)) continue;
    std::string name(option.name);
    if (!option.value.empty()) name.append(" ").append(option.value);
    // Pads to 24 characters, which with the two of indent reaches kOptionColumn. "--device
    // SERIAL|NUMBER" is the longest at 22 and just fits with its two spaces. A longer name would
    // keep the two spaces but push its help past the column, and WrappedHelp, which counts from
    // kOptionColumn, would then let the first line grow too long.
    name.resize(std::max<std::size_t>(name.size() + 2, kOptionColumn - 2), ' ');
    text.append("  ").append(name).append(WrappedHelp(OptionHelp(entry, option), kOptionColumn)).append("\n");
  }
  return text.append("\nExample:\n").append(entry.example);
}

}  // namespace quorvel::cli

// The command line of quorvel-cli: what the user asked for, or why the words
// given are not a command. One table (Commands()) names every command with
// its handler, operands, options, help and example; parsing, running, the
// per-command help and the overview all come from it, so a command added
// there gets them all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "link/storage.h"

namespace quorvel::cli {

struct Arguments;
struct CommandReport;
struct CommandRun;

// Runs a command once its words are parsed: returns its exit status and
// fills its report (all but the command's name, which comes from its row).
using CommandHandler = int (*)(const Arguments& args, const CommandRun& run, CommandReport& report);

enum class Command {
  kDetect,
  kRead,
  kErase,
  kWrite,
  kVerify,
  kNesToBin,
  kNromToMmc3,
  kInfo,
  kList,
  kHelp,
  kVersion,
  kFlash,
  kSavesBackup,
  kSavesRestore,
  kSavesVault,
  kBlankCheck,
  kDump,
  kIdentify,
};

// The options, as bits: a command's entry says which it takes.
enum Option : std::uint32_t {
  kOptBank = 1u << 0,
  kOptOutput = 1u << 1,
  kOptNoErase = 1u << 2,
  kOptVerify = 1u << 3,
  kOptDat = 1u << 4,
  kOptDevice = 1u << 5,  // every command that talks to the cartridge
  kOptJson = 1u << 6,    // every command
  kOptNoVerify = 1u << 7,
  kOptCheck = 1u << 8,
  kOptAll = 1u << 9,  // the commands on a cartridge, but list
  kOptErase = 1u << 10,
  kOptNoVault = 1u << 11,
  kOptSaves = 1u << 12,
};

struct OptionEntry {
  std::string_view name;  // "--bank", "-o"
  Option bit;
  std::string_view value;  // the value's name in the help ("N"); empty: a flag
  std::string_view help;   // one line; a command may have its own (OptionHelp)
};

struct CommandEntry {
  std::string_view word;  // "read"; two words for a command of a group ("saves backup")
  Command command;
  CommandHandler handler;
  bool takesStorage;
  bool takesFile;
  std::uint32_t options;      // Option bits; kOptJson is added for every command
  std::string_view synopsis;  // what follows the word in the usage ("prg|chr|sram [--bank N] [-o FILE]")
  std::string_view summary;   // one line for the overview
  std::string_view details;   // the per-command help's paragraph, lines ending in '\n'
  std::string_view example;   // one or more command lines with a comment, lines ending in '\n'
};

// Every command, in the order the help lists them.
std::span<const CommandEntry> Commands();
// Every option, in the order the help lists them.
std::span<const OptionEntry> Options();
// The option's help line on that command: the command's own where the option
// means something else there ("--bank" on "saves backup"), else the option's.
std::string_view OptionHelp(const CommandEntry& entry, const OptionEntry& option);

struct Arguments {
  Command command = Command::kHelp;
  // kHelp: the command whose help was asked for ("read --help"); none: the
  // overview.
  std::optional<Command> helpTopic;
  // The window's "Storage Type:" and "SRAM Bank:" (read, erase, write,
  // verify, blank-check; saves work on SRAM).
  link::Storage storage = link::Storage::kPrg;
  int bank = 0;
  bool bankGiven = false;             // --bank was given: saves work on that one bank
  std::optional<std::string> output;  // read and saves backup -o FILE
  bool eraseOnWriting = true;         // write, unless --no-erase
  bool verify = false;                // write --verify; flash unless --no-verify
  bool check = false;                 // erase --check: a blank check after the wait
  bool forceErase = false;            // flash --erase: erase whatever the flash holds
  std::string file;                   // write, verify, nes2bin, nrom2mmc3, info, flash, saves restore, dump
  std::optional<std::string> device;  // --device SERIAL|NUMBER
  std::optional<std::string> dat;     // --dat FILE
  bool json = false;                  // --json
  bool all = false;                   // --all: every attached cartridge at once
  bool vault = true;                  // erase, write, saves restore: keep SRAM in the vault first, unless --no-vault
  bool saves = false;                 // dump --saves: the SRAM bank too
};

struct UsageError {
  std::string message;  // one line, without the program's name
};

// Parses the words after the program's name. "--help" (or "-h") and
// "--version" win wherever they stand before "--"; after a command's word,
// "--help" asks for that command's help. "--" ends the options, so that a
// file name may start with '-'. The bank is a decimal number 0 to 31 and is
// allowed for sram only (and for dump with --saves); each option may be given once. A long option's value
// follows it as the next word or after '=' ("--bank=3"); -o takes the next
// word.
std::variant<Arguments, UsageError> ParseArguments(std::span<const std::string> words);

// Whether the words ask for --json (before "--", and not as the value of an
// option: "-o --json" names a file), also when they are no command, so that
// a usage error is reported in JSON too.
bool WantsJson(std::span<const std::string> words);

// The command of that word (or of those two words, "saves backup"); null for
// none.
const CommandEntry* FindCommand(std::string_view word);
// The command the words start with, one word or two; null for none. words
// taken says how many words name it.
const CommandEntry* FindCommandAtStart(std::span<const std::string> words, std::size_t* wordsTaken = nullptr);
// The row of any command, help and version included (whose rows no list of
// commands shows).
const CommandEntry& EntryOf(Command command);

// Every command's synopsis, as the overview shows them.
std::string UsageText();
// What follows a usage error's message: the synopsis of the command the words
// name (of each command of the group, for a group's word alone, "saves") and
// the command whose help tells more ("Try 'quorvel-cli read --help'."); for
// words that name no command, only the overview's.
std::string UsageErrorHint(std::span<const std::string> words);
// The synopsis, what each command does, the common options and the exit
// statuses.
std::string HelpText();
// One command's synopsis, what it does, its options and an example.
std::string CommandHelpText(const CommandEntry& entry);

}  // namespace quorvel::cli

// The command line of quorvel-cli: what the user asked for, or why the words
// given are not a command.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "link/storage.h"

namespace quorvel::cli {

enum class Command {
  kDetect, kRead, kErase, kWrite, kVerify, kNesToBin, kNromToMmc3, kInfo, kHelp, kVersion,
  kFlash, kSavesBackup, kSavesRestore, kBlankCheck,
};

struct Arguments {
  Command command = Command::kHelp;
  // The window's "Storage Type:" and "SRAM Bank:" (read, erase, write,
  // verify, blank-check; saves work on SRAM).
  Storage storage = Storage::kPrg;
  int bank = 0;
  bool bankGiven = false;             // --bank was given: saves work on that one bank
  std::optional<std::string> output;  // read and saves backup -o FILE
  bool eraseOnWriting = true;         // write, unless --no-erase
  bool verify = false;                // write --verify; flash unless --no-verify
  bool check = false;                 // erase --check: a blank check after the wait
  std::string file;                   // write, verify, nes2bin, nrom2mmc3, info, flash, saves restore
};

struct UsageError {
  std::string message;  // one line, without the program's name
};

// Parses the words after the program's name. "--help" (or "-h") and
// "--version" win wherever they stand before "--"; "--" ends the options, so
// that a file name may start with '-'. The bank is a decimal number 0 to 31
// and is allowed for sram only; each option may be given once. A long option's
// value follows it as the next word or after '=' ("--bank=3"); -o takes the
// next word.
std::variant<Arguments, UsageError> ParseArguments(std::span<const std::string> words);

// The synopsis, printed with every usage error.
std::string_view UsageText();
// The synopsis, what each command does, and the exit statuses.
std::string_view HelpText();

}  // namespace quorvel::cli

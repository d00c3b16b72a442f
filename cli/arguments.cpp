#include "cli/arguments.h"

#include <algorithm>
#include <vector>

namespace quorvel::cli {

namespace {

struct CommandName {
  std::string_view word;
  Command command;
  bool takesStorage;
  bool takesFile;
};

constexpr CommandName kCommands[] = {
    {"detect", Command::kDetect, false, false},   {"read", Command::kRead, true, false},
    {"erase", Command::kErase, true, false},      {"write", Command::kWrite, true, true},
    {"verify", Command::kVerify, true, true},     {"nes2bin", Command::kNesToBin, false, true},
    {"nrom2mmc3", Command::kNromToMmc3, false, true}, {"info", Command::kInfo, false, true},
    {"flash", Command::kFlash, false, true},       {"saves backup", Command::kSavesBackup, false, false},
    {"saves restore", Command::kSavesRestore, false, true}, {"blank-check", Command::kBlankCheck, true, false},
};

// The commands of two words ("saves backup"): the first word, and what may follow it.
constexpr std::string_view kSavesWord = "saves";

// Which options each command takes.
bool TakesOption(Command command, std::string_view option) {
  if (option == "--bank") return command == Command::kRead || command == Command::kErase ||
                                 command == Command::kWrite || command == Command::kVerify ||
                                 command == Command::kBlankCheck || command == Command::kSavesBackup ||
                                 command == Command::kSavesRestore;
  if (option == "-o") return command == Command::kRead || command == Command::kSavesBackup;
  if (option == "--no-erase" || option == "--verify") return command == Command::kWrite;
  if (option == "--no-verify") return command == Command::kFlash;
  if (option == "--check") return command == Command::kErase;
  return false;
}

bool IsKnownOption(std::string_view word) {
  return word == "--bank" || word == "-o" || word == "--no-erase" || word == "--verify" || word == "--no-verify" ||
         word == "--check";
}

bool IsFlag(std::string_view option) {
  return option == "--no-erase" || option == "--verify" || option == "--no-verify" || option == "--check";
}

std::optional<int> ParseBank(std::string_view text) {
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int bank = std::stoi(std::string(text));
  if (bank >= kSramBankCount) return std::nullopt;
  return bank;
}

UsageError Error(std::string message) { return UsageError{std::move(message)}; }

Arguments WithCommand(Command command) {
  Arguments args;
  args.command = command;
  return args;
}

}  // namespace

std::variant<Arguments, UsageError> ParseArguments(std::span<const std::string> words) {
  // The global flags first, wherever they stand before "--".
  const auto end = std::find(words.begin(), words.end(), "--");
  if (std::any_of(words.begin(), end, [](const std::string& w) { return w == "--help" || w == "-h"; }))
    return WithCommand(Command::kHelp);
  if (std::find(words.begin(), end, "--version") != end) return WithCommand(Command::kVersion);

  if (words.empty()) return Error("no command given");
  std::string commandWord = words[0];
  std::size_t firstOption = 1;
  if (commandWord == kSavesWord) {
    if (words.size() < 2 || words[1].starts_with("-")) return Error("missing saves action: backup or restore");
    if (words[1] != "backup" && words[1] != "restore")
      return Error("unknown saves action: " + words[1] + " (backup or restore)");
    commandWord += " " + words[1];
    firstOption = 2;
  }
  const auto named = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandName& c) { return c.word == commandWord; });
  if (named == std::end(kCommands)) return Error("unknown command: " + words[0]);

  Arguments args;
  args.command = named->command;
  if (args.command == Command::kSavesBackup || args.command == Command::kSavesRestore) args.storage = Storage::kSram;
  if (args.command == Command::kFlash) args.verify = true;
  std::optional<std::string> bankText;
  std::vector<std::string> positionals;
  std::vector<std::string> seen;
  bool optionsEnded = false;
  for (std::size_t i = firstOption; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      positionals.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // A long option may carry its value after '=' ("--bank=3"); a short one
    // takes the next word only, so "-o=x" stays an unknown option.
    const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
    const std::string option = word.substr(0, equals);
    std::optional<std::string> attached;
    if (equals != std::string::npos) attached = word.substr(equals + 1);
    if (!IsKnownOption(option)) return Error("unknown option: " + option);
    if (!TakesOption(args.command, option)) return Error("option " + option + " is not for " + commandWord);
    if (std::find(seen.begin(), seen.end(), option) != seen.end()) return Error("option " + option + " given twice");
    seen.push_back(option);
    if (IsFlag(option)) {
      if (attached) return Error("option " + option + " takes no value");
      if (option == "--no-erase") args.eraseOnWriting = false;
      else if (option == "--verify") args.verify = true;
      else if (option == "--no-verify") args.verify = false;
      else args.check = true;
    } else {  // the two options with a value
      if (!attached && i + 1 >= words.size()) return Error("option " + option + " needs a value");
      const std::string value = attached ? *attached : words[++i];
      if (option == "--bank") bankText = value;
      else args.output = value;
    }
  }

  std::size_t next = 0;
  if (named->takesStorage) {
    if (positionals.empty()) return Error("missing storage: prg, chr or sram");
    const std::string& storage = positionals[next++];
    if (storage == "prg") args.storage = Storage::kPrg;
    else if (storage == "chr") args.storage = Storage::kChr;
    else if (storage == "sram") args.storage = Storage::kSram;
    else return Error("unknown storage: " + storage + " (prg, chr or sram)");
  }
  if (named->takesFile) {
    if (next >= positionals.size()) return Error("missing FILE");
    args.file = positionals[next++];
  }
  if (next < positionals.size()) return Error("unexpected argument: " + positionals[next]);

  if (bankText) {
    if (args.storage != Storage::kSram) return Error("option --bank is for sram only");
    const std::optional<int> bank = ParseBank(*bankText);
    if (!bank) return Error("bank must be a number from 0 to 31: " + *bankText);
    args.bank = *bank;
    args.bankGiven = true;
  }
  if (args.output && args.output->empty()) return Error("option -o needs a file name");
  if (args.file.empty() && named->takesFile) return Error("missing FILE");
  return args;
}

std::string_view UsageText() {
  return "Usage: quorvel-cli detect\n"
         "       quorvel-cli read  prg|chr|sram [--bank N] [-o FILE]\n"
         "       quorvel-cli erase prg|chr|sram [--bank N] [--check]\n"
         "       quorvel-cli write prg|chr|sram [--bank N] [--no-erase] [--verify] FILE\n"
         "       quorvel-cli verify prg|chr|sram [--bank N] FILE\n"
         "       quorvel-cli nes2bin FILE\n"
         "       quorvel-cli nrom2mmc3 FILE\n"
         "       quorvel-cli info FILE\n"
         "       quorvel-cli flash [--no-verify] GAME.nes\n"
         "       quorvel-cli saves backup [--bank N] [-o FILE]\n"
         "       quorvel-cli saves restore [--bank N] FILE\n"
         "       quorvel-cli blank-check prg|chr|sram [--bank N]\n"
         "       quorvel-cli --help | --version\n";
}

std::string_view HelpText() {
  return "quorvel-cli: the Quorvel cartridge tool from a terminal.\n"
         "\n"
         "Commands:\n"
         "  detect       check that the cartridge answers\n"
         "  read         dump a storage to FILE (-o), by default to \"Dump PRG.bin\",\n"
         "               \"Dump CHR.bin\" or \"Dump SRAM Bank N.srm\" in the current folder;\n"
         "               a complete dump ends with its CRC32 and SHA-1\n"
         "  erase        erase a storage (PRG and CHR take 45 seconds, an SRAM bank 2);\n"
         "               --check runs blank-check after the wait\n"
         "  write        program a storage from FILE, erasing it first unless --no-erase;\n"
         "               --verify reads it back afterwards and compares\n"
         "  verify       read a storage back over the length of FILE and compare\n"
         "  nes2bin      convert an iNES image to raw PRG and CHR binaries beside it\n"
         "  nrom2mmc3    expand an NROM image to 128 KiB MMC3 PRG and CHR binaries\n"
         "  info         show the iNES header of FILE and the CRC32 of its PRG and CHR\n"
         "  flash        put an iNES game (mapper 0, 1 or 4, with CHR ROM) on the\n"
         "               cartridge: erase and write PRG, erase and write CHR, read\n"
         "               both back and compare (unless --no-verify), then print their\n"
         "               CRC32 and SHA-1; mapper 0 is laid out as nrom2mmc3 does\n"
         "  saves backup\n"
         "               read all 32 SRAM banks (or --bank N) into one file, by\n"
         "               default a new \"Saves <date> <time>.srm\" in the current\n"
         "               folder; -o - writes it to standard output\n"
         "  saves restore\n"
         "               write a saves file back bank by bank and verify each bank;\n"
         "               262144 bytes (8192 with --bank N), any other size is refused\n"
         "  blank-check  read a storage and say whether it is all 0xFF (erased)\n"
         "\n"
         "Storages: prg (PRG flash), chr (CHR flash), sram (one 8 KiB SRAM bank,\n"
         "chosen with --bank N or --bank=N, 0 to 31, default 0).\n"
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
}

}  // namespace quorvel::cli

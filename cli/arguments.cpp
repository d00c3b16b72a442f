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
};

// Which options each command takes.
bool TakesOption(Command command, std::string_view option) {
  if (option == "--bank") return command == Command::kRead || command == Command::kErase ||
                                 command == Command::kWrite || command == Command::kVerify;
  if (option == "-o") return command == Command::kRead;
  if (option == "--no-erase" || option == "--verify") return command == Command::kWrite;
  return false;
}

bool IsKnownOption(std::string_view word) {
  return word == "--bank" || word == "-o" || word == "--no-erase" || word == "--verify";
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
  const auto named = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandName& c) { return c.word == words[0]; });
  if (named == std::end(kCommands)) return Error("unknown command: " + words[0]);

  Arguments args;
  args.command = named->command;
  std::optional<std::string> bankText;
  std::vector<std::string> positionals;
  std::vector<std::string> seen;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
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
    if (!TakesOption(args.command, option)) return Error("option " + option + " is not for " + words[0]);
    if (std::find(seen.begin(), seen.end(), option) != seen.end()) return Error("option " + option + " given twice");
    seen.push_back(option);
    if (option == "--no-erase" || option == "--verify") {
      if (attached) return Error("option " + option + " takes no value");
      if (option == "--no-erase") args.eraseOnWriting = false;
      else args.verify = true;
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
  }
  if (args.output && args.output->empty()) return Error("option -o needs a file name");
  if (args.file.empty() && named->takesFile) return Error("missing FILE");
  return args;
}

std::string_view UsageText() {
  return "Usage: quorvel-cli detect\n"
         "       quorvel-cli read  prg|chr|sram [--bank N] [-o FILE]\n"
         "       quorvel-cli erase prg|chr|sram [--bank N]\n"
         "       quorvel-cli write prg|chr|sram [--bank N] [--no-erase] [--verify] FILE\n"
         "       quorvel-cli verify prg|chr|sram [--bank N] FILE\n"
         "       quorvel-cli nes2bin FILE\n"
         "       quorvel-cli nrom2mmc3 FILE\n"
         "       quorvel-cli info FILE\n"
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
         "  erase        erase a storage (PRG and CHR take 45 seconds, an SRAM bank 2)\n"
         "  write        program a storage from FILE, erasing it first unless --no-erase;\n"
         "               --verify reads it back afterwards and compares\n"
         "  verify       read a storage back over the length of FILE and compare\n"
         "  nes2bin      convert an iNES image to raw PRG and CHR binaries beside it\n"
         "  nrom2mmc3    expand an NROM image to 128 KiB MMC3 PRG and CHR binaries\n"
         "  info         show the iNES header of FILE and the CRC32 of its PRG and CHR\n"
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
         "       conversion made, header shown\n"
         "  1    not done: cartridge not found, transfer or file error, refused\n"
         "       conversion, failed verify, not an iNES image\n"
         "  2    usage error\n"
         "  130  interrupted by Ctrl-C\n";
}

}  // namespace quorvel::cli

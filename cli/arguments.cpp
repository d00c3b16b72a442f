#include "cli/arguments.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace quorvel::cli {

namespace {

constexpr std::uint32_t kOnCartridge = kOptDevice | kOptAll;

constexpr CommandSpec kCommands[] = {
    {"detect", Command::kDetect, false, false, kOnCartridge, "", "check that the cartridge answers",
     "Sends a pattern to the cartridge and checks that it comes back unchanged.\n",
     "# Is the cartridge there?\n"
     "quorvel-cli detect\n"},
    {"read", Command::kRead, true, false, kOnCartridge | kOptBank | kOptOutput, "prg|chr|sram [--bank N] [-o FILE]",
     "dump a storage to FILE",
     "Dumps the storage to FILE, by default to \"Dump PRG.bin\", \"Dump CHR.bin\" or\n"
     "\"Dump SRAM Bank N.srm\" in the current folder (an existing file of that name\n"
     "is replaced); -o - writes the dump to standard output and the log to standard\n"
     "error. A complete dump ends with its CRC32 and SHA-1.\n",
     "# Dump SRAM bank 3 to save.srm.\n"
     "quorvel-cli read sram --bank 3 -o save.srm\n"},
    {"erase", Command::kErase, true, false, kOnCartridge | kOptBank, "prg|chr|sram [--bank N]", "erase a storage",
     "Erases the storage to 0xFF: PRG and CHR take 45 seconds, an SRAM bank 2.\n",
     "# Erase one SRAM bank.\n"
     "quorvel-cli erase sram --bank 3\n"},
    {"write", Command::kWrite, true, true, kOnCartridge | kOptBank | kOptNoErase | kOptVerify,
     "prg|chr|sram [--bank N] [--no-erase] [--verify] FILE", "program a storage from FILE",
     "Programs the storage from FILE, erasing it first unless --no-erase; --verify\n"
     "reads it back afterwards and compares it with the bytes sent. An image larger\n"
     "than the storage, or an empty one, is refused before anything is erased.\n",
     "# Program a build, erasing first, and read it back.\n"
     "quorvel-cli write prg --verify \"game.nes PRG.bin\"\n"},
    {"verify", Command::kVerify, true, true, kOnCartridge | kOptBank, "prg|chr|sram [--bank N] FILE",
     "compare a storage with FILE",
     "Reads the storage back over the length of FILE and compares; prints\n"
     "\"Verify: OK\" or the first cartridge address that differs.\n",
     "# Compare the CHR flash with a file.\n"
     "quorvel-cli verify chr \"game.nes CHR.bin\"\n"},
    {"nes2bin", Command::kNesToBin, false, true, 0, "FILE", "convert an iNES image to raw PRG and CHR binaries",
     "Strips the iNES header: writes \"FILE PRG.bin\" and \"FILE CHR.bin\" beside FILE\n"
     "when header byte 6 is exactly 0x40 or 0x10, \"FILE.bin\" for any other image.\n",
     "quorvel-cli nes2bin game.nes\n"},
    {"nrom2mmc3", Command::kNromToMmc3, false, true, 0, "FILE", "expand an NROM image to MMC3 binaries",
     "Expands an NROM image to 128 KiB MMC3 PRG and CHR binaries beside FILE:\n"
     "\"FILE MMC3 PRG.bin\" and \"FILE MMC3 CHR.bin\".\n",
     "quorvel-cli nrom2mmc3 tune.nes\n"},
    {"info", Command::kInfo, false, true, kOptDat, "[--dat DAT] FILE", "show the iNES header of FILE",
     "Shows the iNES header of FILE and the CRC32 of its PRG and CHR ROM. With\n"
     "--dat it looks the image's data (without header and trainer) up in a No-Intro\n"
     "DAT file (logiqx XML), by SHA-1 and CRC32, and names the game.\n",
     "quorvel-cli info game.nes\n"
     "# Name the game from a No-Intro DAT.\n"
     "quorvel-cli info --dat \"Nintendo - NES.dat\" game.nes\n"},
    {"list", Command::kList, false, false, 0, "", "list the attached cartridges",
     "Prints one line per attached cartridge: its number, its serial number (the\n"
     "USB port chain, marked by '&', for one without) and its device path. Either\n"
     "the number or the serial number picks it with --device. With none attached it\n"
     "prints nothing and says \"No cartridge attached.\" on standard error; the exit\n"
     "status is 0 all the same.\n",
     "quorvel-cli list\n"
     "#   1 QV0001 \\\\?\\usb#vid_0a3c&pid_0004#QV0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\n"
     "quorvel-cli read prg --device QV0001\n"},
};

constexpr OptionSpec kOptions[] = {
    {"--bank", kOptBank, "N", "the SRAM bank, 0 to 31 (default 0; sram only)"},
    {"-o", kOptOutput, "FILE", "the file the dump goes to; - for standard output"},
    {"--no-erase", kOptNoErase, "", "program without erasing first"},
    {"--verify", kOptVerify, "", "read the storage back afterwards and compare"},
    {"--dat", kOptDat, "DAT", "look the game up in this No-Intro DAT file"},
    {"--device", kOptDevice, "SERIAL|NUMBER", "the cartridge to use, by serial number or number (see list)"},
    {"--json", kOptJson, "", "print a JSON report on standard output; the log on standard error"},
    {"--all", kOptAll, "", "every attached cartridge at once, each on a thread of its own"},
};

const OptionSpec* FindOption(std::string_view name) {
  const auto found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const OptionSpec& o) { return o.name == name; });
  return found == std::end(kOptions) ? nullptr : found;
}

bool Takes(const CommandSpec& spec, Option option) { return ((spec.options | kOptJson) & option) != 0; }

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

std::span<const CommandSpec> Commands() { return kCommands; }
std::span<const OptionSpec> Options() { return kOptions; }

const CommandSpec* FindCommand(std::string_view word) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandSpec& c) { return c.word == word; });
  return found == std::end(kCommands) ? nullptr : found;
}

const CommandSpec& SpecOf(Command command) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandSpec& c) { return c.command == command; });
  return *found;  // help and version have no entry and never get here
}

bool WantsJson(std::span<const std::string> words) {
  const auto end = std::find(words.begin(), words.end(), "--");
  return std::any_of(words.begin(), end, [](const std::string& w) { return w == "--json"; });
}

std::variant<Arguments, UsageError> ParseArguments(std::span<const std::string> words) {
  // The global flags first, wherever they stand before "--".
  const auto end = std::find(words.begin(), words.end(), "--");
  if (std::any_of(words.begin(), end, [](const std::string& w) { return w == "--help" || w == "-h"; })) {
    Arguments help = WithCommand(Command::kHelp);
    if (const CommandSpec* topic = words.empty() ? nullptr : FindCommand(words[0])) help.helpTopic = topic->command;
    help.json = WantsJson(words);
    return help;
  }
  if (std::find(words.begin(), end, "--version") != end) {
    Arguments version = WithCommand(Command::kVersion);
    version.json = WantsJson(words);
    return version;
  }

  if (words.empty()) return Error("no command given");
  const CommandSpec* named = FindCommand(words[0]);
  if (named == nullptr) return Error("unknown command: " + words[0]);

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
    const OptionSpec* spec = FindOption(option);
    if (spec == nullptr) return Error("unknown option: " + option);
    if (!Takes(*named, spec->bit)) return Error("option " + option + " is not for " + words[0]);
    if (std::find(seen.begin(), seen.end(), option) != seen.end()) return Error("option " + option + " given twice");
    seen.push_back(option);
    if (spec->value.empty()) {
      if (attached) return Error("option " + option + " takes no value");
      switch (spec->bit) {
        case kOptNoErase: args.eraseOnWriting = false; break;
        case kOptVerify: args.verify = true; break;
        case kOptJson: args.json = true; break;
        case kOptAll: args.all = true; break;
        default: break;
      }
      continue;
    }
    if (!attached && i + 1 >= words.size()) return Error("option " + option + " needs a value");
    const std::string value = attached ? *attached : words[++i];
    switch (spec->bit) {
      case kOptBank: bankText = value; break;
      case kOptOutput: args.output = value; break;
      case kOptDat: args.dat = value; break;
      case kOptDevice: args.device = value; break;
      default: break;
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
  // Both would go to standard output, one inside the other.
  if (args.json && args.output == "-") return Error("option --json cannot go with -o -");
  // Several cartridges never share one dump, nor one cartridge's choice.
  if (args.all && args.output == "-") return Error("option --all cannot go with -o -");
  if (args.all && args.device) return Error("option --all cannot go with --device");
  if (args.dat && args.dat->empty()) return Error("option --dat needs a file name");
  if (args.device && args.device->empty()) return Error("option --device needs a serial number or a number");
  if (args.file.empty() && named->takesFile) return Error("missing FILE");
  return args;
}

namespace {

// "quorvel-cli read prg|chr|sram [--bank N] [-o FILE]"; with the common
// options: "... [--device SERIAL|NUMBER] [--json]".
std::string SynopsisLine(const CommandSpec& spec, bool commonOptions) {
  std::string line = "quorvel-cli " + std::string(spec.word);
  if (!spec.synopsis.empty()) line += " " + std::string(spec.synopsis);
  if (!commonOptions) return line;
  if (spec.options & kOptDevice) line += " [--device SERIAL|NUMBER]";
  if (spec.options & kOptAll) line += " [--all]";
  return line + " [--json]";
}

}  // namespace

std::string UsageText() {
  std::string text;
  for (const CommandSpec& spec : kCommands) {
    text += (text.empty() ? "Usage: " : "       ") + SynopsisLine(spec, false) + "\n";
  }
  text +=
      "       quorvel-cli COMMAND --help\n"
      "       quorvel-cli --help | --version\n"
      "Each command also takes --json; those on the cartridge --device SERIAL|NUMBER\n"
      "or --all.\n";
  return text;
}

std::string HelpText() {
  std::string text =
      "quorvel-cli: the Quorvel cartridge tool from a terminal.\n"
      "\n"
      "Commands:\n";
  for (const CommandSpec& spec : kCommands) {
    std::string word(spec.word);
    word.resize(std::max<std::size_t>(word.size() + 1, 13), ' ');
    text += "  " + word + std::string(spec.summary) + "\n";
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
      "       conversion made, header shown\n"
      "  1    not done: cartridge not found, transfer or file error, refused\n"
      "       conversion, failed verify, not an iNES image\n"
      "  2    usage error\n"
      "  130  interrupted by Ctrl-C\n";
  return text;
}

std::string CommandHelpText(const CommandSpec& spec) {
  std::string text = "Usage: " + SynopsisLine(spec, true) + "\n\n" + std::string(spec.details) + "\nOptions:\n";
  for (const OptionSpec& option : kOptions) {
    if (!Takes(spec, option.bit)) continue;
    std::string name(option.name);
    if (!option.value.empty()) name += " " + std::string(option.value);
    name.resize(std::max<std::size_t>(name.size() + 2, 24), ' ');
    text += "  " + name + std::string(option.help) + "\n";
  }
  return text + "\nExample:\n" + std::string(spec.example);
}

}  // namespace quorvel::cli

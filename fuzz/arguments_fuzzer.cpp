// libFuzzer target over the command line parser. Each input is split at its
// zero bytes into words (a first byte below 32 picks one of the commands'
// words to start with, so that every command is reached), parsed, and the
// result checked against the command table: a usage error is one line; an
// accepted command takes only the options and operands its entry gives it,
// with a bank from 0 to 31 only where a bank is allowed, a file where it
// takes one, and never two things that cannot go together.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/arguments.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace quorvel;
using namespace quorvel::cli;

struct Tally {
  std::size_t usage = 0, help = 0, version = 0, commands = 0;
  ~Tally() {
    std::fprintf(stderr, "arguments_fuzzer outcomes: usage error %zu, help %zu, version %zu, a command %zu\n", usage,
                 help, version, commands);
  }
} tally;

bool Takes(const CommandEntry& entry, Option option) { return ((entry.options | kOptJson) & option) != 0; }

void CheckArguments(const Arguments& args) {
  const CommandEntry& entry = EntryOf(args.command);
  FUZZ_CHECK(args.bank >= 0 && args.bank <= 31);
  if (args.bankGiven) {
    FUZZ_CHECK(Takes(entry, kOptBank));
    FUZZ_CHECK(args.storage == link::Storage::kSram || (args.command == Command::kDump && args.saves));
  } else {
    FUZZ_CHECK(args.bank == 0);
  }
  FUZZ_CHECK(entry.takesFile != args.file.empty());
  if (args.output) FUZZ_CHECK(Takes(entry, kOptOutput) && !args.output->empty());
  if (args.dat) FUZZ_CHECK(Takes(entry, kOptDat) && !args.dat->empty());
  if (args.device) FUZZ_CHECK(Takes(entry, kOptDevice) && !args.device->empty() && !args.all);
  if (args.all) FUZZ_CHECK(Takes(entry, kOptAll) && args.output != "-");
  if (args.saves) FUZZ_CHECK(Takes(entry, kOptSaves));
  if (args.check) FUZZ_CHECK(Takes(entry, kOptCheck));
  if (!args.eraseOnWriting) FUZZ_CHECK(Takes(entry, kOptNoErase));
  if (args.json) FUZZ_CHECK(args.output != "-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::size_t at = 0;
  if (size > 0 && data[0] < 32) {
    const std::span<const CommandEntry> commands = Commands();
    const std::string word(commands[data[0] % commands.size()].word);
    // "saves backup" is two words.
    const std::size_t space = word.find(' ');
    words.push_back(word.substr(0, space));
    if (space != std::string::npos) words.push_back(word.substr(space + 1));
    at = 1;
  }
  std::string word;
  for (; at < size; ++at) {
    if (data[at] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[at]);
    }
  }
  if (!word.empty()) words.push_back(word);

  const auto parsed = ParseArguments(words);
  if (const UsageError* error = std::get_if<UsageError>(&parsed)) {
    ++tally.usage;
    FUZZ_CHECK(!error->message.empty());
    return 0;
  }
  const Arguments& args = std::get<Arguments>(parsed);
  FUZZ_CHECK(args.json == WantsJson(words));
  if (args.command == Command::kHelp) {
    ++tally.help;
    if (args.helpTopic) FUZZ_CHECK(!CommandHelpText(EntryOf(*args.helpTopic)).empty());
    return 0;
  }
  if (args.command == Command::kVersion) {
    ++tally.version;
    return 0;
  }
  ++tally.commands;
  CheckArguments(args);
  return 0;
}

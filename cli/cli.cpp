#include "cli/cli.h"

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "cli/arguments.h"
#include "cli/cart_commands.h"
#include "cli/checksums.h"
#include "cli/printable.h"
#include "cli/terminal_host.h"
#include "convert/converters.h"
#include "convert/ines_header.h"
#include "link/cart_link.h"
#include "fileio/file_io.h"
#include "ops/cart_operations.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace quorvel::cli {

namespace {

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Feeds up to count bytes of the file to checksums; the count fed, which is
// smaller only when the file ends first or an interrupt (when given) stops
// it. Sets failed on a read error.
std::uint64_t Digest(std::FILE* file, std::uint64_t count, Checksums& checksums, bool& failed,
                     const volatile std::sig_atomic_t* interrupted = nullptr) {
  std::array<std::uint8_t, 65536> chunk;
  std::uint64_t fed = 0;
  while (fed < count && (interrupted == nullptr || *interrupted == 0)) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - fed));
    const std::size_t got = std::fread(chunk.data(), 1, want, file);
    checksums.Update(std::span<const std::uint8_t>(chunk.data(), got));
    fed += got;
    if (got < want) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  return fed;
}

// The dump's checksums, over the bytes as they came from the cartridge.
void LogChecksums(TerminalHost& host, const Checksums& checksums) {
  host.AppendLog("CRC32: " + checksums.crc32.Hex());
  host.AppendLog("SHA-1: " + checksums.sha1.Hex());
  host.AppendLog("");
}

// Binary mode where text mode would change the bytes (Windows writes CR LF
// for every 0x0A).
void SetBinaryMode([[maybe_unused]] std::FILE* stream) {
#ifdef _WIN32
  _setmode(_fileno(stream), _O_BINARY);
#endif
}

// Only a done operation succeeds. The terminal cancels only on an interrupt,
// whose own status RunCli puts over this one.
int ExitStatusOf(const Outcome& outcome) {
  if (outcome.done()) return kExitOk;
  return kExitFailed;
}

int RunOperation(const Arguments& args, CliContext& context) {
  // "read -o -" dumps to standard output, so the log goes to standard error.
  const bool dumpToOutput = args.command == Command::kRead && args.output == "-";
  CliContext hostContext = context;
  if (dumpToOutput) hostContext.out = context.err;

  // Declared before the link, which closes its pipes on the platform.
  const std::unique_ptr<usb::PipePlatform> platform = context.makePlatform();
  TerminalHost host(args, hostContext);
  CartLink link(*platform);
  CartOperations ops(host, link);
  host.SetCancel([&ops] { ops.Cancel(); });

  Outcome outcome;
  switch (args.command) {
    case Command::kDetect:
      outcome = ops.Detect();
      break;
    case Command::kRead: {
      DumpTarget target;
      if (dumpToOutput) {
        SetBinaryMode(context.out);
        target.stream = context.out;
      }
      Checksums checksums;
      target.onBlock = [&checksums](std::span<const std::uint8_t, kBlockSize> block) { checksums.Update(block); };
      outcome = ops.Read(target);
      if (outcome.done()) LogChecksums(host, checksums);
      break;
    }
    case Command::kErase:
      outcome = ops.Erase();
      // The erase never tells when it has finished; the check reads whether
      // it did.
      if (outcome.done() && args.check && !host.Interrupted()) {
        host.SetProgressLabel("Checking...");
        BlankCount count;
        outcome = ops.BlankCheck(count);
        CommandReport report;
        host.ClearProgress();
        return BlankCheckStatus(outcome, count, std::string(TraitsOf(args.storage).name), report);
      }
      break;
    case Command::kWrite: {
      // The check compares the bytes that went out, not the file read again:
      // a pipe or a file changed meanwhile would give other bytes, or none.
      std::vector<std::uint8_t> sentImage;
      outcome = ops.Write(sentImage);
      if (outcome.done() && args.verify && !host.Interrupted()) {
        host.SetProgressLabel("Verifying...");
        outcome = ops.Verify(sentImage, args.file);
      }
      break;
    }
    case Command::kVerify:
      outcome = ops.Verify();
      break;
    default:
      break;
  }
  host.ClearProgress();
  return ExitStatusOf(outcome);
}

int Convert(const Arguments& args, CliContext& context) {
  const std::optional<convert::Refusal> refusal = args.command == Command::kNesToBin
                                                      ? convert::ConvertNesToBin(args.file)
                                                      : convert::ExpandNromToMmc3(args.file);
  if (!refusal) return kExitOk;
  Print(context.err, std::string(convert::kRefusalCaption) + " " + Printable(refusal->text) + "\n");
  return kExitFailed;
}

// The largest ROM that info reads for its CRC32. No NES board maps anywhere
// near it (NES 2.0's plain size form ends below 64 MiB); a header that claims
// more is broken, and reading its claim from a stream would not end.
constexpr std::uint64_t kLargestRomRead = std::uint64_t{1} << 32;
constexpr const char* kImpossibleSize = "more than a cartridge or a file can hold";

std::string SizeText(std::uint64_t bytes) {
  if (bytes == convert::kRomSizeTooLarge) return std::string("too large to count (") + kImpossibleSize + ")";
  std::string text = std::to_string(bytes) + " bytes";
  if (bytes > kLargestRomRead) return text + " (" + kImpossibleSize + ")";
  if (bytes >= 1024 && bytes % 1024 == 0) text += " (" + std::to_string(bytes / 1024) + " KiB)";
  return text;
}

const char* MirroringText(convert::Mirroring mirroring) {
  switch (mirroring) {
    case convert::Mirroring::kVertical: return "vertical";
    case convert::Mirroring::kFourScreen: return "four-screen";
    case convert::Mirroring::kHorizontal:
    default: return "horizontal";
  }
}

enum class RomRead { kComplete, kIncomplete, kInterrupted };

// The CRC32 line of one ROM, read from where the file stands. A ROM that
// cannot exist is not read, and nothing after it can be found.
RomRead RomCrcLine(std::FILE* file, const char* name, std::uint64_t size, const CliContext& context,
                   std::string& lines) {
  lines += std::string(name) + " CRC32: ";
  if (size == 0) {
    lines += "none\n";
    return RomRead::kComplete;
  }
  if (size > kLargestRomRead) {
    lines += std::string("not read, the size is ") + kImpossibleSize + "\n";
    return RomRead::kIncomplete;
  }
  Checksums checksums;
  bool failed = false;
  const std::uint64_t fed = Digest(file, size, checksums, failed, context.interrupted);
  if (failed) {
    lines += "unreadable\n";
    return RomRead::kIncomplete;
  }
  if (fed < size && context.interrupted != nullptr && *context.interrupted != 0) {
    lines += "interrupted\n";
    return RomRead::kInterrupted;
  }
  if (fed < size) {
    lines += "incomplete, the file holds " + std::to_string(fed) + " of its " + std::to_string(size) + " bytes\n";
    return RomRead::kIncomplete;
  }
  lines += checksums.crc32.Hex() + "\n";
  return RomRead::kComplete;
}

int ShowInfo(const Arguments& args, CliContext& context) {
  const std::string name = Printable(args.file);
  const fileio::File file(fileio::OpenFile(args.file, "rb"));
  std::array<std::uint8_t, convert::kInesHeaderSize> bytes{};
  const std::size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file.get()) : 0;
  if (!file || std::ferror(file.get())) {
    Print(context.err, "Error: cannot read file " + name + "\n");
    return kExitFailed;
  }
  const std::optional<convert::InesHeader> header = convert::ParseInesHeader(std::span(bytes.data(), got));
  if (!header) {
    Print(context.err, "Error: not an iNES image: " + name +
                           (got < bytes.size() ? " (shorter than the 16-byte header)\n"
                                               : " (it does not start with \"NES\" and 0x1A)\n"));
    return kExitFailed;
  }

  std::string lines = "File: " + name + "\n";
  lines += "NES 2.0: " + std::string(header->nes20 ? "yes" : "no") + "\n";
  lines += "PRG ROM: " + SizeText(header->prgRomSize) + "\n";
  lines += "CHR ROM: " + (header->chrRomSize == 0 ? std::string("none (CHR RAM)") : SizeText(header->chrRomSize)) + "\n";
  lines += "Mapper: " + std::to_string(header->mapper) + "\n";
  if (header->nes20) lines += "Submapper: " + std::to_string(header->submapper) + "\n";
  lines += "Mirroring: " + std::string(MirroringText(header->mirroring)) + "\n";
  lines += "Battery: " + std::string(header->battery ? "yes" : "no") + "\n";
  lines += "Trainer: " + std::string(header->trainer ? "yes (512 bytes)" : "no") + "\n";

  // The trainer is skipped by reading it, so that any stream will do.
  Checksums trainer;
  bool failed = false;
  const bool trainerRead = !header->trainer || Digest(file.get(), convert::kTrainerSize, trainer, failed) == convert::kTrainerSize;
  // After a short trainer or PRG ROM the file is at its end, and the lines
  // of what follows say so; after an impossible PRG ROM or an interrupt the
  // CHR ROM is not looked for.
  const RomRead prg = RomCrcLine(file.get(), "PRG", header->prgRomSize, context, lines);
  RomRead chr = RomRead::kIncomplete;
  if (prg == RomRead::kInterrupted || header->prgRomSize > kLargestRomRead)
    lines += header->chrRomSize == 0 ? "CHR CRC32: none\n" : "CHR CRC32: not read\n";
  else
    chr = RomCrcLine(file.get(), "CHR", header->chrRomSize, context, lines);
  Print(context.out, lines);
  const bool complete = trainerRead && !failed && prg == RomRead::kComplete && chr == RomRead::kComplete;
  return complete ? kExitOk : kExitFailed;
}

}  // namespace

int RunCli(std::span<const std::string> words, CliContext& context) {
  const std::variant<Arguments, UsageError> parsed = ParseArguments(words);
  if (const UsageError* error = std::get_if<UsageError>(&parsed)) {
    Print(context.err, "quorvel-cli: " + Printable(error->message) + "\n" + std::string(UsageText()) +
                           "Try 'quorvel-cli --help' for more.\n");
    return kExitUsage;
  }
  const Arguments& args = std::get<Arguments>(parsed);

  int status = kExitOk;
  switch (args.command) {
    case Command::kHelp:
      Print(context.out, std::string(UsageText()) + "\n" + std::string(HelpText()));
      break;
    case Command::kVersion:
      Print(context.out, "quorvel-cli " QUORVEL_VERSION "\n");
      break;
    case Command::kNesToBin:
    case Command::kNromToMmc3:
      status = Convert(args, context);
      break;
    case Command::kInfo:
      status = ShowInfo(args, context);
      break;
    case Command::kFlash:
    case Command::kSavesBackup:
    case Command::kSavesRestore:
    case Command::kBlankCheck: {
      CommandReport report;
      status = RunCartCommand(args, context, report);
      break;
    }
    default:
      status = RunOperation(args, context);
      break;
  }
  // Output that did not reach its file (a full disk, a closed pipe) leaves
  // the command's result unseen: a script must not take it for done.
  if (std::fflush(context.out) != 0 || std::ferror(context.out)) {
    Print(context.err, "quorvel-cli: cannot write standard output\n");
    status = kExitFailed;
  }
  const bool interrupted = context.interrupted != nullptr && *context.interrupted != 0;
  return interrupted ? kExitInterrupted : status;
}

}  // namespace quorvel::cli

#include "cli/cli.h"

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "cli/arguments.h"
#include "cli/cart_commands.h"
#include "cli/command_report.h"
#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/fleet.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "cli/terminal_host.h"
#include "convert/checksums.h"
#include "convert/converters.h"
#include "convert/ines_header.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/cart_link.h"
#include "ops/cart_operations.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace quorvel::cli {

using convert::Checksums;
using convert::DatError;
using convert::DatMatch;
using convert::DatSupported;
using convert::DigestOf;
using convert::LookUpInDat;
using convert::Printable;

namespace {

ChecksumReport ReportOf(std::string what, std::int64_t bytes, const Checksums& checksums) {
  return {std::move(what), bytes, checksums.crc32.Hex(), checksums.sha1.Hex()};
}

// Feeds up to count bytes of the file to checksums; the count fed, which is
// smaller only when the file ends first or an interrupt (when given) stops
// it. Sets failed on a read error. alsoInto, when given, is fed the same
// bytes.
std::uint64_t Digest(std::FILE* file, std::uint64_t count, Checksums& checksums, bool& failed,
                     const volatile std::sig_atomic_t* interrupted = nullptr, Checksums* alsoInto = nullptr) {
  std::array<std::uint8_t, 65536> chunk;
  std::uint64_t fed = 0;
  while (fed < count && (interrupted == nullptr || *interrupted == 0)) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - fed));
    const std::size_t got = std::fread(chunk.data(), 1, want, file);
    checksums.Update(std::span<const std::uint8_t>(chunk.data(), got));
    if (alsoInto != nullptr) alsoInto->Update(std::span<const std::uint8_t>(chunk.data(), got));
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

// Only a done operation succeeds. The terminal cancels only on an interrupt,
// whose own status RunCli puts over this one.
int ExitStatusOf(const Outcome& outcome) {
  if (outcome.done()) return kExitOk;
  return kExitFailed;
}

int RunOperation(const Arguments& args, CliContext& context, CommandReport& report) {
  // "read -o -" dumps to standard output, so the log goes to standard error.
  const bool dumpToOutput = args.command == Command::kRead && args.output == "-";
  CliContext hostContext = context;
  if (dumpToOutput) hostContext.out = context.err;

  // Declared before the link, which closes its pipes on the platform.
  const std::unique_ptr<usb::PipePlatform> platform = context.makePlatform();
  TerminalHost host(args, hostContext);
  CartLink link(*platform);
  // A new process cannot know what an earlier run left the cartridge waiting
  // for: the operation begins with the echo (as CartSession's do).
  link.MarkMayBeOutOfStep();
  if (!ChooseDevice(args, link, context, report)) return kExitFailed;
  CartOperations ops(host, link);
  SaveVault vault = VaultOf(args, context);
  ops.SetVault(&vault);
  host.SetCancel([&ops] { ops.Cancel(); });
  // What the operation acts on, from the arguments: the storage and bank, the
  // erase before a write, and the file (the image of a write or verify; the
  // dump's -o FILE, else the preset name the host answers the save dialog
  // with).
  OperationRequest request{args.storage, args.bank, args.eraseOnWriting, std::nullopt};
  if (args.command == Command::kWrite || args.command == Command::kVerify) request.path = args.file;
  if (args.command == Command::kRead) request.path = args.output;

  Outcome outcome;
  // Set when an interrupt came between an operation and the check that was
  // to follow it: the command then has not done all it was asked.
  std::string skippedLine;
  switch (args.command) {
    case Command::kDetect: outcome = ops.Detect(); break;
    case Command::kRead: {
      DumpTarget target;
      // A dump to a file is whole or not at all: it is written under a
      // temporary name and takes the file's only once complete, so that no
      // dump cut short (unplugged, a full disk, Ctrl-C) looks like a good one.
      std::optional<fileio::AtomicFile> file;
      std::optional<RemovedOnQuit> removedOnQuit;  // a second Ctrl-C ends the process before the file's end
      if (dumpToOutput) {
        SetBinaryMode(context.out);
        target.stream = context.out;
      } else {
        target.createFile = [&file, &removedOnQuit](const std::string& path) {
          file.emplace(path);
          if (!file->ok()) return DumpFile{nullptr, "Error: cannot create " + path + ": " + ReasonOf(file->error())};
          removedOnQuit.emplace(file->temporaryPath());
          return DumpFile{file->stream(), ""};
        };
        target.finishFile = [&file, &host](bool complete) {
          if (complete) return file->Commit();
          file->Abandon();
          host.AppendLog("The dump is incomplete: nothing was saved as " + file->path() + ".");
          return true;
        };
      }
      Checksums checksums;
      target.onBlock = [&checksums](std::span<const std::uint8_t, kBlockSize> block) { checksums.Update(block); };
      outcome = ops.Read(request, target);
      if (outcome.done()) {
        LogChecksums(host, checksums);
        report.checksums.push_back(ReportOf("dump", outcome.bytesDone, checksums));
      }
      break;
    }
    case Command::kErase:
      outcome = ops.Erase(request);
      // The erase never tells when it has finished; the check reads whether
      // it did.
      if (outcome.done() && args.check && host.Interrupted()) {
        outcome = Outcome::Cancelled(0);
        skippedLine = "Interrupted before: the blank check";
      } else if (outcome.done() && args.check) {
        host.SetProgressLabel("Checking...");
        BlankCount count;
        report.bytes += outcome.bytesDone;
        outcome = ops.BlankCheck(request, count);
        host.ClearProgress();
        report.bytes += outcome.bytesDone;
        return BlankCheckStatus(outcome, count, report);
      }
      break;
    case Command::kWrite: {
      // The check compares the bytes that went out, not the file read again:
      // a pipe or a file changed meanwhile would give other bytes, or none.
      std::vector<std::uint8_t> sentImage;
      outcome = ops.Write(request, sentImage);
      if (outcome.done()) {
        Checksums sent;
        sent.Update(sentImage);
        report.checksums.push_back(
            ReportOf(std::string(TraitsOf(args.storage).name), static_cast<std::int64_t>(sentImage.size()), sent));
      }
      if (outcome.done() && args.verify) {
        report.bytes += outcome.bytesDone;
        if (host.Interrupted()) {
          outcome = Outcome::Cancelled(0);
          skippedLine = "Interrupted before: verify";
        } else {
          host.SetProgressLabel("Verifying...");
          outcome = ops.Verify(request, sentImage, args.file);
        }
      }
      break;
    }
    case Command::kVerify: outcome = ops.Verify(request); break;
    default: break;
  }
  host.ClearProgress();
  ReportOutcome(report, outcome);
  report.bytes += outcome.bytesDone;
  if (outcome.result == Result::kCancelled) {
    // Only an interrupt cancels here. The stop is named as a command of
    // several steps names it; the operation's own line, when it logged one
    // ("Verify cancelled after ..."), stays the error's text.
    Fail(report, context.err, "interrupted",
         skippedLine.empty() ? "Interrupted during: " + std::string(EntryOf(args.command).word) : skippedLine);
    if (!outcome.errorLine.empty()) report.errorText = outcome.errorLine;
  }
  return ExitStatusOf(outcome);
}

// Every attached cartridge: "<number> <serial> <path>" on a line of its own.
int ListCartridges(CliContext& context, CommandReport& report) {
  const std::unique_ptr<usb::PipePlatform> platform = context.makePlatform();
  CartLink link(*platform);
  const std::vector<AttachedCartridge> carts = DescribeCartridges(link.ListCartDevices());
  std::string lines;
  report.extra["cartridges"] = nlohmann::json::array();
  for (const AttachedCartridge& cart : carts) {
    lines += std::to_string(cart.number) + " " + Printable(cart.serial) + " " + Printable(cart.path) + "\n";
    report.extra["cartridges"].push_back({{"number", cart.number}, {"serial", cart.serial}, {"path", cart.path}});
  }
  Print(context.out, lines);
  if (carts.empty()) Print(context.err, "No cartridge attached.\n");
  return kExitOk;
}

int Convert(const Arguments& args, CliContext& context, CommandReport& report) {
  const std::optional<convert::Refusal> refusal =
      args.command == Command::kNesToBin ? convert::ConvertNesToBin(args.file) : convert::ExpandNromToMmc3(args.file);
  if (!refusal) return kExitOk;
  Fail(report, context.err, "refused", std::string(convert::kRefusalCaption) + " " + Printable(refusal->text));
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

// The CRC32 line of one ROM, read from where the file stands, and the ROM's
// checksums; whole, when given, is fed the same bytes. A ROM that cannot
// exist is not read, and nothing after it can be found.
RomRead RomCrcLine(std::FILE* file, const char* name, std::uint64_t size, const CliContext& context, std::string& lines,
                   CommandReport& report, Checksums& whole) {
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
  const std::uint64_t fed = Digest(file, size, checksums, failed, context.interrupted, &whole);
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
  report.bytes += static_cast<std::int64_t>(size);
  report.checksums.push_back(ReportOf(name, static_cast<std::int64_t>(size), checksums));
  return RomRead::kComplete;
}

int ShowInfo(const Arguments& args, CliContext& context, CommandReport& report) {
  const std::string name = Printable(args.file);
  if (args.dat && !DatSupported()) {
    Fail(report, context.err, "unsupported", "quorvel-cli: --dat is not available: this build cannot read DAT files");
    return kExitFailed;
  }
  const fileio::File file(fileio::OpenFile(args.file, "rb"));
  std::array<std::uint8_t, convert::kInesHeaderSize> bytes{};
  const std::size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file.get()) : 0;
  if (!file || std::ferror(file.get())) {
    Fail(report, context.err, "file-unreadable", "Error: cannot read file " + name);
    return kExitFailed;
  }
  const std::optional<convert::InesHeader> header = convert::ParseInesHeader(std::span(bytes.data(), got));
  if (!header) {
    Fail(
        report, context.err, "not-ines",
        "Error: not an iNES image: " + name +
            (got < bytes.size() ? " (shorter than the 16-byte header)" : " (it does not start with \"NES\" and 0x1A)"));
    return kExitFailed;
  }
  report.extra["header"] = {{"nes20", header->nes20},         {"prg_rom", header->prgRomSize},
                            {"chr_rom", header->chrRomSize},  {"mapper", header->mapper},
                            {"submapper", header->submapper}, {"mirroring", MirroringText(header->mirroring)},
                            {"battery", header->battery},     {"trainer", header->trainer}};

  std::string lines = "File: " + name + "\n";
  lines += "NES 2.0: " + std::string(header->nes20 ? "yes" : "no") + "\n";
  lines += "PRG ROM: " + SizeText(header->prgRomSize) + "\n";
  lines +=
      "CHR ROM: " + (header->chrRomSize == 0 ? std::string("none (CHR RAM)") : SizeText(header->chrRomSize)) + "\n";
  lines += "Mapper: " + std::to_string(header->mapper) + "\n";
  if (header->nes20) lines += "Submapper: " + std::to_string(header->submapper) + "\n";
  lines += "Mirroring: " + std::string(MirroringText(header->mirroring)) + "\n";
  lines += "Battery: " + std::string(header->battery ? "yes" : "no") + "\n";
  lines += "Trainer: " + std::string(header->trainer ? "yes (512 bytes)" : "no") + "\n";

  // The trainer is skipped by reading it, so that any stream will do.
  Checksums trainer;
  bool failed = false;
  const bool trainerRead =
      !header->trainer || Digest(file.get(), convert::kTrainerSize, trainer, failed) == convert::kTrainerSize;
  // The game's data as a DAT lists it: PRG then CHR, without header and
  // trainer.
  Checksums game;
  // After a short trainer or PRG ROM the file is at its end, and the lines
  // of what follows say so; after an impossible PRG ROM or an interrupt the
  // CHR ROM is not looked for.
  const RomRead prg = RomCrcLine(file.get(), "PRG", header->prgRomSize, context, lines, report, game);
  RomRead chr = RomRead::kIncomplete;
  if (prg == RomRead::kInterrupted || header->prgRomSize > kLargestRomRead)
    lines += header->chrRomSize == 0 ? "CHR CRC32: none\n" : "CHR CRC32: not read\n";
  else
    chr = RomCrcLine(file.get(), "CHR", header->chrRomSize, context, lines, report, game);
  const bool complete = trainerRead && !failed && prg == RomRead::kComplete && chr == RomRead::kComplete;
  Print(context.out, lines);
  if (!complete) {
    report.errorKind = "incomplete";
    report.errorText = "the image holds less than its header says";
    return kExitFailed;
  }
  if (!args.dat) return kExitOk;
  const std::variant<DatMatch, DatError> match =
      LookUpInDat(*args.dat, DigestOf(game, header->prgRomSize + header->chrRomSize));
  if (const DatError* error = std::get_if<DatError>(&match)) {
    Fail(report, context.err, "dat", error->text);
    return kExitFailed;
  }
  Print(context.out, DatMatchLines(std::get<DatMatch>(match), Printable(*args.dat)));
  report.extra["dat"] = DatMatchJson(std::get<DatMatch>(match));
  return kExitOk;
}

std::chrono::steady_clock::time_point Now(const CliContext& context) {
  return context.clock ? context.clock() : std::chrono::steady_clock::now();
}

int RunCommand(const Arguments& args, CliContext& context, CommandReport& report) {
  switch (args.command) {
    case Command::kHelp:
      report.command = "help";
      Print(context.out, args.helpTopic ? CommandHelpText(EntryOf(*args.helpTopic)) : UsageText() + "\n" + HelpText());
      return kExitOk;
    case Command::kVersion:
      report.command = "version";
      report.extra["version"] = QUORVEL_VERSION;
      Print(context.out, "quorvel-cli " QUORVEL_VERSION "\n");
      return kExitOk;
    case Command::kNesToBin:
    case Command::kNromToMmc3: return Convert(args, context, report);
    case Command::kInfo: return ShowInfo(args, context, report);
    case Command::kList: return ListCartridges(context, report);
    case Command::kSavesVault: return ListVault(args, context, report);
    case Command::kFlash:
    case Command::kSavesBackup:
    case Command::kSavesRestore:
    case Command::kBlankCheck:
    case Command::kDump:
    case Command::kIdentify: return RunCartCommand(args, context, report);
    default: return RunOperation(args, context, report);
  }
}

}  // namespace

int RunCli(std::span<const std::string> words, CliContext& context) {
  // With --json the text goes to standard error, and standard output carries
  // the report alone.
  const bool json = WantsJson(words);
  CliContext textContext = context;
  if (json) textContext.out = context.err;
  const auto start = Now(context);

  CommandReport report;
  std::vector<CommandReport> fleetReports;  // --all: one per cartridge
  bool fleet = false;
  int status = kExitOk;
  const std::variant<Arguments, UsageError> parsed = ParseArguments(words);
  if (const UsageError* error = std::get_if<UsageError>(&parsed)) {
    if (const CommandEntry* named = FindCommandAtStart(words)) report.command = named->word;
    Fail(report, context.err, "usage", "quorvel-cli: " + Printable(error->message));
    Print(context.err, UsageErrorHint(words));
    status = kExitUsage;
  } else {
    const Arguments& args = std::get<Arguments>(parsed);
    if (args.command != Command::kHelp && args.command != Command::kVersion)
      report.command = EntryOf(args.command).word;
    fleet = args.all;
    status = fleet ? RunFleet(args, textContext, RunCommand, fleetReports) : RunCommand(args, textContext, report);
  }
  // Output that did not reach its file (a full disk, a closed pipe) leaves
  // the command's result unseen: a script must not take it for done.
  const auto outputLost = [](std::FILE* stream) { return std::fflush(stream) != 0 || std::ferror(stream); };
  if (outputLost(textContext.out)) {
    Fail(report, context.err, "output", "quorvel-cli: cannot write standard output");
    status = kExitFailed;
  }
  const bool interrupted = context.interrupted != nullptr && *context.interrupted != 0;
  // Each cartridge's report of a fleet is settled on its own; the program's
  // status, as for one cartridge, is the interrupt's only when the work is
  // not all done.
  if (fleet && interrupted && status != kExitOk) status = kExitInterrupted;
  if (!fleet) status = SettleReport(report, status, interrupted);
  if (!json) return status;

  report.exitStatus = status;
  report.seconds = std::chrono::duration<double>(Now(context) - start).count();
  Print(context.out, fleet ? ReportsLine(fleetReports) : ReportLine(report));
  if (outputLost(context.out)) {
    Print(context.err, "quorvel-cli: cannot write standard output\n");
    if (!interrupted) status = kExitFailed;
  }
  return status;
}

}  // namespace quorvel::cli

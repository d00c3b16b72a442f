#include "cli/cli.h"

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "cli/arguments.h"
#include "cli/cart_commands.h"
#include "cli/command_report.h"
#include "cli/convert_commands.h"
#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/fleet.h"
#include "cli/info_commands.h"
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
      outcome = ops.Read(target);
      if (outcome.done()) {
        LogChecksums(host, checksums);
        report.checksums.push_back(ReportOf("dump", outcome.bytesDone, checksums));
      }
      break;
    }
    case Command::kErase:
      outcome = ops.Erase();
      // The erase never tells when it has finished; the check reads whether
      // it did.
      if (outcome.done() && args.check && host.Interrupted()) {
        outcome = Outcome::Cancelled(0);
        skippedLine = "Interrupted before: the blank check";
      } else if (outcome.done() && args.check) {
        host.SetProgressLabel("Checking...");
        BlankCount count;
        report.bytes += outcome.bytesDone;
        outcome = ops.BlankCheck(count);
        host.ClearProgress();
        report.bytes += outcome.bytesDone;
        return BlankCheckStatus(outcome, count, report);
      }
      break;
    case Command::kWrite: {
      // The check compares the bytes that went out, not the file read again:
      // a pipe or a file changed meanwhile would give other bytes, or none.
      std::vector<std::uint8_t> sentImage;
      outcome = ops.Write(sentImage);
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
          outcome = ops.Verify(sentImage, args.file);
        }
      }
      break;
    }
    case Command::kVerify: outcome = ops.Verify(); break;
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

#include "cli/cart_session.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/dat_lookup.h"
#include "cli/device_choice.h"
#include "cli/fleet.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "cli/terminal_host.h"
#include "convert/checksums.h"
#include "convert/flash_image.h"
#include "convert/printable.h"
#include "fileio/atomic_file.h"
#include "fileio/file_io.h"
#include "link/cart_link.h"
#include "ops/time_of_day.h"

namespace quorvel::cli {

using convert::Checksums;
using convert::DatError;
using convert::DatMatch;
using convert::DatRom;
using convert::DatSupported;
using convert::DatVerdict;
using convert::DigestOf;
using convert::LookUpInDat;
using convert::Printable;
using convert::ReadDat;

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

}  // namespace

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

int BlankCheckStatus(const Outcome& outcome, const BlankCount& count, CommandReport& report) {
  ReportOutcome(report, outcome);
  report.extra["blank"] = outcome.done();
  report.extra["bytes_checked"] = count.bytesChecked;
  report.extra["bytes_not_blank"] = count.notBlank;
  if (count.firstNotBlank) report.extra["first_not_blank"] = *count.firstNotBlank;
  return outcome.done() ? kExitOk : kExitFailed;
}

int RunBlankCheck(const Arguments& args, CliContext& context, CommandReport& report) {
  CartSession session(args, context, report);
  if (!session.ChooseDevice(args)) return session.status();
  BlankCount count;
  const WorkResult result = session.game().BlankCheck(count);
  report.bytes += result.bytes;
  return BlankCheckStatus(result.outcome, count, report);
}

}  // namespace quorvel::cli

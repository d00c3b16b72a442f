#include "cli/operation_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cart_session.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "convert/checksums.h"
#include "fileio/atomic_file.h"
#include "ops/operation_request.h"

namespace quorvel::cli {

using link::kBlockSize;
using link::TraitsOf;
using ops::BlankCount;
using ops::DumpFile;
using ops::DumpTarget;
using ops::OperationRequest;
using ops::Outcome;
using ops::Result;
using ops::WorkResult;

using convert::Checksums;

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

// What the operation acts on, from the arguments: the storage and bank, the
// erase before a write, and the file (the image of a write or verify; the
// dump's -o FILE, else nothing: the preset name the host answers the save
// dialog with).
OperationRequest RequestOf(const Arguments& args, std::optional<std::string> path) {
  return OperationRequest{args.storage, args.bank, args.eraseOnWriting, std::move(path)};
}

// The end each operation command comes to: the outcome into the report, and
// a stop, which only an interrupt causes here, named as a command of several
// steps names it; the operation's own line, when it logged one ("Verify
// cancelled after ..."), stays the error's text. skippedLine, when not empty,
// names the check that an interrupt came before.
int Finish(const Arguments& args, CartSession& session, const CommandRun& run, CommandReport& report,
           const Outcome& outcome, const std::string& skippedLine = "") {
  session.host().ClearProgress();
  ReportOutcome(report, outcome);
  report.bytes += outcome.bytesDone;
  if (outcome.result == Result::kCancelled) {
    Fail(report, run.err, "interrupted",
         skippedLine.empty() ? "Interrupted during: " + std::string(EntryOf(args.command).word) : skippedLine);
    if (!outcome.errorLine.empty()) report.errorText = outcome.errorLine;
  }
  return ExitStatusOf(outcome);
}

// Where a dump goes: standard output, or a file that is whole or not at all:
// it is written under a temporary name and takes the file's only once
// complete, so that no dump cut short (unplugged, a full disk, Ctrl-C) looks
// like a good one.
class DumpDestination {
 public:
  DumpDestination(bool toOutput, const CommandRun& run, TerminalHost& host) {
    if (toOutput) {
      SetBinaryMode(run.out);
      target_.stream = run.out;
      return;
    }
    target_.createFile = [this](const std::string& path) {
      file_.emplace(path);
      if (!file_->ok()) return DumpFile{nullptr, "Error: cannot create " + path + ": " + ReasonOf(file_->error())};
      removedOnQuit_.emplace(file_->temporaryPath());
      return DumpFile{file_->stream(), ""};
    };
    target_.finishFile = [this, &host](bool complete) {
      if (complete) return file_->Commit();
      file_->Abandon();
      host.AppendLog("The dump is incomplete: nothing was saved as " + file_->path() + ".");
      return true;
    };
  }
  DumpDestination(const DumpDestination&) = delete;
  DumpDestination& operator=(const DumpDestination&) = delete;

  DumpTarget& target() { return target_; }

 private:
  DumpTarget target_;
  std::optional<fileio::AtomicFile> file_;
  std::optional<RemovedOnQuit> removedOnQuit_;  // a second Ctrl-C ends the process before the file's end
};

int BlankCheckStatus(const Outcome& outcome, const BlankCount& count, CommandReport& report) {
  ReportOutcome(report, outcome);
  report.extra["blank"] = outcome.done();
  report.extra["bytes_checked"] = count.bytesChecked;
  report.extra["bytes_not_blank"] = count.notBlank;
  if (count.firstNotBlank) report.extra["first_not_blank"] = *count.firstNotBlank;
  return outcome.done() ? kExitOk : kExitFailed;
}

}  // namespace

int RunDetect(const Arguments& args, const CommandRun& run, CommandReport& report) {
  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  return Finish(args, session, run, report, session.ops().Detect());
}

int RunRead(const Arguments& args, const CommandRun& run, CommandReport& report) {
  // "read -o -" dumps to standard output, so the log goes to standard error.
  const bool dumpToOutput = args.output == "-";
  CartSession session(args, run, report, dumpToOutput ? run.err : run.out);
  if (!session.ChooseDevice(args)) return session.status();
  DumpDestination destination(dumpToOutput, run, session.host());
  Checksums checksums;
  destination.target().onBlock = [&checksums](std::span<const std::uint8_t, kBlockSize> block) {
    checksums.Update(block);
  };
  const OperationRequest request = RequestOf(args, args.output);
  const Outcome outcome = session.ops().Read(request, destination.target());
  if (outcome.done()) {
    LogChecksums(session.host(), checksums);
    report.checksums.push_back(ReportOf("dump", outcome.bytesDone, checksums));
  }
  return Finish(args, session, run, report, outcome);
}

int RunErase(const Arguments& args, const CommandRun& run, CommandReport& report) {
  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  TerminalHost& host = session.host();
  const OperationRequest request = RequestOf(args, std::nullopt);
  const Outcome erased = session.ops().Erase(request);
  // The erase never tells when it has finished; the check reads whether it
  // did.
  if (!erased.done() || !args.check) return Finish(args, session, run, report, erased);
  host.CheckStop();
  if (host.stop().requested())
    return Finish(args, session, run, report, Outcome::Cancelled(0), "Interrupted before: the blank check");
  host.SetProgressLabel("Checking...");
  report.bytes += erased.bytesDone;
  const ops::BlankCheckResult checked = session.ops().BlankCheck(request);
  host.ClearProgress();
  report.bytes += checked.outcome.bytesDone;
  return BlankCheckStatus(checked.outcome, checked.count, report);
}

int RunWrite(const Arguments& args, const CommandRun& run, CommandReport& report) {
  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  // The check compares the bytes that went out, not the file read again: a
  // pipe or a file changed meanwhile would give other bytes, or none.
  const OperationRequest request = RequestOf(args, args.file);
  const ops::WrittenFile writtenFile = session.ops().WriteFile(request);
  const Outcome& written = writtenFile.outcome;
  const std::vector<std::uint8_t>& sentImage = writtenFile.image;
  if (written.done()) {
    Checksums sent;
    sent.Update(sentImage);
    report.checksums.push_back(
        ReportOf(std::string(TraitsOf(args.storage).name), static_cast<std::int64_t>(sentImage.size()), sent));
  }
  if (!written.done() || !args.verify) return Finish(args, session, run, report, written);
  report.bytes += written.bytesDone;
  session.host().CheckStop();
  if (session.host().stop().requested())
    return Finish(args, session, run, report, Outcome::Cancelled(0), "Interrupted before: verify");
  session.host().SetProgressLabel("Verifying...");
  return Finish(args, session, run, report, session.ops().VerifyImage(request, sentImage, args.file));
}

int RunVerify(const Arguments& args, const CommandRun& run, CommandReport& report) {
  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  const OperationRequest request = RequestOf(args, args.file);
  return Finish(args, session, run, report, session.ops().VerifyFile(request));
}

int RunBlankCheck(const Arguments& args, const CommandRun& run, CommandReport& report) {
  CartSession session(args, run, report);
  if (!session.ChooseDevice(args)) return session.status();
  const ops::BlankCheckWork result = session.game().BlankCheck(RequestOf(args, std::nullopt));
  report.bytes += result.bytes;
  return BlankCheckStatus(result.outcome, result.count, report);
}

}  // namespace quorvel::cli

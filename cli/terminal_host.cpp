#include "cli/terminal_host.h"

#include <chrono>

#include "cli/fleet.h"
#include "cli/output.h"
#include "convert/printable.h"
#include "ops/cart_operations.h"

namespace quorvel::cli {

using link::Storage;
using link::StorageTraits;
using link::TraitsOf;
using ops::Phase;
using ops::Progress;
using ops::ProgressPercent;

using convert::Printable;

TerminalHost::TerminalHost(const Arguments& args, const CommandRun& run, std::FILE* log)
    : ops::OperationHost(*run.env.process), args_(args), run_(run), log_(log), erasing_(args.storage), line_(run.err) {}

bool TerminalHost::Interrupted() const { return run_.env.Interrupted(); }

void TerminalHost::CheckStop() {
  if (!Interrupted()) return;
  // Again at every check: the outermost operation clears the stop at its start.
  stop().Request(ops::StopReason::kInterrupt);
  // Between two steps the line that names the step not begun says it all.
  if (operating_ && !noticeShown_) {
    noticeShown_ = true;
    ClearProgress();
    std::fputs("Interrupted: stopping after the current step (Ctrl-C again to quit at once).\n", run_.err);
    std::fflush(run_.err);
  }
}

void TerminalHost::WorkStopped(const std::string& line) {
  ClearProgress();
  Print(run_.err, line + "\n");
}

void TerminalHost::AppendLog(std::string_view line) {
  // The log and the progress line can share a terminal, so the line is blanked before the text
  // goes out.
  ClearProgress();
  // Paths in log lines ("Open file: ", "Save file: ", errors) are the user's.
  const std::string printable = Printable(line);
  std::fwrite(printable.data(), 1, printable.size(), log_);
  std::fputc('\n', log_);
  std::fflush(log_);
}

void TerminalHost::BeginPhase(Phase phase) {
  if (phase == Phase::kErasing) {
    meter_.StartWait(std::chrono::seconds(TraitsOf(erasing_).eraseSeconds));
    secondsWaited_ = 0;
  } else {
    meter_.Reset();
  }
  percent_ = 0;
  bytesDone_.reset();
  if (run_.onProgress) {
    run_.onProgress({phase, 0, phase == Phase::kErasing ? TraitsOf(args_.storage).eraseSeconds : 0});
  }
  // This draw takes the phase's first sample and so starts its clock. The byte count must be empty
  // by now, or the last phase's count would become the base of the new speed.
  DrawProgress();
}

void TerminalHost::ReportProgress(const Progress& progress) {
  percent_ = ProgressPercent(progress);
  // An erase wait counts seconds, which its time left shows; no bytes.
  if (progress.phase != Phase::kErasing) bytesDone_ = progress.done;
  if (run_.onProgress) run_.onProgress(progress);
  DrawProgress();
}

void TerminalHost::EndPhase(Phase) {
  // The next phase (the write after its erase) starts afresh.
  ClearProgress();
  meter_.Reset();
  bytesDone_.reset();
}

void TerminalHost::DrawProgress() {
  // Only the drawing stops here: run_.onProgress has already been called by BeginPhase or
  // ReportProgress.
  if (!run_.progress) return;
  const ProgressMeter::Clock::time_point now = run_.env.Now();
  const std::optional<std::string> sample = meter_.Sample(now, percent_, bytesDone_);
  if (!sample) return;
  line_.Draw(label_.empty() ? *sample : label_ + "  " + *sample);
}

void TerminalHost::ClearProgress() {
  // The meter forgets its last drawing only when a line was really wiped; otherwise the redraw
  // interval goes on.
  if (line_.Clear()) meter_.Wiped();
}

std::optional<std::string> TerminalHost::RunSaveDialog(const std::string& presetFileName) {
  // Answers at once from the preset name and the run's tag, without asking anyone.
  return TaggedFileName(presetFileName, run_.fileTag);
}

void TerminalHost::SleepOneSecond() {
  run_.env.SleepOneSecond();
  // A second that an interrupt cut short did not pass.
  if (!Interrupted()) ++secondsWaited_;
  CheckStop();
}

std::string TerminalHost::EraseCutShortLine(Storage storage) {
  const StorageTraits& traits = TraitsOf(storage);
  return "Erase interrupted after " + std::to_string(secondsWaited_) + " of " + std::to_string(traits.eraseSeconds) +
         " s: " + std::string(traits.name) + " may be partly erased.";
}

}  // namespace quorvel::cli

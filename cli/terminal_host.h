// The operations' front end for a terminal: the dialogs answer from the
// command line, the log goes to standard output line by line, and
// the progress line to standard error when that is a terminal.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/environment.h"
#include "cli/progress_meter.h"
#include "ops/game_operations.h"
#include "ops/operation_host.h"

namespace quorvel::cli {

class TerminalHost final : public ops::OperationHost {
 public:
  // The log goes to log: the run's out, or its err when the command's data
  // goes to standard output.
  TerminalHost(const Arguments& args, const CommandRun& run, std::FILE* log);

  // True once the user pressed Ctrl-C.
  bool Interrupted() const;
  // Removes the progress line, if one is shown.
  void ClearProgress();
  // Words that lead the progress line from now on ("Verifying..."), to tell a
  // pass from the one before it; empty: none.
  void SetProgressLabel(std::string label) { label_ = std::move(label); }
  // A step's name leads the progress line.
  void StepBegins(const std::string& name) override { SetProgressLabel(name); }
  // The line that names where the work stopped goes to standard error, once
  // the progress line is gone.
  void WorkStopped(const std::string& line) override;

  // One line, then a newline, flushed at once.
  void AppendLog(std::string_view line) override;
  // A phase starts the progress line afresh; an erase starts its wait,
  // whose length the storage fixes.
  void BeginPhase(ops::Phase phase) override;
  // The reports feed the progress line: bytes and percent, or the wait's.
  void ReportProgress(const ops::Progress& progress) override;
  // The phase is over: its line goes, and the next phase starts afresh.
  void EndPhase(ops::Phase phase) override;
  // Passes an interrupt on to the stop (CheckStop).
  void PumpMessages() override { CheckStop(); }
  // No controls; whether an operation runs, for the notice of a stop.
  void ShowBusyControls() override { operating_ = true; }
  void ShowIdleControls() override { operating_ = false; }
  // The erase's wait, whose length the storage fixes, leads the progress
  // line of its phase.
  void EraseBegins(link::Storage storage) override { erasing_ = storage; }
  // Once interrupted, asks for the stop (again after each operation's start
  // has cleared it), and the first time an operation sees it says on
  // standard error that the work stops after the current step.
  void CheckStop() override;
  // Asked only when -o named no file (the request carries -o FILE): the
  // preset name in the current folder, with the file tag of --all before its
  // extension.
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  // The command's FILE.
  std::optional<std::string> RunOpenDialog() override { return args_.file; }
  // One second, cut short by an interrupt.
  void SleepOneSecond() override;
  // "Erase interrupted after N of 45 s: PRG may be partly erased.", N the
  // whole seconds of the wait that passed before the interrupt.
  std::string EraseCutShortLine(link::Storage storage) override;

 private:
  void DrawProgress();

  const Arguments& args_;
  const CommandRun& run_;
  std::FILE* log_;
  bool operating_ = false;
  bool noticeShown_ = false;
  link::Storage erasing_;  // the storage of the last erase begun

  ProgressMeter meter_;
  std::string label_;
  int percent_ = 0;
  int secondsWaited_ = 0;  // of the current erase wait, whole ones before an interrupt
  std::optional<std::int64_t> bytesDone_;
  ProgressLine line_;
};

}  // namespace quorvel::cli

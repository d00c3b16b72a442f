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

class TerminalHost final : public ops::OperationHost, public ops::GameFrontEnd {
 public:
  // The log goes to log: the run's out, or its err when the command's data
  // goes to standard output.
  TerminalHost(const Arguments& args, const CommandRun& run, std::FILE* log);

  // What an interrupt does to the running operation (CartOperations::Cancel).
  void SetCancel(std::function<void()> cancel) { cancel_ = std::move(cancel); }
  // True once the user pressed Ctrl-C.
  bool Interrupted() const;
  // Removes the progress line, if one is shown.
  void ClearProgress();
  // Words that lead the progress line from now on ("Verifying..."), to tell a
  // pass from the one before it; empty: none.
  void SetProgressLabel(std::string label) { label_ = std::move(label); }
  // A stop is an interrupt; a step's name leads the progress line.
  bool StopRequested() override { return Interrupted(); }
  void StepBegins(const std::string& name) override { SetProgressLabel(name); }
  // The line that names where the work stopped goes to standard error, once
  // the progress line is gone.
  void Stopped(const std::string& line) override;

  // One line, then a newline, flushed at once.
  void AppendLog(std::string_view line) override;
  // A phase starts the progress line afresh; an erase starts its wait,
  // whose length the storage fixes.
  void BeginPhase(ops::Phase phase) override;
  // The reports feed the progress line: bytes and percent, or the wait's.
  void ReportProgress(const ops::Progress& progress) override;
  // The phase is over: its line goes, and the next phase starts afresh.
  void EndPhase(ops::Phase phase) override;
  // Forwards an interrupt to the cancel action.
  void PumpMessages() override;
  void ShowBusyControls() override {}
  void ShowIdleControls() override {}
  // The erase's wait, whose length the storage fixes, leads the progress
  // line of its phase.
  void EraseBegins(link::Storage storage) override { erasing_ = storage; }
  // True once interrupted, so that a Write stopped before its erase does not
  // erase the storage it will not program.
  bool StopBeforeWriting() override;
  // Asked only when -o named no file (the request carries -o FILE): the
  // preset name in the current folder, with the file tag of --all before its
  // extension.
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  // The command's FILE.
  std::optional<std::string> RunOpenDialog() override { return args_.file; }
  std::string TimeOfDayText() override;
  // One second, cut short by an interrupt.
  void SleepOneSecond() override;
  // "Erase interrupted after N of 45 s: PRG may be partly erased.", N the
  // whole seconds of the wait that passed before the interrupt.
  std::string EraseCutShortLine(link::Storage storage) override;

 private:
  void CheckInterrupt();
  void DrawProgress();

  const Arguments& args_;
  const CommandRun& run_;
  std::FILE* log_;
  std::function<void()> cancel_;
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

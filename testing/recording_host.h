// A front end for the operations that records everything they show and
// answers their questions from a script: the window double of the tests and
// the benchmark. Its sleep returns at once, so erase waits cost nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ops/operation_host.h"
#include "testing/fake_environment.h"

namespace quorvel::testing {

class RecordingHost : public ops::OperationHost {
 public:
  RecordingHost() : ops::OperationHost(fake) {}

  // The host's environment: its time of day shows in the log ("Time is
  // 12:34:56"); no data folder unless a test gives one.
  FakeEnvironment fake;

  // --- Dialog answers, taken from the front; an empty queue cancels.
  std::deque<std::optional<std::string>> saveAnswers;
  std::deque<std::optional<std::string>> openAnswers;
  std::vector<std::string> savePresets;  // the preset of every save dialog shown
  int openDialogsShown = 0;

  // --- Hooks, run where the window would handle user events.
  std::function<void(int pumpNumber)> onPump;  // pumpNumber counts from 0
  std::function<void(int sleepNumber)> onSleep;
  // A step of game work begins, by its name; the idle controls show (the
  // outermost operation ended).
  std::function<void(const std::string& step)> onStep;
  std::function<void()> onIdle;

  // --- The record.
  std::vector<std::string> log;
  std::vector<ops::Progress> reports;  // every ReportProgress, in order
  // BeginPhase and EndPhase, in order: {phase, true} for a begin.
  std::vector<std::pair<ops::Phase, bool>> phases;
  // The bar positions a window shows for the above, in order: 0 at a phase's
  // begin, ProgressPercent of each report, 100 at its end.
  std::vector<int> progress;
  // The steps of game work begun, in order.
  std::vector<std::string> steps;
  int pumps = 0;
  int sleeps = 0;
  bool busy = false;
  // Control-state changes and dialogs, in order, each with the number of log
  // lines written before it: "busy@0", "idle@6", "save@0", "open@0".
  std::vector<std::string> events;

  // When false, the record keeps only the last report and the last
  // progress value, for long benchmark runs.
  bool recordEverything = true;

  void AppendLog(std::string_view line) override;
  void BeginPhase(ops::Phase phase) override;
  void ReportProgress(const ops::Progress& report) override;
  void EndPhase(ops::Phase phase) override;
  void PumpMessages() override;
  void ShowBusyControls() override;
  void ShowIdleControls() override;
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  std::optional<std::string> RunOpenDialog() override;
  void SleepOneSecond() override;
  void StepBegins(const std::string& step) override;

 private:
  void Event(const char* name);
  void Position(int position);
};

}  // namespace quorvel::testing

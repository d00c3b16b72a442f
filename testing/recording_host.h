// A front end for the operations that records everything they show and
// answers their questions from a script: the window double of the tests and
// the benchmark. Its sleep returns at once, so erase waits cost nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ops/operation_host.h"

namespace quorvel::testing {

class RecordingHost : public OperationHost {
 public:
  // --- The selectors, as the user left them.
  TStorageType storage = stPrg;
  int sramBank = 0;
  bool eraseOnWriting = true;

  // --- Dialog answers, taken from the front; an empty queue cancels.
  std::deque<std::optional<std::string>> saveAnswers;
  std::deque<std::optional<std::string>> openAnswers;
  std::vector<std::string> savePresets;  // the preset of every save dialog shown
  int openDialogsShown = 0;

  std::string timeText = "12:34:56";

  // --- Hooks, run where the window would handle user events.
  std::function<void(int pumpNumber)> onPump;  // pumpNumber counts from 0
  std::function<void(int sleepNumber)> onSleep;

  // --- The record.
  std::vector<std::string> log;
  std::string statusText;
  std::vector<std::string> statusTexts;  // every SetStatusText, in order
  std::vector<int> progress;             // every SetProgress, in order
  std::vector<std::uint32_t> barColors;  // every SetBarColor, in order
  int pumps = 0;
  int sleeps = 0;
  bool busy = false;
  // Control-state changes and dialogs, in order, each with the number of log
  // lines written before it: "busy@0", "idle@6", "save@0", "open@0".
  std::vector<std::string> events;

  // When false, the record keeps only the current status and the last
  // progress value, for long benchmark runs.
  bool recordEverything = true;

  void AppendLog(std::string_view line) override;
  void SetStatusText(std::string_view text) override;
  void SetProgress(int position) override;
  void SetBarColor(std::uint32_t color) override;
  void PumpMessages() override;
  void ShowBusyControls() override;
  void ShowIdleControls() override;
  TStorageType StorageType() override { return storage; }
  int SramBank() override { return sramBank; }
  bool EraseOnWriting() override { return eraseOnWriting; }
  std::optional<std::string> RunSaveDialog(const std::string& presetFileName) override;
  std::optional<std::string> RunOpenDialog() override;
  std::string TimeOfDayText() override { return timeText; }
  void SleepOneSecond() override;

 private:
  void Event(const char* name);
};

}  // namespace quorvel::testing

/*
 * Plays the host's part in a test: it records what the running operation asks of it and answers
 * dialogs from queues filled beforehand. Phase boundaries and progress reports both feed one list
 * of positions. Hooks run after their call is recorded, so they already see it.
 */
#include "testing/recording_host.h"

namespace quorvel::testing {

using ops::Phase;
using ops::Progress;
using ops::ProgressPercent;

// The suffix is the log's length, so "busy@2" came after the second logged line and before a
// third.
void RecordingHost::Event(const char* name) { events.push_back(std::string(name) + "@" + std::to_string(log.size())); }

void RecordingHost::AppendLog(std::string_view line) { log.emplace_back(line); }

void RecordingHost::Position(int position) {
  // Without recordEverything only the latest position survives; back() needs an element, hence the
  // empty check.
  if (recordEverything || progress.empty()) {
    progress.push_back(position);
  } else {
    progress.back() = position;
  }
}

void RecordingHost::BeginPhase(Phase phase) {
  phases.emplace_back(phase, true);
  Position(0);
}

void RecordingHost::ReportProgress(const Progress& report) {
  if (recordEverything || reports.empty()) {
    reports.push_back(report);
  } else {
    reports.back() = report;
  }
  Position(ProgressPercent(report));
}

void RecordingHost::EndPhase(Phase phase) {
  phases.emplace_back(phase, false);
  Position(100);
}

void RecordingHost::PumpMessages() {
  // Counted before the hook runs, so a hook that pumps again gets the next number.
  const int number = pumps++;
  if (onPump) onPump(number);
}

void RecordingHost::ShowBusyControls() {
  busy = true;
  Event("busy");
}

void RecordingHost::ShowIdleControls() {
  busy = false;
  Event("idle");
  if (onIdle) onIdle();
}

void RecordingHost::StepBegins(const std::string& step) {
  steps.push_back(step);
  if (onStep) onStep(step);
}

std::optional<std::string> RecordingHost::RunSaveDialog(const std::string& presetFileName) {
  savePresets.push_back(presetFileName);
  Event("save");
  if (saveAnswers.empty()) return std::nullopt;
  // Copied first, because pop_front destroys the element.
  std::optional<std::string> answer = saveAnswers.front();
  saveAnswers.pop_front();
  return answer;
}

std::optional<std::string> RecordingHost::RunOpenDialog() {
  ++openDialogsShown;
  Event("open");
  if (openAnswers.empty()) return std::nullopt;
  std::optional<std::string> answer = openAnswers.front();
  openAnswers.pop_front();
  return answer;
}

void RecordingHost::SleepOneSecond() {
  const int number = sleeps++;
  if (onSleep) onSleep(number);
}

}  // namespace quorvel::testing

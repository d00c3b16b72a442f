#include "cli/terminal_host.h"

#include <chrono>
#include <thread>

#include "cli/fleet.h"
#include "cli/output.h"
#include "convert/printable.h"
#include "ops/cart_operations.h"
#include "ops/time_of_day.h"

namespace quorvel::cli {

using convert::Printable;

TerminalHost::TerminalHost(const Arguments& args, const CliContext& context)
    : args_(args), context_(context), erasing_(args.storage) {}

bool TerminalHost::Interrupted() const { return context_.interrupted != nullptr && *context_.interrupted != 0; }

void TerminalHost::CheckInterrupt() {
  if (!Interrupted()) return;
  // Again at every check: a nested operation clears the cancel flag at its start.
  if (cancel_) cancel_();
  if (!noticeShown_) {
    noticeShown_ = true;
    ClearProgress();
    std::fputs("Interrupted: stopping after the current step (Ctrl-C again to quit at once).\n", context_.err);
    std::fflush(context_.err);
  }
}

void TerminalHost::Stopped(const std::string& line) {
  ClearProgress();
  Print(context_.err, line + "\n");
}

void TerminalHost::AppendLog(std::string_view line) {
  ClearProgress();
  // Paths in log lines ("Open file: ", "Save file: ", errors) are the user's.
  const std::string printable = Printable(line);
  std::fwrite(printable.data(), 1, printable.size(), context_.out);
  std::fputc('\n', context_.out);
  std::fflush(context_.out);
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
  if (context_.onProgress) {
    context_.onProgress({phase, 0, phase == Phase::kErasing ? TraitsOf(args_.storage).eraseSeconds : 0});
  }
  DrawProgress();
}

void TerminalHost::ReportProgress(const Progress& progress) {
  percent_ = ProgressPercent(progress);
  // An erase wait counts seconds, which its time left shows; no bytes.
  if (progress.phase != Phase::kErasing) bytesDone_ = progress.done;
  if (context_.onProgress) context_.onProgress(progress);
  DrawProgress();
}

void TerminalHost::EndPhase(Phase) {
  // The next phase (the write after its erase) starts afresh.
  ClearProgress();
  meter_.Reset();
  bytesDone_.reset();
}

void TerminalHost::DrawProgress() {
  if (!context_.progress) return;
  const ProgressMeter::Clock::time_point now = context_.clock ? context_.clock() : ProgressMeter::Clock::now();
  const std::optional<std::string> sample = meter_.Sample(now, percent_, bytesDone_);
  if (!sample) return;
  const std::string line = label_.empty() ? *sample : label_ + "  " + *sample;
  // A shorter line is padded with blanks over the rest of the longer one.
  std::string text = "\r" + line;
  if (line.size() < shownWidth_) text.append(shownWidth_ - line.size(), ' ');
  shownWidth_ = line.size();
  std::fputs(text.c_str(), context_.err);
  std::fflush(context_.err);
}

void TerminalHost::ClearProgress() {
  if (shownWidth_ == 0) return;
  std::string text = "\r";
  text.append(shownWidth_, ' ');
  text += '\r';
  std::fputs(text.c_str(), context_.err);
  std::fflush(context_.err);
  shownWidth_ = 0;
  meter_.Wiped();
}

void TerminalHost::PumpMessages() { CheckInterrupt(); }

bool TerminalHost::StopBeforeWriting() {
  CheckInterrupt();
  return Interrupted();
}

std::optional<std::string> TerminalHost::RunSaveDialog(const std::string& presetFileName) {
  savePath_ = args_.output ? *args_.output : TaggedFileName(presetFileName, context_.fileTag);
  return savePath_;
}

std::string TerminalHost::TimeOfDayText() {
  if (context_.timeOfDay) return context_.timeOfDay();
  return LocalTimeOfDayText();
}

void TerminalHost::SleepOneSecond() {
  if (context_.sleepOneSecond) {
    context_.sleepOneSecond();
  } else {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (!Interrupted() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  }
  // A second that an interrupt cut short did not pass.
  if (!Interrupted()) ++secondsWaited_;
  CheckInterrupt();
}

std::string TerminalHost::EraseCutShortLine(Storage storage) {
  const StorageTraits& traits = TraitsOf(storage);
  return "Erase interrupted after " + std::to_string(secondsWaited_) + " of " + std::to_string(traits.eraseSeconds) +
         " s: " + std::string(traits.name) + " may be partly erased.";
}

}  // namespace quorvel::cli

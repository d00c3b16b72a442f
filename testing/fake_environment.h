// A process environment that the test sets: a fixed time of day and date
// stamp, a sleep that returns at once, the real steady clock or one the test
// moves, and a data folder of the test's own (or none).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ops/process_environment.h"

namespace quorvel::testing {

// Set before the work starts; the hooks run on the thread that calls (under
// --all, the cartridges' threads side by side).
class FakeEnvironment final : public ops::ProcessEnvironment {
 public:
  explicit FakeEnvironment(std::optional<std::string> folder = std::nullopt) : dataFolder(std::move(folder)) {}

  std::optional<std::string> dataFolder;
  // Run by each sleep, which then returns at once, whatever cuts it short.
  std::function<void()> onSleep;
  // Empty: the real steady clock.
  std::function<Clock::time_point()> clock;
  std::function<std::string()> timeOfDay = [] { return std::string("12:34:56"); };
  std::function<std::string()> dateTimeStamp = [] { return std::string("2026-12-24 17-07-55"); };

  Clock::time_point Now() const override { return clock ? clock() : Clock::now(); }
  void SleepOneSecond(const std::function<bool()>& /*cutShort*/) const override {
    if (onSleep) onSleep();
  }
  std::string TimeOfDay() const override { return timeOfDay(); }
  std::string DateTimeStamp() const override { return dateTimeStamp(); }
  std::optional<std::string> DataFolder() const override { return dataFolder; }
};

}  // namespace quorvel::testing

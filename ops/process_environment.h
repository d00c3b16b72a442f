// What the process gives the work it runs: a steady clock, a one-second
// sleep, the time of day and the date stamp the logs and file names carry,
// and the program's data folder (the save vault, the flash records, the
// kept DATs). The shipped programs use SystemEnvironment; the tests hand the
// work one of their own, whose clock, time and folder they set.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::ops {

// The threads of quorvel-cli --all call one environment side by side: an
// implementation answers calls from several threads at once.
class ProcessEnvironment {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ProcessEnvironment() = default;

  // A steady clock, which times the progress line and the report.
  virtual Clock::time_point Now() const = 0;
  // Returns after one second, or sooner once cutShort (when given) returns
  // true; it is asked every few milliseconds. A window's wait, which handles
  // the user's events meanwhile, is its view's, not this one.
  virtual void SleepOneSecond(const std::function<bool()>& cutShort) const = 0;
  // The current local time of day in the user's long time format
  // (LocalTimeOfDayText): the "Time is " and "Time: " lines.
  virtual std::string TimeOfDay() const = 0;
  // The local date and time as "YYYY-MM-DD HH-MM-SS" (LocalDateTimeStamp),
  // which names saves files and stamps the flash records.
  virtual std::string DateTimeStamp() const = 0;
  // The program's data folder (fileio::DataFolder); nothing when no home for
  // it is known.
  virtual std::optional<std::string> DataFolder() const = 0;

  // The folders inside the data folder, each named as its system names such
  // folders: "vault" ("Vault" on Windows), "flashed" ("Flashed") and "dat"
  // ("Dat"). Nothing without a data folder.
  std::optional<std::string> VaultFolder() const;
  std::optional<std::string> FlashRecordFolder() const;
  std::optional<std::string> DatFolder() const;
};

// The real clock, sleep, local time and data folder of the system.
class SystemEnvironment final : public ProcessEnvironment {
 public:
  Clock::time_point Now() const override;
  void SleepOneSecond(const std::function<bool()>& cutShort) const override;
  std::string TimeOfDay() const override;
  std::string DateTimeStamp() const override;
  std::optional<std::string> DataFolder() const override;
};

// The process's one SystemEnvironment, for those not handed another.
const ProcessEnvironment& TheSystemEnvironment();

}  // namespace quorvel::ops

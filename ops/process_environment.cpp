/*
 * Answers an environment's questions from the system's clock, local time and data folder, and
 * derives the three subfolders from whatever the virtual DataFolder returns, so that an
 * environment with its own data folder has them there too.
 */
#include "ops/process_environment.h"

#include <thread>

#include "fileio/data_folder.h"
#include "ops/time_of_day.h"

namespace quorvel::ops {

namespace {

std::optional<std::string> Inside(const std::optional<std::string>& data, std::string_view unixName,
                                  std::string_view windowsName) {
  if (!data) return std::nullopt;
  return fileio::DataSubfolderOf(*data, unixName, windowsName);
}

}  // namespace

std::optional<std::string> ProcessEnvironment::VaultFolder() const { return Inside(DataFolder(), "vault", "Vault"); }

std::optional<std::string> ProcessEnvironment::FlashRecordFolder() const {
  return Inside(DataFolder(), "flashed", "Flashed");
}

std::optional<std::string> ProcessEnvironment::DatFolder() const { return Inside(DataFolder(), "dat", "Dat"); }

ProcessEnvironment::Clock::time_point SystemEnvironment::Now() const { return Clock::now(); }

void SystemEnvironment::SleepOneSecond(const std::function<bool()>& cutShort) const {
  using namespace std::chrono_literals;
  // The end is fixed before the loop, so time spent in cutShort counts toward the second. cutShort
  // is asked ahead of each nap, so one that is already true returns without sleeping.
  const auto end = Clock::now() + 1s;
  while (!(cutShort && cutShort()) && Clock::now() < end) std::this_thread::sleep_for(20ms);
}

std::string SystemEnvironment::TimeOfDay() const { return LocalTimeOfDayText(); }

std::string SystemEnvironment::DateTimeStamp() const { return LocalDateTimeStamp(); }

std::optional<std::string> SystemEnvironment::DataFolder() const { return fileio::DataFolder(); }

const ProcessEnvironment& TheSystemEnvironment() {
  // Built at the first call, by one thread only even when several arrive together.
  static const SystemEnvironment system;
  return system;
}

}  // namespace quorvel::ops

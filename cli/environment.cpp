/*
 * Calls the caller's hook where one is set, and falls back to the real clock or sleep where it is
 * empty.
 */
#include "cli/environment.h"

#include <thread>

#include "ops/time_of_day.h"

namespace quorvel::cli {

void Environment::SleepOneSecond() const {
  if (sleepOneSecond) {
    sleepOneSecond();
    return;
  }
  using namespace std::chrono_literals;
  // Sleeping in 20 ms slices lets an interrupt end the wait within about one slice.
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (!Interrupted() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
}

std::string Environment::TimeOfDay() const { return timeOfDay ? timeOfDay() : ops::LocalTimeOfDayText(); }

std::string Environment::DateTimeStamp() const { return dateTimeStamp ? dateTimeStamp() : ops::LocalDateTimeStamp(); }

}  // namespace quorvel::cli

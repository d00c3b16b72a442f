// The progress line: what it says, and how often it is redrawn.
#include <gtest/gtest.h>

#include "cli/progress_meter.h"

namespace quorvel::cli {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;

TEST(ProgressMeter, LineShowsBytesPercentSpeedAndTimeLeft) {
  ProgressMeter meter;
  const Clock::time_point t0{};
  EXPECT_EQ(meter.Sample(t0, 0, 0), "0 bytes  0%");  // no speed or estimate yet
  // 1 MiB in 2 s, a quarter done: 6 s to go.
  EXPECT_EQ(meter.Sample(t0 + 2s, 25, 1048576), "1048576 bytes  25%  512.0 KiB/s  0:06 left");
  EXPECT_EQ(meter.Sample(t0 + 4s, 50, 8 * 1048576), "8388608 bytes  50%  2.0 MiB/s  0:04 left");
}

TEST(ProgressMeter, WaitWithoutBytesShowsPercentAndTimeLeft) {
  ProgressMeter meter;
  const Clock::time_point t0{};
  EXPECT_EQ(meter.Sample(t0, 0, std::nullopt), "0%");
  EXPECT_EQ(meter.Sample(t0 + 9s, 20, std::nullopt), "20%  0:36 left");
}

TEST(ProgressMeter, FormatsSlowSpeedsAndLongTimes) {
  EXPECT_EQ(ProgressMeter::Format(1, 2048, 900.0, 3725.0), "2048 bytes  1%  900 B/s  1:02:05 left");
}

TEST(ProgressMeter, RedrawsAtMostTenTimesASecond) {
  ProgressMeter meter;
  const Clock::time_point t0{};
  int drawn = 0;
  // A sample every millisecond for one second, as a fast transfer gives them.
  for (int ms = 0; ms < 1000; ++ms)
    if (meter.Sample(t0 + std::chrono::milliseconds(ms), ms / 10, ms * 2048)) ++drawn;
  EXPECT_EQ(drawn, 10);
}

TEST(ProgressMeter, WipedLineIsRedrawnAtOnce) {
  ProgressMeter meter;
  const Clock::time_point t0{};
  EXPECT_TRUE(meter.Sample(t0, 0, std::nullopt));
  EXPECT_FALSE(meter.Sample(t0 + 1ms, 0, std::nullopt));
  meter.Wiped();
  EXPECT_TRUE(meter.Sample(t0 + 2ms, 0, 0));
}

TEST(ProgressMeter, ResetStartsTheNextPhaseAfresh) {
  ProgressMeter meter;
  const Clock::time_point t0{};
  meter.Sample(t0, 0, std::nullopt);
  meter.Sample(t0 + 45s, 97, std::nullopt);
  meter.Reset();
  // Drawn at once, with its own start: 1 s for the first 10%.
  EXPECT_EQ(meter.Sample(t0 + 45s + 10ms, 0, 0), "0 bytes  0%");
  EXPECT_EQ(meter.Sample(t0 + 46s + 10ms, 10, 2048 * 100), "204800 bytes  10%  200.0 KiB/s  0:09 left");
}

}  // namespace
}  // namespace quorvel::cli

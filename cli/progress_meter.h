// The one progress line the command line redraws on a terminal: bytes done,
// percent, speed and time left, at most about ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace quorvel::cli {

// A time as the progress line shows it: "0:41", "12:05", "1:02:03".
std::string DurationText(double seconds);

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // A new phase (a transfer, an erase wait) starts with its first sample.
  // bytesDone is empty for a phase that counts no bytes (the erase wait).
  // Returns the line to draw, or nothing while the last drawing is younger
  // than kRedrawInterval (the phase's first byte count is always drawn).
  std::optional<std::string> Sample(Clock::time_point now, int percent, std::optional<std::int64_t> bytesDone);
  // Ends the phase: the next sample starts a new one.
  void Reset();
  // Ends the phase; the next one is a wait of a known length (the erase), and
  // its time left counts down from that length rather than from the percent.
  void StartWait(std::chrono::seconds length);
  // The line was wiped (for a log line): the next sample draws it again at
  // once, whatever the interval.
  void Wiped() { lastDraw_.reset(); }

  // The line for a sample. The speed is bytes per second since the phase's
  // first byte count; the time left is the elapsed time scaled by the share
  // of the work still to do, and is shown once some of it is done (at once
  // for a wait of known length).
  static std::string Format(int percent, std::optional<std::int64_t> bytesDone, std::optional<double> bytesPerSecond,
                            std::optional<double> secondsLeft);

 private:
  std::optional<std::chrono::seconds> waitLength_;
  bool started_ = false;
  Clock::time_point start_;
  std::optional<Clock::time_point> lastDraw_;
  std::optional<std::int64_t> firstBytes_;
  Clock::time_point firstBytesAt_;
};

// The line itself on the terminal: each drawing goes back to the line's
// start ("\r") and writes over what stood there, padded with blanks over the
// rest of a longer line; clearing blanks it and goes back to its start. Every
// write is flushed at once.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* stream) : stream_(stream) {}

  void Draw(const std::string& line);
  // Blanks the line shown; false, and nothing written, when none is.
  bool Clear();

 private:
  std::FILE* stream_;
  std::size_t shownWidth_ = 0;  // characters of the line on the terminal
};

}  // namespace quorvel::cli

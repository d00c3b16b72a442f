/*
 * Turns timed progress samples into the text of one redrawn line, and puts that text on a stream.
 * Sample keeps the phase's start, first byte count and last drawing, decides whether a drawing is
 * due, and has Format build the line from speed and time left. ProgressLine knows only the width
 * it last drew, which is enough to overwrite or blank it.
 */
#include "cli/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvel::cli {

namespace {

std::string Speed(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  } else if (bytesPerSecond >= 1024.0) {
    std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  }
  return text;
}

}  // namespace

std::string DurationText(double seconds) {
  // Rounding comes before the split into fields, so 59.6 s shows as "1:00" and not "0:60".
  const long long whole = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string ProgressMeter::Format(int percent, std::optional<std::int64_t> bytesDone,
                                  std::optional<double> bytesPerSecond, std::optional<double> secondsLeft) {
  std::string line;
  if (bytesDone) line += std::to_string(*bytesDone) + " bytes  ";
  line += std::to_string(percent) + "%";
  if (bytesPerSecond) line += "  " + Speed(*bytesPerSecond);
  if (secondsLeft) line += "  " + DurationText(*secondsLeft) + " left";
  return line;
}

std::optional<std::string> ProgressMeter::Sample(Clock::time_point now, int percent,
                                                 std::optional<std::int64_t> bytesDone) {
  if (!started_) {
    started_ = true;
    start_ = now;
  }
  // The first byte count of a phase is drawn at once, whatever the interval.
  const bool firstCount = bytesDone && !firstBytes_;
  if (firstCount) {
    firstBytes_ = bytesDone;
    firstBytesAt_ = now;
  }
  // A skipped sample leaves lastDraw_ alone, so the interval runs from the last line returned.
  // After Reset or Wiped it is empty and the sample passes.
  if (!firstCount && lastDraw_ && now - *lastDraw_ < kRedrawInterval) return std::nullopt;
  lastDraw_ = now;

  using Seconds = std::chrono::duration<double>;
  std::optional<double> speed;
  if (bytesDone && firstBytes_) {
    const double elapsed = Seconds(now - firstBytesAt_).count();
    // The first count is the base, not zero: 4096 bytes first and 20480 two seconds later give
    // 8192 B/s. The first count itself has no elapsed time, hence no speed.
    if (elapsed > 0) speed = static_cast<double>(*bytesDone - *firstBytes_) / elapsed;
  }
  std::optional<double> left;
  // A wait that outlasts its length stays at 0:00 left instead of going negative.
  if (waitLength_ && percent < 100) {
    left = std::max(0.0, Seconds(*waitLength_ - (now - start_)).count());
  } else if (percent > 0 && percent < 100) {
    const Clock::time_point from = firstBytes_ ? firstBytesAt_ : start_;
    // At 25% after 30 s this gives 30 * 75 / 25 = 90 s. The bounds on percent keep out a division
    // by zero.
    left = Seconds(now - from).count() * (100 - percent) / percent;
  }
  return Format(percent, bytesDone, speed, left);
}

void ProgressMeter::Reset() { *this = ProgressMeter(); }

void ProgressMeter::StartWait(std::chrono::seconds length) {
  Reset();
  waitLength_ = length;
}

void ProgressLine::Draw(const std::string& line) {
  // A shorter line is padded with blanks over the rest of the longer one.
  std::string text = "\r" + line;
  // Going from 20 characters to 15 appends 5 blanks; the width kept is 15, without the padding.
  if (line.size() < shownWidth_) text.append(shownWidth_ - line.size(), ' ');
  shownWidth_ = line.size();
  std::fputs(text.c_str(), stream_);
  std::fflush(stream_);
}

bool ProgressLine::Clear() {
  if (shownWidth_ == 0) return false;
  std::string text = "\r";
  text.append(shownWidth_, ' ');
  text += '\r';
  std::fputs(text.c_str(), stream_);
  std::fflush(stream_);
  shownWidth_ = 0;
  return true;
}

}  // namespace quorvel::cli

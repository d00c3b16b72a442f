// The time of day as both front ends log it ("Time is ", "Time: ").
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ops {

// The current local date and time, in a tm of the caller's own (safe from
// several threads at once); nothing when it cannot be had.
std::optional<std::tm> LocalTimeNow();

// The current local time of day in the time format of the user's locale (the
// environment's, or the classic one when that locale is not installed): hours,
// minutes and seconds, with no date and no time zone. Empty when the local
// time cannot be had.
std::string LocalTimeOfDayText();

// The current local date and time as "YYYY-MM-DD HH-MM-SS", to the second,
// which names saves files; empty when the local time cannot be had.
std::string LocalDateTimeStamp();
// Whether text has the shape LocalDateTimeStamp gives: digits where digits
// go, the separators elsewhere.
bool IsDateTimeStamp(std::string_view text);

}  // namespace quorvel::ops

// The time of day as both front ends log it ("Time is ", "Time: ").
#pragma once

#include <string>

namespace quorvel {

// The current local time of day in the time format of the user's locale (the
// environment's, or the classic one when that locale is not installed): hours,
// minutes and seconds, with no date and no time zone. Empty when the local
// time cannot be had. Not for concurrent use: it reads the C library's static
// local-time buffer.
std::string LocalTimeOfDayText();

}  // namespace quorvel

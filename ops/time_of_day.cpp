#include "ops/time_of_day.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace quorvel {

std::optional<std::tm> LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  // Into a tm of this call's own: with --all, every cartridge's thread asks
  // for the time, and std::localtime's one buffer would be shared.
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &now) != 0) return std::nullopt;
#else
  if (localtime_r(&now, &local) == nullptr) return std::nullopt;
#endif
  return local;
}

std::string LocalTimeOfDayText() {
  const std::optional<std::tm> local = LocalTimeNow();
  if (!local) return "";
  std::ostringstream text;
  try {
    text.imbue(std::locale(""));
  } catch (const std::runtime_error&) {
    // An environment naming a locale that is not installed: the classic one.
  }
  text << std::put_time(&*local, "%X");
  return text.str();
}

std::string LocalDateTimeStamp() {
  const std::optional<std::tm> local = LocalTimeNow();
  if (!local) return "";
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &*local) > 0 ? text : "";
}

}  // namespace quorvel

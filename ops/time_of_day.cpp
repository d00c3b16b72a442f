#include "ops/time_of_day.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace quorvel {

std::string LocalTimeOfDayText() {
  const std::time_t now = std::time(nullptr);
  // Into a buffer of this call's own: with --all, every cartridge's thread
  // asks for the time, and std::localtime's one buffer would be shared.
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &now) != 0) return "";
#else
  if (localtime_r(&now, &local) == nullptr) return "";
#endif
  std::ostringstream text;
  try {
    text.imbue(std::locale(""));
  } catch (const std::runtime_error&) {
    // An environment naming a locale that is not installed: the classic one.
  }
  text << std::put_time(&local, "%X");
  return text.str();
}

}  // namespace quorvel

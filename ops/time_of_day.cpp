#include "ops/time_of_day.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace quorvel {

std::string LocalTimeOfDayText() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return "";
  std::ostringstream text;
  try {
    text.imbue(std::locale(""));
  } catch (const std::runtime_error&) {
    // An environment naming a locale that is not installed: the classic one.
  }
  text << std::put_time(local, "%X");
  return text.str();
}

}  // namespace quorvel

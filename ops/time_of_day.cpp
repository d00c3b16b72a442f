#include "ops/time_of_day.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "fileio/file_io.h"

#ifdef _WIN32
#include <windows.h>

#include <iterator>
#include <string_view>
#endif

namespace quorvel::ops {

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

#ifdef _WIN32
std::string LocalTimeOfDayText() {
  // The C runtime of mingw knows no locale but the classic one, and a Windows
  // user picks the time format in the system's settings, not by environment:
  // the user's long time format, as the window's lines show it.
  wchar_t wide[128] = {};
  const int length =
      GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, wide, static_cast<int>(std::size(wide)));
  if (length <= 1) return "";
  return fileio::Utf8Of(std::wstring_view(wide, static_cast<std::size_t>(length - 1)));
}
#else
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
#endif

std::string LocalDateTimeStamp() {
  const std::optional<std::tm> local = LocalTimeNow();
  if (!local) return "";
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &*local) > 0 ? text : "";
}

bool IsDateTimeStamp(std::string_view text) {
  constexpr std::string_view kShape = "0000-00-00 00-00-00";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace quorvel::ops

// The time of day both front ends log.
#include "ops/time_of_day.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <iterator>
#endif

namespace quorvel::ops {
namespace {

// "HH:MM:SS" with hours 00-29, minutes 00-59 and seconds 00-69 (a leap
// second included), the separators being the given ones. Written out by hand:
// std::regex draws false maybe-uninitialized warnings from GCC 12 in the
// sanitizer build.
bool IsClockText(const std::string& text, const std::string& separators = "::") {
  const char* const pattern = "29:59:69";  // the largest digit at each place
  if (text.size() != 8 + separators.size() - 2) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 2 || i == 5 || i == 8) {
      if (text[i] != separators[i / 3]) return false;
    } else if (text[i] < '0' || text[i] > pattern[i]) {
      return false;
    }
  }
  return true;
}

#ifndef _WIN32
struct LocaleCase {
  const char* name;
  const char* locale;  // LC_ALL while the text is made
};

// Sets LC_ALL, or removes it when value is empty.
void SetLcAll(const char* value) {
  if (*value != '\0') {
    setenv("LC_ALL", value, 1);
  } else {
    unsetenv("LC_ALL");
  }
}

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class TimeOfDayTest : public ::testing::TestWithParam<LocaleCase> {};

// Hours, minutes and seconds and nothing more: no date, no time zone, also
// when the environment names a locale that is not installed.
TEST_P(TimeOfDayTest, IsHoursMinutesSeconds) {
  SetLcAll(GetParam().locale);
  const std::string text = LocalTimeOfDayText();
  SetLcAll("");
  EXPECT_TRUE(IsClockText(text)) << '"' << text << '"';
}

INSTANTIATE_TEST_SUITE_P(Locales, TimeOfDayTest,
                         ::testing::Values(LocaleCase{"Classic", "C"}, LocaleCase{"NotInstalled", "xx_NOWHERE.UTF-8"}),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });
#else
// Windows takes the format from the user's settings, not from the
// environment: the user's long time format, whatever it is. The test sets one
// that no C library writes for "%X", then puts the user's own back.
TEST(TimeOfDayWindowsTest, FollowsTheUsersLongTimeFormat) {
  wchar_t saved[80] = {};
  ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, saved, static_cast<int>(std::size(saved))), 0);
  ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, L"HH'h'mm'm'ss's'"));
  const std::string text = LocalTimeOfDayText();
  SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, saved);
  EXPECT_TRUE(IsClockText(text, "hms")) << '"' << text << '"';
}
#endif

}  // namespace
}  // namespace quorvel::ops

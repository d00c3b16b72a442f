// The time of day both front ends log.
#include "ops/time_of_day.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

struct LocaleCase {
  const char* name;
  const char* locale;  // LC_ALL while the text is made
};

// Sets LC_ALL, or removes it when value is empty.
void SetLcAll(const char* value) {
#ifdef _WIN32
  _putenv_s("LC_ALL", value);
#else
  if (*value != '\0') {
    setenv("LC_ALL", value, 1);
  } else {
    unsetenv("LC_ALL");
  }
#endif
}

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

// "HH:MM:SS" with hours 00-29, minutes 00-59 and seconds 00-69 (a leap
// second included). Written out by hand: std::regex draws false
// maybe-uninitialized warnings from GCC 12 in the sanitizer build.
bool IsClockText(const std::string& text) {
  const char* const pattern = "29:59:69";  // the largest digit at each place
  if (text.size() != 8) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == ':') {
      if (text[i] != ':') return false;
    } else if (text[i] < '0' || text[i] > pattern[i]) {
      return false;
    }
  }
  return true;
}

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

}  // namespace
}  // namespace quorvel

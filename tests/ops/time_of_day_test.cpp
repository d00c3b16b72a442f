// The time of day both front ends log.
#include "ops/time_of_day.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>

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

class TimeOfDayTest : public ::testing::TestWithParam<LocaleCase> {};

// Hours, minutes and seconds and nothing more: no date, no time zone, also
// when the environment names a locale that is not installed.
TEST_P(TimeOfDayTest, IsHoursMinutesSeconds) {
  SetLcAll(GetParam().locale);
  const std::string text = LocalTimeOfDayText();
  SetLcAll("");
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << '"' << text << '"';
}

INSTANTIATE_TEST_SUITE_P(Locales, TimeOfDayTest,
                         ::testing::Values(LocaleCase{"Classic", "C"}, LocaleCase{"NotInstalled", "xx_NOWHERE.UTF-8"}),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel

/*
 * Checks the date built-ins by calling them by name through Call and comparing result kind, value
 * and error text. A date value is a count of days with the time of day as its fraction, and 25569
 * is 1 January 1970 at 00:00 UTC. One table covers results that depend on their arguments alone.
 * The time zone switch, the texts and the current time have tests of their own, because they
 * depend on a setting, on the C library's formatting or on the clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "DateZoneFixture.h"
#include "Function/Function_Date.h"

namespace {

using builtintest::Call;
using builtintest::Value;
using V = std::vector<Value>;

// The date built-ins with TZ=UTC and the local-time setting, restored after.
using DateBuiltins = DateZoneFixture;

// The day number is 36585.5 plus half a second, 0.5 / 86400 of a day, which date_create_datetime
// adds to what it builds.
constexpr double kLeapNoon = 36585.500005787035;  // 2000-02-29 12:00:00

struct DateCase {
  const char* name;
  V args;
  double expected;
};

TEST_F(DateBuiltins, Values) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Adding a month to this gives 31 February, which runs on past the 28 days of 2023 to 3 March.
  const double jan31 = Call("date_create_datetime", {2023, 1, 31, 0, 0, 0}).result.Number();
  // Noon on 29 February follows 31 + 28 = 59 full days, so the hour of the year is 59 * 24 + 12 =
  // 1428, while the day of the year counts from one and is 60. Value 0 lies in 1899, before the
  // supported range: the year, week and increment rows then give -1, the day of the year and the
  // days in the month 0. The spans ignore the order of their arguments, and a year is 365.25 days.
  // The comparisons with NaN give -1 on whichever side it stands.
  const DateCase cases[] = {
      {"date_create_datetime", {2000, 2, 29, 12, 0, 0}, kLeapNoon},
      {"date_valid_datetime", {2023, 2, 29, 0, 0, 0}, 0},
      {"date_valid_datetime", {2024, 2, 29, 0, 0, 0}, 1},
      {"date_valid_datetime", {1969, 12, 31, 0, 0, 0}, 0},
      {"date_get_year", {kLeapNoon}, 2000},
      {"date_get_month", {kLeapNoon}, 2},
      {"date_get_day", {kLeapNoon}, 29},
      {"date_get_hour", {kLeapNoon}, 12},
      {"date_get_minute", {kLeapNoon}, 0},
      {"date_get_second", {kLeapNoon}, 0},
      {"date_get_weekday", {kLeapNoon}, 2},  // a Tuesday
      {"date_get_week", {kLeapNoon}, 8},
      {"date_get_day_of_year", {kLeapNoon}, 60},
      {"date_get_hour_of_year", {kLeapNoon}, 1428},
      {"date_get_minute_of_year", {kLeapNoon}, 1428 * 60},
      {"date_get_second_of_year", {kLeapNoon}, 1428 * 3600},
      {"date_get_year", {0}, -1},
      {"date_get_week", {0}, -1},
      {"date_get_day_of_year", {0}, 0},
      {"date_days_in_year", {0}, 365},
      {"date_leap_year", {0}, 0},
      {"date_days_in_month", {0}, 0},
      {"date_is_today", {0}, 0},
      {"date_days_in_month", {kLeapNoon}, 29},
      {"date_days_in_year", {kLeapNoon}, 366},
      {"date_leap_year", {kLeapNoon}, 1},
      {"date_inc_month", {jan31, 1}, Call("date_create_datetime", {2023, 3, 3, 0, 0, 0}).result.Number()},
      {"date_inc_year", {kLeapNoon, 1}, Call("date_create_datetime", {2001, 3, 1, 12, 0, 0}).result.Number()},
      {"date_inc_week", {kLeapNoon, 1}, Call("date_create_datetime", {2000, 3, 7, 12, 0, 0}).result.Number()},
      {"date_inc_day", {kLeapNoon, -1}, Call("date_create_datetime", {2000, 2, 28, 12, 0, 0}).result.Number()},
      {"date_inc_hour", {kLeapNoon, 13}, Call("date_create_datetime", {2000, 3, 1, 1, 0, 0}).result.Number()},
      {"date_inc_minute", {kLeapNoon, 90}, Call("date_create_datetime", {2000, 2, 29, 13, 30, 0}).result.Number()},
      {"date_inc_second", {kLeapNoon, 61}, Call("date_create_datetime", {2000, 2, 29, 12, 1, 1}).result.Number()},
      {"date_inc_day", {0, 1}, -1},
      {"date_inc_day", {kLeapNoon, 2147483647}, -1},
      {"date_date_of", {kLeapNoon}, Call("date_create_datetime", {2000, 2, 29, 0, 0, 0}).result.Number()},
      {"date_time_of", {kLeapNoon}, Call("date_create_datetime", {1970, 1, 1, 12, 0, 0}).result.Number()},
      {"date_date_of", {0}, -1},
      {"date_year_span", {0, 365.25}, 1},
      {"date_month_span", {365.25, 0}, 12},
      {"date_week_span", {0, 14}, 2},
      {"date_day_span", {2, 5.5}, 3.5},
      {"date_hour_span", {1, 0}, 24},
      {"date_minute_span", {0, 1}, 1440},
      {"date_second_span", {0, 1}, 86400},
      {"date_compare_datetime", {2, 1}, 1},
      {"date_compare_datetime", {1, 1}, 0},
      {"date_compare_datetime", {kNaN, 1}, -1},
      {"date_compare_datetime", {1, kNaN}, -1},
      {"date_compare_date", {kLeapNoon, kLeapNoon - 0.4}, 0},
      {"date_compare_date", {kLeapNoon + 1, kLeapNoon}, 1},
      {"date_compare_time", {kLeapNoon, kLeapNoon + 1}, 0},
      {"date_compare_time", {kLeapNoon, kLeapNoon + 0.1}, -1},
      {"date_compare_date", {0, kLeapNoon}, -1},
      {"date_compare_time", {kLeapNoon, 0}, -1},
      {"date_get_timezone", {}, 0},
  };
  for (const DateCase& c : cases) {
    const auto r = Call(c.name, c.args);
    EXPECT_EQ(r.result.Kind(), VALUE_REAL) << c.name;
    // The tolerance is in days: 1e-9 is under a tenth of a millisecond, so a result without the
    // half second, about 5.8e-6 of a day, would fail.
    EXPECT_NEAR(r.result.Number(), c.expected, 1e-9) << c.name;
    EXPECT_EQ(r.errors, "") << c.name;
  }
  // The table allows a tolerance; here the built value must equal the constant to the last bit.
  EXPECT_EQ(Call("date_create_datetime", {2000, 2, 29, 12, 0, 0}).result.Number(), kLeapNoon);
}

TEST_F(DateBuiltins, Timezone) {
  UseZone("EST5");
  // 25569.25 is 06:00 UTC, five hours ahead of the zone, so the local hour is 1.
  EXPECT_EQ(Call("date_get_hour", {25569.25}).result.Number(), 1);
  // Setting 1 selects UTC: the same value now reads as hour 6 although TZ is still EST5.
  const auto set = Call("date_set_timezone", {1});
  EXPECT_EQ(set.result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("date_get_hour", {25569.25}).result.Number(), 6);
  EXPECT_EQ(Call("date_get_timezone", {}).result.Number(), 1);
  Call("date_set_timezone", {0});
  EXPECT_EQ(Call("date_get_timezone", {}).result.Number(), 0);
}

TEST_F(DateBuiltins, TextsAndToday) {
  // The texts have no error code: a value outside the range, negative or far too large gives this
  // fixed text.
  EXPECT_EQ(Call("date_datetime_string", {0}).result.Text(), "invalid time");
  EXPECT_EQ(Call("date_date_string", {-5}).result.Text(), "invalid time");
  EXPECT_EQ(Call("date_time_string", {1e300}).result.Text(), "invalid time");
  EXPECT_FALSE(Call("date_datetime_string", {kLeapNoon}).result.Text().empty());
  EXPECT_NE(Call("date_time_string", {kLeapNoon}).result.Text().find("12"), std::string::npos);
  const double now = Call("date_current_datetime", {}).result.Number();
  // Values count from UTC whatever the zone, so the clock's seconds convert without an offset; two
  // seconds are allowed for the half second and a tick between the calls.
  EXPECT_NEAR(now, double(time(nullptr)) / 86400 + 25569, 2.0 / 86400);
  EXPECT_EQ(Call("date_is_today", {now}).result.Number(), 1);
  EXPECT_EQ(Call("date_is_today", {now - 1}).result.Number(), 0);
}

}  // namespace

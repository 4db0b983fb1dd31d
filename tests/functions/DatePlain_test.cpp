/*
 * Exercises the date functions beneath the built-ins directly, with C tm structures and seconds
 * since 1970. Date_SecondsToValue and Date_ValueToSeconds convert between seconds and day values,
 * Date_BreakDown turns a value into calendar fields, and Date_Rebuild turns fields back into
 * seconds. The last two read Date_TimezoneLocal and TZ, so a test that changes either must do so
 * before the call it is meant to affect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "DateZoneFixture.h"
#include "Function/Function_Date.h"
#include "MemoryManager/MemoryManager.h"

namespace {

using DatePlain = DateZoneFixture;

// Takes calendar numbers as people write them and shifts them to tm's bases, years from 1900 and
// months from 0. The date must be in range, since a -1 from Date_Rebuild goes on to
// Date_SecondsToValue unchecked.
double Create(int y, int mo, int d, int h, int mi, int s) {
  struct tm f {};
  f.tm_year = y - 1900;
  f.tm_mon = mo - 1;
  f.tm_mday = d;
  f.tm_hour = h;
  f.tm_min = mi;
  f.tm_sec = s;
  return Date_SecondsToValue(Date_Rebuild(&f));
}

TEST_F(DatePlain, ValueAndSecondsRoundTrip) {
  EXPECT_DOUBLE_EQ(Date_SecondsToValue(0), 25569.0 + 0.5 / 86400);
  int64_t t = 0;
  // The half second added on the way out must be dropped on the way back, or the result would not
  // be the same whole second.
  ASSERT_TRUE(Date_ValueToSeconds(Date_SecondsToValue(951825600), &t));
  EXPECT_EQ(t, 951825600);
  // Half a day before 1970 is -43200 seconds. This conversion accepts times before 1970; the range
  // limit belongs to Date_BreakDown.
  ASSERT_TRUE(Date_ValueToSeconds(25568.5, &t));
  EXPECT_EQ(t, -43200);
  EXPECT_FALSE(Date_ValueToSeconds(std::nan(""), &t));
  // So many days do not fit in 64-bit seconds, so the conversion has to refuse them.
  EXPECT_FALSE(Date_ValueToSeconds(1e300, &t));
}

TEST_F(DatePlain, LeapDayNoon) {
  const double v = Create(2000, 2, 29, 12, 0, 0);
  EXPECT_DOUBLE_EQ(v, 36585.500005787035);
  struct tm f {};
  ASSERT_TRUE(Date_BreakDown(v, &f));
  EXPECT_EQ(f.tm_year, 100);
  EXPECT_EQ(f.tm_mon, 1);
  EXPECT_EQ(f.tm_mday, 29);
  EXPECT_EQ(f.tm_hour, 12);
  EXPECT_EQ(f.tm_sec, 0);
  const int32_t y = f.tm_year + 1900;
  // Date_SecondsOfYear gives the time elapsed since 1 January, 59 days and 12 hours here. Passing
  // the next day makes it 60 days and 12 hours, and the whole-number division yields the day
  // number counted from one.
  EXPECT_EQ(Date_SecondsOfYear(y, f.tm_mon + 1, f.tm_mday + 1, f.tm_hour, f.tm_min, f.tm_sec) / 86400, 60);
  EXPECT_EQ(Date_SecondsOfYear(y, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec) / 3600, 1428);
}

TEST_F(DatePlain, BreakDownRange) {
  struct tm f {};
  EXPECT_FALSE(Date_BreakDown(0, &f));                          // 30 December 1899
  EXPECT_FALSE(Date_BreakDown(25568.9, &f));                     // 1969
  EXPECT_TRUE(Date_BreakDown(25569.0, &f));                      // 1 January 1970 00:00
  // The upper limit is inclusive: the last second is accepted and the one after it refused.
  EXPECT_TRUE(Date_BreakDown(Date_SecondsToValue(kDateLastSecond), &f));
  EXPECT_EQ(f.tm_year + 1900, 3000);
  EXPECT_FALSE(Date_BreakDown(Date_SecondsToValue(kDateLastSecond + 1), &f));
  EXPECT_FALSE(Date_BreakDown(std::nan(""), &f));
}

TEST_F(DatePlain, RebuildNormalisesAndRefusesOutOfRange) {
  struct tm f {};
  f.tm_year = 123;  // 2023
  f.tm_mon = 1;     // February
  f.tm_mday = 31;
  // Besides returning the seconds, the call writes the normalised date back into the structure: 31
  // February 2023 is three days past the 28th.
  ASSERT_GE(Date_Rebuild(&f), 0);
  EXPECT_EQ(f.tm_mon, 2);  // 3 March
  EXPECT_EQ(f.tm_mday, 3);
  struct tm early {};
  early.tm_year = 69;
  // A zeroed tm has day 0, which is no day of a month, so the day is set to leave the year as the
  // sole reason for refusal.
  early.tm_mday = 1;
  EXPECT_EQ(Date_Rebuild(&early), -1);
  struct tm late {};
  late.tm_year = 1200;  // 3100
  late.tm_mday = 1;
  EXPECT_EQ(Date_Rebuild(&late), -1);
}

TEST_F(DatePlain, ZoneDecidesTheFields) {
  UseZone("EST5");  // five hours west, no daylight saving
  struct tm f {};
  ASSERT_TRUE(Date_BreakDown(25569.25, &f));  // 06:00 UTC
  EXPECT_EQ(f.tm_hour, 1);
  // With the setting off, the fields are UTC and TZ no longer matters.
  Date_TimezoneLocal = false;
  ASSERT_TRUE(Date_BreakDown(25569.25, &f));
  EXPECT_EQ(f.tm_hour, 6);
  // East of UTC, local midnight of 1 January 1970 lies before the range.
  UseZone("CET-1");
  // The setting goes back to local so that the fields below are read in the new zone: midnight
  // there is 23:00 UTC on 31 December 1969, or -3600 seconds.
  Date_TimezoneLocal = true;
  struct tm epoch {};
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  EXPECT_EQ(Date_Rebuild(&epoch), -1);
}

TEST_F(DatePlain, CalendarRules) {
  EXPECT_TRUE(Date_IsLeapYear(2000));
  EXPECT_TRUE(Date_IsLeapYear(2024));
  // A century year is a leap year only when 400 divides it, which separates 1900 from 2000.
  EXPECT_FALSE(Date_IsLeapYear(1900));
  EXPECT_FALSE(Date_IsLeapYear(2023));
  EXPECT_EQ(Date_DaysInMonth(2024, 2), 29);
  EXPECT_EQ(Date_DaysInMonth(2023, 2), 28);
  EXPECT_EQ(Date_DaysInMonth(2023, 4), 30);
  EXPECT_EQ(Date_DaysInMonth(2023, 13), 0);
  EXPECT_EQ(Date_SecondsOfYear(2023, 1, 1, 0, 0, 0), 0);
  // A negative year gives 0 whatever the other fields hold.
  EXPECT_EQ(Date_SecondsOfYear(-1, 5, 5, 5, 5, 5), 0);
  // The last second of a leap year is one short of 366 full days.
  EXPECT_EQ(Date_SecondsOfYear(2024, 12, 31, 23, 59, 59), 366 * 86400 - 1);
  struct Valid {
    int y, mo, d, h, mi, s;
    bool ok;
  } cases[] = {{2023, 2, 29, 0, 0, 0, false}, {2024, 2, 29, 0, 0, 0, true}, {1969, 12, 31, 0, 0, 0, false},
               {2024, 0, 1, 0, 0, 0, false},  {2024, 13, 1, 0, 0, 0, false}, {2024, 1, 1, 24, 0, 0, false},
               {2024, 1, 1, 23, 59, 59, true}, {2024, 1, 1, 0, 60, 0, false}, {-5, 1, 1, 0, 0, 0, false}};
  for (const Valid& c : cases) EXPECT_EQ(Date_IsValid(c.y, c.mo, c.d, c.h, c.mi, c.s), c.ok) << c.y << "-" << c.mo;
}

TEST_F(DatePlain, FormatText) {
  char* text = Date_FormatText(36585.500005787035, "%Y-%m-%d %H:%M:%S");
  EXPECT_STREQ(text, "2000-02-29 12:00:00");
  // The caller owns the text and releases it with MemFree, the fixed text for an invalid date
  // included.
  MemFree(text);
  text = Date_FormatText(0, "%c");
  EXPECT_STREQ(text, "invalid time");
  MemFree(text);
  // A text longer than the first buffer grows instead of being lost.
  std::string longFormat(700, 'x');
  longFormat += "%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y";
  text = Date_FormatText(36585.5, longFormat.c_str());
  // Each %Y takes two characters of format and gives four of text, so the result is longer than
  // the format too; the 400 are the digits of the years.
  EXPECT_EQ(std::string(text).size(), 700u + 400u);
  MemFree(text);
}

TEST_F(DatePlain, CurrentTimeFollowsTheZoneSetting) {
  Date_TimezoneLocal = false;
  const time_t now = time(nullptr);
  struct tm* f = Date_GetCurrentTime();
  struct tm expected {};
  // Filling a local structure keeps the expected fields apart from the one f points to, as gmtime
  // would return shared static storage.
  gmtime_r(&now, &expected);
  EXPECT_EQ(f->tm_year, expected.tm_year);
  EXPECT_EQ(f->tm_yday, expected.tm_yday);
}

}  // namespace

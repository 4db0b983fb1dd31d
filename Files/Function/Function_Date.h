// Dates of the scripts: a date-time value is a real number of days since
// 30 December 1899 00:00 UTC (25569 is 1 January 1970), the fraction being the
// time of day. The value is an absolute moment; the time-zone setting decides
// whether its calendar fields are read and written in local time or in UTC.
// Calendar work goes through the C library's 64-bit time functions, within
// the moments from 1 January 1970 00:00 UTC to 31 December 3000 23:59:59 UTC.
#pragma once

#include <cstdint>
#include <ctime>

#include "Time/Time_Date.h"

constexpr double kDateUnixEpochDays = 25569.0;
// Last second a date can be broken down at: 3000-12-31 23:59:59 UTC.
constexpr int64_t kDateLastSecond = 32535215999;

// Seconds of a value, (value - 25569) x 86400 truncated toward zero; false for
// NaN and values whose seconds do not fit in 64 bits.
bool Date_ValueToSeconds(double value, int64_t* seconds);
// Value of seconds: (t + 0.5) / 86400 + 25569, so the truncation back gives t.
double Date_SecondsToValue(int64_t seconds);

// Calendar fields of a value in the current zone; false (fields untouched)
// outside the supported moments.
bool Date_BreakDown(double value, struct tm* fields);
// Seconds of calendar fields in the current zone, the C library normalising
// out-of-range fields (day 32 is the next month's first, and so on; the
// daylight-saving flag is set to "let the library decide"). -1 on failure and
// for moments outside the supported ones.
int64_t Date_Rebuild(struct tm* fields);

bool Date_IsLeapYear(int64_t year);
// Days of month (1..12) of year; 0 for a month outside 1..12.
int32_t Date_DaysInMonth(int64_t year, int32_t month);
// (days of the months before month + day - 1) x 86400 + hour x 3600 +
// minute x 60 + second; 0 for a negative year.
int32_t Date_SecondsOfYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
// date_valid_datetime's test.
bool Date_IsValid(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);

// Text of a value with the strftime format, in the user's locale (taken for
// the call only, never set process-wide); "invalid time" when the value cannot
// be broken down. Returns a new memory-manager block (free with MemFree).
char* Date_FormatText(double value, const char* format);

// Registers the date built-ins (part of the miscellaneous family's
// registration, Function_Misc.h).
void Date_RegisterFunctions();

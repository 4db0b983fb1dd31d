// Date and time built-ins and the calendar arithmetic behind them.
#include "Function/Function_Date.h"

#include <locale.h>

#include <cmath>
#include <cstring>

#include "MemoryManager/MemoryManager.h"

bool Date_TimezoneLocal = true;

bool Date_ValueToSeconds(double value, int64_t* seconds) {
  const double s = (value - kDateUnixEpochDays) * 86400.0;
  // Only values whose truncation fits in 64 bits convert (NaN never does).
  if (!(s > -9223372036854775808.0 && s < 9223372036854775808.0)) return false;
  *seconds = int64_t(s);
  return true;
}

double Date_SecondsToValue(int64_t seconds) { return (double(seconds) + 0.5) / 86400.0 + kDateUnixEpochDays; }

bool Date_BreakDown(double value, struct tm* fields) {
  int64_t seconds = 0;
  if (!Date_ValueToSeconds(value, &seconds)) return false;
  if (seconds < 0 || seconds > kDateLastSecond) return false;
  const time_t t = time_t(seconds);
  struct tm out {};
  const bool ok = Date_TimezoneLocal ? localtime_r(&t, &out) != nullptr : gmtime_r(&t, &out) != nullptr;
  if (!ok) return false;
  *fields = out;
  return true;
}

int64_t Date_Rebuild(struct tm* fields) {
  fields->tm_isdst = -1;
  const time_t t = Date_TimezoneLocal ? mktime(fields) : timegm(fields);
  const int64_t seconds = int64_t(t);
  if (seconds < 0 || seconds > kDateLastSecond) return -1;
  return seconds;
}

bool Date_IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }

int32_t Date_DaysInMonth(int64_t year, int32_t month) {
  static constexpr int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kLengths[month - 1] + (month == 2 && Date_IsLeapYear(year) ? 1 : 0);
}

int32_t Date_SecondsOfYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  if (year < 0) return 0;
  int64_t days = 0;
  for (int32_t m = 1; m < month && m <= 12; ++m) days += Date_DaysInMonth(year, m);
  days += int64_t(day) - 1;
  const int64_t total = days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
  return int32_t(total);
}

bool Date_IsValid(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  if (year < 1970) return false;
  if (month < 1 || month > 12) return false;
  if (day < 1 || day > Date_DaysInMonth(year, month)) return false;
  if (hour < 0 || hour > 23) return false;
  if (minute < 0 || minute > 59) return false;
  return second >= 0 && second <= 59;
}

struct tm* Date_GetCurrentTime() {
  static thread_local struct tm fields;
  const time_t now = time(nullptr);
  if (Date_TimezoneLocal) {
    localtime_r(&now, &fields);
  } else {
    gmtime_r(&now, &fields);
  }
  return &fields;
}

namespace {

// The user's locale for date texts, made once; "C" when it cannot be had.
locale_t DateLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", locale_t(0));
    if (!l) l = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return l;
  }();
  return locale;
}

char* CopyText(const char* text, size_t length) {
  char* block = static_cast<char*>(MemAllocNoClear(length + 1));
  if (!block) return nullptr;
  std::memcpy(block, text, length);
  block[length] = '\0';
  return block;
}

}  // namespace

char* Date_FormatText(double value, const char* format) {
  static constexpr char kInvalid[] = "invalid time";
  struct tm fields {};
  if (!format || !Date_BreakDown(value, &fields)) return CopyText(kInvalid, sizeof kInvalid - 1);
  const locale_t locale = DateLocale();
  char text[1024];
  size_t length = locale ? strftime_l(text, sizeof text, format, &fields, locale)
                         : strftime(text, sizeof text, format, &fields);
  if (length > 0 || format[0] == '\0') return CopyText(text, length);
  // A text that does not fit: grow the buffer a few times, then give up on it.
  for (size_t size = 4096; size <= 65536; size *= 4) {
    char* block = static_cast<char*>(MemAllocNoClear(size));
    if (!block) break;
    length = locale ? strftime_l(block, size, format, &fields, locale) : strftime(block, size, format, &fields);
    if (length > 0) return block;
    MemFree(block);
  }
  return CopyText("", 0);
}

// Date and time built-ins and the calendar arithmetic behind them.
#include "Function/Function_Date.h"

#include <locale.h>

#include <cmath>
#include <cstring>

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "MemoryManager/MemoryManager.h"

// Turns a day count into whole seconds since the Unix epoch. The cast drops the fraction towards
// zero, so a value 1.5 days after the epoch gives 129600. On failure the output is left untouched.
bool Date_ValueToSeconds(double value, int64_t* seconds) {
  const double s = (value - kDateUnixEpochDays) * 86400.0;
  // Only values whose truncation fits in 64 bits convert (NaN never does).
  if (!(s > -9223372036854775808.0 && s < 9223372036854775808.0)) return false;
  *seconds = int64_t(s);
  return true;
}

// The added half second guards the round trip. A day count in a double cannot hold each second
// exactly, and Date_ValueToSeconds truncates, so a tiny rounding error could otherwise land on the
// second before. Second 86400 is stored as 86400.5 / 86400 days past the epoch and truncates back
// to 86400.
double Date_SecondsToValue(int64_t seconds) { return (double(seconds) + 0.5) / 86400.0 + kDateUnixEpochDays; }

// Splits a value into calendar fields in the zone chosen by Date_TimezoneLocal. It fails for
// values outside 0 to kDateLastSecond, and the caller's struct is written only on success.
bool Date_BreakDown(double value, struct tm* fields) {
  int64_t seconds = 0;
  if (!Date_ValueToSeconds(value, &seconds)) return false;
  if (seconds < 0 || seconds > kDateLastSecond) return false;
  const time_t t = time_t(seconds);
  struct tm out {};
  // The _r variants fill the local struct rather than a static buffer shared with other callers.
  const bool ok = Date_TimezoneLocal ? localtime_r(&t, &out) != nullptr : gmtime_r(&t, &out) != nullptr;
  if (!ok) return false;
  *fields = out;
  return true;
}

// The inverse of Date_BreakDown, using the same zone switch. The C library also normalises
// out-of-range fields in place, so the caller's struct may change. Valid results are never
// negative, which leaves -1 free to mean failure or out of range.
int64_t Date_Rebuild(struct tm* fields) {
  // A negative flag makes mktime work out whether daylight saving applies. A flag kept from
  // Date_BreakDown could be wrong once a field has moved to another season.
  fields->tm_isdst = -1;
  const time_t t = Date_TimezoneLocal ? mktime(fields) : timegm(fields);
  const int64_t seconds = int64_t(t);
  if (seconds < 0 || seconds > kDateLastSecond) return -1;
  return seconds;
}

// 2024 and 2000 are leap years; 1900 is not, since it divides by 100 but not by 400.
bool Date_IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }

// Months count from 1 here, while tm_mon counts from 0, so callers holding a struct tm add 1. A
// month outside 1 to 12 gives 0 days.
int32_t Date_DaysInMonth(int64_t year, int32_t month) {
  static constexpr int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kLengths[month - 1] + (month == 2 && Date_IsLeapYear(year) ? 1 : 0);
}

// Seconds from the start of the year to the given moment, counting each day as 86400 seconds
// whatever the time zone does. For 1 March 2024 at midnight the loop adds 31 + 29 = 60 days,
// giving 5184000. A negative year gives 0.
int32_t Date_SecondsOfYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  if (year < 0) return 0;
  int64_t days = 0;
  for (int32_t m = 1; m < month && m <= 12; ++m) days += Date_DaysInMonth(year, m);
  days += int64_t(day) - 1;
  // Summed in 64 bits, so large days or hours cannot overflow before the final narrowing. Real
  // dates stay below 32 million and fit easily.
  const int64_t total = days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
  return int32_t(total);
}

// Checks the fields as given, with no normalising: 29 February 2023 fails because that month has
// 28 days. A leap second of 60 is refused too, and there is no upper limit on the year.
bool Date_IsValid(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  if (year < 1970) return false;
  if (month < 1 || month > 12) return false;
  if (day < 1 || day > Date_DaysInMonth(year, month)) return false;
  if (hour < 0 || hour > 23) return false;
  if (minute < 0 || minute > 59) return false;
  return second >= 0 && second <= 59;
}

namespace {

// The user's locale for date texts, made once; "C" when it cannot be had.
locale_t DateLocale() {
  // The static runs the lambda on the first call only, so later changes to the environment's
  // locale are not noticed. The handle is kept for the whole run and may be null, which
  // Date_FormatText handles.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", locale_t(0));
    if (!l) l = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return l;
  }();
  return locale;
}

// The caller owns the returned block, which comes from the engine's allocator. The length excludes
// the terminator; null means the allocation failed.
char* CopyText(const char* text, size_t length) {
  char* block = static_cast<char*>(MemAllocNoClear(length + 1));
  if (!block) return nullptr;
  std::memcpy(block, text, length);
  block[length] = '\0';
  return block;
}

}  // namespace

// Each successful path returns a newly allocated block, even for the error text, so the caller can
// treat all results alike. Null is possible when memory runs out.
char* Date_FormatText(double value, const char* format) {
  static constexpr char kInvalid[] = "invalid time";
  struct tm fields {};
  if (!format || !Date_BreakDown(value, &fields)) return CopyText(kInvalid, sizeof kInvalid - 1);
  const locale_t locale = DateLocale();
  char text[1024];
  size_t length = locale ? strftime_l(text, sizeof text, format, &fields, locale)
                         : strftime(text, sizeof text, format, &fields);
  // strftime returns 0 both when the text does not fit and when it is empty. An empty format is
  // therefore settled here instead of going through the larger buffers.
  if (length > 0 || format[0] == '\0') return CopyText(text, length);
  // A text that does not fit: grow the buffer a few times, then give up on it.
  for (size_t size = 4096; size <= 65536; size *= 4) {
    char* block = static_cast<char*>(MemAllocNoClear(size));
    if (!block) break;
    length = locale ? strftime_l(block, size, format, &fields, locale) : strftime(block, size, format, &fields);
    // The block itself becomes the result and passes to the caller, so it must not be freed here.
    if (length > 0) return block;
    MemFree(block);
  }
  return CopyText("", 0);
}

// ---------------------------------------------------------------------------
// Built-ins

namespace {

// Fields that do not fit the C library's int fields make the date fail.
bool FitsField(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The clock's seconds are independent of the time zone, which matters only once a value is broken
// down.
void F_DateCurrentDatetime(BUILTIN_PARAMS) { RValue_SetReal(result, Date_SecondsToValue(int64_t(time(nullptr)))); }

// The six calendar arguments (year, month, day, hour, minute, second).
void ReadFields(RValue* args, int32_t out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = Arg_GetInt32(args, i);
}

// Out-of-range fields roll over instead of failing: month 13 of 2023 becomes tm_mon 12, which
// normalises to January 2024.
void F_DateCreateDatetime(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  int32_t f[6];
  ReadFields(args, f);
  // Widened before subtracting, since the smallest 32-bit year or month would overflow.
  const int64_t year = int64_t(f[0]) - 1900;
  const int64_t month = int64_t(f[1]) - 1;
  int64_t seconds = -1;
  if (FitsField(month)) {
    struct tm fields {};
    // Clamping years before 1900 also keeps the value inside int.
    fields.tm_year = int(year < 0 ? 0 : year);
    fields.tm_mon = int(month);
    fields.tm_mday = f[2];
    fields.tm_hour = f[3];
    fields.tm_min = f[4];
    fields.tm_sec = f[5];
    seconds = Date_Rebuild(&fields);
  }
  // The result is set before the error is raised, so it holds a value on that path too.
  RValue_SetReal(result, Date_SecondsToValue(seconds));
  if (seconds == -1) Runtime_Error("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
}

// Stricter than date_create_datetime: 31 April is invalid here, while creating it rolls over to 1
// May.
void F_DateValidDatetime(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  int32_t f[6];
  ReadFields(args, f);
  RValue_SetReal(result, Date_IsValid(f[0], f[1], f[2], f[3], f[4], f[5]) ? 1.0 : 0.0);
}

// date_inc_*: one field moves by the count (scaled), the C library normalises.
enum class DateField { Year, Month, Day, Hour, Minute, Second };

// Breaks the value down, moves one field and rebuilds it, so the steps follow the calendar and not
// a fixed length. One month after 31 January 2023 is 31 February, which normalises to 3 March. A
// value that cannot be broken down gives -1.
void Increment(RValue* result, RValue* args, DateField field, int64_t scale) {
  const double value = Arg_GetReal(args, 0);
  // The product is taken in 64 bits, so a large count of weeks times 7 cannot overflow.
  const int64_t n = int64_t(Arg_GetInt32(args, 1)) * scale;
  struct tm f {};
  if (!Date_BreakDown(value, &f)) {
    RValue_SetReal(result, -1.0);
    return;
  }
  int* target = nullptr;
  switch (field) {
    case DateField::Year: target = &f.tm_year; break;
    case DateField::Month: target = &f.tm_mon; break;
    case DateField::Day: target = &f.tm_mday; break;
    case DateField::Hour: target = &f.tm_hour; break;
    case DateField::Minute: target = &f.tm_min; break;
    case DateField::Second: target = &f.tm_sec; break;
  }
  // Added in 64 bits and checked before narrowing, because signed int overflow would be undefined.
  const int64_t moved = int64_t(*target) + n;
  if (!FitsField(moved)) {
    RValue_SetReal(result, -1.0);
    return;
  }
  *target = int(moved);
  RValue_SetReal(result, Date_SecondsToValue(Date_Rebuild(&f)));
}

void F_DateIncYear(BUILTIN_PARAMS) { BUILTIN_ARGS(2); Increment(result, args, DateField::Year, 1); }
void F_DateIncMonth(BUILTIN_PARAMS) { BUILTIN_ARGS(2); Increment(result, args, DateField::Month, 1); }
// struct tm has no week field, so a week moves the day field by 7.
void F_DateIncWeek(BUILTIN_PARAMS) { BUILTIN_ARGS(2); Increment(result, args, DateField::Day, 7); }
void F_DateIncDay(BUILTIN_PARAMS) { BUILTIN_ARGS(2); Increment(result, args, DateField::Day, 1); }
void F_DateIncHour(BUILTIN_PARAMS) { BUILTIN_ARGS(2); Increment(result, args, DateField::Hour, 1); }
void F_DateIncMinute(BUILTIN_PARAMS) { BUILTIN_ARGS(2); Increment(result, args, DateField::Minute, 1); }
void F_DateIncSecond(BUILTIN_PARAMS) { BUILTIN_ARGS(2); Increment(result, args, DateField::Second, 1); }

// Getters of one broken-down quantity: fail gives the row's fail value.
template <double (*Get)(const struct tm&), int Fail>
void F_DateGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  struct tm f {};
  // Get runs only on a successful breakdown, so the getters below can rely on filled fields.
  RValue_SetReal(result, Date_BreakDown(Arg_GetReal(args, 0), &f) ? Get(f) : double(Fail));
}

int32_t YearOf(const struct tm& f) { return int32_t(int64_t(f.tm_year) + 1900); }
// Counts from 1: passing the day plus one offsets the day that Date_SecondsOfYear takes off. Noon
// on 1 January gives 129600 / 86400 = 1.
int32_t DayOfYear(const struct tm& f) {
  return Date_SecondsOfYear(YearOf(f), f.tm_mon + 1, f.tm_mday + 1, f.tm_hour, f.tm_min, f.tm_sec) / 86400;
}
int32_t SecondOfYear(const struct tm& f) {
  return Date_SecondsOfYear(YearOf(f), f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

double GetYear(const struct tm& f) { return YearOf(f); }
double GetMonth(const struct tm& f) { return f.tm_mon + 1; }
// Integer division of a day number that starts at 1, so 1 to 6 January are week 0 and 7 January
// starts week 1.
double GetWeek(const struct tm& f) { return DayOfYear(f) / 7; }
double GetDay(const struct tm& f) { return f.tm_mday; }
double GetHour(const struct tm& f) { return f.tm_hour; }
double GetMinute(const struct tm& f) { return f.tm_min; }
double GetSecond(const struct tm& f) { return f.tm_sec; }
// The C library counts weekdays from 0 for Sunday.
double GetWeekday(const struct tm& f) { return f.tm_wday; }
double GetDayOfYear(const struct tm& f) { return DayOfYear(f); }
// Whole hours completed since the year began: 01:30 on 2 January gives 25.
double GetHourOfYear(const struct tm& f) { return SecondOfYear(f) / 3600; }
double GetMinuteOfYear(const struct tm& f) { return SecondOfYear(f) / 60; }
double GetSecondOfYear(const struct tm& f) { return SecondOfYear(f); }
double GetDaysInMonth(const struct tm& f) { return Date_DaysInMonth(YearOf(f), f.tm_mon + 1); }
double GetDaysInYear(const struct tm& f) { return Date_IsLeapYear(YearOf(f)) ? 366 : 365; }
double GetLeapYear(const struct tm& f) { return Date_IsLeapYear(YearOf(f)) ? 1 : 0; }
double GetIsToday(const struct tm& f) {
  const struct tm* now = Date_GetCurrentTime();
  return now->tm_year == f.tm_year && now->tm_mon == f.tm_mon && now->tm_yday == f.tm_yday ? 1 : 0;
}

// Spans: the absolute difference of the raw values times a factor.
template <const double* Factor>
void F_DateSpan(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double a = Arg_GetReal(args, 0);
  const double b = Arg_GetReal(args, 1);
  // Works on the raw day counts without breaking them down, so neither the time zone nor the
  // supported date range matters, and fractions are kept.
  RValue_SetReal(result, std::fabs(a - b) * *Factor);
}

// 1 / 365.25, the average year with a leap day every fourth year.
constexpr double kPerYear = 0.0027378507871321013;
// 12 / 365.25, a twelfth of that average year, so spans in months are averages and not calendar
// months.
constexpr double kPerMonth = 0.03285420944558522;
constexpr double kPerWeek = 0.14285714285714285;
constexpr double kPerDay = 1.0;
constexpr double kPerHour = 24.0;
constexpr double kPerMinute = 1440.0;
constexpr double kPerSecond = 86400.0;

void F_DateCompareDatetime(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double a = Arg_GetReal(args, 0);
  const double b = Arg_GetReal(args, 1);
  // Compares the full doubles, so two values within the same second can still differ.
  RValue_SetReal(result, a > b ? 1.0 : a == b ? 0.0 : -1.0);
}

// Compares one key of both broken-down values; -1 when either cannot be
// broken down (a missing date sorts first, as a not-a-number does in
// date_compare_datetime).
template <int64_t (*Key)(const struct tm&)>
void F_DateCompareKey(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  struct tm a {};
  struct tm b {};
  const bool okA = Date_BreakDown(Arg_GetReal(args, 0), &a);
  const bool okB = Date_BreakDown(Arg_GetReal(args, 1), &b);
  if (!okA || !okB) {
    RValue_SetReal(result, -1.0);
    return;
  }
  const int64_t d = Key(a) - Key(b);
  RValue_SetReal(result, d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0);
}

int64_t DateKey(const struct tm& f) { return int64_t(f.tm_mday) + int64_t(f.tm_mon) * 31 + int64_t(f.tm_year) * 366; }
// Seconds since midnight, so 01:30:05 gives 5405 and the date plays no part.
int64_t TimeKey(const struct tm& f) { return (int64_t(f.tm_hour) * 60 + f.tm_min) * 60 + f.tm_sec; }

void F_DateDateOf(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  struct tm f {};
  if (!Date_BreakDown(Arg_GetReal(args, 0), &f)) {
    RValue_SetReal(result, -1.0);
    return;
  }
  // Midnight is set in the fields, so it means midnight in the selected time zone.
  f.tm_hour = 0;
  f.tm_min = 0;
  f.tm_sec = 0;
  RValue_SetReal(result, Date_SecondsToValue(Date_Rebuild(&f)));
}

void F_DateTimeOf(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  struct tm f {};
  if (!Date_BreakDown(Arg_GetReal(args, 0), &f)) {
    RValue_SetReal(result, -1.0);
    return;
  }
  // Moves the clock time to 1 January 1970, so that times taken from different days share one
  // date.
  f.tm_year = 70;
  f.tm_mon = 0;
  f.tm_mday = 1;
  RValue_SetReal(result, Date_SecondsToValue(Date_Rebuild(&f)));
}

// The format is a template argument, which must point to a named array with static storage; a
// string literal cannot be passed directly.
template <const char* Format>
void F_DateText(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Builtin_TakeText(result, Date_FormatText(Arg_GetReal(args, 0), Format));
}

// These three formats follow the locale: date with time, date alone, and time alone.
constexpr char kFormatDateTime[] = "%c";
constexpr char kFormatDate[] = "%x";
constexpr char kFormatTime[] = "%X";

void F_DateSetTimezone(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Zero selects local time and any other number UTC. The switch is shared by all later breakdowns
  // and rebuilds; existing values keep their number but may show different fields.
  Date_TimezoneLocal = Arg_GetInt32(args, 0) == 0;
}

// Reports just 0 or 1, so a zone set with 5 reads back as 1.
void F_DateGetTimezone(BUILTIN_PARAMS) { RValue_SetReal(result, Date_TimezoneLocal ? 0.0 : 1.0); }

}  // namespace

// The number in each row matches the argument count its body expects. The second template argument
// of F_DateGet is the fail value: -1 for plain fields, 0 for most derived quantities and 365 for
// the days in a year.
static const BuiltinFunctionEntry kDateBuiltins[] = {
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", F_DateIncYear, 2},
    {"date_inc_month", F_DateIncMonth, 2},
    {"date_inc_week", F_DateIncWeek, 2},
    {"date_inc_day", F_DateIncDay, 2},
    {"date_inc_hour", F_DateIncHour, 2},
    {"date_inc_minute", F_DateIncMinute, 2},
    {"date_inc_second", F_DateIncSecond, 2},
    {"date_get_year", F_DateGet<GetYear, -1>, 1},
    {"date_get_month", F_DateGet<GetMonth, -1>, 1},
    {"date_get_week", F_DateGet<GetWeek, -1>, 1},
    {"date_get_day", F_DateGet<GetDay, -1>, 1},
    {"date_get_hour", F_DateGet<GetHour, -1>, 1},
    {"date_get_minute", F_DateGet<GetMinute, -1>, 1},
    {"date_get_second", F_DateGet<GetSecond, -1>, 1},
    {"date_get_weekday", F_DateGet<GetWeekday, -1>, 1},
    {"date_get_day_of_year", F_DateGet<GetDayOfYear, 0>, 1},
    {"date_get_hour_of_year", F_DateGet<GetHourOfYear, 0>, 1},
    {"date_get_minute_of_year", F_DateGet<GetMinuteOfYear, 0>, 1},
    {"date_get_second_of_year", F_DateGet<GetSecondOfYear, 0>, 1},
    {"date_year_span", F_DateSpan<&kPerYear>, 2},
    {"date_month_span", F_DateSpan<&kPerMonth>, 2},
    {"date_week_span", F_DateSpan<&kPerWeek>, 2},
    {"date_day_span", F_DateSpan<&kPerDay>, 2},
    {"date_hour_span", F_DateSpan<&kPerHour>, 2},
    {"date_minute_span", F_DateSpan<&kPerMinute>, 2},
    {"date_second_span", F_DateSpan<&kPerSecond>, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareKey<DateKey>, 2},
    {"date_compare_time", F_DateCompareKey<TimeKey>, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateText<kFormatDateTime>, 1},
    {"date_date_string", F_DateText<kFormatDate>, 1},
    {"date_time_string", F_DateText<kFormatTime>, 1},
    {"date_days_in_month", F_DateGet<GetDaysInMonth, 0>, 1},
    {"date_days_in_year", F_DateGet<GetDaysInYear, 365>, 1},
    {"date_leap_year", F_DateGet<GetLeapYear, 0>, 1},
    {"date_is_today", F_DateGet<GetIsToday, 0>, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};

// The table has static storage, so its rows outlive this call.
void Date_RegisterFunctions() {
  Function_AddTable(kDateBuiltins);
}

/*
 * Runs built-ins with bad arguments through the registry and checks both halves of each refusal:
 * the message printed and the value handed back. The first test is driven by a table, where each
 * row names a call, a piece of the expected message and the kind of fallback result. One loop
 * makes the calls and picks the result check by that kind. The number returned for a date before
 * 1970 depends on the time zone, so a second test checks it with the zone fixed to UTC.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "BuiltinFixture.h"

namespace {

using builtintest::Call;
using builtintest::Value;
using V = std::vector<Value>;

// What a misused built-in reports and what it returns.
enum class Result { Undefined, Zero, Text, EmptyArray };

// One row of the table. The message has to occur somewhere in the printed errors and need not be
// the whole output, so a row can leave out the tail of a long message. The text field matters only
// to rows marked Text.
struct ErrorCase {
  const char* name;
  V args;
  const char* message;
  Result result;
  const char* text = "";
};

TEST(BuiltinErrors, MessagesAndDefaults) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Messages are matched character by character, including uneven spacing around the colons and
  // rows where the reported name differs from the one called, as with string_concat_ext and
  // string_build_ext. Some messages count arguments from 0 and others from 1. Rows that end after
  // the result kind get an empty text, which is what the string_copy row then expects.
  const ErrorCase cases[] = {
      {"string_ext", {5, Value::Array({})}, "string_ext :: argument 0 is not a string", Result::Undefined},
      {"string_ext", {"{0}", 5}, "string_ext :: argument 1 is not an array", Result::Undefined},
      {"string_concat", {}, "string_concat :: needs at least 1 argument to operate on", Result::Undefined},
      {"string_concat_ext", {"abc"}, "string_build_ext :: argument 0 is not an array", Result::Undefined},
      {"string_join_ext", {",", "abc"}, "string_build_ext :: argument 1 is not an array", Result::Undefined},
      {"string_split_ext", {"a,b", ","}, "string_split_ext :: argument 1 is not an array", Result::EmptyArray},
      {"string_set_byte_at", {"abc", 4, 65}, "string_set_byte_at : index beyond end of string", Result::Text, "abc"},
      {"string_set_byte_at", {"abc", 0, 65}, "string_set_byte_at : index beyond end of string", Result::Text, "abc"},
      {"string_trim", {}, "string_trim :: function expects either 1 or 2 arguments", Result::Undefined},
      {"string_trim", {"a", Value::Array({}), 3}, "string_trim :: function expects either 1 or 2 arguments",
       Result::Undefined},
      {"string_trim_start", {}, "string_trim_start:: function expects either 1 or 2 arguments", Result::Undefined},
      {"string_trim_end", {}, "string_trim_end :: function expects either 1 or 2 arguments", Result::Undefined},
      {"string_trim", {" a ", Value::Array({"x", 5})}, "string_trim :: argument1 should be an array of strings",
       Result::Undefined},
      {"string_trim_start", {" a ", Value::Array({5})},
       "string_trim_start :: argument1 should be an array of strings", Result::Undefined},
      {"string_trim_end", {" a ", Value::Array({5})}, "string_trim_end :: argument1 should be an array of strings",
       Result::Undefined},
      {"string_trim", {" a ", 5}, "string_trim :: argument 1 is not an array", Result::Undefined},
      {"string_trim_end", {" a ", "x"}, "string_trim_end :: argument 1 is not an array", Result::Undefined},
      {"sqrt", {-1}, "Cannot apply sqrt to negative number.", Result::Zero},
      {"sqrt", {kNaN}, "Cannot apply sqrt to NaN", Result::Zero},
      {"arcsin", {2}, "Error in function arcsin().", Result::Zero},
      {"arccos", {1.1}, "Error in function arccos().", Result::Zero},
      {"darcsin", {-1.5}, "Error in function arcsin().", Result::Zero},
      {"darccos", {kNaN}, "Error in function arccos().", Result::Zero},
      {"date_create_datetime", {1969, 12, 31, 0, 0, 0},
       "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect", Result::Text},
      {"abs", {"abc"}, "abs argument 1 incorrect type (string) expecting a Number (TGGR)", Result::Zero},
      {"point_direction", {0, 0, Value(), 0}, "point_direction argument 3 incorrect type (undefined)",
       Result::Zero},
      {"string_copy", {"abc", Value::Array({})}, "string_copy argument 2 incorrect type (array)", Result::Text},
  };
  // Failures are reported with EXPECT and the built-in's name, so one bad row does not hide the
  // rows after it.
  for (const ErrorCase& c : cases) {
    const auto r = Call(c.name, c.args);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": got \"" << r.errors << "\"";
    switch (c.result) {
      case Result::Undefined:
        EXPECT_EQ(r.result.Kind(), VALUE_UNDEFINED) << c.name;
        break;
      case Result::Zero:
        EXPECT_EQ(r.result.Kind(), VALUE_REAL) << c.name;
        EXPECT_EQ(r.result.Number(), 0) << c.name;
        break;
      case Result::Text:
        // This break leaves the switch before the string checks, so for this row only the message
        // is tested here.
        if (std::string(c.name) == "date_create_datetime") break;  // a number, checked below
        EXPECT_EQ(r.result.Kind(), VALUE_STRING) << c.name;
        EXPECT_EQ(r.result.Text(), c.text) << c.name;
        break;
      case Result::EmptyArray:
        EXPECT_EQ(r.result.Kind(), VALUE_ARRAY) << c.name;
        // Texts() also gives an empty list for a value that is no array, so this check means
        // something only together with the kind check before it.
        EXPECT_TRUE(r.result.Texts().empty()) << c.name;
        break;
    }
  }
}

TEST(BuiltinErrors, DateBeforeTheRangeGivesTheValueOfMinusOneSecond) {
  // Pins the zone for the length of the test, so the expected number does not depend on the
  // machine's own setting. The destructor puts the earlier TZ back, even when a check fails.
  builtintest::ScopedZone utc("UTC");
  const auto r = Call("date_create_datetime", {1969, 12, 31, 0, 0, 0});
  // The expected value is about 0.0000058 below 25569. EXPECT_DOUBLE_EQ allows only four units in
  // the last place, roughly 0.000000000015 at this size, so a result of exactly 25569 would fail.
  EXPECT_DOUBLE_EQ(r.result.Number(), 25569.0 - 0.5 / 86400);
}

}  // namespace

/*
 * Calls the string built-ins by name through the fixture's Call and checks the kind of the result,
 * its content and the collected error text. Text, number and split results are driven by tables of
 * name, arguments and expectation, so covering one more input usually means one more row. The
 * string_foreach test gathers its visits in the file-wide g_visits, which has to be emptied before
 * a call whose visits are to be compared. The last two tests keep string values alive across
 * calls, because there it matters which string record a call receives; one of them takes
 * String_CharAt and String_ByteAt as its reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Base/Base_StringOps.h"
#include "Code/Code_RuntimeServices.h"

namespace {

using builtintest::Call;
using builtintest::Value;
using V = std::vector<Value>;
using Texts = std::vector<std::string>;

// Built-ins whose result is a text.
struct TextCase {
  const char* name;
  // Numbers, texts, bools and arrays convert to Value on their own, which lets a row mix them.
  V args;
  std::string expected;
};

// Number to text has two forms: 5 gives "5" and 0.1 gives "0.10" with two decimals, but 1e20 also
// gets ".00" although it is whole. Negative zero loses its sign, while the infinities keep theirs.
TEST(StringBuiltins, TextResults) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // Text positions start at 1 and count characters, so position 2 of "h\xC3\xA9llo" is a two-byte
  // piece; position 0 reads as 1. A negative position counts from the end, and a negative count
  // runs backward from the position and includes it: string_delete("hello", 3, -2) removes "el".
  // Array offsets start at 0 instead, so string_concat_ext with 1, 2 joins "b" and "c". The digit
  // 3 is spelled \x33 after \xA9, because a plain 3 would be swallowed by the hex escape.
  const TextCase cases[] = {
      {"string", {5}, "5"},
      {"string", {0.1}, "0.10"},
      {"string", {-0.0}, "0"},
      {"string", {1e20}, "100000000000000000000.00"},
      {"string", {1.5}, "1.50"},
      {"string", {kNaN}, "NaN"},
      {"string", {kInf}, "inf"},
      {"string", {-kInf}, "-inf"},
      {"string", {Value::Bool(true)}, "1"},
      {"string", {Value()}, "undefined"},
      {"string", {Value::Int64(-7)}, "-7"},
      {"string", {"text"}, "text"},
      {"string", {"{0} and {1}", "a", 2}, "a and 2"},
      {"string", {"{1}{0}", "x", "y"}, "yx"},
      {"string", {"{5}", "v"}, "{5}"},
      {"string", {5, 6}, "5"},
      {"string", {}, ""},
      {"string_ext", {"{0}-{1}", Value::Array({1, "b"})}, "1-b"},
      {"string_ext", {"{0}", Value::Array({})}, "{0}"},
      {"string_format", {3.14159, 5, 2}, "    3.14"},
      {"string_format", {42, 3, 0}, " 42"},
      {"string_format", {"x", 3, 2}, "x"},
      {"chr", {65}, "A"},
      {"chr", {0x20AC}, "\xE2\x82\xAC"},
      {"chr", {0}, ""},
      {"ansi_char", {0x141}, "A"},
      {"ansi_char", {0}, ""},
      {"string_char_at", {"abc", 0}, "a"},
      {"string_char_at", {"abc", 4}, ""},
      {"string_char_at", {"h\xC3\xA9llo", 2}, "\xC3\xA9"},
      {"string_copy", {"hello", 2, 3}, "ell"},
      {"string_copy", {"hello", 9, 3}, ""},
      {"string_delete", {"hello", 2, 2}, "hlo"},
      {"string_delete", {"hello", -1, 1}, "hell"},
      {"string_delete", {"hello", 3, -2}, "hlo"},
      {"string_insert", {"X", "abc", 2}, "aXbc"},
      {"string_insert", {"X", "abc", 10}, "abcX"},
      {"string_set_byte_at", {"abc", 2, 0x5A}, "aZc"},
      {"string_set_byte_at", {"abc", 1, 0}, ""},
      {"string_replace", {"aaa", "a", "b"}, "baa"},
      {"string_replace_all", {"a.b.c", ".", ""}, "abc"},
      {"string_replace_all", {"abc", "", "x"}, "abc"},
      {"string_repeat", {"ab", 3}, "ababab"},
      {"string_repeat", {"ab", 0}, ""},
      {"string_lower", {"MiXeD \xC3\x89"}, "mixed \xC3\xA9"},
      {"string_upper", {"MiXeD \xC3\xA9"}, "MIXED \xC3\x89"},
      {"string_digits", {"a1b2\xC3\xA9\x33"}, "123"},
      {"string_letters", {"a1b2\xC3\xA9\x33"}, "ab"},
      {"string_lettersdigits", {"a-1_b"}, "a1b"},
      {"string_hash_to_newline", {"a#b"}, "a\r\nb"},
      {"string_hash_to_newline", {"a\\#b"}, "a#b"},
      {"string_trim", {" \t\xE3\x80\x80hi\xE3\x80\x80 "}, "hi"},
      {"string_trim_start", {"  hi  "}, "hi  "},
      {"string_trim_end", {"  hi  "}, "  hi"},
      {"string_trim", {"xxhixx", Value::Array({"x"})}, "hi"},
      {"string_trim", {"xxhixx", Value::Array({""})}, "xxhixx"},
      {"string_trim_start", {"xyxhi", Value::Array({"y", "x"})}, "hi"},
      {"string_trim_end", {"hixyx", Value::Array({"y", "x"})}, "hi"},
      {"string_concat", {"a", 1, Value::Bool(false)}, "a10"},
      {"string_concat_ext", {Value::Array({"a", "b", "c", "d"})}, "abcd"},
      {"string_concat_ext", {Value::Array({"a", "b", "c", "d"}), 1, 2}, "bc"},
      {"string_concat_ext", {Value::Array({"a", "b", "c", "d"}), -1, -2}, "dc"},
      {"string_concat_ext", {Value::Array({"a", "b", "c", "d"}), 9, -2}, "d"},
      {"string_concat_ext", {Value::Array({"a", "b"}), 5}, ""},
      {"string_join", {", ", 1, "b"}, "1, b"},
      {"string_join", {", "}, ""},
      {"string_join_ext", {"-", Value::Array({1, 2, 3})}, "1-2-3"},
      {"string_join_ext", {"-", Value::Array({1, 2, 3}), 2, -5}, "3-2-1"},
      {"string_join_ext", {"-"}, ""},
  };
  for (const TextCase& c : cases) {
    const auto r = Call(c.name, c.args);
    // The kind is checked apart from the text, so a built-in returning the number 5 where the
    // string "5" is due fails.
    EXPECT_EQ(r.result.Kind(), VALUE_STRING) << c.name << " -> " << c.expected;
    EXPECT_EQ(r.result.Text(), c.expected) << c.name;
    // Surplus arguments, as in string(5, 6), and positions beyond the end are ordinary input here
    // and must not raise an error.
    EXPECT_EQ(r.errors, "") << c.name;
  }
}

// Built-ins whose result is a number (or a bool).
struct NumberCase {
  const char* name;
  V args;
  double expected;
  // VALUE_BOOL rows still give 1 or 0 in expected, since Number() reads a bool as a number.
  uint32_t kind;
};

// An empty search text has its own answer in each built-in: string_pos gives 1, string_last_pos
// and string_count give the length, and string_ends_with is true. string_count counts overlapping
// matches, so "aa" starts at 1, 2 and 3 in "aaaa".
TEST(StringBuiltins, NumberResults) {
  // string_byte_at clamps its position, so 9 in "abc" reads 'c'. string_ord_at does not: one past
  // the end gives 0 and two past gives -1. The third argument of string_last_pos_ext is the last
  // place where a match may start, which is why "l" in "hello" is found at 3 and not at 4.
  const NumberCase cases[] = {
      {"ord", {"A"}, 65, VALUE_REAL},
      {"ord", {"\xE2\x82\xAC"}, 0x20AC, VALUE_REAL},
      {"ord", {""}, 0, VALUE_REAL},
      {"string_length", {"h\xC3\xA9llo"}, 5, VALUE_REAL},
      {"string_byte_length", {"h\xC3\xA9llo"}, 6, VALUE_REAL},
      {"string_byte_at", {"abc", 2}, 'b', VALUE_REAL},
      {"string_byte_at", {"abc", 9}, 'c', VALUE_REAL},
      {"string_ord_at", {"abc", 4}, 0, VALUE_REAL},
      {"string_ord_at", {"abc", 5}, -1, VALUE_REAL},
      {"string_pos", {"l", "h\xC3\xA9llo"}, 3, VALUE_REAL},
      {"string_pos", {"", "abc"}, 1, VALUE_REAL},
      {"string_pos_ext", {"a", "abab", 2}, 3, VALUE_REAL},
      {"string_last_pos", {"l", "hello"}, 4, VALUE_REAL},
      {"string_last_pos", {"", "abc"}, 3, VALUE_REAL},
      {"string_last_pos_ext", {"l", "hello", 3}, 3, VALUE_REAL},
      {"string_last_pos_ext", {"l", "hello", 10}, 4, VALUE_REAL},
      {"string_last_pos_ext", {"h", "hello", 0}, 0, VALUE_REAL},
      {"string_count", {"aa", "aaaa"}, 3, VALUE_REAL},
      {"string_count", {"", "abc"}, 3, VALUE_REAL},
      {"string_starts_with", {"hello", "he"}, 1, VALUE_BOOL},
      {"string_starts_with", {"he", "hello"}, 0, VALUE_BOOL},
      {"string_ends_with", {"hello", ""}, 1, VALUE_BOOL},
      {"string_ends_with", {"hello", "xlo"}, 0, VALUE_BOOL},
  };
  for (const NumberCase& c : cases) {
    const auto r = Call(c.name, c.args);
    EXPECT_EQ(r.result.Kind(), c.kind) << c.name;
    EXPECT_EQ(r.result.Number(), c.expected) << c.name;
    EXPECT_EQ(r.errors, "") << c.name;
  }
}

// The optional third argument drops empty pieces and the fourth limits the number of cuts, not of
// pieces: a limit of 1 turns "a,b,c" into "a" and "b,c". An empty text gives one empty piece, or
// none once empty pieces are dropped.
TEST(StringBuiltins, Split) {
  struct Case {
    const char* name;
    V args;
    Texts expected;
  } cases[] = {
      {"string_split", {"a,,b", ","}, {"a", "", "b"}},
      {"string_split", {"a,,b", ",", Value::Bool(true)}, {"a", "b"}},
      {"string_split", {"a,b,c", ",", Value::Bool(false), 1}, {"a", "b,c"}},
      {"string_split", {",a,", ","}, {"", "a", ""}},
      {"string_split", {"", ","}, {""}},
      {"string_split", {"", ",", Value::Bool(true)}, {}},
      {"string_split_ext", {"a-b_c", Value::Array({"-", "_"})}, {"a", "b", "c"}},
      {"string_split_ext", {"abc", Value::Array({})}, {"abc"}},
  };
  for (const Case& c : cases) {
    const auto r = Call(c.name, c.args);
    EXPECT_EQ(r.result.Kind(), VALUE_ARRAY) << c.name;
    EXPECT_EQ(r.result.Texts(), c.expected) << c.name;
    EXPECT_EQ(r.errors, "");
  }
  // The argument itself, not its text, when there is nothing to split at.
  for (const V& args : {V{12, ""}, V{12, ",", Value::Bool(false), 0}}) {
    // The two argument sets are an empty delimiter and a limit of 0 cuts; both must give an array
    // of one element.
    const auto r = Call("string_split", args);
    // These are ASSERTs because the following lines dereference the array and its element 0.
    ASSERT_EQ(r.result.Kind(), VALUE_ARRAY);
    ASSERT_EQ(r.result.Raw()->pRefArray->Length(), 1);
    const RValue* element = r.result.Raw()->pRefArray->ElementAt(0);
    // A text piece would be the string "12"; the number passed in has to stay a number.
    EXPECT_EQ(RValue_GetKind(element), VALUE_REAL);
    EXPECT_EQ(element->val, 12);
  }
}

TEST(StringBuiltins, FewerArgumentsThanReadAreRefusedNotOverrun) {
  // Reached through a method value a built-in may get fewer arguments than it
  // reads: the missing ones read as undefined and are refused by the getters.
  const auto r = Call("string_copy", {"hello"});
  // The refused call still hands back a string, so a script that goes on after the error gets the
  // usual kind.
  EXPECT_EQ(r.result.Kind(), VALUE_STRING);
  EXPECT_NE(r.errors, "");
}

// A repetition longer than a string may hold is an error with an empty
// result, never a quiet empty text; nothing that long is allocated.
TEST(StringBuiltins, RepeatPastTheLongestStringIsAnError) {
  // 1073741824 copies of two bytes make 2147483648, one more than a signed 32-bit length can hold,
  // so a product computed in 32 bits would wrap. Repeating an empty text never grows, and a
  // negative count simply gives an empty text, so neither is an error.
  struct Case {
    const char* text;
    double count;
    // Null marks a row that must finish without an error.
    const char* error;
  } const cases[] = {
      {"abc", 1e9, "string_repeat :: result too long: 1000000000 copies of a 3-byte string"},
      {"ab", 2147483647, "string_repeat :: result too long: 2147483647 copies of a 2-byte string"},
      {"ab", 1073741824, "string_repeat :: result too long: 1073741824 copies of a 2-byte string"},
      {"", 2147483647, nullptr},
      {"ab", -2147483648.0, nullptr},
  };
  for (const Case& c : cases) {
    // Adds the count to a failure message, since "ab" occurs in several rows.
    SCOPED_TRACE(c.count);
    const auto r = Call("string_repeat", {c.text, c.count});
    EXPECT_EQ(r.result.Kind(), VALUE_STRING);
    EXPECT_EQ(r.result.Text(), "");
    if (c.error) {
      // Searched for as a part, so text around the message does not matter.
      EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    } else {
      EXPECT_EQ(r.errors, "");
    }
  }
}

// What string_foreach's callback was called with.
std::vector<std::pair<std::string, double>> g_visits;

// Has the signature of a native script function: args[0] is the character and args[1] its
// position. It leaves result as it was given.
RValue* RecordVisit(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** args) {
  // A call with too few arguments records nothing, so it shows up as a missing visit instead of a
  // read beyond args.
  if (argc >= 2) {
    const char* t = RValue_GetCString(args[0]);
    // A std::string must not be built from a null pointer, hence the fallback to "".
    g_visits.emplace_back(t ? t : "", args[1]->val);
  }
  return result;
}

// The optional arguments are a start position and a length, and the sign of the length sets the
// direction. Starting at 5 in "abc" is pulled back to 4, one past the end, so the callback sees an
// empty character there. A length reaching too far, such as -9 from position 3, stops at the first
// character.
TEST(StringBuiltins, Foreach) {
  Value callback;
  RValue_InitMethod(callback.Raw(), RecordVisit, nullptr);
  using Visits = std::vector<std::pair<std::string, double>>;
  struct Case {
    V args;
    Visits expected;
  } cases[] = {
      {{"abc", callback}, {{"a", 1}, {"b", 2}, {"c", 3}}},
      {{"abc", callback, -1, -3}, {{"c", 3}, {"b", 2}, {"a", 1}}},
      {{"abc", callback, 5, -1}, {{"", 4}}},
      {{"h\xC3\xA9llo", callback, 2, 2}, {{"\xC3\xA9", 2}, {"l", 3}}},
      {{"h\xC3\xA9llo", callback, 3, -9}, {{"l", 3}, {"\xC3\xA9", 2}, {"h", 1}}},
      {{"", callback}, {}},
  };
  for (const Case& c : cases) {
    // RecordVisit only appends, so visits of the previous row would otherwise be compared too.
    g_visits.clear();
    const auto r = Call("string_foreach", c.args);
    EXPECT_EQ(r.result.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(g_visits, c.expected);
  }
  // Cleared again so the emptiness check below does not depend on which row ran last.
  g_visits.clear();
  const auto r = Call("string_foreach", {"abc", "not a function"});
  // The message counts arguments from 0: argument 1 is the second one, the callback.
  EXPECT_NE(r.errors.find("string_foreach :: argument 1 is neither a method or a function"), std::string::npos);
  EXPECT_TRUE(g_visits.empty());
}

// string_char_at and string_byte_at walk a text held in one string record
// through a cursor kept from call to call: positions visited in any order
// answer as a walk from the start would, and a record freed and replaced by
// another at the same address (different text, different length) is not
// answered from the old one's cursor.
TEST(StringBuiltins, CharAndByteAtOnOneRecordInAnyOrder) {
  // The second text mixes characters of one, two, three and four bytes: 10 characters in 16 bytes.
  const char* const texts[] = {"plain ascii text", "h\xC3\xA9llo \xE2\x82\xAC\xF0\x9F\x98\x80 z", "", "\xC3\xA9"};
  // 15, 16 and 17 straddle the end of the 16-character ASCII text. The order also jumps back (9 to
  // 4), repeats a position (5, 5) and leaves the text on both sides (-2, 30).
  const int32_t walk[] = {1, 2, 3, 9, 4, 0, -2, 30, 15, 16, 17, 5, 5, 6, 1, 12, 11};
  for (const char* text : texts) {
    const Value held(text);  // one record for the whole walk
    for (int32_t pos : walk) {
      // The reference works on the plain pointer, away from the held record. Its range is an
      // offset and length in bytes.
      const TextRange r = String_CharAt(text, pos);
      EXPECT_EQ(Call("string_char_at", {held, pos}).result.Text(), std::string(text + r.offset, size_t(r.length)))
          << "'" << text << "' at " << pos;
      // Alternating both built-ins on one record checks that a cursor moved by one does not
      // mislead the other.
      EXPECT_EQ(Call("string_byte_at", {held, pos}).result.Number(), String_ByteAt(text, pos))
          << "'" << text << "' byte " << pos;
    }
  }
  // Records made and dropped in turn, each read past its middle: a new
  // record often takes the address of the one just freed.
  const char* const turns[] = {"abcdefgh", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "ab", "\xE2\x82\xAC\xE2\x82\xAC", "abcdefgh"};
  for (int round = 0; round < 3; ++round) {
    for (const char* text : turns) {
      // Dropped at the end of each pass, which frees its record before the next text needs one.
      const Value held(text);
      // Character 3 starts at byte offset 2 in "abcdefgh" but at 4 in the text of two-byte
      // characters, so a leftover cursor would give a wrong piece. In the two-character texts, 3
      // and 7 lie beyond the end.
      for (int32_t pos : {3, 2, 7}) {
        const TextRange r = String_CharAt(text, pos);
        EXPECT_EQ(Call("string_char_at", {held, pos}).result.Text(), std::string(text + r.offset, size_t(r.length)))
            << "'" << text << "' at " << pos;
        EXPECT_EQ(Call("string_byte_at", {held, pos}).result.Number(), String_ByteAt(text, pos)) << text;
      }
    }
  }
}

// Empty and one-byte results share records kept for the whole run: every
// byte value must come back as itself, and a result must not change when
// another result of the same text is edited or joined.
TEST(StringBuiltins, OneByteResultsAreEachTheirOwnValue) {
  // Starts at 1 because ansi_char(0) gives an empty text. Bytes from 128 up are not valid UTF-8 on
  // their own, yet must still come back as one byte.
  for (int32_t b = 1; b < 256; ++b) {
    const Value text = Call("ansi_char", {b}).result;
    EXPECT_EQ(Call("string_byte_length", {text}).result.Number(), 1) << b;
    EXPECT_EQ(Call("string_byte_at", {text, 1}).result.Number(), b) << b;
  }
  const Value a = Call("chr", {65}).result;
  const Value fromText = Call("string_char_at", {"xA", 2}).result;
  // The edit must produce a separate text. Written into a shared record, the "B" would also appear
  // in a, in fromText and in later one-byte results.
  EXPECT_EQ(Call("string_set_byte_at", {a, 1, 66}).result.Text(), "B");
  // Three routes to the text "A" are joined after the edit, so a changed record would show in the
  // sum.
  EXPECT_EQ(Call("string_copy", {"zAz", 2, 1}).result.Text() + a.Text() + fromText.Text(), "AAA");
  EXPECT_EQ(a.Text(), "A");
  EXPECT_EQ(Call("string_char_at", {"", 1}).result.Text(), "");
  EXPECT_EQ(Call("string_upper", {Call("chr", {97}).result}).result.Text(), "A");
  // Asks for "a" again, since string_upper has just been given that one-byte text and must not
  // have changed it in place.
  EXPECT_EQ(Call("chr", {97}).result.Text(), "a");
}

}  // namespace

/*
 * Tests the text operations directly on C strings, with no script values or calls by name in
 * between. Operations that build a text hand out a block, which Take copies and frees; those that
 * select a part return a byte range, which Slice cuts out. Searches answer with character
 * positions starting at 1, where 0 means not found. Splitting delivers its pieces through a
 * callback, collected by the Split helper. The last two tests check only the computed plan of a
 * walk, meaning its start, count and direction, without walking anything.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_StringOps.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Takes over a block handed out by the text operations.
std::string Take(char* block) {
  // A null block gets its own text, so a refused operation can be told from one that gave an empty
  // text.
  if (!block) return "<null>";
  std::string text(block);
  // The block belongs to the caller and goes back through MemFree, after its text has been copied.
  MemFree(block);
  return text;
}

// Offset and length are bytes, so a two-byte character has length 2.
std::string Slice(const char* text, TextRange r) { return std::string(text + r.offset, size_t(r.length)); }

// A placeholder is replaced only when its index is written plainly and has an argument: "{5}" with
// one argument and "{01}" with its leading zero both stay as they are.
TEST(StringOps, FormatPlaceholders) {
  struct Case {
    const char* format;
    std::vector<const char*> args;
    const char* expected;
  } cases[] = {
      {"{0} and {1}", {"a", "2"}, "a and 2"},
      {"{1}{0}", {"x", "y"}, "yx"},
      {"{5}", {"v"}, "{5}"},
      {"{7} {0}", {"a", "b", "c"}, "{7} a"},
      {"{1}{10}", {"a", "b"}, "b{10}"},  // "{1" never matches the start of "{10}"
      {"{ {0}", {"z"}, "{ z"},
      {"{0}", {"{0}"}, "{0}"},  // substituted texts are not scanned again
      {"{01}", {"a", "b"}, "{01}"},
      {"no braces", {"a"}, "no braces"},
      {"\xC3\xA9{0}\xC3\xA9", {"-"}, "\xC3\xA9-\xC3\xA9"},
      {"{0}", {}, "{0}"},
      {"", {"a"}, ""},
  };
  for (const Case& c : cases) {
    // For the row without arguments data() may be null, so the count of 0 has to keep the function
    // from reading it.
    EXPECT_EQ(Take(String_FormatPlaceholders(c.format, c.args.data(), int32_t(c.args.size()))), c.expected)
        << c.format;
  }
  // A null format counts as empty and still yields a block, not null.
  EXPECT_EQ(Take(String_FormatPlaceholders(nullptr, nullptr, 0)), "");
}

// With 1200 arguments the valid indexes end at 1199, so "{1200}" is the first one left standing.
TEST(StringOps, PlaceholdersPastIndex999StillWork) {
  std::vector<std::string> texts(1200);
  std::vector<const char*> args(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    texts[i] = "v" + std::to_string(i);
    // The pointer stays good because texts has its full size from the start; growing it could move
    // the strings and leave args dangling.
    args[i] = texts[i].c_str();
  }
  EXPECT_EQ(Take(String_FormatPlaceholders("{1000}|{1199}|{1200}|{999}", args.data(), int32_t(args.size()))),
            "v1000|v1199|{1200}|v999");
}

// Matches are taken from left to right without overlap, so "aaaa" holds two of "aa". Inserted text
// is not searched again, otherwise replacing "ab" by "abab" would never end. An empty search text
// leaves the input unchanged.
TEST(StringOps, Replace) {
  struct Case {
    const char* text;
    const char* sub;
    const char* rep;
    bool all;
    const char* expected;
  } cases[] = {
      {"aaa", "a", "b", false, "baa"},       {"aaa", "a", "b", true, "bbb"},
      {"a.b.c", ".", "", true, "abc"},       {"abc", "", "x", true, "abc"},
      {"aaaa", "aa", "b", true, "bb"},       {"xyz", "q", "r", true, "xyz"},
      {"h\xC3\xA9h\xC3\xA9", "\xC3\xA9", "e", true, "hehe"},
      {"abab", "ab", "abab", true, "abababab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Take(String_Replace(c.text, c.sub, c.rep, c.all)), c.expected) << c.text << " " << c.sub;
  }
  // Results past the initial reservation grow.
  const std::string big(1000, 'a');
  // Each of the 1000 characters becomes two, so the block must grow to twice the input.
  EXPECT_EQ(Take(String_Replace(big.c_str(), "a", "bb", true)), std::string(2000, 'b'));
}

// A start outside the text is treated differently by direction: String_PosExt finds nothing from
// -1 or 9, while String_LastPosExt pulls 10 back to the end. The empty search text is the
// exception, giving length + 1 when String_PosExt starts beyond the end.
TEST(StringOps, Searches) {
  struct Case {
    const char* what;
    // Filled in while the table is built, so all searches have run before the first comparison.
    int64_t got;
    int64_t expected;
  } cases[] = {
      {"pos l in hello", String_Pos("l", "h\xC3\xA9llo"), 3},
      {"pos empty", String_Pos("", "abc"), 1},
      {"pos empty in empty", String_Pos("", ""), 1},
      {"pos longer", String_Pos("abcd", "abc"), 0},
      {"pos none", String_Pos("z", "abc"), 0},
      {"pos_ext from 3", String_PosExt("a", "abab", 3), 3},
      {"pos_ext negative", String_PosExt("a", "abab", -1), 0},
      {"pos_ext beyond", String_PosExt("a", "abab", 9), 0},
      {"pos_ext empty beyond", String_PosExt("", "ab", 9), 3},
      {"last_pos l", String_LastPos("l", "hello"), 4},
      {"last_pos empty", String_LastPos("", "abc"), 3},
      {"last_pos in empty", String_LastPos("", ""), 0},
      {"last_pos_ext 3", String_LastPosExt("l", "hello", 3), 3},
      {"last_pos_ext 10", String_LastPosExt("l", "hello", 10), 4},
      {"last_pos_ext 0", String_LastPosExt("h", "hello", 0), 0},
      {"last_pos_ext multi", String_LastPosExt("\xC3\xA9", "\xC3\xA9x\xC3\xA9", 2), 1},
      {"count overlap", String_Count("aa", "aaaa"), 3},
      {"count empty", String_Count("", "abc"), 3},
      {"count none", String_Count("x", "abc"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_TRUE(String_StartsWith("hello", "he"));
  EXPECT_TRUE(String_StartsWith("hello", ""));
  EXPECT_FALSE(String_StartsWith("he", "hello"));
  EXPECT_TRUE(String_EndsWith("hello", "llo"));
  EXPECT_FALSE(String_EndsWith("hello", "hel"));
  // A suffix longer than the text must be refused before comparing, or the comparison would begin
  // in front of the text.
  EXPECT_FALSE(String_EndsWith("lo", "hello"));
}

// The accessors differ at the edges: String_CharAt gives an empty range past the end, String_OrdAt
// gives 0 and then -1, and String_ByteAt clamps to the nearest byte on either side.
TEST(StringOps, CharacterAccess) {
  EXPECT_EQ(Slice("abc", String_CharAt("abc", 0)), "a");
  EXPECT_EQ(Slice("abc", String_CharAt("abc", 3)), "c");
  EXPECT_EQ(Slice("abc", String_CharAt("abc", 4)), "");
  EXPECT_EQ(Slice("abc", String_CharAt("abc", 99)), "");
  EXPECT_EQ(Slice("a\xC3\xA9", String_CharAt("a\xC3\xA9", 2)), "\xC3\xA9");
  EXPECT_EQ(String_OrdAt("abc", 4), 0);
  EXPECT_EQ(String_OrdAt("abc", 5), -1);
  // Position 2 counts characters, and the three bytes found there are decoded into one code point.
  EXPECT_EQ(String_OrdAt("a\xE2\x82\xAC", 2), 0x20AC);
  EXPECT_EQ(String_ByteAt("abc", 1), 'a');
  EXPECT_EQ(String_ByteAt("abc", -5), 'a');
  EXPECT_EQ(String_ByteAt("abc", 40), 'c');
  // An empty text has no byte to clamp to, so the answer is 0.
  EXPECT_EQ(String_ByteAt("", 1), 0);
}

// String_DeleteRange returns the part to take out, not what remains: position -1 with count 1
// selects "o". INT64_MIN is a row of its own because it has no positive counterpart in 64 bits, so
// simply negating the count would overflow; the result is clipped to "he".
TEST(StringOps, CopyDeleteInsert) {
  struct Range {
    const char* what;
    const char* text;
    TextRange range;
    const char* expected;
  } ranges[] = {
      {"copy 2,3", "hello", String_CopyRange("hello", 2, 3), "ell"},
      {"copy from 9", "hello", String_CopyRange("hello", 9, 3), ""},
      {"copy negative count", "hello", String_CopyRange("hello", 2, -3), ""},
      {"copy 0 is 1", "hello", String_CopyRange("hello", 0, 2), "he"},
      {"copy past end", "hello", String_CopyRange("hello", 4, 10), "lo"},
      {"delete 2,2", "hello", String_DeleteRange("hello", 2, 2), "el"},
      {"delete -1,1", "hello", String_DeleteRange("hello", -1, 1), "o"},
      {"delete 3,-2", "hello", String_DeleteRange("hello", 3, -2), "el"},
      {"delete 0,1", "hello", String_DeleteRange("hello", 0, 1), "h"},
      {"delete beyond", "hello", String_DeleteRange("hello", 10, 2), ""},
      {"delete huge back", "hello", String_DeleteRange("hello", 2, INT64_MIN), "he"},
  };
  for (const Range& r : ranges) EXPECT_EQ(Slice(r.text, r.range), r.expected) << r.what;
  // The offset is the number of bytes in front of the inserted text, held between 0 and the length
  // of the text.
  EXPECT_EQ(String_InsertOffset("abc", 2), 1);
  EXPECT_EQ(String_InsertOffset("abc", 10), 3);
  EXPECT_EQ(String_InsertOffset("abc", -4), 0);
  // Character 2 begins after a two-byte character, so the offset is 2 and not 1. The b is written
  // \x62 because it would otherwise count as a hex digit of the escape before it.
  EXPECT_EQ(String_InsertOffset("\xC3\xA9\x62", 2), 2);
}

TEST(StringOps, RepeatFiltersAndNewlines) {
  EXPECT_EQ(Take(String_Repeat("ab", 3)), "ababab");
  EXPECT_EQ(Take(String_Repeat("ab", 0)), "");
  EXPECT_EQ(Take(String_Repeat("ab", -2)), "");
  EXPECT_EQ(Take(String_Repeat("ab", int64_t(1) << 40)), "<null>");  // past the text limit
  EXPECT_EQ(Take(String_Filter("a1b2\xC3\xA9\x33", STRING_FILTER_DIGITS)), "123");
  // The two-byte character is dropped even by the letters filter.
  EXPECT_EQ(Take(String_Filter("a1b2\xC3\xA9\x33", STRING_FILTER_LETTERS)), "ab");
  EXPECT_EQ(Take(String_Filter("a1-b2\xC3\xA9", STRING_FILTER_LETTERSDIGITS)), "a1b2");
  EXPECT_EQ(Take(String_HashToNewline("a#b")), "a\r\nb");
  EXPECT_EQ(Take(String_HashToNewline("a\\#b")), "a#b");
  // The literal is two backslashes and a hash: the first backslash is copied and the second
  // escapes the hash.
  EXPECT_EQ(Take(String_HashToNewline("\\\\#")), "\\#");
  // A backslash escapes only a hash directly behind it, so here it is kept and the hash still
  // becomes a newline.
  EXPECT_EQ(Take(String_HashToNewline("\\a#")), "\\a\r\n");
}

// The flag true means upper case. Characters without case, such as the four-byte one, pass through
// whole.
TEST(StringOps, ChangeCase) {
  EXPECT_EQ(Take(String_ChangeCase("Hello World 1", true)), "HELLO WORLD 1");
  EXPECT_EQ(Take(String_ChangeCase("Hello World 1", false)), "hello world 1");
  EXPECT_EQ(Take(String_ChangeCase("\xC3\xA9t\xC3\xA9", true)), "\xC3\x89T\xC3\x89");  // été -> ÉTÉ
  EXPECT_EQ(Take(String_ChangeCase("\xF0\x9F\x98\x80x", true)), "\xF0\x9F\x98\x80X");
}

TEST(StringOps, FormatFixed) {
  EXPECT_EQ(Take(String_FormatFixed(3.14159, 5, 2)), "    3.14");
  EXPECT_EQ(Take(String_FormatFixed(42, 3, 0)), " 42");
  // A negative width or number of decimals acts as 0, so -1.5 is rounded to a whole number and not
  // padded.
  EXPECT_EQ(Take(String_FormatFixed(-1.5, -4, -1)), "-2");
  // 1e300 has 301 digits before the point; the point and two decimals make 304.
  EXPECT_EQ(Take(String_FormatFixed(1e300, 0, 2)).size(), 304u);  // grown, never cut
  // The huge width is cut to kStringFormatMaxField, which bounds the block.
  EXPECT_EQ(Take(String_FormatFixed(1, 1000000000, 0)).size(), size_t(kStringFormatMaxField));
}

TEST(StringOps, TrimBlanks) {
  const char* text = " \t\xE3\x80\x80hi there\xE3\x80\x80 \n";
  // The blanks in front are a space, a tab and one three-byte wide space, so start is byte 5.
  const int64_t start = String_TrimBlankStart(text);
  // Passing start keeps the search for the end from running back past it; in a text of blanks
  // only, both meet at 3.
  const int64_t end = String_TrimBlankEnd(text, start);
  EXPECT_EQ(std::string(text + start, size_t(end - start)), "hi there");
  EXPECT_EQ(String_TrimBlankStart("   "), 3);
  EXPECT_EQ(String_TrimBlankEnd("   ", 3), 3);
}

TEST(StringOps, TrimLists) {
  // The empty item matches everywhere without moving on, so it has to be skipped or trimming would
  // never finish.
  const char* items[] = {"", "xy", "x"};
  const int64_t lengths[] = {0, 2, 1};
  const char* text = "xxyhixyx";
  // From the front "x" goes first and then "xy", which reaches offset 3. From the back "x" and
  // then "xy" go, which brings the end from 8 to 5.
  const int64_t start = String_TrimStartList(text, 0, 8, items, lengths, 3);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(String_TrimEndList(text, start, 8, items, lengths, 3), 5);
  // A text made only of listed strings ends up empty without crossing over.
  EXPECT_EQ(String_TrimStartList("xx", 0, 2, items, lengths, 3), 2);
  EXPECT_EQ(String_TrimEndList("xx", 1, 2, items, lengths, 3), 1);
  EXPECT_EQ(String_TrimStartList("abc", 0, 3, items, lengths, 1), 0);  // only "" listed
}

// Runs String_SplitPieces and returns its pieces in order. The default limit is the largest signed
// 32-bit value, in effect no limit for these short texts.
std::vector<std::string> Split(const char* text, std::vector<const char*> delims, bool removeEmpty = false,
                               int64_t maxSplits = 2147483647) {
  std::vector<int64_t> lengths;
  for (const char* d : delims) lengths.push_back(int64_t(std::strlen(d)));
  std::vector<std::string> pieces;
  // The lambda captures nothing, so it can be passed as a plain function pointer; the vector
  // travels through the user pointer instead.
  String_SplitPieces(
      text, delims.data(), lengths.data(), int32_t(delims.size()), removeEmpty, maxSplits,
      [](void* user, const char* p, int64_t n) {
        // The piece is taken by its length, not up to a zero byte.
        static_cast<std::vector<std::string>*>(user)->emplace_back(p, size_t(n));
      },
      &pieces);
  return pieces;
}

TEST(StringOps, SplitPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a,,b", {","}), (V{"a", "", "b"}));
  EXPECT_EQ(Split("a,,b", {","}, true), (V{"a", "b"}));
  EXPECT_EQ(Split("a,b,c", {","}, false, 1), (V{"a", "b,c"}));
  EXPECT_EQ(Split(",a,", {","}), (V{"", "a", ""}));
  EXPECT_EQ(Split("", {","}), (V{""}));
  EXPECT_EQ(Split("", {","}, true), (V{}));
  EXPECT_EQ(Split("a-b_c", {"-", "_"}), (V{"a", "b", "c"}));
  EXPECT_EQ(Split("a--b", {"-", "--"}), (V{"a", "", "b"}));  // the first listed wins
  EXPECT_EQ(Split("a--b", {"--", "-"}), (V{"a", "b"}));
  // Without delimiters the whole text is one piece, and the possibly null arrays must not be read.
  EXPECT_EQ(Split("abc", {}), (V{"abc"}));
  EXPECT_EQ(Split("a\xC3\xA9,b", {","}), (V{"a\xC3\xA9", "b"}));
}

// The position given starts at 1, but first in the plan starts at 0: position -1 with length -3
// over three characters gives first 2, count 3, backward. A backward walk may start one past the
// end, so position 5 becomes first 3.
TEST(StringOps, ForeachPlan) {
  struct Case {
    int64_t characters, pos, length;
    StringWalk expected;
  } cases[] = {
      {3, 1, 3, {0, 3, false}},     {3, -1, -3, {2, 3, true}}, {3, 5, -1, {3, 1, true}},
      {3, 0, 10, {0, 3, false}},    {3, 2, 1, {1, 1, false}},  {3, -10, 2, {0, 2, false}},
      {3, 2, INT64_MIN, {1, 2, true}},
  };
  for (const Case& c : cases) {
    const StringWalk w = String_ForeachPlan(c.characters, c.pos, c.length);
    EXPECT_EQ(w.first, c.expected.first) << c.pos << " " << c.length;
    EXPECT_EQ(w.count, c.expected.count) << c.pos << " " << c.length;
    EXPECT_EQ(w.backward, c.expected.backward) << c.pos << " " << c.length;
  }
}

// Offsets start at 0, negative ones count from the end, and fractions are cut, so 1.9 is 1. A
// backward walk from beyond the end starts at the place after the last element and sets skipFirst:
// with length 5, offset 9 and count -2 it covers places 5 and 4, and only 4 holds an element.
TEST(StringOps, ArrayRangeRule) {
  struct Case {
    int64_t length;
    double offset, count;
    ArrayWalk expected;
  } cases[] = {
      {5, 0, 5, {0, 5, false, false}},  {5, 2, 10, {2, 3, false, false}}, {5, -2, 5, {3, 2, false, false}},
      {5, 9, 3, {5, 0, false, false}},  {5, 4, -2, {4, 2, true, false}},  {5, 9, -2, {5, 2, true, true}},
      {5, 1.9, 1, {1, 1, false, false}}, {0, 0, 0, {0, 0, false, false}},
  };
  for (const Case& c : cases) {
    const ArrayWalk w = Array_RangeWalk(c.length, c.offset, c.count);
    EXPECT_EQ(w.first, c.expected.first) << c.offset << " " << c.count;
    EXPECT_EQ(w.count, c.expected.count) << c.offset << " " << c.count;
    EXPECT_EQ(w.backward, c.expected.backward) << c.offset << " " << c.count;
    EXPECT_EQ(w.skipFirst, c.expected.skipFirst) << c.offset << " " << c.count;
  }
}

}  // namespace

/*
 * Checks the UTF8 helpers one operation at a time: sizing a character, decoding, encoding,
 * counting, comparing, searching and testing for blanks. Reading and writing take the address of a
 * pointer and move it on, so the tests check where the pointer ends as well as the value. The NUL
 * is a hard stop for reading, skipping and counting, even inside an unfinished character.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_UTF8.h"

namespace {

TEST(UTF8, CharLengthFollowsTheLeadByte) {
  // Bytes that cannot start a character still get a length: 0x80 to 0x9F count as 2, while 0xA0 to
  // 0xBF and 0xF8 upwards count as 3.
  struct Case {
    uint8_t lead;
    int length;
  } cases[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 2}, {0x9F, 2}, {0xA0, 3}, {0xBF, 3}, {0xC3, 2},
               {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 3}, {0xFF, 3}};
  for (const Case& c : cases) EXPECT_EQ(UTF8_CharLength(c.lead), c.length) << std::hex << int(c.lead);
}

TEST(UTF8, ReadDecodesEveryLengthAndAdvances) {
  const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const char* p = text;
  EXPECT_EQ(UTF8_ReadChar(&p), 0x61u);
  EXPECT_EQ(UTF8_ReadChar(&p), 0xE9u);
  // 0xE2 gives 2, 0x82 gives 2 and 0xAC gives 0x2C, so 2 << 12 | 2 << 6 | 0x2C is 0x20AC.
  EXPECT_EQ(UTF8_ReadChar(&p), 0x20ACu);
  EXPECT_EQ(UTF8_ReadChar(&p), 0x1F600u);
  EXPECT_EQ(p, text + std::strlen(text));
  // At the NUL the pointer stays put, so repeated reads keep returning 0.
  EXPECT_EQ(UTF8_ReadChar(&p), 0u);
  EXPECT_EQ(p, text + std::strlen(text));
}

TEST(UTF8, CharacterCutShortByTheEndStopsAtTheNul) {
  // A 4-byte lead followed by one byte and the end: never read past the NUL.
  const char text[] = "\xF0\x9F";
  const char* p = text;
  UTF8_ReadChar(&p);
  EXPECT_EQ(p, text + 2);
  EXPECT_EQ(UTF8_ReadChar(&p), 0u);
  EXPECT_EQ(UTF8_CharBytes(text), 2);
  EXPECT_EQ(UTF8_Skip(text, 5), text + 2);
}

TEST(UTF8, WriteRoundTripsThroughRead) {
  // Both sides of each change in encoded length, plus a lone surrogate, which must come back
  // unchanged.
  const uint32_t points[] = {0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0xD800};
  for (uint32_t cp : points) {
    char buffer[8] = {};
    char* w = buffer;
    UTF8_WriteChar(&w, cp);
    EXPECT_EQ(w - buffer, UTF8_EncodedLength(cp));
    const char* r = buffer;
    EXPECT_EQ(UTF8_ReadChar(&r), cp);
    EXPECT_EQ(r, w);
  }
}

TEST(UTF8, LengthCountsCodePointsAtEveryAlignment) {
  // The word-at-a-time count must agree with a byte count whatever the start
  // alignment and wherever the NUL falls in the last word.
  std::string base = "h\xC3\xA9llo w\xE2\x82\xACrld \xF0\x9F\x98\x80!";
  for (int copies = 0; copies < 4; ++copies) base += base;
  for (size_t shift = 0; shift < 8; ++shift) {
    for (size_t cut = 0; cut < 40; ++cut) {
      std::vector<char> buffer(shift + base.size() + 1, 'x');
      // A cut can split a character: cutting 2 bytes leaves F0 9F 98, which still counts as one
      // because only its lead byte is counted.
      std::string text = base.substr(0, base.size() - cut);
      std::memcpy(buffer.data() + shift, text.c_str(), text.size() + 1);
      int64_t expected = 0;
      for (unsigned char c : text) expected += (c & 0xC0) != 0x80;
      ASSERT_EQ(UTF8_Length(buffer.data() + shift), expected) << shift << " " << cut;
    }
  }
  EXPECT_EQ(UTF8_Length(""), 0);
  EXPECT_EQ(UTF8_Length("h\xC3\xA9llo"), 5);
}

TEST(UTF8, CompareN) {
  EXPECT_EQ(UTF8_CompareN("abc", "abd", 3), 'c' - 'd');
  EXPECT_EQ(UTF8_CompareN("abc", "abd", 2), 0);
  EXPECT_EQ(UTF8_CompareN("abc", "abc", 10), 0);
  EXPECT_EQ(UTF8_CompareN("b", "a", 0), 1);  // one pair compared for n <= 0
  EXPECT_EQ(UTF8_CompareN("ab", "abc", 5), -'c');
  // Code points are compared, not bytes: 0xE9 - 0x65 is 132, where the first bytes would give 94.
  EXPECT_EQ(UTF8_CompareN("\xC3\xA9", "e", 1), 0xE9 - 'e');
}

TEST(UTF8, CompareNoCase) {
  EXPECT_EQ(UTF8_CompareNoCase("Hello", "hELLO"), 0);
  EXPECT_EQ(UTF8_CompareNoCase("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"), 0);  // Été / éTÉ
  EXPECT_LT(UTF8_CompareNoCase("abc", "abd"), 0);
  EXPECT_GT(UTF8_CompareNoCase("abd", "ABC"), 0);
  EXPECT_NE(UTF8_CompareNoCase("ab", "abc"), 0);
  EXPECT_NE(UTF8_CompareNoCase("abc", "ab"), 0);
}

TEST(UTF8, FindLastOfKeepsToCharacterStarts) {
  const char* path = "dir/\xC3\x80o.txt";  // 'À' ends with 0x80
  EXPECT_EQ(UTF8_FindLastOf(path, '/', '\\'), path + 3);
  const char* mixed = "a\\b/c\\d";
  // Either separator matches and the later one wins, here the backslash at index 5.
  EXPECT_EQ(UTF8_FindLastOf(mixed, '/', '\\'), mixed + 5);
  EXPECT_EQ(UTF8_FindLastOf("none", '/', '\\'), nullptr);
  EXPECT_EQ(UTF8_FindLastOf("", '/', '\\'), nullptr);
}

TEST(UTF8, BlankSet) {
  const uint32_t blank[] = {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x180E, 0x2000,
                            0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF};
  const uint32_t notBlank[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 'a', 0x84, 0xA1, 0x200E, 0x2027, 0x3001};
  for (uint32_t cp : blank) EXPECT_TRUE(UTF8_IsBlankCode(cp)) << std::hex << cp;
  for (uint32_t cp : notBlank) EXPECT_FALSE(UTF8_IsBlankCode(cp)) << std::hex << cp;
  // The bytes decode to 0x3000; only the first character matters, so the x is ignored.
  EXPECT_TRUE(UTF8_IsBlank("\xE3\x80\x80x"));
  EXPECT_FALSE(UTF8_IsBlank(""));
}

}  // namespace

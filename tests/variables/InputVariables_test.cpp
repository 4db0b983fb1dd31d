// The input built-in variables over the input state: rounding, the values
// each setter refuses, and text values read and written as UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "IO/IO_Input.h"
#include "variables/VariableFixtures.h"

namespace {

// Puts the global input state back to its reset values on both sides of a test, so a key, button
// or text set by one test can't satisfy the next. The reset runs inside the base fixture's set-up
// and tear-down, while the variable table exists. The helpers pass a null self, since these
// variables are read and written without an instance.
class InputVariablesTest : public vartest::VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    IO_ResetState();
  }
  void TearDown() override {
    IO_ResetState();
    VariableTest::TearDown();
  }
  static bool SetText(const char* name, const char* text) {
    RValue value = Str(text);
    const bool ok = Set(nullptr, name, value);
    RValue_Free(&value);
    return ok;
  }
  static std::string Text(const char* name) {
    RValue v = Get(nullptr, name);
    const char* t = RValue_GetCString(&v);
    // A result with no C string reads as "", the same as an empty text. The copy has to be made
    // before the free, because t points into the value's own string.
    std::string out = t ? t : "";
    RValue_Free(&v);
    return out;
  }
};

TEST_F(InputVariablesTest, LastCharacterTakesTheFirstCodePointOfAText) {
  struct Case {
    const char* set;
    int32_t code;
    const char* read;
  };
  // The code is the decoded first character, not its first byte: C3 A9 gives 0xE9, and F0 9F 98 80
  // gives 0x1F600.
  const Case cases[] = {
      {"a", 'a', "a"},
      {"\xC3\xA9t\xC3\xA9", 0xE9, "\xC3\xA9"},
      {"\xF0\x9F\x98\x80!", 0x1F600, "\xF0\x9F\x98\x80"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetText("keyboard_lastchar", c.set)) << c.set;
    EXPECT_EQ(g_IOState.lastChar, c.code) << c.set;
    EXPECT_EQ(g_PendingInput.lastChar, c.code) << c.set;
    EXPECT_EQ(Text("keyboard_lastchar"), c.read) << c.set;
  }
  // A number is not a character: nothing changes.
  ASSERT_TRUE(SetText("keyboard_lastchar", "z"));
  // The set still reports success. Were 66 taken as a code, the read would give "B" instead of the
  // "z" stored just before.
  ASSERT_TRUE(SetNum(nullptr, "keyboard_lastchar", 66));
  EXPECT_EQ(Text("keyboard_lastchar"), "z");
}

TEST_F(InputVariablesTest, TheKeyboardStringKeepsItsFirst1024CharactersAndANumberEmptiesIt) {
  std::string text;
  // 1023 two-byte characters, then one-byte ones: the kept 1024 characters take 2047 bytes, so a
  // limit counted in bytes would cut elsewhere.
  for (int i = 0; i < 2000; ++i) text += i < 1023 ? "\xC3\xA9" : "x";
  ASSERT_TRUE(SetText("keyboard_string", text.c_str()));
  std::string expected;
  for (int i = 0; i < 1023; ++i) expected += "\xC3\xA9";
  expected += "x";
  EXPECT_EQ(Text("keyboard_string"), expected);
  EXPECT_EQ(g_KeyboardStringLength, 1024);
  ASSERT_TRUE(SetNum(nullptr, "keyboard_string", 5));
  EXPECT_EQ(Text("keyboard_string"), "");
}

TEST_F(InputVariablesTest, NumbersAreRoundedAndOutOfRangeValuesIgnored) {
  struct Case {
    const char* name;
    double set;
    double read;  // after starting from the read of the row before
  };
  // Row order matters, as a refused value must leave the previous row's read in place. 2.5 gives 2
  // because halves go to the even number, and 300 is refused by neither range nor rounding for
  // keyboard_lastkey, though keyboard_key already refuses 256.
  const Case cases[] = {
      {"mouse_button", 2.5, 2},   {"mouse_button", 0, 2},      {"mouse_button", 6, 2},
      {"mouse_lastbutton", 4.6, 5}, {"mouse_lastbutton", -1, 5},
      {"keyboard_key", 65.4, 65}, {"keyboard_key", 256, 65},   {"keyboard_key", -1, 65},
      {"keyboard_lastkey", 300, 300},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetNum(nullptr, c.name, c.set)) << c.name;
    EXPECT_EQ(Num(nullptr, c.name), c.read) << c.name << " = " << c.set;
  }
}

}  // namespace

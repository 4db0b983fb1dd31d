// Source lines of bytecode and the listing of code buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/VMBuffer.h"
#include "Code/VM_Disassemble.h"
#include "Code/VM_Exec.h"
#include "support/CaptureConsoles.h"
#include "support/VMAssembler.h"

namespace VM_Lines_test {
namespace {

struct LineCase {
  int32_t position;
  int32_t line;
  const char* name;  // null: no name
  const char* text;
};

void CheckLines(const char* source, const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::string(source) + " @" + std::to_string(c.position));
    const LineTableEntry entry{0, c.position};
    char* name = nullptr;
    EXPECT_EQ(Source_GetLineNumber(&entry, source, &name), c.line);
    if (c.name) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(name, nullptr);
    }
    delete[] name;
    if (c.text) {
      EXPECT_STREQ(Source_GetLineText(&entry, source), c.text);
    }
  }
}

std::string Listing(const std::string& source) {
  const std::vector<uint8_t> code = VM_Assemble(source);
  VMBuffer buffer(code.data(), int32_t(code.size()));
  TextConsole console;
  VM_Disassemble("test", &buffer, &console);
  return console.text;
}

}  // namespace
}  // namespace VM_Lines_test

using namespace VM_Lines_test;

TEST(VMLines, NumbersNamesAndTexts) {
  // Static texts: the cache keys them by address.
  static const char kPlain[] = "one line only";
  CheckLines(kPlain, {{0, 1, nullptr, "one line only"}, {12, 1, nullptr, nullptr}, {13, -1, nullptr, nullptr}});
  SourceLineIndex index;
  SourceLineIndex_Build(&index, kPlain);
  EXPECT_EQ(index.lineCount, 1);
  EXPECT_EQ(index.entries[1].position, 13);
  SourceLineIndex_Free(&index);

  // " #line abc 40" (first byte a space) names its line 40 and the next 41; a
  // line that starts with "#line " at its first byte is ordinary.
  static const char kDirective[] = "a\n #line abc 40\nb\n#line xyz 7\nc";
  CheckLines(kDirective, {{0, 1, nullptr, "a"},
                          {3, 40, "abc", " #line abc 40"},
                          {16, 41, "abc", "b"},
                          {19, 42, "abc", "#line xyz 7"},
                          {30, 43, "abc", "c"}});

  // Positions count characters: the two-byte é shifts bytes, not lines. A
  // newline belongs to the line after it.
  static const char kUtf8[] = "\xC3\xA9t\xC3\xA9\nsecond";
  CheckLines(kUtf8, {{2, 1, nullptr, "\xC3\xA9t\xC3\xA9"}, {3, 2, nullptr, nullptr}, {4, 2, nullptr, "second"}});

  // A directive cut short by the end of the text stays inside it.
  static const char kCut[] = "x\n #lin";
  CheckLines(kCut, {{3, 2, nullptr, " #lin"}});

  EXPECT_EQ(Source_GetLineNumber(nullptr, kPlain), -1);
  EXPECT_STREQ(Source_GetLineText(nullptr, kPlain), "<unknown source line>");
}

TEST(VMLines, LineTableFindsTheLastEntryAtOrBefore) {
  const int32_t table[] = {0, 5, 12, 9, 40, 20};
  VMBuffer lines(reinterpret_cast<const uint8_t*>(table), int32_t(sizeof table));
  EXPECT_EQ(LineTable_Find(&lines, 0)->position, 5);
  EXPECT_EQ(LineTable_Find(&lines, 11)->position, 5);
  EXPECT_EQ(LineTable_Find(&lines, 12)->position, 9);
  EXPECT_EQ(LineTable_Find(&lines, 1000)->position, 20);
  const int32_t late[] = {8, 1};
  VMBuffer lateLines(reinterpret_cast<const uint8_t*>(late), int32_t(sizeof late));
  EXPECT_EQ(LineTable_Find(&lateLines, 4), nullptr);
  EXPECT_EQ(LineTable_Find(nullptr, 4), nullptr);
}

TEST(VMListing, ColumnsOperandsAndBranches) {
  const std::string text = Listing("pushi.i -1\npush.i 7\npush.d 2.5\nadd.i.d\nb back\nback:\nset.d.d eq\nbf back");
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(lines.size(), 7u);
  // The mnemonic starts 47 characters in whatever the instruction's length:
  // 17 blanks after 4 bytes, 9 after 8, 1 after 12.
  EXPECT_EQ(lines[0], "[00000000] 8402ffff : ffff0284" + std::string(17, ' ') + "push.i.i  -1");
  EXPECT_EQ(lines[1].substr(0, 47), "[00000004] c0020000 : 000002c007000000" + std::string(9, ' '));
  EXPECT_EQ(lines[1].substr(47), "push.i    7");
  EXPECT_EQ(lines[2], "[0000000c] c0000000 : 000000c00000000000000440 push.d    2.500000");
  EXPECT_EQ(lines[3].substr(47), "add.i.d   ");
  // b's target is the next word; bf's field -1 points 4 below itself.
  EXPECT_EQ(lines[4].substr(47), "b         0x00000020");
  EXPECT_EQ(lines[5].substr(47), "set.d.d   ");
  EXPECT_EQ(lines[6].substr(47), "bf        0x00000020");
  EXPECT_EQ(Listing(".word 0x01020304"), "[00000000] 01020304 : 04030201" + std::string(17, ' ') + "unknown.i.d\n");
}

TEST(VMListing, TheListingFlagListsBeforeTheRun) {
  const std::vector<uint8_t> code = VM_Assemble("pushi.i 3");
  VMBuffer buffer(code.data(), int32_t(code.size()));
  CaptureConsoles capture;
  RValue result;
  VM_ExecuteBuffer(&buffer, "listed", nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
  EXPECT_EQ(capture.text, "");
  VM_SetListing(true);
  VM_ExecuteBuffer(&buffer, "listed", nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
  VM_SetListing(false);
  EXPECT_NE(capture.text.find("push.i.i  3"), std::string::npos) << capture.text;
  EXPECT_EQ(result.v32, 3);
}

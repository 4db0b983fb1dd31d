// CSV text split into rows of fields, as load_csv fills its grid.
#include <gtest/gtest.h>

#include <string>

#include "IO/IO_Csv.h"

namespace {

// Fields are joined with | inside a pair of brackets per row, so an empty field stays visible:
// 12,,3, shows as [12||3|], which is four fields.
std::string ShowRows(const CsvRows& rows) {
  std::string s;
  for (const auto& row : rows) {
    s += "[";
    for (size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + row[i];
    s += "]";
  }
  return s;
}

TEST(CsvRows, SplitsRowsAndFieldsByTheQuotingRules) {
  struct Case {
    std::string text;
    const char* rows;
  };
  const Case cases[] = {
      {"a,b\r\nc\r\n", "[a|b][c]"},
      {"a,b\nc", "[a|b][c]"},
      {"a\rb\r", "[a][b]"},
      {"a\n\n\n\nb\n", "[a][b]"},
      {"a\r\n\r\n\r\r\nb", "[a][b]"},
      {"\n\na", "[a]"},
      {"\"x,y\ny\",z\nnext", "[x,y\ny|z][next]"},
      {"\"say \"\"hi\"\"\"", "[say \"hi\"]"},
      {"12,,3,", "[12||3|]"},
      {"a\"b\"c", "[abc]"},
      {"\"open,\nstill", "[open,\nstill]"},
      {"", ""},
      {"\r\n\n", ""},
      {" ", "[ ]"},
      {std::string("a,b\nc\0d,e\n", 10), "[a|b][c]"},
      {std::string("\0a", 2), ""},
  };
  for (const Case& c : cases) {
    // The size goes in beside the pointer, so a NUL within the text is part of the input: in the
    // ten-byte case the rows end at c and d,e yields none.
    EXPECT_EQ(ShowRows(CSV_ParseRows(c.text.data(), c.text.size())), c.rows) << c.text;
  }
}

}  // namespace

// The stage grid listing and the tables the build makes from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "StageGrids.h"
#include "stage/Stage_Grids.h"
#include "support/TestPrograms.h"

namespace stage_grids_test {
namespace {

std::string Listing() {
  // Binary mode hands the parser the listing's bytes as they are. If the file can't be opened, the
  // result is an empty string, and the tests' own asserts then fail.
  std::ifstream in(std::string(testprograms::kTestsDir) + "/../game/stage/StageGrids.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Line number (1-based) of the first line that starts with `start`.
int LineOf(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.compare(0, start.size(), start) == 0) return n;
  // Callers must check for -1 before doing arithmetic on the result, as the ASSERT_GT on heading
  // does.
  return -1;
}

// Replaces line n (1-based) with `with` (no line at all when `with` is "-").
std::string ReplaceLine(const std::string& text, int n, const std::string& with) {
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  for (int k = 1; std::getline(in, line); ++k) {
    // Each kept line is written back with a newline, so the line numbers after line n stay the
    // same when it is replaced.
    if (k != n) out << line << "\n";
    else if (with != "-") out << with << "\n";
  }
  return out.str();
}

int Blocks(const char* cells) {
  int n = 0;
  // Reads kStageCells characters without looking for a terminator, so the string's length has to
  // be checked first.
  for (int i = 0; i < kStageCells; ++i) n += cells[i] == '1';
  return n;
}

// Parses the listing afresh and compares it cell by cell with the built tables, then pins block
// counts and positions as literals, so a change to the listing itself also fails here.
TEST(StageGrids, BuiltTablesMatchTheListing) {
  StageGridCells parsed;
  std::string error;
  ASSERT_TRUE(StageGrids_Parse(Listing(), "StageGrids.txt", &parsed, &error)) << error;
  const int expected[kStageAreas][kStagesPerArea] = {{902, 388}, {505, 200}, {921, 239}, {867, 249}};
  int all = 0;
  for (int a = 0; a < kStageAreas; ++a) {
    for (int s = 0; s < kStagesPerArea; ++s) {
      const char* cells = StageGrid_Cells(a, s);
      ASSERT_EQ(std::string(cells).size(), size_t(kStageCells)) << a << "," << s;
      EXPECT_EQ(Blocks(cells), expected[a][s]) << a << "," << s;
      all += Blocks(cells);
      // The built table holds the characters '0' and '1', the parsed one numbers. Grids are stored
      // area by area, two to an area: area 2 stage 1 is parsed[5].
      for (int i = 0; i < kStageCells; ++i) ASSERT_EQ(cells[i] - '0', parsed[a * 2 + s][i]) << a << "," << s << " " << i;
      // No block in column 41, in rows 0 to 2 or in rows 56 to 59.
      for (int r = 0; r < kStageRows; ++r) EXPECT_EQ(cells[r * 42 + 41], '0') << a << "," << s << " row " << r;
      for (int r : {0, 1, 2, 56, 57, 58, 59})
        EXPECT_EQ(std::string(cells + r * 42, 42), std::string(42, '0')) << a << "," << s << " row " << r;
    }
  }
  // The sum of the eight expected counts: 1290 + 705 + 1160 + 1116.
  EXPECT_EQ(all, 4271);
  const std::string first(StageGrid_Cells(0, 0));
  // Cells run row by row, 42 to a row: 446 = 10 * 42 + 26, which is row 10, column 26.
  EXPECT_EQ(first.find('1'), 446u);
  // 2163 = 51 * 42 + 21, row 51, column 21.
  EXPECT_EQ(first.rfind('1'), 2163u);
  // Column 0 holds blocks in two grids only.
  for (int a = 0; a < kStageAreas; ++a) {
    for (int s = 0; s < kStagesPerArea; ++s) {
      std::string rows;
      for (int r = 0; r < kStageRows; ++r)
        if (StageGrid_Cells(a, s)[r * 42] == '1') rows += std::to_string(r) + " ";
      const char* want = a == 0 && s == 0 ? "13 14 15 22 23 24 25 26 27 28 " : a == 2 && s == 0 ? "39 40 " : "";
      EXPECT_EQ(rows, want) << a << "," << s;
    }
  }
}

TEST(StageGrids, BrokenListingsAreRefusedWithTheirLine) {
  const std::string good = Listing();
  const int heading = LineOf(good, "area 0 stage 0");
  // LineOf finds the first match in the whole listing; the assert that it directly follows the
  // heading ties it to area 0 stage 0.
  const int row10 = LineOf(good, "10: ");  // area 0 stage 0's first row
  ASSERT_GT(heading, 0);
  ASSERT_EQ(row10, heading + 1);
  const std::string row10Text = "10: ..........................XX..............";
  // Counts newlines, so a heading appended to the listing lands on line goodLines + 1, provided
  // the listing ends with a newline.
  int goodLines = 0;
  for (char c : good) goodLines += c == '\n';
  auto at = [](int line) { return "L:" + std::to_string(line) + ": "; };
  // Each case breaks the good listing in one place. A wrong count is reported at the grid's
  // heading, not at the changed row: one X fewer in row 10 gives 901.
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"narrow row", ReplaceLine(good, row10, "10: ..........................XX............."),
       at(row10) + "row 10 is 41 cells wide, not 42"},
      {"other character", ReplaceLine(good, row10, "10: ..........................Xx.............."),
       at(row10) + "column 27 holds 'x'; a cell is 'X' or '.'"},
      {"row outside the grid", ReplaceLine(good, row10, "60: ..........................XX.............."),
       at(row10) + "row 60 is outside rows 0 to 59"},
      {"repeated row", ReplaceLine(good, row10 + 1, row10Text), at(row10 + 1) + "row 10 appears twice in this grid"},
      {"wrong count", ReplaceLine(good, row10, "10: ..........................X..............."),
       at(heading) + "grid \"area 0 stage 0\" holds 901 blocks, not 902"},
      {"missing grid", good.substr(0, good.find("area 3 stage 1")), at(0) + "grid \"area 3 stage 1\" is missing"},
      {"row before any heading", row10Text + "\n" + good, at(1) + "a row before the first grid heading"},
      {"grid twice", good + "area 0 stage 0\n",
       at(goodLines + 1) + "grid \"area 0 stage 0\" appears twice (first at line " + std::to_string(heading) + ")"},
      {"bad heading", ReplaceLine(good, heading, "area 4 stage 0"),
       at(heading) + "a heading is \"area A stage S\" with A from 0 to 3 and S 0 or 1: \"area 4 stage 0\""},
  };
  for (const Case& c : cases) {
    StageGridCells cells;
    std::string error;
    EXPECT_FALSE(StageGrids_Parse(c.text, "L", &cells, &error)) << c.what;
    // Compares the whole message, so both the wording and the reported line are fixed by the test.
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace stage_grids_test

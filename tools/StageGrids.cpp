// Reading and checking the stage grid listing.
#include "StageGrids.h"

#include <sstream>

// Own namespace: the tools library compiles its sources in unity batches.
namespace stagegrids {
namespace {

std::string Where(const std::string& file, int32_t line) { return file + ":" + std::to_string(line) + ": "; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "area A stage S" with single digits: the grid number, or -1 when the line
// is not a heading of that form.
int32_t HeadingGrid(const std::string& line) {
  // 5 + 1 + 7 + 1 characters make 14, so the digits sit at fixed places, 5 and 13. The -2 below
  // marks the right form with bad digits; the caller treats both negatives alike. Area 2 stage 1
  // gives grid 5.
  if (line.size() != 14 || line.compare(0, 5, "area ") != 0 || line.compare(6, 7, " stage ") != 0) return -1;
  if (!IsDigit(line[5]) || !IsDigit(line[13])) return -2;
  const int32_t area = line[5] - '0', stage = line[13] - '0';
  if (area >= kStageGridAreas || stage >= kStageGridStages) return -2;
  return area * kStageGridStages + stage;
}

}  // namespace
}  // namespace stagegrids

// Works in one pass over the lines, each row going to the grid of the latest heading, and then
// checks the listing as a whole. Cells are written as rows are read, so after a failure they may
// be partly filled.
bool StageGrids_Parse(const std::string& text, const std::string& fileName, StageGridCells* cells,
                      std::string* error) {
  using namespace stagegrids;
  // Rows that the listing leaves out stay empty cells.
  for (auto& grid : *cells) grid.fill(0);
  std::array<bool, kStageGridCount> seen{};
  std::array<std::array<bool, kStageGridRows>, kStageGridCount> rowSeen{};
  std::array<int32_t, kStageGridCount> headingLine{};
  int32_t grid = -1;
  std::istringstream in(text);
  std::string line;
  int32_t number = 0;
  auto fail = [&](int32_t at, const std::string& what) {
    *error = Where(fileName, at) + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // Done before the blank-line test, so that an empty line with a CRLF ending is skipped too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Anything starting with "area" is held to the heading form, so a mistyped heading is reported
    // as one and not as a bad row.
    if (line.compare(0, 4, "area") == 0) {
      const int32_t g = HeadingGrid(line);
      if (g < 0) return fail(number, "a heading is \"area A stage S\" with A from 0 to 3 and S 0 or 1: \"" + line + "\"");
      if (seen[g]) return fail(number, "grid \"" + line + "\" appears twice (first at line " +
                                           std::to_string(headingLine[g]) + ")");
      seen[g] = true;
      headingLine[g] = number;
      grid = g;
      continue;
    }
    // The length test comes first because it guards the four index reads after it.
    if (line.size() < 4 || !IsDigit(line[0]) || !IsDigit(line[1]) || line[2] != ':' || line[3] != ' ')
      return fail(number, "a row starts with its two-digit number, a colon and a space: \"" + line + "\"");
    // This and the range test below must pass before grid and row are used to index rowSeen.
    if (grid < 0) return fail(number, "a row before the first grid heading");
    const int32_t row = (line[0] - '0') * 10 + (line[1] - '0');
    if (row >= kStageGridRows) return fail(number, "row " + std::to_string(row) + " is outside rows 0 to 59");
    if (rowSeen[grid][row]) return fail(number, "row " + std::to_string(row) + " appears twice in this grid");
    rowSeen[grid][row] = true;
    const std::string body = line.substr(4);
    if (body.size() != kStageGridColumns)
      return fail(number, "row " + std::to_string(row) + " is " + std::to_string(body.size()) + " cells wide, not 42");
    for (int32_t col = 0; col < kStageGridColumns; ++col) {
      const char c = body[col];
      if (c != 'X' && c != '.')
        return fail(number, "column " + std::to_string(col) + " holds '" + std::string(1, c) +
                                "'; a cell is 'X' or '.'");
      (*cells)[grid][row * kStageGridColumns + col] = c == 'X' ? 1 : 0;
    }
  }
  for (int32_t g = 0; g < kStageGridCount; ++g) {
    const std::string name = "area " + std::to_string(g / kStageGridStages) + " stage " +
                             std::to_string(g % kStageGridStages);
    if (!seen[g]) return fail(0, "grid \"" + name + "\" is missing");
    // Cells are 0 or 1, so their sum is the block count. An omitted row shows up only here, and
    // only if it should have held blocks.
    int32_t blocks = 0;
    for (uint8_t v : (*cells)[g]) blocks += v;
    if (blocks != kStageGridBlocks[g])
      return fail(headingLine[g], "grid \"" + name + "\" holds " + std::to_string(blocks) + " blocks, not " +
                                      std::to_string(kStageGridBlocks[g]));
  }
  return true;
}

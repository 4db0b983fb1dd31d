// Decoding coded tile data: runs, copies, and data that does not add up to
// the grid (never written or read past).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Room/Room_Tiles.h"
#include "support/CaptureConsoles.h"

namespace {

// W has four equal bytes, so it reads the same in either byte order; A and B put the value in the
// first byte, so cells of 0xAA and 0xBB show that words are read low byte first.
constexpr uint8_t W[] = {0x11, 0x11, 0x11, 0x11};
constexpr uint8_t A[] = {0xAA, 0, 0, 0};
constexpr uint8_t B[] = {0xBB, 0, 0, 0};

// Joins the parts without padding, so a word that follows a one-byte tag starts at an odd offset.
std::vector<uint8_t> Code(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<uint8_t> Word(const uint8_t* w) { return {w[0], w[1], w[2], w[3]}; }

// A tag with the top bit set repeats one word, low bits plus one times: 0x83 fills 3 + 1 = 4
// cells. Otherwise the tag counts the words that follow it, and 0x00 takes none.
TEST(TileData, RunsAndCopiesFillTheGridInCellOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int32_t width, height;
    std::vector<uint32_t> want;
    // sz is expected minus got, so 4 - 8 gives -4.
    const char* message;  // "" when the runs add up
  } cases[] = {
      {"run of four then a copy of two", Code({{0x83}, Word(W), {0x02}, Word(A), Word(B)}), 3, 2,
       {0x11111111, 0x11111111, 0x11111111, 0x11111111, 0xAA, 0xBB}, ""},
      {"an empty copy in between", Code({{0x85}, Word(W), {0x00}, {0x01}, Word(A)}), 7, 1,
       {0x11111111, 0x11111111, 0x11111111, 0x11111111, 0x11111111, 0x11111111, 0xAA}, ""},
      {"a run past the grid is cut", Code({{0x87}, Word(W)}), 2, 2,
       {0x11111111, 0x11111111, 0x11111111, 0x11111111}, "size mismatch got 8 expected 4 - sz=-4\n"},
      {"data that ends early leaves zeros", Code({{0x01}, Word(A)}), 3, 1, {0xAA, 0, 0},
       "size mismatch got 1 expected 3 - sz=2\n"},
      {"a copy cut off inside a word", Code({{0x02}, Word(A), {0xBB, 0}}), 2, 1, {0xAA, 0},
       "size mismatch got 1 expected 2 - sz=1\n"},
  };
  for (const Case& c : cases) {
    CaptureConsoles consoles;
    // The nonzero fill proves that the decoder itself writes the zeros expected after short data.
    std::vector<uint32_t> grid(c.want.size() + 2, 0xDEADBEEF);  // two guard words past the grid
    Layer_DecodeTileData(c.data.data(), c.data.size(), c.width, c.height, grid.data());
    EXPECT_EQ(std::vector<uint32_t>(grid.begin(), grid.end() - 2), c.want) << c.name;
    EXPECT_EQ(grid[c.want.size()], 0xDEADBEEF) << c.name;
    EXPECT_EQ(consoles.text, c.message) << c.name;
  }
}

}  // namespace

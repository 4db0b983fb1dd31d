// mp_grid_draw on the recording device: one filled rectangle per cell from
// its corner to the next cell's, red for a blocked cell and green for a free
// one, with the current draw alpha.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Primitive.h"
#include "Motion/Motion_Grid.h"
#include "RecordedFrame.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace mpgriddraw_test {

TEST_F(RecordedFrame, MPGridDrawFillsEachCellInItsColour) {
  const int32_t grid = MPGrid_Create(100, 50, 2, 1, 10, 8);
  MPGrid_AddCell(grid, 1, 0);
  GR_Draw_Set_Alpha(0.5f);
  MPGrid_Draw(grid);
  VertexBuilder_Flush();
  // Each vertex's colour, with the x of the cell it belongs to.
  std::set<std::pair<uint32_t, float>> corners;
  size_t vertices = 0;
  for (const GPURecordedDraw& d : rec->Draws()) {
    // Untextured vertices: position then colour; textured ones: texture
    // coordinates, colour, position.
    const size_t position = d.stride == 16 ? 0 : 12, colourAt = d.stride == 16 ? 12 : 8;
    for (uint32_t i = 0; i < d.count; ++i) {
      const uint8_t* p = d.vertices.data() + size_t(i) * size_t(d.stride);
      float x, y;
      uint32_t colour;
      std::memcpy(&x, p + position, 4);
      std::memcpy(&y, p + position + 4, 4);
      std::memcpy(&colour, p + colourAt, 4);
      EXPECT_TRUE(y == 50 || y == 59.01f) << y;
      corners.insert({colour, x});
      ++vertices;
    }
  }
  EXPECT_EQ(vertices, 12u);  // two filled rectangles
  // The rectangle drawer takes its corners as inclusive pixels: each cell's
  // far edges land one pixel (and 0.01) beyond the next cell's start.
  const std::set<std::pair<uint32_t, float>> expected = {
      {0x7F008000u, 100.0f}, {0x7F008000u, 111.01f}, {0x7F0000FFu, 110.0f}, {0x7F0000FFu, 121.01f}};
  EXPECT_EQ(corners, expected);
  GR_Draw_Set_Alpha(1);
  MotionGrid_FreeAll();
}

}  // namespace mpgriddraw_test

// Drawing a path: one line strip of a vertex every 4 pixels of its length in
// the draw colour at the draw depth, placed at its own coordinates or moved
// to start at a point, and split into pieces that join up when it is longer
// than the vertex builder's run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "RecordedFrame.h"

namespace path_draw_test {

struct StripVert {
  float x, y, z;
  uint32_t colour;
};

class PathDraw : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    Graphics_SetDrawDepth(3);
    GR_Draw_Set_Colour(0x00FF00);
    GR_Draw_Set_Alpha(1);
  }
  void TearDown() override {
    GR_Draw_Set_Colour(0xFFFFFF);
    Graphics_SetDrawDepth(0);
    RecordedFrame::TearDown();
  }
  // The line strips drawn so far.
  std::vector<std::vector<StripVert>> Strips() {
    VertexBuilder_Flush();
    std::vector<std::vector<StripVert>> out;
    for (const GPURecordedDraw& d : rec->Draws()) {
      EXPECT_EQ(int(d.primitive), int(ePrim_LineStrip));
      EXPECT_EQ(d.stride, 16);
      std::vector<StripVert> strip(d.count);
      std::memcpy(strip.data(), d.vertices.data(), size_t(d.count) * sizeof(StripVert));
      out.push_back(std::move(strip));
    }
    rec->ClearRecording();
    return out;
  }
};

TEST_F(PathDraw, OneVertexEveryFourPixelsShortOfTheEnd) {
  CPath open;
  open.SetClosed(false);
  open.AddPoint(100, 50, 100);
  open.AddPoint(140, 50, 100);
  Path_Draw(&open, 10, 20, false);  // moved to start at (10, 20)
  std::vector<std::vector<StripVert>> s = Strips();
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].size(), 10u);
  EXPECT_FLOAT_EQ(s[0][0].x, 10);
  EXPECT_FLOAT_EQ(s[0][0].y, 20);
  EXPECT_FLOAT_EQ(s[0][9].x, 46);  // t = 0.9
  EXPECT_EQ(s[0][0].z, 3.0f);
  EXPECT_EQ(s[0][0].colour, Colour_SetAlpha(0x00FF00, 255));

  Path_Draw(&open, 0, 0, true);  // at its own coordinates
  s = Strips();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_FLOAT_EQ(s[0][0].x, 100);

  open.SetClosed(true);  // length 80: 20 vertices, one more when closed
  Path_Draw(&open, 0, 0, true);
  s = Strips();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].size(), 21u);

  CPath far;  // longer than the vertex cap: drawn with wider spacing
  far.AddPoint(0, 0, 100);
  far.AddPoint(1e30f, 0, 100);
  Path_Draw(&far, 0, 0, true);
  size_t drawn = 0;
  for (const auto& strip : Strips()) drawn += strip.size();
  EXPECT_GT(drawn, 1000000u);
  EXPECT_LT(drawn, 1100000u);

  CPath tiny;  // length 1: rounds to no vertex
  tiny.AddPoint(0, 0, 100);
  tiny.AddPoint(0.5f, 0, 100);
  Path_Draw(&tiny, 0, 0, true);
  EXPECT_TRUE(Strips().empty());
}

TEST_F(PathDraw, LongPathsGoInJoinedPieces) {
  CPath line;
  line.SetClosed(false);
  line.AddPoint(0, 0, 100);
  line.AddPoint(4.0f * 40000, 0, 100);  // 40000 vertices
  Path_Draw(&line, 0, 0, true);
  const std::vector<std::vector<StripVert>> s = Strips();
  ASSERT_GE(s.size(), 3u);
  size_t total = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_LE(int(s[i].size()), VertexBuilder_MaxVerts());
    total += s[i].size();
    if (i > 0) {
      EXPECT_EQ(s[i].front().x, s[i - 1].back().x) << "piece " << i;
    }
  }
  EXPECT_EQ(total, 40000u + s.size() - 1);
  // t grows by a single-precision step, so the end drifts a little.
  EXPECT_NEAR(s.back().back().x, 4.0f * 39999, 160);
}

}  // namespace path_draw_test

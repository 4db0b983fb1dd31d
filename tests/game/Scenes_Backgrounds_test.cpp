// The title's circle grid and colour cycle and the stage select's swelling
// background.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ScenesFixture.h"

namespace scenes_backgrounds_test {
namespace {

using scenestest::ScenesTest;

class BackgroundsTest : public ScenesTest {
 protected:
  double Cursor(int32_t circle) {
    return game.Builtin("variable_struct_get", {game.Get(circle, "_ease_radius"), "_index"}).Real();
  }
  // Steps until `phase` first differs from `from`; the step, or 0.
  int PhaseChange(int32_t id, double from, int limit) {
    for (int step = 1; step <= limit; ++step) {
      game.Frames(1);
      if (Real(id, "phase") != from) return step;
    }
    return 0;
  }
};

// 531 circles, row by row, each made strictly inside the bounds; the pulse
// offset grows every fourth point of the path and at each row's end.
TEST_F(BackgroundsTest, TheTitleGridIsBuiltRowByRow) {
  const int32_t bg = game.Create(kObj_o_title_bg, 0, 0, -1000);
  const int count = static_cast<int>(game.Builtin("array_length", {game.Get(bg, "_colorCircle")}).Real());
  ASSERT_EQ(count, 531);
  struct Probe {
    int index;
    double x, y, offset;
  } const probes[] = {{0, -61, 775, 8}, {530, 1347, -65, 207}};
  for (const Probe& p : probes) {
    const int32_t circle = Element(bg, "_colorCircle", p.index);
    EXPECT_EQ(Real(circle, "x"), p.x) << p.index;
    EXPECT_EQ(Real(circle, "y"), p.y) << p.index;
    EXPECT_EQ(Cursor(circle), p.offset) << p.index;
    EXPECT_EQ(Real(circle, "_color"), 10525921) << "pink while the merge amount is 0";
  }
  EXPECT_EQ(Real(bg, "_xMake"), -484);
  EXPECT_EQ(Real(bg, "_yMake"), -620);

  // Rows: a circle 55 pixels right of the one before continues its row.
  std::vector<int> rows;
  double lastX = 1e9;
  for (int i = 0; i < count; ++i) {
    const double x = Real(Element(bg, "_colorCircle", i), "x");
    if (x - lastX == 55) {
      ++rows.back();
    } else {
      rows.push_back(1);
    }
    lastX = x;
  }
  const std::vector<int> expected = {3, 7, 11, 14, 18, 22, 25, 27, 27, 27, 27, 27, 27, 26,
                                     27, 27, 27, 27, 27, 27, 27, 27, 27};
  EXPECT_EQ(rows, expected);
}

// One pulse: grow N steps, hold w + 1, shrink N - 1, hold w + 1.
TEST_F(BackgroundsTest, CirclesPulseInFullCycles) {
  struct Case {
    int32_t object;
    int grow, hold, shrink;
  } const cases[] = {
      {kObj_o_title_bg_circle, 360, 121, 359},  // 961 a cycle
      {kObj_ui_stagselect_bg_circle, 300, 1, 299},  // 601
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("object " + std::to_string(k.object));
    const int32_t circle = game.Create(k.object, 0, 0, -900);
    EXPECT_EQ(PhaseChange(circle, 0, 1000), k.grow);
    EXPECT_EQ(Real(circle, "_radius"), Real(circle, "_RADIUS_MAX"));
    EXPECT_EQ(PhaseChange(circle, 1, 1000), k.hold);
    EXPECT_EQ(PhaseChange(circle, 2, 1000), k.shrink);
    EXPECT_EQ(Real(circle, "_radius"), Real(circle, "_RADIUS_MIN"));
    EXPECT_EQ(PhaseChange(circle, 3, 1000), k.hold);
    EXPECT_EQ(Real(circle, "phase"), 0);
    game.Destroy(circle);
  }
}

// Waits 301 steps, changes over 101 (the hundredth 0.01 counts as 1 within
// the epsilon), waits 301, changes back: 804 steps a cycle, each change
// ending on the exact end colours.
TEST_F(BackgroundsTest, TheTitleColoursCycleBetweenPinkAndBlue) {
  const int32_t bg = game.Create(kObj_o_title_bg, 0, 0, -1000);
  const int32_t circle = Element(bg, "_colorCircle", 200);
  game.Frames(301);
  EXPECT_TRUE(Truth(bg, "_isChangeColor"));
  EXPECT_EQ(Real(bg, "_colorMergeValue"), 0);
  game.Frames(1);  // 302: amount 0 applied
  EXPECT_EQ(Real(bg, "_currentColor"), 12302570);
  EXPECT_NEAR(Real(bg, "_colorMergeValue"), 0.01, 1e-12);
  game.Frames(99);  // 401
  EXPECT_TRUE(Truth(bg, "_isChangeColor"));
  EXPECT_NE(Real(bg, "_currentColor"), 14340528);
  game.Frames(1);  // 402
  EXPECT_EQ(Real(bg, "_currentColor"), 14340528);
  EXPECT_EQ(Real(circle, "_color"), 13484444);
  EXPECT_FALSE(Truth(bg, "_isChangeColor"));
  EXPECT_TRUE(Truth(bg, "_isReverse"));
  EXPECT_EQ(Real(bg, "_colorMergeValue"), 1);
  game.Frames(301);  // 703: the wait has run out
  EXPECT_TRUE(Truth(bg, "_isChangeColor"));
  EXPECT_EQ(Real(bg, "_currentColor"), 14340528);
  game.Frames(101);  // 804
  EXPECT_EQ(Real(bg, "_currentColor"), 12302570);
  EXPECT_EQ(Real(circle, "_color"), 10525921);
  EXPECT_FALSE(Truth(bg, "_isReverse"));
}

}  // namespace
}  // namespace scenes_backgrounds_test

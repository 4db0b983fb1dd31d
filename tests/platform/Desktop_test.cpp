// The desktop around a live wallpaper: the cover rule, and the null back end.
#include <gtest/gtest.h>

#include <vector>

#include "Desktop/Desktop.h"

namespace {

// Checks the cover rule on plain rectangles, given as x, y, width and height, then the null back
// end, which answers without looking at a screen. The rule holds when the windows together leave
// no pixel of the shown rectangles free, so neither single windows nor summed areas decide it.
TEST(Desktop, WindowsCoverTheWallpaperOnlyWhenNoPixelIsLeft) {
  const DesktopRect left{0, 0, 100, 100};
  const DesktopRect right{100, 0, 100, 100};
  struct Case {
    const char* what;
    std::vector<DesktopRect> shown;
    std::vector<DesktopRect> windows;
    bool covered;
  };
  // The four overlapping quarters add up to 14400 pixels over an area of 10000, while the frame of
  // four strips leaves the 20 by 20 square at (40, 40) open. With nothing shown there is no pixel
  // left to see, so the answer is true.
  const std::vector<Case> cases = {
      {"nothing above", {left}, {}, false},
      {"one window exactly over it", {left}, {{0, 0, 100, 100}}, true},
      {"a larger window", {left}, {{-10, -10, 300, 300}}, true},
      {"one pixel column left", {left}, {{0, 0, 99, 100}}, false},
      {"two halves together", {left}, {{0, 0, 50, 100}, {50, 0, 50, 100}}, true},
      {"four quarters, overlapping", {left}, {{0, 0, 60, 60}, {40, 0, 60, 60}, {0, 40, 60, 60}, {40, 40, 60, 60}}, true},
      {"a hole in the middle", {left}, {{0, 0, 100, 40}, {0, 60, 100, 40}, {0, 40, 40, 20}, {60, 40, 40, 20}}, false},
      {"one monitor of two covered", {left, right}, {{0, 0, 100, 100}}, false},
      {"both monitors covered", {left, right}, {{0, 0, 100, 100}, {100, 0, 100, 100}}, true},
      {"empty windows cover nothing", {left}, {{0, 0, 0, 100}, {0, 0, 100, -5}}, false},
      {"nothing shown", {}, {}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Desktop_AllCovered(c.shown, c.windows), c.covered) << c.what;
}

TEST(Desktop, TheNullBackEndIsNeverCoveredAndHasTheMouseATestGivesIt) {
  auto null = Desktop_CreateNull();
  EXPECT_FALSE(null->IsCovered({{0, 0, 10, 10}}));
  // Differs from the rule above, where an empty list counts as covered.
  EXPECT_FALSE(null->IsCovered({}));
  // The negative y must come back unchanged.
  DesktopNull_SetMouse(null.get(), 120, -4, 3);
  int x = 0, y = 0;
  uint32_t buttons = 0;
  ASSERT_TRUE(null->GetGlobalMouse(&x, &y, &buttons));
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, -4);
  EXPECT_EQ(buttons, 3u);
}

}  // namespace

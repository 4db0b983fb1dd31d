// base_ui_text: the four drawing paths recorded (copies, offsets, alphas,
// colours, alignment and the state left behind), and the fades of `_alpha`
// with a fade-in start that writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/UIFixture.h"

namespace ui_text_test {
namespace {

using gameharness::DrawnQuad;
using gameharness::Value;
using uitest::UITest;

class TextTest : public UITest {
 protected:
  // A one-letter text at (400, 300) in the HUD font, white, enabled.
  int32_t Text() {
    const int32_t id = Make(uitest::kText, 400, 300);
    game.Call(id, "set_font", {kFnt_hud});
    game.Call(id, "set_color", {0xFFFFFF});
    game.Call(id, "set_text", {"A"});
    game.Call(id, "enable");
    return id;
  }
};

class TextDrawTest : public TextTest {
 protected:
  bool RecordsDraws() const override { return true; }
  std::vector<DrawnQuad> DrawFrame() {
    game.ClearDraws();
    game.Frames(1);
    return game.DrawnQuads();
  }
};

TEST_F(TextTest, AFreshTextIsOpaqueWithoutBorderOrShadowAndIdle) {
  const int32_t id = Make(uitest::kText);
  EXPECT_EQ(Real(id, "_alpha"), 1);
  EXPECT_FALSE(Truth(id, "_isBorder"));
  EXPECT_FALSE(Truth(id, "_isShadow"));
  EXPECT_EQ(Real(id, "_alphaBorder"), 1);
  EXPECT_EQ(Real(id, "_alphaShadow"), 0.5);
  for (const char* unset : {"_font", "_text", "_color", "_widthBorder", "_colorBorder", "_colorShadow",
                            "_xShadowOffset", "_yShadowOffset", "_fadeIn", "_slideInX"}) {
    EXPECT_TRUE(game.Get(id, unset).IsUndefined()) << unset;
  }
  EXPECT_FALSE(Ask(id, "is_update"));
  EXPECT_FALSE(Ask(id, "is_draw"));
}

// The copies of the string each path draws: the plain one once, a shadow
// adds one copy beneath, a border eight around.
TEST_F(TextDrawTest, EachPathDrawsItsNumberOfCopies) {
  struct Case {
    bool border, shadow;
    size_t copies;
  } const cases[] = {{false, false, 1}, {false, true, 2}, {true, false, 9}, {true, true, 10}};
  const int32_t id = Text();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.border ? "border" : "") + (k.shadow ? " shadow" : ""));
    game.Call(id, k.border ? "enable_border" : "disable_border");
    game.Call(id, k.shadow ? "enable_shadow" : "disable_shadow");
    EXPECT_EQ(DrawFrame().size(), k.copies);
  }
  game.Call(id, "disable_draw");
  EXPECT_TRUE(DrawFrame().empty());
}

// The border's eight copies around the text (the last copy): w on the axes
// and round(w / 2), halves to even, on the diagonals.
TEST_F(TextDrawTest, BorderCopiesLieAtTheWidthOnTheAxesAndHalfItRoundedOnTheDiagonals) {
  struct Case {
    Value width;
    float axis, diagonal;
  } const cases[] = {{Value(), 2, 1}, {1, 1, 0}, {3, 3, 2}, {5, 5, 2}};
  const int32_t id = Text();
  game.Call(id, "enable_border");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width.Text());
    game.Call(id, "set_border_width", {k.width});
    const std::vector<DrawnQuad> q = DrawFrame();
    ASSERT_EQ(q.size(), 9u);
    const DrawnQuad& text = q[8];
    const float w = k.axis, h = k.diagonal;
    const float want[8][2] = {{w, 0}, {-w, 0}, {0, w}, {0, -w}, {h, h}, {h, -h}, {-h, h}, {-h, -h}};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(q[i].left - text.left, want[i][0]) << "copy " << i;
      EXPECT_EQ(q[i].top - text.top, want[i][1]) << "copy " << i;
    }
  }
}

// The border and shadow factors count only when both are on; every copy
// carries its colour, the border and shadow black by default.
TEST_F(TextDrawTest, CopiesAreDrawnAtTheTextsAlphaAndTheFactorsOnlyWithBoth) {
  struct Case {
    const char* what;
    bool border, shadow;
    double alphaBorder;
    std::vector<float> alphas;  // copy by copy
  } const cases[] = {
      {"border only: the factor unused", true, false, 0.2, std::vector<float>(9, 0.5f)},
      {"shadow only: the factor unused", false, true, 1, {0.5f, 0.5f}},
      {"border and shadow", true, true, 1, {0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
  };
  const int32_t id = Text();
  game.Call(id, "set_alpha", {0.5});
  game.Call(id, "set_color", {0x00FF00});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    game.Call(id, k.border ? "enable_border" : "disable_border");
    game.Call(id, k.shadow ? "enable_shadow" : "disable_shadow");
    game.Call(id, "set_border_alpha", {k.alphaBorder});
    const std::vector<DrawnQuad> q = DrawFrame();
    ASSERT_EQ(q.size(), k.alphas.size());
    for (size_t i = 0; i < q.size(); ++i) {
      EXPECT_NEAR(q[i].a, k.alphas[i], 1.0 / 255) << "copy " << i;
      const bool text = i + 1 == q.size();
      EXPECT_EQ(q[i].g, text ? 1.0f : 0.0f) << "copy " << i;  // green text, black border and shadow
      EXPECT_EQ(q[i].r, 0.0f) << "copy " << i;
    }
  }
  // The shadow alone: one black copy one pixel right and down.
  game.Call(id, "disable_border");
  game.Call(id, "enable_shadow");
  const std::vector<DrawnQuad> q = DrawFrame();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].left - q[1].left, 1.0f);
  EXPECT_EQ(q[0].top - q[1].top, 1.0f);
}

// The plain path keeps the alignment the drawing state holds; the border and
// shadow paths draw left- and top-aligned and leave it so. Every path leaves
// white, alpha 1 and the default font.
TEST_F(TextDrawTest, OnlyThePlainPathFollowsTheAlignmentAndEveryPathResetsTheState) {
  const int32_t id = Text();
  game.Call(id, "set_alpha", {0.5});
  game.Call(id, "set_color", {0x0000FF});
  std::vector<DrawnQuad> q = DrawFrame();
  ASSERT_EQ(q.size(), 1u);
  const float leftAligned = q[0].left;
  game.Builtin("draw_set_halign", {1});
  q = DrawFrame();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_LT(q[0].left, leftAligned) << "centred on x";
  EXPECT_EQ(game.Builtin("draw_get_halign").Real(), 1);
  for (const char* what : {"draw_get_colour", "draw_get_alpha", "draw_get_font"}) {
    const double want = std::string(what) == "draw_get_colour" ? 0xFFFFFF : (std::string(what) == "draw_get_alpha" ? 1 : -1);
    EXPECT_EQ(game.Builtin(what).Real(), want) << what;
  }
  game.Call(id, "enable_border");
  q = DrawFrame();
  ASSERT_EQ(q.size(), 9u);
  EXPECT_EQ(q[8].left, leftAligned);
  EXPECT_EQ(game.Builtin("draw_get_halign").Real(), 0);
  EXPECT_EQ(game.Builtin("draw_get_colour").Real(), 0xFFFFFF);
  EXPECT_EQ(game.Builtin("draw_get_alpha").Real(), 1);
  EXPECT_EQ(game.Builtin("draw_get_font").Real(), -1);
}

// The fade-in of the option texts: its start writes nothing, the first
// update the curve's second entry, the 29th the target, the 30th ends it.
TEST_F(TextTest, AFadeInStartWritesNothingAndTheFadeEndsOneUpdateAfterItsTarget) {
  const int32_t id = Text();
  game.Call(id, "setup_fadein", {1, 30, 4});
  game.Call(id, "fadein_reset");
  EXPECT_FALSE(Truth(id, "_isFadeIn")) << "a reset starts nothing";
  game.Call(id, "fadein_start");
  EXPECT_EQ(Real(id, "_alpha"), 1);
  for (int update = 1; update <= 30; ++update) {
    game.Frames(1);
    ASSERT_EQ(Real(id, "_alpha"), Entry(id, "_fadeIn", std::min(update, 29))) << update;
    ASSERT_EQ(Ask(id, "is_ended_fadein"), update == 30) << update;
  }
  EXPECT_EQ(Real(id, "_alpha"), 1);
  // The fade-out from 1 over 20: 0 on the 19th update, stopped by the 20th.
  game.Call(id, "setup_fadeout", {1, 20, 4});
  game.Call(id, "fadeout_reset");
  game.Call(id, "fadeout_start");
  game.Frames(18);
  EXPECT_GT(Real(id, "_alpha"), 0);
  game.Frames(1);
  EXPECT_EQ(Real(id, "_alpha"), 0);
  EXPECT_TRUE(Truth(id, "_isFadeOut"));
  game.Frames(1);
  EXPECT_FALSE(Truth(id, "_isFadeOut"));
  EXPECT_TRUE(Ask(id, "is_ended_fadeout"));
}

// A partial fade-in target, as a dimmed caption would use.
TEST_F(TextTest, AFadeInRisesFromZeroToItsTarget) {
  const int32_t id = Text();
  game.Call(id, "set_alpha", {0});
  game.Call(id, "setup_fadein", {0.6, 4, 0});
  game.Call(id, "fadein_start");
  game.Frames(4);
  EXPECT_EQ(Real(id, "_alpha"), 0.6);
  EXPECT_EQ(Entry(id, "_fadeIn", 0), 0);
}

TEST_F(TextTest, AnXOnlySlideMovesXEndsAndLeavesY) {
  const int32_t id = Text();
  for (const char* query : {"is_ended_slidein", "is_ended_slideout", "is_ended_fadein", "is_ended_fadeout"}) {
    EXPECT_TRUE(Ask(id, query)) << query;
  }
  game.Call(id, "setup_slidein_x", {0, 200, 5, 1});
  game.Frames(2);
  EXPECT_EQ(Real(id, "x"), 400) << "set up, not started";
  game.Call(id, "start_slidein");
  game.Frames(1);
  EXPECT_FLOAT_EQ(Real(id, "x"), Entry(id, "_slideInX", 1));
  game.Frames(4);
  EXPECT_EQ(Real(id, "x"), 200);
  EXPECT_EQ(Real(id, "y"), 300);
  EXPECT_TRUE(Ask(id, "is_ended_slidein"));
  EXPECT_TRUE(Truth(id, "_isSlideInY"));
}

}  // namespace
}  // namespace ui_text_test

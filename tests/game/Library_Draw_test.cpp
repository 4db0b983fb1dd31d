// The drawing scripts against a recording of the built-ins they call (order,
// offsets, defaults, the reset), the reveal mask's calls, the angle and grid
// scripts, the device id and the creation-code copier.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/LibraryFixture.h"

namespace library_draw_test {
namespace {

using gs::Value;
using librarytest::BuiltinRecorder;

// Every script here is called through c, and the base fixture supplies what surrounds it:
// Global(), the error log m_errors, and LoadObjects and Make for the instance case.
class DrawScriptsTest : public librarytest::LibraryTest {
 protected:
  void SetUp() override {
    // The base set-up has to come before Global(); until the assignment below, c holds two null
    // pointers and no script may be run through it.
    LibraryTest::SetUp();
    c = Global();
  }
  gs::Ctx c{nullptr, nullptr};
};

// Restores valign before halign, the reverse of the order in which the text scripts set them. It
// is a plain character pointer, so the expectations need a std::string on the left of the + to
// join it.
constexpr const char* kReset = "draw_set_alpha(1); draw_set_colour(16777215); draw_set_font(-1); "
                               "draw_set_valign(0); draw_set_halign(0)";

TEST_F(DrawScriptsTest, TextScriptsDrawShadowBorderAndTextThenReset) {
  // Only the built-ins named here are recorded. Take() gives the calls since the previous Take()
  // as one text, so each expectation covers just the script run before it.
  BuiltinRecorder recorder({"draw_set_alpha", "draw_set_colour", "draw_set_font", "draw_set_halign",
                            "draw_set_valign", "draw_text"});
  // Only font, x, y and text: a half-transparent black shadow one pixel down
  // and right, a black border 2 wide (diagonals 1), the text in white.
  c.Run(csl_Script_draw_text_deco, 3, 100, 50, "hi");
  EXPECT_EQ(BuiltinRecorder::Take(),
            std::string("draw_set_font(3); draw_set_halign(0); draw_set_valign(0); "
                        "draw_set_alpha(0.5); draw_set_colour(0); draw_text(101,51,hi); "
                        "draw_set_alpha(1); draw_set_colour(0); "
                        "draw_text(102,50,hi); draw_text(98,50,hi); draw_text(100,52,hi); draw_text(100,48,hi); "
                        "draw_text(101,51,hi); draw_text(101,49,hi); draw_text(99,51,hi); draw_text(99,49,hi); "
                        "draw_set_alpha(1); draw_set_colour(16777215); draw_text(100,50,hi); ") +
                kReset);
  // Border widths 3 and 5 both put the diagonals at 2 (round half to even).
  for (int width : {3, 5}) {
    // After the text come its colour 255 and alpha 0.5, then the border's width, colour 65280 and
    // alpha 0.25, then halign 1 and valign 2. Drawing at 0,0 makes each recorded coordinate the
    // bare offset.
    c.Run(csl_Script_draw_text_with_border, -1, 0, 0, "t", 255, 0.5, width, 65280, 0.25, 1, 2);
    const std::string w = std::to_string(width);
    EXPECT_EQ(BuiltinRecorder::Take(),
              "draw_set_font(-1); draw_set_halign(1); draw_set_valign(2); draw_set_alpha(0.25); "
              "draw_set_colour(65280); draw_text(" + w + ",0,t); draw_text(-" + w + ",0,t); draw_text(0," + w +
                  ",t); draw_text(0,-" + w + ",t); draw_text(2,2,t); draw_text(2,-2,t); draw_text(-2,2,t); "
                  "draw_text(-2,-2,t); draw_set_alpha(0.5); draw_set_colour(255); draw_text(0,0,t); " + kReset)
        << "border " << width;
  }
  // Undefined arguments take their defaults.
  c.Run(csl_Script_draw_text_with_shadow, 1, 10, 20, "s", Value(), Value(), 3, Value());
  // The 3 replaces only the horizontal shadow offset, 10 + 3 = 13; the vertical one falls back to
  // 1, giving 21.
  EXPECT_EQ(BuiltinRecorder::Take(),
            std::string("draw_set_font(1); draw_set_halign(0); draw_set_valign(0); draw_set_alpha(0.5); "
                        "draw_set_colour(0); draw_text(13,21,s); draw_set_alpha(1); draw_set_colour(16777215); "
                        "draw_text(10,20,s); ") + kReset);
}

TEST_F(DrawScriptsTest, ShapeScriptsDrawInTheirColourThenWhite) {
  BuiltinRecorder recorder({"draw_set_alpha", "draw_set_colour", "draw_circle", "draw_rectangle"});
  // The third and fourth numbers are a size, not a corner: 10 + 30.5 = 40.5 and 20 + 40 = 60. The
  // final 2 reaches draw_rectangle as true.
  c.Run(csl_Script_draw_rectangle_simple, 10, 20, 30.5, 40, 255, 0.5, 2);
  EXPECT_EQ(BuiltinRecorder::Take(), "draw_set_alpha(0.5); draw_set_colour(255); draw_rectangle(10,20,40.5,60,true); "
                                     "draw_set_colour(16777215); draw_set_alpha(1)");
  c.Run(csl_Script_draw_circle_simple, 5, 6, 7, 65280, 0.25, true);
  EXPECT_EQ(BuiltinRecorder::Take(), "draw_set_alpha(0.25); draw_set_colour(65280); draw_circle(5,6,7,true); "
                                     "draw_set_colour(16777215); draw_set_alpha(1)");
}

TEST_F(DrawScriptsTest, TheRevealMaskSetsItsStates) {
  BuiltinRecorder recorder({"gpu_set_blendenable", "gpu_set_colorwriteenable", "draw_set_alpha", "draw_rectangle",
                            "gpu_set_blendmode_ext", "gpu_set_alphatestenable", "gpu_set_blendmode",
                            "display_get_gui_width", "display_get_gui_height"});
  // The script asks for the GUI size even when it is given a full rectangle, so both answers must
  // be in place before the first run.
  BuiltinRecorder::Answer("display_get_gui_width", 1280);
  BuiltinRecorder::Answer("display_get_gui_height", 720);
  c.Run(csl_Script_rmask_write, true, 10, 20, 110, 220);
  // With blending off and only the alpha channel writable, drawing at alpha 0 stores 0 in the
  // rectangle and leaves the colours alone. Alpha then returns to 1 so that shapes drawn next mark
  // the mask.
  EXPECT_EQ(BuiltinRecorder::Take(),
            "display_get_gui_width(); display_get_gui_height(); gpu_set_blendenable(false); "
            "gpu_set_colorwriteenable(false,false,false,true); draw_set_alpha(0); draw_rectangle(10,20,110,220,false); "
            "draw_set_alpha(1)");
  // The lone 10 and 20 are dropped, not completed with defaults.
  c.Run(csl_Script_rmask_write, true, 10, 20);  // not exactly four: the whole GUI area
  EXPECT_NE(BuiltinRecorder::Take().find("draw_rectangle(0,0,1280,720,false)"), std::string::npos);
  c.Run(csl_Script_rmask_write, false);
  EXPECT_EQ(BuiltinRecorder::Take(), "gpu_set_blendenable(true); gpu_set_colorwriteenable(true,true,true,true)");
  c.Run(csl_Script_rmask_enable, true);
  EXPECT_EQ(BuiltinRecorder::Take(), "gpu_set_blendmode_ext(7,8); gpu_set_alphatestenable(true)");
  // Switching off undoes the two states in reverse order, the alpha test first.
  c.Run(csl_Script_rmask_enable, false);
  EXPECT_EQ(BuiltinRecorder::Take(), "gpu_set_alphatestenable(false); gpu_set_blendmode(0)");
}

TEST_F(DrawScriptsTest, AnglesAndGridIndices) {
  const double pi = 3.141592653589793;
  struct Case {
    PFUNC_Script fn;
    double a, expected;
  };
  // The inversions subtract from a half turn: 180 - 30 = 150 and 180 - (-30) = 210. The last case
  // expects 11 pi / 4, more than a full turn, so that result is not wrapped.
  const Case angles[] = {
      {csl_Script_inversion_deg, 30, 150},
      {csl_Script_inversion_deg, -30, 210},
      {csl_Script_inversion_rad, pi / 6, 5 * pi / 6},
      {csl_Script_refrection_vertical_rad, pi / 2, 3 * pi / 2},
      {csl_Script_refrection_horizonal_rad, pi / 4, 3 * pi - pi / 4},
  };
  for (const Case& k : angles) EXPECT_NEAR(c.Run(k.fn, k.a).Real(), k.expected, 1e-12) << k.a;
  // Width, column, row: 3 * 42 + 5 = 131. The first grid below takes the same cell apart again.
  EXPECT_EQ(c.Run(csl_Script_convert_2d_to_1d, 42, 5, 3).Real(), 131);
  struct Grid {
    double width, index, column, row;
  };
  // Index -1 shows that the remainder keeps its sign and the row is cut toward zero; rounding down
  // would give row -1. A fraction stays in the column, as 6.5 does with width 7.
  for (const Grid& g : {Grid{42, 131, 5, 3}, Grid{42, -1, -1, 0}, Grid{7, 6.5, 6.5, 0}}) {
    const Value cell = c.Run(csl_Script_convert_1d_to_2d, g.width, g.index);
    EXPECT_EQ(cell.At(0).Real(), g.column) << g.index;
    EXPECT_EQ(cell.At(1).Real(), g.row) << g.index;
  }
  EXPECT_TRUE(c.Run(csl_Script_define_macro_depth).IsUndefined());
  // Checked before the zero width below, which logs errors on purpose.
  EXPECT_EQ(m_errors.Text(), "");
  // One call must log both messages, so the failed remainder does not stop the division from being
  // tried.
  c.Run(csl_Script_convert_1d_to_2d, 0, 5);
  EXPECT_TRUE(m_errors.Contains("unable to mod by 0")) << m_errors.Text();
  EXPECT_TRUE(m_errors.Contains("Divide by zero")) << m_errors.Text();
}

TEST_F(DrawScriptsTest, DeviceIdAndGlobals) {
  const std::string id = c.Run(csl_Script_safe_device_id).Text();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(id.rfind("-1_0_", 0), 0u) << id;
  EXPECT_NE(id.find("__"), std::string::npos) << id;  // strjoin's doubled separator before the game id
  // The id has to repeat between calls, because saves store it and loading compares it.
  EXPECT_EQ(c.Run(csl_Script_safe_device_id).Text(), id);
  c.Run(csl_Script_define_global_variable_project);
  EXPECT_EQ(c.Global(GS_VAR("AreaSelectedIndex")).Real(), -1);
  EXPECT_FALSE(c.Global(GS_VAR("IsDrawCollision")).Truth());
  EXPECT_TRUE(c.Global(GS_VAR("System")).IsUndefined());
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(DrawScriptsTest, CreationCodeListsTheRoomsInstances) {
  ObjectChunkFields objects;
  // Objects are numbered in the order they are added, so Make(0, ...) creates an o_ball and
  // Make(1, ...) an o_paddle.
  objects.add("o_ball");
  objects.add("o_paddle");
  LoadObjects(objects);
  Make(0, 100, 200);
  Make(1, 8, 9);
  Make(0, 1.5, 2);
  BuiltinRecorder recorder({"clipboard_set_text"});
  c.Run(csl_Script_make_instance_creation_code);
  // The lines follow creation order and are not grouped by object. Whole coordinates print bare
  // while 1.5 becomes 1.50, and the last parenthesis is the recorder's, after the text's final
  // newline.
  EXPECT_EQ(BuiltinRecorder::Take(),
            "clipboard_set_text(_obj[0] = instance_create_depth(100,200,0,o_ball);\n"
            "_obj[1] = instance_create_depth(8,9,0,o_paddle);\n"
            "_obj[2] = instance_create_depth(1.50,2,0,o_ball);\n)");
}

}  // namespace
}  // namespace library_draw_test

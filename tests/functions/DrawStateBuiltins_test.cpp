// The draw-state and colour built-ins called by name: circle precision, the
// alpha byte, the colour's 24 bits beside it, colour making and reading in
// RGB and HSV, merging, the switches, and the direct-call colour helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Function/Function_Draw.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Primitive.h"
#include "Room/Room_Current.h"
#include "Run/Run_Main.h"
#include "Sprite/Sprite_Class.h"
#include "functions/BuiltinFixture.h"

namespace draw_state_test {

using builtintest::Call;
using builtintest::Value;

void RegisterDrawState() {
  static const bool registered = [] {
    GraphicsDrawEvent_RegisterFunctions();
    GraphicsColour_RegisterFunctions();
    GraphicsPrimitive_RegisterFunctions();
    GraphicsCornerId_RegisterFunctions();
    GraphicsSkeletonBlend_RegisterFunctions();
    GraphicsSwfAa_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

class DrawState : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDrawState();
    m_colour = g_DrawColour;
    m_alpha = g_DrawAlpha;
    m_precision = GR_Draw_GetCirclePrecision();
  }
  void TearDown() override {
    g_DrawColour = m_colour;
    g_DrawAlpha = m_alpha;
    GR_Draw_SetCirclePrecision(m_precision);
    g_RunState.drawEnabled = true;
    g_ShaderCornerIds = false;
    g_SwfAntiAlias = false;
    g_SwfAntiAliasLevel = 1.0f;
    g_SkeletonBlendModes = false;
  }

  // A built-in's number result; fails on any message.
  double Number(const char* name, const std::vector<Value>& args) {
    builtintest::CallResult r = Call(name, args);
    EXPECT_EQ(r.errors, "") << name;
    EXPECT_EQ(r.result.Kind(), uint32_t(VALUE_REAL)) << name;
    return r.result.Number();
  }

 private:
  uint32_t m_colour = 0;
  int32_t m_alpha = 0;
  int32_t m_precision = 0;
};

// Below 4 is 4, above 64 is 64, otherwise down to a multiple of 4.
TEST_F(DrawState, CirclePrecisionIsAMultipleOfFourFromFourTo64) {
  const struct {
    double set;
    double got;
  } cases[] = {{3, 4}, {30, 28}, {64, 64}, {100, 64}, {-5, 4}, {25.9, 24}};
  for (const auto& c : cases) {
    Call("draw_set_circle_precision", {c.set});
    EXPECT_EQ(Number("draw_get_circle_precision", {}), c.got) << c.set;
  }
}

// The alpha is clamped and truncated to a byte that also tops the colour;
// setting the colour keeps that byte and drops the colour's own top bits.
TEST_F(DrawState, AlphaByteAndColourShareTheDrawColour) {
  const struct {
    double alpha;
    int32_t byte;
  } alphas[] = {{0.5, 127}, {1.5, 255}, {-1, 0}, {1, 255}, {0.999, 254}};
  for (const auto& c : alphas) {
    Call("draw_set_alpha", {c.alpha});
    EXPECT_EQ(g_DrawAlpha, c.byte) << c.alpha;
    EXPECT_EQ(g_DrawColour >> 24, uint32_t(c.byte)) << c.alpha;
    EXPECT_DOUBLE_EQ(Number("draw_get_alpha", {}), double(float(c.byte) / 255.0f)) << c.alpha;
  }
  Call("draw_set_alpha", {0.5});
  Call("draw_set_color", {305419896});  // 0x12345678
  EXPECT_EQ(Number("draw_get_colour", {}), 3430008);  // 0x345678
  EXPECT_EQ(g_DrawColour, 0x7F345678u);
  Call("draw_set_colour", {-1});
  EXPECT_EQ(Number("draw_get_color", {}), 0xFFFFFF);
}

// Colour making and reading, both spellings of each name.
TEST_F(DrawState, ColourValues) {
  const struct {
    const char* name;
    std::vector<Value> args;
    double expected;
  } cases[] = {
      {"make_colour_rgb", {300, 0, 0}, 300},  // parts are not masked
      {"make_color_rgb", {1, 2, 3}, 0x030201},
      {"make_colour_hsv", {300, -5, 255}, 0xFFFFFF},  // clamped to (255, 0, 255)
      {"make_color_hsv", {255, 255, 255}, 0x0000FF},  // hue 360 is 0: red
      {"make_colour_hsv", {85, 255, 255}, 0x00FF00},
      {"make_colour_hsv", {0, 0, 0}, 0},
      {"colour_get_red", {0x123456}, 0x56},
      {"color_get_green", {0x123456}, 0x34},
      {"colour_get_blue", {0x123456}, 0x12},
      {"color_get_blue", {-1}, 0xFF},
      {"colour_get_hue", {255}, 0},
      {"color_get_hue", {0x00FF00}, 85},
      {"colour_get_hue", {0xFF0000}, 170},
      {"colour_get_hue", {0x808080}, 0},
      {"colour_get_saturation", {0x808080}, 0},
      {"color_get_saturation", {0x0000FF}, 255},
      {"colour_get_value", {0x000080}, 128},
      {"color_get_value", {0}, 0},
      {"merge_colour", {0, 0xFFFFFF, 0.5}, 0x808080},  // 127.5 rounds to even 128
      {"merge_color", {0x123456, 0x123456, 0.3}, 0x123456},
      {"merge_colour", {0, 0xFFFFFF, 0}, 0},
      {"merge_colour", {0x0000FF, 0xFF0000, 1}, 0xFF0000},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Number(c.name, c.args), c.expected) << c.name;
  }
  // Hue is unrounded: a third of the way from red to green.
  EXPECT_NEAR(Number("colour_get_hue", {0x0080FF}), 255.0 * 30.117647 / 360.0, 1e-3);
}

TEST_F(DrawState, DirectColourHelpersMatchTheBuiltIns) {
  EXPECT_EQ(Colour_GetRed(0x7F123456), 0x56);
  EXPECT_EQ(Colour_GetGreen(0x7F123456), 0x34);
  EXPECT_EQ(Colour_GetBlue(0x7F123456), 0x12);
  EXPECT_EQ(Colour_MakeRGB_Fast(300, 0, 0), 300);
  EXPECT_EQ(Colour_MakeRGB_Fast(1, 2, 3), 0x030201);
  EXPECT_EQ(Colour_MakeRGB_Fast(0, 0, 0x8000), int32_t(0x80000000u));  // wraps, no overflow
}

// The switches: each built-in changes its flag; the skeleton switch answers
// -1 whatever it is given; the vector level is clamped.
TEST_F(DrawState, SwitchesSetTheirFlags) {
  Call("draw_enable_drawevent", {Value::Bool(false)});
  EXPECT_FALSE(g_RunState.drawEnabled);
  Call("draw_enable_drawevent", {1});
  EXPECT_TRUE(g_RunState.drawEnabled);
  Call("shader_enable_corner_id", {Value::Bool(true)});
  EXPECT_TRUE(g_ShaderCornerIds);
  Call("draw_enable_swf_aa", {1});
  EXPECT_TRUE(g_SwfAntiAlias);
  const struct {
    double set, got;
  } levels[] = {{0.25, 0.25}, {3, 1}, {-2, 0}};
  for (const auto& c : levels) {
    Call("draw_set_swf_aa_level", {c.set});
    EXPECT_EQ(Number("draw_get_swf_aa_level", {}), c.got) << c.set;
  }
  EXPECT_EQ(Number("draw_enable_skeleton_blendmodes", {1}), -1);
  EXPECT_EQ(Number("draw_get_enable_skeleton_blendmodes", {}), 1);
  EXPECT_EQ(Number("draw_enable_skeleton_blendmodes", {0}), -1);
  EXPECT_EQ(Number("draw_get_enable_skeleton_blendmodes", {}), 0);
}

}  // namespace draw_state_test

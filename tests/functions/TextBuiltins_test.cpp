// The text built-ins called by name: alignment and font state, measuring
// with the _ext rounding, the effect settings a struct changes (clamps, the
// two colour spellings, absent keys kept) and the SDF switches' errors and
// range message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Object.h"
#include "Font/Font_Main.h"
#include "Font/Font_SDF.h"
#include "Function/Function_Graphics.h"
#include "Graphics/Graphics_Text.h"
#include "Sprite/Sprite_Class.h"
#include "functions/BuiltinFixture.h"

namespace text_builtins_test {
namespace {

using builtintest::Call;
using builtintest::CallWithConsoles;
using builtintest::Value;

void RegisterText() {
  // A static local is initialised once, so the functions are registered by the first test and not
  // again by the later ones.
  static const bool registered = [] {
    GraphicsFontEffect_RegisterFunctions();
    GraphicsText_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

// A struct value with these members.
Value Struct(const std::vector<std::pair<const char*, Value>>& members) {
  Value v;
  TGObjectBase* o = RValue_InitStruct(v.Raw());
  // Only the listed members exist on the object, which lets a test leave a key out on purpose.
  for (const auto& m : members) o->SetProp(m.first, m.second.Raw(), 0);
  return v;
}

// Font 0: a sprite font of a to z, every character 10 wide, line height 21;
// font 1 deleted.
class TextBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterText();
    // The font system is reset first so that the two fonts added below get indexes 0 and 1, which
    // the tests use as plain numbers.
    Font_InitSystem();
    Sprite_ClearSlots();
    // One frame for each letter of the font's text.
    sprite.m_numb = 26;
    sprite.m_width = 10;
    sprite.m_height = 21;
    // The slot has to be filled before the fonts are added, because they are built from sprite 0.
    // It holds a pointer to the fixture's own member, not a copy.
    Sprite_SetSlot(0, &sprite);
    ASSERT_EQ(Font_AddSpriteExt(0, "abcdefghijklmnopqrstuvwxyz", false, 0), 0);
    ASSERT_EQ(Font_AddSpriteExt(0, "ab", false, 0), 1);
    // Index 1 now stands for a font that once existed, which the tests use for the font-not-found
    // cases.
    Font_Delete(1);
    GR_Text_SetFont(0);
  }
  // Font, alignment and sprite slots are global, so they are reset for the next test. This runs
  // before the member sprite is destroyed, so no slot keeps a pointer to it.
  void TearDown() override {
    GR_Text_ResetState();
    Font_InitSystem();
    Sprite_ClearSlots();
  }

  // For calls that must succeed: an error fails the test even when the returned number happens to
  // match.
  static double Number(const char* name, const std::vector<Value>& args) {
    const builtintest::CallResult r = Call(name, args);
    EXPECT_EQ(r.errors, "") << name;
    return r.result.Number();
  }

  CSprite sprite;
};

TEST_F(TextBuiltins, AlignmentOutsideOneAndTwoIsStoredAsZero) {
  const struct {
    double given, kept;
  } cases[] = {{1, 1}, {2, 2}, {5, 0}, {-1, 0}, {0, 0}};
  for (const auto& c : cases) {
    // Both alignments get the same value and are read back separately, so a setter writing the
    // wrong one of the two cannot hide behind its own getter.
    Call("draw_set_halign", {Value(c.given)});
    Call("draw_set_valign", {Value(c.given)});
    EXPECT_EQ(Number("draw_get_halign", {}), c.kept) << c.given;
    EXPECT_EQ(Number("draw_get_valign", {}), c.kept) << c.given;
  }
}

TEST_F(TextBuiltins, DeletedFontIsAcceptedAndReportedAsNone) {
  // Setting the deleted font raises no error; only the getter shows that there is none, by
  // returning -1.
  const builtintest::CallResult set = Call("draw_set_font", {Value(1)});
  EXPECT_EQ(set.errors, "");
  const builtintest::CallResult got = Call("draw_get_font", {});
  EXPECT_EQ(RValue_ToInt32(got.result.Raw()), -1);
  // Choosing a live font afterwards must work again.
  Call("draw_set_font", {Value(0)});
  EXPECT_EQ(RValue_ToInt32(Call("draw_get_font", {}).result.Raw()), 0);
}

TEST_F(TextBuiltins, MeasuresRoundTheirExtArguments) {
  EXPECT_EQ(Number("string_width", {Value("")}), 0);
  EXPECT_EQ(Number("string_height", {Value("")}), 0);
  // The width is that of the longest line, 3 characters of 10, and the height is two lines of 21.
  EXPECT_EQ(Number("string_width", {Value("abc\nab")}), 30);
  EXPECT_EQ(Number("string_height", {Value("abc\nab")}), 42);
  // sep is not read by the width; w 99.5 rounds to 100.
  EXPECT_EQ(Number("string_width_ext", {Value("aaaa bbbb cccc"), Value(-7), Value(99.5)}), 90);
  // All 14 characters stay on one line, and spaces count 10 as well, which gives 140. The width of
  // 1e12 is beyond 32 bits and must act as very wide. With 100, only the 9 characters of "aaaa
  // bbbb" fit, hence the 90 above.
  EXPECT_EQ(Number("string_width_ext", {Value("aaaa bbbb cccc"), Value(0), Value(1e12)}), 140);
  // Halves away from zero: 2.5 -> 3, -0.5 -> -1 (the line height).
  EXPECT_EQ(Number("string_height_ext", {Value("a\nb"), Value(2.5), Value(-1)}), 24);
  // The separation applies between the two lines and the last one adds its 21, so 3 gives 24 and
  // the line height gives 42. Rounding halves to even would turn 2.5 into 2 and -0.5 into 0,
  // giving 23 and 21.
  EXPECT_EQ(Number("string_height_ext", {Value("a\nb"), Value(-0.5), Value(-1)}), 42);
}

TEST_F(TextBuiltins, EffectStructChangesOnlyItsKeysWithinTheirRanges) {
  CFontCV* font = Font_Get(0);
  // A value other than the default, so that keeping it can be told from resetting it.
  font->m_effects.glowStart = 5;
  const builtintest::CallResult r =
      Call("font_enable_effects", {Value(0), Value::Bool(true), Struct({{"glowEnable", Value::Bool(true)}})});
  EXPECT_EQ(r.errors, "");
  // A reference to the font's live settings, so the checks after later calls read the current
  // values.
  const FontEffectSettings& e = font->m_effects;
  EXPECT_TRUE(e.enabled);
  EXPECT_TRUE(e.glowEnable);
  EXPECT_EQ(e.glowStart, 5);  // kept
  EXPECT_EQ(e.glowEnd, 32);
  EXPECT_EQ(e.thickness, 0);
  EXPECT_FALSE(e.outlineEnable);
  EXPECT_FALSE(e.dropShadowEnable);
  EXPECT_EQ(e.dropShadowColour, 0xFF000000u);

  const struct {
    const char* key;
    double given;
    // A pointer to member lets one loop check different fields.
    float FontEffectSettings::*field;
    float kept;
  } clamps[] = {
      {"thickness", 100, &FontEffectSettings::thickness, 32},
      {"thickness", -100, &FontEffectSettings::thickness, -32},
      {"glowEnd", -5, &FontEffectSettings::glowEnd, 0},
      {"coreAlpha", 2, &FontEffectSettings::coreAlpha, 1},
      {"outlineDistance", NAN, &FontEffectSettings::outlineDistance, 64},
      {"dropShadowOffsetX", -500, &FontEffectSettings::dropShadowOffsetX, -500},
  };
  for (const auto& c : clamps) {
    Call("font_enable_effects", {Value(0), Value::Bool(true), Struct({{c.key, Value(c.given)}})});
    // NaN fails every comparison, so a clamp has to settle it explicitly or by its order of tests;
    // here it ends at the upper bound 64. The shadow offset has no such range and keeps -500.
    EXPECT_EQ(e.*c.field, c.kept) << c.key << " " << c.given;
  }

  // British spelling first, the American one alone also read.
  Call("font_enable_effects",
       {Value(0), Value::Bool(false), Struct({{"coreColour", Value(0x112233)}, {"coreColor", Value(0x445566)},
                                             {"glowColor", Value(0x778899)}})});
  // Switching the effects off still applies the struct, as the two colours below show.
  EXPECT_FALSE(e.enabled);
  EXPECT_EQ(e.coreColour, 0x112233u);
  EXPECT_EQ(e.glowColour, 0x778899u);
}

TEST_F(TextBuiltins, NewFontsEffectSettingsBecomeAStructOfTheDefaults) {
  Value out;
  Font_Get(0)->GetEffectParams(out.Raw());
  const char* keys[] = {"thickness",        "coreColour",         "coreAlpha",         "glowEnable",
                        "glowStart",        "glowEnd",            "glowColour",        "glowAlpha",
                        "outlineEnable",    "outlineDistance",    "outlineColour",     "outlineAlpha",
                        "dropShadowEnable", "dropShadowSoftness", "dropShadowOffsetX", "dropShadowOffsetY",
                        "dropShadowColour", "dropShadowAlpha"};
  TGObjectBase* o = out.Raw()->pObj;
  // The loop below goes through this pointer, so a null has to end the test here.
  ASSERT_NE(o, nullptr);
  for (const char* k : keys) EXPECT_NE(o->FindVarByName(k), nullptr) << k;
  EXPECT_EQ(RValue_ToReal(o->FindVarByName("glowEnd")), 32);
  // The colour must arrive as a positive number; read as a signed 32-bit value, its top bit would
  // make it negative.
  EXPECT_EQ(RValue_ToReal(o->FindVarByName("dropShadowColour")), double(0xFF000000u));
  EXPECT_EQ(RValue_GetKind(o->FindVarByName("glowEnable")), uint32_t(VALUE_BOOL));
}

// The font is looked up before its type is checked: indexes 1, 7 and -1 report a missing font,
// while the sprite font 0 gets as far as the freetype message.
TEST_F(TextBuiltins, SdfSwitchesRefuseMissingAndNonFreeTypeFonts) {
  Font_Get(0)->m_sdfEnabled = true;  // even an SDF font from elsewhere
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* message;
  } cases[] = {
      {"font_enable_sdf", {Value(1), Value::Bool(true)}, "font_enable_sdf() - font not found"},
      {"font_enable_sdf",
       {Value(0), Value::Bool(true)},
       "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added "
       "using font_add()"},
      {"font_get_sdf_enabled", {Value(7)}, "font_get_sdf_enabled() - font not found"},
      {"font_sdf_spread", {Value(-1), Value(8)}, "font_sdf_spread() - font not found"},
      {"font_sdf_spread",
       {Value(0), Value(8)},
       "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()"},
      {"font_get_sdf_spread", {Value(1)}, "font_get_sdf_spread() - font not found"},
      {"font_enable_effects", {Value(1), Value::Bool(true)}, "font_enable_effects() - font not found"},
  };
  for (const auto& c : cases) {
    const builtintest::CallResult r = Call(c.name, c.args);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": " << r.errors;
  }
  // The getters accept the sprite font that the setters refused, and the values show that the
  // refused calls changed neither the switch nor the spread.
  EXPECT_EQ(Number("font_get_sdf_enabled", {Value(0)}), 1);
  EXPECT_EQ(Number("font_get_sdf_spread", {Value(0)}), 8);
}

TEST_F(TextBuiltins, SpreadOutsideTwoToThirtyTwoPrintsTheRangeAndChangesNothing) {
  CFontCV* font = Font_Get(0);
  font->m_freeType = true;  // passes the font_add check; no glyph cache is touched
  // 1 and 33 lie directly outside the accepted range; -1 adds a negative value.
  for (double spread : {1.0, 33.0, -1.0}) {
    const builtintest::CallOutcome r = CallWithConsoles("font_sdf_spread", {Value(0), Value(spread)});
    // The range message goes to the console and not to the errors, so both are checked.
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.console, "font_sdf_spread() - specified spread value " + std::to_string(int(spread)) +
                             " out of range (must be between 2 and 32)\n");
    // Still 8, the spread the font had before the call.
    EXPECT_EQ(font->GetSDFSpread(), 8);
  }
  // Put back so that the font is torn down as the sprite font it really is.
  font->m_freeType = false;
}

}  // namespace
}  // namespace text_builtins_test

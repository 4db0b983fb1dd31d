// The text built-ins: font and alignment state, text drawing and measuring
// (Graphics/Graphics_Text.h), and the SDF and font effect switches
// (Font/Font_SDF.h).
#include <cmath>
#include <cstdint>

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Base/Base_Console.h"
#include "Font/Font_Main.h"
#include "Font/Font_SDF.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Graphics.h"
#include "Graphics/Graphics_Text.h"

namespace {

// Lets scripts set the font and alignment, draw and measure text, and switch font effects. A
// handler takes its arguments by position, converts them and passes them to the GR_Text functions
// or to a CFontCV, which hold the state; this code keeps none of its own. An _ext variant makes
// the same GR_Text call as its plain form and differs in which arguments it fills in. Two tables
// bind script names to handlers, and the two functions at the end register them separately.
constexpr int32_t kFontRef = REFTYPE_ASSET_BASE + 7;

// ---------------------------------------------------------------------------
// Text state

void F_DrawSetFont(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GR_Text_SetFont(Arg_GetRefInRange(args, 0, kFontRef, Font_Count(), nullptr, true, false));
}
void F_DrawSetHAlign(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GR_Text_SetHAlign(Arg_GetInt32(args, 0));
}
void F_DrawSetVAlign(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GR_Text_SetVAlign(Arg_GetInt32(args, 0));
}
// Gives back a reference of the same kind that draw_set_font reads, so a script can keep the font
// and set it again later. The alignments come back as plain reals.
void F_DrawGetFont(BUILTIN_PARAMS) { RValue_InitRef(result, kFontRef, GR_Text_GetFont()); }
void F_DrawGetHAlign(BUILTIN_PARAMS) { RValue_SetReal(result, GR_Text_GetHAlign()); }
void F_DrawGetVAlign(BUILTIN_PARAMS) { RValue_SetReal(result, GR_Text_GetVAlign()); }

// ---------------------------------------------------------------------------
// Drawing

// Four colours and the alpha from argument `at` on.
struct Colours {
  uint32_t c[4];
  float alpha;
};
// Takes five arguments, at to at + 4, so at + 5 has to equal the caller's argument count: 3 gives
// 8 for draw_text_colour and 8 gives 13 for draw_text_ext_transformed_colour.
Colours ReadColours(const RValue* args, int32_t at) {
  Colours out{};
  // Signed to unsigned keeps the bits, so -1 becomes 0xFFFFFFFF.
  for (int i = 0; i < 4; ++i) out.c[i] = static_cast<uint32_t>(Arg_GetInt32(args, at + i));
  out.alpha = Arg_GetFloat(args, at + 4);
  return out;
}

void F_DrawText(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // The two -1 values take the places where draw_text_ext passes the script's separation and
  // width, and so mean that neither was given.
  GR_Text_Draw(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetString(args, 2), -1, -1);
}
void F_DrawTextExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  GR_Text_Draw(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetString(args, 2), Arg_GetInt32(args, 3),
               Arg_GetInt32(args, 4));
}
void F_DrawTextColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  const Colours k = ReadColours(args, 3);
  GR_Text_DrawColour(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetString(args, 2), -1, -1, k.c[0], k.c[1],
                     k.c[2], k.c[3], k.alpha);
}
void F_DrawTextExtColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(10);
  const Colours k = ReadColours(args, 5);
  GR_Text_DrawColour(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetString(args, 2), Arg_GetInt32(args, 3),
                     Arg_GetInt32(args, 4), k.c[0], k.c[1], k.c[2], k.c[3], k.alpha);
}
void F_DrawTextTransformed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  // Arguments 3 to 5 go on as the transform; in the _ext form they move to 5 to 7, behind
  // separation and width.
  GR_Text_DrawTransformed(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetString(args, 2), -1, -1,
                          Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5));
}
void F_DrawTextExtTransformed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  GR_Text_DrawTransformed(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetString(args, 2),
                          Arg_GetInt32(args, 3), Arg_GetInt32(args, 4), Arg_GetFloat(args, 5), Arg_GetFloat(args, 6),
                          Arg_GetFloat(args, 7));
}
void F_DrawTextTransformedColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(11);
  const Colours k = ReadColours(args, 6);
  GR_Text_DrawTransformedColour(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetString(args, 2), -1, -1,
                                Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5), k.c[0], k.c[1],
                                k.c[2], k.c[3], k.alpha);
}
void F_DrawTextExtTransformedColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(13);
  const Colours k = ReadColours(args, 8);
  GR_Text_DrawTransformedColour(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetString(args, 2),
                                Arg_GetInt32(args, 3), Arg_GetInt32(args, 4), Arg_GetFloat(args, 5),
                                Arg_GetFloat(args, 6), Arg_GetFloat(args, 7), k.c[0], k.c[1], k.c[2], k.c[3], k.alpha);
}

// ---------------------------------------------------------------------------
// Measuring

// A separation or width of the _ext measures: the number kept to the int32
// range and rounded, halves away from zero (NaN gives 0).
int32_t RoundedInt(const RValue* args, int32_t i) {
  const double v = Arg_GetReal(args, i);
  // Tested first because fmax returns its other operand for NaN, which would turn NaN into
  // -2147483648.
  if (std::isnan(v)) return 0;
  // The range is cut before the cast, since casting a double outside int32 is undefined: 1e12
  // gives 2147483647, and -2.5 gives -3.
  return static_cast<int32_t>(std::round(std::fmin(std::fmax(v, -2147483648.0), 2147483647.0)));
}

void F_StringWidth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, GR_Text_Width(Arg_GetString(args, 0), -1));
}
void F_StringWidthExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // Argument 1, the separation, is not read, as GR_Text_Width takes none; string_height_ext uses
  // both.
  RValue_SetReal(result, GR_Text_Width(Arg_GetString(args, 0), RoundedInt(args, 2)));
}
void F_StringHeight(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, GR_Text_Height(Arg_GetString(args, 0), -1, -1));
}
void F_StringHeightExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, GR_Text_Height(Arg_GetString(args, 0), RoundedInt(args, 1), RoundedInt(args, 2)));
}

// The counts repeat the BUILTIN_ARGS of the handlers and have to change with them. Both spellings,
// colour and color, point at the same handler.
const BuiltinFunctionEntry kTextBuiltins[] = {
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_colour", F_DrawTextColour, 8},
    {"draw_text_color", F_DrawTextColour, 8},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10},
    {"draw_text_ext_color", F_DrawTextExtColour, 10},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
    {"string_width", F_StringWidth, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height", F_StringHeight, 1},
    {"string_height_ext", F_StringHeightExt, 3},
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_set_halign", F_DrawSetHAlign, 1},
    {"draw_set_valign", F_DrawSetVAlign, 1},
    {"draw_get_font", F_DrawGetFont, 0},
    {"draw_get_halign", F_DrawGetHAlign, 0},
    {"draw_get_valign", F_DrawGetVAlign, 0},
};

// ---------------------------------------------------------------------------
// SDF and effects

// The font of argument 0, or null after "<name>() - font not found".
CFontCV* FontArg(const RValue* args, const char* name) {
  // Font_Get is tested even after the range lookup, so callers get null for a missing font and
  // finish without touching result.
  CFontCV* font = Font_Get(Arg_GetRefInRange(args, 0, kFontRef, Font_Count(), nullptr, true, false));
  if (!font) Runtime_Error("%s() - font not found", name);
  return font;
}

void F_FontEnableSdf(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CFontCV* font = FontArg(args, "font_enable_sdf");
  if (!font) return;
  if (!font->IsFreeType()) {
    Runtime_Error(
        "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added "
        "using font_add()");
    return;
  }
  font->SetSDF(Arg_GetBool(args, 1));
}
void F_FontGetSdfEnabled(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (const CFontCV* font = FontArg(args, "font_get_sdf_enabled")) RValue_SetReal(result, font->IsSDF() ? 1 : 0);
}
void F_FontSdfSpread(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CFontCV* font = FontArg(args, "font_sdf_spread");
  if (!font) return;
  if (!font->IsFreeType()) {
    Runtime_Error("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    return;
  }
  const int32_t spread = Arg_GetInt32(args, 1);
  // One unsigned comparison covers both ends: a spread one below the minimum gives -1, which
  // becomes 4294967295 and fails, as a value above the maximum does.
  if (static_cast<uint32_t>(spread - kSDFSpreadMin) > static_cast<uint32_t>(kSDFSpreadMax - kSDFSpreadMin)) {
    // A spread out of range is reported on the console, not as a runtime error, and the font keeps
    // its old spread.
    g_pDebugConsole->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                            spread, kSDFSpreadMin, kSDFSpreadMax);
    return;
  }
  font->SetSDFSpread(spread);
}
void F_FontGetSdfSpread(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (const CFontCV* font = FontArg(args, "font_get_sdf_spread")) RValue_SetReal(result, font->GetSDFSpread());
}
void F_FontEnableEffects(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CFontCV* font = Font_Get(Arg_GetInt32(args, 0));
  if (!font) {
    Runtime_Error("font_enable_effects() - font not found");
    return;
  }
  // The switch is set before the optional struct is looked at, so it takes effect even when the
  // parameters are left out.
  font->m_effects.enabled = Arg_GetBool(args, 1);
  // The table and BUILTIN_ARGS say 2, so argument 2 may be absent and argc has to be checked
  // before it is read. Without a struct there, the earlier effect parameters stay.
  if (argc > 2) {
    if (TGObjectBase* params = Arg_GetStruct(args, 2)) Font_SetEffectParams(&font->m_effects, params);
  }
}

// Registered apart from kTextBuiltins, by GraphicsFontEffect_RegisterFunctions.
const BuiltinFunctionEntry kFontEffectBuiltins[] = {
    {"font_enable_sdf", F_FontEnableSdf, 2},
    {"font_get_sdf_enabled", F_FontGetSdfEnabled, 1},
    {"font_sdf_spread", F_FontSdfSpread, 2},
    {"font_get_sdf_spread", F_FontGetSdfSpread, 1},
    {"font_enable_effects", F_FontEnableEffects, 2},
};

}  // namespace

void GraphicsText_RegisterFunctions() { Function_AddTable(kTextBuiltins); }
void GraphicsFontEffect_RegisterFunctions() { Function_AddTable(kFontEffectBuiltins); }

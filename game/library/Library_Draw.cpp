// The drawing scripts (a circle and a rectangle in a colour and alpha; text
// with a border, a shadow or both) and the angle and grid index scripts.
// Each is the one script of its file, bound by its file's registrar. The
// drawing scripts put the drawing state back to its defaults afterwards:
// colour white, alpha 1, and for the text ones font -1 and both alignments 0.
#include "library/Library.h"

namespace {

using gs::Value;

constexpr int32_t kWhite = 16777215;

// Argument i, or def when it is missing or undefined.
Value Arg(const gs::Args& a, int32_t i, const Value& def) {
  Value v = a[i];
  return v.IsUndefined() ? def : v;
}

void SetAlpha(const gs::Ctx& c, const Value& alpha) { c.Call(GS_FN("draw_set_alpha"), alpha); }
void SetColour(const gs::Ctx& c, const Value& colour) { c.Call(GS_FN("draw_set_colour"), colour); }
void Text(const gs::Ctx& c, const Value& x, const Value& y, const Value& text) {
  c.Call(GS_FN("draw_text"), x, y, text);
}

void SetTextState(const gs::Ctx& c, const Value& font, const Value& halign, const Value& valign) {
  c.Call(GS_FN("draw_set_font"), font);
  c.Call(GS_FN("draw_set_halign"), halign);
  c.Call(GS_FN("draw_set_valign"), valign);
}

void ResetText(const gs::Ctx& c) {
  SetAlpha(c, 1);
  SetColour(c, kWhite);
  c.Call(GS_FN("draw_set_font"), -1);
  c.Call(GS_FN("draw_set_valign"), 0);
  c.Call(GS_FN("draw_set_halign"), 0);
}

// The eight border copies: the four sides at w, the diagonals at round(w / 2).
void Border(const gs::Ctx& c, const Value& x, const Value& y, const Value& text, const Value& w) {
  const Value d = c.Call(GS_FN("round"), w / Value(2));
  Text(c, x + w, y, text);
  Text(c, x - w, y, text);
  Text(c, x, y + w, text);
  Text(c, x, y - w, text);
  Text(c, x + d, y + d, text);
  Text(c, x + d, y - d, text);
  Text(c, x - d, y + d, text);
  Text(c, x - d, y - d, text);
}

}  // namespace

GS_SCRIPT(csl_Script_draw_circle_simple, "csl_Script_draw_circle_simple") {
  SetAlpha(c, a[4]);
  SetColour(c, a[3]);
  c.Call(GS_FN("draw_circle"), a[0], a[1], a[2], a[5]);
  SetColour(c, kWhite);
  SetAlpha(c, 1);
  return Value();
}

GS_SCRIPT(csl_Script_draw_rectangle_simple, "csl_Script_draw_rectangle_simple") {
  const Value x = a[0], y = a[1];
  const Value x2 = x + a[2], y2 = y + a[3];
  SetAlpha(c, a[5]);
  SetColour(c, a[4]);
  c.Call(GS_FN("draw_rectangle"), x, y, x2, y2, Value(a[6].Truth()));
  SetColour(c, kWhite);
  SetAlpha(c, 1);
  return Value();
}

// (font, x, y, text, colour, alpha, shadowX, shadowY, shadowColour,
// shadowAlpha, halign, valign)
GS_SCRIPT(csl_Script_draw_text_with_shadow, "csl_Script_draw_text_with_shadow") {
  const Value x = a[1], y = a[2], text = a[3];
  SetTextState(c, a[0], Arg(a, 10, 0), Arg(a, 11, 0));
  SetAlpha(c, Arg(a, 9, 0.5));
  SetColour(c, Arg(a, 8, 0));
  Text(c, x + Arg(a, 6, 1), y + Arg(a, 7, 1), text);
  SetAlpha(c, Arg(a, 5, 1));
  SetColour(c, Arg(a, 4, kWhite));
  Text(c, x, y, text);
  ResetText(c);
  return Value();
}

// (font, x, y, text, colour, alpha, borderWidth, borderColour, borderAlpha,
// halign, valign)
GS_SCRIPT(csl_Script_draw_text_with_border, "csl_Script_draw_text_with_border") {
  const Value x = a[1], y = a[2], text = a[3];
  SetTextState(c, a[0], Arg(a, 9, 0), Arg(a, 10, 0));
  SetAlpha(c, Arg(a, 8, 1));
  SetColour(c, Arg(a, 7, 0));
  Border(c, x, y, text, Arg(a, 6, 2));
  SetAlpha(c, Arg(a, 5, 1));
  SetColour(c, Arg(a, 4, kWhite));
  Text(c, x, y, text);
  ResetText(c);
  return Value();
}

// (font, x, y, text, colour, alpha, borderWidth, borderColour, borderAlpha,
// shadowX, shadowY, shadowColour, shadowAlpha, halign, valign)
GS_SCRIPT(csl_Script_draw_text_deco, "csl_Script_draw_text_deco") {
  const Value x = a[1], y = a[2], text = a[3];
  SetTextState(c, a[0], Arg(a, 13, 0), Arg(a, 14, 0));
  SetAlpha(c, Arg(a, 12, 0.5));
  SetColour(c, Arg(a, 11, 0));
  Text(c, x + Arg(a, 9, 1), y + Arg(a, 10, 1), text);
  SetAlpha(c, Arg(a, 8, 1));
  SetColour(c, Arg(a, 7, 0));
  Border(c, x, y, text, Arg(a, 6, 2));
  SetAlpha(c, Arg(a, 5, 1));
  SetColour(c, Arg(a, 4, kWhite));
  Text(c, x, y, text);
  ResetText(c);
  return Value();
}

// ---------------------------------------------------------------------------
// Angles (through degrees, not reduced to a range) and grid indices.

GS_SCRIPT(csl_Script_inversion_deg, "csl_Script_inversion_deg") { return Value(180) - a[0]; }

GS_SCRIPT(csl_Script_inversion_rad, "csl_Script_inversion_rad") {
  return c.Call(GS_FN("degtorad"), Value(180) - c.Call(GS_FN("radtodeg"), a[0]));
}

GS_SCRIPT(csl_Script_refrection_horizonal_rad, "csl_Script_refrection_horizonal_rad") {
  return c.Call(GS_FN("degtorad"), Value(540) - c.Call(GS_FN("radtodeg"), a[0]));
}

GS_SCRIPT(csl_Script_refrection_vertical_rad, "csl_Script_refrection_vertical_rad") {
  return c.Call(GS_FN("degtorad"), Value(360) - c.Call(GS_FN("radtodeg"), a[0]));
}

GS_SCRIPT(csl_Script_convert_2d_to_1d, "csl_Script_convert_2d_to_1d") {
  Value index = a[2];
  index *= a[0];
  index += a[1];
  return index;
}

// [index mod width, index div width]: the runtime's mod (the sign of the
// index) and a 64-bit quotient truncated toward zero.
GS_SCRIPT(csl_Script_convert_1d_to_2d, "csl_Script_convert_1d_to_2d") {
  const Value width = a[0], index = a[1];
  const Value column = index % width;
  const Value row = gs::Div(index, width);
  return c.Array({column, row});
}

GS_SCRIPT(csl_Script_define_macro_depth, "csl_Script_define_macro_depth") { return Value(); }

// ---------------------------------------------------------------------------
// Registrars: each file binds its one script.

#define LIBRARY_REGISTRAR(file)                                           \
  GS_SCRIPT(csl_GlobalScript_##file, "csl_GlobalScript_" #file) {         \
    c.BindGlobal(GS_VAR(#file), csl_Script_##file);                       \
    return Value();                                                       \
  }

LIBRARY_REGISTRAR(draw_circle_simple)
LIBRARY_REGISTRAR(draw_rectangle_simple)
LIBRARY_REGISTRAR(draw_text_with_shadow)
LIBRARY_REGISTRAR(draw_text_with_border)
LIBRARY_REGISTRAR(draw_text_deco)
LIBRARY_REGISTRAR(inversion_deg)
LIBRARY_REGISTRAR(inversion_rad)
LIBRARY_REGISTRAR(refrection_horizonal_rad)
LIBRARY_REGISTRAR(refrection_vertical_rad)
LIBRARY_REGISTRAR(convert_2d_to_1d)
LIBRARY_REGISTRAR(convert_1d_to_2d)
LIBRARY_REGISTRAR(define_macro_depth)

// The font built-ins: fonts made from font files and sprites, replaced and
// deleted, and every property of a font read back (its glyph table, texture
// and UVs included). Thin over the font table (Font/Font_Main.h) and the
// FreeType fonts (Font/Font_FreeType.h).
//
// Two groups: the information built-ins (texture, UVs, cached glyph, the
// whole font as a struct) belong to the drawing family; the rest to the
// resource family. The SDF and effect switches are the text engine's.
#include <cstdint>
#include <vector>

#include "Base/Base_UTF8.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Font/Font_FreeType.h"
#include "Font/Font_Main.h"
#include "Font/Font_SDF.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Graphics.h"
#include "Function/Function_Resource.h"
#include "Draw/Draw_Texture.h"
#include "Sprite/Sprite_Class.h"

namespace {

// Both the made results and the argument reads carry this tag, so the two sides must keep the same
// value or a font returned by font_add would not be read back as a font.
constexpr int32_t kRefFont = 0x1000007;

// A font argument inside the table (an index outside it is reported); the
// font, or null for an empty slot.
CFontCV* FontArg(RValue* args, int32_t i) {
  // The bound is Font_Count(), so a deleted font inside the table still passes the check and comes
  // out as null. The callers in this file test the pointer before using it.
  return Font_Get(Arg_GetRefInRange(args, i, kRefFont, Font_Count(), nullptr, false, false));
}
// Any index: no report.
int32_t AnyFontArg(RValue* args, int32_t i) { return Arg_GetRef(args, i, kRefFont, true); }

// A failed add also goes through here, so the script gets a font reference holding index -1 rather
// than a plain number.
void SetFontRef(RValue* result, int32_t index) { RValue_InitRef(result, kRefFont, index); }
void SetFlag(RValue* result, bool on) { RValue_SetReal(result, on ? 1.0 : 0.0); }

// ---------------------------------------------------------------------------
// Making, replacing and deleting fonts

void F_FontAdd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const char* name = Arg_GetString(args, 0);
  const float size = Arg_GetFloat(args, 1);
  const bool bold = Arg_GetBool(args, 2);
  const bool italic = Arg_GetBool(args, 3);
  const int32_t first = Arg_GetInt32(args, 4);
  const int32_t last = Arg_GetInt32(args, 5);
  // The size, style and character range are passed on unchecked; the index that comes back,
  // whatever it is, becomes the reference.
  SetFontRef(result, Font_AddFreeType(name, size, bold, italic, first, last));
}

// Sets a switch held by the font table, not by one font, and leaves the result untouched.
// font_add_get_enable_aa reads the same switch back.
void F_FontAddEnableAa(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Font_SetAddAntialias(Arg_GetBool(args, 0));
}

void F_FontAddGetEnableAa(BUILTIN_PARAMS) { SetFlag(result, Font_GetAddAntialias()); }

void F_FontAddSprite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t sprite = Arg_GetInt32(args, 0);
  const int32_t first = Arg_GetInt32(args, 1);
  const bool proportional = Arg_GetBool(args, 2);
  const int32_t separation = Arg_GetInt32(args, 3);
  // The sprite is tested here, before the font table is touched, so a bad index raises the message
  // and adds no font.
  if (!Sprite_Exists(sprite)) {
    Runtime_Error("Trying to create font from non-existing sprite.");
    SetFontRef(result, -1);
    return;
  }
  SetFontRef(result, Font_AddSprite(sprite, first, proportional, separation));
}

void F_FontAddSpriteExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t sprite = Arg_GetInt32(args, 0);
  const char* map = Arg_GetString(args, 1);
  const bool proportional = Arg_GetBool(args, 2);
  const int32_t separation = Arg_GetInt32(args, 3);
  if (!Sprite_Exists(sprite)) {
    Runtime_Error("Trying to create font from non-existing sprite.");
    SetFontRef(result, -1);
    return;
  }
  // A null map string becomes the empty string, so Font_AddSpriteExt is handed a real pointer in
  // either case.
  SetFontRef(result, Font_AddSpriteExt(sprite, map ? map : "", proportional, separation));
}

// The checks of both replace built-ins: false (result 0) when the font or
// the sprite is missing.
bool CanReplace(int32_t font, int32_t sprite, RValue* result) {
  // The zero is written first, so both refusals below can simply return and the callers overwrite
  // the result only after a real attempt. The font is tested before the sprite, so its message
  // comes first when both are missing.
  RValue_SetReal(result, 0.0);
  if (!Font_Exists(font)) {
    Runtime_Error("Trying to replace non-existing font.");
    return false;
  }
  if (!Sprite_Exists(sprite)) {
    Runtime_Error("Trying to replace font from non-existing sprite.");
    return false;
  }
  return true;
}

void F_FontReplaceSprite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  // Read without a range report, so that an index outside the table reaches CanReplace and gets
  // the message about a non-existing font instead.
  const int32_t font = AnyFontArg(args, 0);
  const int32_t sprite = Arg_GetInt32(args, 1);
  const int32_t first = Arg_GetInt32(args, 2);
  const bool proportional = Arg_GetBool(args, 3);
  const int32_t separation = Arg_GetInt32(args, 4);
  if (CanReplace(font, sprite, result)) SetFlag(result, Font_ReplaceSprite(font, sprite, first, proportional, separation));
}

void F_FontReplaceSpriteExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const int32_t font = AnyFontArg(args, 0);
  const int32_t sprite = Arg_GetInt32(args, 1);
  const char* map = Arg_GetString(args, 2);
  const bool proportional = Arg_GetBool(args, 3);
  const int32_t separation = Arg_GetInt32(args, 4);
  // The result is already 0 when CanReplace refuses. On success it becomes 1 or 0 by what
  // Font_ReplaceSpriteExt answers.
  if (CanReplace(font, sprite, result))
    SetFlag(result, Font_ReplaceSpriteExt(font, sprite, map ? map : "", proportional, separation));
}

void F_FontDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t font = AnyFontArg(args, 0);
  // The index was read without a range check, so this test covers both an index outside the table
  // and an empty slot.
  if (!Font_Exists(font)) {
    Runtime_Error("Trying to delete non-existing font.");
    RValue_SetReal(result, 0.0);
    return;
  }
  SetFlag(result, Font_Delete(font));
}

// The glyph cache is sized by the font itself; kept for old scripts.
void F_FontSetCacheSize(BUILTIN_PARAMS) { RValue_SetReal(result, 0.0); }

// ---------------------------------------------------------------------------
// Queries: an empty slot answers the neutral value.

void F_FontExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Takes any index without a report, because asking about a missing font is the very use of this
  // built-in and must answer 0, not raise an error.
  SetFlag(result, Font_Exists(AnyFontArg(args, 0)));
}

void F_FontGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Looks the name up by index in the font table, unlike font_get_fontname below, which asks the
  // font object for its own name.
  RValue_InitString(result, Font_GetName(AnyFontArg(args, 0)));
}

void F_FontGetFontname(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = FontArg(args, 0);
  RValue_InitString(result, font ? font->GetName().c_str() : "");
}

void F_FontGetSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = FontArg(args, 0);
  RValue_SetReal(result, font ? font->GetSize() : 0.0);
}

void F_FontGetBold(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = FontArg(args, 0);
  SetFlag(result, font && font->GetBold());
}

void F_FontGetItalic(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = FontArg(args, 0);
  SetFlag(result, font && font->GetItalic());
}

void F_FontGetFirst(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = FontArg(args, 0);
  // An empty slot answers -1, which tells it apart from a font whose range starts at character 0.
  RValue_SetReal(result, font ? font->GetFirst() : -1);
}

void F_FontGetLast(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = FontArg(args, 0);
  RValue_SetReal(result, font ? font->GetLast() : -1);
}

// ---------------------------------------------------------------------------
// Texture and glyph information

// The font of a texture query, or null after the missing-font error.
const CFontCV* TextureFont(RValue* args) {
  // On null the callers return at once and leave their result as it was handed to them.
  const CFontCV* font = FontArg(args, 0);
  if (!font) Runtime_Error("trying to get texture from non-existing font");
  return font;
}

// Where the font's glyph rectangles are measured from on its texture.
void PageOrigin(const CFontCV* font, int32_t* x, int32_t* y) {
  // Glyph rectangles are relative to the font's page entry, so a glyph at x 10 in an entry at x 64
  // lies at 74 on the texture. Without an entry the offset is 0 and the glyph's own numbers stand.
  const TexturePageEntry* e = font->GetPageEntry();
  *x = e ? e->x : 0;
  *y = e ? e->y : 0;
}

void F_FontGetTexture(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = TextureFont(args);
  if (!font) return;
  // Scripts hold textures as handles: the page entry's, else the slot index.
  const TexturePageEntry* e = font->GetPageEntry();
  // There is no handle in two cases, a font without a page entry and an entry without a handle of
  // its own. The next line serves both with a texture slot index.
  TextureHandle handle = e ? TextureEntry_HandleOf(e) : kNoTexture;
  if (handle == kNoTexture) handle = e ? e->texture : font->GetTexture();
  // The value is filled in field by field as a pointer kind, so a script receives a handle and not
  // a number it could calculate with.
  result->v64 = handle;
  result->flags = 0;
  result->kind = VALUE_PTR;
}

void F_FontGetUvs(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = TextureFont(args);
  if (!font) return;
  const TexturePageEntry* e = font->GetPageEntry();
  const CTexture* t = e ? Texture_GetForDraw(e->texture) : nullptr;
  // Without a page entry, a texture or a usable size there is nothing to divide by, so the answer
  // is the whole texture, 0,0 to 1,1.
  if (!t || t->width <= 0 || t->height <= 0) {
    const double whole[4] = {0, 0, 1, 1};
    Array_CreateFromReals(result, 4, whole);
    return;
  }
  // The sizes are widened to double first so the divisions below keep their fractions. An entry at
  // x 64 that is 128 wide on a texture 512 wide gives 0.125 and 0.375.
  const double w = t->width, h = t->height;
  const double uvs[4] = {e->x / w, e->y / h, (e->x + e->width) / w, (e->y + e->height) / h};
  Array_CreateFromReals(result, 4, uvs);
}

// A character argument: a number is the code, a string its first character.
int32_t CharacterArg(RValue* args, int32_t i) {
  // The kind is tested first so that a string such as "7" means the character 7 (code 55), while
  // the number 7 means code 7. A null string gives 0.
  if (RValue_GetKind(&args[i]) == VALUE_STRING) {
    const char* text = Arg_GetString(args, i);
    return text ? static_cast<int32_t>(UTF8_ReadChar(&text)) : 0;
  }
  return Arg_GetInt32(args, i);
}

void F_FontCacheGlyph(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const CFontCV* font = TextureFont(args);
  if (!font) return;
  const FontGlyph* g = font->GetGlyph(CharacterArg(args, 1));
  // A character the font has no glyph for returns without a struct, so the result stays as it was
  // handed in.
  if (!g) return;
  int32_t px = 0, py = 0;
  PageOrigin(font, &px, &py);
  TGObjectBase* out = RValue_InitStruct(result);
  out->SetPropReal("x", g->x + px, 0);
  out->SetPropReal("y", g->y + py, 0);
}

// One member of "glyphs": named by the character as UTF-8.
void AddGlyph(TGObjectBase* glyphs, const CFontCV* font, const FontGlyph* g, int32_t px, int32_t py) {
  // The buffer starts as zeros and a UTF-8 character takes at most four bytes, so the name always
  // ends in a zero byte that nobody has to write. Character 65 gives "A".
  char name[8] = {};
  char* cursor = name;
  UTF8_WriteChar(&cursor, g->character);
  RValue member;
  // The local value is made a known undefined before the struct is put into it; kerning, effects
  // and glyphs below are prepared in the same way.
  member.flags = 0;
  RValue_InitUndefined(&member);
  TGObjectBase* s = RValue_InitStruct(&member);
  // In a font made from a sprite the glyph's w is a frame number and not a width, so such a member
  // holds only "char" and no rectangle.
  if (font->m_sprite >= 0) {
    s->SetPropReal("char", g->w, 0);  // the sprite frame that draws it
  } else {
    s->SetPropReal("char", g->character, 0);
    s->SetPropReal("x", g->x + px, 0);
    s->SetPropReal("y", g->y + py, 0);
    s->SetPropReal("w", g->w, 0);
    s->SetPropReal("h", g->h, 0);
    s->SetPropReal("shift", g->shift, 0);
    s->SetPropReal("offset", g->offset, 0);
    if (g->kerningCount > 0) {
      std::vector<double> pairs;
      for (int32_t k = 0; k < g->kerningCount; ++k) {
        // The pairs are laid flat, character then amount, so kerning of -1 with 65 and -2 with 86
        // reads as [65, -1, 86, -2]. A glyph without kerning has no "kerning" member at all.
        pairs.push_back(g->Kerning()[k].character);
        pairs.push_back(g->Kerning()[k].amount);
      }
      RValue kerning;
      kerning.flags = 0;
      RValue_InitUndefined(&kerning);
      Array_CreateFromReals(&kerning, static_cast<int32_t>(pairs.size()), pairs.data());
      s->SetProp("kerning", &kerning, 0);
      // The local value is released once it has been set as a property; each SetProp in this file
      // that takes a local value is followed by such a free.
      RValue_Free(&kerning);
    }
  }
  glyphs->SetProp(name, &member, 0);
  RValue_Free(&member);
}

void F_FontGetInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CFontCV* font = FontArg(args, 0);
  // An empty slot returns before any struct is made, so the script must be ready for a result that
  // is not a struct.
  if (!font) return;
  const TexturePageEntry* e = font->GetPageEntry();
  TGObjectBase* out = RValue_InitStruct(result);
  out->SetPropReal("ascenderOffset", font->m_ascenderOffset, 0);
  out->SetPropReal("ascender", font->m_ascender, 0);
  out->SetPropReal("size", font->GetSize(), 0);
  out->SetPropReal("spriteIndex", font->m_sprite, 0);
  // This is a texture slot index as a number, not the handle that font_get_texture gives for the
  // same font.
  out->SetPropReal("texture", e ? e->texture : font->GetTexture(), 0);
  out->SetPropString("name", font->GetName().c_str(), 0);
  out->SetPropBool("bold", font->GetBold(), 0);
  out->SetPropBool("italic", font->GetItalic(), 0);
  out->SetPropBool("freetype", font->IsFreeType(), 0);
  out->SetPropBool("sdfEnabled", font->IsSDF(), 0);
  out->SetPropBool("effectsEnabled", font->m_effects.enabled, 0);
  out->SetPropReal("sdfSpread", font->GetSDFSpread(), 0);
  RValue effects;
  effects.flags = 0;
  RValue_InitUndefined(&effects);
  Font_GetEffectParams(font->m_effects, &effects);
  out->SetProp("effectParams", &effects, 0);
  RValue_Free(&effects);

  RValue glyphs;
  glyphs.flags = 0;
  RValue_InitUndefined(&glyphs);
  TGObjectBase* table = RValue_InitStruct(&glyphs);
  int32_t px = 0, py = 0;
  // The origin is the same for the whole font, so it is worked out once and passed to each
  // AddGlyph call.
  PageOrigin(font, &px, &py);
  for (int32_t i = 0; i < font->GlyphCount(); ++i) AddGlyph(table, font, font->GlyphAt(i), px, py);
  out->SetProp("glyphs", &glyphs, 0);
  RValue_Free(&glyphs);
}

const BuiltinFunctionEntry kResourceFontBuiltins[] = {
    {"font_add", F_FontAdd, 6},
    {"font_add_enable_aa", F_FontAddEnableAa, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAa, 0},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontname, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_set_cache_size", F_FontSetCacheSize, 2},
};

const BuiltinFunctionEntry kFontInfoBuiltins[] = {
    {"font_get_texture", F_FontGetTexture, 1},
    {"font_get_uvs", F_FontGetUvs, 2},
    {"font_cache_glyph", F_FontCacheGlyph, 2},
    {"font_get_info", F_FontGetInfo, 1},
};

}  // namespace

// The functions above have no linkage outside this file, so scripts reach them by name only after
// their table has been added by one of these two calls.
void ResourceFont_RegisterFunctions() { Function_AddTable(kResourceFontBuiltins); }
void GraphicsFontInfo_RegisterFunctions() { Function_AddTable(kFontInfoBuiltins); }

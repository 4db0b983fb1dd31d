// Glyphs from the system's fonts (see Dialog_Fonts.h): fontconfig ranks the
// fonts, FreeType draws the glyphs.
#include "Dialog/Dialog_Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <string>
#include <utility>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// One font of the ranking: where it is and what it covers.
struct Candidate {
  std::string file;
  int index = 0;
  FcCharSet* charset = nullptr;  // owned by the font set
};

// The outline fonts without colour tables of `config`, best first; empty
// when fontconfig has no fonts here. `set` keeps the character sets alive.
std::vector<Candidate> RankFonts(FcConfig* config, FcFontSet** set) {
  std::vector<Candidate> fonts;
  *set = nullptr;
  if (!config) return fonts;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!pattern) return fonts;
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Not trimmed: a colour font passed over below may cover all that a later
  // outline font has.
  *set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!*set) return fonts;
  for (int i = 0; i < (*set)->nfont; ++i) {
    FcPattern* font = (*set)->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    FcBool scalable = FcFalse, colour = FcFalse;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) continue;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
    if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    fonts.push_back({reinterpret_cast<const char*>(file), index, charset});
  }
  return fonts;
}

// The glyph as coverage; false when the font gives no drawable glyph for it.
bool Render(FT_Face face, uint32_t codePoint, DialogGlyph* out) {
  const FT_UInt index = FT_Get_Char_Index(face, codePoint);
  if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return false;
  out->codePoint = codePoint;
  out->width = static_cast<int>(bitmap.width);
  out->height = static_cast<int>(bitmap.rows);
  out->left = face->glyph->bitmap_left;
  out->top = face->glyph->bitmap_top;
  out->advance = static_cast<int>((face->glyph->advance.x + 63) >> 6);
  out->coverage.assign(static_cast<size_t>(out->width) * out->height, 0);
  for (int y = 0; y < out->height; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    for (int x = 0; x < out->width; ++x) {
      const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
      out->coverage[static_cast<size_t>(y) * out->width + x] =
          mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
    }
  }
  return true;
}

}  // namespace

std::vector<DialogGlyph> Dialog_RenderSystemGlyphs(const std::vector<uint32_t>& codePoints, int pixelHeight) {
  std::vector<DialogGlyph> glyphs;
  if (codePoints.empty() || pixelHeight < 1) return glyphs;
  // fontconfig's configuration and font list, read for this call (about
  // 10 ms) and let go after it: fontconfig's process-wide default, once
  // started, is never wholly freed.
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcFontSet* set = nullptr;
  const std::vector<Candidate> fonts = RankFonts(config, &set);
  // Each code point to the first font that has it, the font's code points in
  // the order asked.
  std::map<size_t, std::vector<std::pair<size_t, uint32_t>>> byFont;
  for (size_t i = 0; i < codePoints.size(); ++i) {
    for (size_t f = 0; f < fonts.size(); ++f) {
      if (FcCharSetHasChar(fonts[f].charset, codePoints[i])) {
        byFont[f].emplace_back(i, codePoints[i]);
        break;
      }
    }
  }
  std::vector<DialogGlyph> made(codePoints.size());
  std::vector<bool> done(codePoints.size(), false);
  FT_Library library = nullptr;
  if (!byFont.empty() && FT_Init_FreeType(&library) == 0) {
    for (const auto& [f, wanted] : byFont) {
      FT_Face face = nullptr;
      if (FT_New_Face(library, fonts[f].file.c_str(), fonts[f].index, &face) != 0) continue;
      if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelHeight)) == 0) {
        for (const auto& [at, codePoint] : wanted) done[at] = Render(face, codePoint, &made[at]);
      }
      FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
  }
  if (set) FcFontSetDestroy(set);
  if (config) FcConfigDestroy(config);
  for (size_t i = 0; i < made.size(); ++i) {
    if (done[i]) glyphs.push_back(std::move(made[i]));
  }
  return glyphs;
}

size_t Dialog_NextCodePoint(std::string_view text, size_t at, uint32_t* codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  *codePoint = kReplacement;
  if (lead < 0x80) {
    *codePoint = lead;
    return at + 1;
  }
  int extra = 0;
  uint32_t value = 0, least = 0;
  if (lead >= 0xC2 && lead < 0xE0) {
    extra = 1, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    extra = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return at + 1;
  }
  if (at + extra >= text.size()) return at + 1;  // cut short
  for (int i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return at + 1;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return at + 1;
  *codePoint = value;
  return at + 1 + extra;
}

// Glyphs from the system's fonts (see Dialog_Fonts.h): fontconfig ranks the
// fonts, FreeType draws the glyphs, FriBidi orders right-to-left lines and
// HarfBuzz shapes them.
#include "Dialog/Dialog_Fonts.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
// The longest line laid out as it reads (characters); a longer one is drawn
// in logical order.
constexpr size_t kMaxShapedLine = 1 << 20;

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

// The font's glyph `index` as coverage; false when it gives nothing drawable.
bool RenderIndex(FT_Face face, FT_UInt index, DialogGlyph* out) {
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return false;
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

// The glyph of a character as coverage; false when the font has none.
bool Render(FT_Face face, uint32_t codePoint, DialogGlyph* out) {
  const FT_UInt index = FT_Get_Char_Index(face, codePoint);
  if (index == 0 || !RenderIndex(face, index, out)) return false;
  out->codePoint = codePoint;
  return true;
}

// The fonts of one layout, each opened once at the layout's size.
class OpenFonts {
 public:
  OpenFonts(const std::vector<Candidate>& fonts, int pixelHeight) : m_fonts(fonts), m_pixelHeight(pixelHeight) {}
  ~OpenFonts() {
    for (auto& [f, open] : m_open) {
      if (open.shaper) hb_font_destroy(open.shaper);
      if (open.face) FT_Done_Face(open.face);
    }
    if (m_library) FT_Done_FreeType(m_library);
  }
  OpenFonts(const OpenFonts&) = delete;
  OpenFonts& operator=(const OpenFonts&) = delete;

  // Font `f` of the ranking, or nulls when it cannot be opened.
  std::pair<FT_Face, hb_font_t*> Get(size_t f) {
    if (const auto it = m_open.find(f); it != m_open.end()) return {it->second.face, it->second.shaper};
    Open& open = m_open[f];
    if (!m_library && FT_Init_FreeType(&m_library) != 0) m_library = nullptr;
    if (!m_library || FT_New_Face(m_library, m_fonts[f].file.c_str(), m_fonts[f].index, &open.face) != 0) {
      open.face = nullptr;
      return {nullptr, nullptr};
    }
    if (FT_Set_Pixel_Sizes(open.face, 0, static_cast<FT_UInt>(m_pixelHeight)) != 0) {
      FT_Done_Face(open.face);
      open.face = nullptr;
      return {nullptr, nullptr};
    }
    // Positions in 26.6 pixels of the face's size.
    open.shaper = hb_ft_font_create_referenced(open.face);
    return {open.face, open.shaper};
  }

 private:
  struct Open {
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
  };
  const std::vector<Candidate>& m_fonts;
  int m_pixelHeight;
  FT_Library m_library = nullptr;
  std::map<size_t, Open> m_open;
};

// Pixels from 26.6.
int Pixels(hb_position_t v) { return static_cast<int>(std::lround(v / 64.0)); }

// A character that belongs with the one before it: a combining mark, or a
// joiner that steers the letters around it.
bool Attaches(uint32_t c) {
  if (c == 0x200C || c == 0x200D) return true;
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return false;
  }
}

// One run of a line: characters [start, end) at one embedding level in one
// font (-1: the caller's own).
struct Run {
  size_t start = 0, end = 0;
  FriBidiLevel level = 0;
  int font = -1;
};

// The runs in the order shown (rule L2 of the bidirectional algorithm):
// from the highest level down to the lowest odd one, every stretch of runs
// at that level or above is reversed.
void ReorderRuns(std::vector<Run>* runs) {
  int highest = 0, lowestOdd = 256;
  for (const Run& r : *runs) {
    highest = std::max<int>(highest, r.level);
    if (r.level % 2 == 1) lowestOdd = std::min<int>(lowestOdd, r.level);
  }
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (size_t i = 0; i < runs->size();) {
      if ((*runs)[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < runs->size() && (*runs)[j].level >= level) ++j;
      std::reverse(runs->begin() + static_cast<ptrdiff_t>(i), runs->begin() + static_cast<ptrdiff_t>(j));
      i = j;
    }
  }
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

bool Dialog_HasRightToLeft(const std::vector<uint32_t>& line) {
  for (const uint32_t c : line) {
    const FriBidiCharType type = fribidi_get_bidi_type(c);
    if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) return true;
  }
  return false;
}

DialogShaping Dialog_ShapeLines(const std::vector<std::vector<uint32_t>>& lines, int pixelHeight,
                                const std::function<bool(uint32_t)>& own) {
  DialogShaping out;
  out.lines.resize(lines.size());
  if (lines.empty() || pixelHeight < 1) return out;
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcFontSet* set = nullptr;
  const std::vector<Candidate> fonts = RankFonts(config, &set);
  {
    OpenFonts open(fonts, pixelHeight);
    // Each glyph of a font at one offset and advance once.
    std::map<std::tuple<int, uint32_t, int, int, int>, int> made;
    hb_buffer_t* buffer = hb_buffer_create();
    for (size_t n = 0; n < lines.size(); ++n) {
      const std::vector<uint32_t>& line = lines[n];
      std::vector<DialogPiece>& pieces = out.lines[n];
      if (line.size() > kMaxShapedLine) {
        // Left in logical order, its characters drawn one by one.
        for (const uint32_t c : line) pieces.push_back({c, -1});
        continue;
      }
      const auto length = static_cast<FriBidiStrIndex>(line.size());
      if (length == 0) continue;
      // Each character's font.
      std::vector<int> fontOf(static_cast<size_t>(length), -1);
      for (FriBidiStrIndex i = 0; i < length; ++i) {
        const uint32_t c = line[static_cast<size_t>(i)];
        if (i > 0 && Attaches(c)) {
          fontOf[static_cast<size_t>(i)] = fontOf[static_cast<size_t>(i) - 1];
          continue;
        }
        if (own(c)) continue;
        for (size_t f = 0; f < fonts.size(); ++f) {
          if (FcCharSetHasChar(fonts[f].charset, c)) {
            fontOf[static_cast<size_t>(i)] = static_cast<int>(f);
            break;
          }
        }
      }
      // Each character's embedding level.
      std::vector<FriBidiCharType> types(static_cast<size_t>(length));
      std::vector<FriBidiBracketType> brackets(static_cast<size_t>(length));
      std::vector<FriBidiLevel> levels(static_cast<size_t>(length), 0);
      fribidi_get_bidi_types(line.data(), length, types.data());
      fribidi_get_bracket_types(line.data(), length, types.data(), brackets.data());
      FriBidiParType direction = FRIBIDI_PAR_ON;
      if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &direction, levels.data()) == 0) {
        std::fill(levels.begin(), levels.end(), 0);
      }
      std::vector<Run> runs;
      for (FriBidiStrIndex i = 0; i < length; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (runs.empty() || runs.back().level != levels[k] || runs.back().font != fontOf[k]) {
          runs.push_back({k, k, levels[k], fontOf[k]});
        }
        runs.back().end = k + 1;
      }
      ReorderRuns(&runs);
      for (const Run& r : runs) {
        const bool rightToLeft = r.level % 2 == 1;
        FT_Face face = nullptr;
        hb_font_t* shaper = nullptr;
        if (r.font >= 0) std::tie(face, shaper) = open.Get(static_cast<size_t>(r.font));
        if (!shaper) {
          // The caller's own characters, mirrored and in reverse when the
          // run reads from the right.
          for (size_t k = 0; k < r.end - r.start; ++k) {
            uint32_t c = line[rightToLeft ? r.end - 1 - k : r.start + k];
            FriBidiChar mirrored = 0;
            if (rightToLeft && fribidi_get_mirror_char(c, &mirrored)) c = mirrored;
            pieces.push_back({c, -1});
          }
          continue;
        }
        hb_buffer_clear_contents(buffer);
        // The whole line as context, so that a letter joins across the run's ends.
        hb_buffer_add_codepoints(buffer, line.data(), length, static_cast<unsigned>(r.start),
                                 static_cast<int>(r.end - r.start));
        hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(shaper, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* place = hb_buffer_get_glyph_positions(buffer, &count);
        // HarfBuzz gives a right-to-left run's glyphs left to right already.
        for (unsigned g = 0; g < count; ++g) {
          const int dx = Pixels(place[g].x_offset), dy = Pixels(place[g].y_offset);
          const int advance = Pixels(place[g].x_advance);
          const auto key = std::make_tuple(r.font, info[g].codepoint, dx, dy, advance);
          auto found = made.find(key);
          if (found == made.end()) {
            DialogGlyph glyph;
            if (!RenderIndex(face, info[g].codepoint, &glyph)) glyph = DialogGlyph{};
            glyph.codePoint = 0;
            glyph.left += dx;
            glyph.top += dy;
            glyph.advance = advance;
            found = made.emplace(key, static_cast<int>(out.glyphs.size())).first;
            out.glyphs.push_back(std::move(glyph));
          }
          pieces.push_back({0, found->second});
        }
      }
    }
    hb_buffer_destroy(buffer);
  }
  if (set) FcFontSetDestroy(set);
  if (config) FcConfigDestroy(config);
  return out;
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

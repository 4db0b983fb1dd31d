// The text engine (see Graphics_Text.h).
//
// Sections: text state; splitting and measuring; the line emitters of
// CFontCV; the four drawing routines. The block layout of text tracks is in
// Graphics_TextBlock.cpp.
#include "Graphics/Graphics_Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <thread>

#include "Base/Base_Console.h"
#include "Base/Base_UTF8.h"
#include "Code/Code_Convert.h"
#include "Font/Font_Main.h"
#include "Font/Font_SDF.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sprite/Sprite_Class.h"

// ---------------------------------------------------------------------------
// Text state

namespace {

int32_t s_font = -1;
int32_t s_halign = 0;
int32_t s_valign = 0;
// Owned here and destroyed only by GR_Text_Reset: never by a static
// destructor at exit, which could run after the texture table it releases
// into is gone.
CFontCV* s_defaultFont = nullptr;

// Made on first need. A font that could not be made (no device yet to take
// its texture) is tried again at the next text.
CFontCV* DefaultFont() {
  if (!s_defaultFont) {
    auto font = std::make_unique<CFontCV>(Font_DefaultDescription());
    if (font->IsValid()) s_defaultFont = font.release();
  }
  return s_defaultFont;
}

int32_t AlignValue(int32_t value) { return value == 1 || value == 2 ? value : 0; }

// The split lines of the drawing and measuring routines, which run many
// times a frame: one list, kept between calls, so a text of a few characters
// costs no allocation, and a text drawn again unwrapped (a bordered text is
// drawn nine times in a row) keeps its lines. Made on first need and, like
// the default font, released only by GR_Text_Reset. An operation that starts
// while the list is in use (none does today) and any other thread get a list
// of their own.
struct SharedLines {
  TStringList list;
  std::string source;     // the text the lines came from
  bool unwrapped = false;  // split without a wrap width: the lines need no font
};
SharedLines* s_shared = nullptr;
bool s_sharedBusy = false;
// A list grown past this by one long text gives its memory back after it.
constexpr size_t kSharedKeep = 4096;

class ScratchLines {
 public:
  ScratchLines() {
    if (!OnFirstThread() || s_sharedBusy) return;
    if (!s_shared) s_shared = new SharedLines;
    s_sharedBusy = true;
    m_shared = s_shared;
    m_list = &m_shared->list;
  }
  ~ScratchLines() {
    if (!m_shared) return;
    if (m_list->buffer.capacity() > kSharedKeep || m_list->lines.capacity() > kSharedKeep) *m_shared = SharedLines();
    s_sharedBusy = false;
  }
  ScratchLines(const ScratchLines&) = delete;
  ScratchLines& operator=(const ScratchLines&) = delete;

  // GR_Text_SplitLines into this list.
  void Split(const char* text, int32_t wrapWidth) {
    if (!text) text = "";
    if (!m_shared) {
      GR_Text_SplitLines(text, wrapWidth, m_list);
      return;
    }
    const bool unwrapped = wrapWidth < 0;
    if (unwrapped && m_shared->unwrapped && m_shared->source == text) return;
    GR_Text_SplitLines(text, wrapWidth, m_list);
    m_shared->unwrapped = unwrapped && std::strlen(text) <= kSharedKeep;
    if (m_shared->unwrapped) m_shared->source = text;
  }

  TStringList* operator->() { return m_list; }

 private:
  // The thread that used the shared list first is the one that keeps it.
  static bool OnFirstThread() {
    static const std::thread::id s_owner = std::this_thread::get_id();
    return std::this_thread::get_id() == s_owner;
  }
  SharedLines* m_shared = nullptr;
  TStringList m_own;
  TStringList* m_list = &m_own;
};

}  // namespace

bool GR_Text_IsBlank(uint32_t c) {
  if (c == 0 || (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0x1680 || c == 0x180E) return true;
  if (c >= 0x2000 && c <= 0x200D) return c != 0x2007;
  return c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

void GR_Text_SetFont(int32_t index) {
  if (Font_Exists(index)) {
    s_font = index;
    return;
  }
  DefaultFont();
  s_font = -1;
}

void GR_Text_SetHAlign(int32_t value) { s_halign = AlignValue(value); }
void GR_Text_SetVAlign(int32_t value) { s_valign = AlignValue(value); }
int32_t GR_Text_GetFont() { return s_font; }
int32_t GR_Text_GetHAlign() { return s_halign; }
int32_t GR_Text_GetVAlign() { return s_valign; }

CFontCV* GR_Text_ResolveFont() {
  if (CFontCV* f = Font_Get(s_font)) return f;
  return DefaultFont();
}

void GR_Text_ResetState() {
  s_font = -1;
  s_halign = 0;
  s_valign = 0;
  GR_Draw_SetDefaultColour();
  GR_Draw_Set_Alpha(1);
}

void GR_Text_Reset() {
  delete s_defaultFont;
  s_defaultFont = nullptr;
  if (!s_sharedBusy) {
    delete s_shared;
    s_shared = nullptr;
  }
  GR_Text_ResetState();
}

void Draw_SetFont_Fast(int32_t index) { GR_Text_SetFont(index); }
void Draw_SetHAlign_Fast(int32_t value) { GR_Text_SetHAlign(value); }
void Draw_SetVAlign_Fast(int32_t value) { GR_Text_SetVAlign(value); }

// ---------------------------------------------------------------------------
// Splitting and measuring

namespace {

constexpr uint32_t kCR = 13;
constexpr uint32_t kLF = 10;
constexpr uint32_t kSpace = 0x20;
// The wrap width that means no wrapping.
constexpr int64_t kNoWrap = 10000000;

bool IsBreak(uint32_t c) { return c == kCR || c == kLF; }

// The text as 32-bit characters followed by a 0; the count before it.
int32_t Decode(const char* text, std::vector<uint32_t>* out) {
  out->clear();
  if (!text) text = "";
  out->reserve(std::strlen(text) + 1);  // at least one byte a character
  for (const char* p = text; *p != 0;) {
    const auto b = static_cast<uint8_t>(*p);
    if (b < 0x80) {  // the common case, read here in line
      out->push_back(b);
      ++p;
    } else {
      out->push_back(UTF8_ReadChar(&p));
    }
  }
  const auto n = static_cast<int32_t>(out->size());
  out->push_back(0);
  return n;
}

void Append(TStringList* list, int32_t start) {
  TextLine line;
  line.text = list->buffer.data() + start;
  list->lines.push_back(line);
}

int32_t Advance(const CFontCV* font, uint32_t c) {
  return font ? font->GetAdvance(static_cast<int32_t>(c)) : 0;
}

}  // namespace

void GR_Text_SplitLines(const char* text, int32_t wrapWidth, TStringList* list) {
  list->Clear();
  std::vector<uint32_t>& c = list->buffer;
  const int32_t n = Decode(text, &c);
  // Lines point into the buffer, which no longer grows.
  const CFontCV* font = GR_Text_ResolveFont();
  const bool wrap = wrapWidth >= 0;
  const int64_t w = wrap ? wrapWidth : kNoWrap;
  int32_t start = 0, pos = 0;
  while (start < n) {
    if (!wrap) {
      while (pos < n && !IsBreak(c[pos])) ++pos;
    } else {
      int64_t sum = 0;
      // Leading spaces stay in the line but count.
      while (pos < n && sum < w && c[pos] == kSpace) {
        sum += Advance(font, kSpace);
        ++pos;
      }
      while (pos < n && sum < w && !IsBreak(c[pos])) {
        sum += Advance(font, c[pos]);
        ++pos;
      }
      // The character that overflowed leaves the line.
      if (sum > w) --pos;
    }
    if (IsBreak(c[pos])) {
      const uint32_t other = c[pos] == kCR ? kLF : kCR;
      c[pos] = 0;
      Append(list, start);
      if (c[pos + 1] == other) ++pos;
    } else if (!wrap) {
      Append(list, start);  // the end of the text
    } else {
      if (pos == start) {
        g_pOutputConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text ? text : "",
                                 static_cast<int32_t>(w), "");
        break;
      }
      if (pos < n && !GR_Text_IsBlank(c[pos])) {
        int32_t space = pos - 1;
        while (space > start && c[space] != kSpace) --space;
        if (space > start) {
          pos = space;
        } else {
          // One word wider than the width stays whole on its line.
          while (!GR_Text_IsBlank(c[pos])) ++pos;
        }
      }
      int32_t end = pos;
      while (end > start && GR_Text_IsBlank(c[end - 1])) --end;
      c[end] = 0;
      c[pos] = 0;
      Append(list, start);
    }
    start = pos = pos + 1;
  }
}

int32_t GR_Text_Width(const char* text, int32_t wrapWidth) {
  const CFontCV* font = GR_Text_ResolveFont();
  if (!font) return 0;
  ScratchLines list;
  list.Split(text, wrapWidth);
  int32_t widest = 0;
  for (const TextLine& line : list->lines) widest = std::max(widest, font->MeasureLine(line.text, 0));
  return widest;
}

int32_t GR_Text_Height(const char* text, int32_t separation, int32_t wrapWidth) {
  const CFontCV* font = GR_Text_ResolveFont();
  if (!font) return 0;
  ScratchLines list;
  list.Split(text, wrapWidth);
  if (list->lines.empty()) return 0;
  const int64_t l = font->GetLineHeight();
  const int64_t s = separation < 0 ? l : separation;
  return static_cast<int32_t>(l + s * (list->Count() - 1));
}

// ---------------------------------------------------------------------------
// Line emitters

namespace {

struct TextVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TextVertex) == 24);

// The four corner colours of a glyph quad: the colour with the alpha byte,
// each corner's number coded in red and blue when corner ids are on.
void GlyphCornerColours(uint32_t colour, float alpha, uint32_t out[4]) {
  const double a = std::trunc(double(alpha) * 255.0);
  const uint32_t byte = a >= 255 ? 255u : a <= 0 || std::isnan(a) ? 0u : uint32_t(a);
  const uint32_t c = (colour & 0xFFFFFFu) | (byte << 24);
  if (!g_ShaderCornerIds) {
    out[0] = out[1] = out[2] = out[3] = c;
    return;
  }
  out[0] = c & ~0x10001u;
  out[1] = (c & ~0x10000u) | 1u;
  out[2] = (c & ~1u) | 0x10000u;
  out[3] = c | 0x10001u;
}

// The texture the font's glyphs are drawn from and where its image starts.
struct GlyphSource {
  const CTexture* texture = nullptr;
  float pageX = 0, pageY = 0;
};

GlyphSource SourceOf(const CFontCV& font) {
  GlyphSource s;
  if (const TexturePageEntry* e = font.GetPageEntry()) {
    s.texture = Texture_GetForDraw(e->texture);
    s.pageX = e->x;
    s.pageY = e->y;
  } else {
    s.texture = Texture_GetForDraw(font.GetTexture());
  }
  if (s.texture && !s.texture->texture) s.texture = nullptr;
  return s;
}

// A glyph with pixels to draw; a glyph-cache glyph that found no cell
// (x = y = -1) draws nothing but still advances.
bool HasImage(const CFontCV& font, const FontGlyph& g) { return g.w * g.h > 0 && !(font.IsFreeType() && g.x < 0); }

float SDFInset(const CFontCV& font) { return font.IsSDF() ? static_cast<float>(font.GetSDFSpread()) : 0.0f; }

// Writes one glyph quad (corners top-left, top-right, bottom-right,
// bottom-left) with its texture rectangle; false when the builder refused.
bool EmitQuad(const GlyphSource& src, const float corners[8], const FontGlyph& g, float inset,
              const uint32_t colours[4]) {
  auto* v = reinterpret_cast<TextVertex*>(
      VertexBuilder_AllocVerts(ePrim_TriangleList, src.texture->texture, eVertexFormat_TexColour, 6));
  if (!v) return false;
  const float gx = src.pageX + g.x, gy = src.pageY + g.y;
  const float u0 = (gx - 1 - inset) * src.texture->invGpuWidth;
  const float v0 = (gy - 1 - inset) * src.texture->invGpuHeight;
  const float u1 = (gx - 1 + float(g.w) + 2 + inset) * src.texture->invGpuWidth;
  const float v1 = (gy - 1 + float(g.h) + 2 + inset) * src.texture->invGpuHeight;
  const float us[4] = {u0, u1, u1, u0};
  const float vs[4] = {v0, v0, v1, v1};
  const float z = Graphics_GetDrawDepth();
  static constexpr int kOrder[6] = {0, 1, 2, 2, 3, 0};
  for (int i = 0; i < 6; ++i) {
    const int k = kOrder[i];
    v[i] = TextVertex{us[k], vs[k], colours[k], corners[2 * k], corners[2 * k + 1], z};
  }
  return true;
}

// The kerning move before `glyph` after the character `previous` (0: none).
float KerningAmount(const CFontCV* font, uint32_t previous, const FontGlyph* glyph) {
  if (previous == 0 || glyph->kerningCount <= 0) return 0;
  const FontKerning* k = Font_FindKerning(font, static_cast<int32_t>(previous), glyph);
  return k ? static_cast<float>(k->amount) : 0.0f;
}

// Draws glyph g of a line with the pen at (x, y) and the font's scale; false
// when the line must stop: the glyph cache has no texture after bringing the
// glyph in (which may give it a new one, hence src is refreshed), or the
// builder refused the quad. t is the distance-field inset, i the UV inset.
// Kept inline: it runs once a glyph.
[[gnu::always_inline]] inline bool DrawLineGlyph(const CFontCV& font, GlyphSource& src, const FontGlyph& g, float x, float y, float scaleX,
                   float scaleY, float t, float i, const uint32_t colours[4]) {
  if (!HasImage(font, g)) return true;
  if (font.IsFreeType() && !(src = SourceOf(font)).texture) return false;
  const float left = (float(g.offset) - t) * scaleX + x - 1 - i;
  const float right = (float(g.offset) - t) * scaleX + x - 1 + float(g.w + 2) * scaleX + i;
  const float top = y - 1 - t - i;
  const float bottom = y - 1 - t + float(g.h + 2) * scaleY + i;
  const float corners[8] = {left, top, right, top, right, bottom, left, bottom};
  return EmitQuad(src, corners, g, i, colours);
}

float Radians(float degrees) { return degrees * 0.017453292f; }

// Colour fraction p / w along a line; a line of no width starts every glyph
// at the left colours.
float Fraction(float p, int32_t w) { return w != 0 ? p / static_cast<float>(w) : 0.0f; }

// The corner colours of a glyph from p to p + step along a line of a
// four-colour gradient: c1 to c2 along the top, c4 to c3 along the bottom.
struct GradientCorners {
  uint32_t tl, tr, br, bl;
};
GradientCorners GlyphGradient(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float p, float step,
                              int32_t lineWidth) {
  const float fl = Fraction(p, lineWidth), fr = Fraction(p + step, lineWidth);
  return {Colour_Merge(c1, c2, fl), Colour_Merge(c1, c2, fr), Colour_Merge(c4, c3, fr), Colour_Merge(c4, c3, fl)};
}

}  // namespace

void CFontCV::DrawLine(float x, float y, const uint32_t* text, uint32_t colour, float alpha) const {
  if (!text) return;
  y -= static_cast<float>(m_ascenderOffset) * m_scaleY;
  uint32_t colours[4];
  GlyphCornerColours(colour, alpha, colours);
  if (m_sprite >= 0) {
    CSprite* sprite = Sprite_Get(m_sprite);
    for (const uint32_t* p = text; *p != 0; ++p) {
      const FontGlyph* g = GetGlyph(static_cast<int32_t>(*p));
      if (!g) continue;
      if (*p != kSpace) SpriteDraw(sprite, g->w, x + float(g->offset) * m_scaleX, y, m_scaleX, m_scaleY, 0, colour, alpha);
      x += float(g->shift) * m_scaleX;
    }
    return;
  }
  GlyphSource src = SourceOf(*this);
  // A glyph cache may get its texture with its first glyph.
  if (!src.texture && !m_freeType) return;
  const float t = SDFInset(*this), i = m_uvInset;
  uint32_t previous = 0;
  for (const uint32_t* p = text; *p != 0; ++p) {
    const FontGlyph* g = GetGlyph(static_cast<int32_t>(*p));
    if (!g) {
      previous = 0;
      continue;
    }
    x += KerningAmount(this, previous, g) * m_scaleX;
    if (!DrawLineGlyph(*this, src, *g, x, y, m_scaleX, m_scaleY, t, i, colours)) return;
    x += float(g->shift) * m_scaleX;
    previous = *p;
  }
}

void CFontCV::DrawLineColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, float alpha) const {
  if (!text) return;
  const int32_t lineWidth = MeasureLine(text, 0);
  y -= static_cast<float>(m_ascenderOffset) * m_scaleY;
  float p = 0;
  if (m_sprite >= 0) {
    CSprite* sprite = Sprite_Get(m_sprite);
    if (!sprite) return;
    x -= float(sprite->m_xOrigin) * m_scaleX;
    y -= float(sprite->m_yOrigin) * m_scaleY;
    for (const uint32_t* ch = text; *ch != 0; ++ch) {
      const FontGlyph* g = GetGlyph(static_cast<int32_t>(*ch));
      if (!g) continue;
      const float step = float(g->shift) * m_scaleX;
      if (*ch != kSpace) {
        const GradientCorners k = GlyphGradient(c1, c2, c3, c4, p, step, lineWidth);
        sprite->DrawGeneral(g->w, 0, 0, float(sprite->m_width), float(sprite->m_height), float(g->offset) * m_scaleX + x,
                            y, m_scaleX, m_scaleY, 0, k.tl, k.tr, k.br, k.bl, alpha);
      }
      x += step;
      p += step;
    }
    return;
  }
  const float t = SDFInset(*this);
  uint32_t previous = 0;
  for (const uint32_t* ch = text; *ch != 0; ++ch) {
    const FontGlyph* g = GetGlyph(static_cast<int32_t>(*ch));
    if (!g) {
      previous = 0;
      continue;
    }
    x += KerningAmount(this, previous, g) * m_scaleX;
    const float step = float(g->shift) * m_scaleX;
    if (HasImage(*this, *g)) {
      const GradientCorners k = GlyphGradient(c1, c2, c3, c4, p, step, lineWidth);
      const float left = float(g->x - 1), top = float(g->y - 1), w = float(g->w + 2), h = float(g->h + 2);
      const float at = float(g->offset) - t - 1 + x, atY = y - 1 - t;
      if (const TexturePageEntry* e = GetPageEntry()) {
        TPE_DrawGeneral(e, left, top, w, h, at, atY, m_scaleX, m_scaleY, 0, k.tl, k.tr, k.br, k.bl, alpha);
      } else {
        Texture_DrawGeneral(GetTexture(), left, top, w, h, at, atY, 1, 1, 0, k.tl, k.tr, k.br, k.bl, alpha);
      }
    }
    x += step;
    p += step;
    previous = *ch;
  }
}

namespace {

// Glyph-local points (lx along the baseline, ly downward) of a turned line.
struct Frame {
  float s, c, xs, ys;
  // The screen offset of a local point.
  float Dx(float lx, float ly) const { return lx * xs * c + ly * ys * s; }
  float Dy(float lx, float ly) const { return -lx * xs * s + ly * ys * c; }
};

Frame TurnedFrame(float angle, float xscale, float yscale) {
  Frame f{0, 1, xscale, yscale};
  // Nearly level lines are drawn level, with exact corners.
  if (std::fabs(angle) >= 0.001f) {
    const float r = Radians(angle);
    f.s = std::sin(r);
    f.c = std::cos(r);
  }
  return f;
}

}  // namespace

void CFontCV::DrawLineTransformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                                  uint32_t colour, float alpha) const {
  if (!text) return;
  const Frame f = TurnedFrame(angle, xscale, yscale);
  const auto ao = static_cast<float>(m_ascenderOffset);
  x -= ao * yscale * f.s;
  y -= ao * yscale * f.c;
  uint32_t colours[4];
  GlyphCornerColours(colour, alpha, colours);
  if (m_sprite >= 0) {
    CSprite* sprite = Sprite_Get(m_sprite);
    for (const uint32_t* p = text; *p != 0; ++p) {
      const FontGlyph* g = GetGlyph(static_cast<int32_t>(*p));
      if (!g) continue;
      if (*p != kSpace) {
        SpriteDraw(sprite, g->w, x + f.Dx(g->offset, 0), y + f.Dy(g->offset, 0), xscale, yscale, angle, colour,
                   alpha);
      }
      x += f.Dx(g->shift, 0);
      y += f.Dy(g->shift, 0);
    }
    return;
  }
  GlyphSource src = SourceOf(*this);
  // A glyph cache may get its texture with its first glyph.
  if (!src.texture && !m_freeType) return;
  const float t = SDFInset(*this), i = m_uvInset;
  const bool turned = f.s != 0;
  uint32_t previous = 0;
  for (const uint32_t* p = text; *p != 0; ++p) {
    const FontGlyph* g = GetGlyph(static_cast<int32_t>(*p));
    if (!g) {
      previous = 0;
      continue;
    }
    const float k = KerningAmount(this, previous, g);
    x += f.Dx(k, 0);
    y += f.Dy(k, 0);
    if (HasImage(*this, *g)) {
      if (m_freeType && !(src = SourceOf(*this)).texture) return;
      const float c = t + 1;
      const float lx = float(g->offset) - c, w = float(g->w + 2), h = float(g->h + 2);
      float q[8] = {x + f.Dx(lx, -c),     y + f.Dy(lx, -c),     x + f.Dx(lx + w, -c),     y + f.Dy(lx + w, -c),
                    x + f.Dx(lx + w, h - c), y + f.Dy(lx + w, h - c), x + f.Dx(lx, h - c), y + f.Dy(lx, h - c)};
      // The UV inset widens the quad: on its own sides when level, along the
      // screen diagonal when turned.
      const float dx[4] = {-i, turned ? -i : i, i, turned ? i : -i};
      const float dy[4] = {-i, -i, i, i};
      for (int n = 0; n < 4; ++n) {
        q[2 * n] += dx[n];
        q[2 * n + 1] += dy[n];
      }
      if (!EmitQuad(src, q, *g, i, colours)) return;
    }
    x += f.Dx(g->shift, 0);
    y += f.Dy(g->shift, 0);
    previous = *p;
  }
}

void CFontCV::DrawLineTransformedColour(float x, float y, const uint32_t* text, float xscale, float yscale,
                                        float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                        float alpha) const {
  if (!text) return;
  const Frame f = TurnedFrame(angle, xscale, yscale);
  const float radians = Radians(angle);
  const auto ao = static_cast<float>(m_ascenderOffset);
  x -= ao * yscale * f.s;
  y -= ao * yscale * f.c;
  const int32_t lineWidth = MeasureLine(text, 0);
  float p = 0;
  if (m_sprite >= 0) {
    CSprite* sprite = Sprite_Get(m_sprite);
    if (!sprite) return;
    x -= f.Dx(float(sprite->m_xOrigin), float(sprite->m_yOrigin));
    y -= f.Dy(float(sprite->m_xOrigin), float(sprite->m_yOrigin));
    for (const uint32_t* ch = text; *ch != 0; ++ch) {
      const FontGlyph* g = GetGlyph(static_cast<int32_t>(*ch));
      if (!g) continue;
      const float step = float(g->shift) * m_scaleX;
      if (*ch != kSpace) {
        const GradientCorners k = GlyphGradient(c1, c2, c3, c4, p, step, lineWidth);
        sprite->DrawGeneral(g->w, 0, 0, float(sprite->m_width), float(sprite->m_height), x + f.Dx(g->offset, 0),
                            y + f.Dy(g->offset, 0), xscale, yscale, angle, k.tl, k.tr, k.br, k.bl, alpha);
      }
      x += f.Dx(g->shift, 0);
      y += f.Dy(g->shift, 0);
      p += step;
    }
    return;
  }
  const float t = SDFInset(*this);
  uint32_t previous = 0;
  for (const uint32_t* ch = text; *ch != 0; ++ch) {
    const FontGlyph* g = GetGlyph(static_cast<int32_t>(*ch));
    if (!g) {
      previous = 0;
      continue;
    }
    const float k = KerningAmount(this, previous, g);
    x += f.Dx(k, 0);
    y += f.Dy(k, 0);
    const float step = float(g->shift) * m_scaleX;
    if (HasImage(*this, *g)) {
      const GradientCorners k = GlyphGradient(c1, c2, c3, c4, p, step, lineWidth);
      const float c = t + 1, lx = float(g->offset) - c;
      const float at = x + f.Dx(lx, -c), atY = y + f.Dy(lx, -c);
      const float left = float(g->x - 1), top = float(g->y - 1), w = float(g->w + 2), h = float(g->h + 2);
      if (const TexturePageEntry* e = GetPageEntry()) {
        TPE_DrawGeneral(e, left, top, w, h, at, atY, xscale, yscale, radians, k.tl, k.tr, k.br, k.bl, alpha);
      } else {
        Texture_DrawGeneral(GetTexture(), left, top, w, h, at, atY, xscale, yscale, radians, k.tl, k.tr, k.br, k.bl,
                            alpha);
      }
    }
    x += f.Dx(g->shift, 0);
    y += f.Dy(g->shift, 0);
    p += step;
    previous = *ch;
  }
}

void CFontCV::DrawLineSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                             float wordSpacing) const {
  if (!text) return;
  y += static_cast<float>(m_lineHeight - m_ascender - m_ascenderOffset) * m_scaleY;
  uint32_t colours[4];
  GlyphCornerColours(colour, alpha, colours);
  if (m_sprite >= 0) {
    CSprite* sprite = Sprite_Get(m_sprite);
    if (!sprite) return;
    x += float(sprite->m_xOrigin) * m_scaleX;
    y += float(sprite->m_yOrigin) * m_scaleY;
    for (const uint32_t* p = text; *p != 0; ++p) {
      const FontGlyph* g = GetGlyph(static_cast<int32_t>(*p));
      if (!g) continue;
      if (*p != kSpace) SpriteDraw(sprite, g->w, x + float(g->offset) * m_scaleX, y, m_scaleX, m_scaleY, 0, colour, alpha);
      x += float(g->shift) * m_scaleX + charSpacing;
      if (*p == kSpace) x += wordSpacing;
    }
    return;
  }
  GlyphSource src = SourceOf(*this);
  // A glyph cache may get its texture with its first glyph.
  if (!src.texture && !m_freeType) return;
  const float t = SDFInset(*this), i = m_uvInset;
  uint32_t previous = 0;
  for (const uint32_t* p = text; *p != 0; ++p) {
    const FontGlyph* g = GetGlyph(static_cast<int32_t>(*p));
    if (g) {
      x += KerningAmount(this, previous, g) * m_scaleX;
      if (!DrawLineGlyph(*this, src, *g, x, y, m_scaleX, m_scaleY, t, i, colours)) return;
      x += float(g->shift) * m_scaleX;
    }
    previous = g ? *p : 0;
    x += charSpacing;
    if (*p == kSpace) x += wordSpacing;
  }
}

// ---------------------------------------------------------------------------
// Drawing routines

namespace {

// The passes of one text: the shadow pass first when the font's effects ask
// for one; SDF fonts switch shaders around each pass.
template <typename DrawPass>
void ForEachPass(const CFontCV* font, const FontEffectSettings* effects, DrawPass draw) {
  const bool shadow = Font_EffectPassNeeded(font, effects);
  for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
    const bool shadowPass = pass == 0;
    if (font->IsSDF()) Font_BeginSDF(font, shadowPass, effects);
    draw(shadowPass);
    if (font->IsSDF()) Font_EndSDF();
  }
}

// The integer division of the alignment rules (toward zero) on 64 bits, so a
// huge separation does not overflow.
float HalfToward0(int64_t v) { return static_cast<float>(v / 2); }

// The line is measured only when the alignment needs its width.
float AlignX(const CFontCV* font, const uint32_t* line) {
  switch (s_halign) {
    case 1:
      return -HalfToward0(font->MeasureLine(line, 0));
    case 2:
      return -static_cast<float>(font->MeasureLine(line, 0));
    default:
      return 0;
  }
}

uint32_t CurrentColour() { return GR_Draw_Get_Colour() & 0xFFFFFFu; }

}  // namespace

void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width) {
  const CFontCV* font = GR_Text_ResolveFont();
  if (!font) return;
  ScratchLines list;
  list.Split(text, width);
  const int64_t l = font->GetLineHeight();
  const int64_t s = separation < 0 ? l : separation;
  const int64_t n = list->Count();
  if (s_valign == 1) {
    y -= HalfToward0(l);
    y -= HalfToward0(s * (n - 1));
  } else if (s_valign == 2) {
    y -= static_cast<float>(l);
    y -= static_cast<float>(s * (n - 1));
  }
  const uint32_t colour = CurrentColour();
  const float alpha = GR_Draw_Get_Alpha();
  ForEachPass(font, nullptr, [&](bool shadowPass) {
    const float ox = shadowPass ? font->m_effects.dropShadowOffsetX : 0;
    const float oy = shadowPass ? font->m_effects.dropShadowOffsetY : 0;
    for (int64_t j = 0; j < n; ++j) {
      const TextLine& line = list->lines[static_cast<size_t>(j)];
      if (line.text[0] == 0) continue;
      const float lx = x + ox + AlignX(font, line.text);
      font->DrawLine(lx, y + oy + static_cast<float>(j * s), line.text, colour, alpha);
    }
  });
}

void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  const CFontCV* font = GR_Text_ResolveFont();
  if (!font) return;
  const int64_t s = separation < 0 ? font->GetLineHeight() : separation;
  ScratchLines list;
  list.Split(text, width);
  const int64_t n = list->Count();
  if (s_valign == 1) {
    y -= HalfToward0(s * n);
  } else if (s_valign == 2) {
    y -= static_cast<float>(s * n);
  }
  ForEachPass(font, nullptr, [&](bool shadowPass) {
    const float ox = shadowPass ? font->m_effects.dropShadowOffsetX : 0;
    const float oy = shadowPass ? font->m_effects.dropShadowOffsetY : 0;
    for (int64_t j = 0; j < n; ++j) {
      const TextLine& line = list->lines[static_cast<size_t>(j)];
      if (line.text[0] == 0) continue;
      const float lx = x + ox + AlignX(font, line.text);
      font->DrawLineColour(lx, y + oy + static_cast<float>(j * s), line.text, c1, c2, c3, c4, alpha);
    }
  });
}

namespace {

// The shared walk of the two transformed routines; `emit` draws one line at
// its start point with the effective scales.
template <typename Emit>
void DrawTransformedLines(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                          float yscale, float angle, Emit emit) {
  const CFontCV* font = GR_Text_ResolveFont();
  if (!font) return;
  ScratchLines list;
  list.Split(text, width);
  const auto theta = static_cast<float>(double(angle) * std::numbers::pi / 180.0);
  const float s = std::sin(theta), c = std::cos(theta);
  const auto sep = static_cast<float>(separation < 0 ? font->GetLineHeight() : separation);
  const float stepX = s * yscale * sep, stepY = c * yscale * sep;
  const auto n = static_cast<float>(list->Count());
  if (s_valign == 1) {
    x -= n * stepX * 0.5f;
    y -= n * stepY * 0.5f;
  } else if (s_valign == 2) {
    x -= n * stepX;
    y -= n * stepY;
  }
  const float xs = xscale * font->m_scaleX, ys = yscale * font->m_scaleY;
  ForEachPass(font, nullptr, [&](bool shadowPass) {
    float ox = x, oy = y;
    if (shadowPass) {
      const float dx = font->m_effects.dropShadowOffsetX, dy = font->m_effects.dropShadowOffsetY;
      ox += dx * xs * c + dy * ys * s;
      oy += -dx * xs * s + dy * ys * c;
    }
    for (int32_t j = 0; j < list->Count(); ++j) {
      const TextLine& line = list->lines[static_cast<size_t>(j)];
      if (line.text[0] == 0) continue;
      const auto lineWidth = s_halign != 0 ? static_cast<float>(font->MeasureLine(line.text, 0)) : 0.0f;
      const float a = s_halign == 1 ? -(lineWidth * xscale * 0.5f) : s_halign == 2 ? -lineWidth * xscale : 0.0f;
      const float lx = ox + float(j) * stepX + a * c, ly = oy + float(j) * stepY - a * s;
      emit(font, lx, ly, line.text, xs, ys);
    }
  });
}

}  // namespace

void GR_Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                             float yscale, float angle) {
  const uint32_t colour = CurrentColour();
  const float alpha = GR_Draw_Get_Alpha();
  DrawTransformedLines(x, y, text, separation, width, xscale, yscale, angle,
                       [&](const CFontCV* font, float lx, float ly, const uint32_t* line, float xs, float ys) {
                         font->DrawLineTransformed(lx, ly, line, xs, ys, angle, colour, alpha);
                       });
}

void GR_Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t width,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha) {
  DrawTransformedLines(x, y, text, separation, width, xscale, yscale, angle,
                       [&](const CFontCV* font, float lx, float ly, const uint32_t* line, float xs, float ys) {
                         font->DrawLineTransformedColour(lx, ly, line, xs, ys, angle, c1, c2, c3, c4, alpha);
                       });
}

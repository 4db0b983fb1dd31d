// The engine's debug text: the built-in bitmap font's glyph cells drawn into
// the vertex builder's batch in window pixels (inside the overlay's
// screen-space pass), and untextured rectangles.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Debug/Debug_Font.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_Overlay.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace Debug_Text {
namespace {

struct TextVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TextVertex) == 24);

constexpr float kGlyphZ = 0.7f;

// The cell of a code the font has; null for codes outside it (below 32 and
// from 137), which draw nothing and advance as a space.
const DebugFontGlyph* Glyph(uint8_t code) {
  if (code < kDebugFontFirst || code > kDebugFontLast) return nullptr;
  return &g_DebugFontGlyphs[code - kDebugFontFirst];
}
int32_t Advance(uint8_t code) {
  const DebugFontGlyph* g = Glyph(code);
  return g ? g->w : g_DebugFontGlyphs[0].w;
}

}  // namespace
}  // namespace Debug_Text

using namespace Debug_Text;

int32_t DebugText_Draw(float x, float y, float xscale, float yscale, uint32_t colour, const char* text,
                       int32_t maxChars) {
  if (!text || maxChars <= 0) return 0;
  const size_t length = strnlen(text, static_cast<size_t>(maxChars));
  if (length == 0) return 0;
  float pen = static_cast<float>(static_cast<int32_t>(x));
  const float top = static_cast<float>(static_cast<int32_t>(y));
  // Runs of at most kRun characters, so one request stays within the
  // builder's run length however long the text.
  constexpr size_t kRun = 2048;
  for (size_t first = 0; first < length; first += kRun) {
    const size_t last = first + kRun < length ? first + kRun : length;
    const int32_t reserved = static_cast<int32_t>(last - first) * 6;
    auto* v = reinterpret_cast<TextVertex*>(VertexBuilder_AllocVerts(ePrim_TriangleList, DebugOverlay_GetFontTexture(),
                                                                     eVertexFormat_TexColour, reserved));
    int32_t written = 0;
    for (size_t i = first; i < last; ++i) {
      const auto code = static_cast<uint8_t>(text[i]);
      if (code == '\t') {
        pen = static_cast<float>(static_cast<int32_t>((pen + 63.0f) / 64.0f) * 64);
        continue;
      }
      const float next = pen + static_cast<float>(Advance(code)) * xscale;
      const DebugFontGlyph* g = Glyph(code);
      if (g && code != ' ') {
        const float u1 = g->x / float(kDebugFontWidth), v1 = g->y / float(kDebugFontHeight);
        const float u2 = (g->x + g->w) / float(kDebugFontWidth), v2 = (g->y + g->h) / float(kDebugFontHeight);
        const float bottom = top + static_cast<float>(g->h) * yscale;
        const TextVertex tl{u1, v1, colour, pen, top, kGlyphZ}, tr{u2, v1, colour, next, top, kGlyphZ};
        const TextVertex br{u2, v2, colour, next, bottom, kGlyphZ}, bl{u1, v2, colour, pen, bottom, kGlyphZ};
        v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
        v += 6;
        written += 6;
      }
      pen = next;
    }
    if (written < reserved) VertexBuilder_UnallocVerts(reserved - written);
  }
  return static_cast<int32_t>(pen - x);
}

int32_t DebugText_DrawOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
  if (!format) return 0;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);  // a longer text is cut at the buffer's end
  va_end(args);
  constexpr int32_t kAll = 0x7fffffff;
  DebugText_Draw(x - 1.0f, y - 1.0f, 1.0f, 1.0f, outline, text, kAll);
  DebugText_Draw(x + 1.0f, y - 1.0f, 1.0f, 1.0f, outline, text, kAll);
  DebugText_Draw(x - 1.0f, y + 1.0f, 1.0f, 1.0f, outline, text, kAll);
  DebugText_Draw(x + 1.0f, y + 1.0f, 1.0f, 1.0f, outline, text, kAll);
  return DebugText_Draw(x, y, 1.0f, 1.0f, colour, text, kAll) + 2;
}

void DebugText_FillRect(float x, float y, float width, float height, uint32_t colour) {
  auto* v = reinterpret_cast<TextVertex*>(
      VertexBuilder_AllocVerts(ePrim_TriangleStrip, nullptr, eVertexFormat_TexColour, 4));
  if (!v) return;
  v[0] = TextVertex{0.0f, 0.0f, colour, x, y + height, 0.0f};
  v[1] = TextVertex{0.0f, 0.0f, colour, x, y, 0.0f};
  v[2] = TextVertex{0.0f, 0.0f, colour, x + width, y + height, 0.0f};
  v[3] = TextVertex{0.0f, 0.0f, colour, x + width, y, 0.0f};
}

int32_t DebugText_Width(const char* text, int32_t maxChars) {
  if (!text) return 0;
  int32_t width = 0;
  for (int32_t i = 0; i < maxChars && text[i]; ++i) width += Advance(static_cast<uint8_t>(text[i]));
  return width;
}

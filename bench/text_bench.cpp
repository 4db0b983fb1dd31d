// Text drawing on the null device: 2,000 glyphs a frame, as 100 draw_text
// calls of 20 characters (a busy HUD), in a font held in the program (95
// glyphs of 7 x 12, advance 9) on one 256 x 128 image. Items are glyphs; the
// budget is 5 % of a 60 fps frame (833 us for the 2,000).
//
// - BM_TextQuadCopy: the baseline, six finished vertices copied into the
//   batch per glyph; text drawing cannot write its quads for less.
// - BM_TextDraw: GR_Text_Draw, left and top aligned (decoding, splitting,
//   measuring nothing, one quad per glyph).
// - BM_TextDrawCentred: the same centred and middle aligned (each line is
//   measured too).
// - BM_TextDrawTransformed: GR_Text_DrawTransformed at 30 degrees.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchDevice.h"
#include "Font/Font_Main.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Text.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Image/Image_PNGWriter.h"

namespace text_bench {
namespace {

constexpr int kCalls = 100;
constexpr int kGlyphsPerCall = 20;
const char* const kText = "Score 0012345 Lv 07!";  // 20 characters
static_assert(sizeof("Score 0012345 Lv 07!") - 1 == kGlyphsPerCall);

class TextRenderer {
 public:
  bool Start() {
    if (!BenchDevice_Start("null", 1280, 720)) return false;
    std::vector<uint8_t> pixels(256 * 128 * 4, 0xFF);
    if (!PNG_EncodeToMemory(pixels.data(), 256, 128, &m_png)) return false;
    for (int c = 32; c < 127; ++c) {
      const int i = c - 32;
      const uint16_t record[8] = {uint16_t(c), uint16_t(1 + (i % 25) * 10), uint16_t(1 + (i / 25) * 14), 7, 12, 9, 1, 0};
      m_records.insert(m_records.end(), record, record + 8);
    }
    const FontBuiltinDescription d{"Bench", 11, true, false, 32, 127, 0, 1, 1, 1, 21, m_png.data(),
                                   uint32_t(m_png.size()), m_records.data(), uint32_t(m_records.size()), 95};
    Font_InitSystem();
    const int32_t index = Font_AddFont(new CFontCV(d));
    if (index < 0) return false;
    GR_Text_SetFont(index);
    Graphics_SetDrawDepth(0);
    return true;
  }
  ~TextRenderer() {
    VertexBuilder_Flush();
    GR_Text_ResetState();
    Font_Shutdown();
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }

 private:
  std::vector<uint8_t> m_png;
  std::vector<uint16_t> m_records;
};

struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

void BM_TextQuadCopy(benchmark::State& state) {
  TextRenderer r;
  if (!r.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  const CFontCV* font = GR_Text_ResolveFont();
  D3DTexture* texture = Texture_Get(font->GetTexture())->texture;
  const Vertex quad[6] = {{0, 0, ~0u, 0, 0, 0},   {1, 0, ~0u, 9, 0, 0}, {1, 1, ~0u, 9, 14, 0},
                          {1, 1, ~0u, 9, 14, 0}, {0, 1, ~0u, 0, 14, 0}, {0, 0, ~0u, 0, 0, 0}};
  for (auto _ : state) {
    for (int i = 0; i < kCalls * kGlyphsPerCall; ++i) {
      uint8_t* v = VertexBuilder_AllocVerts(ePrim_TriangleList, texture, eVertexFormat_TexColour, 6);
      std::memcpy(v, quad, sizeof quad);
    }
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kCalls * kGlyphsPerCall);
}
BENCHMARK(BM_TextQuadCopy);

template <typename Draw>
void RunText(benchmark::State& state, int32_t halign, int32_t valign, Draw draw) {
  TextRenderer r;
  if (!r.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  GR_Text_SetHAlign(halign);
  GR_Text_SetVAlign(valign);
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) draw(float(i % 10) * 128, float(i / 10) * 24);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kCalls * kGlyphsPerCall);
}

void BM_TextDraw(benchmark::State& state) {
  RunText(state, 0, 0, [](float x, float y) { GR_Text_Draw(x, y, kText, -1, -1); });
}
BENCHMARK(BM_TextDraw);

void BM_TextDrawCentred(benchmark::State& state) {
  RunText(state, 1, 1, [](float x, float y) { GR_Text_Draw(x, y, kText, -1, -1); });
}
BENCHMARK(BM_TextDrawCentred);

void BM_TextDrawTransformed(benchmark::State& state) {
  RunText(state, 0, 0, [](float x, float y) { GR_Text_DrawTransformed(x, y, kText, -1, -1, 1, 1, 30); });
}
BENCHMARK(BM_TextDrawTransformed);

}  // namespace
}  // namespace text_bench

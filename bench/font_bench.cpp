// Glyph lookup of a font made from a font file (DejaVu Sans Bold, 16 pt, all
// of its characters below U+10000 in the table), on the null device.
//
// BM_FontGlyphCached: CFontCV::GetGlyph of characters already in the glyph
// cache (the binary search and the stamp of the cell), 95 printable ASCII
// characters in a scattered order. Target: at most 2x the baseline.
// BM_FontGlyphLowerBound: the baseline, std::lower_bound over the same
// sorted character codes for the same characters.
// BM_FontGlyphCold: a glyph rendered by FreeType into the cache: a small
// cache page and 2,000 distinct characters, so every lookup renders (report).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "BenchDevice.h"
#include "Font/Font_FreeType.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Render.h"

namespace font_bench {
namespace {

// The characters looked up: printable ASCII, scattered.
std::vector<int32_t> Ascii() {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < 95; ++i) out.push_back(32 + (i * 37) % 95);
  return out;
}

struct FontWorld {
  bool Start(int32_t pageSize) {
    if (!BenchDevice_Start("null", 64, 64)) return false;
    Font_InitSystem();
    Font_SetTexturePageSize(pageSize);
    index = Font_AddFreeType("DejaVuSans-Bold", 16, true, false, 32, 127);
    Font_SetTexturePageSize(1024);
    font = Font_Get(index);
    return font != nullptr;
  }
  ~FontWorld() {
    Font_Shutdown();
    GR_D3D_Shutdown();
  }
  int32_t index = -1;
  const CFontCV* font = nullptr;
};

void BM_FontGlyphCached(benchmark::State& state) {
  FontWorld world;
  if (!world.Start(1024)) {
    state.SkipWithError("no font");
    return;
  }
  const std::vector<int32_t> chars = Ascii();
  for (int32_t c : chars) world.font->GetGlyph(c);  // cached from here on
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.font->GetGlyph(chars[i]));
    if (++i == chars.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FontGlyphCached);

void BM_FontGlyphLowerBound(benchmark::State& state) {
  FontWorld world;
  if (!world.Start(1024)) {
    state.SkipWithError("no font");
    return;
  }
  std::vector<uint16_t> codes;
  for (int32_t g = 0; g < world.font->GlyphCount(); ++g) codes.push_back(world.font->GlyphAt(g)->character);
  const std::vector<int32_t> chars = Ascii();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::lower_bound(codes.begin(), codes.end(), static_cast<uint16_t>(chars[i])));
    if (++i == chars.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FontGlyphLowerBound);

void BM_FontGlyphCold(benchmark::State& state) {
  FontWorld world;
  if (!world.Start(128)) {
    state.SkipWithError("no font");
    return;
  }
  std::vector<int32_t> chars;
  for (int32_t g = 0; g < world.font->GlyphCount() && chars.size() < 2000; ++g) {
    const FontGlyph* glyph = world.font->GlyphAt(g);
    if (glyph->w > 0 && glyph->h > 0) chars.push_back(glyph->character);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.font->GetGlyph(chars[i]));
    if (++i == chars.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FontGlyphCold);

}  // namespace
}  // namespace font_bench

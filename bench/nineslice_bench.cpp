// Nine-slice drawing on the null device: a 32 x 32 frame with borders of 8
// drawn as a 256 x 192 panel. With every patch tiled (repeat) the layout is
// 221 quads; replaying its cache (the key unchanged) is measured against
// building it again before each draw (target: replay at least 5 times
// faster). The stretch path (every patch stretched, 54 vertices straight into
// the batch) is measured beside them, with its heap calls per draw (none
// expected).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "BenchDevice.h"
#include "Code/Code_GC.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "HeapCounter.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_NineSlice.h"

namespace nineslice_bench {

constexpr int kWidth = 1280, kHeight = 720;
constexpr float kPanelWidth = 256, kPanelHeight = 192;
constexpr int kDraws = 10;  // panels per iteration: 13,260 tiled vertices, one batch

class PanelWorld {
 public:
  bool Start(int32_t mode) {
    if (!BenchDevice_Start("null", kWidth, kHeight)) return false;
    m_savedGC = g_GCActive;
    g_GCActive = false;  // the sprite deletes its own nine-slice object
    std::vector<uint8_t> pixels(64 * 64 * 4, 0x80);
    m_page = Texture_CreateFromPixels(64, 64, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    if (m_page < 0) return false;
    m_entry = TexturePageEntry{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(m_page)};
    m_sprite.m_ppTPE.push_back(&m_entry);
    m_sprite.m_numb = 1;
    m_sprite.m_width = m_sprite.m_height = 32;
    const int32_t modes[NINESLICE_MODE_COUNT] = {mode, mode, mode, mode, mode};
    m_nine = new CNineSliceData(8, 8, 8, 8, true, modes);
    m_sprite.SetNineSlice(m_nine);
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
    return true;
  }
  ~PanelWorld() {
    m_sprite.SetNineSlice(nullptr);
    m_sprite.m_ppTPE.clear();
    VertexBuilder_Flush();
    if (m_page >= 0) Texture_Free(m_page);
    g_GCActive = m_savedGC;
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }
  void DrawPanels(bool rebuild) {
    for (int i = 0; i < kDraws; ++i) {
      if (rebuild) m_nine->m_rebuild = true;
      m_sprite.DrawNineSlice(float(i % 4) * 300, float(i / 4 % 3) * 200, kPanelWidth, kPanelHeight, 0, 0xFFFFFF, 1,
                             0, true);
    }
  }

  CSprite m_sprite;
  CNineSliceData* m_nine = nullptr;

 private:
  TexturePageEntry m_entry{};
  int32_t m_page = -1;
  bool m_savedGC = false;
};

void DrawPanels(benchmark::State& state, int32_t mode, bool rebuild) {
  PanelWorld world;
  if (!world.Start(mode)) {
    state.SkipWithError("the null device does not start");
    return;
  }
  world.DrawPanels(false);  // warm: the batch and the cache grown
  VertexBuilder_Flush();
  const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) {
    world.DrawPanels(rebuild);
    // The pending vertices are dropped, not submitted: submission is the
    // device's cost, the same for every path, and not what is measured.
    VertexBuilder_UnallocVerts(int(g_VertexBatch.count));
  }
  const uint64_t calls = g_heapCalls.load(std::memory_order_relaxed) - before;
  state.counters["heap calls/draw"] =
      double(calls) / double(std::max<benchmark::IterationCount>(state.iterations(), 1) * kDraws);
  state.counters["vertices/draw"] = mode == NINESLICE_STRETCH ? 54 : world.m_nine->m_vertexCount;
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_NineSlice_TiledReplay(benchmark::State& state) { DrawPanels(state, NINESLICE_REPEAT, false); }
BENCHMARK(BM_NineSlice_TiledReplay);

// The baseline the replay is set against: the same layout built every draw.
void BM_NineSlice_TiledRebuild(benchmark::State& state) { DrawPanels(state, NINESLICE_REPEAT, true); }
BENCHMARK(BM_NineSlice_TiledRebuild);

void BM_NineSlice_Stretch(benchmark::State& state) { DrawPanels(state, NINESLICE_STRETCH, false); }
BENCHMARK(BM_NineSlice_Stretch);

}  // namespace nineslice_bench

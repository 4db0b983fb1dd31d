// GIF recording: one 1280 x 720 frame. Items are pixels.
//
// - BM_GifQuantizerLearn: the baseline of the adaptive palette, the network
//   learning one pixel in 30 (GifQuantizer::Learn alone).
// - BM_GifFrameAdaptive: a whole adaptive frame (the picture copied, the
//   network learnt, the palette sorted and every pixel searched).
// - BM_GifReadBack: the baseline of the fixed palette, the surface's pixels
//   read back (GR_Texture_ReadPixels on the null device).
// - BM_GifFrameFixed: a whole fixed-palette frame after its read-back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchDevice.h"
#include "Graphics/Graphics_Gif.h"
#include "Draw/Draw_Surface.h"
#include "MemoryManager/MemoryManager.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Texture.h"

namespace gif_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

// A frame as a game draws it: a vertical gradient sky, flat blocks of a
// few colours, and a patch of noise (a tenth of the frame) where every pixel
// differs.
std::vector<uint32_t> Picture() {
  std::vector<uint32_t> p(size_t(kWidth) * kHeight);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t c = uint32_t(40 + y * 120 / kHeight) | (uint32_t(90 + y * 100 / kHeight) << 8) | (200u << 16);
      if ((x / 80 + y / 60) % 5 == 0) c = 0x2040C0u + uint32_t((x / 80) % 4) * 0x301000u;
      if (x < 400 && y > 490) {
        seed = seed * 1664525u + 1013904223u;
        c = seed >> 8;
      }
      p[size_t(y) * kWidth + x] = c | 0xFF000000u;
    }
  }
  return p;
}

void BM_GifQuantizerLearn(benchmark::State& state) {
  const std::vector<uint32_t> picture = Picture();
  for (auto _ : state) {
    GifQuantizer q(picture.data(), int32_t(picture.size()));
    q.InitNetwork();
    q.Learn();
    benchmark::DoNotOptimize(q.Colour(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(picture.size()));
}
BENCHMARK(BM_GifQuantizerLearn)->Unit(benchmark::kMillisecond);

void Frames(benchmark::State& state, int32_t level) {
  const std::vector<uint32_t> picture = Picture();
  for (auto _ : state) {
    state.PauseTiming();
    Gif_FreeAll();
    const int32_t gif = Gif_Open(kWidth, kHeight, -1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Gif_AddFrame(gif, picture.data(), kWidth, kHeight, 0, 0, 4, level));
  }
  Gif_FreeAll();
  state.SetItemsProcessed(state.iterations() * int64_t(picture.size()));
}

void BM_GifFrameAdaptive(benchmark::State& state) { Frames(state, 10); }
BENCHMARK(BM_GifFrameAdaptive)->Unit(benchmark::kMillisecond);

void BM_GifReadBack(benchmark::State& state) {
  if (!BenchDevice_Start("null", 64, 64)) return state.SkipWithError("the null device does not start");
  const int32_t surface = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
  const int32_t texture = Surface_GetTexture(surface);
  for (auto _ : state) {
    void* block = GR_Texture_ReadPixels(texture, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(block);
    MemoryManager_Free(block);
  }
  Surface_FreeAll();
  GR_D3D_Shutdown();
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GifReadBack)->Unit(benchmark::kMillisecond);

void BM_GifFrameFixed(benchmark::State& state) { Frames(state, 0); }
BENCHMARK(BM_GifFrameFixed)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gif_bench

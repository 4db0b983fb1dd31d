// The default draw of an instance (CSprite::DrawInstance) on the null
// device: 1,000 instances of a 32 x 32 sprite on one page scattered over a
// 1280 x 720 view, per instance (target: at most 100 ns); the same instances
// placed outside the view, so every one is culled (target: at most a quarter
// of a drawn one); and, as the baseline, the page-entry quad the draw ends in
// (TPE_DrawExt) called directly with the same arguments, which is what the
// sprite draw adds its frame choice and culling to.
//
// BM_DrawInstanceFrame_GL: 10,000 instances of a 16 x 16 sprite at scale 1
// and angle 0 with point sampling, as the game draws its blocks, drawn as
// whole frames on OpenGL (llvmpipe when headless): cleared, drawn, and
// waited for. Target 60 frames per second; counters give the frames per
// second and the device's draw calls per frame (one page: the batch breaks
// only at its vertex limit). BM_DrawInstanceFrame_GL_Bilinear is the same
// with bilinear filtering.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchSpriteWorld.h"
#include "GPU/GPU.h"
#include "Code/Code_GC.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"

namespace spritedraw_bench {
namespace {

constexpr int kWidth = kBenchViewWidth, kHeight = kBenchViewHeight;
constexpr int kInstances = 1000;

// A device ("null" unless named), one object, a 4-frame sprite of 32 x 32
// frames on one 128 x 32 page, and `count` instances of it; `outside` puts
// them all left of the view; `plain` leaves them at scale 1 and angle 0;
// `size` makes the frames size x size pixels; `bilinear` false turns
// texture filtering (the device's default) off for point sampling.
class SpriteWorld : public BenchSpriteWorld {
 public:
  bool Start(bool outside, const char* device = "null", int count = kInstances, bool plain = false,
             int16_t size = 32, bool bilinear = true) {
    if (!StartSprite(device, size, bilinear)) return false;
    BenchRandom random(7);
    for (int32_t k = 0; k < count; ++k) {
      const float x = outside ? -100.0f - random.Next(1000) : random.Next(kWidth);
      auto* instance = new CInstance(x, random.Next(kHeight), 200000 + k, 0, false);
      instance->image_index = float(k % 4);
      if (!plain) {
        instance->image_xscale = 1.5f;
        instance->image_angle = float(k % 360);
      }
      m_instances.push_back(instance);
    }
    return true;
  }
};

void DrawInstances(benchmark::State& state, bool outside) {
  SpriteWorld world;
  if (!world.Start(outside)) {
    state.SkipWithError("the null device does not start");
    return;
  }
  for (auto _ : state) {
    for (CInstance* i : world.m_instances) world.m_sprite.DrawInstance(i);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void BM_DrawInstance(benchmark::State& state) { DrawInstances(state, false); }
BENCHMARK(BM_DrawInstance);

void BM_DrawInstance_Culled(benchmark::State& state) { DrawInstances(state, true); }
BENCHMARK(BM_DrawInstance_Culled);

// The baseline: the quad alone, frame and arguments read the same way.
void BM_TPE_DrawExt_Baseline(benchmark::State& state) {
  SpriteWorld world;
  if (!world.Start(false)) {
    state.SkipWithError("the null device does not start");
    return;
  }
  const float toRadians = 3.1415927f / 180.0f;
  for (auto _ : state) {
    for (CInstance* i : world.m_instances) {
      TPE_DrawExt(world.m_sprite.m_ppTPE[size_t(i->image_index)], 16, 16, i->x, i->y, i->image_xscale,
                  i->image_yscale, i->image_angle * toRadians, i->image_blend, i->image_alpha);
    }
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_TPE_DrawExt_Baseline);

void DrawInstanceFrames(benchmark::State& state, bool bilinear) {
  if (!GPU_GLCanStart()) {
    state.SkipWithError("no headless OpenGL context");
    return;
  }
  const int count = int(state.range(0));
  SpriteWorld world;
  if (!world.Start(false, "gl", count, true, 16, bilinear)) {
    state.SkipWithError("the OpenGL device does not start");
    return;
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  const auto frame = [&] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 1);
    for (CInstance* i : world.m_instances) world.m_sprite.DrawInstance(i);
    VertexBuilder_Flush();
    uint8_t pixel[4];
    device->ReadPixels({}, 0, 0, 1, 1, pixel, 4);  // waits for the frame
    benchmark::DoNotOptimize(pixel);
    VertexBuilder_EndFrame();
  };
  for (int i = 0; i < 3; ++i) frame();  // buffers grow, the driver compiles its variants
  const uint64_t before = device->GetStats().draws;
  for (auto _ : state) frame();
  state.counters["draws/frame"] = double(device->GetStats().draws - before) / double(state.iterations());
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_DrawInstanceFrame_GL(benchmark::State& state) { DrawInstanceFrames(state, false); }
void BM_DrawInstanceFrame_GL_Bilinear(benchmark::State& state) { DrawInstanceFrames(state, true); }
// The rasteriser works on threads of its own: wall-clock time.
BENCHMARK(BM_DrawInstanceFrame_GL)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawInstanceFrame_GL_Bilinear)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace spritedraw_bench

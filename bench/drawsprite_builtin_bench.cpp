// draw_sprite_ext as compiled scripts reach it, on the null device: 1,000
// instances each drawing its own 32 x 32 sprite (4 frames on one page) over a
// 1280 x 720 view, per draw. Three ways: through the built-in table
// (Function_CallByIndex with nine argument values; target: at most 25 % over
// the baseline), through the direct call Draw_SpriteExt_Fast (target: at most
// 10 % over), and, as the baseline, SpriteDraw called with the same numbers.
// Each reports the heap calls made per draw once warm (target: 0).
//
// BM_DrawSpriteExtFrame_GL: 10,000 draw_sprite_ext calls through the table
// (scale 1, angle 0) of a 16 x 16 sprite with point sampling, as the game
// draws its blocks, drawn as whole frames on OpenGL (llvmpipe when headless):
// cleared, drawn and waited for. Target 60 frames per second.
// BM_DrawSpriteExtFrame_GL_Bilinear is the same with bilinear filtering.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchSpriteWorld.h"
#include "GPU/GPU.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Draw.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "HeapCounter.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"

namespace {

constexpr int kWidth = kBenchViewWidth, kHeight = kBenchViewHeight;
constexpr int kInstances = 1000;
constexpr int32_t kSpriteIndex = 0;

// The null device, one object, the sprite in slot 0 of the sprite table and
// kInstances instances of it scattered over the view.
class DrawWorld : public BenchSpriteWorld {
 public:
  // `size`: the sprite's frames are size x size pixels; `bilinear`: texture
  // filtering on (the device's default) instead of point sampling.
  bool Start(const char* device = "null", int count = kInstances, bool plain = false, int16_t size = 32,
             bool bilinear = true) {
    if (!StartSprite(device, size, bilinear)) return false;
    PutInSlot(kSpriteIndex);
    BenchRandom random(7);
    for (int32_t k = 0; k < count; ++k) {
      auto* instance = new CInstance(float(random.Next(kWidth)), float(random.Next(kHeight)), 200000 + k, 0, false);
      instance->sprite_index = kSpriteIndex;
      instance->image_index = float(k % 4);
      if (!plain) {
        instance->image_xscale = 1.5f;
        instance->image_angle = float(k % 360);
      }
      m_instances.push_back(instance);
    }
    int32_t id = -1;
    if (!Function_Find("draw_sprite_ext", &id)) {
      GraphicsSprite_RegisterFunctions();
      Function_Find("draw_sprite_ext", &id);
    }
    m_builtin = id;
    return id >= 0;
  }

  int32_t m_builtin = -1;
};

// Runs `draw` for every instance each iteration; one warm-up pass first so
// the batch buffer has grown, then heap calls per draw are counted.
template <class Draw>
void DrawAll(benchmark::State& state, Draw draw) {
  DrawWorld world;
  if (!world.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  for (CInstance* i : world.m_instances) draw(world, i);
  VertexBuilder_Flush();
  const uint64_t heapBefore = g_heapCalls.load();
  for (auto _ : state) {
    for (CInstance* i : world.m_instances) draw(world, i);
    VertexBuilder_Flush();
  }
  const uint64_t heapCalls = g_heapCalls.load() - heapBefore;
  state.SetItemsProcessed(state.iterations() * kInstances);
  state.counters["heap_calls_per_draw"] = double(heapCalls) / double(state.iterations() * kInstances);
}

void BM_SpriteDraw_Baseline(benchmark::State& state) {
  DrawAll(state, [](DrawWorld& w, CInstance* i) {
    SpriteDraw(&w.m_sprite, i->image_index, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle,
               0xFFFFFF, 1.0f);
  });
}
BENCHMARK(BM_SpriteDraw_Baseline);

void BM_DrawSpriteExt_Fast(benchmark::State& state) {
  DrawAll(state, [](DrawWorld&, CInstance* i) {
    Draw_SpriteExt_Fast(i, kSpriteIndex, i->image_index, i->x, i->y, i->image_xscale, i->image_yscale,
                        i->image_angle, 0xFFFFFF, 1.0f);
  });
}
BENCHMARK(BM_DrawSpriteExt_Fast);

// The compiled code's call: nine number values filled in and the built-in
// called by its index.
class BuiltinCall {
 public:
  BuiltinCall() {
    for (int k = 0; k < 9; ++k) {
      RValue_InitReal(&m_values[k], 0);
      m_argv[k] = &m_values[k];
    }
    RValue_InitUndefined(&m_result);
  }
  void DrawSpriteExt(const DrawWorld& w, CInstance* i) {
    m_values[0].val = kSpriteIndex;
    m_values[1].val = i->image_index;
    m_values[2].val = i->x;
    m_values[3].val = i->y;
    m_values[4].val = i->image_xscale;
    m_values[5].val = i->image_yscale;
    m_values[6].val = i->image_angle;
    m_values[7].val = 0xFFFFFF;
    m_values[8].val = 1.0;
    Function_CallByIndex(i, i, &m_result, 9, w.m_builtin, m_argv);
  }

 private:
  RValue m_values[9];
  RValue* m_argv[9];
  RValue m_result;
};

void BM_DrawSpriteExt_Builtin(benchmark::State& state) {
  BuiltinCall call;
  DrawAll(state, [&](DrawWorld& w, CInstance* i) { call.DrawSpriteExt(w, i); });
}
BENCHMARK(BM_DrawSpriteExt_Builtin);

void DrawSpriteExtFrames(benchmark::State& state, bool bilinear) {
  if (!GPU_GLCanStart()) {
    state.SkipWithError("no headless OpenGL context");
    return;
  }
  const int count = int(state.range(0));
  DrawWorld world;
  if (!world.Start("gl", count, true, 16, bilinear)) {
    state.SkipWithError("the OpenGL device does not start");
    return;
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  BuiltinCall call;
  const auto frame = [&] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 1);
    for (CInstance* i : world.m_instances) call.DrawSpriteExt(world, i);
    VertexBuilder_Flush();
    uint8_t pixel[4];
    device->ReadPixels({}, 0, 0, 1, 1, pixel, 4);  // waits for the frame
    benchmark::DoNotOptimize(pixel);
    VertexBuilder_EndFrame();
  };
  for (int i = 0; i < 3; ++i) frame();  // buffers grow, the driver compiles its variants
  for (auto _ : state) frame();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_DrawSpriteExtFrame_GL(benchmark::State& state) { DrawSpriteExtFrames(state, false); }
void BM_DrawSpriteExtFrame_GL_Bilinear(benchmark::State& state) { DrawSpriteExtFrames(state, true); }
// The rasteriser works on threads of its own: wall-clock time.
BENCHMARK(BM_DrawSpriteExtFrame_GL)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawSpriteExtFrame_GL_Bilinear)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

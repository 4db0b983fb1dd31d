// The hidden debug overlay's cost in every frame, on the null graphics device.
//
// Cases:
// - HiddenFrame: the overlay's frame start and end while it is hidden and
//   nothing is drawn in the screen pass (the scopes reset, "Total" opened and
//   closed, the rate); its heap calls per frame must be 0.
// - HiddenFrameWithPass: the same with the texture-group bit set and no
//   groups: the screen pass's set-up and restore around a title and two
//   headings of debug text.
// - PushPopPair: the render-state push and pop pair that the screen pass
//   holds, the baseline HiddenFrame is set beside (within 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "BenchDevice.h"
#include "Debug/Debug_Overlay.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "HeapCounter.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace debug_overlay_bench {
namespace {

double PerIteration(uint64_t count, const benchmark::State& state) {
  return static_cast<double>(count) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_DebugOverlayHiddenFrame(benchmark::State& state) {
  EmbeddedImage_InitTable();
  if (!BenchDevice_Start("null", 640, 480)) {
    state.SkipWithError("no null device");
    return;
  }
  g_DebugOverlayFlags = static_cast<uint32_t>(state.range(0));
  DebugOverlay_BeginFrame();
  DebugOverlay_Frame();  // the debug font made
  const uint64_t heapBefore = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) {
    DebugOverlay_BeginFrame();
    DebugOverlay_Frame();
  }
  state.counters["heap calls/frame"] = PerIteration(g_heapCalls.load(std::memory_order_relaxed) - heapBefore, state);
  g_DebugOverlayFlags = 0;
  GR_D3D_Shutdown();
}
BENCHMARK(BM_DebugOverlayHiddenFrame)->Arg(0)->Arg(kOverlay_TextureGroups);

void BM_DebugOverlayPushPopPair(benchmark::State& state) {
  if (!BenchDevice_Start("null", 640, 480)) {
    state.SkipWithError("no null device");
    return;
  }
  for (auto _ : state) {
    g_RenderStateManager.PushState();
    g_RenderStateManager.PopState(false);
  }
  GR_D3D_Shutdown();
}
BENCHMARK(BM_DebugOverlayPushPopPair);

}  // namespace
}  // namespace debug_overlay_bench

// video_draw at 1280 x 720 beside its baseline: one copy of a frame-sized
// buffer to a frame-sized surface (buffer_set_surface). A frame costs
// video_draw the copy of the player's frame into its buffer and that one
// buffer-to-surface copy; it should stay within twice the baseline. Both run on the OpenGL
// device (EGL without a display where there is none): the null device keeps
// no pixels, so its surface writes cost nothing and would make no baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchDevice.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Platform.h"
#include "Draw/Draw_Surface.h"

namespace video_bench {
namespace {

constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr int64_t kFrameBytes = int64_t(kWidth) * kHeight * 4;

// A playing video whose latest frame is ready: the frame the player holds,
// which video_draw copies into its buffer.
std::vector<uint8_t>& Frame() {
  static std::vector<uint8_t> frame(size_t(kFrameBytes), 0x5A);
  return frame;
}
const VideoFrameSource kPlaying = {
    [] { return int32_t(2); },
    [] { return 0.0; },
    [] { return kWidth; },
    [] { return kHeight; },
    [](int64_t* bytes) -> const void* {
      *bytes = kFrameBytes;
      return Frame().data();
    },
    [] {},
};

void BM_VideoDraw1280x720(benchmark::State& state) {
  if (!BenchDevice_Start("gl", kWidth, kHeight)) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  RValue result;
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    Video_DrawFrame(&result, kPlaying);
    benchmark::DoNotOptimize(result.pRefArray);
  }
  if (Video_GetFrameTargets().surface < 0) state.SkipWithError("no frame drawn");
  RValue_Free(&result);
  Video_FreeFrameTargets();
  GR_D3D_Shutdown();
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

void BM_BufferToSurface1280x720(benchmark::State& state) {
  if (!BenchDevice_Start("gl", kWidth, kHeight)) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  const int32_t surface = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
  const int32_t index = BufferManager_CreateBuffer(int32_t(kFrameBytes), 0, 1);
  IBuffer* buffer = index >= 0 ? BufferManager_Get(index) : nullptr;
  if (surface < 0 || !buffer) {
    state.SkipWithError("no surface or buffer");
    return;
  }
  std::memcpy(buffer->GetData(), Frame().data(), size_t(kFrameBytes));
  for (auto _ : state) {
    buffer->SetSurface(surface, 0);
    benchmark::ClobberMemory();
  }
  BufferManager_Delete(index);
  Surface_Free(surface, true);
  GR_D3D_Shutdown();
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

BENCHMARK(BM_VideoDraw1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BufferToSurface1280x720)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace video_bench

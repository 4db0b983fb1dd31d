// The drawing fetch of a resident texture against a checked vector read, and
// the main thread's time per frame while a dynamic texture group of sixteen
// 2048 x 2048 pages loads (file reads and decodes on workers; the frame's
// service makes the GPU textures).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "GPU/GPU.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Device.h"
#include "ImageEncode.h"
#include "JobManager/JobManager.h"

namespace texture_bench {
namespace {

constexpr int kSlots = 64;

std::vector<uint8_t> BenchRawPage(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {'R', 'A', 'W', ' '};
  for (uint32_t v : {w, h, 0u})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  b.resize(b.size() + size_t{w} * h * 4, 0x55);
  return b;
}

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// File reads and decodes go to the job manager's workers, as in the runner.
bool BenchSubmitJob(void (*job)(void*), void* argument) {
  return g_pJobManager && g_pJobManager->AddJob(job, 0, argument) >= 0;
}

void MakeResidentSlots() {
  Texture_ResetTable();
  const std::vector<uint8_t> page = BenchRawPage(4, 4);
  for (int i = 0; i < kSlots; ++i) Texture_CreateFromPageImage(page.data(), static_cast<uint32_t>(page.size()), false);
}

// Indices as draws ask for them: mostly the same page, now and then another.
std::vector<int32_t> DrawOrder() {
  std::vector<int32_t> order(4096);
  uint32_t x = 7;
  for (int32_t& i : order) {
    x = x * 1664525u + 1013904223u;
    i = static_cast<int32_t>((x >> 24) % kSlots);
  }
  return order;
}

void BM_GetForDraw_Resident(benchmark::State& state) {
  MakeResidentSlots();
  const std::vector<int32_t> order = DrawOrder();
  size_t k = 0;
  for (auto _ : state) {
    CTexture* t = Texture_GetForDraw(order[k++ & 4095]);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  Texture_FreeAll();
}
BENCHMARK(BM_GetForDraw_Resident);

// The baseline: a bounds-checked read of a vector of records.
void BM_CheckedVectorRead(benchmark::State& state) {
  std::vector<CTexture> records(kSlots);
  std::vector<CTexture*> table;
  for (CTexture& r : records) table.push_back(&r);
  const std::vector<int32_t> order = DrawOrder();
  size_t k = 0;
  for (auto _ : state) {
    CTexture* t = table.at(static_cast<size_t>(order[k++ & 4095]));
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CheckedVectorRead);

// Sixteen dynamic pages of 2048 x 2048, stored as "fioq" page files, loaded
// through the manager, queued and fetched: files read and pages decoded on
// the job manager's workers. Each iteration is one load, its time the main
// thread's time in the frames' service. Counters: frames, and the longest
// frame (wall clock, and the main thread's own time).
void BM_DynamicGroupLoad_MainThread(benchmark::State& state) {
  static DummyConsole quiet;
  g_pDebugConsole = &quiet;
  char pattern[] = "/tmp/corvid-texture-bench-XXXXXX";
  if (!::mkdtemp(pattern)) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string base = pattern;
  std::filesystem::create_directories(base + "/bundle");
  std::filesystem::create_directories(base + "/save");
  LoadSave_Reset();
  LoadSave_SetSavePrePend((base + "/save").c_str());
  LoadSave_SetBundleFolder((base + "/bundle").c_str());
  const bool ownJobs = !g_pJobManager;
  if (ownJobs) {
    g_pJobManager = new JobManager();
    g_pJobManager->Init();
    g_pJobManager->StartThreads();
  }
  LoadSave_SetJobSubmitter(BenchSubmitJob);
  std::vector<uint8_t> pixels(size_t{2048} * 2048 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i / 4) % 2048 / 8 + (i % 4) * 40);
  const std::vector<uint8_t> page = ImageEncode_Fioq(pixels.data(), 2048, 2048);
  for (int i = 0; i < 16; ++i) {
    std::ofstream out(base + "/bundle/big_" + std::to_string(i) + ".tex", std::ios::binary);
    out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
  }

  // GPU objects are made on the null device (uploads are copies in memory).
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) {
    state.SkipWithError("no null device");
    return;
  }
  TextureLoadManager_Start();
  bool loaded = true;
  double longest = 0, longestCpu = 0, frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Texture_ResetTable();
    g_PageTextures.clear();
    TextureGroup group;
    group.name = "big";
    group.extension = ".tex";
    group.type = kTextureGroupDynamic;
    for (int i = 0; i < 16; ++i) {
      const int32_t slot = Texture_CreateFromPageImage(nullptr, 0, false);
      Texture_Get(slot)->pageNumber = i;
      Texture_Get(slot)->groupFileNumber = i;
      g_PageTextures.push_back(TexturePageRecord{0, 0, 0, 2048, 2048, static_cast<uint32_t>(i), 0, slot});
      group.textures.push_back(slot);
    }
    g_TextureGroups = {group};
    TextureGroups_MarkTextures();
    state.ResumeTiming();

    g_pTextureLoadManager->LoadGroup(0, true, true);
    double spent = 0;
    for (int frame = 0; frame < 20000 && TextureGroup_GetStatus(0) != 3; ++frame) {
      const auto t0 = std::chrono::steady_clock::now();
      const double cpu0 = ThreadCpuMs();
      TextureLoadManager_Update();
      longestCpu = std::max(longestCpu, ThreadCpuMs() - cpu0);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      spent += ms;
      longest = std::max(longest, ms);
      ++frames;
      state.PauseTiming();
      ::usleep(2000);  // the rest of the frame
      state.ResumeTiming();
    }
    state.PauseTiming();
    if (TextureGroup_GetStatus(0) != 3) loaded = false;
    // The finished requests retire at the next frame.
    while (g_pTextureLoadManager->GroupRequestCount() + g_pTextureLoadManager->TextureRequestCount() > 0)
      TextureLoadManager_Update();
    Texture_FreeAll();
    state.ResumeTiming();
    benchmark::DoNotOptimize(spent);
  }
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
  state.counters["longest_frame_ms"] = longest;          // wall clock, with whatever else the machine runs
  state.counters["longest_frame_cpu_ms"] = longestCpu;  // the main thread's own time
  if (!loaded) state.SkipWithError("the group did not finish loading");
  TextureLoadManager_Shutdown();
  TextureGroup_FreeAll();
  GR_D3D_Shutdown();
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
  LoadSave_SetJobSubmitter(nullptr);
  if (ownJobs) {
    g_pJobManager->Shutdown();
    delete g_pJobManager;
    g_pJobManager = nullptr;
  }
  LoadSave_Reset();
  std::error_code error;
  std::filesystem::remove_all(base, error);
}
BENCHMARK(BM_DynamicGroupLoad_MainThread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace texture_bench

// Camera lookups by id (CCameraManager::GetCamera) with 64 cameras, in the
// three ways a lookup is answered: the last hit (the same id again, as the
// renderer asks for one view's camera many times), the quick cameras (the
// default camera and the current room's view cameras, asked in turn so the
// last hit never answers), and the scan (ids outside the quick set, asked in
// turn, each found by walking the slots from 0). The baseline is a plain
// index into a vector of the same cameras: the floor any lookup has.
//
// Each case reports lookups per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Graphics/Graphics_Camera.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

namespace camera_bench {
namespace {

constexpr int32_t kCameras = 64;

// 64 cameras in slots 0..63; camera 0 the default camera; a room whose eight
// views show cameras 1..8, current while the benchmark runs.
class CameraWorld {
 public:
  CameraWorld() {
    g_CameraManager.StaticInit();
    for (int32_t i = 0; i < kCameras; ++i) g_CameraManager.CreateCamera();
    g_DefaultCameraId = 0;
    m_room = new CRoom();
    for (int32_t v = 0; v < kRoomViews; ++v) m_room->m_pViews[v]->cameraID = 1 + v;
    m_savedRoom = Run_Room;
    Run_Room = m_room;
    g_CameraManager.RebuildQuickCameras();
  }
  ~CameraWorld() {
    Run_Room = m_savedRoom;
    delete m_room;
    g_CameraManager.StaticRelease();
    g_DefaultCameraId = -1;
  }
  CameraWorld(const CameraWorld&) = delete;
  CameraWorld& operator=(const CameraWorld&) = delete;

 private:
  CRoom* m_room = nullptr;
  CRoom* m_savedRoom = nullptr;
};

// Asks for ids in turn; every id must be found.
void Lookups(benchmark::State& state, const std::vector<int32_t>& ids) {
  CameraWorld world;
  size_t k = 0;
  for (auto _ : state) {
    CCamera* camera = g_CameraManager.GetCamera(ids[k]);
    if (!camera) state.SkipWithError("a camera was not found");
    benchmark::DoNotOptimize(camera);
    if (++k == ids.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CameraLookup_LastHit(benchmark::State& state) { Lookups(state, {40}); }
BENCHMARK(BM_CameraLookup_LastHit);

// The default camera and the view cameras in turn.
void BM_CameraLookup_Quick(benchmark::State& state) { Lookups(state, {0, 1, 5, 8, 3}); }
BENCHMARK(BM_CameraLookup_Quick);

// Scanned ids alternate, so each lookup scans: near the front, the middle and
// the last slot.
void BM_CameraLookup_Scan(benchmark::State& state) {
  const int32_t far = static_cast<int32_t>(state.range(0));
  Lookups(state, {far, 9});
}
BENCHMARK(BM_CameraLookup_Scan)->Arg(10)->Arg(32)->Arg(kCameras - 1);

// The baseline: the same cameras by plain index.
void BM_CameraLookup_Baseline_VectorIndex(benchmark::State& state) {
  CameraWorld world;
  std::vector<CCamera*> slots;
  for (int32_t i = 0; i < kCameras; ++i) slots.push_back(g_CameraManager.GetCamera(i));
  const int32_t ids[2] = {63, 9};
  size_t k = 0;
  for (auto _ : state) {
    CCamera* camera = slots[static_cast<size_t>(ids[k])];
    benchmark::DoNotOptimize(camera);
    k ^= 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CameraLookup_Baseline_VectorIndex);

}  // namespace

}  // namespace camera_bench

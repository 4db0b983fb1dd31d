// The input path of one frame: window messages handed to the game window's
// message handling, the step's IO_Update, and the queries the event passes
// and scripts make. Against a frame of 1/60 s the whole path must stay far
// below 1 %, and once warm it must never touch the heap or the engine's
// memory manager.
//
// Cases:
// - Latency: a key-down injected into the window, then one pump and one
//   IO_Update; reports the steps until the key reads as pressed (1: the next
//   step) and the time of that pump and update.
// - Frame/100: 100 messages (keys, characters, mouse moves, buttons, wheel)
//   dispatched, IO_Update, then the queries; the heap calls and memory-manager
//   bytes per frame, and the share of a 60 fps frame.
// - Pump/100: the same with the messages injected into the null window and
//   pumped by ProcessMessages (the null window's own queue included).
// - Baseline: copying the two state records once, the least a step can do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "HeapCounter.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "Run/Run_Main.h"
#include "Window/null/Window_Null.h"

namespace input_bench {
namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

// The time of one iteration as a percentage of a 60 fps frame: an inverted
// rate of iterations per (frame / 100).
benchmark::Counter FrameShare() {
  return benchmark::Counter(kFrameSeconds / 100.0,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct NullWindowScope {
  WindowNull* window = nullptr;
  NullWindowScope() {
    g_Runner.mainThread = std::this_thread::get_id();
    IO_ResetState();
    auto backend = std::make_unique<WindowNull>();
    window = backend.get();
    Window_CreateWithBackend(std::move(backend), 640, 480, kHeaderInfo_ShowCursor, true);
    IO_Init();
    IO_Update();
  }
  ~NullWindowScope() {
    Window_Destroy();
    IO_ResetState();
  }
};

int64_t ManagerBytesInUse() {
  int64_t used = 0;
  MemoryManager_GetUsageFigures(&used, nullptr, nullptr);
  return used;
}

// 100 messages of one frame: every key goes down and up again, characters
// are typed, the mouse moves and clicks, the wheel turns.
std::vector<WindowEvent> FrameMessages() {
  std::vector<WindowEvent> events;
  for (int i = 0; i < 100; ++i) {
    WindowEvent e;
    switch (i % 10) {
      case 0: e.kind = WindowEventKind::KeyDown; e.key = 'A' + (i / 10); break;
      case 1: e.kind = WindowEventKind::Char; e.character = 'a' + (i / 10); break;
      case 2: e.kind = WindowEventKind::KeyUp; e.key = 'A' + (i / 10); break;
      case 3: case 4: case 5: e.kind = WindowEventKind::MouseMove; e.x = i; e.y = 2 * i; break;
      case 6: e.kind = WindowEventKind::MouseButtonDown; e.button = 1 + (i / 10) % 5; break;
      case 7: e.kind = WindowEventKind::MouseButtonUp; e.button = 1 + (i / 10) % 5; break;
      case 8: e.kind = WindowEventKind::MouseWheel; e.wheelY = (i / 10) % 2 ? 120 : -120; break;
      default: e.kind = WindowEventKind::Char; e.character = 8; break;
    }
    events.push_back(e);
  }
  return events;
}

// What a frame's passes ask: every key's three states, every button of every
// device, the wheel, the mouse position and the typed text.
int64_t Queries() {
  int64_t n = 0;
  for (int k = 0; k < kIO_KeyCount; ++k) n += IO_Key_Down(k) + IO_Key_Pressed(k) + IO_Key_Released(k);
  for (int d = 0; d < kIO_DeviceCount; ++d) {
    for (int b = -1; b <= kIO_ButtonCount; ++b) n += IO_CheckButtonDown(b, d) + IO_CheckButtonPressed(b, d);
    n += IO_Wheel_Up(d) + IO_Wheel_Down(d) + IO_GetMouseDeviceX(d);
  }
  n += IO_GetKeyboardKey() + IO_GetKeyboardLastKey() + IO_GetMouseButton(0);
  return n;
}

void ReportFrame(benchmark::State& state, uint64_t heapBefore, int64_t bytesBefore) {
  // Both figures are read before the counters are stored (storing one allocates).
  const uint64_t heapCalls = g_heapCalls.load(std::memory_order_relaxed) - heapBefore;
  const int64_t bytes = ManagerBytesInUse() - bytesBefore;
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["heap calls/frame"] = static_cast<double>(heapCalls) / iterations;
  state.counters["manager bytes/frame"] = static_cast<double>(bytes) / iterations;
  state.counters["messages/s"] = benchmark::Counter(100.0 * iterations, benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------

void BM_Input_Latency(benchmark::State& state) {
  NullWindowScope scope;
  int64_t steps = 0;
  int64_t presses = 0;
  bool down = false;
  for (auto _ : state) {
    down = !down;
    WindowEvent e;
    e.kind = down ? WindowEventKind::KeyDown : WindowEventKind::KeyUp;
    e.key = 'K';
    scope.window->InjectEvent(e);
    ProcessMessages();
    IO_Update();
    ++steps;
    const bool seen = down ? IO_Key_Pressed('K') : IO_Key_Released('K');
    presses += seen ? 1 : 0;
    benchmark::DoNotOptimize(seen);
  }
  // 1 when every injected key was seen at the first update after it.
  state.counters["steps to visible"] = presses ? static_cast<double>(steps) / static_cast<double>(presses) : 0;
}
BENCHMARK(BM_Input_Latency);

void BM_Input_Frame100(benchmark::State& state) {
  NullWindowScope scope;
  const std::vector<WindowEvent> events = FrameMessages();
  // Warm: one frame before counting.
  for (const WindowEvent& e : events) MainWindowProc(e);
  IO_Update();
  const uint64_t heapBefore = g_heapCalls.load(std::memory_order_relaxed);
  const int64_t bytesBefore = ManagerBytesInUse();
  for (auto _ : state) {
    for (const WindowEvent& e : events) MainWindowProc(e);
    IO_Update();
    benchmark::DoNotOptimize(Queries());
  }
  ReportFrame(state, heapBefore, bytesBefore);
  state.counters["% of 60 fps frame"] = FrameShare();
}
BENCHMARK(BM_Input_Frame100);

void BM_Input_Pump100(benchmark::State& state) {
  NullWindowScope scope;
  const std::vector<WindowEvent> events = FrameMessages();
  for (auto _ : state) {
    for (const WindowEvent& e : events) scope.window->InjectEvent(e);
    ProcessMessages();
    IO_Update();
    benchmark::DoNotOptimize(Queries());
  }
  state.counters["% of 60 fps frame"] = FrameShare();
}
BENCHMARK(BM_Input_Pump100);

void BM_Input_Baseline_CopyState(benchmark::State& state) {
  static IOState game;
  static PendingInput pending;
  IOState* gameCopy = &game;
  PendingInput* pendingCopy = &pending;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gameCopy);
    benchmark::DoNotOptimize(pendingCopy);
    std::memcpy(gameCopy, &g_IOState, sizeof game);
    std::memcpy(pendingCopy, &g_PendingInput, sizeof pending);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Input_Baseline_CopyState);

}  // namespace

}  // namespace input_bench

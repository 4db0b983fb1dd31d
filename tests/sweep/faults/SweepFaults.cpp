// Built-ins with a fault of each kind the sweep must catch (SweepFaults.h).
// Each is the shape of a fault the engine once had: a size worked out in 32
// bits, an id offset past the top of the range, a loop on a count from a
// script without a cap, a block from the C heap sized by a script, a wait
// whose length a script gives, scratch targets that take memory only
// where a device really makes them, a leak, a reservation never touched, a
// file written outside the run's folders and a thread left spinning.
#include "sweep/faults/SweepFaults.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_Builtin.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Surface.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace sweepfaults {
namespace {

// sweep_fault_repeat(text, count): the repeated text's size is worked out in
// 32 bits, so "abc" 2^31-1 times overflows the product (undefined behaviour;
// what it wraps to, 2,147,483,645, passes the bound and is reserved).
void F_Repeat(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, 0);
  const char* text = Arg_GetString(args, 0);
  const int32_t count = Arg_GetInt32(args, 1);
  const int32_t length = int32_t(std::strlen(text));
  if (count <= 0 || length == 0) return;
  const int32_t size = length * count;
  if (size < 0 || size > 0x7FFFFFFE) {
    Runtime_Error("sweep_fault_repeat :: result too long");
    return;
  }
  void* block = MemAlloc(size_t(size) + 1);
  MemFree(block);
}

// sweep_fault_user_event(n): user event n is event 10 + n of its kind,
// summed in 32 bits (undefined past 2^31 - 11; wrapped, it names no event).
void F_UserEvent(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t number = Arg_GetInt32(args, 0) + 10;
  RValue_SetReal(result, number >= 10 && number < 26 ? number : -1);
}

// sweep_fault_walk(dx, count): steps across dx in `count` place tests, with
// no cap on the count. Nothing to walk (dx 0) returns at once.
void F_Walk(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (!self) {
    Runtime_Error("sweep_fault_walk :: no instance");
    return;
  }
  const float dx = Arg_GetFloat(args, 0);
  const int32_t count = Arg_GetInt32(args, 1);
  if (!(std::fabs(dx) >= 1.0f)) return;
  const float x = self->x, y = self->y;
  for (int32_t i = 1; i <= count; ++i) {
    if (!CInstance::PlaceFree(self, x + dx * float(i) / float(count), y)) return;
  }
}

// sweep_fault_block(bytes): a scratch block from the C heap (outside the
// memory manager) of the size asked for, up to 64 MiB, filled and freed.
void F_Block(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const double asked = Arg_GetReal(args, 0);
  if (!(asked >= 1)) return;
  const size_t bytes = size_t(std::min(asked, 67108864.0));
  void* block = std::malloc(bytes);
  if (!block) return;
  std::memset(block, 1, bytes);
  // Read back, so the fill is not left out.
  RValue_SetReal(result, static_cast<volatile unsigned char*>(block)[bytes - 1]);
  std::free(block);
}

// sweep_fault_wait(seconds): sleeps as long as asked, up to 40 s, without
// using the processor.
void F_Wait(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const double asked = Arg_GetReal(args, 0);
  if (!(asked > 0)) return;
  const double seconds = std::min(asked, 40.0);
  timespec t{time_t(seconds), long((seconds - std::floor(seconds)) * 1e9)};
  while (nanosleep(&t, &t) != 0) {
  }
}

// sweep_fault_scratch_targets(count): up to four scratch surfaces of 2048 x
// 2048, each cleared as a target and read back, then freed: 64 MiB a device
// really makes, and nothing on the null device, which keeps only their
// descriptions.
void F_ScratchTargets(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t count = std::clamp(Arg_GetInt32(args, 0), 0, 4);
  std::vector<int32_t> made;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = Surface_Create(2048, 2048, -1, eSurfaceFormat_RGBA8);
    if (id < 0) break;
    made.push_back(id);
    if (Surface_SetTarget(0, id)) {
      GR_D3D_Clear(0xFF000000u, 1.0f, 1);
      Surface_ResetTarget();
    }
    if (void* pixel = GR_Texture_ReadPixels(Surface_GetTexture(id), 0, 0, 1, 1)) MemoryManager_Free(pixel);
  }
  for (int32_t id : made) Surface_Free(id, true);
}

// sweep_fault_leak(): 2 MiB from the C heap, filled, kept for good, at each
// call: no call goes near a step's bound, the child grows without end.
void* volatile g_leaked = nullptr;
void F_Leak(BUILTIN_PARAMS) {
  BUILTIN_ARGS(0);
  void* block = std::malloc(size_t(2) << 20);
  if (block) std::memset(block, 1, size_t(2) << 20);
  g_leaked = block;  // seen, so that the compiler keeps it
  RValue_SetReal(result, block ? 1 : 0);
}

// sweep_fault_reserve(bytes): a block of the C heap of the size asked for,
// up to 128 MiB, never touched (so never resident), freed before it returns.
void* volatile g_reserved = nullptr;
void F_Reserve(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const double asked = Arg_GetReal(args, 0);
  if (!(asked >= 1)) return;
  g_reserved = std::malloc(size_t(std::min(asked, 134217728.0)));
  std::free(g_reserved);
  g_reserved = nullptr;
}

// sweep_fault_stray_file(name): writes a file named after its argument one
// folder above the temporary base (a path joined with ".." once too often),
// outside every folder of the run.
void F_StrayFile(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Arg_GetString(args, 0);
  const char* base = std::getenv("TMPDIR");
  if (!base || !name || !*name || std::strchr(name, '/')) return;
  const std::string path = std::string(base) + "/../stray-" + std::to_string(std::strlen(name));
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(name, f);
    std::fclose(f);
  }
}

// sweep_fault_spin(): starts, once, a thread that spins (for at most a
// minute) after the call returned.
void F_Spin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(0);
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  std::thread([] {
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < 60);
  }).detach();
}

// sweep_fault_idle_thread(): starts, once, a thread that waits (a worker
// with nothing to do): no fault.
void F_IdleThread(BUILTIN_PARAMS) {
  BUILTIN_ARGS(0);
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  std::thread([] {
    timespec t{60, 0};
    while (nanosleep(&t, &t) != 0) {
    }
  }).detach();
}

const BuiltinFunctionEntry kTable[] = {
    {"sweep_fault_leak", F_Leak, 0},
    {"sweep_fault_reserve", F_Reserve, 1},
    {"sweep_fault_stray_file", F_StrayFile, 1},
    {"sweep_fault_spin", F_Spin, 0},
    {"sweep_fault_idle_thread", F_IdleThread, 0},
    {"sweep_fault_repeat", F_Repeat, 2},
    {"sweep_fault_user_event", F_UserEvent, 1},
    {"sweep_fault_walk", F_Walk, 2},
    {"sweep_fault_block", F_Block, 1},
    {"sweep_fault_wait", F_Wait, 1},
    {"sweep_fault_scratch_targets", F_ScratchTargets, 1},
};

}  // namespace

const BuiltinFunctionEntry* Table(size_t* count) {
  *count = std::size(kTable);
  return kTable;
}

}  // namespace sweepfaults

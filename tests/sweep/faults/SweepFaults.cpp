// Built-ins with a fault of each kind the sweep must catch (SweepFaults.h).
// Each is the shape of a fault the engine once had: a size worked out in 32
// bits, an id offset past the top of the range, a loop on a count from a
// script without a cap, a block from the C heap sized by a script, a wait
// whose length a script gives, and scratch targets that take memory only
// where a device really makes them.
#include "sweep/faults/SweepFaults.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

const BuiltinFunctionEntry kTable[] = {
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

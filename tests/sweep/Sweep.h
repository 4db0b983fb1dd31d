// The sweep of the built-ins: every registered built-in function (and, when
// asked, every built-in variable) called in the game with hostile values, in
// child processes watched by the test program.
//
//   sweep::Plan plan;
//   plan.parts = 4, plan.part = 1;          // the functions whose index % 4 == 1
//   const sweep::Outcome out = sweep::Run(plan);
//   EXPECT_EQ(out.faults, "");
//
// A step (one call, one variable set, one frame) passes when it returns or
// raises a script error. It is a fault, named with the built-in and its
// arguments, when the child dies in it (a signal, a sanitizer's report),
// when it goes past one of the Bounds, when it writes outside the child's
// folders (each child has its own home, temporary base and save area; the
// folders around them are watched), or when it leaves a thread running
// after it returned. The rest of a faulty built-in's
// argument lists are not called: the sweep goes on with the next built-in (a
// fault seen once is enough to name the call). The frame after a built-in
// waits for the jobs it queued (an asynchronous load), so that their work is
// measured as the frame's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Function.h"

namespace sweep {

// What one step may take before it is a fault.
struct Bounds {
  // Processor seconds, all the child's threads together: a bounded call
  // takes at most a second or two under the sanitizers, so only a runaway
  // loop gets near. Processor time is what a loaded machine does not stretch.
  double cpuSeconds = 30;
  // Seconds a step may wait: a step is stuck when, over this long, the
  // sweeping thread ran for less than a fiftieth of it and the child's other
  // threads together for less than a fifth (a wait on a worker that works is
  // no wait). A thread that can run gets a processor many times a second even
  // on a machine loaded far past its cores, and the longest wait a built-in
  // makes on purpose (sleep) is 3 s.
  double waitSeconds = 10;
  // Bytes the child's resident size may rise within the step: its peak
  // during the step over its size at the step's start. Memory the engine's
  // memory manager never sees (a C heap block, a device's texture) counts.
  int64_t residentBytes = int64_t(1) << 30;
  // Bytes the memory manager's peak may rise over what was in use before the
  // step: a request it was asked for, even one the system gave lazily.
  int64_t managedBytes = int64_t(1) << 30;
  // Bytes the child's address space may rise within the step: what it maps,
  // touched or not (a reservation the system gives lazily is memory a
  // machine without overcommit refuses). Above managedBytes by the threads'
  // stacks and heaps a call may start.
  int64_t addressBytes = int64_t(3) << 29;
  // Bytes the child's resident size, and its address space, may grow over
  // the calls of one built-in after its first (which may fill a cache), and
  // a 32nd of it a call past that: a leak that no single call takes past
  // the bounds above grows without end. Above what the sanitizers hold back
  // of freed blocks (256 MiB); what a script makes and holds grows less than
  // 16 MiB a call (a sync group and its thread's stack, 9 MiB).
  int64_t leakBytes = int64_t(512) << 20;
  // Processor seconds of the sweeping thread over which a thread a call left
  // behind is watched: it is left running (spinning) when it used more than
  // half as much as the sweeping thread meanwhile. Measured against that
  // thread, not the clock, so that a loaded machine slows both alike.
  double spinSeconds = 0.5;
};

// A built-in the plan adds to the registry after each game start (after the
// game's own, so their indexes follow them).
struct ExtraBuiltin {
  const char* name;
  TBuiltinFunction fn;
  int32_t argc;
};

// Argument lists that put a value where a loop's count or a size takes it,
// with the rest of the arguments a call that does the work: live handles of
// the kinds it takes, texts and numbers that reach the loop. Each value of
// the table goes in each argument (and the two after them) of `base`.
// An argument is a number ("64"), a text ("'abc'") or something made before
// each call and let go after it:
//   "@self"      the calling instance's id (the calls run in an instance,
//                which is put back at (100, 100) first)
//   "@block"     the block object, with one of its instances 32 pixels to the
//                right of the calling instance
//   "@array"     a new array [1, 2, 3]
//   "@ds_grid", "@ds_list", "@buffer", "@surface", "@layer", "@mp_grid",
//   "@part_system", "@part_type"
//                a live one, small, made by its creator
struct Setup {
  const char* name;
  std::vector<const char*> base;
};

struct Plan {
  // The functions: those whose registry index modulo `parts` is `part`
  // (none when `functions` is false).
  bool functions = true;
  int32_t parts = 1, part = 0;
  // Every writable built-in variable set to every value, then every variable
  // read from an instance, from none and from a destroyed one.
  bool variables = false;
  // Only the built-ins (functions and variables) this takes; all when empty.
  // CORVID_SWEEP_ONLY=name,name,... narrows any plan further.
  std::function<bool(const char* name)> choose;
  // The graphics device by name: "" the null device, "gl" OpenGL (headless
  // EGL without a display).
  std::string gpu;
  // Registered after each game start; swept like the game's own.
  std::vector<ExtraBuiltin> extra;
  // Set-ups beside the table's own (Sweep.cpp lists those).
  std::vector<Setup> setups;
  Bounds bounds;
  // When not empty, the children's error stream (a sanitizer's report) is
  // appended to this file instead of going to the program's.
  std::string errorLog;
};

struct Outcome {
  // One line per fault: the step and what went wrong. Empty when none.
  std::string faults;
  int64_t items = 0, calls = 0, scriptErrors = 0, clean = 0, frames = 0, frameErrors = 0, gameStarts = 0,
          children = 0, refusals = 0;
  // Processor seconds of the children, and the run's wall seconds.
  double childrenCpu = 0, wallSeconds = 0;
};

// Runs the plan in child processes forked from this one (which must not have
// started a game), and prints a line of its counts.
Outcome Run(const Plan& plan);
// Runs the plans, up to `atOnce` of them side by side (each in its own
// children, one at a time), and gives their outcomes in the same order.
std::vector<Outcome> Run(const std::vector<Plan>& plans, int32_t atOnce);

// The built-ins that draw or hold what is drawn (the device's state, surfaces,
// shaders, textures, vertex buffers, cameras, layers, particles, sprites and
// fonts made or drawn): the pass on a real device.
bool IsDrawing(const char* name);

}  // namespace sweep

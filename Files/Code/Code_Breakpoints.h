// The interpreter's breakpoint table and instruction counter, the debugger's
// step and break requests it reads before each instruction of the debug loop,
// and the hooks through which it reaches the debugger link (a higher layer,
// which installs them at start-up; until then there is no debug server).
#pragma once

#include <cstdint>

struct RValue;

struct Breakpoint {
  uint32_t savedWord;        // the instruction word the break word replaced
  uint32_t* address;         // instruction word in a code buffer, or kBreakpointNoAddress
  int32_t conditionLength;   // bytes of the condition program
  uint8_t* condition;        // watch program, null for an unconditional breakpoint
};

constexpr int kBreakpointCount = 256;
// Address of a free entry.
inline uint32_t* const kBreakpointNoAddress = reinterpret_cast<uint32_t*>(uintptr_t{0xFFFFFFFF});
// The word written over a breakpoint's instruction, and the word the debug
// loop dispatches in place of the fetched one when a step ends.
constexpr uint32_t kVMBreakWord = 0xFFFF0000u;
constexpr uint32_t kVMStepTrapWord = 0xFF0F0000u;

extern Breakpoint g_Breakpoints[kBreakpointCount];
// Instructions run since the last debugger tick.
extern uint32_t g_VMInstructionCounter;

// Marks every entry free (saved word 0, no address) and zeroes the counter.
void VM_ResetBreakpoints();

// The debugger's step request: kind -1 none, 0 into, 1 over, 2 out; the line
// and source text (compared by address) where the step started; the summed
// call depth there.
struct DebugStepRequest {
  int32_t kind = -1;
  int32_t line = -1;
  const char* source = nullptr;
  int32_t depth = 0;
};
extern DebugStepRequest g_DebugStep;
// Set: the interpreter stops at its next instruction as at the end of a step.
extern bool g_DebugBreakRequest;
// Microseconds (Timing_Time) of the debugger's last service.
extern int64_t g_DebugLastTickTime;

// The debugger link as the interpreter reaches it. Neutral entries: no debug
// server, nothing to wait for, conditions that fail.
struct VMDebugHooks {
  // True while a debug server exists (runs then use the debug loop).
  bool (*ServerExists)();
  // True while the main loop runs (the debug loop's pacing counts only then).
  bool (*MainLoopRunning)();
  // Polls the debugger link.
  void (*Tick)();
  // Holds the game while the debugger has it stopped; true when a step was asked.
  bool (*BreakLoop)();
  // Evaluates a condition program (bytes not copied); its value into *out.
  void (*EvaluateCondition)(const uint8_t* bytes, int32_t length, RValue* out);
  // The paused state of the debugger and the profiler.
  void (*SetPaused)(bool paused);
  // True while the debugger restarts the game (breakpoints stay lifted).
  bool (*Restarting)();
};
VMDebugHooks VM_NeutralDebugHooks();
const VMDebugHooks& VM_DebugHooks();
// Installs a copy of `hooks`; null puts the neutral entries back.
void VM_SetDebugHooks(const VMDebugHooks* hooks);

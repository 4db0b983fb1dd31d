// The interpreter's breakpoint table and instruction counter.
//
// A breakpoint overwrites an instruction word of a code buffer with the break
// word; the break instruction looks the address up here, evaluates the
// entry's condition and stops, then runs the saved word. Words are in the
// code only between Breakpoints_Apply and the next Breakpoints_Lift: the
// debugger link lifts them before it serves requests and applies them after,
// so every table change happens on clean code.
//
// Addresses come from the debugger's wire: Breakpoint_Add accepts only the
// start of an instruction inside the bytecode of a code object on the code
// list (see Breakpoint_IsInstructionAddress); anything else is ignored.
#pragma once

#include <cstdint>

struct RValue;

struct Breakpoint {
  uint32_t savedWord;        // the instruction word the break word replaced
  uint32_t* address;         // instruction word in a code buffer, or kBreakpointNoAddress
  int32_t conditionLength;   // bytes of the condition program
  uint8_t* condition;        // watch program, null for an unconditional breakpoint
  bool ownsCondition;        // the condition is a MemoryManager block the table frees (Breakpoint_Add's)
};

constexpr int kBreakpointCount = 256;
// Adding and clearing use entries 0 to 254 only; lifting, applying and
// resetting walk all 256.
constexpr int kBreakpointUsable = 255;
// The word written over a breakpoint's instruction, and the word the debug
// loop dispatches in place of the fetched one when a step ends.
constexpr uint32_t kVMBreakWord = 0xFFFF0000u;
constexpr uint32_t kVMStepTrapWord = 0xFF0F0000u;
constexpr uint32_t kBreakWord = kVMBreakWord;
// Address of a free entry.
inline uint32_t* const kBreakpointNoAddress = reinterpret_cast<uint32_t*>(uintptr_t{0xFFFFFFFF});

extern Breakpoint g_Breakpoints[kBreakpointCount];
// Instructions run since the last debugger tick.
extern uint32_t g_VMInstructionCounter;
// Set while a debugger restart is in progress: Breakpoints_Apply does nothing.
extern bool g_BreakpointsHeld;

// Marks every entry free (saved word 0, no address, conditions freed) and
// zeroes the counter; writes no code word.
void VM_ResetBreakpoints();
inline void Breakpoints_Reset() { VM_ResetBreakpoints(); }

// True when `address` is the first word of an instruction inside the
// bytecode of a loaded code object (one whose code buffer the code list
// holds), so that a break word may stand there.
bool Breakpoint_IsInstructionAddress(const void* address);

// Adds a breakpoint (takes `condition`, a MemoryManager block, or frees it
// when the add is ignored): an address already in the table keeps its entry
// and condition; otherwise the first free entry of 0-254 takes it and saves
// the word found there. Refused addresses (see above) and a full table are
// ignored. True when an entry was made.
bool Breakpoint_Add(uint32_t* address, int32_t conditionLength, uint8_t* condition);
// Frees the entry of 0-254 that holds the address; the code word is not written.
void Breakpoint_Clear(const uint32_t* address);
// The entry of 0-254 holding the address, or null.
Breakpoint* Breakpoint_Find(const uint32_t* address);
// Frees the entries whose addresses lie in [code, code + size) without
// writing the code (the code object is going).
void Breakpoints_ForgetCode(const uint8_t* code, int32_t size);
// Writes each used entry's saved word back (entry 255 down to 0).
void Breakpoints_Lift();
// Writes the break word at every used entry (0 up to 255), unless held.
void Breakpoints_Apply();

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

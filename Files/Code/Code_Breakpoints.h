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

struct Breakpoint {
  uint32_t savedWord;        // the instruction word the break word replaced
  uint32_t* address;         // instruction word in a code buffer, or kBreakpointNoAddress
  int32_t conditionLength;   // bytes of the condition program
  uint8_t* condition;        // watch program (MemoryManager block, owned), null for an unconditional breakpoint
};

constexpr int kBreakpointCount = 256;
// Adding and clearing use entries 0 to 254 only; lifting, applying and
// resetting walk all 256.
constexpr int kBreakpointUsable = 255;
constexpr uint32_t kBreakWord = 0xFFFF0000u;
constexpr uint32_t kStepTrapWord = 0xFF0F0000u;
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

// The interpreter's breakpoint table and instruction counter, as start-up
// leaves them. The interpreter that patches and consults them comes later.
#pragma once

#include <cstdint>

struct Breakpoint {
  uint32_t savedWord;        // the instruction word the break word replaced
  uint32_t* address;         // instruction word in a code buffer, or kBreakpointNoAddress
  int32_t conditionLength;   // bytes of the condition program
  uint8_t* condition;        // watch program, null for an unconditional breakpoint
};

constexpr int kBreakpointCount = 256;
// Address of a free entry.
inline uint32_t* const kBreakpointNoAddress = reinterpret_cast<uint32_t*>(uintptr_t{0xFFFFFFFF});

extern Breakpoint g_Breakpoints[kBreakpointCount];
// Instructions run since the last debugger tick.
extern uint32_t g_VMInstructionCounter;

// Marks every entry free (saved word 0, no address) and zeroes the counter.
void VM_ResetBreakpoints();

#include "Code/Code_Breakpoints.h"

Breakpoint g_Breakpoints[kBreakpointCount];
uint32_t g_VMInstructionCounter = 0;

void VM_ResetBreakpoints() {
  for (Breakpoint& entry : g_Breakpoints) {
    entry.savedWord = 0;
    entry.address = kBreakpointNoAddress;
  }
  g_VMInstructionCounter = 0;
}

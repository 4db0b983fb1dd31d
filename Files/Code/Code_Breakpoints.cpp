#include "Code/Code_Breakpoints.h"

#include "Code/Code_RValue.h"
#include "Code/VM_Exec.h"

Breakpoint g_Breakpoints[kBreakpointCount];
uint32_t g_VMInstructionCounter = 0;
DebugStepRequest g_DebugStep;
bool g_DebugBreakRequest = false;
int64_t g_DebugLastTickTime = 0;

void VM_ResetBreakpoints() {
  for (Breakpoint& entry : g_Breakpoints) {
    entry.savedWord = 0;
    entry.address = kBreakpointNoAddress;
  }
  g_VMInstructionCounter = 0;
}

namespace Code_Breakpoints_cpp {
namespace {

bool No() { return false; }
void Nothing() {}
void FailedCondition(const uint8_t*, int32_t, RValue* out) {
  if (out) RValue_InitUndefined(out);
  g_VMEvalFailed = true;
}
void NoPause(bool) {}

constexpr VMDebugHooks kNeutralHooks{No, No, Nothing, No, FailedCondition, NoPause, No};
VMDebugHooks s_hooks = kNeutralHooks;

}  // namespace
}  // namespace Code_Breakpoints_cpp

VMDebugHooks VM_NeutralDebugHooks() { return Code_Breakpoints_cpp::kNeutralHooks; }
const VMDebugHooks& VM_DebugHooks() { return Code_Breakpoints_cpp::s_hooks; }
void VM_SetDebugHooks(const VMDebugHooks* hooks) {
  Code_Breakpoints_cpp::s_hooks = hooks ? *hooks : Code_Breakpoints_cpp::kNeutralHooks;
}

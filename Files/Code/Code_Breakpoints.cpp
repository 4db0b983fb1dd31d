/*
 * Keeps a fixed table of breakpoints over live bytecode and swaps break words in and out of it. An
 * address passes the instruction check before it gets an entry, which records the original word;
 * applying and lifting then only write code through the entries. Freeing an entry discards its
 * saved word, so the words must be lifted before the table changes. The debugger link is reached
 * through a separate set of replaceable function pointers.
 */
#include "Code/Code_Breakpoints.h"

#include "Code/Code_Main.h"
#include "Code/VMBuffer.h"
#include "Code/Code_RValue.h"
#include "Code/VM_Exec.h"
#include "MemoryManager/MemoryManager.h"

Breakpoint g_Breakpoints[kBreakpointCount];
uint32_t g_VMInstructionCounter = 0;
bool g_BreakpointsHeld = false;
DebugStepRequest g_DebugStep;
bool g_DebugBreakRequest = false;
int64_t g_DebugLastTickTime = 0;

namespace code_breakpoints {
namespace {

// Null counts as free too: the table starts zeroed, and kBreakpointNoAddress appears only once an
// entry has been freed.
bool Used(const Breakpoint& entry) { return entry.address != kBreakpointNoAddress && entry.address != nullptr; }

void Free(Breakpoint& entry) {
  if (entry.condition && entry.ownsCondition) MemoryManager_Free(entry.condition);
  entry.condition = nullptr;
  entry.ownsCondition = false;
  entry.conditionLength = 0;
  entry.savedWord = 0;
  entry.address = kBreakpointNoAddress;
}

}  // namespace
}  // namespace code_breakpoints

using namespace code_breakpoints;

void VM_ResetBreakpoints() {
  for (Breakpoint& entry : g_Breakpoints) Free(entry);
  g_VMInstructionCounter = 0;
}

bool Breakpoint_IsInstructionAddress(const void* address) {
  const auto* p = static_cast<const uint8_t*>(address);
  for (CCode* code = Code_ListHead(); code; code = code->m_pNext) {
    VMBuffer* buffer = code->m_pVMBuffer;
    if (!buffer || !buffer->m_pCode || buffer->m_size <= 0) continue;
    const uint8_t* begin = buffer->m_pCode;
    // Half-open range: the byte just past the buffer belongs to no instruction here.
    if (p < begin || p >= begin + buffer->m_size) continue;
    const auto offset = static_cast<size_t>(p - begin);
    if (offset % 4 != 0) return false;
    buffer->PrepareCode();
    if (buffer->m_refused || !buffer->m_pOffsetIndex) return false;
    // The index has one slot per 4-byte word, negative where no instruction starts: offset 12
    // reads slot 3.
    return buffer->m_pOffsetIndex[offset / 4] >= 0;
  }
  return false;
}

Breakpoint* Breakpoint_Find(const uint32_t* address) {
  for (int i = 0; i < kBreakpointUsable; ++i)
    if (Used(g_Breakpoints[i]) && g_Breakpoints[i].address == address) return &g_Breakpoints[i];
  return nullptr;
}

bool Breakpoint_Add(uint32_t* address, int32_t conditionLength, uint8_t* condition) {
  // Every refusal goes through here, so the caller gives up the condition block whatever the
  // outcome.
  const auto ignore = [condition] {
    if (condition) MemoryManager_Free(condition);
    return false;
  };
  // The address must pass these tests before it is dereferenced below for the saved word.
  if (!address || !Breakpoint_IsInstructionAddress(address) || Breakpoint_Find(address)) return ignore();
  for (int i = 0; i < kBreakpointUsable; ++i) {
    Breakpoint& entry = g_Breakpoints[i];
    if (Used(entry)) continue;
    entry.address = address;
    entry.savedWord = *address;
    entry.conditionLength = condition ? conditionLength : 0;
    entry.condition = condition;
    entry.ownsCondition = condition != nullptr;
    return true;
  }
  return ignore();
}

void Breakpoint_Clear(const uint32_t* address) {
  if (Breakpoint* entry = Breakpoint_Find(address)) Free(*entry);
}

void Breakpoints_ForgetCode(const uint8_t* code, int32_t size) {
  if (!code || size <= 0) return;
  for (Breakpoint& entry : g_Breakpoints) {
    if (!Used(entry)) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(entry.address);
    // With code at 0x1000 and size 16, an entry at 0x100C is freed and one at 0x1010 stays.
    if (p >= code && p < code + size) Free(entry);
  }
}

// Ignores g_BreakpointsHeld, so words already written can still be taken out during a hold.
void Breakpoints_Lift() {
  for (int i = kBreakpointCount - 1; i >= 0; --i)
    if (Used(g_Breakpoints[i])) *g_Breakpoints[i].address = g_Breakpoints[i].savedWord;
}

void Breakpoints_Apply() {
  if (g_BreakpointsHeld) return;
  for (Breakpoint& entry : g_Breakpoints)
    if (Used(entry)) *entry.address = kBreakWord;
}

namespace Code_Breakpoints_cpp {
namespace {

bool No() { return false; }
void Nothing() {}
// Raises the failure flag even when the caller passes no place for the value.
void FailedCondition(const uint8_t*, int32_t, RValue* out) {
  if (out) RValue_InitUndefined(out);
  g_VMEvalFailed = true;
}
void NoPause(bool) {}

// Filled by position: No serves four bool slots, so a reordering of VMDebugHooks would still
// compile here.
constexpr VMDebugHooks kNeutralHooks{No, No, Nothing, No, FailedCondition, NoPause, No};
VMDebugHooks s_hooks = kNeutralHooks;

}  // namespace
}  // namespace Code_Breakpoints_cpp

VMDebugHooks VM_NeutralDebugHooks() { return Code_Breakpoints_cpp::kNeutralHooks; }
// Returns a reference to the live set, so a caller that keeps it sees later installs.
const VMDebugHooks& VM_DebugHooks() { return Code_Breakpoints_cpp::s_hooks; }
void VM_SetDebugHooks(const VMDebugHooks* hooks) {
  Code_Breakpoints_cpp::s_hooks = hooks ? *hooks : Code_Breakpoints_cpp::kNeutralHooks;
}

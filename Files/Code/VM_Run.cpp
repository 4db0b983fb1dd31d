// The bytecode interpreter's runs (see VM_Exec.h): the execution records and
// their stack blocks, the try records of interpreted code and the unwinding
// into them, the fatal error, the normal and debug loops, and the main
// thread stack's overflow.
#include "Code/VM_ExecShared.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Base/Base_ProfilerScope.h"
#include "Code/Code_Operators.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/VM_Disassemble.h"
#include "Code/VM_FastHandlers.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_Array.h"
#include "Code/Code_Exception.h"
#include "Code/Code_JS.h"
#include "Code/Code_GC.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_JS.h"
#include "Code/Code_Convert.h"
#include "Script/Script_Main.h"
#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_ErrorReport.h"
#include "FileSystem/FileSystem_ProcessFolder.h"
#include "Timing/Timing.h"

VMExec* g_pCurrentVMExec = nullptr;
RValue* g_VMArgs = nullptr;
int32_t g_VMArgCount = 0;
bool g_VMQuietMode = false;
bool g_VMEvalFailed = false;

namespace VM_Exec_cpp {
namespace {

VMFatalHook s_fatalHook = nullptr;

// Blocks of kVMStackSize bytes kept for reuse between runs.
std::vector<uint8_t*>& StackPool() {
  static auto* pool = new std::vector<uint8_t*>();
  return *pool;
}

uint8_t* TakeStackBlock() {
  auto& pool = StackPool();
  uint8_t* block;
  if (pool.empty()) {
    block = static_cast<uint8_t*>(Mem_Alloc(kVMStackSize));
  } else {
    block = pool.back();
    pool.pop_back();
  }
  std::memset(block, 0, kVMStackSize);
  return block;
}

void GiveStackBlock(uint8_t* block, bool pooled) {
  if (pooled && StackPool().size() < 8) {
    StackPool().push_back(block);
  } else {
    Mem_Release(block);
  }
}

}  // namespace
}  // namespace VM_Exec_cpp

using namespace VM_Exec_cpp;

// ---------------------------------------------------------------------------
// Try records of interpreted code and the unwinding into them.

namespace VM_Exec_cpp {

uint8_t* StackTop(VMExec* exec) { return exec->pStack + exec->stackSize; }

std::unordered_map<const TryRecord*, TryOwner>& TryOwners() {
  static auto* owners = new std::unordered_map<const TryRecord*, TryOwner>();
  return *owners;
}

PendingUnwind s_unwind;

bool InChain(const VMExec* exec) {
  for (const VMExec* run = g_pCurrentVMExec; run; run = run->pPrevious) {
    if (run == exec) return true;
  }
  return false;
}

// Releases what the items of a frame's operand stack hold, laid out as
// `cells` from the frame header down, from cell `from` on (the deeper ones
// stay). A with statement's record shows its size at its deep end: saved
// self, saved other, then 0 (a single record), 1 (a pair) or its list (a
// list record, whose list is freed).
void ReleaseCells(uint8_t* frame, const std::vector<uint8_t>& cells, size_t from) {
  uint8_t* p = frame;  // just above the next item
  for (size_t i = 0; i < cells.size();) {
    switch (cells[i]) {
      case kVMCellValue:
        p -= 16;
        if (i >= from) {
          ReleaseItem(5, p);
          PutValue(p, Undefined());
        }
        i += 4;
        break;
      case kVMCellString:
        p -= 8;
        if (i >= from) {
          ReleaseItem(6, p);
          Store<RefString*>(p, nullptr);
        }
        i += 2;
        break;
      case kVMCellWith: {
        const int64_t third = Load<int64_t>(p - 24);
        const int32_t size = third == 0 ? 24 : third == 1 ? 32 : 40;
        if (i >= from && size == 40) Mem_Release(Load<void*>(p - 24));
        p -= size;
        i += 6;
        break;
      }
      default:
        p -= 4;
        i += 1;
        break;
    }
  }
}

// Where a frame stands: the instruction at `offset` (the innermost frame's,
// which failed or threw), or the call that ends at `offset` (a caller's).
struct FramePoint {
  int32_t offset;
  bool endingAt;
};

// Releases the operand stack of the innermost frame, standing at `point`,
// from cell `from` on: the items beneath what its instruction reaches (that
// instruction releases its own when it fails).
void ReleaseFrameOperands(VMExec* exec, FramePoint point, size_t from) {
  if (!exec->pBuffer || !exec->pFrame) return;
  std::vector<uint8_t> cells;
  if (exec->pBuffer->CellsBeneath(point.offset, point.endingAt, &cells)) ReleaseCells(exec->pFrame, cells, from);
}

// Leaves the frames above `target` (null: every called frame), releasing
// their operand stacks and arguments; where the frame left on top stands.
FramePoint LeaveFramesReleasing(VMExec* exec, const uint8_t* target) {
  FramePoint point{exec->currentOffset, false};
  while (exec->pFrame && exec->pFrame != target) {
    const auto* header = reinterpret_cast<const VMFrame*>(exec->pFrame);
    if (header->marker != kVMFrameMarker || !header->callerBuffer) break;
    ReleaseFrameOperands(exec, point, 0);
    VM_ExitFrame(exec->pFrame, exec);
    point = FramePoint{exec->pc, true};
  }
  return point;
}

// The cells beneath the reach of the frame at `frame` in `exec`, found by
// walking from the innermost frame; false when the frame is not there.
bool CellsOfFrame(VMExec* exec, const uint8_t* frame, std::vector<uint8_t>* cells) {
  uint8_t* const top = exec->pStack + exec->stackSize;
  const uint8_t* at = exec->pFrame;
  VMBuffer* buffer = exec->pBuffer;
  FramePoint point{exec->currentOffset, false};
  while (at && at != frame) {
    const auto* header = reinterpret_cast<const VMFrame*>(at);
    if (header->marker != kVMFrameMarker || !header->callerBuffer) return false;
    buffer = header->callerBuffer;
    point = FramePoint{int32_t(header->callerPC), true};
    at = header->callerFramePos == 0xffffffffu ? nullptr : top - header->callerFramePos;
  }
  return at && buffer && buffer->CellsBeneath(point.offset, point.endingAt, cells);
}

// The runtime's unwinder asks whether a run can resume at `record`.
bool ResumeAtRecord(const TryRecord* record, int32_t offset) {
  auto found = TryOwners().find(record);
  if (found == TryOwners().end() || !InChain(found->second.exec)) return false;
  VMExec* exec = found->second.exec;
  const TryOwner& owner = found->second;
  // Only where the verified layout is the block's, plus the exception value
  // in place of the hook's result: anywhere else the code was not checked
  // for what the stack holds.
  if (!owner.buffer || !owner.buffer->ApproveResume(owner.afterHook, offset)) return false;
  // And only while the block's frame still holds the block's items beneath
  // what it is doing: then what lies above them is known and released.
  std::vector<uint8_t> block, current;
  if (!owner.buffer->TryBlockCells(owner.afterHook, &block) ||
      !CellsOfFrame(exec, exec->pStack + exec->stackSize - record->framePosition, &current) ||
      current.size() < block.size() || !std::equal(block.begin(), block.end(), current.begin())) {
    return false;
  }
  s_unwind.block = std::move(block);
  s_unwind.record = record;
  s_unwind.pending = true;
  s_unwind.target = exec;
  s_unwind.pc = offset;
  s_unwind.stackPosition = uint32_t(record->stackPosition);
  s_unwind.framePosition = uint32_t(record->framePosition);
  s_unwind.containerDepth = found->second.containerDepth;
  s_unwind.self = record->self;
  s_unwind.other = record->other;
  return true;
}

// Leaves the try blocks entered after `keep` (null: every one `exec`
// entered) that `exec` still has open: a run that stops or is unwound does
// not reach their unhooks, and a later unhook must find its own block on top.
void LeaveTryBlocksAbove(const VMExec* exec, const TryRecord* keep) {
  auto& owners = TryOwners();
  for (const TryRecord* record = Exception_InnermostTry(); record && record != keep;
       record = Exception_InnermostTry()) {
    auto found = owners.find(record);
    if (found == owners.end() || found->second.exec != exec) break;
    owners.erase(found);
    Exception_TryUnhook();
  }
}

void ForgetTryRecordsOf(const VMExec* exec) {
  auto& owners = TryOwners();
  for (auto it = owners.begin(); it != owners.end();) {
    it = it->second.exec == exec ? owners.erase(it) : std::next(it);
  }
}

// What the error report shows of the running code: its name, and with a
// line table and source its line number, the "#line" name in force and the
// line's text.
bool ProvideInterpreterState(ErrorInterpreterState* state) {
  const VMExec* exec = g_pCurrentVMExec;
  if (!exec) return false;
  static std::string s_lineName;
  state->running = true;
  state->codeName = exec->pName ? exec->pName : "";
  state->functionName = state->codeName;
  state->hasDebugInfo = exec->pLineTable && exec->pSource;
  if (state->hasDebugInfo) {
    const LineTableEntry* entry = LineTable_Find(exec->pLineTable, exec->currentOffset);
    char* name = nullptr;
    state->line = Source_GetLineNumber(entry, exec->pSource, &name);
    if (name) {
      s_lineName = name;
      delete[] name;
      state->functionName = s_lineName.c_str();
    }
    state->sourceLine = Source_GetLineText(entry, exec->pSource);
  }
  return true;
}

void InstallResumeHook() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Exception_SetResumeHook(ResumeAtRecord);
  Error_SetInterpreterProvider(ProvideInterpreterState);
}

// Releases, undefines and pops the n arguments at sp; the result takes the
// last argument's slot (or a new one when there were none).
}  // namespace VM_Exec_cpp

// ---------------------------------------------------------------------------
// Runs.

void VM_SetFatalHook(VMFatalHook hook) { s_fatalHook = hook; }

void VM_FatalError(VMExec* exec, const char* format, ...) {
  g_VMEvalFailed = true;
  if (g_VMQuietMode) {
    if (exec) {
      StopRun(exec);
      exec->faulted = true;
    }
    return;
  }
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (s_fatalHook) {
    s_fatalHook(text);
    if (exec) {
      StopRun(exec);
      exec->faulted = true;
    }
    return;
  }
  Runtime_Error("%s", text);
  std::exit(-1);
}

uint8_t* VM_GrowStack(uint8_t* sp, VMExec* exec, int32_t need) {
  const int64_t free = sp - exec->pStack;
  if (free >= int64_t(need) + kVMStackReserve) return sp;
  int64_t grow = kVMStackGrowth;
  while (free + grow < int64_t(need) + kVMStackReserve) grow += kVMStackGrowth;
  const int64_t newSize = exec->stackSize + grow;
  auto* block = static_cast<uint8_t*>(Mem_Alloc(size_t(newSize)));
  std::memset(block, 0, size_t(grow));
  std::memcpy(block + grow, exec->pStack, size_t(exec->stackSize));
  uint8_t* old = exec->pStack;
  const ptrdiff_t d = (block + grow) - old;
  auto move = [d](auto* p) { return p ? reinterpret_cast<decltype(p)>(reinterpret_cast<uint8_t*>(p) + d) : p; };
  if (g_VMArgs == exec->pArgs) g_VMArgs = move(g_VMArgs);
  exec->pArgs = move(exec->pArgs);
  exec->pFrame = move(exec->pFrame);
  GiveStackBlock(old, exec->stackPooled);
  exec->stackPooled = false;
  exec->pStack = block;
  exec->stackSize = int32_t(newSize);
  return sp + d;
}

bool VM_HasTryHandler() {
  for (const TryRecord* record = Exception_InnermostTry(); record; record = record->previous) {
    if (record->catchOffset == -1 && record->finallyOffset == -1) continue;
    auto found = TryOwners().find(record);
    if (found != TryOwners().end() && InChain(found->second.exec)) return true;
  }
  return false;
}

namespace VM_Exec_cpp {
namespace {

// Resumes the run at the try block the unwinder chose: frames above the
// block's go, the exception value lands above the block's stack position.
uint8_t* ResumeAtTry(VMExec* exec) {
  uint8_t* top = StackTop(exec);
  uint8_t* frame = top - s_unwind.framePosition;
  const FramePoint point = LeaveFramesReleasing(exec, frame);
  if (exec->pFrame == frame) ReleaseFrameOperands(exec, point, s_unwind.block.size());
  LeaveTryBlocksAbove(exec, s_unwind.record);
  uint8_t* sp = top - s_unwind.stackPosition - 16;
  RValue value;
  RValue_InitCopy(&value, Exception_Current());
  Store<uint64_t>(sp, value.v64);
  Store<int32_t>(sp + 8, value.flags);
  Store<uint32_t>(sp + 12, value.kind);
  exec->pc = s_unwind.pc;
  exec->pSelf = s_unwind.self;
  exec->pOther = s_unwind.other;
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->pc / 4];
  const int32_t depth = GC_ContainerDepth();
  if (depth > s_unwind.containerDepth) GC_PopContainers(depth - s_unwind.containerDepth);
  s_unwind.pending = false;
  s_unwind.target = nullptr;
  return sp;
}

// After a handler: an unwind for this run resumes it; one for an outer run
// ends this run's loop (true).
inline bool UnwindLeaves(VMExec* exec, uint8_t** sp) {
  if (!s_unwind.pending) return false;
  if (s_unwind.target == exec) {
    *sp = ResumeAtTry(exec);
    return false;
  }
  return true;
}

// A called script ran off the end of its code: the frame goes and the
// caller receives the number 0.
uint8_t* LeaveOffTheEnd(uint8_t* sp, VMExec* exec) {
  VM_ReleaseLeftValue(sp, exec);
  uint8_t* slot = VM_ExitFrame(sp, exec) - 16;
  Store<uint64_t>(slot, 0);
  Store<uint32_t>(slot + 8, 0);
  Store<uint32_t>(slot + 12, VALUE_REAL);
  return slot;
}

// A run that stopped (a fatal error) or is unwound past: every frame's
// operand stack, arguments and own locals are released.
void ReleaseStoppedRun(VMExec* exec) {
  const FramePoint point = LeaveFramesReleasing(exec, nullptr);
  ReleaseFrameOperands(exec, point, 0);
  exec->callDepth = 0;
}

// Frames a run left behind (a quiet fatal error or an uncaught exception
// stops it mid-call): their arguments and own locals are released.
void ReleaseLeftFrames(VMExec* exec) {
  while (exec->pFrame) {
    const auto* header = reinterpret_cast<const VMFrame*>(exec->pFrame);
    if (header->marker != kVMFrameMarker || !header->callerBuffer) break;
    VM_ExitFrame(exec->pFrame, exec);
  }
  exec->callDepth = 0;
}

}  // namespace
}  // namespace VM_Exec_cpp

void VM_Run(VMExec* exec, RValue* result) {
  uint8_t* sp = exec->pResumeSp ? exec->pResumeSp : exec->pFrame;
  exec->pResumeSp = nullptr;
  const int32_t savedArgCount = g_VMArgCount;
  g_pCurrentVMExec = exec;
  exec->instruction = exec->pOffsetIndex[exec->pc / 4];
  bool leaving = false;
  for (;;) {
    // The code, its handlers and the position live here. Before each handler
    // the record gets the prepared position after it (after a fused
    // handler's whole sequence); a handler that moves the run (a branch, a
    // call, a return, a stopped run, a fused handler that ran only its first
    // instruction) or switches the code leaves the record different, and the
    // loop takes the record's state again (all of it when the code changed).
    // Otherwise the next instruction follows from the prepared step, so that
    // the fetch waits neither on the record's stores nor on decoding.
    const uint8_t* code = exec->pCode;
    VMHandler* handlers = exec->pHandlers;
    const VMStep* steps = exec->pBuffer->m_pSteps;
    const int32_t length = exec->codeLength;
    int32_t pc = exec->pc;
    int32_t instruction = exec->instruction;
    while (pc < length) {
      if (sp - exec->pStack < kVMStackReserve) sp = VM_GrowStack(sp, exec);
      // The step as one integer: its halves go to the record and the next
      // round from general registers.
      const uint64_t stepBits = Load<uint64_t>(reinterpret_cast<const uint8_t*>(steps + instruction));
      const VMStep step{int32_t(uint32_t(stepBits)), int32_t(uint32_t(stepBits >> 32))};
      exec->currentOffset = pc;
      exec->pc = step.offset;
      exec->instruction = step.instruction;
      sp = handlers[instruction](Load<uint32_t>(code + pc), sp, code + pc + 4, exec);
      if (s_unwind.pending) {
        if (UnwindLeaves(exec, &sp)) {
          leaving = true;
          break;
        }
        break;  // resumed: the record holds the catch's position
      }
      if (exec->pHandlers != handlers) break;
      if (exec->pc == step.offset) {
        pc = step.offset;
        instruction = step.instruction;
        // Equal values, but the next fetch must use the step's register and
        // not the record's (just stored) word: hide the equality.
        asm("" : "+r"(pc));
      } else {
        pc = exec->pc;
        instruction = exec->instruction;
      }
    }
    if (leaving) break;
    if (exec->pc < exec->codeLength) continue;
    if (exec->callDepth <= 0) break;
    sp = LeaveOffTheEnd(sp, exec);
  }
  g_VMArgCount = savedArgCount;
  if (!leaving && !exec->faulted && result && sp < exec->pFrame) {
    std::memcpy(static_cast<void*>(result), sp, sizeof(RValue));
  }
}

void VM_RunDebug(VMExec* exec, RValue* result, bool releaseLocals) {
  (void)releaseLocals;  // runs release no locals object of their own yet
  const VMDebugHooks& hooks = VM_DebugHooks();
  uint8_t* sp = exec->pResumeSp ? exec->pResumeSp : exec->pFrame;
  exec->pResumeSp = nullptr;
  const int32_t savedArgCount = g_VMArgCount;
  g_pCurrentVMExec = exec;
  if (exec->pOffsetIndex) exec->instruction = exec->pOffsetIndex[exec->pc / 4];
  bool leaving = false;
  for (;;) {
  while (exec->pc < exec->codeLength) {
    if (sp - exec->pStack < kVMStackReserve) sp = VM_GrowStack(sp, exec);
    exec->currentOffset = exec->pc;
    uint32_t word = Load<uint32_t>(exec->pCode + exec->pc);
    exec->pc += 4;
    // Pacing: the debugger is serviced every 20,001st instruction at most,
    // and only when half a second has passed since its last service.
    if (hooks.ServerExists() && hooks.MainLoopRunning() && ++g_VMInstructionCounter > 20000) {
      g_VMInstructionCounter = 0;
      if (Clock_GetMicroseconds() - g_DebugLastTickTime > 500000) {
        hooks.Tick();
        g_pCurrentVMExec = exec;
      }
    }
    if (g_DebugStep.kind >= 0 || g_DebugBreakRequest) {
      bool stop = g_DebugBreakRequest;
      if (!stop && exec->pSource) {
        const int32_t line = Source_GetLineNumber(LineTable_Find(exec->pLineTable, exec->currentOffset), exec->pSource);
        if (exec->pSource != g_DebugStep.source || line != g_DebugStep.line) {
          int32_t depth = 0;
          for (const VMExec* run = exec; run; run = run->pPrevious) depth += run->callDepth + 1;
          const bool notDeeper = depth <= g_DebugStep.depth;
          stop = g_DebugStep.kind == 0 || (g_DebugStep.kind == 1 && notDeeper) ||
                 (g_DebugStep.kind == 2 && notDeeper && exec->pSource != g_DebugStep.source);
        }
      }
      if (stop) {
        g_DebugBreakRequest = false;
        g_DebugStep.kind = -1;
        word = kVMStepTrapWord;
      }
    }
    g_pCurrentVMExec = exec;
    const uint8_t* next = exec->pCode + exec->pc;
    if (word & 0x40000000u) exec->pc += g_VMOperandSizes[(word >> 16) & 0xf];
    if (exec->pOffsetIndex) ++exec->instruction;
    sp = g_VMHandlers[(word >> 24) & 0x1f](word, sp, next, exec);
    g_pCurrentVMExec = exec;
    if (UnwindLeaves(exec, &sp)) {
      leaving = true;
      break;
    }
    // Words patched in after verification must not take the stack past the
    // frame.
    if (sp > exec->pFrame) {
      VM_FatalError(exec, "Operand stack underflow at offset %d in %s", exec->currentOffset, exec->pName);
      StopRun(exec);
      sp = exec->pFrame;
    }
  }
    if (leaving || exec->callDepth <= 0) break;
    sp = LeaveOffTheEnd(sp, exec);
  }
  g_VMArgCount = savedArgCount;
  if (!leaving && !exec->faulted && result && sp < exec->pFrame) {
    std::memcpy(static_cast<void*>(result), sp, sizeof(RValue));
  }
}

// ---------------------------------------------------------------------------
// Stack overflow: deep native recursion through built-ins and nested runs
// ends in a fault on the thread stack's guard. While a run is active the
// interpreter's handler (on a stack of its own) recognises a fault near the
// stack's low end and reports it; any other fault goes to the handler that was
// there before.
//
// A signal handler may only do async-signal-safe work: it writes the two
// fixed lines with write(2) and copies the script's name, then jumps back to
// the entry of the outermost run (armed by RunOutermost), which lies in the
// stack the run's caller had. There, outside the signal and with the stack
// free again, the report (a script error report or the message box) is made
// and the process ends with _exit(1): the frames jumped over are abandoned,
// none of their destructors run, and nothing of the process's state is used
// again but the report's. When the outermost entry itself has too little stack
// left to report from, the handler ends the process after the two lines.
// The fault may strike inside code that holds a lock the report needs (an
// allocator's): nested runs therefore check the stack left at their entry and
// take the same way out before the fault, and a headless report that still
// hangs ends the process after 10 seconds.

namespace VM_Exec_cpp {
namespace {

struct sigaction s_previousSegv;
bool s_overflowGuardInstalled = false;
uintptr_t s_stackLow = 0;   // lowest address of the main thread's stack
alignas(16) uint8_t s_altStack[64 * 1024];

VMMessageBoxHook s_overflowBox = nullptr;

// Stack the report needs below the outermost run's entry (the error report
// formats texts of several kilobytes; a message box goes through the window
// system's libraries).
constexpr uintptr_t kOverflowReportStack = 256 * 1024;

// The outermost run's entry, where the handler's jump lands, and the state of
// the interpreter and the script runtime there.
struct OverflowReturn {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  uintptr_t stack = 0;  // the entry's stack position
  VMExec* exec = nullptr;
  RValue* args = nullptr;
  int32_t argCount = 0;
  ScriptFrame* frameHead = nullptr;
  int32_t containerDepth = 0;
  char name[256] = {};  // the faulting run's script name, copied by the handler
};
OverflowReturn s_overflowReturn;

// Headless runs end by themselves when the report cannot finish (the fault
// may have struck inside code that holds a lock the report needs).
constexpr unsigned kOverflowReportSeconds = 10;
void OverflowReportTimeout(int) {
  FileSystem_RemoveProcessFolders();
  _exit(1);
}

// Reports the overflow from the outermost run's entry and ends the process.
[[noreturn]] void ReportStackOverflow() {
  OverflowReturn& r = s_overflowReturn;
  r.armed = 0;
  // The jump left the handler without returning: SIGSEGV is still blocked.
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
  // The records, script frames and containers of the abandoned runs lived in
  // the stack that the report now reuses.
  g_pCurrentVMExec = r.exec;
  if (r.exec) r.exec->pNewer = nullptr;
  g_VMArgs = r.args;
  g_VMArgCount = r.argCount;
  g_pScriptFrameHead = r.frameHead;
  s_unwind.pending = false;
  s_unwind.target = nullptr;
  const int32_t depth = GC_ContainerDepth();
  if (depth > r.containerDepth) GC_PopContainers(depth - r.containerDepth);
  if (g_CommandLine.headless) {
    signal(SIGALRM, OverflowReportTimeout);
    alarm(kOverflowReportSeconds);
    // Reported, not raised: no try block of the abandoned runs can take it.
    char text[320];
    std::snprintf(text, sizeof text, "Stack overflow detected - %s", r.name);
    try {
      Error_RaiseScriptError(text, true, true);
    } catch (...) {
    }
  } else if (s_overflowBox) {
    try {
      s_overflowBox("Stack overflow...", r.name);
    } catch (...) {
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  FileSystem_RemoveProcessFolders();
  _exit(1);
}

// Runs `body` as the outermost run, with the overflow handler's jump aimed
// here. Nested runs inside it run plainly.
template <typename Body>
void RunOutermost(const Body& body) {
  OverflowReturn& r = s_overflowReturn;
  r.stack = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  r.exec = g_pCurrentVMExec;
  r.args = g_VMArgs;
  r.argCount = g_VMArgCount;
  r.frameHead = g_pScriptFrameHead;
  r.containerDepth = GC_ContainerDepth();
  // The mask is not saved (that would cost a system call per run): the
  // report unblocks SIGSEGV itself.
  if (sigsetjmp(r.jump, 0) != 0) ReportStackOverflow();
  r.armed = 1;
  try {
    body();
  } catch (...) {
    r.armed = 0;
    throw;
  }
  r.armed = 0;
}

void WriteAll(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

// The overflow's first report and the way out, for the signal handler (only
// async-signal-safe calls) and for the check at a nested run's entry: the two
// lines, then the jump to the outermost run's entry when one is armed with
// stack enough to report from, else the end of the process.
[[noreturn]] void LeaveForOverflowReport() {
  const char* name = g_pCurrentVMExec && g_pCurrentVMExec->pName ? g_pCurrentVMExec->pName : "";
  WriteAll(STDOUT_FILENO, "Stack Overflow detected!!! exiting...\n");
  WriteAll(STDERR_FILENO, "Stack overflow detected - ");
  WriteAll(STDERR_FILENO, name);
  WriteAll(STDERR_FILENO, "\n");
  OverflowReturn& r = s_overflowReturn;
  if (r.armed && r.stack > s_stackLow && r.stack - s_stackLow >= kOverflowReportStack) {
    size_t n = 0;
    for (; name[n] && n + 1 < sizeof r.name; ++n) r.name[n] = name[n];
    r.name[n] = '\0';
    siglongjmp(r.jump, 1);
  }
  FileSystem_RemoveProcessFolders();
  _exit(1);
}

// A nested run that would start this close to the stack's guard counts as
// the overflow: the report then starts from a known place, not from a fault
// that may strike inside code holding a lock the report needs (an allocator's).
constexpr uintptr_t kOverflowEntryLimit = 128 * 1024;
inline bool NearStackGuard() {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return s_stackLow != 0 && here > s_stackLow && here - s_stackLow < kOverflowEntryLimit;
}

void OverflowHandler(int sig, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  // The guard lies just below the stack's low end; a fault within 1 MB of it
  // counts.
  const bool nearGuard = s_stackLow != 0 && address + (uintptr_t(1) << 20) >= s_stackLow &&
                         address < s_stackLow + (uintptr_t(64) << 10);
  if (g_pCurrentVMExec && nearGuard) LeaveForOverflowReport();
  // Not ours: the previous handler, or the default action.
  if (s_previousSegv.sa_flags & SA_SIGINFO) {
    if (s_previousSegv.sa_sigaction) {
      s_previousSegv.sa_sigaction(sig, info, context);
      return;
    }
  } else if (s_previousSegv.sa_handler != SIG_DFL && s_previousSegv.sa_handler != SIG_IGN &&
             s_previousSegv.sa_handler) {
    s_previousSegv.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installed by the first run on the main thread.
void InstallOverflowGuard() {
  if (s_overflowGuardInstalled) return;
  s_overflowGuardInstalled = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
      s_stackLow = reinterpret_cast<uintptr_t>(low);
    }
    pthread_attr_destroy(&attr);
  }
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t alt{};
    alt.ss_sp = s_altStack;
    alt.ss_size = sizeof s_altStack;
    sigaltstack(&alt, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = OverflowHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &s_previousSegv);
}

}  // namespace
}  // namespace VM_Exec_cpp

void VM_SetStackOverflowHook(VMMessageBoxHook hook) { s_overflowBox = hook; }

void VM_ExecuteBuffer(VMBuffer* buffer, const char* name, CInstance* self, CInstance* other, RValue* result,
                      TGObjectBase* locals, int32_t argc, RValue* args, int32_t declaredArgs, CCode* code) {
  InstallOverflowGuard();
  if (!s_overflowReturn.armed) {
    RunOutermost([&] { VM_ExecuteBuffer(buffer, name, self, other, result, locals, argc, args, declaredArgs, code); });
    return;
  }
  if (g_pCurrentVMExec && NearStackGuard()) LeaveForOverflowReport();
  VMExec exec;
  exec.pCCode = code;
  buffer->PrepareCode();
  if (buffer->m_refused) {
    VM_FatalError(nullptr, "Invalid bytecode in %s: %s", name ? name : "", buffer->m_refusal.c_str());
    return;
  }
  if (VM_IsListing()) VM_Disassemble(name, buffer, g_pDebugConsole);
  if (argc < 0) argc = 0;
  const int32_t n = argc > declaredArgs ? argc : declaredArgs;
  exec.pStack = TakeStackBlock();
  exec.stackSize = kVMStackSize;
  exec.stackPooled = true;
  // A call with more arguments than one block holds starts in a larger one.
  const int64_t argBytes = int64_t(n) * 16;
  if (argBytes + int64_t(sizeof(VMFrame)) + kVMStackReserve > exec.stackSize) {
    exec.pFrame = exec.pStack + exec.stackSize;
    VM_GrowStack(exec.pStack, &exec, int32_t(argBytes + sizeof(VMFrame)));
  }
  uint8_t* top = exec.pStack + exec.stackSize;
  auto* area = reinterpret_cast<RValue*>(top - argBytes);
  if (argc > 0) std::memcpy(static_cast<void*>(area), args, size_t(argc) * sizeof(RValue));
  for (int32_t k = argc; k < n; ++k) {
    area[k].v64 = 0;
    area[k].flags = 0;
    area[k].kind = VALUE_UNDEFINED;
  }
  RValue* const savedArgs = g_VMArgs;
  const int32_t savedArgCount = g_VMArgCount;
  g_VMArgs = area;
  g_VMArgCount = n;
  g_ArrayOwner = reinterpret_cast<int64_t>(self);

  auto* header = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(area) - sizeof(VMFrame));
  std::memset(static_cast<void*>(header), 0, sizeof(VMFrame));
  header->marker = kVMFrameMarker;
  header->callerArgCount = uint32_t(n);
  header->callerFramePos = 0xffffffffu;

  exec.pSelf = self;
  exec.pOther = other;
  exec.pArgs = area;
  exec.argCount = n;
  exec.pCode = buffer->m_pCode;
  exec.codeLength = buffer->m_size;
  exec.pBuffer = buffer;
  exec.pName = name ? name : "";
  if (code) {
    exec.pLineTable = code->m_pLineTable;
    exec.pSource = code->m_pSource;
  }
  exec.pFrame = reinterpret_cast<uint8_t*>(header);
  exec.pHandlers = buffer->m_pHandlers;
  exec.pOffsetIndex = buffer->m_pOffsetIndex;
  exec.pLocals = locals;
  exec.localsBorrowed = 1;
  if (!locals) {
    // The run's own locals object, with the code's local count (a run without
    // a code object has no count to follow and takes stores).
    const int32_t slots = code ? code->m_localCount : 1;
    exec.pLocals = Locals_Create(slots);
    exec.pLocals->m_pPrototype = nullptr;
    exec.localsBorrowed = 0;
    exec.localsHasSlots = slots > 0;
  }

  VMExec* const previous = g_pCurrentVMExec;
  exec.pPrevious = previous;
  if (previous) previous->pNewer = &exec;

  // `stopped`: the run did not reach a way out (an exception or an unwind
  // passes it): what its stacks hold is released, as after a fatal error.
  // The arguments go back to the caller's array however the run ends, so
  // that the array holds what the run left in them (a store to an argument
  // released the value it replaced); the padding is the run's own.
  auto finish = [&](bool stopped) {
    if (stopped || exec.faulted) ReleaseStoppedRun(&exec);
    ReleaseLeftFrames(&exec);
    LeaveTryBlocksAbove(&exec, nullptr);
    ForgetTryRecordsOf(&exec);
    if (previous) previous->pNewer = nullptr;
    g_pCurrentVMExec = previous;
    // The outermost run ends: no element handed out may outlive it.
    if (!previous) VM_Exec_cpp::ForgetArrayElements();
    if (argc > 0) std::memcpy(static_cast<void*>(args), exec.pArgs, size_t(argc) * sizeof(RValue));
    for (int32_t k = argc; k < n; ++k) ReleaseItem(5, reinterpret_cast<uint8_t*>(exec.pArgs + k));
    g_VMArgs = savedArgs;
    g_VMArgCount = savedArgCount;
    GiveStackBlock(exec.pStack, exec.stackPooled);
    exec.pStack = nullptr;
    if (exec.localsBorrowed == 0 && exec.pLocals) {
      if (g_GCActive) GC_ForgetObject(exec.pLocals);
      exec.pLocals->Release();
      exec.pLocals = nullptr;
    }
  };
  // A value the code leaves for no one is released here (a run a fatal
  // error stopped hands over no top item).
  RValue unwanted = Undefined();
  if (!result && buffer->m_endsWithValue) result = &unwanted;
  struct ReleaseUnwanted {
    RValue* value;
    ~ReleaseUnwanted() { RValue_Free(value); }
  } releaseUnwanted{&unwanted};
  InstallResumeHook();
  const bool debugLoop = VM_DebugHooks().ServerExists() || BreakpointsArmed();
  for (;;) {
    try {
      if (debugLoop) {
        VM_RunDebug(&exec, result, false);
      } else {
        VM_Run(&exec, result);
      }
      break;
    } catch (TGCSLException& thrownException) {
      // A script exception no try record catches reaches the caller
      // unchanged, the stack block given back first.
      if (!VM_HasTryHandler()) {
        finish(true);
        throw;
      }
      RValue thrown;
      RValue_InitCopy(&thrown, &thrownException.value);
      try {
        Exception_Throw(&thrown);
      } catch (...) {
        RValue_Free(&thrown);
        finish(true);
        throw;
      }
      RValue_Free(&thrown);
      if (s_unwind.pending && s_unwind.target == &exec) {
        exec.pResumeSp = ResumeAtTry(&exec);
        continue;
      }
      // An outer run resumes (its loop sees the pending unwind), or the
      // error was tolerated: this run ends here.
      finish(true);
      return;
    } catch (...) {
      finish(true);
      throw;
    }
  }
  // Left for an unwind that an outer run resumes: stopped here.
  finish(s_unwind.pending);
}

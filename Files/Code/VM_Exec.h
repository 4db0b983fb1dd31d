// The bytecode interpreter: one execution record per run, a VM stack block
// with the argument area at its top end, the frame header below it and the
// operand stack growing down from there, and the handlers by handler class.
// Its files are VM_Operands, VM_Handlers, VM_Variables, VM_With and VM_Run
// (VM_ExecShared.h says what each holds); the fast handlers are
// VM_FastHandlers.
#pragma once

#include <cstdint>

#include "Code/VMBuffer.h"

class CCode;
class CInstance;
class TGObjectBase;
struct RValue;

constexpr uint32_t kVMFrameMarker = 0xAABBCCDD;
// Bytes of a run's first stack block (a watch run starts with 16,384).
constexpr int32_t kVMStackSize = 32768;
// Free bytes the loop keeps below the stack pointer before each instruction.
constexpr int32_t kVMStackReserve = 1024;
// Bytes each growth adds (at least).
constexpr int32_t kVMStackGrowth = 16384;

// Call frame header, directly below a frame's argument area. Positions are
// distances from the top end of the stack block, so that they survive growth.
// A script call places the callee's argument area on the block's 16-byte grid
// (the caller's stack may hold 4- and 8-byte items under the arguments), so that
// the header, the arguments and the callee's operand stack are aligned; the
// bytes this leaves between the area's end and the caller's stack are kept in
// `argumentGap`, and the frame exit gives the caller its stack back there.
struct VMFrame {
  uint32_t marker;
  uint32_t callerPC;
  uint32_t callerArgCount;
  uint32_t callerFramePos;  // -1: none
  uint32_t callerLocalsBorrowed;
  uint32_t callerArgs;
  CInstance* callerSelf;
  CInstance* callerOther;
  CCode* callerCode;
  VMBuffer* callerBuffer;  // null: the bottom of a run
  VMBuffer* callerLineTable;
  const char* callerSource;
  const char* callerName;
  void* tryRecord;
  TGObjectBase* callerLocals;
  TGObjectBase* savedPrototype;
  // Whether the caller's locals object takes stores; with the gap, these two
  // words pad the header to a multiple of 16 bytes.
  uint32_t callerLocalsHaveSlots;
  uint32_t argumentGap;  // 0, 4, 8 or 12 bytes above the callee's argument area
};
static_assert(sizeof(VMFrame) % 16 == 0, "frame headers keep the operand stack 16-byte aligned");

// The execution record of one run; g_pCurrentVMExec is the innermost.
struct VMExec {
  VMExec* pNewer = nullptr;
  VMExec* pPrevious = nullptr;
  uint8_t* pStack = nullptr;  // first byte of the stack block
  int32_t localsBorrowed = 0;
  TGObjectBase* pLocals = nullptr;
  CInstance* pSelf = nullptr;
  CInstance* pOther = nullptr;
  CCode* pCCode = nullptr;
  RValue* pArgs = nullptr;
  int32_t argCount = 0;
  const uint8_t* pCode = nullptr;
  uint8_t* pFrame = nullptr;  // current frame header; the operand stack starts below it
  VMBuffer* pBuffer = nullptr;
  const char* pName = "";
  VMBuffer* pLineTable = nullptr;
  const char* pSource = nullptr;
  int32_t stackSize = 0;
  int32_t pc = 0;           // byte offset of the next instruction word
  int32_t instruction = 0;  // number of the next instruction (normal loop)
  int32_t callDepth = 0;
  int32_t codeLength = 0;
  int32_t currentOffset = 0;
  VMHandler* pHandlers = nullptr;
  int32_t* pOffsetIndex = nullptr;
  // Not part of the record proper: the stack block came from the pool; the
  // locals object takes stores (one made with no slots drops them).
  bool stackPooled = false;
  bool localsHasSlots = true;
  // Set when a caught exception resumes the run: the loop starts there.
  uint8_t* pResumeSp = nullptr;
  // Set when a fatal error stopped the run: what its operand stacks hold is
  // released, and no top item reaches the caller.
  bool faulted = false;
};

extern VMExec* g_pCurrentVMExec;
extern RValue* g_VMArgs;
extern int32_t g_VMArgCount;
// Set by the debugger while it evaluates a watch: fatal errors only stop the run.
extern bool g_VMQuietMode;
// Set by every fatal error.
extern bool g_VMEvalFailed;

// Runs `buffer` (verified and prepared here) with self and other; the top item
// left on the operand stack (16 bytes) goes to *result when given. Arguments
// are moved in and copied back by plain 16-byte copies; the area holds at least
// `declaredArgs` values (missing ones undefined). `locals` null: the run makes
// its own locals object. Code that verification refuses does not run: a fatal
// error (in quiet mode a failed evaluation).
void VM_ExecuteBuffer(VMBuffer* buffer, const char* name, CInstance* self, CInstance* other, RValue* result,
                      TGObjectBase* locals, int32_t argc, RValue* args, int32_t declaredArgs,
                      CCode* code = nullptr);

// Decodes the operand of `type` at p into *value (which the caller starts
// unset): numbers as doubles, bools, the variable itself (its reference moves
// into *value), strings (the record's reference), undefined; other types
// leave *value unchanged. Returns the address after the operand.
const uint8_t* VM_ReadTypedValue(RValue* value, uint32_t type, const uint8_t* p);

// Branches run (b, bt, bf and the fused forms, taken or not, in either
// loop): every 4,096th pumps the window messages through the hook start-up
// installs, so that a long-running loop keeps the window responsive; the
// branch pays only the increment and the test.
extern uint32_t g_VMBranchCounter;
using VMMessagePump = void (*)();
// Null: no pump (the default).
void VM_SetMessagePump(VMMessagePump pump);
void VM_PumpMessages(VMExec* exec);
inline void VM_CountBranch(VMExec* exec) {
  if ((++g_VMBranchCounter & 4095u) == 0) VM_PumpMessages(exec);
}

// The normal loop over a fully set-up record.
void VM_Run(VMExec* exec, RValue* result);
// The debug loop (runs use it while a debug server exists): each fetched word
// is dispatched by its handler class, so patched break words take effect; the
// debugger is serviced now and then, and a step ends by dispatching the step
// trap in place of the instruction.
void VM_RunDebug(VMExec* exec, RValue* result, bool releaseLocals);

struct CScript;
// The script call: n arguments at sp (argument 0 on top) become the callee's
// argument area (padded with undefined to its declared count), a frame header
// goes below them and the record switches to the callee; the new stack
// pointer. `locals` null: the callee gets a locals object of its own.
uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMExec* exec, TGObjectBase* locals);
// Leaves the innermost call frame (or the run's outermost level); the position
// just above the callee's argument area, where the caller's stack continues.
uint8_t* VM_ExitFrame(uint8_t* sp, VMExec* exec);
// Before a frame is left by exit or by running off the end of its code:
// releases the value the callee leaves on top of its operand stack, if any.
void VM_ReleaseLeftValue(uint8_t* sp, VMExec* exec);

// Extended operations (opcode byte 0xFF) and the break.
uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);

// Grows the stack block so that at least `need` bytes (and the reserve) lie
// below sp; returns sp moved with the contents.
uint8_t* VM_GrowStack(uint8_t* sp, VMExec* exec, int32_t need = 0);

// The interpreter's fatal error: sets g_VMEvalFailed; in quiet mode stops the
// run (program counter to the end, call depth 0) and returns; otherwise hands
// the text to the script error report and ends the process with exit code -1.
void VM_FatalError(VMExec* exec, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tests: when set, a fatal error outside quiet mode hands its text here and
// then stops the run as in quiet mode, instead of ending the process.
using VMFatalHook = void (*)(const char* text);
void VM_SetFatalHook(VMFatalHook hook);

// The longest text add and mul may build (the string limit, 2,147,483,646
// bytes, unless lowered; the fuzz target keeps its texts small).
void VM_SetMaxStringBytes(int64_t bytes);

// True when a try record with a catch or finally, entered by a run still in
// the chain, can take a script exception.
bool VM_HasTryHandler();

// A fault on the main thread stack's guard during a run (deep native recursion
// through built-ins and nested runs) prints "Stack Overflow detected!!!
// exiting..." on standard output and "Stack overflow detected - <script>" on
// standard error from the signal handler, leaves the faulting run for the
// entry of the outermost one (where the stack is the caller's again) and there
// reports the overflow: with "-headless" as a script error report, otherwise
// through this hook with the caption "Stack overflow..." and the script's name
// as the text; then the process exits with code 1. A nested run about to start
// within 128 KB of the guard counts as the overflow too (reported the same
// way, before the fault). Start-up installs a message box without owner
// window; null (the default) shows nothing.
using VMMessageBoxHook = void (*)(const char* caption, const char* text);
void VM_SetStackOverflowHook(VMMessageBoxHook hook);

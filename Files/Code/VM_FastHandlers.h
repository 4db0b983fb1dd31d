// Handlers the normal loop runs in place of the plain ones for the common
// forms, chosen once when a code buffer is prepared:
// - typed forms of the hot instructions (arithmetic and comparisons of
//   numbers, dup, constant pushes, push.l, popz, branches) that do what the plain
//   handler does for that form without decoding the word again;
// - fused handlers that run a whole sequence a compiler emits all the time
//   (local = local op local, local = local op constant, a local compared with
//   a constant and a branch, a constant applied to the top item, the top
//   int32 or real number compared with a constant and a branch).
// A handler whose operand is not a plain number (a string, undefined, an
// array, an int64 or bool variable) runs the plain handler of its (first)
// instruction instead, so every error, break and resume happens as without
// it. Fused handlers stand only at the first instruction's slot, and only when
// no branch lands inside the sequence; the following instructions keep their
// own handlers. The debug loop never uses any of these: it dispatches on the
// fetched word through g_VMHandlers.
#pragma once

#include <cstdint>

#include "Code/Code_Variable.h"
#include "Code/VMBuffer.h"

// The handler preparation puts at `offset` in place of its usual choice, or
// null; *span receives the bytes it runs (a fused handler's whole sequence).
// `targets` holds one flag per code word: set where a branch may land; fused
// handlers need none inside their sequence but at its first instruction.
// `fuse` false: typed forms only.
VMHandler VM_ChooseFastHandler(const uint8_t* code, int32_t length, int32_t offset, const uint8_t* targets, bool fuse,
                               int32_t* span);

// Tests and benchmarks: false makes preparation keep the plain handlers (and
// the prepared call, pop and conv forms) everywhere. Takes effect for code
// prepared afterwards.
void VM_SetFastHandlers(bool on);
bool VM_FastHandlersOn();

// The last slot found for each local id (by its low 8 bits), shared by the
// plain and the fast handlers.
extern VariableSlotCache g_VMLocalSlots[256];

// The plain handlers the fast ones fall back on.
uint8_t* DoPush(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoPushLocal(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoPushI(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoB(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoBT(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoBF(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);

// Code buffers of the bytecode interpreter: a view of a code area, prepared
// once with one handler per instruction and an index from word offsets to
// instruction numbers, and the verifier that every code area passes before its
// first preparation.
//
// Instruction word (little-endian, 4-byte aligned): bits 24-31 opcode byte
// (bits 24-28 the handler class, bit 30 "an operand follows"), bits 16-23 the
// type byte (low nibble first operand type, high nibble second), bits 0-15 a
// field each instruction reads in its own way. Branches hold a signed 23-bit
// word count in bits 0-22, relative to the branch's own offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Bytecode.h"

struct VMExec;

// The cells of a verified operand-stack layout: plain numbers, the first and
// other cells of a value (16 bytes) and of a string reference (8 bytes), and
// those of a with statement's record (counted as 24 bytes; 24, 32 or 40 at
// run time).
enum VMStackCell : uint8_t {
  kVMCellRaw = 0,
  kVMCellValue = 1,
  kVMCellValueRest = 2,
  kVMCellString = 3,
  kVMCellStringRest = 4,
  kVMCellWith = 5,
  kVMCellWithRest = 6,
};

// Every handler takes (instruction word, operand-stack pointer = address of
// the top item, address of the bytes after the word, execution record) and
// returns the new operand-stack pointer. The stack grows downward.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);

// Handlers by handler class (0-31).
extern VMHandler g_VMHandlers[32];
// conv of an int32 to a variable (a number), without decoding the word.
uint8_t* DoConvIntToVarFast(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
// call of a built-in (id below 100,000) and of a script (to 499,998).
uint8_t* DoCallBuiltinFast(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
uint8_t* DoCallScriptFast(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
// pop of a local variable with the value beneath its reference.
uint8_t* DoPopLocalFast(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);
// Operand sizes by operand type: 8 4 4 8 4 4 4 4, then 0.
extern const uint32_t g_VMOperandSizes[16];

// Where the normal loop goes after an instruction's handler, unless the
// handler moves the run itself: the byte offset and the instruction number
// after it (after the whole sequence for a fused handler).
struct VMStep {
  int32_t offset;
  int32_t instruction;
};
static_assert(sizeof(VMStep) == 8, "the normal loop reads a step as one 8-byte word");

// The arrays one preparation builds, shared by every buffer over the same code
// area and freed with the last of them.
struct VMPreparedCode;

class VMBuffer {
 public:
  VMBuffer() = default;
  VMBuffer(const uint8_t* code, int32_t length) : m_pCode(code), m_size(length) {}
  virtual ~VMBuffer();
  VMBuffer(const VMBuffer&) = delete;
  VMBuffer& operator=(const VMBuffer&) = delete;

  const uint8_t* m_pCode = nullptr;  // not owned
  int32_t m_size = 0;                // bytes
  VMHandler* m_pHandlers = nullptr;  // one per instruction plus a spare entry
  int32_t* m_pOffsetIndex = nullptr; // instruction number per word, -1 inside an operand
  VMStep* m_pSteps = nullptr;        // one per instruction
  // The verified operand-stack layout's fingerprint per word (0: no verified
  // instruction starts there): a script exception resumes only where the
  // layout is the one its try block was entered with.
  uint64_t* m_pLayouts = nullptr;
  // The string tables push.s (the data file's strings) and push.ds (the
  // strings debugger-sent code carries) index; not owned. Null entries push a
  // null string record. Verification refuses numbers outside them.
  const char* const* m_pStrings = nullptr;
  int32_t m_stringCount = 0;
  const char* const* m_pDebugStrings = nullptr;
  int32_t m_debugStringCount = 0;
  // Set when verification refused the code; the text says why.
  bool m_refused = false;
  std::string m_refusal;
  // Set by verification when every way out of the code leaves a value (or
  // nothing) on top: only then is the top item a value a caller may keep
  // (unless a fatal error stopped the run). Otherwise the ways out leave
  // plain numbers only.
  bool m_endsWithValue = false;

  // Verifies the code on first use, then takes the registry's arrays for this
  // code area or builds them. Returns at once when already prepared (or
  // refused); refused code gets no arrays.
  void PrepareCode();
  // Drops this buffer's share of the arrays; the last share frees them and
  // removes the registry's entry, so that new code at the same address is
  // prepared anew.
  void FreeCode();
  // True when a script exception may resume at `offset` for a try block
  // whose hook call ends at `afterHook`: the code verifies with the exception
  // value standing where the hook's result stood.
  bool ApproveResume(int32_t afterHook, int32_t offset);
  // The verified operand-stack layout (4-byte cells, the deepest first)
  // beneath everything the instruction at `offset` (with `endingAt`: the one
  // that ends at `offset`) reads, pops or rewrites: the items that stay as
  // they were while it runs, which a run stopped or unwound there releases.
  // False when no verified instruction is there (or the code is unprepared).
  bool CellsBeneath(int32_t offset, bool endingAt, std::vector<uint8_t>* cells);
  // The layout a try block whose hook call ends at `afterHook` was entered
  // with (the hook's result left out); false when no such call was verified.
  bool TryBlockCells(int32_t afterHook, std::vector<uint8_t>* cells) const;

 private:
  VMPreparedCode* m_pShared = nullptr;
};

// Checks that a code area can run without reading or writing outside its code
// and stack (what an instruction's operand types make an error when it runs,
// a pair an operation has no rule for, passes: the handler reports it then):
// every instruction lies inside the code, its opcode and (for 0xFF)
// sub-operation are known to this interpreter, branches land on instruction
// starts in [0, length], and no path pops below its frame or reaches one
// instruction with two different stack depths, and no way out (ret, exit, the
// end of the code) leaves anything holding a reference beneath its top item,
// nor a value on some ways out and plain numbers on others. False with a
// reason in *error.
// `maxDepth`, when given, receives the largest operand-stack depth in bytes.
// `endsWithValue`, when given, tells whether every way out leaves a value (a
// variable; ret of a string item hands over a string value) or an empty stack.
// `stringCount` and `debugStringCount` bound the operands of push.s and push.ds.
// `layouts`, when given, receives the layout fingerprint per word offset.
bool VM_VerifyCode(const uint8_t* code, int32_t length, std::string* error, int32_t* maxDepth = nullptr,
                   bool* endsWithValue = nullptr, int32_t stringCount = 0, int32_t debugStringCount = 0,
                   std::vector<uint64_t>* layouts = nullptr);

// Bytes of the result slot of a bitwise or shift instruction (handler class
// 14, 15, 16, 19 or 20) under the engine rules with the left (second) and
// right (first) operand types (a string counting as the double it is parsed
// into): 8, 4, 16, or 0 when the pair has no slot.
int32_t VM_BitwiseResultSize(uint32_t handlerClass, uint32_t left, uint32_t right);

// Number of code areas the registry holds (tests).
int32_t VMBuffer_RegistryCount();

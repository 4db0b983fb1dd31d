// Code buffers, their shared registry and the bytecode verifier (see VMBuffer.h).
#include "Code/VMBuffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Code/Code_Breakpoints.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/VM_FastHandlers.h"

const uint32_t g_VMOperandSizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

struct VMPreparedCode {
  VMHandler* handlers;
  int32_t* offsetIndex;
  VMStep* steps;
  const uint8_t* code;
  int32_t length;
  int32_t shares;
  bool endsWithValue;
  // The verified stack layout's fingerprint at each word offset (0: no
  // instruction the verifier reached starts there).
  uint64_t* layouts;
  // The layout after each call of the try hook (by the offset after it), and
  // the resumptions found safe (after-hook offset << 32 | catch offset).
  std::unordered_map<int32_t, std::vector<uint8_t>>* hookLayouts;
  std::unordered_set<uint64_t>* approved;
  // The layouts beneath instructions' reach asked for so far (by offset << 1
  // | ending at): what a failed run releases.
  std::unordered_map<int64_t, std::vector<uint8_t>>* beneath;
  // The string table sizes the code was verified against.
  int32_t stringCount;
  int32_t debugStringCount;
};

namespace VMBuffer_cpp {
namespace {

// The registry: code address to the arrays prepared for it. An entry leaves
// with its last share, so new code placed at a freed address is never run on
// arrays built for the old bytes.
std::unordered_map<const uint8_t*, VMPreparedCode*>& Registry() {
  static auto* map = new std::unordered_map<const uint8_t*, VMPreparedCode*>();
  return *map;
}

uint32_t CodeWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The code as it was verified: each armed breakpoint's break word read as the
// instruction word it covers. `code` itself when no break word lies in it,
// else a copy kept in *copy.
const uint8_t* WithSavedWords(const uint8_t* code, int32_t length, std::vector<uint8_t>* copy) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(code);
  for (const Breakpoint& entry : g_Breakpoints) {
    if (entry.address == kBreakpointNoAddress || !entry.address) continue;
    const uintptr_t at = reinterpret_cast<uintptr_t>(entry.address);
    if (!code || at < begin || at - begin + 4 > uintptr_t(length) || (at - begin) % 4 != 0) continue;
    if (CodeWord(code + (at - begin)) != kVMBreakWord) continue;
    if (copy->empty()) copy->assign(code, code + length);
    std::memcpy(copy->data() + (at - begin), &entry.savedWord, 4);
  }
  return copy->empty() ? code : copy->data();
}

uint32_t InstructionLength(uint32_t word) {
  return 4 + ((word & 0x40000000u) ? g_VMOperandSizes[(word >> 16) & 0xf] : 0);
}

// Bytes an item of an operand type takes on the operand stack.
int32_t VerifyItemSize(uint32_t type) {
  static const int32_t sizes[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return sizes[type & 0xf];
}

// Operand types this interpreter computes with: double, float, int32, int64,
// bool and variable.
bool IsValueType(uint32_t type) { return type <= eVMType_Variable; }

// The operand types of the operand-taking handlers (arithmetic, bitwise,
// unary, conv, set): what an operand of `type` takes off the stack. Type 7
// (a debug string) takes nothing there, like the types without a value; only
// its push puts a string item on the stack.
uint32_t OperandType(uint32_t type) { return type == eVMType_DebugString ? 8 : type; }

// The id of the built-in that enters a try block when the code calls it,
// else -1.
int32_t TryHookCalled(const uint8_t* code, int32_t length) {
  int32_t hook = -1;
  if (!Function_Find("@@try_hook@@", &hook)) return -1;
  for (int32_t offset = 0; offset + 8 <= length;) {
    const uint32_t word = CodeWord(code + offset);
    if ((word >> 24) == 0xD9 && ((word >> 16) & 0xf) == eVMType_Int32) {
      int32_t id;
      std::memcpy(&id, code + offset + 4, 4);
      if (id == hook) return hook;
    }
    offset += int32_t(InstructionLength(word));
  }
  return -1;
}

// The int32 a push of a constant (push.i, or push of an int32 operand or of
// the 16-bit field) at p puts on the stack; false for any other instruction.
bool ConstantInt32(const uint8_t* p, int32_t* value) {
  const uint32_t word = CodeWord(p);
  const uint32_t type = (word >> 16) & 0xf;
  if ((word >> 24) == 0x84 || ((word >> 24) == 0xC0 && type == eVMType_Int16)) {
    *value = int16_t(word & 0xffff);
    return true;
  }
  if ((word >> 24) == 0xC0 && type == eVMType_Int32) {
    std::memcpy(value, p + 4, 4);
    return true;
  }
  return false;
}

// The operand type of the item an arithmetic instruction of the engine rules
// (opcode 0x08-0x0D) leaves, by its left (second) and right (first) operand
// types, as the handlers place it whether the pair computes or fails: a
// variable when either operand is one; a string for concatenation and
// repetition; an int32 item for int32 pairs and for an int32 plus a text;
// else 8 numeric bytes.
uint32_t ArithmeticResultType(uint32_t opcode, uint32_t left, uint32_t right) {
  if (left == eVMType_Variable || right == eVMType_Variable) return eVMType_Variable;
  const bool add = opcode == 0x0C, mul = opcode == 0x08;
  if ((add || mul) && right == eVMType_String) {
    if (mul || left == eVMType_String) return eVMType_String;
    return left == eVMType_Int32 ? eVMType_Int32 : eVMType_Double;
  }
  return left == eVMType_Int32 && right == eVMType_Int32 ? eVMType_Int32 : eVMType_Double;
}

VMHandler ChooseHandler(uint32_t word, const uint8_t* operand) {
  const uint32_t handlerClass = (word >> 24) & 0x1f;
  if (handlerClass == 25 && ((word >> 16) & 0xf) == eVMType_Int32 && (word & 0x40000000u)) {
    int32_t id;
    std::memcpy(&id, operand, 4);
    if (id >= 0 && id < 100000) return DoCallBuiltinFast;
    if (id >= 100000 && id < 499999) return DoCallScriptFast;
  }
  // pop of a local, the value beneath its reference.
  if (handlerClass == 5 && ((word >> 16) & 0xff) == 0x55 && int16_t(word & 0xffff) == -7 && (word & 0x40000000u)) {
    return DoPopLocalFast;
  }
  // conv int32 to variable under the engine rules.
  if (handlerClass == 7 && ((word >> 8) & 0xf) == 0 && ((word >> 16) & 0xff) == 0x52) return DoConvIntToVarFast;
  return g_VMHandlers[handlerClass];
}

}  // namespace
}  // namespace VMBuffer_cpp

using namespace VMBuffer_cpp;

int32_t VM_BitwiseResultSize(uint32_t handlerClass, uint32_t left, uint32_t right) {
  // A string operand is parsed into a double: its slot is a double's.
  if ((left & 0xf) == eVMType_String) left = eVMType_Double;
  if ((right & 0xf) == eVMType_String) right = eVMType_Double;
  const uint32_t pair = ((left & 0xf) << 4) | (right & 0xf);
  // and and or also take a double with a bool.
  const bool withBool = handlerClass == 14 || handlerClass == 15;
  switch (pair) {
    case 0x00: case 0x02: case 0x03: case 0x20: case 0x23: case 0x30: case 0x32: case 0x33:
      return 8;
    case 0x04: case 0x40:
      return withBool ? 8 : 0;
    case 0x22: case 0x44:
      return 4;
    case 0x05: case 0x25: case 0x35: case 0x50: case 0x52: case 0x53: case 0x55:
      return 16;
    case 0x45: case 0x54:
      return withBool ? 16 : 0;
    default:
      return 0;
  }
}

int32_t VMBuffer_RegistryCount() { return static_cast<int32_t>(Registry().size()); }

// ---------------------------------------------------------------------------
// Verification.
//
// The verifier follows every path with the layout of the operand stack in
// 4-byte cells: plain numeric cells, and the cells of variables and string
// references, which hold pointers the handlers release. An instruction may
// read numeric bytes however it likes, but a variable or a string only where
// one was pushed, whole; at a join every path must bring the same layout.

namespace VMBuffer_cpp {
namespace {

// kEnv: the cells of a with statement's environment record, which only
// popenv takes (the record takes 24 to 40 bytes at run time; it is counted
// as 24 here, and nothing but popenv reaches into it).
enum Cell : uint8_t {
  kRaw = kVMCellRaw,
  kVarStart = kVMCellValue,
  kVarRest = kVMCellValueRest,
  kStrStart = kVMCellString,
  kStrRest = kVMCellStringRest,
  kEnvStart = kVMCellWith,
  kEnvRest = kVMCellWithRest,
};
using Layout = std::vector<uint8_t>;  // the top item at the back

// Cells are counted to this many (4 MB of operand stack) at most.
constexpr size_t kMaxCells = size_t(1) << 20;

bool Fail(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Fail(std::string* error, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (error) *error = text;
  return false;
}

// The cells of one item of an operand type, deepest first.
void ItemCells(uint32_t type, Layout* out) {
  switch (type) {
    case eVMType_Variable:
      out->insert(out->end(), {kVarStart, kVarRest, kVarRest, kVarRest});
      break;
    case eVMType_String:
    case eVMType_DebugString:
      out->insert(out->end(), {kStrStart, kStrRest});
      break;
    default:
      out->insert(out->end(), size_t(VerifyItemSize(type) / 4), kRaw);
      break;
  }
}

// True when the `count` items of `type` on top of the stack (from `skip`
// cells below the top) are laid out as that type.
// While one instruction's reach is measured: the lowest cell it reads, pops
// or rewrites (every such item is first checked with HasItems or Touch).
thread_local size_t* t_reach = nullptr;

void Touch(const Layout& stack, size_t cells) {
  if (t_reach) *t_reach = std::min(*t_reach, stack.size() >= cells ? stack.size() - cells : 0);
}

bool HasItems(const Layout& stack, size_t skip, uint32_t type, size_t count) {
  Layout want;
  ItemCells(type, &want);
  const size_t cells = want.size() * count;
  if (stack.size() < skip + cells) return false;
  const size_t base = stack.size() - skip - cells;
  if (t_reach) *t_reach = std::min(*t_reach, base);
  for (size_t k = 0; k < cells; ++k)
    if (stack[base + k] != want[k % want.size()]) return false;
  return true;
}

void Pop(Layout* stack, uint32_t type, size_t count = 1) {
  Touch(*stack, size_t(VerifyItemSize(type) / 4) * count);
  stack->resize(stack->size() - size_t(VerifyItemSize(type) / 4) * count);
}

// What one instruction does to the layout; false with a reason when it
// cannot run here (unknown form, missing or mistyped items).
// LoopBack: popenv, which branches with its record and goes on without it.
enum class Flow { Next, Branch, Conditional, End, LoopBack };

struct Limits {
  int32_t strings;
  int32_t debugStrings;
};

// A layout's fingerprint (never 0): equal layouts give equal values.
uint64_t LayoutHash(const Layout& stack) {
  uint64_t h = 1469598103934665603ull ^ stack.size();
  for (uint8_t cell : stack) h = (h ^ cell) * 1099511628211ull;
  return h ? h : 1;
}

bool Missing(uint32_t word, int32_t offset, std::string* error) {
  return Fail(error, "instruction %08x at %d pops below its frame or a mistyped item", word, offset);
}

// The index and scope items a variable reference takes off the stack, and
// the scope when the instruction names it (kDynamicScope: from the stack).
constexpr int32_t kDynamicScope = INT32_MIN;
bool TakeReferenceItems(uint32_t word, const uint8_t* operand, bool push, Layout* stack, int32_t* scope) {
  *scope = int16_t(word & 0xffff);
  if (!(word & 0x40000000u)) return true;
  uint32_t w;
  std::memcpy(&w, operand, 4);
  const bool grow = push && (w & 0x80000000u) && (w & 0x10000000u);
  const size_t items = size_t(!(w & 0x80000000u) || grow) + size_t(!(w & 0x20000000u));
  if (!HasItems(*stack, 0, eVMType_Int32, items)) return false;
  Pop(stack, eVMType_Int32, items);
  if (!(w & 0x20000000u)) {
    *scope = kDynamicScope;
  } else if (w & 0x40000000u) {
    *scope += 100000;
  }
  return true;
}

bool StepPushVariable(uint32_t word, const uint8_t* operand, int32_t offset, Layout* stack, std::string* error) {
  int32_t scope;
  if (!TakeReferenceItems(word, operand, true, stack, &scope)) return Missing(word, offset, error);
  if (scope == -9) {  // the target is replaced by the result
    if (!HasItems(*stack, 0, eVMType_Variable, 1)) return Missing(word, offset, error);
    return true;
  }
  if (scope == -10) {  // container and key give one result
    if (!HasItems(*stack, 0, eVMType_Variable, 2)) return Missing(word, offset, error);
    Pop(stack, eVMType_Variable);
    return true;
  }
  ItemCells(eVMType_Variable, stack);
  return true;
}

// The stack-swap form of pop: the s bytes on top (s: the size of the second
// operand type) are set aside, the d bytes from d bytes beneath the top move s
// bytes toward the top, the set-aside bytes go d bytes beneath the top, and
// the stack pointer moves by the high byte's count of 4-byte cells (positive:
// popped). With d = s the two top items exchange places. The move is followed
// cell by cell: it must keep every variable and string whole and in one place
// (a copy would be released twice, a lost one never), must not reach into a
// with statement's record, and the cells it pops must be plain numbers.
bool StepPopSwap(uint32_t word, int32_t offset, Layout* stack, std::string* error) {
  // Counts in 4-byte cells.
  const size_t s = size_t(VerifyItemSize((word >> 20) & 0xf)) / 4;
  const int32_t d = int8_t(word & 0xff);
  const int32_t move = int8_t((word >> 8) & 0xff);
  // A negative distance, or moved bytes that would land above the top (d =
  // 0 moves nothing and puts the top back where it was).
  if (d < 0 || (d > 0 && size_t(d) < s)) return Fail(error, "unsupported instruction %08x at %d", word, offset);
  const size_t reach = std::max(s, 2 * size_t(d));
  if (stack->size() < reach) return Missing(word, offset, error);
  Touch(*stack, reach);
  // A with statement's record takes 24 to 40 bytes at run time: no byte move
  // may reach into one.
  for (size_t k = 0; k < reach; ++k) {
    const uint8_t c = (*stack)[stack->size() - 1 - k];
    if (c == kEnvStart || c == kEnvRest) return Missing(word, offset, error);
  }
  // Cells by distance from the top (0: the top cell); a window a little
  // deeper than the reach also holds every item the reach cuts into.
  const size_t n = stack->size();
  auto at = [&](size_t k) -> uint8_t& { return (*stack)[n - 1 - k]; };
  const size_t window = std::min(n, reach + 6);
  std::vector<size_t> from(window);
  for (size_t k = 0; k < window; ++k) from[k] = k;
  for (size_t k = 0; k < size_t(d); ++k) from[size_t(d) + k - s] = size_t(d) + k;  // the moved bytes
  for (size_t k = 0; k < s; ++k) from[size_t(d) + k] = k;                        // the set-aside bytes
  // Where each cell went: an item holding a reference must arrive whole and
  // once (a copy would be released twice, a lost one never).
  constexpr size_t kNowhere = SIZE_MAX;
  std::vector<size_t> to(window, kNowhere);
  std::vector<int> copies(window, 0);
  for (size_t k = 0; k < window; ++k) {
    ++copies[from[k]];
    to[from[k]] = k;
  }
  auto cellsOf = [](uint8_t start) -> size_t { return start == kVarStart ? 4 : start == kStrStart ? 2 : 0; };
  for (size_t k = 0; k < window; ++k) {
    if (at(k) == kRaw) continue;
    if (copies[k] != 1) return Fail(error, "instruction %08x at %d copies or drops a value", word, offset);
    // A start cell is its item's deepest; the rest lie above it, in order.
    const size_t m = cellsOf(at(k));
    for (size_t j = 1; j < m; ++j) {
      if (k < j || to[k - j] != to[k] - j) return Fail(error, "instruction %08x at %d splits a value", word, offset);
    }
  }
  Layout moved(window);
  for (size_t k = 0; k < window; ++k) moved[k] = at(from[k]);
  for (size_t k = 0; k < window; ++k) at(k) = moved[k];
  if (move > 0) {
    if (!HasItems(*stack, 0, eVMType_Int32, size_t(move))) return Missing(word, offset, error);
    Pop(stack, eVMType_Int32, size_t(move));
  } else {
    stack->insert(stack->end(), size_t(-move), kRaw);
  }
  return true;
}

bool StepPop(uint32_t word, const uint8_t* operand, int32_t offset, Layout* stack, std::string* error) {
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  if (t1 == eVMType_Int16) return StepPopSwap(word, offset, stack, error);
  if (t1 != eVMType_Int32 && t1 != eVMType_Variable) return Fail(error, "unsupported instruction %08x at %d", word, offset);
  const bool valueLast = t1 == eVMType_Variable;
  const bool storable = t2 == eVMType_Double || t2 == eVMType_Int32 || t2 == eVMType_Int64 || t2 == eVMType_Bool ||
                        t2 == eVMType_Variable || t2 == eVMType_String ||
                        (valueLast && (t2 == eVMType_Delete || t2 == eVMType_Undefined));
  if (!storable) return Fail(error, "unsupported instruction %08x at %d", word, offset);
  if (!valueLast) {
    if (!HasItems(*stack, 0, t2, 1)) return Missing(word, offset, error);
    Pop(stack, t2);
  }
  int32_t scope;
  if (!TakeReferenceItems(word, operand, false, stack, &scope)) return Missing(word, offset, error);
  const size_t targets = scope == -9 ? 1 : scope == -10 ? 2 : 0;
  if (!HasItems(*stack, 0, eVMType_Variable, targets)) return Missing(word, offset, error);
  Pop(stack, eVMType_Variable, targets);
  if (valueLast && t2 != eVMType_Delete && t2 != eVMType_Undefined) {
    if (!HasItems(*stack, 0, t2, 1)) return Missing(word, offset, error);
    Pop(stack, t2);
  }
  // Deleting pushes its answer.
  if (valueLast && t2 == eVMType_Delete) ItemCells(eVMType_Variable, stack);
  return true;
}

bool Step(uint32_t word, const uint8_t* operand, int32_t offset, Layout* stack, Flow* flow, const Limits& limits,
          std::string* error) {
  const uint32_t opcode = word >> 24;
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  const uint32_t typeByte = (word >> 16) & 0xff;
  const uint32_t mode = (word >> 8) & 0xf;
  *flow = Flow::Next;
  auto unsupported = [&]() { return Fail(error, "unsupported instruction %08x at %d", word, offset); };
  auto missing = [&]() { return Fail(error, "instruction %08x at %d pops below its frame or a mistyped item", word, offset); };
  // The two operands of a binary instruction: first (top) then second, each
  // taking what its operand type takes (nothing for types 7 and above).
  const uint32_t o1 = OperandType(t1), o2 = OperandType(t2);
  auto popPair = [&]() {
    if (!HasItems(*stack, 0, o1, 1) || !HasItems(*stack, size_t(VerifyItemSize(o1) / 4), o2, 1)) return false;
    Pop(stack, o1);
    Pop(stack, o2);
    return true;
  };
  auto popOne = [&]() {
    if (!HasItems(*stack, 0, o1, 1)) return false;
    Pop(stack, o1);
    return true;
  };
  switch (opcode) {
    case 0xC0:  // push of a constant, a string or a variable
    case 0x80: {  // pushv: a variable of the scope in the field
      if (t1 == eVMType_Variable) return StepPushVariable(word, operand, offset, stack, error);
      if (opcode == 0x80) return unsupported();
      if (t1 == eVMType_String || t1 == eVMType_DebugString) {
        uint32_t number;
        std::memcpy(&number, operand, 4);
        const int32_t count = t1 == eVMType_String ? limits.strings : limits.debugStrings;
        if (number >= uint32_t(count)) return Fail(error, "string %u at %d is outside its table", number, offset);
        ItemCells(eVMType_String, stack);
        return true;
      }
      if (t1 == eVMType_Int16) {
        ItemCells(eVMType_Int32, stack);
        return true;
      }
      ItemCells(t1, stack);  // types 8 to 14 push nothing
      return true;
    }
    case 0xC1:
    case 0xC2:
    case 0xC3:  // push.l push.g push.b: a 4-byte reference operand
      if (g_VMOperandSizes[t1] != 4) return unsupported();
      ItemCells(eVMType_Variable, stack);
      return true;
    case 0x45:
    case 0x05:  // pop popv
      return StepPop(word, operand, offset, stack, error);
    case 0x84:  // push.i
      ItemCells(eVMType_Int32, stack);
      return true;
    case 0x86: {  // dup
      if (typeByte > eVMType_String) return true;
      if (word & 0x8000) {
        const size_t a = word & 0x7ff, b = (word >> 11) & 0xf;
        // The rotation moves whole items of one type: the layout stays.
        if (!HasItems(*stack, 0, typeByte, a + b)) return missing();
        return true;
      }
      const size_t n = size_t(word & 0x7fff) + 1;
      if (!HasItems(*stack, 0, typeByte, n)) return missing();
      for (size_t k = 0; k < n; ++k) ItemCells(typeByte, stack);
      return true;
    }
    case 0x07:  // conv
      // The script-language rules (mode bits 0-1) take any source and push a
      // bool item (ToBoolean, bit 0) or a number variable (ToNumber); the
      // engine rules pop the source and push the target, a pair without a
      // conversion being an error at run time that still fills the target.
      if (!popOne()) return missing();
      ItemCells((mode & 3) ? ((mode & 1) ? eVMType_Int32 : eVMType_Variable) : o2, stack);
      return true;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D: {  // mul div rem mod add sub
      if (!popPair()) return missing();
      if ((mode == 1 && opcode != 0x0A) || (mode == 2 && opcode == 0x0C)) {
        ItemCells(eVMType_Variable, stack);  // value rules: a variable
        return true;
      }
      ItemCells(ArithmeticResultType(opcode, o2, o1), stack);
      return true;
    }
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x14: {  // and or xor shl shr
      if (!popPair()) return missing();
      if (mode != 0) {
        ItemCells(eVMType_Variable, stack);  // value rules: a number variable
        return true;
      }
      const int32_t slot = VM_BitwiseResultSize(opcode & 0x1f, o2, o1);
      if (slot) ItemCells(slot == 16 ? eVMType_Variable : slot == 4 ? eVMType_Int32 : eVMType_Double, stack);
      return true;
    }
    case 0x11:
    case 0x12:  // neg not
      if (mode == 1 || mode == 2) {
        // Value rules: the operand decoded, a number variable (or, for the
        // logical not, a bool item) pushed.
        if (!popOne()) return missing();
        ItemCells(opcode == 0x12 && mode == 1 ? eVMType_Int32 : eVMType_Variable, stack);
        return true;
      }
      // In place; a string item grows into a number variable; nothing for
      // types 7 and above.
      if (!HasItems(*stack, 0, o1, 1)) return missing();
      if (o1 == eVMType_String) {
        Pop(stack, eVMType_String);
        ItemCells(eVMType_Variable, stack);
      } else {
        Touch(*stack, size_t(VerifyItemSize(o1) / 4));
      }
      return true;
    case 0x15: {  // set: operands of types 7 and up compare as nothing
      if (!popPair()) return missing();
      ItemCells(eVMType_Int32, stack);
      return true;
    }
    case 0xBA: {  // pushenv: the record goes on, then the body or the jump to popenv
      if (word & 0x800000u) {
        if (!HasItems(*stack, 0, eVMType_Variable, 1)) return missing();
        Pop(stack, eVMType_Variable);
      } else {
        if (!HasItems(*stack, 0, eVMType_Int32, 1)) return missing();
        Pop(stack, eVMType_Int32);
      }
      stack->insert(stack->end(), {kEnvStart, kEnvRest, kEnvRest, kEnvRest, kEnvRest, kEnvRest});
      *flow = Flow::Conditional;
      return true;
    }
    case 0xBB: {  // popenv: back to the body with the record, or past it without
      static const uint8_t kEnvCells[] = {kEnvStart, kEnvRest, kEnvRest, kEnvRest, kEnvRest, kEnvRest};
      if (stack->size() < 6 || !std::equal(kEnvCells, kEnvCells + 6, stack->end() - 6)) return missing();
      Touch(*stack, 6);
      if (typeByte == 0xF0) {
        stack->resize(stack->size() - 6);
        return true;
      }
      *flow = Flow::LoopBack;
      return true;
    }
    case 0xB6:  // b
      *flow = Flow::Branch;
      return true;
    case 0xB7:
    case 0xB8:  // bt bf
      if (!HasItems(*stack, 0, eVMType_Int32, 1)) return missing();
      Pop(stack, eVMType_Int32);
      *flow = Flow::Conditional;
      return true;
    case 0x9C:  // ret: the returned item must be there
      if (typeByte <= eVMType_String && !HasItems(*stack, 0, typeByte, 1)) return missing();
      *flow = Flow::End;
      return true;
    case 0x9D:  // exit
      *flow = Flow::End;
      return true;
    case 0x99: {  // call through a value: n arguments, self, function in; one out
      if (t1 != eVMType_Variable || (word & 0x40000000u)) return unsupported();
      const size_t argc = word & 0xffff;
      if (!HasItems(*stack, 0, eVMType_Variable, argc + 2)) return missing();
      Pop(stack, eVMType_Variable, argc + 2);
      ItemCells(eVMType_Variable, stack);
      return true;
    }
    case 0xD9: {  // call by id: n variables in, one out
      // Only an int32 operand (the function id) follows the word.
      if (t1 != eVMType_Int32) return unsupported();
      int32_t id;
      std::memcpy(&id, operand, 4);
      if (id < 0) return unsupported();
      if (id == 499999 && (word & 0xffff) == 0) return unsupported();  // the script id is argument 0
      const size_t argc = word & 0xffff;
      if (!HasItems(*stack, 0, eVMType_Variable, argc)) return missing();
      Pop(stack, eVMType_Variable, argc);
      ItemCells(eVMType_Variable, stack);
      return true;
    }
    case 0xFF:  // extended operations
      switch (int16_t(word & 0xffff)) {
        case eVMExt_Break:  // break words are patched in by the debugger, never code
          return Fail(error, "break word in code at %d", offset);
        case eVMExt_ChkIndex:  // chkindex: the index stays
          if (!HasItems(*stack, 0, eVMType_Int32, 1)) return missing();
          return true;
        case eVMExt_PushAF:
        case eVMExt_PushAC:  // pushaf pushac: an index over a value, a value left
          if (!HasItems(*stack, 0, eVMType_Int32, 1) || !HasItems(*stack, 1, eVMType_Variable, 1)) return missing();
          Pop(stack, eVMType_Int32);
          return true;
        case eVMExt_PopAF:  // popaf: an index over a pointer over the value stored
          if (!HasItems(*stack, 0, eVMType_Int32, 1) || !HasItems(*stack, 1, eVMType_Variable, 2)) return missing();
          Pop(stack, eVMType_Int32);
          Pop(stack, eVMType_Variable, 2);
          return true;
        case eVMExt_SetOwner:  // setowner
          if (!HasItems(*stack, 0, eVMType_Int32, 1)) return missing();
          Pop(stack, eVMType_Int32);
          return true;
        case eVMExt_IsStaticOK:  // isstaticok
          ItemCells(eVMType_Int32, stack);
          return true;
        case eVMExt_SetStatic:
        case eVMExt_SaveARef:
        case eVMExt_RestoreARef:  // setstatic savearef restorearef
          return true;
        case eVMExt_IsNullish:  // isnullish: the value stays under the answer
          if (!HasItems(*stack, 0, eVMType_Variable, 1)) return missing();
          ItemCells(eVMType_Int32, stack);
          return true;
        case eVMExt_PushRef:  // pushref: its int32 operand follows
          if (!(word & 0x40000000u) || t1 != eVMType_Int32) return unsupported();
          ItemCells(eVMType_Variable, stack);
          return true;
        default:
          return unsupported();
      }
    case 0x9E:  // popz
      if (!IsValueType(t1) && t1 != eVMType_String) return unsupported();
      if (!HasItems(*stack, 0, t1, 1)) return missing();
      Pop(stack, t1);
      return true;
    default:
      return unsupported();
  }
}

}  // namespace
}  // namespace VMBuffer_cpp

namespace VMBuffer_cpp {
namespace {

// A request for the layout beneath one instruction's reach: the instruction
// that starts at `offset`, or (`endingAt`) the one that ends there.
struct Capture {
  int32_t offset;
  bool endingAt;
  Layout cells;
  bool found = false;
};

// The verifier with its three extras: the layouts after each call of the try
// hook (`hookId`), an extra entry (a catch offset with the layout its
// exception arrives with) that must verify with the rest, and a capture.
bool VerifyImpl(const uint8_t* code, int32_t length, std::string* error, int32_t* maxDepth, bool* endsWithValue,
                const Limits& limits, std::vector<uint64_t>* layouts, int32_t hookId,
                std::unordered_map<int32_t, Layout>* hookLayouts, const std::pair<int32_t, Layout>* extraRoot,
                Capture* capture = nullptr) {
  if (maxDepth) *maxDepth = 0;
  if (endsWithValue) *endsWithValue = false;
  // What each way out (ret, exit, the end of the code) leaves: a value on top
  // that goes to the run's caller, or plain numbers only. Nothing holding a
  // reference may stay beneath (no one would release it), and one code must
  // not mix the two, so that its caller knows whether it receives a value.
  bool anyValue = false, anyNumbers = false;
  auto allRaw = [](const Layout& stack, size_t skip) {
    return std::all_of(stack.begin(), stack.end() - std::ptrdiff_t(skip), [](uint8_t c) { return c == kRaw; });
  };
  // `returned`: the cells of ret's item (0 for exit and the end), which leave
  // as the value when it is a variable or a string.
  auto wayOut = [&](const Layout& stack, uint32_t word, int32_t offset) -> bool {
    const bool ret = (word >> 24) == 0x9C;
    const uint32_t typeByte = (word >> 16) & 0xff;
    size_t returned = 0;
    bool value = false;
    if (ret && typeByte <= eVMType_String) {
      Layout cells;
      ItemCells(typeByte, &cells);
      returned = cells.size();
      value = typeByte == eVMType_Variable || typeByte == eVMType_String;
    } else if (ret && typeByte == 15) {
      value = true;  // undefined goes on top
    } else if (ret) {
      // Returns nothing: the caller receives undefined and the stack goes.
    } else if (HasItems(stack, 0, eVMType_Variable, 1)) {
      returned = 4;
      value = true;
    }
    if (!allRaw(stack, returned)) {
      return offset < 0 ? Fail(error, "the end of the code leaves values on the stack")
                        : Fail(error, "instruction %08x at %d leaves values on the stack", word, offset);
    }
    if (value) {
      anyValue = true;
    } else if (!stack.empty()) {
      anyNumbers = true;
    }
    if (anyValue && anyNumbers) return Fail(error, "ways out leave a value on some paths and numbers on others");
    return true;
  };
  if (length < 0) return Fail(error, "negative code length %d", length);
  if (length > 0 && !code) return Fail(error, "no code bytes");
  if (length % 4 != 0) return Fail(error, "code length %d is not a whole number of words", length);
  const size_t words = size_t(length) / 4;
  // Pass 1: instruction starts and branch targets.
  std::vector<uint8_t> isStart(words + 1, 0), isTarget(words + 1, 0);
  isStart[words] = 1;
  for (int32_t offset = 0; offset < length;) {
    const uint32_t word = CodeWord(code + offset);
    const uint32_t size = InstructionLength(word);
    if (uint32_t(length - offset) < size) return Fail(error, "instruction at %d runs past the end of the code", offset);
    isStart[size_t(offset) / 4] = 1;
    offset += int32_t(size);
  }
  for (int32_t offset = 0; offset < length;) {
    const uint32_t word = CodeWord(code + offset);
    const uint32_t opcode = word >> 24;
    const bool dropForm = opcode == 0xBB && ((word >> 16) & 0xff) == 0xF0;
    if (opcode == 0xB6 || opcode == 0xB7 || opcode == 0xB8 || opcode == 0xBA || (opcode == 0xBB && !dropForm)) {
      const int64_t target = int64_t(offset) + (int32_t(word << 9) >> 7);
      if (target < 0 || target > length || target % 4 != 0 || !isStart[size_t(target / 4)]) {
        return Fail(error, "branch at %d to %lld is not an instruction start", offset, static_cast<long long>(target));
      }
      isTarget[size_t(target / 4)] = 1;
    }
    offset += int32_t(InstructionLength(word));
  }
  // A with statement over a number takes the number pushed as a constant
  // right before it (and reached only from there), so that the number is
  // known: -9 means the target is the value beneath the number.
  std::vector<uint8_t> withValue(words + 1, 0);
  for (int32_t offset = 0, previous = -1; offset < length;) {
    const uint32_t word = CodeWord(code + offset);
    if ((word >> 24) == 0xBA && !(word & 0x800000u)) {
      int32_t target = 0;
      if (isTarget[size_t(offset) / 4] || previous < 0 || !ConstantInt32(code + previous, &target)) {
        return Fail(error, "pushenv at %d does not follow the push of its target", offset);
      }
      withValue[size_t(offset) / 4] = target == -9;
    }
    previous = offset;
    offset += int32_t(InstructionLength(word));
  }
  // Pass 2: every path from offset 0, with the layout of its stack. Layouts
  // are kept at branch targets only; straight code carries its own along.
  if (layouts) layouts->assign(words + 1, 0);
  std::vector<Layout> atTarget(words + 1);
  std::vector<uint8_t> seen(words + 1, 0);
  std::vector<std::pair<int32_t, Layout>> work;
  seen[0] = 1;
  if (length > 0) work.push_back({0, Layout()});
  if (extraRoot) {
    const int32_t root = extraRoot->first;
    if (root < 0 || root >= length || root % 4 != 0 || !isStart[size_t(root) / 4]) {
      return Fail(error, "entry %d is not an instruction start", root);
    }
    // Kept like a branch target: every arrival must bring this layout.
    isTarget[size_t(root) / 4] = 1;
    if (root != 0) {
      seen[size_t(root) / 4] = 1;
      atTarget[size_t(root) / 4] = extraRoot->second;
      work.push_back(*extraRoot);
    } else if (!extraRoot->second.empty()) {
      return Fail(error, "entry 0 with a stack");
    }
  }
  size_t deepest = 0;
  // Arrives at `target` with `stack`: false when a kept layout differs; true
  // in `follow` when the path goes on from there.
  auto arrive = [&](int32_t target, const Layout& stack, bool* follow) -> bool {
    *follow = false;
    const size_t k = size_t(target) / 4;
    if (!isTarget[k]) {
      *follow = target < length;
      return true;
    }
    if (seen[k]) {
      if (atTarget[k] != stack) return Fail(error, "stack layout at %d differs between paths", target);
      return true;
    }
    seen[k] = 1;
    atTarget[k] = stack;
    *follow = target < length;
    return true;
  };
  while (!work.empty()) {
    auto [offset, stack] = std::move(work.back());
    work.pop_back();
    for (;;) {
      const uint32_t word = CodeWord(code + offset);
      if (layouts) (*layouts)[size_t(offset) / 4] = LayoutHash(stack);
      // Every path brings the same layout to an instruction: the first
      // arrival answers the capture.
      const bool captured = capture && !capture->found &&
                            (capture->endingAt ? offset + int32_t(InstructionLength(word)) : offset) == capture->offset;
      size_t reach = stack.size();
      Layout before;
      if (captured) {
        before = stack;
        t_reach = &reach;
      }
      if (withValue[size_t(offset) / 4]) {
        // The target value beneath the number goes with it.
        if (!HasItems(stack, 1, eVMType_Variable, 1)) return Missing(word, offset, error);
        Touch(stack, 5);
        stack.erase(stack.end() - 5, stack.end() - 1);
      }
      Flow flow;
      const bool stepped = Step(word, code + offset + 4, offset, &stack, &flow, limits, error);
      t_reach = nullptr;
      if (!stepped) return false;
      if (captured) {
        before.resize(std::min(reach, before.size()));
        capture->cells = std::move(before);
        capture->found = true;
        return true;
      }
      if (hookLayouts && (word >> 24) == 0xD9 && hookId >= 0) {
        int32_t id;
        std::memcpy(&id, code + offset + 4, 4);
        if (id == hookId) (*hookLayouts)[offset + 8] = stack;
      }
      if (stack.size() > kMaxCells) return Fail(error, "instruction at %d needs too much stack", offset);
      if (stack.size() > deepest) deepest = stack.size();
      if (flow == Flow::End) {
        if (!wayOut(stack, word, offset)) return false;
        break;
      }
      bool follow = false;
      if (flow == Flow::Branch || flow == Flow::Conditional || flow == Flow::LoopBack) {
        const int32_t target = int32_t(int64_t(offset) + (int32_t(word << 9) >> 7));
        if (target == length && !wayOut(stack, 0, -1)) return false;
        if (!arrive(target, stack, &follow)) return false;
        if (follow) work.push_back({target, stack});
        if (flow == Flow::Branch) break;
        if (flow == Flow::LoopBack) stack.resize(stack.size() - 6);
      }
      const int32_t next = offset + int32_t(InstructionLength(word));
      if (next == length && !wayOut(stack, 0, -1)) return false;
      if (layouts && next == length) (*layouts)[size_t(next) / 4] = LayoutHash(stack);
      if (!arrive(next, stack, &follow)) return false;
      if (!follow) break;
      offset = next;
    }
  }
  if (maxDepth) *maxDepth = int32_t(deepest * 4);
  if (endsWithValue) *endsWithValue = !anyNumbers;
  return true;
}

}  // namespace
}  // namespace VMBuffer_cpp

bool VM_VerifyCode(const uint8_t* code, int32_t length, std::string* error, int32_t* maxDepth, bool* endsWithValue,
                   int32_t stringCount, int32_t debugStringCount, std::vector<uint64_t>* layouts) {
  const Limits limits{stringCount, debugStringCount};
  return VerifyImpl(code, length, error, maxDepth, endsWithValue, limits, layouts, -1, nullptr, nullptr);
}

bool VMBuffer::ApproveResume(int32_t afterHook, int32_t offset) {
  VMPreparedCode* shared = m_pShared;
  if (!shared || !shared->layouts || offset < 0 || offset > m_size || offset % 4 != 0) return false;
  auto hook = shared->hookLayouts->find(afterHook);
  if (hook == shared->hookLayouts->end()) return false;
  const uint64_t key = (uint64_t(uint32_t(afterHook)) << 32) | uint32_t(offset);
  if (shared->approved->count(key)) return true;
  // The exception arrives in place of the hook's result: the same layout.
  const uint64_t wanted = LayoutHash(hook->second);
  bool ok;
  if (shared->layouts[offset / 4] != 0 || offset == m_size) {
    ok = shared->layouts[offset / 4] == wanted;
  } else {
    // A catch block no path reaches: it must verify entered so.
    const std::pair<int32_t, Layout> root{offset, hook->second};
    const Limits limits{m_stringCount, m_debugStringCount};
    std::vector<uint8_t> unpatched;
    ok = VerifyImpl(WithSavedWords(m_pCode, m_size, &unpatched), m_size, nullptr, nullptr, nullptr, limits, nullptr, -1, nullptr, &root);
  }
  if (ok) shared->approved->insert(key);
  return ok;
}

bool VMBuffer::CellsBeneath(int32_t offset, bool endingAt, std::vector<uint8_t>* cells) {
  VMPreparedCode* shared = m_pShared;
  if (!shared || offset < 0 || offset > m_size) return false;
  const int64_t key = (int64_t(offset) << 1) | int64_t(endingAt);
  auto known = shared->beneath->find(key);
  if (known == shared->beneath->end()) {
    Capture capture{offset, endingAt, {}};
    const Limits limits{shared->stringCount, shared->debugStringCount};
    std::string error;
    // Armed breakpoints: the layout is the covered instructions'.
    std::vector<uint8_t> unpatched;
    VerifyImpl(WithSavedWords(m_pCode, m_size, &unpatched), m_size, &error, nullptr, nullptr, limits, nullptr, -1,
               nullptr, nullptr, &capture);
    if (!capture.found) return false;
    known = shared->beneath->emplace(key, std::move(capture.cells)).first;
  }
  *cells = known->second;
  return true;
}

bool VMBuffer::TryBlockCells(int32_t afterHook, std::vector<uint8_t>* cells) const {
  VMPreparedCode* shared = m_pShared;
  if (!shared) return false;
  auto hook = shared->hookLayouts->find(afterHook);
  // The hook's result stands where the block's exception will.
  if (hook == shared->hookLayouts->end() || !HasItems(hook->second, 0, eVMType_Variable, 1)) return false;
  cells->assign(hook->second.begin(), hook->second.end() - 4);
  return true;
}

VMBuffer::~VMBuffer() { FreeCode(); }

void VMBuffer::PrepareCode() {
  if (m_pHandlers || m_refused) return;
  auto& registry = Registry();
  auto found = registry.find(m_pCode);
  if (found != registry.end() && found->second->length == m_size) {
    VMPreparedCode* shared = found->second;
    // Smaller string tables than those the code was verified against: check
    // the code against these too.
    if (m_stringCount < shared->stringCount || m_debugStringCount < shared->debugStringCount) {
      std::string error;
      if (!VM_VerifyCode(m_pCode, m_size, &error, nullptr, nullptr, m_stringCount, m_debugStringCount)) {
        m_refused = true;
        m_refusal = error;
        return;
      }
    }
    ++shared->shares;
    m_pShared = shared;
    m_pHandlers = shared->handlers;
    m_pOffsetIndex = shared->offsetIndex;
    m_pSteps = shared->steps;
    m_pLayouts = shared->layouts;
    m_endsWithValue = shared->endsWithValue;
    return;
  }
  std::string error;
  // Layouts are only kept for code that enters try blocks: nothing resumes
  // in other code (and fingerprints cost a pass over the stack each).
  std::vector<uint64_t> layouts;
  std::unordered_map<int32_t, Layout> hookLayouts;
  const int32_t hookId = m_size > 0 && m_pCode ? TryHookCalled(m_pCode, m_size) : -1;
  const bool entersTry = hookId >= 0;
  const Limits limits{m_stringCount, m_debugStringCount};
  if (m_size < 0 || (m_size > 0 && !m_pCode) ||
      !VerifyImpl(m_pCode, m_size, &error, nullptr, &m_endsWithValue, limits, entersTry ? &layouts : nullptr, hookId,
                  entersTry ? &hookLayouts : nullptr, nullptr)) {
    m_refused = true;
    m_refusal = error.empty() ? "invalid code" : error;
    return;
  }
  int32_t count = 0;
  for (int32_t offset = 0; offset < m_size; ++count) offset += InstructionLength(CodeWord(m_pCode + offset));

  auto* shared = static_cast<VMPreparedCode*>(Mem_Alloc(sizeof(VMPreparedCode)));
  const size_t handlerBytes = (size_t(count) + 1) * sizeof(VMHandler);
  const size_t indexBytes = (size_t(m_size) / 4 + 1) * sizeof(int32_t);
  shared->handlers = static_cast<VMHandler*>(Mem_Alloc(handlerBytes));
  shared->steps = static_cast<VMStep*>(Mem_Alloc((size_t(count) + 1) * sizeof(VMStep)));
  std::memset(shared->steps, 0, (size_t(count) + 1) * sizeof(VMStep));
  shared->offsetIndex = static_cast<int32_t*>(Mem_Alloc(indexBytes));
  std::memset(shared->handlers, 0, handlerBytes);
  std::memset(shared->offsetIndex, 0xff, indexBytes - sizeof(int32_t));
  shared->offsetIndex[m_size / 4] = 0;
  shared->code = m_pCode;
  shared->length = m_size;
  shared->shares = 1;
  shared->endsWithValue = m_endsWithValue;
  shared->layouts = nullptr;
  shared->hookLayouts = new std::unordered_map<int32_t, std::vector<uint8_t>>(std::move(hookLayouts));
  shared->approved = new std::unordered_set<uint64_t>();
  shared->beneath = new std::unordered_map<int64_t, std::vector<uint8_t>>();
  if (entersTry) {
    shared->layouts = static_cast<uint64_t*>(Mem_Alloc(layouts.size() * sizeof(uint64_t)));
    std::memcpy(shared->layouts, layouts.data(), layouts.size() * sizeof(uint64_t));
  }
  shared->stringCount = m_stringCount;
  shared->debugStringCount = m_debugStringCount;
  // Words where a branch or a with loop may land: fused handlers take no
  // sequence with one inside. Code that enters try blocks (which resume at
  // offsets the code computes) gets no fused handlers at all.
  std::vector<uint8_t> targets(size_t(m_size) / 4 + 1, 0);
  for (int32_t offset = 0; offset + 4 <= m_size;) {
    const uint32_t word = CodeWord(m_pCode + offset);
    const uint32_t handlerClass = (word >> 24) & 0x1f;
    if ((handlerClass >= 22 && handlerClass <= 24) || handlerClass == 26 || handlerClass == 27) {
      const int64_t target = int64_t(offset) + (int32_t(word << 9) >> 7);
      if (target >= 0 && target / 4 < int64_t(targets.size())) targets[size_t(target / 4)] = 1;
    }
    offset += InstructionLength(word);
  }
  int32_t n = 0;
  for (int32_t offset = 0; offset < m_size; ++n) {
    const uint32_t word = CodeWord(m_pCode + offset);
    shared->offsetIndex[offset / 4] = n;
    int32_t span = int32_t(InstructionLength(word));
    VMHandler fast = VM_ChooseFastHandler(m_pCode, m_size, offset, targets.data(), !entersTry, &span);
    shared->handlers[n] = fast ? fast : ChooseHandler(word, m_pCode + offset + 4);
    shared->steps[n].offset = offset + span;
    offset += InstructionLength(word);
  }
  for (int32_t k = 0; k < count; ++k) {
    const int32_t after = shared->steps[k].offset;
    shared->steps[k].instruction = after < m_size ? shared->offsetIndex[after / 4] : count;
  }
  // A second code area of another length at a registered address keeps its
  // arrays to itself.
  if (found == registry.end()) registry.emplace(m_pCode, shared);
  m_pShared = shared;
  m_pHandlers = shared->handlers;
  m_pOffsetIndex = shared->offsetIndex;
  m_pSteps = shared->steps;
  m_pLayouts = shared->layouts;
}

void VMBuffer::FreeCode() {
  VMPreparedCode* shared = m_pShared;
  m_pShared = nullptr;
  m_pHandlers = nullptr;
  m_pOffsetIndex = nullptr;
  m_pSteps = nullptr;
  m_pLayouts = nullptr;
  if (!shared || --shared->shares > 0) return;
  auto& registry = Registry();
  auto found = registry.find(shared->code);
  if (found != registry.end() && found->second == shared) registry.erase(found);
  Mem_Release(shared->handlers);
  Mem_Release(shared->offsetIndex);
  Mem_Release(shared->steps);
  Mem_Release(shared->layouts);
  delete shared->hookLayouts;
  delete shared->approved;
  delete shared->beneath;
  Mem_Release(shared);
}


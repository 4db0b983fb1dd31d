// Code buffers, their shared registry and the bytecode verifier (see VMBuffer.h).
#include "Code/VMBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Code/Code_RValue.h"

const uint32_t g_VMOperandSizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

struct VMPreparedCode {
  VMHandler* handlers;
  int32_t* offsetIndex;
  const uint8_t* code;
  int32_t length;
  int32_t shares;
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
bool IsValueType(uint32_t type) { return type <= 5; }

VMHandler ChooseHandler(uint32_t word, const uint8_t* operand) {
  const uint32_t handlerClass = (word >> 24) & 0x1f;
  (void)operand;
  return g_VMHandlers[handlerClass];
}

}  // namespace
}  // namespace VMBuffer_cpp

using namespace VMBuffer_cpp;

VMBuffer::~VMBuffer() { FreeCode(); }

void VMBuffer::PrepareCode() {
  if (m_pHandlers || m_refused) return;
  auto& registry = Registry();
  auto found = registry.find(m_pCode);
  if (found != registry.end() && found->second->length == m_size) {
    VMPreparedCode* shared = found->second;
    ++shared->shares;
    m_pShared = shared;
    m_pHandlers = shared->handlers;
    m_pOffsetIndex = shared->offsetIndex;
    return;
  }
  std::string error;
  if (m_size < 0 || (m_size > 0 && !m_pCode) || !VM_VerifyCode(m_pCode, m_size, &error)) {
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
  shared->offsetIndex = static_cast<int32_t*>(Mem_Alloc(indexBytes));
  std::memset(shared->handlers, 0, handlerBytes);
  std::memset(shared->offsetIndex, 0xff, indexBytes - sizeof(int32_t));
  shared->offsetIndex[m_size / 4] = 0;
  shared->code = m_pCode;
  shared->length = m_size;
  shared->shares = 1;
  int32_t n = 0;
  for (int32_t offset = 0; offset < m_size; ++n) {
    const uint32_t word = CodeWord(m_pCode + offset);
    shared->offsetIndex[offset / 4] = n;
    shared->handlers[n] = ChooseHandler(word, m_pCode + offset + 4);
    offset += InstructionLength(word);
  }
  // A second code area of another length at a registered address keeps its
  // arrays to itself.
  if (found == registry.end()) registry.emplace(m_pCode, shared);
  m_pShared = shared;
  m_pHandlers = shared->handlers;
  m_pOffsetIndex = shared->offsetIndex;
}

void VMBuffer::FreeCode() {
  VMPreparedCode* shared = m_pShared;
  m_pShared = nullptr;
  m_pHandlers = nullptr;
  m_pOffsetIndex = nullptr;
  if (!shared || --shared->shares > 0) return;
  auto& registry = Registry();
  auto found = registry.find(shared->code);
  if (found != registry.end() && found->second == shared) registry.erase(found);
  Mem_Release(shared->handlers);
  Mem_Release(shared->offsetIndex);
  Mem_Release(shared);
}

int32_t VM_BitwiseResultSize(uint32_t handlerClass, uint32_t left, uint32_t right) {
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

namespace VMBuffer_cpp {
namespace {

struct Effect {
  bool known = false;
  int32_t need = 0;      // bytes that must be on the stack
  int32_t delta = 0;     // change of the depth
  bool branches = false;
  bool fallsThrough = true;
};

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

// Stack effect of one instruction, or unknown for a form this interpreter does
// not run.
Effect EffectOf(uint32_t word) {
  Effect e;
  const uint32_t opcode = word >> 24;
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  const uint32_t mode = (word >> 8) & 0xf;
  switch (opcode) {
    case 0xC0:  // push of a constant
      if (t1 > 4) return e;
      e.known = true;
      e.delta = VerifyItemSize(t1);
      return e;
    case 0x84:  // push.i
      e.known = true;
      e.delta = 4;
      return e;
    case 0x86: {  // dup
      const uint32_t typeByte = (word >> 16) & 0xff;
      e.known = true;
      if (typeByte > 6) return e;
      const int32_t size = VerifyItemSize(typeByte);
      if (word & 0x8000) {
        const int32_t a = word & 0x7ff;
        const int32_t b = (word >> 11) & 0xf;
        e.need = (a + b) * size;
      } else {
        const int32_t n = int32_t(word & 0x7fff) + 1;
        e.need = n * size;
        e.delta = n * size;
      }
      return e;
    }
    case 0x07:  // conv
      if (!IsValueType(t1) || !IsValueType(t2) || mode != 0) return e;
      e.known = true;
      e.need = VerifyItemSize(t1);
      e.delta = VerifyItemSize(t2) - VerifyItemSize(t1);
      return e;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D: {  // mul div rem mod add sub
      if (!IsValueType(t1) || !IsValueType(t2)) return e;
      if (opcode != 0x0A && (mode == 1 || (opcode == 0x0C && mode == 2))) return e;
      e.known = true;
      e.need = VerifyItemSize(t1) + VerifyItemSize(t2);
      int32_t result = 8;
      if (t1 == 5 || t2 == 5) {
        result = 16;
      } else if (t1 == 2 && t2 == 2) {
        result = 4;
      }
      e.delta = result - e.need;
      return e;
    }
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x14: {  // and or xor shl shr
      if (!IsValueType(t1) || !IsValueType(t2) || mode != 0) return e;
      e.known = true;
      e.need = VerifyItemSize(t1) + VerifyItemSize(t2);
      e.delta = VM_BitwiseResultSize(opcode & 0x1f, t2, t1) - e.need;
      return e;
    }
    case 0x11:
    case 0x12: {  // neg not: in place; no operand for types 7 and above
      if (t1 == 6 || mode != 0) return e;
      e.known = true;
      e.need = VerifyItemSize(t1);
      return e;
    }
    case 0x15: {  // set
      const uint32_t kind = (word >> 8) & 0xf;
      if (!IsValueType(t1) || !IsValueType(t2) || kind > 6) return e;
      e.known = true;
      e.need = VerifyItemSize(t1) + VerifyItemSize(t2);
      e.delta = 4 - e.need;
      return e;
    }
    case 0xB6:  // b
      e.known = true;
      e.branches = true;
      e.fallsThrough = false;
      return e;
    case 0xB7:
    case 0xB8:  // bt bf
      e.known = true;
      e.branches = true;
      e.need = 4;
      e.delta = -4;
      return e;
    case 0x9C: {  // ret
      const uint32_t typeByte = (word >> 16) & 0xff;
      e.known = true;
      e.fallsThrough = false;
      e.need = typeByte <= 6 ? VerifyItemSize(typeByte) : 0;
      return e;
    }
    case 0x9D:  // exit
      e.known = true;
      e.fallsThrough = false;
      return e;
    case 0x9E:  // popz
      if (!IsValueType(t1)) return e;
      e.known = true;
      e.need = VerifyItemSize(t1);
      e.delta = -e.need;
      return e;
    default:
      return e;
  }
}

}  // namespace
}  // namespace VMBuffer_cpp

bool VM_VerifyCode(const uint8_t* code, int32_t length, std::string* error, int32_t* maxDepth) {
  if (maxDepth) *maxDepth = 0;
  if (length < 0) return Fail(error, "negative code length %d", length);
  if (length > 0 && !code) return Fail(error, "no code bytes");
  if (length % 4 != 0) return Fail(error, "code length %d is not a whole number of words", length);
  // Pass 1: instruction starts.
  std::vector<uint8_t> isStart(size_t(length) / 4 + 1, 0);
  for (int32_t offset = 0; offset < length;) {
    const uint32_t word = CodeWord(code + offset);
    const uint32_t size = InstructionLength(word);
    if (uint32_t(length - offset) < size) return Fail(error, "instruction at %d runs past the end of the code", offset);
    isStart[offset / 4] = 1;
    offset += size;
  }
  isStart[length / 4] = 1;
  // Pass 2: stack depth along every path.
  std::vector<int32_t> depthAt(size_t(length) / 4 + 1, -1);
  std::vector<int32_t> work;
  depthAt[0] = 0;
  if (length > 0) work.push_back(0);
  int32_t deepest = 0;
  auto reach = [&](int64_t target, int32_t depth, int32_t from) -> bool {
    if (target < 0 || target > length || (target % 4) != 0 || !isStart[target / 4]) {
      return Fail(error, "branch at %d to %lld is not an instruction start", from, static_cast<long long>(target));
    }
    int32_t& known = depthAt[size_t(target / 4)];
    if (known < 0) {
      known = depth;
      if (target < length) work.push_back(int32_t(target));
    } else if (known != depth) {
      return Fail(error, "stack depth at %d differs between paths (%d and %d bytes)", int32_t(target), known, depth);
    }
    return true;
  };
  while (!work.empty()) {
    const int32_t offset = work.back();
    work.pop_back();
    const int32_t depth = depthAt[offset / 4];
    const uint32_t word = CodeWord(code + offset);
    const Effect effect = EffectOf(word);
    if (!effect.known) return Fail(error, "unsupported instruction %08x at %d", word, offset);
    if (depth < effect.need) return Fail(error, "instruction %08x at %d pops below its frame", word, offset);
    const int64_t after = int64_t(depth) + effect.delta;
    if (after > (int64_t(1) << 30)) return Fail(error, "instruction at %d needs too much stack", offset);
    const int32_t newDepth = int32_t(after);
    if (newDepth > deepest) deepest = newDepth;
    if (effect.need > deepest) deepest = effect.need;
    if (effect.branches) {
      const int64_t target = int64_t(offset) + (int32_t(word << 9) >> 7);
      if (!reach(target, newDepth, offset)) return false;
    }
    if (effect.fallsThrough && !reach(int64_t(offset) + InstructionLength(word), newDepth, offset)) return false;
  }
  if (maxDepth) *maxDepth = deepest;
  return true;
}

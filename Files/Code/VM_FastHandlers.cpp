// Typed and fused handlers for the normal loop (see VM_FastHandlers.h).
//
// Sections: helpers; typed forms (arithmetic, comparisons, dup and swaps,
// popz, pushes, branches); fused sequences; preparation's choice; the entry
// points (the switch for tests, the branch counter's pump, the choice).
//
// Every handler here leaves the stack bytes (also those just below the new
// stack pointer) as the plain handlers would: a later conv to a variable keeps
// the flags word it finds there, so even dead bytes are part of the result.
#include "Code/VM_FastHandlers.h"

#include <cmath>
#include <cstring>

#include "Code/Code_Object.h"
#include "Code/Code_Operators.h"
#include "Code/Code_RValue.h"
#include "Code/VM_Exec.h"

VariableSlotCache g_VMLocalSlots[256];
uint32_t g_VMBranchCounter = 0;

namespace VM_FastHandlers_cpp {
namespace {

bool s_fastHandlers = true;
VMMessagePump s_messagePump = nullptr;

// ---------------------------------------------------------------------------
// Helpers.

template <typename T>
inline T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// A read the compiler keeps as it is: stack items move in the parts they
// were written in, since a wider load over parts just stored (which the
// compiler would make of a rotation or a copy) waits for the stores to drain.
template <typename T>
inline T Part(const uint8_t* p) {
  T v = Get<T>(p);
  asm("" : "+r"(v));
  return v;
}

constexpr uint32_t kIdMask = 0x7FFFFFF;

// Operand types by their nibble.
enum Type { kD = 0, kI = 2, kV = 5 };
template <int T>
constexpr int32_t kSize = T == kD ? 8 : T == kI ? 4 : 16;

enum Op { kMul, kDiv, kAdd, kSub };

template <int O, typename N>
inline N Apply(N a, N b) {
  if constexpr (O == kAdd) return a + b;
  if constexpr (O == kSub) return a - b;
  if constexpr (O == kMul) return a * b;
  return a / b;
}

// int32 arithmetic of the engine: wrapping; the quotient of the most
// negative value by -1 wraps to itself. The caller has ruled out a zero
// divisor.
template <int O>
inline int32_t ApplyInt(int32_t a, int32_t b) {
  const uint32_t x = uint32_t(a), y = uint32_t(b);
  if constexpr (O == kAdd) return int32_t(x + y);
  if constexpr (O == kSub) return int32_t(x - y);
  if constexpr (O == kMul) return int32_t(x * y);
  return b == -1 ? int32_t(0u - x) : a / b;
}

template <int O>
inline uint8_t* Plain(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  if constexpr (O == kAdd) return DoAdd(word, sp, next, exec);
  if constexpr (O == kSub) return DoSub(word, sp, next, exec);
  if constexpr (O == kMul) return DoMul(word, sp, next, exec);
  return DoDiv(word, sp, next, exec);
}

// A variable operand the fast forms take: a real number (the kind word
// whole, as the plain handlers compare it).
inline bool IsReal(const uint8_t* p) { return Get<uint32_t>(p + 12) == VALUE_REAL; }

// Kinds that hold no reference and no pointer (a store over them needs no release).
inline bool PlainKind(uint32_t kind) {
  kind &= KIND_MASK;
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
         kind == VALUE_UNDEFINED || kind == VALUE_UNSET;
}

__attribute__((noinline)) RValue* FindLocalSlow(TGObjectBase* locals, int32_t id) {
  return Variable_FindOwnSlotCached(locals, id, &g_VMLocalSlots[id & 255]);
}

// The cache's answer when it holds the slot (the test of
// Variable_FindMapSlotCached, kept inline), else the full search.
inline RValue* FindLocal(TGObjectBase* locals, int32_t id) {
  const VariableSlotCache& cache = g_VMLocalSlots[id & 255];
  if (cache.object == locals && cache.id == id && locals && cache.incarnation == locals->m_incarnation &&
      cache.incarnation != 0 && id >= locals->m_numFlatSlots) {
    return cache.slot;
  }
  return FindLocalSlow(locals, id);
}

// The slot a local store writes (created when missing); null without one.
inline RValue* StoreSlot(VMExec* exec, int32_t id) {
  if (!exec->pLocals || !exec->localsHasSlots) return nullptr;
  if (RValue* slot = FindLocal(exec->pLocals, id)) return slot;
  return exec->pLocals->FindOrAllocVar(id);
}

// A local holding a real number, or null.
inline const RValue* RealLocal(VMExec* exec, int32_t id) {
  if (!exec->pLocals) return nullptr;
  const RValue* slot = FindLocal(exec->pLocals, id);
  return slot && slot->kind == VALUE_REAL ? slot : nullptr;
}

// The comparison tests 1-6 under the engine's epsilon, on the difference of
// the two operands as the plain handler forms it.
inline bool Test(uint32_t test, double d) {
  const double e = g_MathEpsilon;
  switch (test) {
    case eVMCmp_Less: return d < -e;
    case eVMCmp_LessEqual: return d <= e;
    case eVMCmp_Equal: return d >= -e && d <= e;
    case eVMCmp_NotEqual: return d < -e || d > e;
    case eVMCmp_GreaterEqual: return d >= -e;
    default: return d > e;
  }
}

// Difference of two doubles as the comparison forms it: infinities of one
// sign are equal, two NaNs unequal.
inline double DoubleDifference(double l, double r) {
  double d = l - r;
  if (std::isnan(d)) {
    if (std::isinf(l) && std::isinf(r)) {
      d = 0;
    } else if (std::isnan(l) && std::isnan(r)) {
      d = 2 * g_MathEpsilon;
    }
  }
  return d;
}

inline int32_t BranchDistance(uint32_t word) { return int32_t(word << 9) >> 7; }

// The offset of the instruction whose operand (or next word) is at `next`:
// from the code's address rather than the record's current offset, which the
// loop has only just stored.
inline int32_t OffsetBefore(const uint8_t* next, const VMExec* exec) { return int32_t(next - exec->pCode) - 4; }

// Moves the run to `target` (a byte offset): the normal loop sees the change.
inline void JumpTo(VMExec* exec, int32_t target) {
  exec->pc = target;
  exec->instruction = exec->pOffsetIndex[uint32_t(target) / 4];
}

// The normal loop hands a fused handler the position after its whole
// sequence (the prepared step table). A fused handler that runs only its
// first instruction (through that instruction's own handler) moves the
// position back to the instruction after the first, which the loop sees.
inline void Unfuse(VMExec* exec, int32_t firstBytes) {
  exec->pc = exec->currentOffset + firstBytes;
  exec->instruction = exec->pOffsetIndex[exec->pc / 4];
}

inline uint8_t* UnfusedPushLocal(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec);

// Constant pushes a fused sequence starts from: pushi.i (the 16-bit field),
// push.i (a 4-byte operand) and push.d (an 8-byte one).
enum ConstForm { kPushI16, kPushI32, kPushD };
template <int K>
constexpr int32_t kConstBytes = K == kPushI16 ? 4 : K == kPushI32 ? 8 : 12;  // word and operand

// The constant of the push whose word starts at p.
template <int K>
inline auto ConstAt(const uint8_t* p) {
  if constexpr (K == kPushI16) return int32_t(int16_t(Get<uint32_t>(p) & 0xffff));
  else if constexpr (K == kPushI32) return Get<int32_t>(p + 4);
  else return Get<double>(p + 4);
}

// Writes the constant's stack item below `at` as its push would.
template <int K>
inline void PutConst(uint8_t* at, const uint8_t* p) {
  if constexpr (K == kPushD) {
    Put<double>(at - 8, ConstAt<K>(p));
  } else {
    Put<int32_t>(at - 4, ConstAt<K>(p));
  }
}

template <int K>
inline uint8_t* PlainConst(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  if constexpr (K == kPushI16) return DoPushI(word, sp, next, exec);
  return DoPush(word, sp, next, exec);
}

// ---------------------------------------------------------------------------
// Typed forms.

// add, sub, mul and div (mode 0) of T1 (the top item) and T2 (below it).
template <int O, int T1, int T2>
uint8_t* FastArith(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  uint8_t* const right = sp;
  uint8_t* const left = sp + kSize<T1>;
  uint8_t* const end = left + kSize<T2>;
  if constexpr (T1 == kV) {
    if (!IsReal(right)) return Plain<O>(word, sp, next, exec);
  }
  if constexpr (T2 == kV) {
    if (!IsReal(left)) return Plain<O>(word, sp, next, exec);
  }
  if constexpr (T1 == kI && T2 == kI) {
    const int32_t b = Get<int32_t>(right);
    if (O == kDiv && b == 0) return Plain<O>(word, sp, next, exec);
    Put<int32_t>(end - 4, ApplyInt<O>(Get<int32_t>(left), b));
    return end - 4;
  } else {
    const double a = T2 == kI ? double(Get<int32_t>(left)) : Get<double>(left);
    const double b = T1 == kI ? double(Get<int32_t>(right)) : Get<double>(right);
    const double r = Apply<O>(a, b);
    if constexpr (T1 == kV || T2 == kV) {
      // The flags word of the slot stays as it was.
      Put<double>(end - 16, r);
      Put<uint32_t>(end - 4, VALUE_REAL);
      return end - 16;
    } else {
      Put<double>(end - 8, r);
      return end - 8;
    }
  }
}

// A comparison operand as a difference term.
template <int T>
inline double Term(const uint8_t* p) {
  if constexpr (T == kI) return double(Get<int32_t>(p));
  return Get<double>(p);
}

// set (tests 1-6) of numbers.
template <int T1, int T2>
uint8_t* FastSet(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  uint8_t* const right = sp;
  uint8_t* const left = sp + kSize<T1>;
  uint8_t* const end = left + kSize<T2>;
  if constexpr (T1 == kV) {
    if (!IsReal(right)) return DoSet(word, sp, next, exec);
  }
  if constexpr (T2 == kV) {
    if (!IsReal(left)) return DoSet(word, sp, next, exec);
  }
  double d;
  if constexpr (T1 == kI && T2 == kI) {
    d = double(int64_t(Get<int32_t>(left)) - int64_t(Get<int32_t>(right)));
  } else if constexpr (T1 == kI || T2 == kI) {
    d = Term<T2>(left) - Term<T1>(right);
  } else {
    d = DoubleDifference(Get<double>(left), Get<double>(right));
  }
  const bool result = Test((word >> 8) & 0xf, d);
  // Released variables read undefined, as the plain handler leaves them.
  if constexpr (T1 == kV) {
    Put<uint64_t>(right, 0);
    Put<uint32_t>(right + 12, VALUE_UNDEFINED);
  }
  if constexpr (T2 == kV) {
    Put<uint64_t>(left, 0);
    Put<uint32_t>(left + 12, VALUE_UNDEFINED);
  }
  Put<int32_t>(end - 4, result ? 1 : 0);
  return end - 4;
}

// dup.i 0 and dup.v 0 of a real number.
uint8_t* FastDupInt(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  // The plain handler's own growth test, taken the same way.
  if (sp - exec->pStack < 4 + kVMStackReserve) return DoDup(word, sp, next, exec);
  Put<uint32_t>(sp - 4, Get<uint32_t>(sp));
  return sp - 4;
}

uint8_t* FastDupReal(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  if (sp - exec->pStack < 16 + kVMStackReserve || !IsReal(sp)) return DoDup(word, sp, next, exec);
  Put<uint64_t>(sp - 16, Part<uint64_t>(sp));
  Put<uint32_t>(sp - 8, Part<uint32_t>(sp + 8));
  Put<uint32_t>(sp - 4, Part<uint32_t>(sp + 12));
  return sp - 16;
}

// The swap forms a compiler emits: dup.i swap 1 1, dup.i swap 1 2, dup.v swap 1 1.
uint8_t* FastSwapInt11(uint32_t, uint8_t* sp, const uint8_t*, VMExec*) {
  const uint32_t a = Part<uint32_t>(sp), b = Part<uint32_t>(sp + 4);
  Put<uint32_t>(sp, b);
  Put<uint32_t>(sp + 4, a);
  return sp;
}

uint8_t* FastSwapInt12(uint32_t, uint8_t* sp, const uint8_t*, VMExec*) {
  const uint32_t a = Part<uint32_t>(sp), b = Part<uint32_t>(sp + 4), c = Part<uint32_t>(sp + 8);
  Put<uint32_t>(sp, b);
  Put<uint32_t>(sp + 4, c);
  Put<uint32_t>(sp + 8, a);
  return sp;
}

uint8_t* FastSwapValue11(uint32_t, uint8_t* sp, const uint8_t*, VMExec*) {
  const uint64_t topBits = Part<uint64_t>(sp), belowBits = Part<uint64_t>(sp + 16);
  const uint32_t topFlags = Part<uint32_t>(sp + 8), belowFlags = Part<uint32_t>(sp + 24);
  const uint32_t topKind = Part<uint32_t>(sp + 12), belowKind = Part<uint32_t>(sp + 28);
  Put<uint64_t>(sp, belowBits);
  Put<uint32_t>(sp + 8, belowFlags);
  Put<uint32_t>(sp + 12, belowKind);
  Put<uint64_t>(sp + 16, topBits);
  Put<uint32_t>(sp + 24, topFlags);
  Put<uint32_t>(sp + 28, topKind);
  return sp;
}

// popz.v of a value that holds no reference (released as the plain handler
// does: undefined left in its place) and popz.i.
uint8_t* FastPopValue(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  if (!PlainKind(Get<uint32_t>(sp + 12))) return DoPopNull(word, sp, next, exec);
  Put<uint64_t>(sp, 0);
  Put<uint32_t>(sp + 12, VALUE_UNDEFINED);
  return sp + 16;
}

uint8_t* FastPopInt(uint32_t, uint8_t* sp, const uint8_t*, VMExec*) { return sp + 4; }

// push.i and push.d.
uint8_t* FastPushInt(uint32_t, uint8_t* sp, const uint8_t* next, VMExec*) {
  Put<uint32_t>(sp - 4, Get<uint32_t>(next));
  return sp - 4;
}

uint8_t* FastPushDouble(uint32_t, uint8_t* sp, const uint8_t* next, VMExec*) {
  Put<uint64_t>(sp - 8, Get<uint64_t>(next));
  return sp - 8;
}

// push.l of a local holding a plain kind: its bytes, part by part.
uint8_t* FastPushLocal(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const RValue* slot = exec->pLocals ? FindLocal(exec->pLocals, int32_t(Get<uint32_t>(next) & kIdMask)) : nullptr;
  if (!slot || !PlainKind(slot->kind) || (slot->kind & KIND_MASK) == VALUE_UNSET) {
    return DoPushLocal(word, sp, next, exec);
  }
  Put<uint64_t>(sp - 16, uint64_t(slot->v64));
  Put<int32_t>(sp - 8, slot->flags);
  Put<uint32_t>(sp - 4, slot->kind);
  return sp - 16;
}

inline uint8_t* UnfusedPushLocal(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  Unfuse(exec, 8);
  return FastPushLocal(word, sp, next, exec);
}

// b, bt and bf of the normal loop (which always has an offset index).
uint8_t* FastB(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  VM_CountBranch(exec);
  JumpTo(exec, OffsetBefore(next, exec) + BranchDistance(word));
  return sp;
}

uint8_t* FastBT(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  VM_CountBranch(exec);
  if (Get<int32_t>(sp) != 0) JumpTo(exec, OffsetBefore(next, exec) + BranchDistance(word));
  return sp + 4;
}

uint8_t* FastBF(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  VM_CountBranch(exec);
  if (Get<int32_t>(sp) == 0) JumpTo(exec, OffsetBefore(next, exec) + BranchDistance(word));
  return sp + 4;
}

// ---------------------------------------------------------------------------
// Fused sequences. `next` points at the first instruction's operand; the
// sequence was matched whole at preparation, so every word read here is one
// of its instructions.

// The store of a local as DoPopLocalFast makes it for a plain value over a
// plain slot; false when the slot takes it otherwise (nothing written).
inline RValue* PlainStoreSlot(VMExec* exec, uint32_t reference) {
  RValue* slot = StoreSlot(exec, int32_t(reference & kIdMask));
  return slot && PlainKind(slot->kind) ? slot : nullptr;
}

inline void StoreReal(RValue* slot, double value, int32_t flags, uint32_t reference) {
  slot->val = value;
  slot->flags = flags & ((reference & 0x10000000u) ? ~2 : ~0);
  slot->kind = VALUE_REAL;
}

// pushloc A; pushloc B; op.v.v; popvar.v local C (28 bytes).
template <int O>
uint8_t* FusedLocalLocalOp(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const RValue* a = RealLocal(exec, int32_t(Get<uint32_t>(next) & kIdMask));
  const RValue* b = a ? RealLocal(exec, int32_t(Get<uint32_t>(next + 8) & kIdMask)) : nullptr;
  if (!b) return UnfusedPushLocal(word, sp, next, exec);
  const double r = Apply<O>(a->val, b->val);
  const int32_t flags = a->flags;
  const uint64_t bBits = uint64_t(b->v64);
  const int32_t bFlags = b->flags;
  // Found (or made) after the reads: making a slot may move the others.
  const uint32_t reference = Get<uint32_t>(next + 20);
  RValue* c = PlainStoreSlot(exec, reference);
  if (!c) return UnfusedPushLocal(word, sp, next, exec);
  Put<double>(sp - 16, r);
  Put<int32_t>(sp - 8, flags);
  Put<uint32_t>(sp - 4, VALUE_REAL);
  Put<uint64_t>(sp - 32, bBits);
  Put<int32_t>(sp - 24, bFlags);
  Put<uint32_t>(sp - 20, VALUE_REAL);
  StoreReal(c, r, flags, reference);
  return sp;
}

// pushloc A; constant; op.T.v, and with Store a popvar.v local C after it.
template <int O, int K, bool Store>
uint8_t* FusedLocalConstOp(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const RValue* a = RealLocal(exec, int32_t(Get<uint32_t>(next) & kIdMask));
  if (!a) return UnfusedPushLocal(word, sp, next, exec);
  const uint8_t* constant = next + 4;
  const double r = Apply<O>(a->val, double(ConstAt<K>(constant)));
  const int32_t flags = a->flags;
  constexpr int32_t bytes = 8 + kConstBytes<K> + 4;
  if constexpr (Store) {
    const uint32_t reference = Get<uint32_t>(next + bytes);
    RValue* c = PlainStoreSlot(exec, reference);
    if (!c) return UnfusedPushLocal(word, sp, next, exec);
    StoreReal(c, r, flags, reference);
  }
  PutConst<K>(sp - 16, constant);
  Put<double>(sp - 16, r);
  Put<int32_t>(sp - 8, flags);
  Put<uint32_t>(sp - 4, VALUE_REAL);
  if constexpr (Store) {
    return sp;
  } else {
    return sp - 16;
  }
}

// pushloc A; constant; set.T.v test; bt or bf.
template <int K, bool IfTrue>
uint8_t* FusedLocalConstBranch(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const RValue* a = RealLocal(exec, int32_t(Get<uint32_t>(next) & kIdMask));
  if (!a) return UnfusedPushLocal(word, sp, next, exec);
  const uint8_t* constant = next + 4;
  const uint8_t* set = next + 4 + kConstBytes<K>;
  double d;
  if constexpr (K == kPushD) {
    d = DoubleDifference(a->val, ConstAt<K>(constant));
  } else {
    d = a->val - double(ConstAt<K>(constant));
  }
  const bool result = Test((Get<uint32_t>(set) >> 8) & 0xf, d);
  // The stack as the plain handlers leave it: the released copy of A under
  // the popped result, the constant below.
  PutConst<K>(sp - 16, constant);
  Put<uint64_t>(sp - 16, 0);
  Put<int32_t>(sp - 8, a->flags);
  Put<int32_t>(sp - 4, result ? 1 : 0);
  const int32_t branchAt = OffsetBefore(next, exec) + 8 + kConstBytes<K> + 4;
  VM_CountBranch(exec);
  if (result == IfTrue) JumpTo(exec, branchAt + BranchDistance(Get<uint32_t>(set + 4)));
  return sp;
}

// constant; op.T.X on the top item X.
template <int O, int K, int X>
uint8_t* FusedConstOp(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const uint8_t* constant = next - 4;
  if constexpr (X == kV) {
    if (!IsReal(sp)) {
      Unfuse(exec, kConstBytes<K>);
      return PlainConst<K>(word, sp, next, exec);
    }
  }
  PutConst<K>(sp, constant);
  if constexpr (X == kI) {
    // The constant of an int32 div is not zero (preparation checks).
    Put<int32_t>(sp, ApplyInt<O>(Get<int32_t>(sp), ConstAt<K>(constant)));
  } else {
    Put<double>(sp, Apply<O>(Get<double>(sp), double(ConstAt<K>(constant))));
    if constexpr (X == kV) Put<uint32_t>(sp + 12, VALUE_REAL);
  }
  return sp;
}

// dup.i 0; int32 constant; set.i.i test; bt or bf.
template <int K, bool IfTrue>
uint8_t* FusedDupConstBranch(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  if (sp - exec->pStack < 4 + kVMStackReserve) {
    Unfuse(exec, 4);
    return DoDup(word, sp, next, exec);
  }
  const uint8_t* constant = next;
  const uint8_t* set = next + kConstBytes<K>;
  const int32_t x = Get<int32_t>(sp);
  const int32_t k = ConstAt<K>(constant);
  const bool result = Test((Get<uint32_t>(set) >> 8) & 0xf, double(int64_t(x) - int64_t(k)));
  Put<int32_t>(sp - 8, k);
  Put<int32_t>(sp - 4, result ? 1 : 0);
  const int32_t branchAt = OffsetBefore(next, exec) + 4 + kConstBytes<K> + 4;
  VM_CountBranch(exec);
  if (result == IfTrue) JumpTo(exec, branchAt + BranchDistance(Get<uint32_t>(set + 4)));
  return sp;
}

// dup.v 0 of a real number; constant; set.T.v test; bt or bf.
template <int K, bool IfTrue>
uint8_t* FusedDupValueConstBranch(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  if (sp - exec->pStack < 16 + kVMStackReserve || !IsReal(sp)) {
    Unfuse(exec, 4);
    return DoDup(word, sp, next, exec);
  }
  const uint8_t* constant = next;
  const uint8_t* set = next + kConstBytes<K>;
  const double x = Get<double>(sp);
  double d;
  if constexpr (K == kPushD) {
    d = DoubleDifference(x, ConstAt<K>(constant));
  } else {
    d = x - double(ConstAt<K>(constant));
  }
  const bool result = Test((Get<uint32_t>(set) >> 8) & 0xf, d);
  // As the plain handlers leave it: the released copy under the popped
  // result, the constant below.
  PutConst<K>(sp - 16, constant);
  Put<uint64_t>(sp - 16, 0);
  Put<int32_t>(sp - 8, Get<int32_t>(sp + 8));
  Put<int32_t>(sp - 4, result ? 1 : 0);
  const int32_t branchAt = OffsetBefore(next, exec) + 4 + kConstBytes<K> + 4;
  VM_CountBranch(exec);
  if (result == IfTrue) JumpTo(exec, branchAt + BranchDistance(Get<uint32_t>(set + 4)));
  return sp;
}

// ---------------------------------------------------------------------------
// Preparation's choice.

// Op of an arithmetic opcode byte (mode 0 checked by the caller), or -1.
int ArithOpOf(uint32_t word) {
  switch (word >> 24) {
    case 0x08: return kMul;
    case 0x09: return kDiv;
    case 0x0C: return kAdd;
    case 0x0D: return kSub;
    default: return -1;
  }
}

inline uint32_t TypeByte(uint32_t word) { return (word >> 16) & 0xff; }
inline uint32_t Mode(uint32_t word) { return (word >> 8) & 0xf; }

template <int T1, int T2>
VMHandler ArithFor(int op) {
  switch (op) {
    case kMul: return FastArith<kMul, T1, T2>;
    case kDiv: return FastArith<kDiv, T1, T2>;
    case kAdd: return FastArith<kAdd, T1, T2>;
    default: return FastArith<kSub, T1, T2>;
  }
}

VMHandler TypedArith(uint32_t word) {
  const int op = ArithOpOf(word);
  if (op < 0 || Mode(word) != 0) return nullptr;
  switch (TypeByte(word)) {
    case 0x22: return ArithFor<kI, kI>(op);
    case 0x00: return ArithFor<kD, kD>(op);
    case 0x55: return ArithFor<kV, kV>(op);
    case 0x52: return ArithFor<kI, kV>(op);  // top int32, variable below
    case 0x25: return ArithFor<kV, kI>(op);
    case 0x50: return ArithFor<kD, kV>(op);
    case 0x05: return ArithFor<kV, kD>(op);
    case 0x02: return ArithFor<kI, kD>(op);
    case 0x20: return ArithFor<kD, kI>(op);
    default: return nullptr;
  }
}

VMHandler TypedSet(uint32_t word) {
  const uint32_t test = Mode(word);
  if ((word >> 24) != 0x15 || test < 1 || test > 6) return nullptr;
  switch (TypeByte(word)) {
    case 0x22: return FastSet<kI, kI>;
    case 0x00: return FastSet<kD, kD>;
    case 0x55: return FastSet<kV, kV>;
    case 0x52: return FastSet<kI, kV>;
    case 0x25: return FastSet<kV, kI>;
    case 0x50: return FastSet<kD, kV>;
    case 0x05: return FastSet<kV, kD>;
    case 0x02: return FastSet<kI, kD>;
    case 0x20: return FastSet<kD, kI>;
    default: return nullptr;
  }
}

VMHandler TypedForm(uint32_t word) {
  if (VMHandler h = TypedArith(word)) return h;
  if (VMHandler h = TypedSet(word)) return h;
  switch (word >> 16) {
    case 0x8602:
      if ((word & 0xffff) == 0) return FastDupInt;
      if ((word & 0xffff) == (0x8000u | (1u << 11) | 1u)) return FastSwapInt11;
      if ((word & 0xffff) == (0x8000u | (2u << 11) | 1u)) return FastSwapInt12;
      return nullptr;
    case 0x8605:
      if ((word & 0xffff) == 0) return FastDupReal;
      if ((word & 0xffff) == (0x8000u | (1u << 11) | 1u)) return FastSwapValue11;
      return nullptr;
    case 0xC002: return FastPushInt;
    case 0xC000: return FastPushDouble;
    case 0xC105: return FastPushLocal;
    case 0x9E05: return FastPopValue;
    case 0x9E02: return FastPopInt;
    default: break;
  }
  switch (word >> 24) {
    case 0xB6: return FastB;
    case 0xB7: return FastBT;
    case 0xB8: return FastBF;
    default: return nullptr;
  }
}

// The constant push at p: its form, or -1.
int ConstFormOf(uint32_t word) {
  switch (word >> 16) {
    case 0x8402: return kPushI16;
    case 0xC002: return kPushI32;
    case 0xC000: return kPushD;
    default: return -1;
  }
}

// popvar.v local with the value beneath a plain reference (no index, no
// scope item): the form DoPopLocalFast takes whole. The reference is read
// only when the word says an operand follows (the walk checked it lies
// inside the code).
bool IsPlainLocalStore(uint32_t word, const uint8_t* operand) {
  if (!(word & 0x40000000u) || ((word >> 24) & 0x1f) != 5 || TypeByte(word) != 0x55 || int16_t(word & 0xffff) != -7) {
    return false;
  }
  const uint32_t reference = Get<uint32_t>(operand);
  return (reference & 0x80000000u) && (reference & 0x20000000u);
}

bool IsPushLocal(uint32_t word) { return (word >> 16) == 0xC105; }

template <int K, bool S>
VMHandler LocalConstOpFor(int op) {
  switch (op) {
    case kMul: return FusedLocalConstOp<kMul, K, S>;
    case kDiv: return FusedLocalConstOp<kDiv, K, S>;
    case kAdd: return FusedLocalConstOp<kAdd, K, S>;
    default: return FusedLocalConstOp<kSub, K, S>;
  }
}

template <int K, int X>
VMHandler ConstOpFor(int op) {
  switch (op) {
    case kMul: return FusedConstOp<kMul, K, X>;
    case kDiv: return FusedConstOp<kDiv, K, X>;
    case kAdd: return FusedConstOp<kAdd, K, X>;
    default: return FusedConstOp<kSub, K, X>;
  }
}

VMHandler LocalLocalOpFor(int op) {
  switch (op) {
    case kMul: return FusedLocalLocalOp<kMul>;
    case kDiv: return FusedLocalLocalOp<kDiv>;
    case kAdd: return FusedLocalLocalOp<kAdd>;
    default: return FusedLocalLocalOp<kSub>;
  }
}

// A view of the instructions from `offset`, for matching.
struct Walk {
  const uint8_t* code;
  int32_t length;
  const uint8_t* targets;
  // Offsets of the matched instructions' starts.
  int32_t at[5];
  uint32_t words[5];
  int32_t count = 0;
  int32_t end = 0;

  // Reads up to n instructions from offset; stops at the code's end or at a
  // branch target past the first.
  void Read(int32_t offset, int32_t n) {
    int32_t o = offset;
    for (count = 0; count < n && o + 4 <= length; ++count) {
      if (count > 0 && targets[o / 4]) break;
      const uint32_t w = Get<uint32_t>(code + o);
      const int32_t size = 4 + ((w & 0x40000000u) ? int32_t(g_VMOperandSizes[(w >> 16) & 0xf]) : 0);
      if (o + size > length) break;
      at[count] = o;
      words[count] = w;
      o += size;
    }
    end = o;
  }
  const uint8_t* Operand(int32_t k) const { return code + at[k] + 4; }
};

template <int K>
VMHandler FusedAfterConst(int op, bool store) {
  return store ? LocalConstOpFor<K, true>(op) : LocalConstOpFor<K, false>(op);
}

// The fused handler for the sequence at `offset` and its number of
// instructions (*count), or null.
VMHandler ChooseFused(const uint8_t* code, int32_t length, int32_t offset, const uint8_t* targets, int32_t* count) {
  Walk w{code, length, targets, {}, {}};
  w.Read(offset, 4);
  if (w.count < 2) return nullptr;
  const uint32_t w0 = w.words[0];
  if (IsPushLocal(w0)) {
    // pushloc A; pushloc B; op.v.v; popvar.v local C
    if (w.count == 4 && IsPushLocal(w.words[1]) && TypeByte(w.words[2]) == 0x55 && Mode(w.words[2]) == 0 &&
        ArithOpOf(w.words[2]) >= 0 && IsPlainLocalStore(w.words[3], w.Operand(3))) {
      *count = 4;
      return LocalLocalOpFor(ArithOpOf(w.words[2]));
    }
    if (w.count < 3) return nullptr;
    const int k = ConstFormOf(w.words[1]);
    if (k < 0) return nullptr;
    // The op's first (top) type is the constant's, the second a variable.
    const uint32_t expected = 0x50u | (k == kPushD ? 0u : 2u);
    const uint32_t w2 = w.words[2];
    if (TypeByte(w2) == expected && Mode(w2) == 0 && ArithOpOf(w2) >= 0) {
      const bool store = w.count == 4 && IsPlainLocalStore(w.words[3], w.Operand(3));
      const int op = ArithOpOf(w2);
      *count = store ? 4 : 3;
      switch (k) {
        case kPushI16: return FusedAfterConst<kPushI16>(op, store);
        case kPushI32: return FusedAfterConst<kPushI32>(op, store);
        default: return FusedAfterConst<kPushD>(op, store);
      }
    }
    // pushloc A; constant; set.T.v test; bt|bf
    if (w.count == 4 && (w2 >> 24) == 0x15 && TypeByte(w2) == expected && Mode(w2) >= 1 && Mode(w2) <= 6 &&
        ((w.words[3] >> 24) == 0xB7 || (w.words[3] >> 24) == 0xB8)) {
      const bool ifTrue = (w.words[3] >> 24) == 0xB7;
      *count = 4;
      switch (k) {
        case kPushI16: return ifTrue ? FusedLocalConstBranch<kPushI16, true> : FusedLocalConstBranch<kPushI16, false>;
        case kPushI32: return ifTrue ? FusedLocalConstBranch<kPushI32, true> : FusedLocalConstBranch<kPushI32, false>;
        default: return ifTrue ? FusedLocalConstBranch<kPushD, true> : FusedLocalConstBranch<kPushD, false>;
      }
    }
    return nullptr;
  }
  // dup.i 0; int32 constant; set.i.i test; bt|bf
  if ((w0 >> 16) == 0x8602 && (w0 & 0xffff) == 0) {
    if (w.count < 4) return nullptr;
    const int k = ConstFormOf(w.words[1]);
    const uint32_t w2 = w.words[2], w3 = w.words[3];
    if ((k != kPushI16 && k != kPushI32) || (w2 >> 24) != 0x15 || TypeByte(w2) != 0x22 || Mode(w2) < 1 ||
        Mode(w2) > 6 || ((w3 >> 24) != 0xB7 && (w3 >> 24) != 0xB8)) {
      return nullptr;
    }
    const bool ifTrue = (w3 >> 24) == 0xB7;
    *count = 4;
    if (k == kPushI16) return ifTrue ? FusedDupConstBranch<kPushI16, true> : FusedDupConstBranch<kPushI16, false>;
    return ifTrue ? FusedDupConstBranch<kPushI32, true> : FusedDupConstBranch<kPushI32, false>;
  }
  // dup.v 0; constant; set.T.v test; bt|bf
  if ((w0 >> 16) == 0x8605 && (w0 & 0xffff) == 0) {
    if (w.count < 4) return nullptr;
    const int k = ConstFormOf(w.words[1]);
    const uint32_t w2 = w.words[2], w3 = w.words[3];
    if (k < 0 || (w2 >> 24) != 0x15 || TypeByte(w2) != (0x50u | (k == kPushD ? 0u : 2u)) || Mode(w2) < 1 ||
        Mode(w2) > 6 || ((w3 >> 24) != 0xB7 && (w3 >> 24) != 0xB8)) {
      return nullptr;
    }
    const bool ifTrue = (w3 >> 24) == 0xB7;
    *count = 4;
    switch (k) {
      case kPushI16: return ifTrue ? FusedDupValueConstBranch<kPushI16, true> : FusedDupValueConstBranch<kPushI16, false>;
      case kPushI32: return ifTrue ? FusedDupValueConstBranch<kPushI32, true> : FusedDupValueConstBranch<kPushI32, false>;
      default: return ifTrue ? FusedDupValueConstBranch<kPushD, true> : FusedDupValueConstBranch<kPushD, false>;
    }
  }
  // constant; op.T.X
  const int k = ConstFormOf(w0);
  if (k < 0) return nullptr;
  const uint32_t w1 = w.words[1];
  const int op = ArithOpOf(w1);
  if (op < 0 || Mode(w1) != 0) return nullptr;
  const uint32_t t = k == kPushD ? 0u : 2u;
  const uint32_t types = TypeByte(w1);
  if ((types & 0xf) != t) return nullptr;
  const uint32_t x = types >> 4;
  *count = 2;
  if (k == kPushD) {
    if (x == kD) return ConstOpFor<kPushD, kD>(op);
    if (x == kV) return ConstOpFor<kPushD, kV>(op);
    return nullptr;
  }
  const int32_t value = k == kPushI16 ? ConstAt<kPushI16>(code + offset) : ConstAt<kPushI32>(code + offset);
  if (x == kI) {
    // An int32 division by a zero constant reports its error: the plain path.
    if (op == kDiv && value == 0) return nullptr;
    return k == kPushI16 ? ConstOpFor<kPushI16, kI>(op) : ConstOpFor<kPushI32, kI>(op);
  }
  if (x == kV) return k == kPushI16 ? ConstOpFor<kPushI16, kV>(op) : ConstOpFor<kPushI32, kV>(op);
  return nullptr;
}

}  // namespace
}  // namespace VM_FastHandlers_cpp

void VM_SetFastHandlers(bool on) { VM_FastHandlers_cpp::s_fastHandlers = on; }
bool VM_FastHandlersOn() { return VM_FastHandlers_cpp::s_fastHandlers; }

void VM_SetMessagePump(VMMessagePump pump) { VM_FastHandlers_cpp::s_messagePump = pump; }

void VM_PumpMessages(VMExec* exec) {
  if (!VM_FastHandlers_cpp::s_messagePump) return;
  VM_FastHandlers_cpp::s_messagePump();
  g_pCurrentVMExec = exec;
}

VMHandler VM_ChooseFastHandler(const uint8_t* code, int32_t length, int32_t offset, const uint8_t* targets, bool fuse,
                               int32_t* span) {
  using namespace VM_FastHandlers_cpp;
  if (!s_fastHandlers || offset + 4 > length) return nullptr;
  const uint32_t word = Get<uint32_t>(code + offset);
  const int32_t size = 4 + ((word & 0x40000000u) ? int32_t(g_VMOperandSizes[(word >> 16) & 0xf]) : 0);
  if (offset + size > length) return nullptr;
  *span = size;
  if (fuse) {
    int32_t count = 0;
    if (VMHandler h = ChooseFused(code, length, offset, targets, &count)) {
      Walk w{code, length, targets, {}, {}};
      w.Read(offset, count);
      *span = w.end - offset;
      return h;
    }
  }
  return TypedForm(word);
}

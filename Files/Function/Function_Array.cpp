// Array built-ins.
//
// Sections: helpers (held values, ranges, element stores), element access,
// creation and copying, in-place editing, sorting, searching, higher-order
// built-ins, set operations, registration.
#include "Function/Function_Array.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Base/Base_Random.h"
#include "Base/Base_StringOps.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Operators.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Code/Code_ValueWalk.h"
#include "MemoryManager/MemoryManager.h"

std::deque<ArraySortRecord> g_ArraySortStack;

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Sizes. Every length a script asks an array built-in for, or that a
// built-in would grow an array to (an index written past the end, elements
// pushed or inserted, arrays joined), follows one rule: a whole number of
// elements from 0 to the largest array (Array_GetMaxLength, 2^26). Anything
// past the largest array (+infinity, 2^31, which once wrapped to an empty
// array) is the built-in's error, raised before anything is allocated, with
// the array as it was. Fractions are cut toward zero. A size asked for
// directly (array_create, array_create_ext, array_resize) that is 0 or less,
// or NaN, is an empty array, as scripts have always had it
// (`array_create(-1)` is []); a grown length that is not a number is the
// error.
bool ArrayLengthFits(const char* name, double length) {
  if (!std::isnan(length) && length > -1 && std::trunc(length) <= double(Array_GetMaxLength())) return true;
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", length);
  Runtime_Error("%s :: an array of %s elements is out of range (0 to %d)", name, text, Array_GetMaxLength());
  return false;
}

// A size argument under that rule; false (the error raised) when it breaks it.
bool ArraySizeArg(const char* name, const RValue* args, int32_t i, int32_t* out) {
  const double length = Arg_GetReal(args, i);
  if (std::isnan(length) || length <= 0) {
    *out = 0;
    return true;
  }
  if (!ArrayLengthFits(name, length)) return false;
  *out = int32_t(std::trunc(length));
  return true;
}

// An index argument that may grow the array to index + 1 elements: NaN or
// one past the largest array breaks the rule; a negative index is left to
// the element operations' own out-of-range error.
bool ArrayIndexArg(const char* name, const RValue* args, int32_t i, int32_t* out) {
  const double index = Arg_GetReal(args, i);
  if (std::isnan(index)) return ArrayLengthFits(name, index);  // false, with the error
  if (index >= 0 && !ArrayLengthFits(name, std::trunc(index) + 1)) return false;
  // (Above the no-index marker, which would name the whole value.)
  *out = index <= -2147483647.0 ? -2147483647 : int32_t(std::trunc(index));
  return true;
}

// A value this code holds a reference to, released when it goes (also when a
// callback's error unwinds through the built-in).
class ArrayHeld {
 public:
  ArrayHeld() {
    m_v.flags = 0;
    RValue_InitUndefined(&m_v);
  }
  explicit ArrayHeld(const RValue* v) : ArrayHeld() { RValue_InitCopy(&m_v, v); }
  ArrayHeld(const ArrayHeld& other) : ArrayHeld(&other.m_v) {}
  ArrayHeld& operator=(const ArrayHeld& other) {
    RValue_Assign(&m_v, &other.m_v);
    return *this;
  }
  ~ArrayHeld() { RValue_Free(&m_v); }
  RValue* get() { return &m_v; }
  const RValue* get() const { return &m_v; }

 private:
  RValue m_v;
};

// A block of held values freed together (the sort's work list).
struct ArrayHeldBlock {
  std::vector<RValue> values;
  ~ArrayHeldBlock() {
    for (RValue& v : values) RValue_Free(&v);
  }
};

// Copies stored into an array get the collector's write barrier against it.
class ArrayWriteScope {
 public:
  explicit ArrayWriteScope(TGObjectBase* array) { GC_PushContainer(array); }
  ~ArrayWriteScope() { GC_PopContainers(1); }
  ArrayWriteScope(const ArrayWriteScope&) = delete;
  ArrayWriteScope& operator=(const ArrayWriteScope&) = delete;
};

int32_t ArrayLengthOf(const RefArray* array) { return array ? array->m_length : 0; }

// The positions a range of the arguments picks, for an array of `length`:
// offset at args[offsetIndex] (default 0), count after it (default length).
ArrayWalk ArrayRangeOf(int32_t length, int32_t argc, RValue* args, int32_t offsetIndex) {
  const double offset = argc > offsetIndex ? Arg_GetReal(args, offsetIndex) : 0.0;
  const double count = argc > offsetIndex + 1 ? Arg_GetReal(args, offsetIndex + 1) : double(length);
  return Array_RangeWalk(length, offset, count);
}

int64_t WalkPosition(const ArrayWalk& walk, int64_t step) {
  return walk.backward ? walk.first - step : walk.first + step;
}

// The positions of a walk that lie inside the array, in walk order.
std::vector<int32_t> WalkPositions(const ArrayWalk& walk, int32_t length) {
  std::vector<int32_t> out;
  out.reserve(size_t(std::max<int64_t>(0, std::min<int64_t>(walk.count, length))));
  for (int64_t k = 0; k < walk.count; ++k) {
    const int64_t at = WalkPosition(walk, k);
    if (at >= 0 && at < length) out.push_back(int32_t(at));
  }
  return out;
}

// Drives a walk whose callbacks may edit the array: visit(position) is called
// for each position still inside the array; a forward walk stops at the
// array's current end, a backward one skips positions past it. visit returns
// false to stop.
template <typename Visit>
void WalkLive(RefArray* array, const ArrayWalk& walk, Visit visit) {
  for (int64_t k = 0; k < walk.count; ++k) {
    const int64_t at = WalkPosition(walk, k);
    if (at < 0) break;
    if (at >= array->m_length) {
      if (walk.backward) continue;
      break;
    }
    if (!visit(int32_t(at))) break;
  }
}

// A new empty array in the result, owned by the current owner token.
RefArray* NewResultArray(RValue* result) {
  RefArray* array = RValue_InitArray(result);
  array->m_ownerToken = g_ArrayOwner;
  return array;
}

// Stores a copy of v at element i (which must exist), with the write barrier
// against the array.
void StoreElementCopy(RefArray* array, int32_t i, const RValue* v) {
  ArrayWriteScope scope(array->m_pOwnerObject);
  RValue_Assign(&array->m_pElements[i], v);
}

// Appends copies of the values to a new result array, growing it once.
void FillResultArray(RefArray* array, const std::vector<ArrayHeld>& values) {
  if (values.empty()) return;
  if (!array->Resize(int32_t(values.size()))) return;
  ArrayWriteScope scope(array->m_pOwnerObject);
  for (size_t i = 0; i < values.size(); ++i) RValue_Assign(&array->m_pElements[i], values[i].get());
}

// Calls fn with (copy of the element at position, position); false when the
// element is gone (the callback's earlier edits shortened the array).
bool CallWithElement(CInstance* self, CInstance* other, RValue* fn, RefArray* array, int32_t position,
                     ArrayHeld* out) {
  if (position >= array->m_length) return false;
  RValue callArgs[2];
  callArgs[0].flags = 0;
  RValue_InitCopy(&callArgs[0], &array->m_pElements[position]);
  callArgs[1].flags = 0;
  RValue_InitReal(&callArgs[1], double(position));
  struct Release {
    RValue* values;
    ~Release() { RValue_Free(&values[0]); }
  } release{callArgs};
  Method_CallValue(Builtin_Object(self), Builtin_Object(other), out->get(), fn, 2, callArgs);
  return true;
}

// Removes k elements from start (all inside the array): they are released,
// the tail moves down and the buffer shrinks.
void RemoveElementRun(RefArray* array, int32_t start, int32_t k) {
  if (k <= 0) return;
  const int32_t length = array->m_length;
  for (int32_t i = start; i < start + k; ++i) {
    RValue_Free(&array->m_pElements[i]);
    RValue_InitUndefined(&array->m_pElements[i]);
  }
  // The tail moves down over the released run; the slots it leaves at the
  // end are cut off.
  RValue* e = array->m_pElements;
  std::memmove(static_cast<void*>(e + start), e + start + k, sizeof(RValue) * size_t(length - start - k));
  for (int32_t i = length - k; i < length; ++i) RValue_InitUndefined(&array->m_pElements[i]);
  Array_Resize(array, length - k);
}

// The start and length of the run that array_delete and array_shuffle_ext
// pick: count >= 0 runs forward from the clamped start, a negative count
// ends at it; the run is cut to the elements that exist.
void ClampedElementRun(int32_t length, double offset, double count, int32_t* start, int32_t* k) {
  const ArrayWalk walk = Array_RangeWalk(length, offset, count);
  int64_t s = walk.first;
  int64_t n = walk.count;
  if (walk.backward) s = s - n + 1;
  if (s < 0) s = 0;
  if (s + n > length) n = length - s;
  if (n < 0) n = 0;
  *start = int32_t(s);
  *k = int32_t(n);
}

// The array an element built-in works on: argument 0 itself, or the value a
// ptr argument points at.
RValue* ArrayElementTarget(RValue* args) {
  RValue* p = &args[0];
  if (RValue_GetKind(p) == VALUE_PTR && p->ptr) p = static_cast<RValue*>(p->ptr);
  return p;
}

bool HasArrayRecord(const RValue* v) { return RValue_GetKind(v) == VALUE_ARRAY && v->pRefArray; }

// Restores the owner token when it goes.
class ArrayOwnerScope {
 public:
  explicit ArrayOwnerScope(int64_t token) : m_saved(g_ArrayOwner) { g_ArrayOwner = token; }
  ~ArrayOwnerScope() { g_ArrayOwner = m_saved; }
  ArrayOwnerScope(const ArrayOwnerScope&) = delete;
  ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

 private:
  int64_t m_saved;
};

}  // namespace

bool Array_Resize(RefArray* array, int32_t n) {
  if (!array) return false;
  if (n < 0) n = 0;
  if (n >= array->m_length) return array->Resize(n);
  for (int32_t i = n; i < array->m_length; ++i) {
    RValue_Free(&array->m_pElements[i]);
    RValue_InitUndefined(&array->m_pElements[i]);
  }
  if (n == 0) {
    MemoryManager_Free(array->m_pElements);
    array->m_pElements = nullptr;
  } else if (void* shrunk = MemoryManager_Realloc(array->m_pElements, sizeof(RValue) * size_t(n), __FILE__,
                                                  __LINE__)) {
    array->m_pElements = static_cast<RValue*>(shrunk);
  }
  array->m_length = n;
  return true;
}

int32_t RefArray_Compare(RefArray* a, RefArray* b) {
  // An explicit stack instead of recursion (deep nesting cannot overflow the
  // C++ stack), and the pairs met so far in a set: meeting a pair again
  // means either the arrays repeat the same structure (a pair on the current
  // path) or the pair already compared equal (a difference ends the walk),
  // so it counts as equal and each pair is walked once.
  struct Frame {
    RefArray* a;
    RefArray* b;
    int32_t i;
  };
  std::vector<Frame> stack;
  ValueAddressSet met;
  auto push = [&](RefArray* x, RefArray* y) -> bool {
    ValueWalk_CountWork(1);
    if (x == y) return true;
    if (!x || !y || x->m_length != y->m_length) return false;
    if (met.Contains(x, y)) return true;
    stack.push_back(Frame{x, y, 0});
    met.Add(x, y);
    return true;
  };
  if (!push(a, b)) return 1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i >= f.a->m_length || f.i >= f.b->m_length) {
      if (f.a->m_length != f.b->m_length) return 1;
      stack.pop_back();
      continue;
    }
    const RValue* x = &f.a->m_pElements[f.i];
    const RValue* y = &f.b->m_pElements[f.i];
    ++f.i;
    if (x->kind == VALUE_ARRAY && y->kind == VALUE_ARRAY) {
      if (!push(x->pRefArray, y->pRefArray)) return 1;
    } else if (RValue_Compare(x, y, g_MathEpsilon, false) != 0) {
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Sorting

namespace {
// Two numbers by the rule of RValue_Compare: equal within the epsilon, two
// infinities of one sign equal.
inline int32_t CompareNumbers(double a, double b) {
  double d = a - b;
  if (d != d) d = (std::isinf(a) && std::isinf(b)) ? 0.0 : 2.0 * g_MathEpsilon;
  if (std::fabs(d) <= g_MathEpsilon) return 0;
  return d < 0 ? -1 : 1;
}

// The default orders, inlined into the sort.
inline int32_t CompareAscendingInline(const RValue* a, const RValue* b) {
  // Two numbers, the common case, without the comparison table (the same
  // rule as RValue_Compare's).
  if (a->kind == VALUE_REAL && b->kind == VALUE_REAL) return CompareNumbers(a->val, b->val);
  return RValue_Compare(a, b, g_MathEpsilon, false);
}

}  // namespace

int32_t Array_CompareAscending(const RValue* a, const RValue* b) { return CompareAscendingInline(a, b); }

int32_t Array_CompareDescending(const RValue* a, const RValue* b) { return -Array_CompareAscending(a, b); }

int32_t Array_CompareUser(const RValue* a, const RValue* b) {
  if (g_ArraySortStack.empty()) return 0;
  // A copy of the record: a comparator that sorts pushes onto the deque.
  ArraySortRecord record = g_ArraySortStack.back();
  ArrayHeld fn(&record.method);
  RValue callArgs[2];
  callArgs[0].flags = 0;
  callArgs[1].flags = 0;
  RValue_InitCopy(&callArgs[0], a);
  RValue_InitCopy(&callArgs[1], b);
  struct Release {
    RValue* values;
    ~Release() {
      RValue_Free(&values[0]);
      RValue_Free(&values[1]);
    }
  } release{callArgs};
  ArrayHeld result;
  Method_CallDynamic(record.self, record.other, result.get(), 2, fn.get(),
                     std::array<RValue*, 2>{&callArgs[0], &callArgs[1]}.data());
  return RValue_ToInt32(result.get());
}

namespace {

// The merge sort behind Array_SortValues, with the order inlined; T is a
// value or a plain number.
template <typename T, typename Compare>
void MergeSortValues(T* values, int32_t count, Compare compare, T* scratchBlock = nullptr) {
  if (count < 2) return;
  // Bottom-up merge sort: every index it touches is computed from the run
  // bounds alone, so no answer of the order can move it out of the block.
  // The second half is the caller's block, else a new one.
  std::vector<T> scratch(scratchBlock ? 0 : static_cast<size_t>(count));
  T* from = values;
  T* to = scratchBlock ? scratchBlock : scratch.data();
  // Short runs by insertion with a bounded inner loop.
  constexpr int32_t kRun = 16;
  for (int32_t lo = 0; lo < count; lo += kRun) {
    const int32_t hi = std::min(lo + kRun, count);
    for (int32_t i = lo + 1; i < hi; ++i) {
      const T v = from[i];
      int32_t j = i;
      while (j > lo && compare(&v, &from[j - 1]) < 0) {
        from[j] = from[j - 1];
        --j;
      }
      from[j] = v;
    }
  }
  for (int32_t width = kRun; width < count; width *= 2) {
    for (int32_t lo = 0; lo < count; lo += 2 * width) {
      const int32_t mid = std::min(lo + width, count);
      const int32_t hi = std::min(lo + 2 * width, count);
      int32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = compare(&from[j], &from[i]) < 0 ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
    if (width > count / 2) break;
  }
  if (from != values) std::memcpy(static_cast<void*>(values), from, sizeof(T) * size_t(count));
}

}  // namespace

void Array_SortValues(RValue* values, int32_t count, ArrayCompareFn compare) {
  if (compare == Array_CompareAscending) {
    MergeSortValues(values, count, CompareAscendingInline);
  } else if (compare == Array_CompareDescending) {
    MergeSortValues(values, count, [](const RValue* a, const RValue* b) { return -CompareAscendingInline(a, b); });
  } else {
    MergeSortValues(values, count, compare);
  }
}

namespace {

// Pops the user sort's record when it goes.
struct SortRecordScope {
  explicit SortRecordScope(const ArraySortRecord& record) { g_ArraySortStack.push_back(record); }
  ~SortRecordScope() {
    RValue_Free(&g_ArraySortStack.back().method);
    g_ArraySortStack.pop_back();
    if (g_ArraySortStack.empty()) g_ArraySortStack.shrink_to_fit();
  }
  SortRecordScope(const SortRecordScope&) = delete;
  SortRecordScope& operator=(const SortRecordScope&) = delete;
};

void F_ArraySort(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array) return;
  ArrayCompareFn compare = nullptr;
  RValue* fn = nullptr;
  if (args[1].kind == VALUE_BOOL) {
    compare = args[1].val != 0.0 ? Array_CompareAscending : Array_CompareDescending;
  } else {
    fn = Arg_GetMethod(args, 1, Builtin_Object(self), Builtin_Object(other));
    if (!fn) return;
    compare = Array_CompareUser;
  }
  // Numbers alone under a default order: sorted as plain numbers (nothing
  // runs script code or raises an error meanwhile).
  if (!fn) {
    const int32_t n = array->m_length;
    // The numbers and the merge's second half in one block kept from sort to
    // sort (a fresh block of a large array would be faulted in page by page
    // every time); no script code runs while it is in use.
    static std::vector<double> s_numbers;
    if (s_numbers.size() < size_t(n) * 2) s_numbers.resize(size_t(n) * 2);
    double* numbers = s_numbers.data();
    int32_t taken = 0;
    for (; taken < n && array->m_pElements[taken].kind == VALUE_REAL; ++taken)
      numbers[taken] = array->m_pElements[taken].val;
    if (taken == n) {
      // The merge asks only whether a goes before b: CompareNumbers(a, b) < 0
      // exactly when a - b < -epsilon (a NaN difference is never below).
      const double epsilon = g_MathEpsilon;
      if (compare == Array_CompareAscending) {
        MergeSortValues(
            numbers, n, [epsilon](const double* a, const double* b) { return *a - *b < -epsilon ? -1 : 0; },
            numbers + n);
      } else {
        MergeSortValues(
            numbers, n, [epsilon](const double* a, const double* b) { return *b - *a < -epsilon ? -1 : 0; },
            numbers + n);
      }
      for (int32_t i = 0; i < n; ++i) array->m_pElements[i].val = numbers[i];
    }
    // Blocks of very large sorts go back.
    if (s_numbers.size() > (size_t(1) << 23)) std::vector<double>().swap(s_numbers);
    if (taken == n) return;
  }
  // The sort works on held copies, written back at the end: a comparator
  // may resize the array or replace its elements while the sort runs, and
  // nothing it does can make the sort read or write a freed buffer.
  ArrayHeldBlock work;
  const int32_t n = array->m_length;
  work.values.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) RValue_InitCopy(&work.values[size_t(i)], &array->m_pElements[i]);
  if (fn) {
    ArraySortRecord record{};
    record.method.flags = 0;
    RValue_InitCopy(&record.method, fn);
    record.self = self;
    record.other = other;
    SortRecordScope scope(record);
    Array_SortValues(work.values.data(), n, compare);
  } else {
    Array_SortValues(work.values.data(), n, compare);
  }
  // Positions 0 .. n-1 take the sorted values (the array grows back to n
  // when a comparator shortened it); the held references move into them.
  if (array->m_length < n && !array->Resize(n)) return;
  TGObjectBase* owner = array->m_pOwnerObject;
  for (int32_t i = 0; i < n; ++i) {
    RValue* slot = &array->m_pElements[i];
    RValue_Free(slot);
    *slot = work.values[size_t(i)];
    const uint32_t kind = RValue_GetKind(slot);
    if (kind == VALUE_ARRAY && slot->pRefArray) GC_WriteBarrier(owner, slot->pRefArray->m_pOwnerObject);
    if (kind == VALUE_OBJECT) GC_WriteBarrier(owner, slot->pObj);
    RValue_InitUndefined(&work.values[size_t(i)]);
  }
}

// ---------------------------------------------------------------------------
// Element access

void F_ArrayLength(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t n = args[0].kind == VALUE_ARRAY && args[0].pRefArray ? args[0].pRefArray->m_length : 0;
  RValue_SetReal(result, double(n));
}

void F_ArrayHeight2D(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t n =
      argc == 1 && args[0].kind == VALUE_ARRAY && args[0].pRefArray ? args[0].pRefArray->m_length : 0;
  RValue_SetReal(result, double(n));
}

void F_ArrayLength2D(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  int32_t n = 0;
  if (HasArrayRecord(&args[0])) {
    RefArray* array = args[0].pRefArray;
    const int32_t i = Arg_GetInt32(args, 1);
    if (i >= 0 && i < array->m_length) {
      const RValue* e = &array->m_pElements[i];
      if (HasArrayRecord(e)) n = e->pRefArray->m_length;
    }
  }
  RValue_SetReal(result, double(n));
}

void F_ArrayGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue* p = ArrayElementTarget(args);
  if (RValue_GetKind(p) != VALUE_ARRAY) {
    Runtime_Error("array_get :: argument 0 is not an array %d(%08x)", int32_t(p->kind), p->kind);
    return;
  }
  if (!p->pRefArray) {
    Runtime_Error("array_get :: takes 2 arguments");
    return;
  }
  const int32_t i = Arg_GetInt32(args, 1);
  const bool forWrite = argc > 2 ? Arg_GetBool(args, 2) : false;
  Array_ClearRangeError();
  Array_GetElement(result, p, Builtin_Object(self), i, forWrite, false);
  if (g_ArrayRangeError.m_flag) {
    Runtime_Error("array_get :: Index [%d] out of range [%d]", g_ArrayRangeError.m_index,
                  g_ArrayRangeError.m_length);
  }
}

// array_set and array_set_pre.
void ArraySet(RValue* result, CInstance* self, int32_t argc, RValue* args, const char* name, bool pre) {
  RValue* p = ArrayElementTarget(args);
  if (argc == 3 && HasArrayRecord(p)) {
    int32_t i = 0;
    if (!ArrayIndexArg(name, args, 1, &i)) return;
    Array_ClearRangeError();
    Array_SetElementAt(p, &args[2], Builtin_Object(self), i);
    if (g_ArrayRangeError.m_flag) {
      Runtime_Error("%s :: variable Index [%d] out of range [%d]", name, g_ArrayRangeError.m_index,
                    g_ArrayRangeError.m_length);
      return;
    }
    if (pre) RValue_Assign(result, &args[2]);
    return;
  }
  if (RValue_GetKind(p) == VALUE_ARRAY) {
    Runtime_Error("%s :: takes 3 arguments", name);
  } else {
    Runtime_Error("%s :: argument 0 is not an array", name);
  }
}

void F_ArraySet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  ArraySet(result, self, argc, args, "array_set", false);
}

void F_ArraySetPre(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  ArraySet(result, self, argc, args, "array_set_pre", true);
}

void F_ArraySetPost(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue* p = ArrayElementTarget(args);
  const int32_t i = Arg_GetInt32(args, 1);
  Array_ClearRangeError();
  Array_GetElement(result, p, Builtin_Object(self), i, false, false);
  if (g_ArrayRangeError.m_flag) {
    Runtime_Error("array_set_post :: variable Index [%d] out of range [%d]", g_ArrayRangeError.m_index,
                  g_ArrayRangeError.m_length);
    return;
  }
  Array_SetElementAt(p, &args[2], Builtin_Object(self), i);
}

// The two-index forms' texts.
struct TwoIndexForm {
  const char* name;
  const char* takes;
  const char* notArray;
  const char* firstNotArray;
  const char* outOfRange;
  int32_t argc;
};
constexpr TwoIndexForm kGet2D{"array_get_2D", "array_get_2D :: takes 3 arguments", "array_get_2D :: argument 0 is not an array",
                              "array_get_2D :: first referenced entry is not an array",
                              "array_get_2d :: variable Index [%d] out of range [%d]", 3};
constexpr TwoIndexForm kSet2D{"array_set_2d", "array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
                              "array_set_2D :: first referenced entry is not an array",
                              "array_set_2d :: variable Index [%d] out of range [%d]", 4};
constexpr TwoIndexForm kSet2DPre{"array_set_2d_pre", "array_set_2d_pre :: takes 4 arguments",
                                 "array_set_2d_pre :: argument 0 is not an array",
                                 "array_set_2D_pre :: first referenced entry is not an array",
                                 "array_set_2d_pre :: variable Index [%d] out of range [%d]", 4};
constexpr TwoIndexForm kSet2DPost{"array_set_2d_post", "array_set_2d_post :: takes 4 arguments",
                                  "array_set_2d_post :: argument 0 is not an array",
                                  "array_set_2D_post :: first referenced entry is not an array",
                                  "array_set_2d_post :: variable Index [%d] out of range [%d]", 4};

enum class TwoIndexOp { Get, Set, SetPre, SetPost };

void TwoIndex(RValue* result, CInstance* self, int32_t argc, RValue* args, const TwoIndexForm& form,
              TwoIndexOp op) {
  RValue* p = ArrayElementTarget(args);
  const bool isArray = RValue_GetKind(p) == VALUE_ARRAY;
  if (argc != form.argc || !HasArrayRecord(p)) {
    if (op == TwoIndexOp::Set) {
      if (argc != form.argc) Runtime_Error("%s", form.takes);
      else if (!isArray) Runtime_Error("%s", form.notArray);
      return;
    }
    Runtime_Error("%s", isArray ? form.takes : form.notArray);
    return;
  }
  int32_t i = 0, j = 0;
  const char* name = form.name;
  if (op == TwoIndexOp::Get) {
    i = Arg_GetInt32(args, 1);
    j = Arg_GetInt32(args, 2);
  } else if (!ArrayIndexArg(name, args, 1, &i) || !ArrayIndexArg(name, args, 2, &j)) {
    return;
  }
  TGObjectBase* selfObject = Builtin_Object(self);
  ArrayHeld inner;
  {
    ArrayOwnerScope owner(p->pRefArray->m_ownerToken);
    Array_ClearRangeError();
    const bool write = op != TwoIndexOp::Get;
    Array_GetElement(inner.get(), p, selfObject, i, write, write);
  }
  RValue* row = inner.get();
  if (RValue_GetKind(row) == VALUE_PTR && row->ptr) row = static_cast<RValue*>(row->ptr);
  if (!HasArrayRecord(row)) {
    Runtime_Error("%s", form.firstNotArray);
    return;
  }
  Array_ClearRangeError();
  switch (op) {
    case TwoIndexOp::Get:
      Array_GetElement(result, row, selfObject, j, false, false);
      break;
    case TwoIndexOp::Set:
      Array_SetElementAt(row, &args[3], selfObject, j);
      break;
    case TwoIndexOp::SetPre:
      Array_SetElementAt(row, &args[3], selfObject, j);
      if (!g_ArrayRangeError.m_flag) RValue_Assign(result, &args[3]);
      break;
    case TwoIndexOp::SetPost:
      Array_GetElement(result, row, selfObject, j, false, false);
      if (!g_ArrayRangeError.m_flag) Array_SetElementAt(row, &args[3], selfObject, j);
      break;
  }
  if (g_ArrayRangeError.m_flag) {
    Runtime_Error(form.outOfRange, g_ArrayRangeError.m_index, g_ArrayRangeError.m_length);
  }
}

void F_ArrayGet2D(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  TwoIndex(result, self, argc, args, kGet2D, TwoIndexOp::Get);
}
void F_ArraySet2D(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  TwoIndex(result, self, argc, args, kSet2D, TwoIndexOp::Set);
}
void F_ArraySet2DPre(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  TwoIndex(result, self, argc, args, kSet2DPre, TwoIndexOp::SetPre);
}
void F_ArraySet2DPost(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  TwoIndex(result, self, argc, args, kSet2DPost, TwoIndexOp::SetPost);
}

void F_ArrayFirst(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (array && array->m_length > 0) RValue_Assign(result, &array->m_pElements[0]);
}

void F_ArrayLast(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (array && array->m_length > 0) RValue_Assign(result, &array->m_pElements[array->m_length - 1]);
}

void F_ArraySetOwner(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  g_ArrayOwner = Arg_GetInt64(args, 0);
}

// ---------------------------------------------------------------------------
// Creation and copying

void F_ArrayCreate(BUILTIN_PARAMS) {
  RefArray* array = NewResultArray(result);
  if (argc < 1) return;
  int32_t n = 0;
  if (!ArraySizeArg("array_create", args, 0, &n) || n == 0 || !array->Resize(n)) return;
  if (argc < 2) return;
  ArrayWriteScope scope(array->m_pOwnerObject);
  for (int32_t i = n - 1; i >= 0; --i) RValue_Assign(&array->m_pElements[i], &args[1]);
}

void F_ArrayCreateExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayHeld made;
  RefArray* array = NewResultArray(made.get());
  int32_t n = 0;
  if (!ArraySizeArg("array_create_ext", args, 0, &n)) {
    RValue_Assign(result, made.get());
    return;
  }
  if (n > 0 && RValue_IsMethod(&args[1])) {
    RValue* fn = Arg_GetMethod(args, 1, Builtin_Object(self), Builtin_Object(other));
    if (fn && array->Resize(n)) {
      RValue_InitUnset(&array->m_pElements[n - 1]);
      for (int32_t i = 0; i < n; ++i) {
        ArrayHeld value;
        RValue index;
        index.flags = 0;
        RValue_InitReal(&index, double(i));
        Method_CallValue(Builtin_Object(self), Builtin_Object(other), value.get(), fn, 1, &index);
        if (i < array->m_length) StoreElementCopy(array, i, value.get());
      }
    }
  }
  RValue_Assign(result, made.get());
}

void F_ArrayCopy(BUILTIN_PARAMS) {
  if (argc != 5) {
    Runtime_Error("array_copy :: takes 5 arguments");
    return;
  }
  RefArray* dest = Arg_GetArray(args, 0, true);
  if (!dest) return;
  int32_t destIndex = 0;
  if (!ArrayIndexArg("array_copy", args, 1, &destIndex)) return;
  RefArray* src = Arg_GetArray(args, 2, false);
  if (!src) return;
  const ArrayWalk walk = Array_RangeWalk(src->m_length, Arg_GetReal(args, 3), Arg_GetReal(args, 4));
  // Through a temporary: the source may be the destination itself, and a
  // copy to a lower position must not read elements it already overwrote.
  std::vector<ArrayHeld> run;
  for (int32_t at : WalkPositions(walk, src->m_length)) run.emplace_back(&src->m_pElements[at]);
  const int32_t destLength = dest->m_length;
  int64_t d = std::max<int64_t>(destIndex, -int64_t(destLength));
  if (d < 0) d += destLength;
  const int64_t end = d + int64_t(run.size());
  if (end > dest->m_length && (!ArrayLengthFits("array_copy", double(end)) || !dest->Resize(int32_t(end)))) return;
  ArrayWriteScope scope(dest->m_pOwnerObject);
  for (size_t k = 0; k < run.size(); ++k) RValue_Assign(&dest->m_pElements[d + int64_t(k)], run[k].get());
}

// ---------------------------------------------------------------------------
// In-place editing

void F_ArrayResize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array) return;
  int32_t n = 0;
  if (!ArraySizeArg("array_resize", args, 1, &n)) return;
  Array_Resize(array, n);
}

void F_ArrayPush(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array || argc < 2) return;
  const int32_t length = array->m_length;
  const int32_t k = argc - 1;
  if (!ArrayLengthFits("array_push", double(int64_t(length) + k)) || !array->Resize(length + k)) return;
  ArrayWriteScope scope(array->m_pOwnerObject);
  for (int32_t v = k - 1; v >= 0; --v) RValue_Assign(&array->m_pElements[length + v], &args[1 + v]);
}

void F_ArrayPop(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array || array->m_length <= 0) return;
  RValue_Assign(result, &array->m_pElements[array->m_length - 1]);
  Array_Resize(array, array->m_length - 1);
}

void F_ArrayShift(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array || array->m_length <= 0) return;
  RValue_Assign(result, &array->m_pElements[0]);
  RemoveElementRun(array, 0, 1);
}

void F_ArrayInsert(BUILTIN_PARAMS) {
  if (argc < 3) {
    Runtime_Error("array_insert :: takes at least 3 arguments.");
    return;
  }
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array) return;
  const int32_t length = array->m_length;
  int32_t at = 0;
  if (!ArrayIndexArg("array_insert", args, 1, &at)) return;
  int64_t a = std::max<int64_t>(at, -int64_t(length));
  if (a < 0) a += length;
  const int32_t k = argc - 2;
  const int64_t newLength = std::max<int64_t>(length, a) + k;
  if (!ArrayLengthFits("array_insert", double(newLength)) || !array->Resize(int32_t(newLength))) return;
  if (a < length) {
    RValue* e = array->m_pElements;
    std::memmove(static_cast<void*>(e + a + k), e + a, sizeof(RValue) * size_t(length - a));
    for (int64_t i = a; i < a + k; ++i) RValue_InitReal(&e[i], 0.0);
  }
  ArrayWriteScope scope(array->m_pOwnerObject);
  for (int32_t v = k - 1; v >= 0; --v) RValue_Assign(&array->m_pElements[a + v], &args[2 + v]);
}

void F_ArrayDelete(BUILTIN_PARAMS) {
  if (argc < 3) {
    Runtime_Error("array_delete :: takes 3 arguments.");
    return;
  }
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array) return;
  int32_t start = 0, k = 0;
  ClampedElementRun(array->m_length, Arg_GetReal(args, 1), Arg_GetReal(args, 2), &start, &k);
  RemoveElementRun(array, start, k);
}

void F_ArrayReverse(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (!array) return;
  const std::vector<int32_t> at = WalkPositions(ArrayRangeOf(array->m_length, argc, args, 1), array->m_length);
  std::vector<ArrayHeld> values;
  values.reserve(at.size());
  for (auto it = at.rbegin(); it != at.rend(); ++it) values.emplace_back(&array->m_pElements[*it]);
  FillResultArray(NewResultArray(result), values);
}

void F_ArrayReverseExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array) return;
  const std::vector<int32_t> at = WalkPositions(ArrayRangeOf(array->m_length, argc, args, 1), array->m_length);
  const size_t n = at.size();
  for (size_t k = 0; k < n / 2; ++k) std::swap(array->m_pElements[at[k]], array->m_pElements[at[n - 1 - k]]);
  RValue_SetReal(result, double(n));
}

void F_ArrayShuffle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (!array) return;
  std::vector<int32_t> at = WalkPositions(ArrayRangeOf(array->m_length, argc, args, 1), array->m_length);
  std::sort(at.begin(), at.end());
  std::vector<ArrayHeld> values;
  values.reserve(at.size());
  for (int32_t i : at) values.emplace_back(&array->m_pElements[i]);
  RefArray* made = NewResultArray(result);
  FillResultArray(made, values);
  const int32_t n = made->m_length;
  for (int64_t s = 0; s < int64_t(n) * 8; ++s) {
    const int32_t i = int32_t(Random_Int(n));
    const int32_t j = int32_t(Random_Int(n));
    std::swap(made->m_pElements[i], made->m_pElements[j]);
  }
}

void F_ArrayShuffleExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array) return;
  const int32_t length = array->m_length;
  const double offset = argc > 1 ? Arg_GetReal(args, 1) : 0.0;
  const double count = argc > 2 ? Arg_GetReal(args, 2) : double(length);
  int32_t start = 0, k = 0;
  ClampedElementRun(length, offset, count, &start, &k);
  for (int64_t s = 0; s < int64_t(k) * 8; ++s) {
    const int32_t i = start + int32_t(Random_Int(k));
    const int32_t j = start + int32_t(Random_Int(k));
    std::swap(array->m_pElements[i], array->m_pElements[j]);
  }
}

// ---------------------------------------------------------------------------
// Searching and comparing

void F_ArrayEquals(BUILTIN_PARAMS) {
  if (argc != 2) {
    Runtime_Error("array_equals :: takes 2 arguments");
    return;
  }
  const bool both = HasArrayRecord(&args[0]) && HasArrayRecord(&args[1]);
  RValue_SetBool(result, both && RefArray_Compare(args[0].pRefArray, args[1].pRefArray) == 0);
}

// The first position in walk order whose element equals value, -1 when none.
int32_t FindEqualElement(RefArray* array, const RValue* value, const ArrayWalk& walk) {
  for (int32_t at : WalkPositions(walk, array->m_length)) {
    if (RValue_Compare(&array->m_pElements[at], value, g_MathEpsilon, false) == 0) return at;
  }
  return -1;
}

void F_ArrayContains(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (!array) return;
  const ArrayWalk walk = ArrayRangeOf(array->m_length, argc, args, 2);
  RValue_SetBool(result, FindEqualElement(array, &args[1], walk) >= 0);
}

void F_ArrayGetIndex(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (!array) return;
  const ArrayWalk walk = ArrayRangeOf(array->m_length, argc, args, 2);
  RValue_SetReal(result, double(FindEqualElement(array, &args[1], walk)));
}

void F_ArrayContainsExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (!array) return;
  RefArray* values = Arg_GetArray(args, 1, false);
  if (!values) return;
  const bool requireAll = argc > 2 ? Arg_GetBool(args, 2) : false;
  const ArrayWalk walk = ArrayRangeOf(array->m_length, argc, args, 3);
  const int32_t nValues = values->m_length;
  if (nValues == 0) {
    RValue_SetBool(result, true);
    return;
  }
  int32_t matched = 0;
  for (int32_t at : WalkPositions(walk, array->m_length)) {
    const RValue* e = &array->m_pElements[at];
    bool equal = false;
    for (int32_t v = 0; v < nValues && !equal; ++v) {
      equal = RValue_Compare(e, &values->m_pElements[v], g_MathEpsilon, false) == 0;
    }
    if (!equal) continue;
    if (!requireAll) {
      RValue_SetBool(result, true);
      return;
    }
    ++matched;
  }
  RValue_SetBool(result, requireAll && matched == nValues);
}

// ---------------------------------------------------------------------------
// Higher-order built-ins

// Reads (array, fn) and the range after them; false when either is refused.
struct ArrayWalked {
  RefArray* array = nullptr;
  RValue* fn = nullptr;
  ArrayWalk walk{};
};
bool ReadArrayWalk(CInstance* self, CInstance* other, int32_t argc, RValue* args, bool forWrite, ArrayWalked* out) {
  out->array = Arg_GetArray(args, 0, forWrite);
  if (!out->array) return false;
  out->fn = Arg_GetMethod(args, 1, Builtin_Object(self), Builtin_Object(other));
  if (!out->fn) return false;
  out->walk = ArrayRangeOf(out->array->m_length, argc, args, 2);
  return true;
}

// array_find_index, array_any and array_all: the first position whose call
// result is `stopOn`, or -1.
int32_t FindElementByCall(CInstance* self, CInstance* other, const ArrayWalked& w, bool stopOn) {
  int32_t found = -1;
  WalkLive(w.array, w.walk, [&](int32_t at) {
    ArrayHeld r;
    if (!CallWithElement(self, other, w.fn, w.array, at, &r)) return false;
    if (RValue_ToBool(r.get()) == stopOn) {
      found = at;
      return false;
    }
    return true;
  });
  return found;
}

void F_ArrayFindIndex(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, false, &w)) return;
  RValue_SetReal(result, double(FindElementByCall(self, other, w, true)));
}

void F_ArrayAny(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, false, &w)) return;
  RValue_SetBool(result, FindElementByCall(self, other, w, true) >= 0);
}

void F_ArrayAll(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, false, &w)) return;
  RValue_SetBool(result, FindElementByCall(self, other, w, false) < 0);
}

void F_ArrayForeach(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, false, &w)) return;
  WalkLive(w.array, w.walk, [&](int32_t at) {
    ArrayHeld r;
    return CallWithElement(self, other, w.fn, w.array, at, &r);
  });
}

void F_ArrayMap(BUILTIN_PARAMS) {
  if (argc < 2) {
    Runtime_Error("array_map : requires at least 2 arguments");
    return;
  }
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, false, &w)) return;
  std::vector<ArrayHeld> values;
  WalkLive(w.array, w.walk, [&](int32_t at) {
    ArrayHeld r;
    if (!CallWithElement(self, other, w.fn, w.array, at, &r)) return false;
    values.push_back(r);
    return true;
  });
  FillResultArray(NewResultArray(result), values);
}

void F_ArrayMapExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, true, &w)) {
    RValue_SetReal(result, 0.0);
    return;
  }
  int32_t n = 0;
  WalkLive(w.array, w.walk, [&](int32_t at) {
    ArrayHeld r;
    if (!CallWithElement(self, other, w.fn, w.array, at, &r)) return false;
    if (at < w.array->m_length) StoreElementCopy(w.array, at, r.get());
    ++n;
    return true;
  });
  RValue_SetReal(result, double(n));
}

// The elements whose call is true, as held copies in walk order; with
// stopAtFalse the walk ends at the first false call.
std::vector<ArrayHeld> KeptElements(CInstance* self, CInstance* other, const ArrayWalked& w, bool stopAtFalse) {
  std::vector<ArrayHeld> kept;
  WalkLive(w.array, w.walk, [&](int32_t at) {
    ArrayHeld element(&w.array->m_pElements[at]);
    ArrayHeld r;
    if (!CallWithElement(self, other, w.fn, w.array, at, &r)) return false;
    if (RValue_ToBool(r.get())) {
      kept.push_back(element);
      return true;
    }
    return !stopAtFalse;
  });
  return kept;
}

void F_ArrayFilter(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, false, &w)) return;
  FillResultArray(NewResultArray(result), KeptElements(self, other, w, false));
}

void F_ArrayCopyWhile(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, false, &w)) return;
  FillResultArray(NewResultArray(result), KeptElements(self, other, w, true));
}

// Writes values back from the walk's first position, one step further each
// in the walk direction (positions the callbacks cut off are skipped).
void WriteBackAlongWalk(RefArray* array, const ArrayWalk& walk, const std::vector<ArrayHeld>& values) {
  for (size_t k = 0; k < values.size(); ++k) {
    const int64_t at = WalkPosition(walk, int64_t(k) + (walk.skipFirst ? 1 : 0));
    if (at >= 0 && at < array->m_length) StoreElementCopy(array, int32_t(at), values[k].get());
  }
}

void F_ArrayFilterExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ArrayWalked w;
  if (!ReadArrayWalk(self, other, argc, args, true, &w)) {
    RValue_SetReal(result, 0.0);
    return;
  }
  const std::vector<ArrayHeld> kept = KeptElements(self, other, w, false);
  WriteBackAlongWalk(w.array, w.walk, kept);
  RValue_SetReal(result, double(kept.size()));
}

void F_ArrayReduce(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (!array) return;
  RValue* fn = Arg_GetMethod(args, 1, Builtin_Object(self), Builtin_Object(other));
  if (!fn) return;
  const ArrayWalk walk = ArrayRangeOf(array->m_length, argc, args, 3);
  ArrayHeld accumulator;
  bool started = false;
  if (argc >= 3) {
    accumulator = ArrayHeld(&args[2]);
    started = true;
  }
  WalkLive(array, walk, [&](int32_t at) {
    if (!started) {
      accumulator = ArrayHeld(&array->m_pElements[at]);
      started = true;
      return true;
    }
    RValue callArgs[3];
    for (RValue& v : callArgs) v.flags = 0;
    RValue_InitCopy(&callArgs[0], accumulator.get());
    RValue_InitCopy(&callArgs[1], &array->m_pElements[at]);
    RValue_InitReal(&callArgs[2], double(at));
    struct Release {
      RValue* values;
      ~Release() {
        RValue_Free(&values[0]);
        RValue_Free(&values[1]);
      }
    } release{callArgs};
    ArrayHeld next;
    Method_CallValue(Builtin_Object(self), Builtin_Object(other), next.get(), fn, 3, callArgs);
    accumulator = next;
    return true;
  });
  if (!started) {
    Runtime_Error("array_reduce :: called with both empty array and no initial value");
    return;
  }
  RValue_Assign(result, accumulator.get());
}

// ---------------------------------------------------------------------------
// Set operations

// The set operations' table of 64-bit value keys: open addressing with
// linear probing in one block sized for the expected number of keys (no
// allocation per key), each key with a small number beside it. The blocks
// are kept from call to call (a table of a million keys takes 8 MB, which a
// fresh allocation would fault in page by page every call); one call uses
// them at a time, and a nested call (none of the set operations calls
// script code) would only take new blocks.
class ValueKeyTable {
 public:
  // Without values the table is a set (Find then gives no number).
  ValueKeyTable(size_t expected, bool withValues) : m_storage(Take()), m_withValues(withValues) {
    // At most three quarters full: small enough to stay in the caches longer.
    size_t capacity = 16;
    while (capacity * 3 < expected * 4) capacity *= 2;
    m_mask = capacity - 1;
    m_storage->keys.assign(capacity, kEmpty);
    if (withValues) m_storage->values.assign(capacity, 0);
  }
  ~ValueKeyTable() {
    // Very large blocks go back; the usual sizes stay for the next call.
    if (m_storage->keys.size() > (size_t(1) << 22)) *m_storage = Storage{};
    if (m_storage == &s_shared) s_sharedInUse = false;
    else delete m_storage;
  }
  ValueKeyTable(const ValueKeyTable&) = delete;
  ValueKeyTable& operator=(const ValueKeyTable&) = delete;

  // The number kept with key, or null when key is absent.
  int32_t* Find(int64_t key) {
    if (key == kEmpty) return m_hasEmptyKey ? &m_emptyKeyValue : nullptr;
    int64_t* keys = m_storage->keys.data();
    for (size_t i = Mix(key) & m_mask;; i = (i + 1) & m_mask) {
      if (keys[i] == key) return m_withValues ? &m_storage->values[i] : &m_emptyKeyValue;
      if (keys[i] == kEmpty) return nullptr;
    }
  }
  // Adds key with value when absent; true when it was added.
  bool Insert(int64_t key, int32_t value) {
    if (key == kEmpty) {
      if (m_hasEmptyKey) return false;
      m_hasEmptyKey = true;
      m_emptyKeyValue = value;
      return true;
    }
    if ((m_count + 1) * 4 > (m_mask + 1) * 3) Grow();
    int64_t* keys = m_storage->keys.data();
    for (size_t i = Mix(key) & m_mask;; i = (i + 1) & m_mask) {
      if (keys[i] == key) return false;
      if (keys[i] == kEmpty) {
        keys[i] = key;
        if (m_withValues) m_storage->values[i] = value;
        ++m_count;
        return true;
      }
    }
  }

 private:
  // An unlikely key marks empty slots; the key itself is kept aside.
  static constexpr int64_t kEmpty = int64_t(0x7ff4dead5eed0001ull);
  struct Storage {
    std::vector<int64_t> keys;
    std::vector<int32_t> values;
  };
  static Storage s_shared;
  static bool s_sharedInUse;
  static Storage* Take() {
    if (s_sharedInUse) return new Storage();
    s_sharedInUse = true;
    return &s_shared;
  }
  // splitmix64: the raw bits of whole numbers differ only in their high bits.
  static size_t Mix(int64_t key) {
    uint64_t z = uint64_t(key) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return size_t(z ^ (z >> 31));
  }
  void Grow() {
    std::vector<int64_t> keys = std::move(m_storage->keys);
    std::vector<int32_t> values = std::move(m_storage->values);
    m_mask = keys.size() * 2 - 1;
    m_storage->keys.assign(keys.size() * 2, kEmpty);
    if (m_withValues) m_storage->values.assign(keys.size() * 2, 0);
    m_count = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != kEmpty) Insert(keys[i], m_withValues ? values[i] : 0);
  }
  Storage* m_storage;
  bool m_withValues;
  size_t m_mask = 0;
  size_t m_count = 0;
  bool m_hasEmptyKey = false;
  int32_t m_emptyKeyValue = 0;
};
ValueKeyTable::Storage ValueKeyTable::s_shared;
bool ValueKeyTable::s_sharedInUse = false;

// Reads every argument as an array; false (result left an empty array) when
// one is not.
bool AllArgumentsArrays(int32_t argc, RValue* args) {
  for (int32_t i = 0; i < argc; ++i)
    if (RValue_GetKind(&args[i]) != VALUE_ARRAY) return false;
  return true;
}

int64_t TotalArrayLength(int32_t argc, RValue* args) {
  int64_t n = 0;
  for (int32_t i = 0; i < argc; ++i) n += ArrayLengthOf(args[i].pRefArray);
  return n;
}

void F_ArrayConcat(BUILTIN_PARAMS) {
  if (argc < 2) {
    Runtime_Error("array_concat :: needs at least 2 arguments to operate on");
    return;
  }
  RefArray* made = NewResultArray(result);
  if (!AllArgumentsArrays(argc, args)) return;
  const int64_t total = TotalArrayLength(argc, args);
  if (total <= 0 || !ArrayLengthFits("array_concat", double(total)) || !made->Resize(int32_t(total))) return;
  ArrayWriteScope scope(made->m_pOwnerObject);
  int32_t k = 0;
  for (int32_t i = 0; i < argc; ++i) {
    RefArray* a = args[i].pRefArray;
    for (int32_t e = 0; e < ArrayLengthOf(a); ++e) RValue_Assign(&made->m_pElements[k++], &a->m_pElements[e]);
  }
}

void F_ArrayUnion(BUILTIN_PARAMS) {
  if (argc < 2) {
    Runtime_Error("array_union :: needs at least 2 arguments to operate on");
    return;
  }
  RefArray* made = NewResultArray(result);
  if (!AllArgumentsArrays(argc, args)) return;
  // Two passes: the first finds the first occurrences (one flag each), so
  // that the result is allocated once at its size; the second copies them.
  const int64_t total = TotalArrayLength(argc, args);
  ValueKeyTable seen(size_t(total), false);
  std::vector<uint8_t> firstSeen(static_cast<size_t>(total));
  int64_t count = 0, n = 0;
  for (int32_t i = 0; i < argc; ++i) {
    RefArray* a = args[i].pRefArray;
    for (int32_t e = 0; e < ArrayLengthOf(a); ++e, ++n) {
      firstSeen[size_t(n)] = seen.Insert(RValue_Hash(&a->m_pElements[e]), 0) ? 1 : 0;
      count += firstSeen[size_t(n)];
    }
  }
  if (count <= 0 || !ArrayLengthFits("array_union", double(count)) || !made->Resize(int32_t(count))) return;
  ArrayWriteScope scope(made->m_pOwnerObject);
  int32_t k = 0;
  n = 0;
  for (int32_t i = 0; i < argc; ++i) {
    RefArray* a = args[i].pRefArray;
    for (int32_t e = 0; e < ArrayLengthOf(a); ++e, ++n) {
      if (firstSeen[size_t(n)] && k < made->m_length) RValue_Assign(&made->m_pElements[k++], &a->m_pElements[e]);
    }
  }
}

void F_ArrayIntersection(BUILTIN_PARAMS) {
  if (argc < 2) {
    Runtime_Error("array_intersection :: needs at least 2 arguments to operate on");
    return;
  }
  RefArray* made = NewResultArray(result);
  if (!AllArgumentsArrays(argc, args)) return;
  // hash -> the last argument (from 1 on) that held it in an unbroken run.
  ValueKeyTable level(size_t(ArrayLengthOf(argc > 1 ? args[1].pRefArray : nullptr)), true);
  for (int32_t i = 1; i < argc; ++i) {
    RefArray* a = args[i].pRefArray;
    for (int32_t e = 0; e < ArrayLengthOf(a); ++e) {
      const int64_t h = RValue_Hash(&a->m_pElements[e]);
      if (i == 1) {
        if (!level.Insert(h, 1)) *level.Find(h) = 1;
      } else if (int32_t* at = level.Find(h)) {
        if (*at == i - 1) *at = i;
      }
    }
  }
  // The values of argument 0 in every other argument are marked -1 as they
  // are counted, the result made at that size, and each marked value copied
  // once (marked -2).
  RefArray* first = args[0].pRefArray;
  int32_t count = 0;
  for (int32_t e = 0; e < ArrayLengthOf(first); ++e) {
    int32_t* at = level.Find(RValue_Hash(&first->m_pElements[e]));
    if (at && *at == argc - 1) {
      *at = -1;
      ++count;
    }
  }
  if (count <= 0 || !made->Resize(count)) return;
  ArrayWriteScope scope(made->m_pOwnerObject);
  int32_t k = 0;
  for (int32_t e = 0; e < ArrayLengthOf(first) && k < count; ++e) {
    int32_t* at = level.Find(RValue_Hash(&first->m_pElements[e]));
    if (at && *at == -1) {
      *at = -2;
      RValue_Assign(&made->m_pElements[k++], &first->m_pElements[e]);
    }
  }
}

// The first occurrence of each distinct value of a range, in walk order.
std::vector<ArrayHeld> DistinctElements(RefArray* array, const ArrayWalk& walk) {
  ValueKeyTable seen(size_t(std::max<int64_t>(0, std::min<int64_t>(walk.count, array->m_length))), false);
  std::vector<ArrayHeld> out;
  for (int32_t at : WalkPositions(walk, array->m_length)) {
    if (seen.Insert(RValue_Hash(&array->m_pElements[at]), 0)) out.emplace_back(&array->m_pElements[at]);
  }
  return out;
}

void F_ArrayUnique(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, false);
  if (!array) return;
  FillResultArray(NewResultArray(result), DistinctElements(array, ArrayRangeOf(array->m_length, argc, args, 1)));
}

void F_ArrayUniqueExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RefArray* array = Arg_GetArray(args, 0, true);
  if (!array) return;
  const ArrayWalk walk = ArrayRangeOf(array->m_length, argc, args, 1);
  const std::vector<ArrayHeld> values = DistinctElements(array, walk);
  WriteBackAlongWalk(array, walk, values);
  RValue_SetReal(result, double(values.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Registration

static const BuiltinFunctionEntry kArrayBuiltins[] = {
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 2},
    {"array_set_2D", F_ArraySet2D, 3},
    {"array_set_2D_pre", F_ArraySet2DPre, 3},
    {"array_set_2D_post", F_ArraySet2DPost, 3},
    {"array_first", F_ArrayFirst, 1},
    {"array_last", F_ArrayLast, 1},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
    {"array_create", F_ArrayCreate, -1},
    {"array_create_ext", F_ArrayCreateExt, 2},
    {"array_copy", F_ArrayCopy, 5},
    {"array_resize", F_ArrayResize, 2},
    {"array_push", F_ArrayPush, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_shift", F_ArrayShift, 1},
    {"array_insert", F_ArrayInsert, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_reverse", F_ArrayReverse, -1},
    {"array_reverse_ext", F_ArrayReverseExt, -1},
    {"array_shuffle", F_ArrayShuffle, -1},
    {"array_shuffle_ext", F_ArrayShuffleExt, -1},
    {"array_sort", F_ArraySort, 2},
    {"array_equals", F_ArrayEquals, 2},
    {"array_contains", F_ArrayContains, -1},
    {"array_contains_ext", F_ArrayContainsExt, -1},
    {"array_get_index", F_ArrayGetIndex, -1},
    {"array_find_index", F_ArrayFindIndex, -1},
    {"array_any", F_ArrayAny, -1},
    {"array_all", F_ArrayAll, -1},
    {"array_foreach", F_ArrayForeach, -1},
    {"array_map", F_ArrayMap, -1},
    {"array_map_ext", F_ArrayMapExt, -1},
    {"array_filter", F_ArrayFilter, -1},
    {"array_filter_ext", F_ArrayFilterExt, -1},
    {"array_copy_while", F_ArrayCopyWhile, -1},
    {"array_reduce", F_ArrayReduce, -1},
    {"array_concat", F_ArrayConcat, -1},
    {"array_union", F_ArrayUnion, -1},
    {"array_intersection", F_ArrayIntersection, -1},
    {"array_unique", F_ArrayUnique, -1},
    {"array_unique_ext", F_ArrayUniqueExt, -1},
};

void Array_RegisterFunctions() { Function_AddTable(kArrayBuiltins); }

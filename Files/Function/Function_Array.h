// Array built-ins of the scripts: length and element access (with the
// two-index and assignment forms compiled code uses), creation and copying,
// in-place editing, sorting, searching, the higher-order built-ins that call a
// function per element, and the set operations.
//
// Conventions every built-in here keeps:
//   - a range (offset, count) picks the elements by Array_RangeWalk
//     (Base/Base_StringOps.h): forward for a count >= 0, backward otherwise;
//   - a callback may edit the array it walks (resize it, replace elements):
//     each step re-reads the array's buffer and length, elements handed to a
//     callback are held copies, and a walk ends at the array's new end;
//   - new result arrays take the current owner token (g_ArrayOwner);
//   - the set operations identify values by RValue_Hash, in one hash set, so
//     each runs in time linear in the number of elements.
#pragma once

#include <cstdint>
#include <deque>

#include "Code/Code_RValue.h"

struct RefArray;
class CInstance;

// Sets the length to max(n, 0): dropped elements are released first; new
// elements read as the number 0. False (array unchanged) when memory for the
// growth could not be had.
bool Array_Resize(RefArray* array, int32_t n);

// 0 when both arrays have the same length and equal elements: nested arrays
// compare element by element, to any depth (arrays that contain themselves
// compare equal where their structure is the same), all other values with
// RValue_Compare and g_MathEpsilon without error reports; non-zero otherwise.
// Each pair of arrays is compared once, so the work is linear in the pairs
// met, however often the arrays share their elements.
int32_t RefArray_Compare(RefArray* a, RefArray* b);

// The sort orders: RValue_Compare(a, b, g_MathEpsilon, no reports) and its
// negation; the user order calls the function of the innermost sort record
// with copies of a and b and returns its result as a whole number.
int32_t Array_CompareAscending(const RValue* a, const RValue* b);
int32_t Array_CompareDescending(const RValue* a, const RValue* b);
int32_t Array_CompareUser(const RValue* a, const RValue* b);

// One array_sort with a user order: the function (a held copy) and the
// caller's self and other. A comparator may itself sort, so records stack.
struct ArraySortRecord {
  RValue method;
  CInstance* self;
  CInstance* other;
};
extern std::deque<ArraySortRecord> g_ArraySortStack;

// Sorts values[0 .. count-1] stably by `compare` (negative: a before b). The
// merge never leaves the block whatever the order answers, so an inconsistent
// order gives some permutation of the values, never a fault.
using ArrayCompareFn = int32_t (*)(const RValue* a, const RValue* b);
void Array_SortValues(RValue* values, int32_t count, ArrayCompareFn compare);

// Registers the array built-ins.
void Array_RegisterFunctions();

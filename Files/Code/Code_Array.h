// Script arrays: reference-counted records of values owned by the garbage
// collector.
//
// A value of kind array points at one `RefArray`; copying the value shares
// the record. While array tracking is on, a record may be written in place
// only by the holder whose owner token it carries, or when it has a single
// reference; any other writer first takes a private copy (copy on write).
// Arrays grow to exactly index + 1 on a write past their end, the new elements
// reading as the number 0. Each record belongs to one `GCArrayThing`, the
// collector object that decides its lifetime.
#pragma once

#include <cstdint>

#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"

class GCArrayThing;

// RefArray flags.
constexpr int32_t REFARRAY_FLAG_IMMUTABLE = 0x1;

struct RefArray {
  GCArrayThing* m_pOwnerObject;  // the GCArrayThing that owns the record
  RValue* m_pElements;           // m_length values, null when the length is 0
  int64_t m_ownerToken;          // the holder that may write in place; 0 for none yet
  int32_t m_refCount;            // values that refer to the record (tracking on)
  int32_t m_flags;               // REFARRAY_FLAG_*
  int32_t m_length;

  RValue* ElementAt(int32_t i) { return &m_pElements[i]; }
  int32_t Length() const { return m_length; }
  bool IsImmutable() const { return (m_flags & REFARRAY_FLAG_IMMUTABLE) != 0; }
  // Grows the element block to `length` values (new ones the number 0).
  // False, with nothing changed, when the memory cannot be had or the length
  // passes the largest array (the script's error, Array_ReportTooLong, raised
  // before anything is allocated). Wide, so that the length to hold index
  // 2^31-1 is one past it, not a wrapped one.
  bool Resize(int64_t length);
};

// The largest number of elements an array may grow to: a store at a huge
// index is an allocation failure, not gigabytes taken and cleared.
constexpr int32_t kArrayDefaultMaxLength = int32_t(kMemoryManager_ScriptBlockBound / sizeof(RValue));
// Test seam (the fuzz targets lower it); the default when `length` <= 0.
void Array_SetMaxLength(int32_t length);
// The largest length in force.
int32_t Array_GetMaxLength();
// Raises the script error of a store that would grow an array to `length`
// elements, past the largest array: "array index <length - 1> :: an array of
// <length> elements is out of range (0 to <largest>)", the array built-ins'
// words for the same rule.
void Array_ReportTooLong(int64_t length);

// The index error the general element operations record instead of raising;
// callers build their own messages from it.
struct ArrayRangeError {
  int32_t m_flag;
  int32_t m_index;
  int32_t m_zero;
  int32_t m_length;
  int32_t m_minusOne;
};
extern ArrayRangeError g_ArrayRangeError;
void Array_SetRangeError(int32_t index, int32_t length);
void Array_ClearRangeError();

// The array whose element Array_GetElement last handed out for writing: the
// container of that element for the bytecode interpreter.
extern TGObjectBase* g_pArrayElementContainer;

// A new empty array record (length 0, no elements, owner token 0, one
// reference with tracking on). The caller stores it in a value and runs the
// write barrier.
RefArray* Array_Create();
// Makes `value` (old content released) an array value holding a new empty
// record; returns the record.
RefArray* RValue_InitArray(RValue* value);
// Makes `result` (old content released) a new array of the n numbers at
// `values` (an empty array for n <= 0).
void Array_CreateFromReals(RValue* result, int32_t n, const double* values);
// The length of the array the value holds, -1 when it holds none.
int32_t Array_LengthOf(const RValue* value);
// A new record with the given owner token and `count` elements copied (with
// references) from source elements first, first + 1, ...; count 0x7fffffff
// means the source's length. The source loses one reference (tracking on).
RefArray* Array_Clone(RefArray* source, int64_t ownerToken, int32_t first, int32_t count);

// The element slot i of the array that the value holds, ready to be written:
// a non-array value becomes a new array, a shared record is copied, the array
// grows to i + 1. Null for a negative i or an immutable array (both write
// nothing).
RValue* Array_GetWritableElement(RValue* value, int32_t i);
// The same, then the array's GCArrayThing is pushed as the collector's
// current container (the caller pops it after writing, also when the result
// is null).
RValue* Array_GetWritableElementPush(RValue* value, int32_t i);

// The element slot i for reading in compiled code: raises "index out of
// bounds request %d maximum size is %d" out of range (null) and "trying to
// index variable that is not an array" for a non-array (the value itself).
RValue* RValue_IndexArray(RValue* value, int32_t i);
// The element slot i, or null, without errors; an unset value raises "ARRAY
// argument is unset".
RValue* Array_ElementOrNull(RValue* value, int32_t i);

// The general element read (ARRAY_INDEX_NO_INDEX: the whole value); with
// forWrite the element is made an array and handed out as a ptr value.
bool Array_GetElement(RValue* result, RValue* value, TGObjectBase* self, int32_t i, bool forWrite, bool grow);
// The general element write (ARRAY_INDEX_NO_INDEX: the whole value).
void Array_SetElement(RValue* arrayValue, RValue* source, TGObjectBase* self, int32_t i);
// The element write on a value that already holds a record, without creation
// or copy on write.
void Array_SetElementAt(RValue* arrayValue, RValue* source, TGObjectBase* self, int32_t i);

// The accessor-aware read and write of one value slot: an accessor object's
// getter or setter is called with index i instead of touching the slot.
void RValue_GetThroughAccessor(RValue* result, RValue* value, TGObjectBase* self, int32_t i);
void RValue_SetThroughAccessor(RValue* slot, RValue* source, TGObjectBase* self, int32_t i);

// Array tracking switch and the current owner token.
void Array_SetTracking(bool on);
inline int64_t Array_GetCurrentOwner() { return g_ArrayOwner; }
inline void Array_SetCurrentOwner(int64_t token) { g_ArrayOwner = token; }

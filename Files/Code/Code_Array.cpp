// Script arrays: creation, copy on write, growth, element reads and writes,
// and reads and writes through accessor objects.
#include "Code/Code_Array.h"

#include <cstring>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_Shared.h"
#include "MemoryManager/MemoryManager.h"

// Keeps script arrays as shared records that are copied only when a write meets a record stamped
// with another owner token. Writes take a value, turn it into an array if it is none, get a record
// that may be written, grow it to the index, then assign through the element, so an accessor
// stored there has its setter run. Reads assign the element or run its getter. The current token,
// the tracking switch and the length limit are shared globals, and the collector learns of each
// new array through a write barrier against its container.
ArrayRangeError g_ArrayRangeError = {0, 0, 0, 0, -1};
// Set by Array_GetElement together with the element pointer it hands out: the owner object of the
// array that element lies in.
TGObjectBase* g_pArrayElementContainer = nullptr;

namespace {

constexpr const char* kImmutableMessage = "Unable to write to immutable array";

TGObjectBase* CurrentOrGlobal() {
  TGObjectBase* top = GC_TopContainer();
  return top ? top : g_GlobalObject;
}

TGObjectBase* LastAccessOrGlobal() {
  TGObjectBase* last = Variable_GetLastAccessObject();
  return last ? last : g_GlobalObject;
}

// Makes v (old content released) a new empty array stamped with the current
// owner token, with the write barrier against `container`.
RefArray* NewArrayInto(RValue* v, TGObjectBase* container) {
  RValue_FreeChecked(v);
  RefArray* array = Array_Create();
  // Array_Create leaves the token at 0; stamping it here makes the array count as the current
  // owner's, so this owner's next write goes in place without a copy.
  array->m_ownerToken = g_ArrayOwner;
  v->pRefArray = array;
  v->kind = VALUE_ARRAY;
  GC_WriteBarrier(container, array->m_pOwnerObject);
  return array;
}

// The copy-on-write test: a shared record under another owner token is
// replaced, in this value, by a private copy stamped with the current token.
RefArray* WritableRecord(RValue* value) {
  RefArray* array = value->pRefArray;
  // A record is written in place when tracking is off, when the token matches, or when this value
  // is the sole holder. Example: two variables share a record stamped 7 with count 2; a write
  // under token 9 clones it, this value gets the copy stamped 9 with count 1, and the other
  // variable keeps the original, now at count 1.
  if (!g_ArrayTracking || array->m_ownerToken == g_ArrayOwner || array->m_refCount == 1) return array;
  RefArray* copy = Array_Clone(array, g_ArrayOwner, 0, 0x7fffffff);
  value->pRefArray = copy;
  GC_WriteBarrier(CurrentOrGlobal(), copy->m_pOwnerObject);
  return copy;
}

// Accessor objects keep their owner in property 0 and the getter and setter
// in properties 1 and 2, as ptr values.
void* AccessorPart(TGObjectBase* accessor, int32_t id) {
  // Accessors keep their three parts in flat slots: every read of a native
  // class's property comes here, and a slot costs no hash lookup.
  RValue* slot = accessor->m_pFlatSlots && id < accessor->m_numFlatSlots ? &accessor->m_pFlatSlots[id]
                                                                         : accessor->FindOwnVar(id);
  // A slot that is absent or holds anything but a ptr gives null. Callers take a null owner as
  // unbound and use self instead, while a null getter or setter is an error.
  return slot && RValue_GetKind(slot) == VALUE_PTR ? slot->ptr : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {
int32_t g_ArrayMaxLength = kArrayDefaultMaxLength;
}  // namespace

// Zero or a negative length restores the default limit. Arrays already longer are left alone,
// since the limit is tested only when one grows.
void Array_SetMaxLength(int32_t length) { g_ArrayMaxLength = length > 0 ? length : kArrayDefaultMaxLength; }
int32_t Array_GetMaxLength() { return g_ArrayMaxLength; }

// Only grows: a length at or below the present one succeeds without change. On failure the old
// elements and length stay valid. On success the block may have moved, so element pointers taken
// before the call must be fetched again.
bool RefArray::Resize(int64_t length) {
  if (length <= m_length) return true;
  const size_t bytes = sizeof(RValue) * static_cast<size_t>(length);
  if (length > g_ArrayMaxLength) {
    Array_ReportTooLong(length);
    return false;
  }
  void* grown = MemoryManager_Realloc(m_pElements, bytes, __FILE__, __LINE__);
  if (!grown) return false;
  m_pElements = static_cast<RValue*>(grown);
  // New elements are the number 0 (all-zero bytes), whatever the block held.
  std::memset(static_cast<void*>(m_pElements + m_length), 0,
              sizeof(RValue) * static_cast<size_t>(length - m_length));
  // The cast cannot lose bits: the length has passed the test against g_ArrayMaxLength, itself an
  // int32_t.
  m_length = static_cast<int32_t>(length);
  return true;
}

// Takes the length asked for, not the index: a write to element 5 asks for 6 elements, and the
// message names index 5.
void Array_ReportTooLong(int64_t length) {
  Runtime_Error("array index %lld :: an array of %lld elements is out of range (0 to %d)",
                static_cast<long long>(length - 1), static_cast<long long>(length), g_ArrayMaxLength);
}

// Records the failed index and the length it was tested against without raising an error;
// Array_GetElement also returns false.
void Array_SetRangeError(int32_t index, int32_t length) {
  g_ArrayRangeError = ArrayRangeError{1, index, 0, length, -1};
}

void Array_ClearRangeError() { g_ArrayRangeError = ArrayRangeError{0, 0, 0, 0, -1}; }

void Array_SetTracking(bool on) { g_ArrayTracking = on; }

RefArray* Array_Create() {
  auto* thing = new GCArrayThing();
  RefArray* array = thing->m_pArray;
  // With tracking on, the count of 1 stands for the value that is about to hold the record.
  array->m_refCount = g_ArrayTracking ? 1 : 0;
  array->m_ownerToken = 0;
  return array;
}

// Unlike NewArrayInto, the token stays 0, so the first element access or whole-value transfer
// under some owner stamps it.
RefArray* RValue_InitArray(RValue* value) {
  RValue_FreeChecked(value);
  RefArray* array = Array_Create();
  value->pRefArray = array;
  value->kind = VALUE_ARRAY;
  GC_WriteBarrier(GC_TopContainer(), array->m_pOwnerObject);
  return array;
}

void Array_CreateFromReals(RValue* result, int32_t n, const double* values) {
  RefArray* array = RValue_InitArray(result);
  // The result is already an empty array at this point, and stays one when n is not positive or
  // the growth fails.
  if (n <= 0 || !array->Resize(n)) return;
  for (int32_t i = 0; i < n; ++i) RValue_SetReal(array->ElementAt(i), values[i]);
}

// An empty array gives 0 and anything that is not an array gives -1, so callers can tell the two
// apart.
int32_t Array_LengthOf(const RValue* value) {
  if (!value || RValue_GetKind(value) != VALUE_ARRAY || !value->pRefArray) return -1;
  return value->pRefArray->Length();
}

RefArray* Array_Clone(RefArray* source, int64_t ownerToken, int32_t first, int32_t count) {
  RefArray* array = Array_Create();
  array->m_ownerToken = ownerToken;
  const int32_t length = source->m_length;
  if (first < 0) first = 0;
  if (first > length) first = length;
  // Clips the range to the source; 0x7fffffff asks for everything from first on. With 5 elements,
  // first 3 and count 10, two are copied. Comparing with length - first avoids the overflow first
  // + count could cause.
  if (count == 0x7fffffff || count > length - first) count = length - first;
  if (count > 0 && array->Resize(count)) {
    // While the elements are copied, the new array's owner object is the current container, so
    // they are tied to the copy and not to whatever was on top before.
    ContainerScope scope(array->m_pOwnerObject);
    for (int32_t i = 0; i < count; ++i) RValue_InitCopy(&array->m_pElements[i], &source->m_pElements[first + i]);
  }
  // The value that switches to the copy gives up its hold on the source here. Callers therefore
  // overwrite pRefArray directly; releasing the old record as well would count the same loss
  // twice.
  if (g_ArrayTracking) --source->m_refCount;
  return array;
}

RValue* Array_GetWritableElement(RValue* value, int32_t i) {
  RefArray* array;
  if (RValue_GetKind(value) != VALUE_ARRAY || !value->pRefArray) {
    array = NewArrayInto(value, CurrentOrGlobal());
  } else {
    array = WritableRecord(value);
  }
  if (array->IsImmutable()) {
    Runtime_Error("%s", kImmutableMessage);
    return nullptr;
  }
  if (i < 0) return nullptr;
  // The sum is done in 64 bits because i + 1 would overflow for the largest int32_t index; Resize
  // then refuses the length if it is past the limit.
  if (i >= array->m_length && !array->Resize(int64_t(i) + 1)) return nullptr;
  return &array->m_pElements[i];
}

RValue* Array_GetWritableElementPush(RValue* value, int32_t i) {
  RValue* slot = Array_GetWritableElement(value, i);
  // Pushed after the element is fetched, because that call may have put a new or cloned record
  // into the value. The push also happens when the slot is null, so the container must be popped
  // in either case.
  GC_PushContainer(RValue_GetKind(value) == VALUE_ARRAY && value->pRefArray ? value->pRefArray->m_pOwnerObject
                                                                            : nullptr);
  return slot;
}

// The two failures differ: an index out of range gives null, while a value that is no array is
// handed back itself after the error.
RValue* RValue_IndexArray(RValue* value, int32_t i) {
  if (RValue_GetKind(value) == VALUE_ARRAY && value->pRefArray) {
    RefArray* array = value->pRefArray;
    if (i >= 0 && i < array->m_length) return &array->m_pElements[i];
    Runtime_Error("index out of bounds request %d maximum size is %d", i, array->m_length);
    return nullptr;
  }
  Runtime_Error("trying to index variable that is not an array");
  return value;
}

RValue* Array_ElementOrNull(RValue* value, int32_t i) {
  const uint32_t kind = RValue_GetKind(value);
  if (kind == VALUE_UNSET) {
    Runtime_Error("ARRAY argument is unset");
    return nullptr;
  }
  if (kind == VALUE_ARRAY && value->pRefArray && i >= 0 && i < value->pRefArray->m_length) {
    return &value->pRefArray->m_pElements[i];
  }
  return nullptr;
}

// Reading assigns the element to result. With forWrite, result becomes a pointer to the element,
// which is made an array first: for a nested write such as a[1][2] = 5, element 1 is prepared here
// and the next index works on it. ARRAY_INDEX_NO_INDEX takes the whole value.
bool Array_GetElement(RValue* result, RValue* value, TGObjectBase* self, int32_t i, bool forWrite, bool grow) {
  if (i == ARRAY_INDEX_NO_INDEX) {
    if (RValue_IsAccessorObject(value)) {
      RValue_GetThroughAccessor(result, value, self, ARRAY_INDEX_NO_INDEX);
      return true;
    }
    if (g_ArrayTracking && RValue_GetKind(value) == VALUE_ARRAY && value->pRefArray &&
        value->pRefArray->m_ownerToken == 0) {
      value->pRefArray->m_ownerToken = g_ArrayOwner;
    }
    RValue_Assign(result, value);
    return true;
  }

  if (RValue_GetKind(value) != VALUE_ARRAY) {
    if (!forWrite) {
      if (RValue_IsAccessorObject(value)) {
        RValue_GetThroughAccessor(result, value, self, i);
      } else {
        Runtime_Error("trying to index a variable which is not an array");
        RValue_Assign(result, value);
      }
      return true;
    }
    NewArrayInto(value, LastAccessOrGlobal());
  }

  RefArray* array = value->pRefArray;
  if (array && array->m_ownerToken == 0) array->m_ownerToken = g_ArrayOwner;
  if (i >= 0 && array) {
    if (forWrite && grow && i >= array->m_length) {
      if (array->IsImmutable()) {
        Runtime_Error("%s", kImmutableMessage);
        RValue_SetReal(result, 0.0);
        return false;
      }
      array->Resize(int64_t(i) + 1);
    }
    // Here a differing token alone forces the copy; the sole-holder exception of WritableRecord
    // does not apply.
    if (forWrite && grow && g_ArrayTracking && array->m_ownerToken != g_ArrayOwner) {
      array = Array_Clone(array, g_ArrayOwner, 0, 0x7fffffff);
      value->pRefArray = array;
      GC_WriteBarrier(LastAccessOrGlobal(), array->m_pOwnerObject);
    }
    if (i < array->m_length) {
      RValue* element = &array->m_pElements[i];
      if (!forWrite) {
        if (RValue_IsAccessorObject(element)) {
          RValue_GetThroughAccessor(result, element, self, i);
        } else {
          RValue_Assign(result, element);
        }
        return true;
      }
      if (RValue_GetKind(element) != VALUE_ARRAY) {
        if (array->IsImmutable()) {
          Runtime_Error("%s", kImmutableMessage);
          RValue_SetReal(result, 0.0);
          return false;
        }
        NewArrayInto(element, array->m_pOwnerObject);
      }
      RValue_FreeChecked(result);
      // This points into the element block itself, so it holds only until the array next grows or
      // is released.
      result->ptr = element;
      result->kind = VALUE_PTR;
      result->flags = 0;
      g_pArrayElementContainer = array->m_pOwnerObject;
      return true;
    }
  }
  // Reached for a negative index, one past the end that was not grown, or an array value without a
  // record; the last reports length 0.
  Array_SetRangeError(i, array ? array->m_length : 0);
  RValue_SetReal(result, 0.0);
  return false;
}

void Array_SetElement(RValue* arrayValue, RValue* source, TGObjectBase* self, int32_t i) {
  const bool isArray = RValue_GetKind(arrayValue) == VALUE_ARRAY;
  // An accessor takes the assignment whole, whatever the index. A plain value without an index
  // ends here too, since RValue_SetThroughAccessor simply assigns when the slot holds no accessor.
  if ((!isArray && i == ARRAY_INDEX_NO_INDEX) || RValue_IsAccessorObject(arrayValue)) {
    RValue_SetThroughAccessor(arrayValue, source, self, i);
    return;
  }
  if (isArray && i == ARRAY_INDEX_NO_INDEX) {
    if (RValue_GetKind(source) == VALUE_ARRAY && source->pRefArray && source->pRefArray->m_ownerToken == 0) {
      source->pRefArray->m_ownerToken = g_ArrayOwner;
    }
    RValue_Assign(arrayValue, source);
    return;
  }
  RefArray* array;
  if (isArray && arrayValue->pRefArray) {
    array = WritableRecord(arrayValue);
  } else {
    array = NewArrayInto(arrayValue, CurrentOrGlobal());
  }
  if (array->m_ownerToken == 0) array->m_ownerToken = g_ArrayOwner;
  Array_SetElementAt(arrayValue, source, self, i);
}

// Makes no copy on write itself: the caller must already have made the record writable, as
// Array_SetElement does. Does nothing for a value without an array.
void Array_SetElementAt(RValue* arrayValue, RValue* source, TGObjectBase* self, int32_t i) {
  if (RValue_GetKind(arrayValue) != VALUE_ARRAY || !arrayValue->pRefArray) return;
  RefArray* array = arrayValue->pRefArray;
  if (array->IsImmutable()) {
    Runtime_Error("%s", kImmutableMessage);
    return;
  }
  if (i >= array->m_length) {
    // The source may be an element of this array, which the growth moves.
    RValue* oldElements = array->m_pElements;
    const bool inside = oldElements && source >= oldElements && source < oldElements + array->m_length;
    // The position is kept as an offset because the old address is stale once the block moves. For
    // a[10] = a[2] on a 3-element array, offset 2 finds the source again in the grown block.
    const ptrdiff_t offset = inside ? source - oldElements : 0;
    if (!array->Resize(int64_t(i) + 1)) return;
    if (inside) source = array->m_pElements + offset;
  }
  if (i < 0) {
    Array_SetRangeError(i, array->m_length);
    return;
  }
  ContainerScope scope(array->m_pOwnerObject);
  // An element that holds an accessor is not overwritten; its setter receives the source.
  RValue_SetThroughAccessor(&array->m_pElements[i], source, self, i);
}

void RValue_GetThroughAccessor(RValue* result, RValue* value, TGObjectBase* self, int32_t i) {
  if (!RValue_IsAccessorObject(value)) {
    RValue_Assign(result, value);
    return;
  }
  TGObjectBase* accessor = value->pObj;
  auto* owner = static_cast<TGObjectBase*>(AccessorPart(accessor, 0));
  TGObjectBase* callSelf = owner ? owner : self;
  if (!callSelf) {
    Runtime_Error("Dynamically bound property called with NULL self");
    return;
  }
  auto getter = reinterpret_cast<AccessorGetter>(AccessorPart(accessor, 1));
  if (!getter) {
    Runtime_Error("Unable to get property");
    return;
  }
  if (callSelf->m_kind == OBJECT_KIND_PROTOTYPE) return;
  RValue_FreeChecked(result);
  // A getter that stores nothing thus yields undefined and not the caller's old content. The
  // earlier exits, by contrast, leave result untouched.
  RValue_InitUndefined(result);
  getter(owner, 0, result, callSelf, i);
  // The getter fills result directly, so an array or object it returns is reported to the
  // collector here, against the container now on top.
  switch (RValue_GetKind(result)) {
    case VALUE_ARRAY:
      if (result->pRefArray) GC_WriteBarrier(GC_TopContainer(), result->pRefArray->m_pOwnerObject);
      break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      GC_WriteBarrier(GC_TopContainer(), result->pObj);
      break;
    default:
      break;
  }
}

// The accessor stays in the slot; only its setter sees the source. The owner in property 0 wins
// over self, and self serves only for an unbound accessor.
void RValue_SetThroughAccessor(RValue* slot, RValue* source, TGObjectBase* self, int32_t i) {
  if (!RValue_IsAccessorObject(slot)) {
    RValue_Assign(slot, source);
    return;
  }
  TGObjectBase* accessor = slot->pObj;
  auto* owner = static_cast<TGObjectBase*>(AccessorPart(accessor, 0));
  TGObjectBase* callSelf = owner ? owner : self;
  if (!callSelf) {
    Runtime_Error("Dynamically bound property called with NULL self");
    return;
  }
  auto setter = reinterpret_cast<AccessorSetter>(AccessorPart(accessor, 2));
  if (!setter) {
    Runtime_Error("Unable to set property");
    return;
  }
  setter(owner, 0, source, callSelf, i);
}

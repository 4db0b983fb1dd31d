// Writing and reading values in binary form.
#include "Buffer/Buffer_ValueBinary.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueText.h"
#include "Code/Code_ValueWalk.h"
#include "MemoryManager/MemoryManager.h"

namespace Buffer_ValueBinary {
namespace {

// A value with no owner yet (its old contents are not released) set to
// undefined, flags cleared.
inline void InitUndefined(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

inline RValue Number(double x) {
  RValue v;
  v.val = x;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

inline RValue Int64(int64_t n) {
  RValue v;
  v.v64 = n;
  v.flags = 0;
  v.kind = VALUE_INT64;
  return v;
}

bool Put(IBuffer* buffer, int32_t type, RValue value) {
  return buffer->Write(type, &value) == eBufferStatus_Done;
}

// The form of a value that holds no array record to walk.
bool WriteScalar(const RValue* value, IBuffer* buffer) {
  ValueWalk_CountWork(1);
  if (!Put(buffer, eBuffer_U32, Number(double(value->kind)))) return false;
  switch (RValue_GetKind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Put(buffer, eBuffer_F64, Number(value->val));
    case VALUE_STRING: {
      const char* text = value->pRefString ? value->pRefString->m_thing : nullptr;
      return buffer->WriteString(text) == eBufferStatus_Done;
    }
    case VALUE_ARRAY: return Put(buffer, eBuffer_S32, Number(0));  // no record: count 0
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: return Put(buffer, eBuffer_U64, Int64(value->v64));
    case VALUE_INT32: return Put(buffer, eBuffer_S32, Number(double(value->v32)));
    default: return true;
  }
}

// A value and every array inside it, depth first, with the arrays being
// written on a stack of their own (any depth, no machine stack per level).
// Each array is written whole once, at the first place the walk meets it;
// every later place refers back to it by its number (the arrays' order of
// first writing), so a value whose arrays are shared many times over takes
// bytes and time linear in its distinct arrays. An array met again inside
// itself (it is on the walk's path) is written as undefined.
bool WriteValue(const RValue* value, IBuffer* buffer) {
  if (RValue_GetKind(value) != VALUE_ARRAY || !value->pRefArray) return WriteScalar(value, buffer);
  struct Frame {
    const RefArray* record;
    int32_t next;
  };
  std::vector<Frame> stack;
  ValueAddressSet path;
  std::unordered_map<const RefArray*, int32_t> written;
  auto enter = [&](const RValue* array) {
    ValueWalk_CountWork(1);
    const RefArray* record = array->pRefArray;
    if (!Put(buffer, eBuffer_U32, Number(double(array->kind))) || !Put(buffer, eBuffer_S32, Number(record->m_length)))
      return false;
    stack.push_back(Frame{record, 0});
    path.Add(record);
    written.emplace(record, int32_t(written.size()));
    return true;
  };
  if (!enter(value)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.record->m_length) {
      path.Remove(top.record);
      stack.pop_back();
      continue;
    }
    const RValue* element = &top.record->m_pElements[top.next++];
    if (RValue_GetKind(element) != VALUE_ARRAY || !element->pRefArray) {
      if (!WriteScalar(element, buffer)) return false;
    } else if (path.Contains(element->pRefArray)) {
      ValueWalk_CountWork(1);
      if (!Put(buffer, eBuffer_U32, Number(VALUE_UNDEFINED))) return false;
    } else if (const auto met = written.find(element->pRefArray); met != written.end()) {
      ValueWalk_CountWork(1);
      if (!Put(buffer, eBuffer_U32, Number(double(kValueBinary_ArrayWritten))) ||
          !Put(buffer, eBuffer_S32, Number(met->second)))
        return false;
    } else if (!enter(element)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------

// Where a quiet read puts its fault; null: faults are run-time errors.
char* g_quietFault = nullptr;
constexpr size_t kQuietFaultSize = 160;

void ReadFault(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReadFault(const char* format, ...) {
  char text[kQuietFaultSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (g_quietFault) {
    std::memcpy(g_quietFault, text, sizeof text);
  } else {
    Runtime_ErrorText(text);
  }
}

bool Truncated(RValue* out, IBuffer* buffer, int32_t at) {
  ReadFault("RValue_ReadFromBuffer: value at offset %d runs past the end of the buffer (%d bytes)", at,
                buffer->GetSize());
  InitUndefined(out);
  return false;
}

inline bool Has(IBuffer* buffer, int32_t n) {
  return int64_t(buffer->GetPosition()) + n <= int64_t(buffer->GetSize());
}

// One s32 item as Arg_GetInt32 reads it (0 when there is no room).
int32_t ReadInt32(IBuffer* buffer) {
  RValue v = Number(0);
  buffer->Read(eBuffer_S32, &v);
  const int32_t n = RValue_GetKind(&v) == VALUE_INT32 ? v.v32 : 0;
  RValue_Free(&v);
  return n;
}

inline bool IsKnownKind(uint32_t kind) { return kind <= VALUE_REF || kind == VALUE_UNSET; }

// One value whose form holds no array count to follow: every kind but
// array. *isArray is set instead (the kind read, nothing else) for an array;
// for a reference to an array read before, *reference is set to its number
// and out left undefined.
bool ReadScalar(RValue* out, IBuffer* buffer, int32_t at, bool* isArray, int32_t* reference) {
  *isArray = false;
  *reference = -1;
  ValueWalk_CountWork(1);
  out->v64 = 0;
  out->flags = 0;
  if (!Has(buffer, 4)) return Truncated(out, buffer, at);
  RValue scratch = Number(0);
  buffer->Read(eBuffer_S32, &scratch);
  const uint32_t kind = uint32_t(scratch.v32);
  if (kind == kValueBinary_ArrayWritten) {
    InitUndefined(out);
    if (!Has(buffer, 4)) return Truncated(out, buffer, at);
    const int32_t number = ReadInt32(buffer);
    if (number < 0) {
      ReadFault("RValue_ReadFromBuffer: the array reference at offset %d names no array read before it (%d)", at,
                number);
      return false;
    }
    *reference = number;
    return true;
  }
  if (!IsKnownKind(kind)) {
    ReadFault("RValue_ReadFromBuffer: unknown kind %u at offset %d", kind, at);
    InitUndefined(out);
    return false;
  }
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      if (!Has(buffer, 8)) return Truncated(out, buffer, at);
      buffer->Read(eBuffer_F64, &scratch);
      out->val = scratch.val;
      out->kind = kind;
      return true;
    case VALUE_STRING: {
      if (!Has(buffer, 1)) return Truncated(out, buffer, at);
      char* text = buffer->ReadString();
      if (buffer->GetPosition() > buffer->GetSize()) {  // no NUL before the end
        MemoryManager_Free(text);
        return Truncated(out, buffer, at);
      }
      out->kind = VALUE_UNDEFINED;
      RValue_SetString(out, text);
      MemoryManager_Free(text);
      return true;
    }
    case VALUE_ARRAY: InitUndefined(out); *isArray = true; return true;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      if (!Has(buffer, 8)) return Truncated(out, buffer, at);
      buffer->Read(eBuffer_U64, &scratch);
      out->v64 = scratch.v64;
      out->kind = kind;
      return true;
    case VALUE_INT32:
      if (!Has(buffer, 4)) return Truncated(out, buffer, at);
      buffer->Read(eBuffer_S32, &scratch);
      out->v32 = scratch.v32;
      out->kind = kind;
      return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET: out->kind = kind; return true;
    default:
      // A struct, method or other object value is written as its kind
      // alone: the reference does not survive, and a value naming nothing
      // must not come back. It reads as undefined.
      InitUndefined(out);
      return true;
  }
}

// An array's count (its kind already read) and a new array of that length
// made in slot (a number or undefined, as a fresh value or an element is);
// the record, or null with the fault given.
RefArray* ReadArrayHead(RValue* slot, IBuffer* buffer, int32_t at) {
  if (!Has(buffer, 4)) {
    Truncated(slot, buffer, at);
    return nullptr;
  }
  const int32_t countAt = buffer->GetPosition();
  const int32_t count = ReadInt32(buffer);
  // Every element takes at least its 4-byte kind.
  const int64_t left = int64_t(buffer->GetSize()) - buffer->GetPosition();
  if (count < 0 || int64_t(count) * 4 > left) {
    ReadFault("RValue_ReadFromBuffer: array length %d at offset %d does not fit the %lld bytes left", count,
                  countAt, static_cast<long long>(left));
    return nullptr;
  }
  RefArray* record = RValue_InitArray(slot);
  if (!record || (count > 0 && !record->Resize(count))) {
    ReadFault("RValue_ReadFromBuffer: no memory for an array of %d elements", count);
    return nullptr;
  }
  return record;
}

// A value and every array inside it. Each array is made in its place as its
// head is read (the element slot of the array around it, whose collector
// object is then the current container), and its elements are read in order
// on a stack of arrays being filled: any depth, no machine stack per level.
// A reference to an array read before (kValueBinary_ArrayWritten) puts that
// same array in the slot; one to an array still being filled (which would
// make the array hold itself) or to none is refused.
// A refused form leaves out undefined; what was made is the collector's.
bool ReadValue(RValue* out, IBuffer* buffer) {
  const int32_t at = buffer->GetPosition();
  bool isArray = false;
  int32_t reference = -1;
  if (!ReadScalar(out, buffer, at, &isArray, &reference)) return false;
  if (reference >= 0) {
    ReadFault("RValue_ReadFromBuffer: the array reference at offset %d names no array read before it (%d)", at,
              reference);
    return false;
  }
  if (!isArray) return true;
  struct Frame {
    RefArray* record;
    int32_t next;
    int32_t number;  // in the order the arrays were made
  };
  std::vector<Frame> stack;
  // Every array made so far (a copy of its value, holding no reference of
  // its own: the slot it was made in holds it), and whether it is whole.
  std::vector<RValue> made;
  std::vector<uint8_t> filling;
  // The containers pushed for the arrays being filled come off however the
  // read ends.
  struct Containers {
    int32_t pushed = 0;
    ~Containers() {
      if (pushed > 0) GC_PopContainers(pushed);
    }
  } containers;
  auto fail = [&] {
    GC_PopContainers(containers.pushed);
    containers.pushed = 0;
    RValue_Free(out);
    InitUndefined(out);
    return false;
  };
  auto push = [&](RefArray* record, const RValue* slot) {
    stack.push_back(Frame{record, 0, int32_t(made.size())});
    made.push_back(*slot);
    filling.push_back(1);
    GC_PushContainer(record->m_pOwnerObject);
    ++containers.pushed;
  };
  RefArray* record = ReadArrayHead(out, buffer, at);
  if (!record) return fail();
  push(record, out);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.record->m_length) {
      filling[size_t(top.number)] = 0;
      stack.pop_back();
      GC_PopContainers(1);
      --containers.pushed;
      continue;
    }
    RValue* slot = &top.record->m_pElements[top.next++];
    const int32_t elementAt = buffer->GetPosition();
    RValue element;
    if (!ReadScalar(&element, buffer, elementAt, &isArray, &reference)) return fail();
    if (reference >= 0) {
      if (reference >= int32_t(made.size())) {
        ReadFault("RValue_ReadFromBuffer: the array reference at offset %d names no array read before it (%d)",
                  elementAt, reference);
        return fail();
      }
      if (filling[size_t(reference)]) {
        ReadFault("RValue_ReadFromBuffer: the array reference at offset %d names an array that holds it", elementAt);
        return fail();
      }
      RValue_Assign(slot, &made[size_t(reference)]);  // a reference of the slot's own
      continue;
    }
    if (!isArray) {
      RValue_Free(slot);
      *slot = element;  // the new value's reference moves into the slot
      continue;
    }
    // The array is made in its slot while its holder is the current
    // container, which links the two for the collector.
    RefArray* inner = ReadArrayHead(slot, buffer, elementAt);
    if (!inner) return fail();
    push(inner, slot);
  }
  return true;
}

}  // namespace
}  // namespace Buffer_ValueBinary

using Buffer_ValueBinary::g_quietFault;
using Buffer_ValueBinary::kQuietFaultSize;

bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer) {
  if (!value || !buffer) return false;
  return Buffer_ValueBinary::WriteValue(value, buffer);
}

bool RValue_ReadFromBufferQuiet(RValue* out, IBuffer* buffer, std::string* fault) {
  char text[kQuietFaultSize] = {};
  char* const outer = g_quietFault;
  g_quietFault = text;
  const bool ok = RValue_ReadFromBuffer(out, buffer);
  g_quietFault = outer;
  if (!ok && fault) *fault = text;
  return ok;
}

bool RValue_ReadFromBuffer(RValue* out, IBuffer* buffer) {
  if (!out) return false;
  if (!buffer) {
    Buffer_ValueBinary::InitUndefined(out);
    return false;
  }
  return Buffer_ValueBinary::ReadValue(out, buffer);
}

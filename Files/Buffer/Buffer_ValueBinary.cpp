// Writing and reading values in binary form.
#include "Buffer/Buffer_ValueBinary.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueText.h"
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

bool WriteValue(const RValue* value, IBuffer* buffer, int32_t depth);

bool WriteArray(const RValue* value, IBuffer* buffer, int32_t depth);

bool WriteValue(const RValue* value, IBuffer* buffer, int32_t depth) {
  const uint32_t kind = RValue_GetKind(value);
  if (!Put(buffer, eBuffer_U32, Number(double(value->kind)))) return false;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: return Put(buffer, eBuffer_F64, Number(value->val));
    case VALUE_STRING: {
      const char* text = value->pRefString ? value->pRefString->m_thing : nullptr;
      return buffer->WriteString(text) == eBufferStatus_Done;
    }
    case VALUE_ARRAY: return WriteArray(value, buffer, depth);
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: return Put(buffer, eBuffer_U64, Int64(value->v64));
    case VALUE_INT32: return Put(buffer, eBuffer_S32, Number(double(value->v32)));
    default: return true;
  }
}

// Records on the path being written, to stop an array that holds itself.
struct ArrayPath {
  const RefArray* record;
  const ArrayPath* parent;
};

bool OnPath(const ArrayPath* path, const RefArray* record) {
  for (; path; path = path->parent)
    if (path->record == record) return true;
  return false;
}

bool WriteElements(const RefArray* record, IBuffer* buffer, const ArrayPath* path);

bool WriteArray(const RValue* value, IBuffer* buffer, int32_t depth) {
  (void)depth;
  const RefArray* record = value->pRefArray;
  // An array value without a record is written with count 0.
  if (!record) return Put(buffer, eBuffer_S32, Number(0));
  const ArrayPath path{record, nullptr};
  return WriteElements(record, buffer, &path);
}

bool WriteElements(const RefArray* record, IBuffer* buffer, const ArrayPath* path) {
  if (!Put(buffer, eBuffer_S32, Number(record->m_length))) return false;
  for (int32_t i = 0; i < record->m_length; ++i) {
    const RValue* element = &record->m_pElements[i];
    if (RValue_GetKind(element) != VALUE_ARRAY || !element->pRefArray) {
      if (!WriteValue(element, buffer, 0)) return false;
      continue;
    }
    const RefArray* inner = element->pRefArray;
    if (OnPath(path, inner)) {
      Runtime_Error("RValue_WriteToBuffer: an array that contains itself is written as undefined");
      if (!Put(buffer, eBuffer_U32, Number(VALUE_UNDEFINED))) return false;
      continue;
    }
    const ArrayPath next{inner, path};
    if (!Put(buffer, eBuffer_U32, Number(double(element->kind)))) return false;
    if (!WriteElements(inner, buffer, &next)) return false;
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

bool ReadValue(RValue* out, IBuffer* buffer, int32_t depth);

bool ReadArray(RValue* out, IBuffer* buffer, int32_t depth, int32_t at) {
  if (depth >= kValueBinaryMaxDepth) {
    ReadFault("RValue_ReadFromBuffer: arrays nested deeper than %d at offset %d", kValueBinaryMaxDepth, at);
    InitUndefined(out);
    return false;
  }
  if (!Has(buffer, 4)) return Truncated(out, buffer, at);
  const int32_t countAt = buffer->GetPosition();
  const int32_t count = ReadInt32(buffer);
  // Every element takes at least its 4-byte kind.
  const int64_t left = int64_t(buffer->GetSize()) - buffer->GetPosition();
  if (count < 0 || int64_t(count) * 4 > left) {
    ReadFault("RValue_ReadFromBuffer: array length %d at offset %d does not fit the %lld bytes left", count,
                  countAt, static_cast<long long>(left));
    InitUndefined(out);
    return false;
  }
  out->flags = 0;
  RValue_InitUndefined(out);
  RefArray* record = RValue_InitArray(out);
  if (!record || (count > 0 && !record->Resize(count))) {
    ReadFault("RValue_ReadFromBuffer: no memory for an array of %d elements", count);
    RValue_Free(out);
    InitUndefined(out);
    return false;
  }
  GC_PushContainer(record->m_pOwnerObject);
  bool ok = true;
  for (int32_t i = 0; i < count && ok; ++i) {
    RValue element;
    ok = ReadValue(&element, buffer, depth + 1);
    if (!ok) break;
    RValue* slot = &record->m_pElements[i];
    RValue_Free(slot);
    *slot = element;  // the new value's reference moves into the slot
    if (RValue_IsManagedKind(element.kind)) {
      if (element.kind == VALUE_ARRAY && element.pRefArray)
        GC_WriteBarrier(record->m_pOwnerObject, element.pRefArray->m_pOwnerObject);
    }
  }
  GC_PopContainers(1);
  if (!ok) {
    RValue_Free(out);
    InitUndefined(out);
  }
  return ok;
}

bool ReadValue(RValue* out, IBuffer* buffer, int32_t depth) {
  out->v64 = 0;
  out->flags = 0;
  const int32_t at = buffer->GetPosition();
  if (!Has(buffer, 4)) return Truncated(out, buffer, at);
  RValue scratch = Number(0);
  buffer->Read(eBuffer_S32, &scratch);
  const uint32_t kind = uint32_t(scratch.v32);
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
    case VALUE_ARRAY: return ReadArray(out, buffer, depth, at);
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

}  // namespace
}  // namespace Buffer_ValueBinary

using Buffer_ValueBinary::g_quietFault;
using Buffer_ValueBinary::kQuietFaultSize;

bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer) {
  if (!value || !buffer) return false;
  return Buffer_ValueBinary::WriteValue(value, buffer, 0);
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
  return Buffer_ValueBinary::ReadValue(out, buffer, 0);
}

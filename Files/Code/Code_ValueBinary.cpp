// Writing and reading values in binary form.
#include "Code/Code_ValueBinary.h"

#include <cstring>

#include "Code/Code_Runtime.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"

namespace {

inline RValue Number(double x) {
  RValue v;
  v.val = x;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

// Keeps all 64 bits as an integer; a double, as Number uses, is exact only up to 2^53.
inline RValue Int64(int64_t n) {
  RValue v;
  v.v64 = n;
  v.flags = 0;
  v.kind = VALUE_INT64;
  return v;
}

// Takes the value by copy because Write needs an address, which lets callers pass a temporary.
bool Put(IBufferMinimal* buffer, int32_t type, RValue value) {
  return buffer->Write(type, &value) == eBufferStatus_Done;
}

bool WriteValue(const RValue* value, IBufferMinimal* buffer, int32_t depth);

bool WriteArray(const RValue* value, IBufferMinimal* buffer, int32_t depth);

bool WriteValue(const RValue* value, IBufferMinimal* buffer, int32_t depth) {
  const uint32_t kind = RValue_GetKind(value);
  // The kind goes first, as four bytes, because ReadValue picks the payload's size from it. A real
  // therefore takes 4 + 8 = 12 bytes and an int32 4 + 4 = 8.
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
    // Kinds not listed above are written as the kind alone. The default case of ReadValue matches
    // this and reads nothing further, so a payload added here needs a case there too.
    default: return true;
  }
}

bool WriteArray(const RValue* value, IBufferMinimal* buffer, int32_t depth) {
  (void)depth;
  // An array value without a record is written with count 0.
  return Put(buffer, eBuffer_S32, Number(0));
}

// ---------------------------------------------------------------------------

inline void SetUndefined(RValue* out) {
  out->v64 = 0;
  out->flags = 0;
  out->kind = VALUE_UNDEFINED;
}

// Reports at, the offset where the value began, rather than the place where the bytes ran out. It
// returns false so that ReadValue can leave with its result directly.
bool Truncated(RValue* out, IBufferMinimal* buffer, int32_t at) {
  Runtime_Error("RValue_ReadFromBuffer: value at offset %d runs past the end of the buffer (%d bytes)", at,
                buffer->GetSize());
  SetUndefined(out);
  return false;
}

// The sum is made in 64 bits so that it cannot overflow. At position 10 of 16 bytes, n = 4 gives
// 14 and passes, while n = 8 gives 18 and fails.
inline bool Has(IBufferMinimal* buffer, int32_t n) {
  return int64_t(buffer->GetPosition()) + n <= int64_t(buffer->GetSize());
}

inline bool IsKnownKind(uint32_t kind) { return kind <= VALUE_REF || kind == VALUE_UNSET; }

bool ReadValue(RValue* out, IBufferMinimal* buffer, int32_t depth);

bool ReadArray(RValue* out, IBufferMinimal* buffer, int32_t depth, int32_t at) {
  (void)depth;
  (void)at;
  SetUndefined(out);
  return false;
}

bool ReadValue(RValue* out, IBufferMinimal* buffer, int32_t depth) {
  // The old content of out is overwritten, not released. Clearing the whole payload matters for an
  // int32, which later sets only v32, and for kinds that carry no payload.
  out->v64 = 0;
  out->flags = 0;
  const int32_t at = buffer->GetPosition();
  if (!Has(buffer, 4)) return Truncated(out, buffer, at);
  RValue scratch = Number(0);
  buffer->Read(eBuffer_S32, &scratch);
  const uint32_t kind = uint32_t(scratch.v32);
  // This check has to come before the switch, whose default case accepts whatever kind reaches it.
  // The position is not moved back on failure, so it stays after the four bytes of the kind.
  if (!IsKnownKind(kind)) {
    Runtime_Error("RValue_ReadFromBuffer: unknown kind %u at offset %d", kind, at);
    SetUndefined(out);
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
      // Even an empty text has its NUL, so at least one byte must remain.
      if (!Has(buffer, 1)) return Truncated(out, buffer, at);
      char* text = buffer->ReadString();
      if (buffer->GetPosition() > buffer->GetSize()) {  // no NUL before the end
        MemoryManager_Free(text);
        return Truncated(out, buffer, at);
      }
      // RValue_SetString begins by releasing what out holds, and the kind has not been set yet on
      // this path, so it is given one that owns nothing.
      out->kind = VALUE_UNDEFINED;
      RValue_SetString(out, text);
      // The string record has its own copy by now, so the text from ReadString is freed here, as
      // it is on the failing path.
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
    default: out->kind = kind; return true;
  }
}

}  // namespace

bool RValue_WriteToBuffer(const RValue* value, IBufferMinimal* buffer) {
  if (!value || !buffer) return false;
  return WriteValue(value, buffer, 0);
}

// A null buffer still leaves out undefined. A null out returns before anything is read.
bool RValue_ReadFromBuffer(RValue* out, IBufferMinimal* buffer) {
  if (!out) return false;
  if (!buffer) {
    SetUndefined(out);
    return false;
  }
  return ReadValue(out, buffer, 0);
}

// Typed reads and writes of an in-memory buffer.
#include "Buffer/Buffer_Minimal.h"

#include <cmath>
#include <cstring>

#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"

// Moves single typed values between the value layer and a block of little-endian bytes. Write
// encodes a number into at most eight bytes, or points at its text, then checks the room and
// copies at the position; Read does the reverse. Both take widths from this size table, whose 0
// covers texts and unknown types alike, so each handles texts apart. The string and int32 helpers
// of the base class share one scratch value, which they free and reset after use. A failed read or
// write leaves position, size and used size as they were.
int32_t Buffer_SizeOfType(int32_t type) {
  switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
    case eBuffer_Bool: return 1;
    case eBuffer_U16:
    case eBuffer_S16:
    case eBuffer_F16: return 2;
    case eBuffer_U32:
    case eBuffer_S32:
    case eBuffer_F32: return 4;
    case eBuffer_F64:
    case eBuffer_U64: return 8;
    default: return 0;
  }
}

uint16_t FloatToHalf(double x) {
  const float f = float(x);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  const uint32_t e = (bits >> 23) & 0xFF;
  const uint32_t m = bits & 0x7FFFFF;
  // Every NaN becomes one quiet NaN that keeps the sign. Without this test the next line would
  // turn it into infinity.
  if (e == 0xFF && m) return uint16_t(sign | 0x7E00);
  // The exponent bias drops from 127 to 15, a difference of 112, so 143 would become 31, the
  // exponent reserved for infinity. Magnitudes from 65536 up end here.
  if (e >= 143) return uint16_t(sign | 0x7C00);
  const uint32_t rounded = (m & 0x1000) ? m + 0x2000 : m;
  // The parts are added, not or-ed, so a mantissa that rounds over carries into the exponent.
  // 65520 has e 142 and m 0x7FF000; the rounded mantissa gives 0x400 on top of 30 << 10, which is
  // 0x7C00, infinity.
  if (e >= 113) return uint16_t(sign + ((e - 112) << 10) + (rounded >> 13));
  const uint32_t shift = 126 - e;
  // Shifting a 32-bit value by 32 or more is undefined, so an e of 94 or less returns a signed
  // zero here.
  if (shift >= 32) return sign;
  return uint16_t(sign | ((rounded | 0x800000) >> shift));
}

uint32_t HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  uint32_t e = (half >> 10) & 0x1F;
  uint32_t m = half & 0x3FF;
  if (e == 0x1F) return sign | 0x7F800000 | (m << 13);
  if (e == 0) {
    if (m == 0) return sign;
    // A subnormal half is a normal float, so its top set bit is moved up to the implicit place,
    // with the exponent dropping once per shift. For m = 1 that takes ten shifts and e ends at
    // 103, which is 2^-24.
    e = 113;
    while (!(m & 0x400)) {
      m <<= 1;
      --e;
    }
    return sign | (e << 23) | ((m & 0x3FF) << 13);
  }
  return sign | ((e + 112) << 23) | (m << 13);
}

// ---------------------------------------------------------------------------

IBufferMinimal::IBufferMinimal() {
  // Read frees its result before filling it, so the scratch needs a valid kind before its first
  // use.
  m_scratch.v64 = 0;
  m_scratch.flags = 0;
  m_scratch.kind = VALUE_UNDEFINED;
}

int32_t IBufferMinimal::WriteString(const char* text) {
  RValue_SetString(&m_scratch, text ? text : "\x04");
  const int32_t status = Write(eBuffer_String, &m_scratch);
  RValue_Free(&m_scratch);
  // The next Read and the destructor free the scratch again, so it must not go on naming the text
  // just released.
  m_scratch.v64 = 0;
  m_scratch.kind = VALUE_UNDEFINED;
  return status;
}

char* IBufferMinimal::ReadString() {
  Read(eBuffer_String, &m_scratch);
  char* copy = nullptr;
  // Read's status is not needed: a failed read leaves a real number in the scratch, and the kind
  // test turns that into null. An empty string still gives a one-byte copy.
  const char* text = RValue_GetKind(&m_scratch) == VALUE_STRING ? RValue_GetCString(&m_scratch) : nullptr;
  if (text) {
    const size_t length = std::strlen(text);
    copy = static_cast<char*>(MemoryManager_Alloc(length + 1, __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, text, length + 1);
  }
  RValue_Free(&m_scratch);
  m_scratch.v64 = 0;
  m_scratch.kind = VALUE_UNDEFINED;
  return copy;
}

int32_t IBufferMinimal::ReadInt32() {
  // The status is dropped, so past the end the caller gets the conversion of the -3 that Read
  // leaves. Check the room first where that matters.
  Read(eBuffer_S32, &m_scratch);
  const int32_t n = Arg_GetInt32(&m_scratch, 0);
  RValue_Free(&m_scratch);
  m_scratch.v64 = 0;
  m_scratch.kind = VALUE_UNDEFINED;
  return n;
}

// ---------------------------------------------------------------------------

Buffer_Minimal::Buffer_Minimal(int32_t size, int32_t kind) : m_kind(kind == eBuffer_Grow ? eBuffer_Grow : eBuffer_Fixed) {
  if (size > 0) {
    m_pData = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(size), __FILE__, __LINE__, true));
    // The size is set only once the block exists, so a failed allocation acts as an empty buffer.
    if (m_pData) m_size = size;
  }
}

Buffer_Minimal::Buffer_Minimal(const void* bytes, int32_t size) : Buffer_Minimal(size, eBuffer_Fixed) {
  if (m_pData && bytes) std::memcpy(m_pData, bytes, size_t(m_size));
  // The given bytes count as used, while the position stays 0 so that reading starts at the first
  // of them.
  m_usedSize = m_size;
}

Buffer_Minimal::~Buffer_Minimal() {
  MemoryManager_Free(m_pData);
  RValue_Free(&m_scratch);
}

int32_t Buffer_Minimal::SeekStart(int32_t offset) {
  // Only the lower end is clamped. A position past the end makes Read fail, and makes Write grow
  // the buffer or report no room.
  m_position = offset < 0 ? 0 : offset;
  return m_position;
}

// A grow buffer of size s > 0 doubles until needed fits; an empty one starts
// at 4 bytes.
bool Buffer_Minimal::Grow(int64_t needed) {
  // The 64-bit size lets the doubling pass INT32_MAX without overflow. From 16 bytes with 40
  // needed it goes to 32, then 64.
  int64_t size = m_size > 0 ? int64_t(m_size) * 2 : 4;
  while (size < needed) size *= 2;
  if (size > INT32_MAX) {
    if (needed > INT32_MAX) return false;
    // Doubling from 2^30 overshoots the int32 range although the request may still fit, so the
    // size stops at the maximum instead of failing.
    size = INT32_MAX;
  }
  void* block = MemoryManager_Realloc(m_pData, size_t(size), __FILE__, __LINE__);
  if (!block) return false;
  m_pData = static_cast<uint8_t*>(block);
  // Clears the new part, so bytes skipped by a seek past the old end read as zero.
  std::memset(m_pData + m_size, 0, size_t(size - m_size));
  m_size = int32_t(size);
  return true;
}

namespace {
// Shifting the bytes out gives the same layout on any host: 0x1234 with n = 2 is stored as 34 12.
void PutLE(uint8_t* at, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) at[k] = uint8_t(v >> (8 * k));
}
uint64_t GetLE(const uint8_t* at, int n) {
  uint64_t v = 0;
  // The widening comes before the shift because a byte promotes only to int, too narrow for shifts
  // of 32 and more.
  for (int k = 0; k < n; ++k) v |= uint64_t(at[k]) << (8 * k);
  return v;
}
}  // namespace

int32_t Buffer_Minimal::Write(int32_t type, RValue* value) {
  if (type < eBuffer_U8 || type > eBuffer_Text) return eBufferStatus_Invalid;
  uint8_t bytes[8];
  const uint8_t* source = bytes;
  int64_t n = Buffer_SizeOfType(type);
  switch (type) {
    case eBuffer_U8:
    // Only the low byte is stored, so 300 becomes 44 and -1 becomes 0xFF; nothing saturates.
    case eBuffer_S8: PutLE(bytes, uint32_t(Arg_GetInt32(value, 0)), 1); break;
    case eBuffer_U16: PutLE(bytes, Arg_GetUInt32(value, 0), 2); break;
    case eBuffer_S16: PutLE(bytes, uint32_t(Arg_GetInt32(value, 0)), 2); break;
    case eBuffer_U32: PutLE(bytes, Arg_GetUInt32(value, 0), 4); break;
    case eBuffer_S32: PutLE(bytes, uint32_t(Arg_GetInt32(value, 0)), 4); break;
    case eBuffer_F16: PutLE(bytes, FloatToHalf(Arg_GetReal(value, 0)), 2); break;
    case eBuffer_F32: {
      const float f = Arg_GetFloat(value, 0);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      PutLE(bytes, bits, 4);
      break;
    }
    case eBuffer_F64: {
      const double d = Arg_GetReal(value, 0);
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      PutLE(bytes, bits, 8);
      break;
    }
    case eBuffer_Bool: bytes[0] = Arg_GetBool(value, 0) ? 1 : 0; break;
    case eBuffer_U64: PutLE(bytes, uint64_t(RValue_ToInt64(value)), 8); break;
    case eBuffer_String:
    case eBuffer_Text: {
      if (RValue_GetKind(value) == VALUE_STRING && !RValue_GetCString(value)) return eBufferStatus_Invalid;
      const char* text = Arg_GetString(value, 0);
      // The text is not copied into the local bytes; source points straight at it until the copy
      // below.
      source = reinterpret_cast<const uint8_t*>(text);
      n = int64_t(std::strlen(text)) + (type == eBuffer_String ? 1 : 0);
      break;
    }
    default: break;
  }
  const int64_t end = int64_t(m_position) + n;
  if (end > m_size) {
    if (m_kind != eBuffer_Grow || !Grow(end)) return eBufferStatus_NoRoom;
  }
  // An empty text without NUL has n = 0 and may meet a null block, which memcpy must not be given.
  if (n) std::memcpy(m_pData + m_position, source, size_t(n));
  m_position = int32_t(end);
  // Used size is a high-water mark: rewriting earlier bytes does not lower it.
  if (m_position > m_usedSize) m_usedSize = m_position;
  return eBufferStatus_Done;
}

int32_t Buffer_Minimal::Read(int32_t type, RValue* result) {
  RValue_Free(result);
  result->val = 0.0;
  result->kind = VALUE_REAL;
  if (m_position >= m_size) {
    result->val = -3.0;
    return eBufferStatus_Invalid;
  }
  // Both text types read up to a NUL, so two texts written without one come back joined.
  if (type == eBuffer_String || type == eBuffer_Text) {
    const uint8_t* start = m_pData + m_position;
    const void* nul = std::memchr(start, 0, size_t(m_size - m_position));
    // With no NUL the text runs to the end. Two such bytes at position 6 of 8 move the position to
    // 9, past the size, which lets a caller detect the missing NUL.
    const size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - start) : size_t(m_size - m_position);
    char* text = static_cast<char*>(MemoryManager_Alloc(length + 1, __FILE__, __LINE__, false));
    if (!text) return eBufferStatus_Invalid;
    std::memcpy(text, start, length);
    text[length] = '\0';
    RValue_SetString(result, text);
    MemoryManager_Free(text);
    // A text consumes the byte after it, even when that byte is past the end.
    m_position += int32_t(length) + 1;
    return eBufferStatus_Done;
  }
  const int32_t n = Buffer_SizeOfType(type);
  if (n == 0) return eBufferStatus_Invalid;
  if (int64_t(m_position) + n > m_size) {
    result->val = -3.0;
    return eBufferStatus_Invalid;
  }
  const uint64_t raw = GetLE(m_pData + m_position, n);
  m_position += n;
  switch (type) {
    case eBuffer_U8:
    case eBuffer_U16:
    case eBuffer_S32:
    case eBuffer_Bool: {
      int32_t v = type == eBuffer_Bool ? (raw != 0) : int32_t(uint32_t(raw));
      result->v64 = 0;
      result->v32 = v;
      result->kind = VALUE_INT32;
      break;
    }
    case eBuffer_S8:
    case eBuffer_S16:
      result->v64 = 0;
      // The narrowing cast brings the sign back: the byte 0xFF reads as -1, where an unsigned read
      // gives 255.
      result->v32 = type == eBuffer_S8 ? int32_t(int8_t(raw)) : int32_t(int16_t(raw));
      result->kind = VALUE_INT32;
      break;
    case eBuffer_U32:
    case eBuffer_U64:
      // A u32 above INT32_MAX does not fit an int32 value, hence the int64 kind. A u64 of 2^63 or
      // more comes out negative.
      result->v64 = int64_t(raw);
      result->kind = VALUE_INT64;
      break;
    case eBuffer_F16:
    case eBuffer_F32: {
      const uint32_t bits = type == eBuffer_F16 ? HalfToFloat(uint16_t(raw)) : uint32_t(raw);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      result->val = f;
      break;
    }
    case eBuffer_F64: {
      double d;
      std::memcpy(&d, &raw, sizeof d);
      result->val = d;
      break;
    }
    default: break;
  }
  return eBufferStatus_Done;
}

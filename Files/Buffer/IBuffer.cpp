// Buffers: typed and raw access, end-of-buffer rules, files, digests,
// compression, and the CRC-32 and half-float conversions beside them.
#include "Buffer/IBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_Hash.h"
#include "Base/Base_SaveArea.h"
#include "Code/Code_Convert.h"
#include "FileSystem/FileSystem.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Base64.h"

namespace {

// Held in 64 bits so that sums such as position plus count are compared with it before they are
// narrowed to int32_t.
constexpr int64_t kMaxBufferSize = kBuffer_MaxSize;

// x modulo m in 0 .. m - 1 (m > 0), for negative x too.
inline int64_t Mod(int64_t x, int64_t m) {
  // The C++ remainder takes the sign of x, so -3 % 10 is -3 and adding m gives 7.
  const int64_t r = x % m;
  return r < 0 ? r + m : r;
}

inline int64_t Clamp(int64_t x, int64_t lo, int64_t hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Frees what v held, so v must already be a valid value. The float cases of DecodeValue write only
// val and rely on the number kind set here.
inline void SetNumber(RValue* v, double x) {
  RValue_Free(v);
  v->flags = 0;
  RValue_InitReal(v, x);
}

// Frees nothing, unlike SetNumber, so v must hold no owned content; DecodeValue's callers run
// SetNumber first. Clearing v64 leaves no old bits in the half of the payload that v32 does not
// cover.
inline void SetInt32(RValue* v, int32_t n) {
  v->v64 = 0;
  v->v32 = n;
  v->kind = VALUE_INT32;
}

inline void SetInt64(RValue* v, int64_t n) {
  v->v64 = n;
  v->kind = VALUE_INT64;
}

// One value in the bytes of a data type.
struct EncodedValue {
  uint8_t bytes[8];
  // Points either at bytes in this same struct or at the text inside the encoded value. A copied
  // struct would still point into the first one, and the value must stay unchanged until the bytes
  // are used.
  const uint8_t* data;
  int64_t n;
};

// Encodes a value as the data type stores it. False for a type outside
// 1 .. 13 or a string value without text.
template <typename T>
inline void Put(EncodedValue* out, T v) {
  static_assert(sizeof(T) <= sizeof out->bytes);
  std::memcpy(out->bytes, &v, sizeof v);
}

// Fills out->bytes for the fixed-size types and points at the value's own text for the two text
// types. The size starts from Buffer_SizeOfType, which is 0 for texts and is replaced in their
// case.
bool EncodeValue(int32_t type, RValue* value, EncodedValue* out) {
  out->data = out->bytes;
  out->n = Buffer_SizeOfType(type);
  switch (type) {
    case eBuffer_U8:
    // One cast serves both signs because only the low 8 bits are stored: -1 and 255 both become
    // 0xFF.
    case eBuffer_S8: Put(out, uint8_t(Arg_GetInt32(value, 0))); break;
    case eBuffer_U16: Put(out, uint16_t(Arg_GetUInt32(value, 0))); break;
    case eBuffer_S16: Put(out, uint16_t(Arg_GetInt32(value, 0))); break;
    case eBuffer_U32: Put(out, Arg_GetUInt32(value, 0)); break;
    case eBuffer_S32: Put(out, Arg_GetInt32(value, 0)); break;
    case eBuffer_F16: Put(out, FloatToHalf(Arg_GetReal(value, 0))); break;
    case eBuffer_F32: Put(out, Arg_GetFloat(value, 0)); break;
    case eBuffer_F64: Put(out, Arg_GetReal(value, 0)); break;
    case eBuffer_Bool: Put(out, uint8_t(Arg_GetBool(value, 0) ? 1 : 0)); break;
    case eBuffer_U64: Put(out, RValue_ToInt64(value)); break;
    case eBuffer_String:
    case eBuffer_Text: {
      if (RValue_GetKind(value) == VALUE_STRING && !RValue_GetCString(value)) return false;
      const char* text = Arg_GetString(value, 0);
      out->data = reinterpret_cast<const uint8_t*>(text);
      // A string counts its NUL and a text does not: "abc" takes 4 bytes as eBuffer_String and 3
      // as eBuffer_Text.
      out->n = int64_t(std::strlen(text)) + (type == eBuffer_String ? 1 : 0);
      break;
    }
    default: return false;
  }
  return true;
}

// A little-endian value of type T at b.
template <typename T>
inline T Get(const uint8_t* b) {
  T v;
  // Copying rather than casting the pointer lets b have any address, as a Peek offset need not be
  // a multiple of the type's size.
  std::memcpy(&v, b, sizeof v);
  return v;
}

// The value of a (non-text) data type from its bytes; result is a number 0
// beforehand and stays so for a type without an entry.
void DecodeValue(int32_t type, const uint8_t* b, RValue* result) {
  switch (type) {
    case eBuffer_U8: SetInt32(result, b[0]); break;
    // The cast restores the sign that storing dropped: 0xFF reads as -1 here and as 255 for
    // eBuffer_U8.
    case eBuffer_S8: SetInt32(result, int8_t(b[0])); break;
    case eBuffer_U16: SetInt32(result, Get<uint16_t>(b)); break;
    case eBuffer_S16: SetInt32(result, Get<int16_t>(b)); break;
    // Given as a 64-bit integer because values from 2^31 up do not fit in an int32.
    case eBuffer_U32: SetInt64(result, Get<uint32_t>(b)); break;
    case eBuffer_S32: SetInt32(result, Get<int32_t>(b)); break;
    case eBuffer_F16: {
      const uint32_t bits = HalfToFloat(Get<uint16_t>(b));
      result->val = Get<float>(reinterpret_cast<const uint8_t*>(&bits));
      break;
    }
    case eBuffer_F32: result->val = Get<float>(b); break;
    case eBuffer_F64: result->val = Get<double>(b); break;
    case eBuffer_Bool: SetInt32(result, b[0] != 0 ? 1 : 0); break;
    // The top bit is taken as a sign, so eight bytes of 0xFF read back as -1.
    case eBuffer_U64: SetInt64(result, Get<int64_t>(b)); break;
    default: break;
  }
}

inline bool IsText(int32_t type) { return type == eBuffer_String || type == eBuffer_Text; }

// The bytes of a copy: count from a source offset to a destination offset,
// continuing at 0 past the end of either side when that side wraps.
struct CopyPlan {
  int64_t n;
  int64_t sourceOffset;
  int64_t d;
};

// The source side of a copy: the count (negative: the source length) and
// the start, reduced into the source (wrap) or clamped with the count clipped.
CopyPlan PlanSource(int32_t sourceLength, int32_t sourceOffset, int32_t count, bool sourceWrap) {
  // Needs sourceLength of at least 1. With length 10, offset 8 and count 5, a wrapping source
  // keeps the count and gives bytes 8, 9, 0, 1, 2, while a plain one is clipped to 2 bytes.
  CopyPlan plan{count < 0 ? sourceLength : count, sourceOffset, 0};
  if (sourceWrap) {
    plan.sourceOffset = Mod(sourceOffset, sourceLength);
  } else {
    // A negative offset moves to 0 without shortening the count: offset -3 with count 5 copies
    // bytes 0 to 4.
    plan.sourceOffset = Clamp(sourceOffset, 0, sourceLength - 1);
    plan.n = std::min<int64_t>(plan.n, sourceLength - plan.sourceOffset);
  }
  return plan;
}

// The destination side without growth: false when nothing can be copied.
bool PlanDest(int32_t destSize, int32_t destOffset, bool destWrap, CopyPlan* plan) {
  if (destSize < 1) return false;
  // Only the start is reduced here. The count stays whole, so a long copy may go round the
  // destination more than once and overwrite its own earlier bytes.
  if (destWrap) {
    plan->d = Mod(destOffset, destSize);
  } else {
    plan->d = std::max(destOffset, 0);
    if (plan->d >= destSize) return false;
    // Size 10, offset 7 and a count of 5 leave a count of 3.
    plan->n = std::min<int64_t>(plan->n, destSize - plan->d);
  }
  return true;
}

// Runs a planned copy; `owner` (may be null) lets its used size grow over
// each piece. The end offset.
int64_t RunCopy(uint8_t* dest, int32_t destSize, const uint8_t* source, int32_t sourceLength, CopyPlan plan,
                IBuffer* owner) {
  auto grow = [owner](int64_t end) {
    if (owner && end > owner->m_UsedSize) owner->m_UsedSize = int32_t(std::min<int64_t>(end, owner->m_Size));
  };
  // When neither side passes its end, one memmove does the work, and an overlap of source and
  // destination is harmless. A count of 0 also ends here and returns the start offset.
  if (plan.d + plan.n <= destSize && plan.sourceOffset + plan.n <= sourceLength) {
    if (plan.n > 0) std::memmove(dest + plan.d, source + plan.sourceOffset, size_t(plan.n));
    grow(plan.d + plan.n);
    return plan.d + plan.n;
  }
  for (int64_t left = plan.n; left > 0;) {
    // Both offsets are reduced at the top of the loop, not after a piece, so that a copy ending at
    // the destination's end returns destSize and not 0.
    plan.d %= destSize;
    plan.sourceOffset %= sourceLength;
    // Each piece stops at whichever end comes first. With destSize 8, d 6, source length 4, source
    // offset 3 and 5 bytes to copy, the pieces are 1, 1 and 3 bytes long and the result is 3.
    const int64_t piece = std::min({left, destSize - plan.d, sourceLength - plan.sourceOffset});
    std::memmove(dest + plan.d, source + plan.sourceOffset, size_t(piece));
    left -= piece;
    plan.d += piece;
    plan.sourceOffset += piece;
    grow(plan.d);
  }
  // The offset just past the last byte written (the end of the destination
  // when the copy ends exactly there).
  return plan.d;
}

// Gives the save and base64 calls a real pointer when there are no bytes to pass.
constexpr uint8_t kNoBytes[1] = {0};

}  // namespace

// ---------------------------------------------------------------------------
// Conversions and sizes.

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
    // The text types land here too, so 0 means "no fixed size" as well as "unknown type"; Peek
    // depends on this.
    default: return 0;
  }
}

// The result is a power of two from 1 to 512, which the address and position masks need. A request
// of 5 gives 8; 0, a negative number or a multiple of 512 gives 1.
int32_t Buffer_RoundAlignment(int32_t requested) {
  const int32_t wanted = requested % 512;
  int32_t alignment = 1;
  while (alignment < wanted) alignment <<= 1;
  return alignment;
}

uint16_t FloatToHalf(double x) {
  const float f = float(x);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Moves the sign from bit 31 to bit 15, where the half format keeps it.
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  const uint32_t e = (bits >> 23) & 0xFF;
  const uint32_t m = bits & 0x7FFFFF;
  // Every NaN becomes the one quiet NaN 0x7E00 with its sign; the payload is dropped.
  if (e == 0xFF && m) return uint16_t(sign | 0x7E00);
  // Exponent field 143 stands for 2^16, beyond the largest finite half (65504), so such values and
  // infinity itself become infinity.
  if (e >= 143) return uint16_t(sign | 0x7C00);
  // A half keeps the top 10 of 23 mantissa bits. Bit 0x1000 is the highest one dropped, and when
  // it is set, 0x2000 adds one unit to the last kept place. For 65520, e is 142 and m is 0x7FF000,
  // which rounds to 0x801000; 0x7800 + 0x400 is then 0x7C00, infinity.
  const uint32_t rounded = (m & 0x1000) ? m + 0x2000 : m;
  // A carry out of the mantissa raises the exponent; from exponent 142 it
  // reaches infinity (0x7C00) exactly.
  if (e >= 113) return uint16_t(sign + ((e - 112) << 10) + (rounded >> 13));
  // Below exponent 113 the result is a subnormal half, counted in units of 2^-24, with the leading
  // 1 written out as 0x800000. For 2^-15, e is 112 and shift is 14, so 0x800000 >> 14 gives 0x200,
  // which is 512 units.
  const uint32_t shift = 126 - e;
  // Shifting a 32-bit value by 32 or more is undefined in C++, so these tiny inputs return a
  // signed zero early.
  if (shift >= 32) return sign;
  return uint16_t(sign | ((rounded | 0x800000) >> shift));
}

// Returns the bits of a float, not a number; DecodeValue reinterprets them. Every half has an
// exact float, so nothing is rounded.
uint32_t HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  uint32_t e = (half >> 10) & 0x1F;
  uint32_t m = half & 0x3FF;
  // The all-ones exponent maps to the float's all-ones exponent, so infinity stays infinity and a
  // NaN keeps its payload.
  if (e == 0x1F) return sign | 0x7F800000 | (m << 13);
  if (e == 0) {
    if (m == 0) return sign;
    // A subnormal half is normalised: m shifts left until its leading 1 reaches bit 0x400, and e
    // drops by one per shift. The smallest half, 0x0001, takes 10 shifts, so e ends at 103, which
    // is 2^-24.
    e = 113;
    while (!(m & 0x400)) {
      m <<= 1;
      --e;
    }
    return sign | (e << 23) | ((m & 0x3FF) << 13);
  }
  // The two exponent biases, 127 and 15, differ by 112: 0x3C00 has e = 15, which becomes 127, the
  // float 1.0.
  return sign | ((e + 112) << 23) | (m << 13);
}

// ---------------------------------------------------------------------------
// Construction.

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment)
    : m_Alignment(Buffer_RoundAlignment(alignment)), m_Type(kind) {
  m_Scratch.flags = 0;
  RValue_InitReal(&m_Scratch, 0.0);
  // A size out of range makes an empty buffer instead of failing, so a caller has to look at
  // m_Size.
  if (size < 0 || size > kMaxBufferSize) size = 0;
  // The alignment is added as spare room: moving the start up to an aligned address skips at most
  // m_Alignment - 1 bytes, and size bytes still follow it.
  const int32_t storage = size + m_Alignment;
  m_pRawData = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(storage), __FILE__, __LINE__, true));
  if (!m_pRawData) return;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(m_pRawData);
  // Rounds the address up to a multiple of the alignment. With alignment 16, a block at 0x1005
  // gets its data at 0x1010, 11 bytes in.
  m_pData = m_pRawData + (((raw + uintptr_t(m_Alignment) - 1) & ~uintptr_t(m_Alignment - 1)) - raw);
  m_StorageSize = storage;
  m_Size = size;
}

IBuffer::IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns)
    : m_pRawData(static_cast<uint8_t*>(memory)),
      m_pData(static_cast<uint8_t*>(memory)),
      m_Size(memory && size > 0 ? size : 0),
      m_Alignment(Buffer_RoundAlignment(alignment)),
      m_Type(kind),
      m_OwnsStorage(owns) {
  // Adopted memory is used from its first byte with no spare room. The alignment then applies to
  // positions only, not to the address.
  m_StorageSize = m_Size;
  m_Scratch.flags = 0;
  RValue_InitReal(&m_Scratch, 0.0);
}

IBuffer::IBuffer() {
  m_Scratch.flags = 0;
  RValue_InitReal(&m_Scratch, 0.0);
}

IBuffer::~IBuffer() {
  // The raw pointer is the one to free, since m_pData may lie some bytes inside the block. Memory
  // taken over with owns false is left to its owner.
  if (m_OwnsStorage) MemoryManager_Free(m_pRawData);
  m_pRawData = nullptr;
  m_pData = nullptr;
  m_Size = 0;
  m_StorageSize = 0;
  m_UsedSize = 0;
  RValue_Free(&m_Scratch);
}

// ---------------------------------------------------------------------------
// Helpers.

void IBuffer::GrowUsed(int64_t end) {
  // The used size only rises here and stays within m_Size. Resize is where it can fall.
  if (end > m_UsedSize) m_UsedSize = int32_t(std::min<int64_t>(end, m_Size));
}

// Moves the position up to the next multiple of the alignment, counted along the whole stream and
// not within one pass of a wrap buffer. The new position is kept even when the result is false, so
// a refused read or write may still have moved it.
bool IBuffer::AlignPosition(bool forWrite) {
  const int64_t a = m_Alignment;
  // m_WrapPhase is how far earlier passes have shifted the alignment grid. With size 10 and
  // alignment 4, one full pass leaves phase 2, so position 0 is stream byte 10; it rounds to byte
  // 12, which is position 2.
  const int64_t p = ((int64_t(m_Position) + m_WrapPhase + a - 1) & ~(a - 1)) - m_WrapPhase;
  if (p > INT32_MAX) return false;
  m_Position = int32_t(p);
  if (p < m_Size) return true;
  if (m_Type == eBuffer_Wrap) {
    // An empty wrap buffer has no pass to wrap into.
    if (m_Size <= 0) return false;
    const int64_t passes = p / m_Size;
    // Both factors are reduced modulo the alignment first, which keeps the product small without
    // changing the remainder. With size 10, alignment 4, phase 0 and position 9, p is 12: one
    // pass, phase 2, position 2.
    m_WrapPhase = int32_t((m_WrapPhase + (passes % a) * (m_Size % a)) % a);
    m_Position = int32_t(p - passes * m_Size);
    return true;
  }
  // At or past the end, only a write to a growing buffer may go on, as Write can still extend the
  // storage. Reads and the other kinds stop here.
  return forWrite && m_Type == eBuffer_Grow;
}

// Applies fn(destination, n) to the pieces of a range that continues at 0
// past the end, letting the used size grow over each piece.
template <typename Fn>
static void ForEachWrappedPiece(IBuffer* b, int64_t offset, int64_t n, Fn fn) {
  // Needs m_Size above 0, since Mod divides by it. A range longer than the buffer goes round
  // again, so a write keeps the last bytes given.
  int64_t at = Mod(offset, b->m_Size);
  while (n > 0) {
    const int64_t piece = std::min<int64_t>(n, b->m_Size - at);
    fn(b->m_pData + at, piece);
    if (at + piece > b->m_UsedSize) b->m_UsedSize = int32_t(at + piece);
    n -= piece;
    at = 0;
  }
}

// A null bytes pointer writes zeros, which Fill uses for its gaps.
void IBuffer::StoreWrapped(int64_t offset, const uint8_t* bytes, int64_t n) {
  if (m_Size <= 0) return;
  // bytes is captured by reference so that the source pointer moves on from one piece to the next;
  // by value, each piece would start again at the first byte.
  ForEachWrappedPiece(this, offset, n, [&bytes](uint8_t* to, int64_t piece) {
    if (bytes) {
      std::memcpy(to, bytes, size_t(piece));
      bytes += piece;
    } else {
      std::memset(to, 0, size_t(piece));
    }
  });
}

// The caller must make sure that m_Size is above 0. A buffer shorter than n repeats: with size 3,
// four bytes from offset 1 are bytes 1, 2, 0, 1.
void IBuffer::FetchWrapped(int64_t offset, uint8_t* bytes, int64_t n) const {
  int64_t at = Mod(offset, m_Size);
  for (int64_t k = 0; k < n; ++k) {
    bytes[k] = m_pData[at];
    if (++at == m_Size) at = 0;
  }
}

bool IBuffer::GrowFor(int64_t needed) {
  if (needed > kMaxBufferSize) return false;
  // Doubling keeps repeated small writes from reallocating each time: from size 100, a need of 350
  // goes through 200 to 400. An empty buffer starts at 4, since doubling 0 would not end.
  int64_t size = m_Size > 0 ? int64_t(m_Size) * 2 : 4;
  while (size < needed) size *= 2;
  if (size > kMaxBufferSize) size = kMaxBufferSize;
  Resize(int32_t(size));
  // Resize returns the used size, not success, so the size itself is tested. It stays too small
  // when the buffer is pinned or the allocation fails.
  return m_Size >= needed;
}

// Fits a range to the used bytes, and a negative size means all of them. With 10 used bytes,
// offset 7 and size -1 become offset 7 and size 3; with none used, both become 0.
void IBuffer::UsedRange(int32_t* offset, int32_t* size) const {
  const int64_t used = m_UsedSize;
  const int64_t o = Clamp(*offset, 0, std::max<int64_t>(used - 1, 0));
  int64_t n = *size < 0 ? used : *size;
  n = Clamp(n, 0, used - o);
  *offset = int32_t(o);
  *size = int32_t(n);
}

void IBuffer::ReleaseScratch() {
  RValue_Free(&m_Scratch);
  m_Scratch.flags = 0;
  // Leaves a valid value that owns nothing, so the next use and the destructor's RValue_Free do
  // not free the text again.
  RValue_InitUndefined(&m_Scratch);
}

// Moves the position of a wrap buffer by n, continuing at 0 and advancing the
// phase at each end.
static void AdvanceWrapped(IBuffer* b, int64_t n) {
  // Needs m_Size above 0, and the phase arithmetic must match AlignPosition's. With size 10,
  // alignment 4 and position 8, advancing by 4 gives position 2 and adds 2 to the phase. Reaching
  // the end exactly counts as a pass and gives position 0.
  int64_t p = int64_t(b->m_Position) + n;
  if (p >= b->m_Size) {
    const int64_t passes = p / b->m_Size;
    const int64_t a = b->m_Alignment;
    b->m_WrapPhase = int32_t((b->m_WrapPhase + (passes % a) * (b->m_Size % a)) % a);
    p -= passes * b->m_Size;
  }
  b->m_Position = int32_t(p);
}

// ---------------------------------------------------------------------------
// Typed access.

int32_t IBuffer::Write(int32_t type, RValue* value) {
  // Alignment comes before encoding, so a value that cannot be encoded leaves the position aligned
  // but writes nothing.
  if (!AlignPosition(true)) return eBufferStatus_NoRoom;
  EncodedValue e;
  if (!EncodeValue(type, value, &e)) return eBufferStatus_Invalid;
  const int64_t end = int64_t(m_Position) + e.n;
  if (m_Type == eBuffer_Wrap) {
    StoreWrapped(m_Position, e.data, e.n);
    AdvanceWrapped(this, e.n);
    return eBufferStatus_Done;
  }
  if (end > m_Size && (m_Type != eBuffer_Grow || !GrowFor(end))) return eBufferStatus_NoRoom;
  // m_pData is read only after GrowFor, because Resize replaces the storage.
  if (e.n > 0) std::memcpy(m_pData + m_Position, e.data, size_t(e.n));
  // Set from end, computed before any growth, because Resize puts the position back to 0 when it
  // is not below the new size.
  m_Position = int32_t(end);
  GrowUsed(end);
  return eBufferStatus_Done;
}

int32_t IBuffer::Read(int32_t type, RValue* result) {
  // The result is a valid number on every path: 0 at first, and -3 when the read starts or runs
  // past the end.
  SetNumber(result, 0.0);
  if (!AlignPosition(false)) {
    result->val = -3.0;
    return eBufferStatus_Invalid;
  }
  // Texts have no size to check ahead, so they leave before the fixed-size path. If the position
  // this leaves is at or past the size, the next read's AlignPosition wraps or refuses it.
  if (IsText(type)) {
    // A text value consumes the byte after it, with or without a NUL there.
    m_Position = int32_t(m_Position + ReadTextAt(this, m_Position, result) + 1);
    return eBufferStatus_Done;
  }
  if (type < eBuffer_U8 || type > eBuffer_Text) return eBufferStatus_Invalid;
  const int32_t n = Buffer_SizeOfType(type);
  if (m_Type == eBuffer_Wrap) {
    // Eight bytes hold the largest fixed-size type. The value is gathered here first because it
    // may straddle the end of the buffer.
    uint8_t bytes[8];
    FetchWrapped(m_Position, bytes, n);
    AdvanceWrapped(this, n);
    DecodeValue(type, bytes, result);
    return eBufferStatus_Done;
  }
  // The whole value must fit. A u32 at position 8 of a 10-byte buffer gives -3 and the position
  // stays at 8.
  if (int64_t(m_Position) + n > m_Size) {
    result->val = -3.0;
    return eBufferStatus_Invalid;
  }
  DecodeValue(type, m_pData + m_Position, result);
  m_Position += n;
  return eBufferStatus_Done;
}

// Writes raw bytes at the position as it stands, without alignment. Only a growing buffer can take
// a block that passes the end; a wrap buffer refuses it.
int32_t IBuffer::WriteBlock(int32_t type, const void* source, int32_t count) {
  if (type != eBuffer_U8) return eBufferStatus_WrongType;
  if (count < 0 || (count > 0 && !source)) return eBufferStatus_Invalid;
  const int64_t end = int64_t(m_Position) + count;
  if (end > m_Size) {
    if (m_Type != eBuffer_Grow || end > kMaxBufferSize) return eBufferStatus_NoRoom;
    // Takes the larger of double the size and the exact need: with size 100 and position 90, 50
    // bytes give 200 and 500 bytes give 590. The need was checked against the maximum above, so
    // the cap cannot fall below it.
    Resize(int32_t(std::min<int64_t>(std::max<int64_t>(int64_t(m_Size) * 2, end), kMaxBufferSize)));
    if (end > m_Size) return eBufferStatus_NoRoom;
  }
  if (count > 0) std::memcpy(m_pData + m_Position, source, size_t(count));
  m_Position = int32_t(end);
  GrowUsed(end);
  return eBufferStatus_Done;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset) {
  // Negative offsets count as 0 from the start and from the end; the relative case uses the signed
  // offset.
  const int32_t o = std::max(offset, 0);
  switch (base) {
    case eBufferSeek_Start:
      m_Position = o;
      // An absolute seek begins a new count of passes, so the alignment grid starts again at
      // offset 0.
      m_WrapPhase = 0;
      break;
    case eBufferSeek_Relative: {
      int64_t p = int64_t(m_Position) + offset;
      if (m_Type == eBuffer_Wrap && m_Size > 0) {
        const int64_t a = m_Alignment;
        if (p < 0) {
          // Rounds up to the number of passes stepped back over. With size 10, position 3 and
          // offset -5, p is -2, passes is 1 and the position becomes 8. The phase moves back by
          // the same passes, and Mod keeps it from going negative.
          const int64_t passes = (-p + m_Size - 1) / m_Size;
          m_WrapPhase = int32_t(Mod(m_WrapPhase - (passes % a) * (m_Size % a), a));
          p += passes * m_Size;
        } else if (p >= m_Size) {
          // AdvanceWrapped starts from the old position and sets the new one itself, so the break
          // must skip the assignment of p below.
          AdvanceWrapped(this, offset);
          break;
        }
      } else {
        // The limit is the int32_t range, not the size. A position past the end is kept: a typed
        // read there fails, and a write to a growing buffer extends the storage up to it.
        p = Clamp(p, 0, INT32_MAX);
      }
      m_Position = int32_t(p);
      break;
    }
    case eBufferSeek_End:
      // The offset counts back from the end: size 10 and offset 3 give 7, and an offset above the
      // size gives 0.
      m_Position = m_Size - std::min(m_Size, o);
      m_WrapPhase = 0;
      break;
    default: break;
  }
  return m_Position;
}

// Reads at an offset without moving the position or aligning. An offset out of range returns
// before result is touched, so the caller's old value stays.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* result) {
  if (offset < 0) return;
  const int32_t n = Buffer_SizeOfType(type);
  int64_t at = offset;
  if (m_Type == eBuffer_Wrap) {
    if (m_Size <= 0) return;
    // n is 0 for a text, so a text offset equal to m_Size passes this test while a fixed-size
    // value must fit whole.
    at %= m_Size;
  } else if (at > int64_t(m_Size) - n) {
    return;
  }
  SetNumber(result, 0.0);
  if (IsText(type)) {
    ReadTextAt(this, at, result);
    return;
  }
  if (n == 0) return;
  if (m_Type == eBuffer_Wrap) {
    uint8_t bytes[8];
    FetchWrapped(at, bytes, n);
    DecodeValue(type, bytes, result);
  } else {
    DecodeValue(type, m_pData + at, result);
  }
}

// Writes at an offset without moving the position, aligning or growing. Outside a wrap buffer, a
// value that does not fit whole is not written at all.
void IBuffer::Poke(int32_t offset, int32_t type, RValue* value) {
  if (offset < 0 || type < eBuffer_U8 || type > eBuffer_Text) return;
  EncodedValue e;
  if (!EncodeValue(type, value, &e)) return;
  if (m_Type == eBuffer_Wrap) {
    StoreWrapped(offset, e.data, e.n);
    return;
  }
  // The size is subtracted on the right rather than added to the offset, and in 64 bits, so a
  // large offset cannot overflow.
  if (offset > int64_t(m_Size) - e.n) return;
  if (e.n > 0) std::memcpy(m_pData + offset, e.data, size_t(e.n));
  GrowUsed(offset + e.n);
}

// ---------------------------------------------------------------------------
// Raw access.

int32_t IBuffer::WriteBytes(const void* source, int32_t elementSize, int32_t count) {
  const int64_t total = int64_t(elementSize) * count;
  if (total <= 0 || !source) {
    // An empty write still raises the used size to the current position, for instance after a seek
    // forward.
    GrowUsed(m_Position);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(source);
  if (m_Type == eBuffer_Grow) {
    const int64_t q = std::max(m_Position, 0);
    if (q + total > m_Size) {
      if (q + total > kMaxBufferSize) return 0;
      // Grows to exactly the bytes needed, without doubling as GrowFor does. Here the write is all
      // or nothing, whereas a fixed buffer takes what fits.
      Resize(int32_t(q + total));
      if (q + total > m_Size) return 0;
    }
    std::memcpy(m_pData + q, bytes, size_t(total));
    m_Position = int32_t(q + total);
    GrowUsed(m_Position);
    return int32_t(total);
  }
  if (m_Size < 1) return 0;
  if (m_Type == eBuffer_Wrap) {
    const int64_t start = Mod(m_Position, m_Size);
    StoreWrapped(start, bytes, total);
    m_Position = int32_t((start + total) % m_Size);
    return int32_t(total);
  }
  const int64_t q = std::max(m_Position, 0);
  if (q >= m_Size) return 0;
  // With size 10 and position 8, a 5-byte write stores 2 bytes and returns 2.
  const int64_t n = std::min<int64_t>(total, m_Size - q);
  std::memcpy(m_pData + q, bytes, size_t(n));
  m_Position = int32_t(q + n);
  GrowUsed(m_Position);
  return int32_t(n);
}

// Returns the number of bytes copied. The limit is m_Size, not the used size, so bytes not yet
// written can be read. A wrap buffer delivers the full amount, repeating its content if need be.
int32_t IBuffer::ReadBytes(void* dest, int32_t elementSize, int32_t count) {
  const int64_t total = int64_t(elementSize) * count;
  if (total <= 0 || !dest || m_Size < 1) return 0;
  auto* bytes = static_cast<uint8_t*>(dest);
  if (m_Type == eBuffer_Wrap) {
    int64_t at = Mod(m_Position, m_Size);
    for (int64_t left = total; left > 0;) {
      const int64_t piece = std::min<int64_t>(left, m_Size - at);
      std::memcpy(bytes, m_pData + at, size_t(piece));
      bytes += piece;
      left -= piece;
      at = (at + piece) % m_Size;
    }
    m_Position = int32_t(at);
    return int32_t(total);
  }
  const int64_t q = std::max(m_Position, 0);
  if (q >= m_Size) return 0;
  const int64_t n = std::min<int64_t>(total, m_Size - q);
  std::memcpy(bytes, m_pData + q, size_t(n));
  m_Position = int32_t(q + n);
  return int32_t(n);
}

int32_t IBuffer::WriteString(const char* text) {
  // Going through the scratch value gives the text the alignment, growth and wrapping of Write.
  // The "\x04" text stands for a null pointer.
  RValue_SetString(&m_Scratch, text ? text : "\x04");
  const int32_t status = Write(eBuffer_String, &m_Scratch);
  ReleaseScratch();
  return status;
}

// Returns a copy made with MemoryManager_StrDup, which the caller must release. A failed read
// leaves a number in the scratch value, and the result is then null.
char* IBuffer::ReadString() {
  Read(eBuffer_String, &m_Scratch);
  char* copy = nullptr;
  const char* text = RValue_GetKind(&m_Scratch) == VALUE_STRING ? RValue_GetCString(&m_Scratch) : nullptr;
  // The copy has to be made before ReleaseScratch, which frees the text it is made from.
  if (text) copy = MemoryManager_StrDup(text);
  ReleaseScratch();
  return copy;
}

// ---------------------------------------------------------------------------
// Files.

bool IBuffer::Save(const char* name, int32_t offset, int32_t size) {
  if (!name || !name[0]) return false;
  UsedRange(&offset, &size);
  return LoadSave_WriteSaveFile(name, size > 0 ? m_pData + offset : kNoBytes, size);
}

bool IBuffer::Load(const char* name, int32_t sourceOffset, int32_t sourceSize, int32_t destOffset) {
  if (!name || !name[0]) return false;
  if (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return false;
  char path[kLoadSave_PathSize];
  path[0] = '\0';
  // The save area is looked at first, so a saved file hides a bundled one of the same name. If
  // neither exists, path stays empty and the load fails.
  if (LoadSave_SaveFileExists(name)) {
    LoadSave_ResolveSavePath(path, sizeof path, name);
  } else if (LoadSave_BundleFileExists(name)) {
    LoadSave_ResolveBundlePath(path, sizeof path, name);
  }
  int64_t length = 0;
  const int fd = path[0] ? FileSystem_OpenRead(path, &length) : -1;
  if (fd < 0) return false;
  bool ok = true;
  // An empty file counts as loaded and leaves the buffer as it was.
  if (length > 0) {
    // Only the part asked for is read: a file of any size gives a part.
    const int64_t offset = Clamp(sourceOffset, 0, length - 1);
    // A 100-byte file with offset 90 and size 50 gives 10 bytes.
    const int64_t count = std::min<int64_t>(sourceSize < 0 ? length : sourceSize, length - offset);
    if (count > kMaxBufferSize) {
      g_pDebugConsole->Output("Error! %lld bytes of '%s' are more than a buffer may take\n",
                              static_cast<long long>(count), path);
      ok = false;
    } else if (count > 0) {
      auto* part = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(count), __FILE__, __LINE__, false));
      const int64_t got = part ? int64_t(FileSystem_ReadFullAt(fd, offset, part, size_t(count))) : 0;
      if (got > 0) {
        // The copy uses the bytes really read, not the count asked for, so a short read does not
        // bring in unset memory. The source offset is 0 because part already begins at the
        // requested place.
        IBuffer_CopyFromMemory(this, part, int32_t(got), 0, int32_t(got), destOffset, m_Type == eBuffer_Grow,
                               m_Type == eBuffer_Wrap, true);
      }
      MemoryManager_Free(part);
      ok = part != nullptr;
    }
  }
  FileSystem_Close(fd);
  return ok;
}

// ---------------------------------------------------------------------------
// Base64.

namespace {

inline bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The bytes a base64 text decodes to, or -1 when it is not base64: a
// character outside the alphabet, a lone last character, or padding that is
// not "=" or "==" at the very end of a whole group.
int64_t Base64_CheckedLength(const char* text) {
  if (!text) return -1;
  int64_t k = 0;
  while (IsBase64Char(text[k])) ++k;
  int64_t pad = 0;
  while (text[k + pad] == '=') ++pad;
  if (text[k + pad] != '\0' || k % 4 == 1 || pad > 2 || (pad > 0 && (k + pad) % 4 != 0)) return -1;
  // A whole group of 4 characters gives 3 bytes, and a tail of 2 or 3 characters gives 1 or 2.
  // "QUI=" has k = 3 and gives 2; "QUI" without its padding gives the same.
  return k / 4 * 3 + (k % 4 == 0 ? 0 : k % 4 - 1);
}

}  // namespace

void IBuffer::Base64Encode(RValue* result, int32_t offset, int32_t size) {
  UsedRange(&offset, &size);
  // Room for the padded text and its NUL: 4 bytes need 8 characters and a NUL, and 16 / 3 + 4 is
  // 9.
  const int64_t capacity = int64_t(size) * 4 / 3 + 4;
  char* text = static_cast<char*>(MemoryManager_Alloc(size_t(capacity), __FILE__, __LINE__, false));
  if (!text) return;
  base64_encode(size > 0 ? m_pData + offset : kNoBytes, size, text, int32_t(capacity));
  RValue_SetString(result, text);
  MemoryManager_Free(text);
}

bool IBuffer::Base64Decode(const char* text, int32_t destOffset, int32_t count) {
  // A length of 0 is refused along with -1, so an empty text returns false.
  const int64_t length = Base64_CheckedLength(text);
  if (length <= 0 || length > kMaxBufferSize) return false;
  auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(length), __FILE__, __LINE__, true));
  if (!block) return false;
  base64_decode(text, int32_t(length), block, false);
  IBuffer_CopyFromMemory(this, block, int32_t(length), 0, count, destOffset, m_Type == eBuffer_Grow || m_Size == 0,
                         m_Type == eBuffer_Wrap, false);
  MemoryManager_Free(block);
  return true;
}

// ---------------------------------------------------------------------------
// Digests over a range of the whole buffer.

// Feeds the pieces of the range to fn; false for a buffer of size 0.
template <typename Fn>
static bool ForDigestRange(const IBuffer* b, int32_t offset, int32_t size, Fn fn) {
  // An empty buffer has no digest, and its callers then leave their result untouched. The check
  // also keeps Mod from dividing by 0.
  if (b->m_Size <= 0) return false;
  int64_t n = size < 0 ? b->m_Size : size;
  // A wrap range is not clipped: size 10, offset 8 and a count of 5 feed 2 bytes and then 3, and a
  // count above the size feeds some bytes again.
  if (b->m_Type == eBuffer_Wrap) {
    int64_t at = Mod(offset, b->m_Size);
    while (n > 0) {
      const int64_t piece = std::min<int64_t>(n, b->m_Size - at);
      fn(b->m_pData + at, piece);
      n -= piece;
      at = 0;
    }
  } else {
    const int64_t at = Clamp(offset, 0, b->m_Size - 1);
    n = std::min<int64_t>(n, b->m_Size - at);
    fn(b->m_pData + at, n);
  }
  return true;
}

void IBuffer::MD5(RValue* result, int32_t offset, int32_t size) {
  MD5Context ctx;
  MD5_Init(&ctx);
  if (!ForDigestRange(this, offset, size, [&ctx](const uint8_t* p, int64_t n) { MD5_Update(&ctx, p, uint32_t(n)); }))
    return;
  MD5_Final(&ctx);
  // An MD5 digest is 16 bytes, so its text is 32 hexadecimal digits and a NUL.
  char text[33];
  MD5_DigestText(&ctx, text);
  RValue_SetString(result, text);
}

void IBuffer::SHA1(RValue* result, int32_t offset, int32_t size) {
  SHA1Context ctx;
  SHA1_Init(&ctx);
  if (!ForDigestRange(this, offset, size, [&ctx](const uint8_t* p, int64_t n) { SHA1_Update(&ctx, p, int32_t(n)); }))
    return;
  SHA1_Final(&ctx);
  // A SHA-1 digest is 20 bytes, so its text is 40 hexadecimal digits and a NUL.
  char text[41];
  SHA1_DigestText(&ctx, text);
  RValue_SetString(result, text);
}

void IBuffer::CRC32(RValue* result, int32_t offset, int32_t size) {
  Hash_InitCRC32Table();
  // The register starts with all bits set and is carried from piece to piece. It is returned as it
  // stands, with no final inversion applied here.
  uint32_t reg = 0xFFFFFFFFu;
  if (!ForDigestRange(this, offset, size,
                      [&reg](const uint8_t* p, int64_t n) { reg = Hash_CRC32Update(reg, p, size_t(n)); }))
    return;
  SetNumber(result, double(reg));
}

// ---------------------------------------------------------------------------
// Size, copies and fills.

int32_t IBuffer::Resize(int32_t newSize) {
  // Every refusal returns the unchanged used size, so callers that need the room compare m_Size
  // afterwards.
  if (newSize < 0 || newSize > kMaxBufferSize) return m_UsedSize;
  if (m_PinCount.load() > 0) {
    g_pDebugConsole->Output("buffer_resize: the buffer can't be resized while a sound plays from it\n");
    return m_UsedSize;
  }
  const int32_t storage = newSize + m_Alignment;
  auto* raw = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(storage), __FILE__, __LINE__, true));
  // The old block is still in place at this point, so a failed allocation loses no data.
  if (!raw) return m_UsedSize;
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  uint8_t* data = raw + (((address + uintptr_t(m_Alignment) - 1) & ~uintptr_t(m_Alignment - 1)) - address);
  const int32_t keep = std::min(m_Size, newSize);
  if (keep > 0) std::memcpy(data, m_pData, size_t(keep));
  // Memory the buffer did not own is left alone. The replacement is its own, so m_OwnsStorage
  // turns true from here on.
  if (m_OwnsStorage) MemoryManager_Free(m_pRawData);
  m_pRawData = raw;
  m_pData = data;
  m_OwnsStorage = true;
  m_StorageSize = storage;
  m_Size = newSize;
  // A position no longer inside the buffer goes back to the start, and its phase with it.
  if (m_Position >= newSize) {
    m_Position = 0;
    m_WrapPhase = 0;
  }
  // Used bytes that were cut off no longer count: 50 used bytes resized to 20 leave 20.
  m_UsedSize = std::min(std::max(m_UsedSize, m_Position), newSize);
  return m_UsedSize;
}

void IBuffer::Copy(int32_t sourceOffset, int32_t size, IBuffer* dest, int32_t destOffset) {
  if (!dest) return;
  // Stops for a size of 0, and for a positive size whose offset is at or past the used bytes.
  if (std::min<int64_t>(size, int64_t(m_UsedSize) - std::min(sourceOffset, m_UsedSize)) == 0) return;
  const bool resize = dest->m_Type == eBuffer_Grow || dest->m_Size == 0;
  if (dest == this) {
    // Growing the destination would free the bytes being read: copy from a
    // snapshot.
    if (m_Size < 1) return;
    auto* snapshot = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(m_Size), __FILE__, __LINE__, false));
    if (!snapshot) return;
    std::memcpy(snapshot, m_pData, size_t(m_Size));
    IBuffer_CopyFromMemory(dest, snapshot, m_Size, sourceOffset, size, destOffset, resize,
                           dest->m_Type == eBuffer_Wrap, m_Type == eBuffer_Wrap);
    MemoryManager_Free(snapshot);
    return;
  }
  IBuffer_CopyFromMemory(dest, m_pData, m_Size, sourceOffset, size, destOffset, resize, dest->m_Type == eBuffer_Wrap,
                         m_Type == eBuffer_Wrap);
}

void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, RValue* value, int32_t stride, bool zeroGaps) {
  if (m_Size <= 0 || type < eBuffer_U8 || type > eBuffer_Text) return;
  EncodedValue e;
  if (!EncodeValue(type, value, &e)) return;
  int64_t n = e.n;
  // An empty text has nothing to repeat (and would never advance).
  if (n <= 0) return;
  int64_t total = size < 0 ? m_Size : size;
  int64_t at = offset;
  if (m_Type == eBuffer_Wrap) {
    at = Mod(at, m_Size);
  } else {
    if (at < 0 || at >= m_Size) return;
    total = std::min<int64_t>(total, m_Size - at);
  }
  const bool strideMode = stride > 0;
  // A stride shorter than the value cuts the value: 8 bytes with stride 4 write only the first 4
  // each time.
  if (strideMode && n > stride) n = stride;
  // Strides are counted from where the fill begins, while alignment is counted from offset 0.
  const int64_t origin = at;
  const int64_t end = at + total;
  const int64_t a = m_Alignment;
  // True when a value belongs at the current place and still fits whole. Without a stride, an
  // unaligned start begins with a gap instead.
  bool due = n <= total && (strideMode || at % a == 0);
  for (int64_t done = 0; done < total;) {
    if (due) {
      StoreWrapped(at, e.data, n);
      done += n;
      at += n;
      due = false;
      continue;
    }
    // The next place for a value. With origin 2, stride 4 and a 2-byte value just written, at is 4
    // and next is 2 + (2 + 3) / 4 * 4 = 6.
    const int64_t next = strideMode ? origin + (at - origin + stride - 1) / stride * stride : (at + a - 1) & ~(a - 1);
    const int64_t gap = std::min(end, next) - at;
    if (gap > 0) {
      if (zeroGaps) {
        StoreWrapped(at, nullptr, gap);
      } else {
        // The empty callback leaves the gap's bytes alone, but the walk still counts them as used.
        ForEachWrappedPiece(this, at, gap, [](uint8_t*, int64_t) {});
      }
      done += gap;
      at += gap;
    }
    due = done + n <= total;
    // Neither a gap nor a value is left to move on by, so the loop would not end. Filling 10 bytes
    // with 4-byte values at alignment 1 stops here after 8 and leaves the last 2 as they were.
    if (gap <= 0 && !due) break;
  }
}

// ---------------------------------------------------------------------------
// Compression.

namespace {
voidpf ZAlloc(voidpf, uInt items, uInt size) {
  return MemoryManager_Alloc(size_t(items) * size, __FILE__, __LINE__, false);
}
void ZFree(voidpf, voidpf block) { MemoryManager_Free(block); }
}  // namespace

// Returns a block from the memory manager that the caller must release, or null with *outCount at
// 0 when nothing is used or a step fails.
uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outCount) {
  if (outCount) *outCount = 0;
  UsedRange(&offset, &size);
  if (size <= 0) return nullptr;
  // Sized so that one call always suffices (zlib's own bound covers small
  // inputs that do not shrink).
  const uLong bound = std::max<uLong>(uLong(size) / 100 + uLong(size) + 12, compressBound(uLong(size)));
  auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(bound, __FILE__, __LINE__, false));
  if (!block) return nullptr;
  uLongf length = bound;
  if (compress(block, &length, m_pData + offset, uLong(size)) != Z_OK) {
    MemoryManager_Free(block);
    return nullptr;
  }
  auto* shrunk = static_cast<uint8_t*>(MemoryManager_Realloc(block, length, __FILE__, __LINE__));
  // If shrinking gives null, the larger block is returned instead; *outCount holds the real length
  // either way.
  if (shrunk) block = shrunk;
  if (outCount) *outCount = int32_t(length);
  return block;
}


// Unpacks the used bytes from the buffer's start, whatever the position is. The caller must
// release the returned block.
uint8_t* IBuffer::Decompress(int32_t* outCount) {
  if (outCount) *outCount = 0;
  if (!m_pData || m_UsedSize <= 0) return nullptr;
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  int ret = inflateInit(&zs);
  if (ret != Z_OK) {
    g_pDebugConsole->Output("inflateInit failed with error:%d\n", ret);
    return nullptr;
  }
  // Once inflateInit has succeeded, each failing exit goes through here so that zlib's state and
  // the output block are both released.
  auto fail = [&](int code, const char* message, uint8_t* block) -> uint8_t* {
    g_pDebugConsole->Output("inflate failed with error:%d %s\n", code, message ? message : "");
    inflateEnd(&zs);
    MemoryManager_Free(block);
    return nullptr;
  };
  // The output block doubles as it fills (so growing costs O(output)
  // copies), from twice the input, and never past what the input may give.
  const int64_t input = m_UsedSize;
  int64_t capacity = std::min<int64_t>(std::max<int64_t>(8192, input * 2), Inflate_Allowance(input));
  auto* out = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(capacity), __FILE__, __LINE__, false));
  if (!out) return fail(Z_MEM_ERROR, "out of memory", nullptr);
  zs.next_in = m_pData;
  zs.avail_in = uInt(input);
  int64_t total = 0;
  for (;;) {
    if (total == capacity) {
      const int64_t grown = std::min(capacity * 2, Inflate_Allowance(input));
      if (capacity >= Inflate_Allowance(int64_t(zs.total_in)) || grown <= capacity) {
        // Full to the bound: what is left of the stream may be its end
        // alone (an output exactly at the bound); one byte more is too much.
        uint8_t probe[1];
        zs.next_out = probe;
        zs.avail_out = 1;
        ret = inflate(&zs, Z_NO_FLUSH);
        // The stream ended without using the probe byte, so the output already held is complete.
        if (ret == Z_STREAM_END && zs.avail_out == 1) break;
        return fail(Z_MEM_ERROR, "output too large", out);
      }
      auto* bigger = static_cast<uint8_t*>(MemoryManager_ReallocUncleared(out, size_t(grown), __FILE__, __LINE__));
      // The old block is still held when growing fails, so it is passed on to be released.
      if (!bigger) return fail(Z_MEM_ERROR, "out of memory", out);
      out = bigger;
      capacity = grown;
    }
    // One piece at a time, the bound checked between pieces: the output
    // may pass what the input read so far allows by one piece at most.
    const int64_t piece = std::min(kInflate_Piece, capacity - total);
    // Recomputed for each piece, since growing may have moved the block. zlib advances next_in by
    // itself.
    zs.next_out = out + total;
    zs.avail_out = uInt(piece);
    ret = inflate(&zs, Z_NO_FLUSH);
    const int64_t made = piece - int64_t(zs.avail_out);
    total += made;
    Inflate_CountWork(made);
    // Tested before the allowance, so a finished stream is accepted as it is. Any input after its
    // end is ignored.
    if (ret == Z_STREAM_END) break;
    // Corrupt data, or a stream that ends before its last block
    // (Z_BUF_ERROR once all input is used up).
    if (ret != Z_OK) return fail(ret, zs.msg, out);
    if (total > Inflate_Allowance(int64_t(zs.total_in))) return fail(Z_MEM_ERROR, "output too large", out);
  }
  inflateEnd(&zs);
  if (outCount) *outCount = int32_t(total);
  return out;
}

// ---------------------------------------------------------------------------
// Fast buffers.

int32_t Buffer_Fast::Write(int32_t type, RValue* value) {
  // Handles single bytes only, without alignment, growth or wrapping, so the position is simply
  // the next byte.
  if (type != eBuffer_U8) return eBufferStatus_WrongType;
  if (m_Position >= m_Size) return eBufferStatus_NoRoom;
  if (m_Position + 1 > m_UsedSize) m_UsedSize = m_Position + 1;
  // Keeps the low 8 bits: 300 is stored as 44.
  m_pData[m_Position++] = uint8_t(Arg_GetInt32(value, 0));
  return eBufferStatus_Done;
}

int32_t Buffer_Fast::Read(int32_t type, RValue* result) {
  SetNumber(result, 0.0);
  if (type != eBuffer_U8) return eBufferStatus_WrongType;
  if (m_Position >= m_Size) return eBufferStatus_NoRoom;
  // The byte is given as a plain number, whereas IBuffer::Read gives an eBuffer_U8 as an int32.
  result->val = m_pData[m_Position++];
  return eBufferStatus_Done;
}

void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* result) {
  // Runs before any check, so an offset out of range gives 0 here, while IBuffer::Peek leaves the
  // result as it was.
  SetNumber(result, 0.0);
  if (type == eBuffer_U8 && offset >= 0 && offset < m_Size) result->val = m_pData[offset];
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, RValue* value) {
  if (type != eBuffer_U8 || offset < 0 || offset >= m_Size) return;
  if (offset + 1 > m_UsedSize) m_UsedSize = offset + 1;
  m_pData[offset] = uint8_t(Arg_GetInt32(value, 0));
}

// ---------------------------------------------------------------------------
// Copies from memory.

int32_t IBuffer_CopyFromMemory(IBuffer* buffer, const void* source, int32_t sourceLength, int32_t sourceOffset,
                               int32_t count, int32_t destOffset, bool resize, bool destWrap, bool sourceWrap) {
  // The result is the offset just past the last byte written, or -1 when the arguments or the room
  // do not allow a copy.
  if (!buffer || !source || sourceLength < 1) return -1;
  CopyPlan plan = PlanSource(sourceLength, sourceOffset, count, sourceWrap);
  if (resize && buffer->m_Type == eBuffer_Grow) {
    plan.d = std::max(destOffset, 0);
    const int64_t end = plan.d + plan.n;
    if (end > buffer->m_Size) {
      if (end > kMaxBufferSize) return -1;
      // Resize may free the old storage, so source must not point into this buffer when it can
      // grow; IBuffer::Copy takes a snapshot for that reason.
      buffer->Resize(int32_t(end));
      if (end > buffer->m_Size) return -1;
    }
    // Still empty after the growth step means there was nothing to copy, and RunCopy is not
    // entered with a size of 0.
    if (buffer->m_Size < 1) return int32_t(plan.d);
  } else if (!PlanDest(buffer->m_Size, destOffset, destWrap, &plan)) {
    return -1;
  }
  return int32_t(RunCopy(buffer->m_pData, buffer->m_Size, static_cast<const uint8_t*>(source), sourceLength, plan,
                         buffer));
}

int32_t Buffer_CopyMemoryRange(void* dest, int32_t destLength, const void* source, int32_t sourceLength,
                               int32_t sourceOffset, int32_t count, int32_t destOffset, bool destWrap,
                               bool sourceWrap) {
  if (!dest || !source || sourceLength < 1) return -1;
  CopyPlan plan = PlanSource(sourceLength, sourceOffset, count, sourceWrap);
  // Without growth, a destination shorter than 1 byte, or a non-wrapping offset at or past its
  // end, gives -1.
  if (!PlanDest(destLength, destOffset, destWrap, &plan)) return -1;
  return int32_t(RunCopy(static_cast<uint8_t*>(dest), destLength, static_cast<const uint8_t*>(source), sourceLength,
                         plan, nullptr));
}

// Growable byte stream, its hexadecimal text form and zlib inflation.
#include "Support/Support_Stream.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Base/Base_Console.h"
#include "MemoryManager/MemoryManager.h"

namespace {

constexpr const char* kTag = "Files/Support/Support_Stream.cpp";
constexpr int64_t kMaxStreamSize = INT32_MAX;  // sizes and counts are int32 at the interface
constexpr uInt kInflateChunk = 16384;

void StoreLE(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t LoadLE(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  return MemoryManager_Alloc(size_t(items) * size_t(size), kTag, __LINE__, true);
}

void ZFree(voidpf, voidpf block) { MemoryManager_Free(block); }

}  // namespace

CStream::CStream(int32_t initialSize) : external(false), size(0), position(0), data(nullptr) {
  if (initialSize > 0) {
    data = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(initialSize), kTag, __LINE__, true));
    if (data) size = initialSize;
  }
}

CStream::~CStream() {
  if (!external) MemoryManager_Free(data);
  data = nullptr;
  size = 0;
}

int32_t CStream::GetSize() const { return int32_t(std::min(size, kMaxStreamSize)); }

int32_t CStream::Seek(int32_t offset, uint16_t origin) {
  switch (origin) {
    case 0: position = offset; break;
    case 1: position += offset; break;
    case 2: position = size + offset; break;
    default: break;
  }
  return int32_t(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX));
}

bool CStream::MakeRoom(int64_t width) {
  // A position before the buffer has nowhere to write to.
  if (position < 0) return false;
  if (size - position >= width) return true;
  const int64_t needed = position + width;
  if (needed > kMaxStreamSize) return false;
  const int64_t grown = std::min(std::max(2 * size, needed), kMaxStreamSize);
  uint8_t* block;
  if (external || !data) {
    // Someone else's bytes are never resized in place: take an owned copy.
    block = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(grown), kTag, __LINE__, true));
    if (!block) return false;
    if (data && size > 0) std::memcpy(block, data, size_t(size));
    external = false;
  } else {
    block = static_cast<uint8_t*>(MemoryManager_Realloc(data, size_t(grown), kTag, __LINE__));
    if (!block) return false;
    std::memset(block + size, 0, size_t(grown - size));
  }
  data = block;
  size = grown;
  return true;
}

bool CStream::CanRead(int64_t width) const {
  return data && position >= 0 && size - position >= width;
}

void CStream::WriteInteger(int32_t value) {
  if (!MakeRoom(4)) return;
  StoreLE(data + position, uint32_t(value), 4);
  position += 4;
}

void CStream::WriteInt64(int64_t value) {
  if (!MakeRoom(8)) return;
  StoreLE(data + position, uint64_t(value), 8);
  position += 8;
}

void CStream::WriteReal(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (!MakeRoom(8)) return;
  StoreLE(data + position, bits, 8);
  position += 8;
}

int32_t CStream::WriteBytes(const void* source, int32_t count) {
  if (!source || count <= 0) return 0;
  if (!MakeRoom(count)) return 0;
  std::memmove(data + position, source, size_t(count));
  position += count;
  return count;
}

void CStream::WriteString(const char* text) {
  if (!MakeRoom(4)) return;
  const size_t len = text ? std::strlen(text) : 0;
  const int32_t n = int32_t(std::min<size_t>(len, size_t(INT32_MAX)));
  WriteInteger(n);
  WriteBytes(text, n);
}

int32_t CStream::ReadInteger() {
  if (!CanRead(4)) return 0;
  const int32_t v = int32_t(uint32_t(LoadLE(data + position, 4)));
  position += 4;
  return v;
}

int64_t CStream::ReadInt64() {
  if (!CanRead(8)) return 0;
  const int64_t v = int64_t(LoadLE(data + position, 8));
  position += 8;
  return v;
}

double CStream::ReadReal() {
  if (!CanRead(8)) return 0.0;
  const uint64_t bits = LoadLE(data + position, 8);
  position += 8;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

int32_t CStream::ReadBytes(void* destination, int32_t count) {
  if (!destination || !data || position < 0) return 0;
  const int64_t n = std::min<int64_t>(count, size - position);
  if (n <= 0) return 0;
  std::memmove(destination, data + position, size_t(n));
  position += n;
  return int32_t(n);
}

void CStream::ReadString(char** out) {
  if (!out) return;
  *out = nullptr;
  if (!CanRead(4)) return;
  const int32_t length = ReadInteger();
  // A negative length is no text; nothing valid can follow it.
  if (length <= 0) return;
  // A length that runs past the end yields the bytes that are there; the
  // block is sized by what can be copied, not by what the length claims.
  const int64_t n = std::min<int64_t>(length, std::max<int64_t>(0, size - position));
  char* text = static_cast<char*>(MemoryManager_Alloc(size_t(n) + 1, kTag, __LINE__, true));
  if (!text) return;
  if (n > 0) std::memcpy(text, data + position, size_t(n));
  text[n] = '\0';
  position += n;
  *out = text;
}

void CStream::ToHexString(char** out) const {
  if (!out) return;
  *out = nullptr;
  // Only bytes that exist are spelled, even after a seek past the end.
  const int64_t n = std::min(position, size);
  if (n <= 0 || !data) return;
  char* text = static_cast<char*>(MemoryManager_Alloc(size_t(2 * n + 1), kTag, __LINE__, false));
  if (!text) return;
  static const char kDigits[] = "0123456789ABCDEF";
  for (int64_t i = 0; i < n; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
  text[2 * n] = '\0';
  *out = text;
}

void CStream::FromHexString(const char* text) {
  if (!text || !*text) return;
  size_t digits = 0;
  while (digits / 2 < size_t(kMaxStreamSize) && HexValue(text[digits]) >= 0 && HexValue(text[digits + 1]) >= 0)
    digits += 2;
  const int64_t n = int64_t(digits / 2);
  if (n == 0) {
    if (!external) MemoryManager_Free(data);
    data = nullptr;
    external = false;
    size = 0;
    position = 0;
    return;
  }
  uint8_t* block;
  if (external || !data) {
    block = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(n), kTag, __LINE__, true));
  } else {
    block = static_cast<uint8_t*>(MemoryManager_Realloc(data, size_t(n), kTag, __LINE__));
  }
  if (!block) return;
  for (int64_t i = 0; i < n; ++i)
    block[i] = uint8_t((HexValue(text[2 * i]) << 4) | HexValue(text[2 * i + 1]));
  data = block;
  external = false;
  size = n;
  position = 0;
}

namespace {
std::atomic<int64_t> s_inflated{0};
}  // namespace

int64_t Inflate_Allowance(int64_t inputBytes) {
  const int64_t byRatio = inputBytes > kInflate_MaxOutput / kInflate_MaxRatio
                              ? kInflate_MaxOutput
                              : std::max<int64_t>(0, inputBytes) * kInflate_MaxRatio;
  return std::min(kInflate_MaxOutput, std::max(kInflate_AnyRatioBytes, byRatio));
}

int64_t Inflate_WorkDone() { return s_inflated.load(std::memory_order_relaxed); }
void Inflate_CountWork(int64_t bytes) { s_inflated.fetch_add(bytes, std::memory_order_relaxed); }

int CStream::InflateTo(CStream* dest, int64_t expected) {
  // Writing into the stream being read would move the input under zlib.
  if (!dest || dest == this) return Z_STREAM_ERROR;
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  zs.opaque = nullptr;
  int ret = inflateInit(&zs);
  if (ret != Z_OK) return ret;
  const int64_t due = std::min(kInflate_MaxOutput, std::max<int64_t>(0, expected));

  uint8_t out[kInflateChunk];
  int status = Z_OK;
  bool done = false;
  while (!done) {
    if (!data || position < 0 || position >= size) {
      status = Z_DATA_ERROR;  // the data ended before the compressed stream did
      break;
    }
    const int64_t chunk = std::min<int64_t>(kInflateChunk, size - position);
    zs.next_in = data + position;
    zs.avail_in = uInt(chunk);
    position += chunk;
    do {
      zs.next_out = out;
      zs.avail_out = kInflateChunk;
      ret = inflate(&zs, Z_NO_FLUSH);
      if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
      if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
        status = ret;
        done = true;
        break;
      }
      const int32_t produced = int32_t(kInflateChunk - zs.avail_out);
      Inflate_CountWork(produced);
      // Checked a chunk at a time: the output passes what the input read so
      // far allows by one chunk at most before it is refused.
      if (int64_t(zs.total_out) > std::max(due, Inflate_Allowance(int64_t(zs.total_in)))) {
        status = Z_MEM_ERROR;
        done = true;
        break;
      }
      if (produced > 0 && dest->WriteBytes(out, produced) != produced) {
        status = -1;
        done = true;
        break;
      }
      if (ret == Z_STREAM_END) {
        status = Z_OK;
        done = true;
        break;
      }
    } while (zs.avail_out == 0);
  }
  // The inflater is ended on every path, failures included.
  inflateEnd(&zs);
  return status;
}

CStream* ZDecompressStream(CStream* source, int64_t expected) {
  if (!source) return nullptr;
  CStream* result = new CStream(0);
  CStream view(0);
  view.external = true;

  uint32_t n = 0;
  if (source->position >= 0 && source->size - source->position >= 4)
    n = uint32_t(source->ReadInteger());
  if (n > 0) {
    // Only the bytes that are really there: a length that claims more is cut
    // to the end of the source.
    const int64_t avail = std::max<int64_t>(0, source->size - source->position);
    const int64_t take = std::min<int64_t>(n, avail);
    view.data = source->data ? source->data + source->position : nullptr;
    view.size = take;
    source->position += take;
  } else {
    // No length: the whole buffer is the compressed stream. It is viewed in
    // place rather than copied; the inflater only reads it.
    source->position = 0;
    view.data = source->data;
    view.size = source->data ? source->size : 0;
    source->position = source->size;
  }

  if (g_pDebugConsole) g_pDebugConsole->Output("ZDecompressStream %d\n", int32_t(n));
  const int status = view.InflateTo(result, expected);
  if (status != 0) {
    if (g_pDebugConsole) {
      g_pDebugConsole->Output("inflate failed with error:%d%s\n", status,
                              status == Z_MEM_ERROR ? " output too large, or out of memory" : "");
    }
    delete result;
    return nullptr;
  }
  if (g_pDebugConsole) g_pDebugConsole->Output("Done ZDecompressStream\n");
  result->size = result->position;  // the exact inflated length
  result->position = 0;
  return result;
}

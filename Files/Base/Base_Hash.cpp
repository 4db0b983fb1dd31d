// MD5 (RFC 1321), SHA-1 (FIPS 180-1) and MurmurHash3 x86 32-bit.
#include "Base/Base_Hash.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// Computes MD5, SHA-1 and MurmurHash3 hashes and a CRC-32 register over raw bytes. The two digests
// go Init, Update for each piece, Final, then DigestText: Update keeps a partial 64-byte block in
// the context and passes full blocks to a transform that folds them into the chaining words, and
// Final pushes padding and the bit length through the same transform. MurmurHash3 takes its whole
// key in one call and keeps no state. The CRC functions share one lookup table, which has to be
// built before Hash_CRC32Update runs.
inline uint32_t RotL(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// ---------------------------------------------------------------------------
// MD5

constexpr uint32_t kMD5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kMD5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One MD5 step; Round selects the mixing function and the message word order at compile time. The
// words move one place at the end, so the caller passes a, b, c, d in the same order each time.
// For i = 17 in round 1, k = (85 + 1) & 15 = 6 and the rotation is kMD5Shift[1][1] = 9.
template <int Round>
inline void MD5_Step(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16], int i) {
  uint32_t f;
  int k;
  if constexpr (Round == 0) { f = (b & c) | (~b & d); k = i; }
  else if constexpr (Round == 1) { f = (b & d) | (c & ~d); k = (5 * i + 1) & 15; }
  else if constexpr (Round == 2) { f = b ^ c ^ d; k = (3 * i + 5) & 15; }
  else { f = c ^ (b | ~d); k = (7 * i) & 15; }
  // f already holds the mix of the old words, so they can move now; a must keep its old value
  // until the sum has read it, hence the copy of d.
  const uint32_t t = d;
  d = c;
  c = b;
  b = b + RotL(a + f + x[k] + kMD5Sine[i], kMD5Shift[Round][i & 3]);
  a = t;
}

void MD5_Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 16; ++i) MD5_Step<0>(a, b, c, d, x, i);
  for (int i = 16; i < 32; ++i) MD5_Step<1>(a, b, c, d, x, i);
  for (int i = 32; i < 48; ++i) MD5_Step<2>(a, b, c, d, x, i);
  for (int i = 48; i < 64; ++i) MD5_Step<3>(a, b, c, d, x, i);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// ---------------------------------------------------------------------------
// SHA-1

// One 64-byte block. The message schedule lives in a ring of 16 words and the
// rounds run five at a time with the roles of a..e rotated instead of the
// values moved, which keeps the working state in registers.
void SHA1_ProcessBlock(uint32_t H[5], const uint8_t block[64]) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);
  // Gives message word t and must be called once for each t in rising order: from t = 16 on it
  // overwrites the ring slot of word t - 16, which no later round needs. For t = 16 it mixes slots
  // 13, 8, 2 and 0 and stores into slot 0.
  auto schedule = [&w](int t) -> uint32_t {
    if (t < 16) return w[t];
    const uint32_t x = RotL(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    w[t & 15] = x;
    return x;
  };
  auto choose = [](uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); };
  auto parity = [](uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; };
  auto majority = [](uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); };
  uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
  // Round t with (v, x, y, z, u) in the roles of (a, b, c, d, e).
#define CORVID_SHA1_ROUND(v, x, y, z, u, f, k, t) \
  u += RotL(v, 5) + f(x, y, z) + (k) + schedule(t); \
  x = RotL(x, 30);
// Each round passes the names shifted by one place, so after five rounds every variable is back in
// its own role and the loops can repeat with the same text.
#define CORVID_SHA1_FIVE(f, k, t)                 \
  CORVID_SHA1_ROUND(a, b, c, d, e, f, k, t)       \
  CORVID_SHA1_ROUND(e, a, b, c, d, f, k, t + 1)   \
  CORVID_SHA1_ROUND(d, e, a, b, c, f, k, t + 2)   \
  CORVID_SHA1_ROUND(c, d, e, a, b, f, k, t + 3)   \
  CORVID_SHA1_ROUND(b, c, d, e, a, f, k, t + 4)
  for (int t = 0; t < 20; t += 5) { CORVID_SHA1_FIVE(choose, 0x5A827999u, t) }
  for (int t = 20; t < 40; t += 5) { CORVID_SHA1_FIVE(parity, 0x6ED9EBA1u, t) }
  for (int t = 40; t < 60; t += 5) { CORVID_SHA1_FIVE(majority, 0x8F1BBCDCu, t) }
  for (int t = 60; t < 80; t += 5) { CORVID_SHA1_FIVE(parity, 0xCA62C1D6u, t) }
#undef CORVID_SHA1_FIVE
#undef CORVID_SHA1_ROUND
  H[0] += a;
  H[1] += b;
  H[2] += c;
  H[3] += d;
  H[4] += e;
}

}  // namespace

void MD5_Init(MD5Context* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  std::memset(ctx->in, 0, sizeof ctx->in);
  std::memset(ctx->digest, 0, sizeof ctx->digest);
}

// Adds bytes to the running digest; null or empty input leaves the context as it was. The pieces
// may be split anywhere, since a partial block waits in ctx->in for the next call.
void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t count) {
  if (!bytes || count == 0) return;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  const uint32_t t = ctx->count[0];
  // The 64-bit bit count is kept in two words: a wrapped low word carries one, and count >> 29
  // adds the bits that the shift by 3 pushed out. A count of 0x20000000 bytes adds 0 to the low
  // word and 1 to the high word.
  ctx->count[0] = t + (count << 3);
  if (ctx->count[0] < t) ctx->count[1]++;
  ctx->count[1] += count >> 29;

  uint32_t offset = (t >> 3) & 63;
  // Fill the pending block first, then whole blocks straight from the input.
  if (offset) {
    const uint32_t room = 64 - offset;
    if (count < room) {
      std::memcpy(ctx->in + offset, src, count);
      return;
    }
    std::memcpy(ctx->in + offset, src, room);
    MD5_Transform(ctx->state, ctx->in);
    src += room;
    count -= room;
  }
  while (count >= 64) {
    MD5_Transform(ctx->state, src);
    src += 64;
    count -= 64;
  }
  // Fewer than 64 bytes remain here; they start at the front of the block, where the next call's
  // offset, taken from the bit count, expects them.
  std::memcpy(ctx->in, src, count);
}

void MD5_Final(MD5Context* ctx) {
  // The length is saved before padding, because MD5_Update counts the padding bytes too.
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = uint8_t(ctx->count[0] >> (8 * i));
    bits[4 + i] = uint8_t(ctx->count[1] >> (8 * i));
  }
  const uint32_t offset = (ctx->count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes, and adds at least one byte.
  // With 55 bytes pending padLen is 1; with 60 it is 60, which spills into a second block (60 + 60
  // + 8 = 128).
  const uint32_t padLen = offset < 56 ? 56 - offset : 120 - offset;
  static const uint8_t kPadding[64] = {0x80};
  MD5_Update(ctx, kPadding, padLen);
  MD5_Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) ctx->digest[4 * i + j] = uint8_t(ctx->state[i] >> (8 * j));
}

void SHA1_Init(SHA1Context* ctx) {
  ctx->lengthLow = ctx->lengthHigh = 0;
  ctx->blockIndex = 0;
  ctx->computed = 0;
  ctx->corrupted = 0;
  ctx->H[0] = 0x67452301;
  ctx->H[1] = 0xEFCDAB89;
  ctx->H[2] = 0x98BADCFE;
  ctx->H[3] = 0x10325476;
  ctx->H[4] = 0xC3D2E1F0;
  std::memset(ctx->block, 0, sizeof ctx->block);
}

// Empty or null input is ignored even after SHA1_Final, but real input after it marks the context
// corrupted, and only SHA1_Init clears that.
void SHA1_Update(SHA1Context* ctx, const void* bytes, int32_t count) {
  if (count <= 0 || !bytes) return;
  if (ctx->computed || ctx->corrupted) {
    ctx->corrupted = 1;
    return;
  }
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  while (count > 0 && !ctx->corrupted) {
    // Whole blocks go straight from the input while the bit length cannot wrap.
    if (ctx->blockIndex == 0 && count >= 64 && ctx->lengthHigh != 0xFFFFFFFFu) {
      const uint32_t low = ctx->lengthLow + 512;
      if (low < ctx->lengthLow) ctx->lengthHigh++;
      ctx->lengthLow = low;
      SHA1_ProcessBlock(ctx->H, src);
      src += 64;
      count -= 64;
      continue;
    }
    ctx->block[ctx->blockIndex++] = *src++;
    --count;
    ctx->lengthLow += 8;
    // The low word moves in steps of 8 bits, so a wrap lands exactly on 0 and carries; when the
    // high word wraps as well, the length can no longer be represented.
    if (ctx->lengthLow == 0) {
      ctx->lengthHigh++;
      if (ctx->lengthHigh == 0) ctx->corrupted = 1;
    }
    if (ctx->blockIndex == 64) {
      SHA1_ProcessBlock(ctx->H, ctx->block);
      ctx->blockIndex = 0;
    }
  }
}

// Can be called again: once computed is set it returns 1 without padding a second time, so H keeps
// the digest.
int SHA1_Final(SHA1Context* ctx) {
  if (ctx->corrupted) return 0;
  if (ctx->computed) return 1;
  ctx->block[ctx->blockIndex++] = 0x80;
  // The length needs bytes 56 to 63. With 55 message bytes the index is now 56 and all fits in one
  // block; with 56 it is 57, so this block is zero-filled and processed, and the length goes into
  // another.
  if (ctx->blockIndex > 56) {
    std::memset(ctx->block + ctx->blockIndex, 0, 64 - ctx->blockIndex);
    SHA1_ProcessBlock(ctx->H, ctx->block);
    ctx->blockIndex = 0;
  }
  std::memset(ctx->block + ctx->blockIndex, 0, 56 - ctx->blockIndex);
  for (int i = 0; i < 4; ++i) {
    ctx->block[56 + i] = uint8_t(ctx->lengthHigh >> (24 - 8 * i));
    ctx->block[60 + i] = uint8_t(ctx->lengthLow >> (24 - 8 * i));
  }
  SHA1_ProcessBlock(ctx->H, ctx->block);
  ctx->blockIndex = 0;
  ctx->computed = 1;
  return 1;
}

void MD5_DigestText(const MD5Context* ctx, char out[33]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[ctx->digest[i] >> 4];
    out[2 * i + 1] = kDigits[ctx->digest[i] & 15];
  }
  out[32] = '\0';
}

void SHA1_DigestText(const SHA1Context* ctx, char out[41]) {
  // Each call writes eight digits and a NUL; the next call overwrites that NUL, and the last one
  // lands in out[40].
  for (int i = 0; i < 5; ++i) std::snprintf(out + 8 * i, 9, "%08x", ctx->H[i]);
}

uint32_t Hash_MurmurHash3(const void* bytes, int32_t length, uint32_t seed) {
  constexpr uint32_t c1 = 0xcc9e2d51;
  constexpr uint32_t c2 = 0x1b873593;
  // Clearing the length also for a null key keeps the block loop and the tail from reading through
  // the pointer.
  if (!bytes || length < 0) length = 0;
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  const int32_t blocks = length / 4;
  uint32_t h = seed;
  for (int32_t i = 0; i < blocks; ++i) {
    uint32_t k;
    // The copy allows an unaligned key, and the swap below makes big-endian machines read the same
    // little-endian word.
    std::memcpy(&k, data + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::big) k = __builtin_bswap32(k);
    k *= c1;
    k = RotL(k, 15);
    k *= c2;
    h ^= k;
    h = RotL(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  const uint8_t* tail = data + 4 * blocks;
  uint32_t k = 0;
  // Folds in the 1 to 3 bytes after the last whole word, falling through from the highest. A
  // length of 7 gives one block and a tail of bytes 4, 5 and 6, with byte 4 lowest in k.
  switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = RotL(k, 15);
      k *= c2;
      h ^= k;
  }
  // Mixing in the length separates keys that differ only in trailing zero bytes, which leave k at
  // 0 in the tail; the shifts and multiplications then spread each bit over the word.
  h ^= uint32_t(length);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

// ---------------------------------------------------------------------------
// CRC-32.

namespace {
uint32_t g_crcTable[256];
std::atomic<bool> g_crcTableBuilt{false};
}  // namespace

// To continue over several pieces, pass the returned register back in as reg. The pointer is not
// checked, so it may be null only with a count of 0.
uint32_t Hash_CRC32Update(uint32_t reg, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t k = 0; k < count; ++k) reg = (reg >> 8) ^ g_crcTable[(reg ^ p[k]) & 0xFF];
  return reg;
}

void Hash_InitCRC32Table() {
  if (g_crcTableBuilt.load(std::memory_order_acquire)) return;
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Runs the eight bit steps for one byte value in advance. For n = 128, seven shifts bring c to
    // 1 and the eighth step gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    g_crcTable[n] = c;
  }
  // Set only after the last entry is written: a thread whose acquire load sees true also sees the
  // filled table.
  g_crcTableBuilt.store(true, std::memory_order_release);
}

uint32_t Hash_CRC32(const void* bytes, size_t count) {
  Hash_InitCRC32Table();
  return bytes ? Hash_CRC32Update(0xFFFFFFFFu, bytes, count) : 0xFFFFFFFFu;
}

uint32_t Hash_CRC32String(const char* text) {
  return text ? Hash_CRC32(text, std::strlen(text)) : 0xFFFFFFFFu;
}

// Message digests (MD5, SHA-1) fed in pieces, and the 32-bit MurmurHash3 that
// the engine's name maps use.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t count[2];     // bits fed so far, low word first
  uint32_t state[4];     // chaining words A, B, C, D
  uint8_t in[64];        // the block being filled
  uint8_t digest[16];    // the result, filled by MD5_Final
};

void MD5_Init(MD5Context* ctx);
void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t count);
void MD5_Final(MD5Context* ctx);

struct SHA1Context {
  uint32_t H[5];               // chaining words; after SHA1_Final the digest
  uint32_t lengthLow;          // bits fed so far
  uint32_t lengthHigh;
  uint8_t block[64];           // the block being filled
  int32_t blockIndex;          // bytes in block
  int32_t computed;            // the digest has been computed
  int32_t corrupted;           // input after the result, or more than 2^64 bits
};

void SHA1_Init(SHA1Context* ctx);
void SHA1_Update(SHA1Context* ctx, const void* bytes, int32_t count);
// 1 with the digest in H, 0 when the context is corrupted.
int SHA1_Final(SHA1Context* ctx);

// The printed forms the digest built-ins hand to scripts: 32 lower-case hex
// digits for MD5 (digest bytes in order) and 40 for SHA-1 (H0 to H4, eight
// digits each). `out` receives the digits and a NUL.
void MD5_DigestText(const MD5Context* ctx, char out[33]);
void SHA1_DigestText(const SHA1Context* ctx, char out[41]);

// The standard MurmurHash3 x86 32-bit. A null key hashes as the empty key.
uint32_t Hash_MurmurHash3(const void* bytes, int32_t length, uint32_t seed);

// CRC-32 over the reflected polynomial 0xEDB88320: register started at
// 0xFFFFFFFF, no final inversion (the bitwise NOT of the usual CRC-32; for
// the bytes of "abc" the register ends at 0xCADBBE3D). The buffers' digests
// use the same table.
// Builds the 256-entry table once; later calls do nothing.
void Hash_InitCRC32Table();
// The register carried over count more bytes (the table built first).
uint32_t Hash_CRC32Update(uint32_t reg, const void* bytes, size_t count);
// The register over count bytes.
uint32_t Hash_CRC32(const void* bytes, size_t count);
// The register over the bytes before the terminating NUL; 0xFFFFFFFF for null.
uint32_t Hash_CRC32String(const char* text);

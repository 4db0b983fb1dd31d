// CRC-32 over the reflected polynomial 0xEDB88320: register started at
// 0xFFFFFFFF, no final inversion (the bitwise NOT of the usual CRC-32; for
// the bytes of "abc" the register ends at 0xCADBBE3D). Implemented with the
// buffers (IBuffer.cpp), whose digests use the same table; this header lets
// the hashing users include it without the buffer class.
#pragma once

#include <cstddef>
#include <cstdint>

// Builds the 256-entry table once; later calls do nothing.
void Hash_InitCRC32Table();
// The register over count bytes.
uint32_t Hash_CRC32(const void* bytes, size_t count);
// The register over the bytes before the terminating NUL; 0xFFFFFFFF for null.
uint32_t Hash_CRC32String(const char* text);

/*
 * Computes table-driven CRC-32 values of byte ranges and NUL-terminated strings, building the
 * shared table on first use.
 */
#include "Buffer/Buffer_CRC32.h"

#include <atomic>

namespace {
uint32_t g_crcTable[256];
std::atomic<bool> g_crcTableBuilt{false};
}  // namespace

void Hash_InitCRC32Table() {
  if (g_crcTableBuilt.load(std::memory_order_acquire)) return;
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Entry 128 shifts down to 1 in seven steps; the eighth makes it 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    g_crcTable[n] = c;
  }
  g_crcTableBuilt.store(true, std::memory_order_release);
}

uint32_t Hash_CRC32(const void* bytes, size_t count) {
  Hash_InitCRC32Table();
  uint32_t reg = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t k = 0; k < count; ++k) reg = (reg >> 8) ^ g_crcTable[(reg ^ p[k]) & 0xFF];
  // Without a final inversion this is the bitwise complement of the usual CRC-32; a count of 0
  // gives 0xFFFFFFFF.
  return reg;
}

uint32_t Hash_CRC32String(const char* text) {
  Hash_InitCRC32Table();
  uint32_t reg = 0xFFFFFFFFu;
  // Null gives the same value as an empty string.
  if (!text) return reg;
  for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) reg = (reg >> 8) ^ g_crcTable[(reg ^ *p) & 0xFF];
  return reg;
}

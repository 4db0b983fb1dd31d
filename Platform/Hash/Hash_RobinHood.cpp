// Out-of-line parts of the Robin Hood maps: the text hash and the int map's
// entry points.
#include "Hash/Hash_RobinHood.h"

namespace {

inline uint32_t RotateLeft(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

}  // namespace

uint32_t RobinHood_MurmurHash3(const void* bytes, size_t length, uint32_t seed) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  const size_t blocks = length / 4;
  const uint32_t c1 = 0xcc9e2d51u;
  const uint32_t c2 = 0x1b873593u;
  uint32_t h = seed;

  for (size_t i = 0; i < blocks; ++i) {
    // Little-endian read of each 4-byte block, whatever the alignment.
    uint32_t k = static_cast<uint32_t>(data[i * 4]) | (static_cast<uint32_t>(data[i * 4 + 1]) << 8) |
                 (static_cast<uint32_t>(data[i * 4 + 2]) << 16) |
                 (static_cast<uint32_t>(data[i * 4 + 3]) << 24);
    k *= c1;
    k = RotateLeft(k, 15);
    k *= c2;
    h ^= k;
    h = RotateLeft(h, 13);
    h = h * 5u + 0xe6546b64u;
  }

  const uint8_t* tail = data + blocks * 4;
  uint32_t k = 0;
  switch (length & 3) {
    case 3:
      k ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = RotateLeft(k, 15);
      k *= c2;
      h ^= k;
      break;
    default:
      break;
  }

  h ^= static_cast<uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

uint32_t StringKeyTraits::Hash(const char* text) {
  return RobinHood_MurmurHash3(text, std::strlen(text), 0);
}

bool IntHashMap_Init(IntHashMap* map) {
  if (!map) return false;
  return map->Init();
}

bool IntHashMap_Insert(IntHashMap* map, int32_t key, int32_t value) {
  if (!map) return false;
  return map->Insert(key, value);
}

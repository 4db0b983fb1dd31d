// Out-of-line parts of the Robin Hood maps: the text hash and the int map's
// entry points.
#include "Hash/Hash_RobinHood.h"

#include <cstring>

#include "Base/Base_Hash.h"

uint32_t StringKeyTraits::Hash(const char* text) {
  return Hash_MurmurHash3(text, static_cast<int32_t>(std::strlen(text)), 0);
}

bool IntHashMap_Init(IntHashMap* map) {
  if (!map) return false;
  return map->Init();
}

bool IntHashMap_Insert(IntHashMap* map, int32_t key, int32_t value) {
  if (!map) return false;
  return map->Insert(key, value);
}

// Handing out object ids for the graphics back ends: ids count up from 1 and
// are never reused by a device; after a wrap-around, ids still alive and 0 are
// skipped.
#pragma once

#include <cstdint>

template <class Map>
uint32_t GPU_NextId(uint32_t* counter, const Map& live) {
  do {
    ++*counter;
  } while (*counter == 0 || live.count(*counter) != 0);
  return *counter;
}

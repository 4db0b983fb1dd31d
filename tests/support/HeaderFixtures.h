// Test support: the header chunk most fixture data files start with.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DataFile/DataFileWriter.h"

namespace headerfixtures {

// Data version 15, a game named `name` (its display name too) in a 320 x 240
// window, the room order and the game speed.
inline GameHeaderFields Header(const std::string& name, std::vector<int32_t> roomOrder, float gameSpeed) {
  GameHeaderFields h;
  h.dataVersion = 15;
  h.gameName = name;
  h.displayName = name;
  h.windowWidth = 320;
  h.windowHeight = 240;
  h.roomOrder = std::move(roomOrder);
  h.gameSpeed = gameSpeed;
  return h;
}

}  // namespace headerfixtures

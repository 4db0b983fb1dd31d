// The resource indices this subsystem uses, until the game's resource table
// (game/GameResources.h) is on this branch: the same names and values.
#pragma once

#include <cstdint>

constexpr int32_t kObj_Object189 = 81;
constexpr int32_t kObj_scn_game = 85;
constexpr int32_t kObj_scn_intro = 86;
constexpr int32_t kObj_scn_stageselect = 87;
constexpr int32_t kObj_scn_title = 88;
constexpr int32_t kObj_singleton_system = 89;
constexpr int32_t kRoom_r_initialize = 0;
constexpr int32_t kRoom_r_intro = 1;
constexpr int32_t kRoom_r_title = 2;
constexpr int32_t kRoom_r_stageselect = 3;
constexpr int32_t kRoom_r_game = 4;
constexpr int32_t kRoom_r_nextstage = 5;

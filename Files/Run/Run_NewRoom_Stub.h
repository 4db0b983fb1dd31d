// The new-room value: -1 no change pending, a room index, -100 end the game,
// -200 restart, -400 end after an error. Stand-in until the room driver lands.
#pragma once

#include <cstdint>

extern int32_t New_Room;

constexpr int32_t kNewRoom_None = -1;
constexpr int32_t kNewRoom_EndGame = -100;
constexpr int32_t kNewRoom_Restart = -200;
constexpr int32_t kNewRoom_EndAfterError = -400;

// The application shell's game and room state that the instance code reads
// and the room commands write, under the names the instance code uses.
#pragma once

#include <cstdint>

#include "Run/Run_Room.h"

class CRoom;

// The current live room (null before the first room) and its index (the
// built-in variable room): the driver's g_CurrentRoom and g_CurrentRoomIndex
// under the names the instance code uses.
inline CRoom*& Run_Room = g_CurrentRoom;
inline int32_t& Run_RoomIndex = g_CurrentRoomIndex;
// The room-change request, the shell's new-room value: -1 none, a room index,
// -100 end the game, -200 restart, -300 load a saved game, -400 end after an
// error. One variable under both names.
inline int32_t& Run_PendingRoom = New_Room;
constexpr int32_t kNewRoom_LoadGame = -300;
// The built-in variable transition_kind; every room request resets it.
extern int32_t transition_kind;
// Set from the header's quiet byte: no game-flow messages to the debugger.
extern bool g_QuietMode;
// The header's 64-bit feature word (data version 12 and up; every bit set before).
extern int64_t g_HeaderFeatureFlags;

// The room change driver: the code that applies the new-room value (the room
// in play and the requests are Room's, Room/Room_Current.h) at the end of a
// frame (room end, room start with its creation order, game start and game
// end). Persistent instances are carried from the room that ends to the next
// one together with the name of the layer they were on (Room/Room_Persistent.h).
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// Applies the new-room value: -100 and -400 clear the running flag and answer
// true (the game ends); -200 ends and restarts the game; a room index switches
// to that room; -1 does nothing. A value that is none of these (another
// negative number, a room that does not exist) is reported on the debug
// console: an unknown negative value is dropped, a missing room ends the game
// as after an error.
bool Run_ProcessRoomChange();
void Run_SwitchRoom(int32_t index);
void Run_EndRoom(bool gameEnd);
void Run_StartRoom(int32_t index, bool first);
void Run_StartGame();
void Run_EndGame();

// The running flag (Run_IsRunning): the collector calls dispose methods only
// while it is set.
bool Run_IsGameRunning();
// True once a room has started in this game.
bool Run_HasRoomStarted();

// The slot of a room index in the room table (null when empty or outside it)
// and the table's size.
CRoom* Run_GetRoomSlot(int32_t index);
int32_t Run_GetRoomTableSize();

// Back to the state before the first game (tests and game change): no rooms,
// no carried instances, new-room value -1.
void Run_ResetRoomState();

// ---------------------------------------------------------------------------
// Start state of room change: the four pending lists start with room for 32
// entries; the release frees them and the carry lists.
void RoomChange_StaticInit();
void RoomChange_StaticRelease();

// The room change driver: the new-room value through which scripts request a
// room change, a restart or the end of the game, and the code that applies it
// at the end of a frame (room end, room start with its creation order, game
// start and game end). Persistent instances are carried from the room that
// ends to the next one together with the name of the layer they were on.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

class CInstance;
class CRoom;

// The new-room value: -1 no change pending; a room index; or one of the
// requests below. Set by the room and game built-ins (and error reports);
// applied by Run_ProcessRoomChange at the end of the frame.
extern int32_t New_Room;

constexpr int32_t kNewRoom_None = -1;
constexpr int32_t kNewRoom_EndGame = -100;
constexpr int32_t kNewRoom_Restart = -200;
constexpr int32_t kNewRoom_EndAfterError = -400;

// The running room (null before the first room and after the game ended) and
// its index (-1 then).
extern CRoom* g_CurrentRoom;
extern int32_t g_CurrentRoomIndex;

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

// Carried persistent instances: Instance_CollectCarried hands each one over
// at room end with the name of its layer (null: none). Both lists start each
// room end with room for 10 and grow to the count + 5 when full.
void Run_CarryInstance(CInstance* instance, const char* layerName);
int32_t Run_GetCarriedCount();
CInstance* Run_GetCarriedInstance(int32_t i);
// The layer name carried with instance i, null when it had none.
const char* Run_GetCarriedLayerName(int32_t i);
int32_t Run_GetCarryCapacity();
// Empties the carry lists (at shutdown).
void Run_FreeCarryLists();
// Drops every carried instance (Instance_DropCarried) and empties the lists:
// at a game restart, and at shutdown while the instances' objects still exist.
void Run_DropCarriedInstances();

// The slot of a room index in the room table (null when empty or outside it)
// and the table's size.
CRoom* Run_GetRoomSlot(int32_t index);
int32_t Run_GetRoomTableSize();

// Back to the state before the first game (tests and game change): no rooms,
// no carried instances, new-room value -1.
void Run_ResetRoomState();

// ---------------------------------------------------------------------------
// Stand-ins of the room change driver (Run_Stubs.cpp).
void RoomChange_StaticInit();      // the four pending instance lists, carry lists
void RoomChange_StaticRelease();

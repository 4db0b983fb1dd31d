// The room in play and the requests that change it: the running room and its
// index, the new-room value through which scripts ask for a room change, a
// restart or the end of the game (applied by Run_ProcessRoomChange at the end
// of the frame), and the game state the instance code reads and the room
// commands write.
//
// Main thread only.
#pragma once

#include <cstdint>

class CRoom;

// The new-room value: -1 no change pending; a room index; or one of the
// requests below. Set by the room and game built-ins (and error reports);
// applied by Run_ProcessRoomChange at the end of the frame.
extern int32_t New_Room;

constexpr int32_t kNewRoom_None = -1;
constexpr int32_t kNewRoom_EndGame = -100;
constexpr int32_t kNewRoom_Restart = -200;
constexpr int32_t kNewRoom_LoadGame = -300;
constexpr int32_t kNewRoom_EndAfterError = -400;

// The running room (null before the first room and after the game ended) and
// its index (-1 then).
extern CRoom* g_CurrentRoom;
extern int32_t g_CurrentRoomIndex;

// The running room's size in pixels; 1 x 1 when no room runs.
void Room_GetCurrentSize(float* width, float* height);

// The same under the names the instance code uses: the current live room,
// its index (the built-in variable room) and the room-change request (-1
// none, a room index, -100 end the game, -200 restart, -300 load a saved
// game, -400 end after an error). One variable under both names.
inline CRoom*& Run_Room = g_CurrentRoom;
inline int32_t& Run_RoomIndex = g_CurrentRoomIndex;
inline int32_t& Run_PendingRoom = New_Room;
// The built-in variable transition_kind; every room request resets it.
extern int32_t transition_kind;
// Set from the header's quiet byte: no game-flow messages to the debugger.
extern bool g_QuietMode;
// The header's 64-bit feature word (data version 12 and up; every bit set before).
extern int64_t g_HeaderFeatureFlags;

// The game-state globals of one run: the score, lives and health, what the
// room draws, the view in use; the shell resets them at each run
// (Run_InitGameState).
struct RunGameState {
  double score = 0;
  double lives = -1;
  double health = 100.0;
  bool showScore = true;
  bool showScoreSet = false;  // a script assigned show_score (the saved game keeps it)
  bool showLives = false;
  bool showHealth = false;
  // The three caption texts are kept by the built-in variables
  // (Variable_BuiltIn_GetCaption).
  int32_t transitionKind = 0;
  int32_t cursorSprite = -1;
  int32_t viewCurrent = 0;
  int64_t frameCounter = 0;
  bool drawEnabled = true;
  int32_t gameId = 0;
  bool applicationSurfaceDrawEnable = true;
  bool pendingResize = false;
  int32_t pendingResizeWidth = -1;
  int32_t pendingResizeHeight = -1;
  int32_t viewTarget = -1;  // none
};
extern RunGameState g_RunState;

// Game and room commands.
#include "Object/Object_Commands.h"

#include "Base/Base_Console.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Debug/Debug_Main.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"

// Turns each command into a request left in Run_PendingRoom. The next and previous commands handle
// the ends of the room order themselves, then hand the neighbouring index to the direct switch,
// which checks it. Ending the game runs the game-end codes before posting its request.
bool g_GameEndRunning = false;

namespace {

bool GameIsEnding() { return Run_PendingRoom == kNewRoom_EndGame || Run_PendingRoom == kNewRoom_EndAfterError; }

}  // namespace

// The end-of-game request is in place before each error is raised: a raised
// error may leave this function, and the room index it refused must not stay
// behind as a request.
void Command_RoomGoto(int32_t roomIndex) {
  // Tested before the index is checked, so during an ending even a bad index only logs a line and
  // raises no error.
  if (GameIsEnding()) {
    g_pDebugConsole->Output("Unable to change room when exiting the game\n");
    return;
  }
  transition_kind = 0;
  if (!Room_Exists(roomIndex)) {
    Run_PendingRoom = kNewRoom_EndAfterError;
    Runtime_Error("Unexisting room number: %d", roomIndex);
    return;
  }
  Run_PendingRoom = roomIndex;
}

void Command_RoomGotoNext() {
  // Compared first, so Room_Next is not called for the last room.
  if (Run_RoomIndex == Room_Last()) {
    Run_PendingRoom = kNewRoom_EndAfterError;
    Runtime_Error("Moving to next room after the last room.");
    return;
  }
  Command_RoomGoto(Room_Next(Run_RoomIndex));
}

void Command_RoomGotoPrevious() {
  if (Run_RoomIndex == Room_First()) {
    Run_PendingRoom = kNewRoom_EndAfterError;
    Runtime_Error("Moving to previous room before the first room.");
    return;
  }
  Command_RoomGoto(Room_Previous(Run_RoomIndex));
}

void Command_GameEnd() {
  if (g_DebuggerRestarting) return;
  g_GameEndRunning = true;
  // Each code runs with the global object as both self and other.
  auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
  for (int32_t i = 0; i < g_GameEndCodes.count; ++i) {
    CCode* code = new CCode(g_GameEndCodes.indices[i], 0);
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    Code_ExecuteChecked(global, global, code, &result, 0);
    RValue_Free(&result);
    delete code;
  }
  // With -1 the loop test 0 < -1 fails at once, so a later call skips the codes and only posts the
  // request.
  g_GameEndCodes.count = -1;
  g_GameEndRunning = false;
  // Posted after the codes, replacing any room request they made.
  Run_PendingRoom = kNewRoom_EndGame;
}

void Command_GameRestart() {
  Run_PendingRoom = kNewRoom_Restart;
  if (!g_QuietMode) Debug_AddMessage(kDebugMessage_GameFlow, "Game restarted");
}

// Game and room commands: scripts never switch rooms or end the game
// directly; they post a request (Run_PendingRoom) that the shell applies at
// the end of the frame. A later request in the same frame replaces an earlier
// one, except that nothing replaces a pending game end (-100, -400) but
// another game end or restart.
#pragma once

#include <cstdint>

// Set while the game-end code list runs (game_end then does nothing).
extern bool g_GameEndRunning;

// Requests a switch to that room; an index that names no room reports
// "Unexisting room number: " and ends the game (-400).
void Command_RoomGoto(int32_t roomIndex);
// The next or previous room of the room order; past either end the game ends
// with an error instead of wrapping.
void Command_RoomGotoNext();
void Command_RoomGotoPrevious();
// Runs the game-end code list once and requests the end of the game.
void Command_GameEnd();
// Requests a restart.
void Command_GameRestart();

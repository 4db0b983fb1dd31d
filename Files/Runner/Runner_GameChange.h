// Handing over to another game: game_change starts a new process of the
// runner in another folder with new parameters, hands it the window through
// the shared runner block and ends this one once the new process has shown
// its first frame; "-exit" names a game that runs after this one in the same
// process (Runner_Relaunch).
#pragma once

#include <string>

#include "Base/Base_SharedRunnerBlock.h"

// The new process's working folder: the current folder and the given text
// joined by exactly one separator ("\sub", "/sub" and "sub" all give
// <cwd>/sub; an empty text the current folder itself).
std::string Runner_GameChangeFolder(const std::string& current, const char* text);

// Starts `executable` ("" the running program; null: nothing happens) with
// the command-line tokens of `parameters` in the folder from `workingDir`.
// When the process starts, this one stops its sound, waits (polling each
// millisecond) until the new one has presented its first frame and ends with
// exit code 0, or with 1 when the new one exits first. When it cannot start,
// "posix_spawn() failed with error code: 0x%x\n" is printed and the game goes on.
void Runner_GameChange(const char* executable, const char* parameters, const char* workingDir);

// After shutdown: when "-exit" named a game file, the whole start-up runs
// again in this process with the arguments {"-game", file} (the restart flag
// through Runner_RequestRestart), the "-exit" name forgotten and the save
// area prefix and project name reset for the next game's header.
void Runner_Relaunch();

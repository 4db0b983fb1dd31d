// The process: the program entry, subsystem initialisation, the outer loop's
// place, shutdown, the reset of one run's game state, and the platform
// helpers the rest of the engine asks about the process (game folder,
// message pump, timer period).
//
// The whole start-up - run - shutdown sequence may run more than once in one
// process: a game that asks for another game to follow makes the entry run
// it again with a new command line.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Process-wide runner state, owned by the main thread.
struct RunnerState {
  int32_t exitCode = 0;
  std::thread::id mainThread;
  std::vector<std::string> commandLine;  // the arguments of the current run, argv[0] first
  bool restart = false;                  // run the sequence again with commandLine
  bool running = false;                  // the main loop should go on
  bool quitReceived = false;             // the quit message was taken from the queue
  bool skipMainLoop = false;             // "-headless": the outer loop is not entered
  bool startingUp = false;               // the start-up runs (its first room is the game's first)
  bool loopWait = false;                 // live-wallpaper mode: the loop waits on the frame timer
  bool debuggerWait = false;
  // The timer period the runner began: whether one is set, its length and
  // the sleep margin to restore when it ends.
  bool timerPeriodSet = false;
  uint32_t timerPeriodMs = 0;
  int32_t savedSleepMargin = 10;
};
extern RunnerState g_Runner;

// The game-state globals of one run (g_RunState, which Run_InitGameState
// resets) are the room's: Room/Room_Current.h.

// The program entry; returns the exit code. `argv` as main received it.
int Runner_Main(int argc, char** argv);

// Initialisation that needs neither the game file nor the window; false ends
// the process with exit code 0.
bool Runner_InitSubsystems();
// Input shutdown and the profiler's end-of-run step after the loop.
void Runner_EndFrameWork();
// Frees every subsystem in its fixed order.
void Runner_Shutdown();
void Run_InitGameState();
void Run_FreeGameState();

// Asks for the whole sequence to run again with these arguments (argv[0]
// first) once the current run has ended.
void Runner_RequestRestart(const std::vector<std::string>& arguments);

// The executable's full path: Base/Base_System.h.
// The game file's folder with a trailing '/' (cached for the run); "./" for a
// game file named without a folder.
const char* Runner_GetGameDirectory();

// Moves every file of `folder` whose name contains '@' into the sub-folders
// the '@' signs name ("a@b@c.txt" becomes "a/b/c.txt"), creating them.
// Hidden, read-only and non-regular entries stay; a name with an empty, "."
// or ".." part stays (it would lead out of the folder). Failures are ignored.
// Returns the number of files moved.
int Runner_MoveAtNamedFiles(const std::string& folder);

// The scheduler resolution behind scheduler_resolution_set/_get. Periods are
// clamped to the timer's range [kTimerPeriodMin, kTimerPeriodMax]; 0 or less
// only ends the current period.
constexpr uint32_t kTimerPeriodMin = 1;
constexpr uint32_t kTimerPeriodMax = 1000000;
void Timer_SetSchedulerResolution(int32_t ms);
int32_t Timer_GetSchedulerResolution();  // -1 when none is in force

// Pumps the main thread's pending window messages; nothing on other threads.
void ProcessMessages();


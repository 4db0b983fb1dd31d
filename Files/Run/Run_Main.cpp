// The program entry, subsystem initialisation, shutdown and the process helpers.
#include "Run/Run_Main.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "Background/Background_Main.h"
#include "Base/Base_CommandLine.h"
#include "Debug/Debug_Overlay.h"
#include "Base/Base_Console.h"
#include "Base/Base_Crash.h"
#include "Base/Base_SaveArea.h"
#include "Base/Base_System.h"
#include "Base/IniFile.h"
#include "Buffer/Buffer_Async.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_Profiler.h"
#include "Debug/Debug_View.h"
#include "Physics/Physics_World.h"
#include "IO/IO_Dialogs.h"
#include "Shell/Shell_Services.h"
#include "FileSystem/FileSystem.h"
#include "FileSystem/FileSystem_ProcessFolder.h"
#include "Font/Font_Main.h"
#include "Function/Function_Families.h"
#include "IO/IO_FileSlots.h"
#include "Function/Function_Graphics.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Gif.h"
#include "Draw/Draw_Primitive.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Surface.h"
#include "Graphics/Graphics_Text.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Draw/Draw_VertexBuffer.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "IO/IO_Input.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Motion/Motion_Grid.h"
#include "Network/Network_Main.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_CollisionPass.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Particle/Particle_Main.h"
#include "Path/Path_Main.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Function/Function_Platform.h"
#include "Room/Room_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_ErrorDialog.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_ReportHandlers.h"
#include "Room/Room_Persistent.h"
#include "Run/Run_Room.h"
#include "IO/IO_Score.h"
#include "Run/Run_StartUp.h"
#include "Run/Run_Update.h"
#include "Runner/Runner_GameChange.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Socket/Socket.h"
#include "Sound/Sound_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Source.h"
#include "TimeLine/TimeLine_Main.h"
#include "Timing/Timing.h"
#include "Variable/Variable_BuiltIn.h"
#include "Video/Video_Player.h"
#include "Wallpaper/Wallpaper_Main.h"
#include "Window/Window_QuitSignal.h"

RunnerState g_Runner;

namespace {

std::string s_gameDirectory;
bool s_gameDirectoryBuilt = false;
bool s_atRenamingDone = false;
bool s_servicesAsked = false;  // the outside services, once a process

bool IsMainThread() { return std::this_thread::get_id() == g_Runner.mainThread; }

// ---------------------------------------------------------------------------
// The unhandled-error exit
//
// Once the unhandled-error report is done the run ends. Ending the process
// where the report ran (exit() inside the frame) would run the static
// destructors while the audio device's thread still mixes through the engine
// clock and the job workers still run: instead the exit hook throws
// RuntimeExitRequest, which unwinds to Runner_Main, and the run ends through
// the same shutdown as after game_end. Where the request cannot unwind - off
// the main thread, outside the entry's guarded steps, or out of a destructor
// (a room's Clean Up events run in one) - the threads are stopped and the
// process ends at once.

// Steps of Runner_Main under way that catch the exit request.
int s_guardedSteps = 0;
std::terminate_handler s_previousTerminate = nullptr;

// No static destructor runs after _exit, so no thread can meet a destroyed
// object; the audio device and the job workers are still stopped first (from
// the main thread, which owns them) so that they end cleanly.
[[noreturn]] void EndProcessNow(int32_t code) {
  if (g_pDebugConsole) g_pDebugConsole->Output("Ending the process at once with exit code %d\n", static_cast<int>(code));
  if (IsMainThread()) {
    Audio_Shutdown();  // the device's thread is joined
    if (g_pJobManager) g_pJobManager->Shutdown();
  }
  std::fflush(nullptr);
  FileSystem_RemoveProcessFolders();
  ::_exit(code);
}

void RequestExit(int32_t code) {
  if (IsMainThread() && s_guardedSteps > 0) throw RuntimeExitRequest{code};
  EndProcessNow(code);
}

// A request that met a frame it cannot leave (a destructor, a noexcept
// function) ends here; anything else goes to the handler that was in place.
void EndStrandedExitRequest() {
  if (std::exception_ptr in = std::current_exception()) {
    try {
      std::rethrow_exception(in);
    } catch (const RuntimeExitRequest& request) {
      EndProcessNow(request.code);
    } catch (...) {
    }
  }
  // The process aborts: its temporary folder goes first.
  FileSystem_RemoveProcessFolders();
  if (s_previousTerminate) s_previousTerminate();
  std::abort();
}

// Runs one step of the run at the entry's boundary: a script exception that
// nothing caught goes to the unhandled-error report (any other exception is
// reported as fatal), whose exit request ends the step. False when the run
// ends so; g_Runner.exitCode then holds the report's code.
template <typename Step>
bool RunGuarded(Step step) {
  ++s_guardedSteps;
  bool finished = true;
  try {
    try {
      step();
    } catch (...) {
      Exception_ReportUnhandledInPass();
      g_Runner.exitCode = 1;  // not a script exception: reported, and the run ends
      finished = false;
    }
  } catch (const RuntimeExitRequest& request) {
    g_Runner.exitCode = request.code;
    finished = false;
  }
  --s_guardedSteps;
  return finished;
}

// After the report no game code runs: the run is over, errors in the
// teardown are only noted, the pending-error flag keeps the Clean Up events
// of the rooms torn down from running, and neither a restart nor the "-exit"
// game follows.
void EndRunAfterError() {
  g_Runner.running = false;
  g_Runner.restart = false;
  g_RuntimeSuppressErrors = true;
  g_RuntimePendingError = true;
  g_CommandLine.exitFile.reset();
  Window_SetEnding(true);
  // A frame left in a Draw event may have draws queued and render targets
  // pushed. The draws are dropped, not drawn: drawing them could need a
  // shader that was never built, whose build could fail in its turn.
  VertexBuilder_DropPending();
  while (Surface_GetStackDepth() > 0 && Surface_ResetTarget()) {
  }
}

// The executable's folder with a trailing '/'.
std::string ExecutableFolder() {
  const std::string& exe = Platform_GetExecutablePath();
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

// An absolute path for a game file: the real path when it exists, else the
// path made absolute from the working folder.
std::string AbsoluteGamePath(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real)) return real;
  std::string full = FileSystem_NormalisePath(path.c_str(), FileSystem_GetCurrentDirectory());
  return full.empty() ? path : full;
}

// One part of an '@' name may become a folder: not empty, not "." or "..".
bool IsSafePart(const std::string& part) { return !part.empty() && part != "." && part != ".."; }

}  // namespace

// ---------------------------------------------------------------------------
// Process helpers

const char* Runner_GetGameDirectory() {
  if (!s_gameDirectoryBuilt) {
    size_t cut = g_GameFilePath.rfind('/');
    if (cut == std::string::npos) cut = g_GameFilePath.rfind('\\');
    s_gameDirectory = cut == std::string::npos ? std::string("./") : g_GameFilePath.substr(0, cut) + "/";
    s_gameDirectoryBuilt = true;
  }
  return s_gameDirectory.c_str();
}

void ProcessMessages() {
  if (!IsMainThread()) return;
  // The asynchronous dialog on screen, if any, takes its events and draws.
  InputQuery_Pump();
  if (Window_TakeQuitSignal()) Window_PostQuit();
  for (;;) {
    if (Window_TakePostedQuit()) {
      g_Runner.running = false;
      g_Runner.quitReceived = true;
      return;
    }
    IWindowBackend* window = Window_GetBackend();
    WindowEvent event;
    if (!window || !window->PollEvent(&event)) return;
    MainWindowProc(event);
  }
}

int Runner_MoveAtNamedFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name.find('@') == std::string::npos) continue;
    names.push_back(name);
  }
  ::closedir(dir);

  int moved = 0;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    const std::string from = base + name;
    struct stat st {};
    // Only plain files that may be changed: no folders, links or read-only files.
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) continue;
    // Split at every '@'; every part must stay inside the folder.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = name.find('@', start)) != std::string::npos; start = at + 1)
      parts.push_back(name.substr(start, at - start));
    parts.push_back(name.substr(start));
    bool safe = true;
    for (const std::string& part : parts) safe = safe && IsSafePart(part);
    if (!safe) continue;
    std::string to = base;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      to += parts[i];
      ::mkdir(to.c_str(), 0755);  // an existing folder is fine; other failures show in the move
      to += "/";
    }
    to += parts.back();
    if (::rename(from.c_str(), to.c_str()) == 0) ++moved;
  }
  return moved;
}

// ---------------------------------------------------------------------------
// Timer period

void Timer_SetSchedulerResolution(int32_t ms) {
  if (g_Runner.timerPeriodSet) {
    g_pDebugConsole->Output("Unsetting previous scheduler resolution of %d\n", static_cast<int>(g_Runner.timerPeriodMs));
    g_Runner.timerPeriodSet = false;
    g_SleepMargin = g_Runner.savedSleepMargin;
  }
  if (ms <= 0) return;
  uint32_t period = static_cast<uint32_t>(ms);
  if (period > kTimerPeriodMax) period = kTimerPeriodMax;
  if (period < kTimerPeriodMin) period = kTimerPeriodMin;
  // The system's sleeps are as fine as the period asks: it is always granted.
  g_Runner.timerPeriodSet = true;
  g_Runner.timerPeriodMs = period;
  g_pDebugConsole->Output("Setting scheduler resolution to %d\n", static_cast<int>(period));
  g_Runner.savedSleepMargin = g_SleepMargin;
  if (period < static_cast<uint32_t>(g_SleepMargin)) g_SleepMargin = static_cast<int32_t>(period);
}

int32_t Timer_GetSchedulerResolution() {
  return g_Runner.timerPeriodSet ? static_cast<int32_t>(g_Runner.timerPeriodMs) : -1;
}

// ---------------------------------------------------------------------------
// Game state

void Run_InitGameState() {
  g_Runner.running = false;
  g_Runner.quitReceived = false;
  g_Runner.debuggerWait = false;
  g_RunState = RunGameState{};
}

void Run_FreeGameState() {
  g_GameFilePath.clear();
  s_gameDirectory.clear();
  s_gameDirectoryBuilt = false;
  g_RunState = RunGameState{};
  g_Runner.running = false;
  g_Runner.quitReceived = false;
  GC_CollectAll();
  TGObjectBase::FreeAllPools();
}

void Runner_RequestRestart(const std::vector<std::string>& arguments) {
  g_Runner.commandLine = arguments;
  g_Runner.restart = true;
}

// ---------------------------------------------------------------------------
// Initialisation and shutdown

bool Runner_InitSubsystems() {
  EmbeddedImage_InitTable();
  // The game thread runs the scripts' ds built-ins: it takes DsMutex by the
  // favoured path.
  DsMutex_FavourThisThread();
  Clock_Init();
  Hash_InitCRC32Table();
  // A game server's clients each take a descriptor: the soft limit goes up
  // to the hard one before any is made.
  Socket_RaiseDescriptorLimit();
  // Platform start: the input record, the memory manager's lock, the shared runner block.
  MemoryManager_Init();
  MemoryManager_InitStringLock();
  SharedRunnerBlock_Open();
  File_CreateTempDirectory();
  GR_Draw_InitCircleTable();
  Platform_InitState();
  Display_Reset();
  Particle_Reset();
  Run_InitGameState();
  Variable_BuiltIn_Init();
  Path_ClearTable();
  Highscore_Init();
  Run_ClearPendingLists();
  Camera_RegisterFunctions();
  ProcessMessages();
  return true;
}

void Runner_EndFrameWork() {
  IO_Shutdown();
  Joystick_Shutdown();
  Profiler_FinalDump();
}

void Runner_Shutdown() {
  Gesture_FreeAll();
  // No connection holds the end up for its peer: the HTTP transfers' and the
  // sockets' closes share one bound, after which what still closes is cut
  // (the transfers are cut at once, so that their workers end while the
  // sockets close).
  const auto networkEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkEndMilliseconds);
  Http_Shutdown(networkEnd);
  Network_CloseAll(networkEnd);
  // The live wallpaper's link and frame timer.
  Wallpaper_Reset();
  MainLoop_StopTimer();
  // Callbacks still queued for the next step never run; their values are
  // released while what they refer to still exists.
  Run_ClearDeferredCallbacks();
  // The dialog requests went with the request list; the dialog window goes
  // now, before the game window and the video system.
  InputQuery_Shutdown();
  // The sequence and curve tables let go of their members (the collector
  // frees them).
  Sequence_FreeTables();
  // Time sources release their callbacks while the collector still runs.
  TimeSource_FreeAll();
  Highscore_Save();
  Function_Free();
  MotionGrid_FreeAll();
  // The effects manager lets go of its layer effects and its root instance
  // while the rooms and objects exist (game end does it too, but a run ended
  // by an error does not get there).
  EffectsManager_Cleanup();
  Room_FreeAll();
  Instance_FreeIdMap();
  // The persistent instances carried out of the last room are in no room and
  // not in the id map. They go now, while their objects exist: an instance
  // leaves its object's instance lists as it goes.
  Run_DropCarriedInstances();
  Run_FreeCarryLists();
  // Instances only the collector still holds (a room's camera-script
  // instance once its room has ended) leave their objects' lists now, while
  // the objects and the collision tree exist: game end collects them, but a
  // run that ends after an unhandled error does not get there.
  GC_CollectAll();
  // Every instance is gone: the collision tree (which tearing the rooms down
  // made anew) goes with its node blocks.
  CollisionTree_Free();
  ObjectLists_Free();
  CollisionPairs_Free();
  Object_FreeAll();
  Particle_FreeAll();
  Sprite_FreeAll();
  // Files still open are written back before the temporary folder goes, so
  // that one open there cannot bring the folder back. The scripts' current
  // ini is one of them: changes not yet written reach its file now.
  IniFile_Close();
  File_CloseAll();
  File_DeleteTempDirectory();
  VertexBuffer_FreeAll();
  VertexFormat_FreeAll();
  Background_Shutdown();
  TextureGroup_FreeAll();
  Texture_FreeAll();
  EmbeddedImages_Free();
  TextureEntry_ClearRegistry();
  Script_Free();
  Variable_FreeNameTables();
  Font_Shutdown();
  GR_Text_Reset();
  File_CloseAll();
  TimeLine_FreeAll();
  // The video's decode thread and audio stream stop before the audio layer.
  Video_Shutdown();
  DebugView::DebugView_Shutdown();
  // The stream decoders read the sounds embedded in the game image: audio
  // stops (its threads joined) before the image goes.
  Audio_Shutdown();
  Runner_FreeGameData();
  Profiler_Free();
  GR_D3D_Shutdown();
  Window_Destroy();
  Platform_ShutdownHook();
  // A group still open lets go of the buffers its loads hold.
  BufferAsync_Reset();
  Gif_FreeAll();
  BufferManager_FreeAll();
  GC_Shutdown();
  // The instances' shared prototype went with the collector's objects; a
  // run that follows in this process (a game change) makes a new one.
  Instance_ForgetPrototype();
  Ds_FreeAll();
  GC_CollectAll();
  GC_Reset();
}

// ---------------------------------------------------------------------------
// Program entry

int Runner_Main(int argc, char** argv) {
  Run_InstallReportHandlers();
  Runtime_SetExitHook(RequestExit);
  s_previousTerminate = std::set_terminate(EndStrandedExitRequest);
  g_Runner.exitCode = 0;
  g_Runner.mainThread = std::this_thread::get_id();
  g_Runner.commandLine.assign(argv, argv + (argc > 0 ? argc : 0));
  // Files named with '@' in the game's own folder move into the sub-folders
  // they name, once per process. Only the executable's folder: the folder
  // the program was started from belongs to the user.
  if (!s_atRenamingDone) {
    Runner_MoveAtNamedFiles(ExecutableFolder());
    s_atRenamingDone = true;
  }

  do {
    g_Runner.restart = false;
    Window_ClearPostedQuit();
    Window_SetEnding(false);
    Window_HoldBackBoxes(false);

    // "data.win" beside the executable is the game unless the command line names another.
    const std::string beside = ExecutableFolder() + "data.win";
    g_CommandLine.gameFile.reset();
    if (LoadSave_FileExists(beside.c_str())) g_CommandLine.gameFile = beside;

    std::vector<const char*> args;
    for (const std::string& a : g_Runner.commandLine) args.push_back(a.c_str());
    ParseCommandLineArgs(static_cast<int>(args.size()), args.data());
    if (g_CommandLine.help) {
      // Only the switches: no game is chosen, read or started.
      std::fputs(CommandLine_HelpText().c_str(), stdout);
      std::fflush(stdout);
      std::set_terminate(s_previousTerminate);
      Runtime_SetExitHook(nullptr);
      return 0;
    }
    // "-debug" shows the overlay with its FPS window collapsed.
    DebugOverlay_SetStartFlags(g_CommandLine.debugFlags, g_CommandLine.overlayDebugFlags);
    Console_Configure(g_CommandLine.outputFile ? g_CommandLine.outputFile->c_str() : nullptr,
                      g_CommandLine.debugOutputFile ? g_CommandLine.debugOutputFile->c_str() : nullptr,
                      g_CommandLine.outputDebugString);
    // The buses and the sound server SDL's start-up reaches, asked once with
    // a bound before it does: one that never answers would hold start-up
    // where no quit request is looked at. With no session bus named, none
    // is used (the D-Bus library would start dbus-launch, which asks the X
    // server for a bus and leaves a bus daemon behind).
    if (!s_servicesAsked) {
      s_servicesAsked = true;
      for (const std::string& line : Shell_LeaveOutSilentServices()) g_pOutputConsole->Output("%s\n", line.c_str());
    }
    // The game file is chosen before the switches are read, and "-debug"
    // acts only while none is: one line tells the user, and how else to
    // show the overlay.
    if (g_CommandLine.debugIgnoredFor) {
      g_pOutputConsole->Output(
          "\"-debug\" ignored: the game file \"%s\" was chosen before it was read (\"data.win\" beside the runner, or "
          "an earlier \"-game\"); for the debug overlay put \"Debug=1\" under [DEFAULT] in the \"options.ini\" "
          "beside the game file\n",
          g_CommandLine.debugIgnoredFor->c_str());
    }
    // With dump-on-crash ("-minidump", "-fullminidump", "-headless") a fatal
    // signal writes a crash file and ends the process with exit code 1.
    Crash_SetDumpSettings(g_CommandLine.miniDump, g_CommandLine.fullMiniDump,
                          g_CommandLine.miniDumpDir ? g_CommandLine.miniDumpDir->c_str() : nullptr);
    if (Crash_GetDumpOnCrash()) Crash_Install();
    // "-debug": the physics checks report as script errors.
    if (g_CommandLine.physicsAssertionHookInstalled) Physics_InstallAssertHandler();
    g_GameFilePath = g_CommandLine.gameFile ? *g_CommandLine.gameFile : std::string();
    if (!g_GameFilePath.empty()) g_GameFilePath = AbsoluteGamePath(g_GameFilePath);

    if (!Runner_InitSubsystems()) return 0;
    Timer_SetSchedulerResolution(static_cast<int32_t>(kTimerPeriodMin));
    // Start-up runs the game's first room (its creation code, the instances'
    // Create events): an error there ends the run as one in the loop does.
    g_Runner.startingUp = true;
    bool ended = !RunGuarded(Runner_StartUp);
    g_Runner.startingUp = false;
    if (!ended) MainLoop_StartTimer();

    g_Runner.skipMainLoop = g_CommandLine.headless;
    if (!ended && !g_Runner.skipMainLoop) {
      // ==== MAIN LOOP CALL SITE ====================================================
      // While g_Runner.running: one Mainloop_Process pass, then ProcessMessages.
      // =============================================================================
      ended = !RunGuarded(Run_MainLoop);
    }

    // The run is over. Unless another run follows in this process, a quit
    // signal now ends the process at once; from the shutdown on (and after
    // an error that ended the run) nothing waits for an answer in a box.
    Window_SetEnding(!g_CommandLine.exitFile);
    if (!ended && !g_Runner.running) ended = !RunGuarded(Run_EndGame);
    Window_HoldBackBoxes(true);
    if (ended) EndRunAfterError();
    Runner_EndFrameWork();
    Window_PostQuit();
    if (!RunGuarded(Runner_Shutdown)) EndProcessNow(g_Runner.exitCode);
    Runner_Relaunch();
    Run_FreeGameState();
  } while (g_Runner.restart);

  Crash_Uninstall();
  ErrorDialog_Shutdown();
  if (g_Runner.timerPeriodSet) Timer_SetSchedulerResolution(0);
  if (g_pJobManager) {
    LoadSave_SetJobSubmitter(nullptr);
    g_pJobManager->Shutdown();
    delete g_pJobManager;
    g_pJobManager = nullptr;
  }
  std::set_terminate(s_previousTerminate);
  Runtime_SetExitHook(nullptr);
  return g_Runner.exitCode;
}

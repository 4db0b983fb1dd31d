// The start-up sequence, graphics start, game preparation, game start, the
// registration of the built-in families and the splash picture.
#include "Run/Run_StartUp.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "Background/Background_Main.h"
#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_Hash.h"
#include "Base/Base_SaveArea.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_Profiler.h"
#include "Function/Function_Families.h"
#include "GPU/GPU.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Primitive.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Texture.h"
#include "IO/IO_Input.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Startup.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Main.h"
#include "Run/Run_ErrorDialog.h"
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "IO/IO_Score.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Sound/Sound_Main.h"
#include "Sound/Sound_System.h"
#include "Sprite/Sprite_Class.h"
#include "TimeLine/TimeLine_Main.h"
#include "Timing/FrameTimer.h"
#include "Timing/Timing.h"
#include "Wallpaper/Wallpaper_Main.h"
#include "Window/Window.h"

namespace {

// A game that cannot be loaded or started ends the run with this exit code.
constexpr int32_t kExitGameNotStarted = 1;

// The reason is printed, and shown in the error box where there is a display
// (a game picked on the desktop that is no data file would otherwise end
// without a word on screen).
void ReportLoadFailure() {
  g_pDebugConsole->Output("Failed to load the game\n");
  const std::string& reason = Runner_GetLoadError();
  if (!reason.empty()) g_pDebugConsole->Output("%s\n", reason.c_str());
  if (!g_CommandLine.headless && !reason.empty()) ErrorDialog_ShowBox(("Failed to load the game\n" + reason).c_str());
  g_Runner.exitCode = kExitGameNotStarted;
}

// A game that cannot be shown is not started, and neither is the "-exit"
// game after it: it would meet the same display.
void EndStartUpWithoutGraphics() {
  g_Runner.exitCode = kExitGameNotStarted;
  g_CommandLine.exitFile.reset();
}

// Asynchronous file reads go to the job manager's workers.
bool SubmitToJobManager(void (*job)(void*), void* argument) {
  return g_pJobManager && g_pJobManager->AddJob(job, 0, argument) >= 0;
}

void CreateJobManager() {
  if (g_pJobManager) return;
  g_pJobManager = new JobManager();
  g_pJobManager->Init();
  g_pJobManager->StartThreads();
  LoadSave_SetJobSubmitter(SubmitToJobManager);
}

const char* Caption() {
  if (g_GameHeader.displayName && *g_GameHeader.displayName) return g_GameHeader.displayName;
  if (g_GameHeader.gameName && *g_GameHeader.gameName) return g_GameHeader.gameName;
  return "Corvid";
}

void ShowSplash() {
  const bool filtering = GR_D3D_GetLinearFiltering();
  GR_D3D_SetLinearFiltering(true);
  for (int32_t i = 0; i < kSplashFrames; ++i) {
    Start_Frame();
    GR_Draw_Clear(0xff000000u);
    Splash_DrawFrame(i);
    End_Frame(true);
    ProcessMessages();
    VertexBuilder_Flush();
    if (g_Runner.quitReceived) break;
  }
  GR_D3D_SetLinearFiltering(filtering);
  Splash_DrawFrame(-1);
}

}  // namespace

// ---------------------------------------------------------------------------

void Runner_StartUp() {
  g_pQuietConsole->Output("Create Error Form\n");
  ErrorForm_Create();
  CreateJobManager();
  TextureLoadManager_Start();

  MemoryManager_InitStringLock();
  if (RunnerLoadGame() != LoadGameStatus::Loaded) {
    const std::string& reason = Runner_GetLoadError();
    if (!reason.empty()) g_pDebugConsole->Output("%s\n", reason.c_str());
    g_Runner.exitCode = kExitGameNotStarted;
    return;
  }

  g_pQuietConsole->Output("Get Resolution\n");
  if (!ReadHeaderChunks(g_GameImage)) {
    ReportLoadFailure();
    return;
  }

  g_pQuietConsole->Output("Create Window\n");
  Window_SetCaption(Caption());
  if (!Window_Create(static_cast<int32_t>(g_GameHeader.windowWidth), static_cast<int32_t>(g_GameHeader.windowHeight),
                     g_GameHeader.infoFlags)) {
    // Without its window the game is not started: graphics made without one
    // would draw for nobody.
    EndStartUpWithoutGraphics();
    return;
  }

  g_pQuietConsole->Output("Init Graphics\n");
  if (!Runner_InitGraphics()) {
    // The window the game would show in has no graphics device either (an
    // OpenGL below what the renderer needs, a context the display refuses).
    g_pOutputConsole->Output("Failed to create mainwindow: no graphics device starts (%s)\n", GPU_LastCreateError());
    EndStartUpWithoutGraphics();
    return;
  }

  g_pQuietConsole->Output("IO Init\n");
  IO_Init();
  g_pQuietConsole->Output("Process Messages\n");
  ProcessMessages();
  g_pQuietConsole->Output("Splash!\n");
  if (!g_CommandLine.headless && Splash_IsAvailable()) ShowSplash();
  g_pQuietConsole->Output("Start Frame\n");
  Start_Frame();
  g_pQuietConsole->Output("Part Create Textures\n");
  Particle_CreateShapeTextures();
  g_pQuietConsole->Output("Debug Init Remote Interface\n");
  Debug_InitRemoteInterface();
  g_pQuietConsole->Output("VM Init\n");
  VM_ResetBreakpoints();
  if (g_CommandLine.wallpaper) {
    g_pQuietConsole->Output("Wallpaper Network\n");
    Wallpaper_StartNetwork();
  }
  g_pQuietConsole->Output("Create Load Form\n");
  g_pQuietConsole->Output("Do The Work\n");

  // The standard generator picks job workers; the scripts' own generator is not touched.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  Hash_InitCRC32Table();

  if (g_Runner.quitReceived) {
    // Quit before the game was read: nothing of it runs.
    g_pOutputConsole->Output("Quit during start-up\n");
  } else if (!LoadGameData()) {
    ReportLoadFailure();
  } else {
    g_pOutputConsole->Output("Variable_Global_Init()\n");
    Variable_Global_Init();
    g_pOutputConsole->Output("PrepareGame()\n");
    if (!PrepareGame()) {
      g_Runner.exitCode = kExitGameNotStarted;
    } else {
      g_pOutputConsole->Output("Run_Start\n");
      // A quit asked for while the game was read and prepared is taken now,
      // before the game's first room starts.
      ProcessMessages();
      if (g_Runner.quitReceived) {
        g_pOutputConsole->Output("Quit during start-up\n");
      } else {
        Run_Start();
        Audio_PostSystemStatus();
      }
    }
  }

  if (int32_t errors = Sprite_GetSpineErrorCount(); errors > 0) {
    Runtime_Error("Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
                  static_cast<int>(errors), Sprite_GetSpineLastError());
  }
}

bool Runner_InitGraphics() {
  g_pQuietConsole->Output("GR_D3D_Init()\n");
  if (!GR_D3D_Init(Window_GetBackend(), static_cast<int>(g_GameHeader.windowWidth),
                   static_cast<int>(g_GameHeader.windowHeight), 0))
    return false;
  g_pQuietConsole->Output("Background_InitTextures()\n");
  Background_InitTextures();
  g_pQuietConsole->Output("Sprite_InitTextures()\n");
  Sprite_InitTextures();
  return true;
}

bool PrepareGame() {
  auto fail = [](const char* text) {
    ShowMessageBox(text);
    return false;
  };
  // The sound chunks are read before audio starts, which makes group 0's buffers.
  Sound_SetAudioEnabled(!g_CommandLine.noAudio);
  Sound_PrepareFromDataFile();
  g_pOutputConsole->Output("Audio_Init()\n");
  g_NoAudio = g_CommandLine.noAudio;
  Audio_InitInterface();
  g_pOutputConsole->Output("Game_Prepare()\n");
  Game_Prepare(g_GameHeader.hasGameSpeed ? g_GameHeader.gameSpeed : 0.0);
  g_pOutputConsole->Output("Script_Prepare() \n");
  Debug_WaitForDebugger();
  if (!Script_Prepare()) return fail("Failed to compile the scripts.");
  g_pOutputConsole->Output("TimeLine_Prepare() \n");
  if (!TimeLine_PrepareAll()) return fail("Failed to compile the actions in the time lines.");
  g_pOutputConsole->Output("Object_Prepare() \n");
  if (!Object_Prepare()) return fail("Failed to compile the actions in the objects.");
  // Curves, sequences and sprites' sequences before the rooms, whose
  // sequence lists name table slots.
  GameFileError sequenceError;
  if (!Sequence_LoadGameData(g_GameImage, &sequenceError)) {
    g_pOutputConsole->Output("%s\n", sequenceError.Text().c_str());
    return fail("Failed to prepare Sequences");
  }
  g_pOutputConsole->Output("Room_Prepare() \n");
  if (!Room_Prepare()) return fail("Failed to read the rooms.");
  Sequence_BindEventMethods();
  RenderState_Push();
  g_pOutputConsole->Output("Finished PrepareGame() \n");
  return true;
}

void Run_Start() {
  // A quit asked for during start-up (the window closed while the splash
  // showed, a SIGTERM while loading) already cleared the running flag: the
  // game does not start, and the loop ends the run as after any quit.
  if (!g_Runner.running && !g_Runner.quitReceived) {
    g_Runner.running = true;
    Run_StartGame();
  }
  g_Runner.debuggerWait = false;
  if (Debug_IsStartPending()) {
    Debug_SetPaused(true);
    g_pOutputConsole->Output("...Waiting for debugger to connect...\n");
  }
  Clock_GetMicroseconds();
  FrameTimer::Reset();
  Run_ResetFrameClocks();
  ProcessMessages();
  g_pOutputConsole->Output("**********************************.\n");
  g_pOutputConsole->Output("Entering main loop.\n");
  g_pOutputConsole->Output("**********************************.\n");
  if (g_GameHeader.quiet == 0) {
    Profiler_Init(g_CommandLine.profileDumpFile ? g_CommandLine.profileDumpFile->c_str() : nullptr,
                  g_CommandLine.profileDumpFile ? g_CommandLine.profileDumpInterval : 0);
  }
}

void InitCSLFunctions() {
  tagIConsole* q = g_pQuietConsole;
  q->Output("HighScore..");
  Highscore_Load();
  q->Output("Game..");
  Game_RegisterFunctions();
  q->Output("Math..");
  Math_RegisterFunctions();
  q->Output("Graphic..");
  Graphics_RegisterFunctions();
  q->Output("File..");
  File_RegisterFunctions();
  q->Output("Resource..");
  Resource_RegisterFunctions();
  q->Output("Interaction..");
  Interaction_RegisterFunctions();
  q->Output("3D..");
  GPU_RegisterFunctions();
  VertexFormat_RegisterFunctions();
  q->Output("Particle..");
  Particle_RegisterFunctions();
  q->Output("Misc..");
  Misc_RegisterFunctions(Runner_NoExternalCalls());
  q->Output("Time..");
  Time_RegisterFunctions();
  q->Output("DS..");
  DataStructures_RegisterFunctions();
  q->Output("Sound..");
  Sound_RegisterFunctions();
  q->Output("Physics..");
  Physics_RegisterFunctions();
  q->Output("Gamepad..");
  Gamepad_RegisterFunctions();
  q->Output("Buffers..");
  Buffer_RegisterFunctions();
  VertexBuffer_RegisterFunctions();
  q->Output("Networking..");
  Network_RegisterFunctions();
  q->Output("Shaders..");
  Shader_RegisterFunctions();
  q->Output("Tanager..");
  Platform_RegisterFunctions();
  Win8_RegisterFunctions();
  Layer_RegisterFunctions();
  q->Output("Multiplayer..");
  Rollback_RegisterFunctions();
  Wallpaper_RegisterFunctions();
  q->Output("Fini\n");
}

// ---------------------------------------------------------------------------
// Splash

namespace {

// The file's bytes belong to the texture record once it is made (it frees
// them with itself); they are held here only while no record took them.
struct SplashState {
  bool tried = false;
  void* bytes = nullptr;
  D3DTexture* texture = nullptr;
  int width = 0, height = 0;
  int framesDrawn = 0;
};
SplashState s_splash;

}  // namespace

bool Splash_IsAvailable() { return LoadSave_BundleFileExists("splash.png"); }

void Splash_FitRect(float windowWidth, float windowHeight, float pictureWidth, float pictureHeight, float out[4]) {
  out[0] = 0;
  out[1] = 0;
  out[2] = windowWidth;
  out[3] = windowHeight;
  if (windowHeight == 0 || pictureHeight == 0) return;
  const float rw = windowWidth / windowHeight;
  const float rp = pictureWidth / pictureHeight;
  if (rw > rp) {
    const float margin = (1.0f - rp / rw) / 2.0f * windowWidth;
    out[0] = margin;
    out[2] = windowWidth - margin;
  } else if (rw < rp) {
    const float margin = (1.0f - rw / rp) / 2.0f * windowHeight;
    out[1] = margin;
    out[3] = windowHeight - margin;
  }
}

void Splash_DrawFrame(int32_t frame) {
  SplashState& s = s_splash;
  if (frame < 0) {
    if (s.texture) GR_Texture_Free(s.texture);
    MemoryManager_Free(s.bytes);
    s = SplashState{};
    return;
  }
  if (!s.tried) {
    s.tried = true;
    int size = 0;
    s.bytes = LoadSave_ReadBundleFile("splash.png", &size);
    TextureInfo info;
    if (s.bytes) s.texture = GR_Texture_CreateFromImage(s.bytes, size, &info, false);
    if (s.texture) {
      if (s.texture->ownsImage) s.bytes = nullptr;
      // A picture whose header cannot be read makes a record without pixels.
      if (s.texture->format == eSurfaceFormat_None) {
        GR_Texture_Free(s.texture);
        s.texture = nullptr;
      }
      s.width = info.width;
      s.height = info.height;
    }
  }
  if (!s.texture) return;
  // The back buffer is shown stretched over the window's client area, which
  // may not have settled at the size asked for yet (a window manager's
  // panels); fitting into the client area as it is keeps the picture's aspect.
  float windowWidth = static_cast<float>(Window_GetClientWidth());
  float windowHeight = static_cast<float>(Window_GetClientHeight());
  if (windowWidth <= 0 || windowHeight <= 0) {
    windowWidth = static_cast<float>(g_GameHeader.windowWidth);
    windowHeight = static_cast<float>(g_GameHeader.windowHeight);
  }
  float rect[4];
  Splash_FitRect(windowWidth, windowHeight, static_cast<float>(s.width), static_cast<float>(s.height), rect);
  GR_D3D_SetOrthoProjection(windowWidth, windowHeight);
  GR_DrawTexturedQuad(s.texture, rect[0], rect[1], rect[2], rect[3]);
  if (s.framesDrawn > 0) Clock_SleepMicroseconds(500000, false);
  ++s.framesDrawn;
}

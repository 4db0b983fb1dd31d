// Start-up through the runner's entry in this process. A quit asked for
// before the first frame (the window closed or SIGTERM during the splash, or
// SIGTERM before the pump has run once, or while the game starts) ends the
// run as a quit does, with none of the game run (the fixture game logs every
// event it handles, its Create first). A data file that fails its header check is reported in the
// error box where there is a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"

#include "Code/Code_Main.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Image/Image_PNGWriter.h"
#include "Renderer/Renderer_Device.h"
#include "Room/Room_Current.h"
#include "Run/Run_ErrorDialog.h"
#include "Run/Run_Main.h"
#include "Run/Run_Services.h"
#include "Run/Run_StaticInit.h"
#include "Window/Window_QuitSignal.h"
#include "Window/Window_State.h"
#include "Window/null/Window_Null.h"
#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/EnvGuard.h"

namespace startupquittest {
namespace {

enum class Quit { CloseBox, Signal };

int s_presents = 0;
int s_quitAt = 0;  // the present after which the quit is asked for; 0: none
Quit s_how = Quit::CloseBox;

// Asks for the quit the way s_how says.
void AskNow() {
  if (s_how == Quit::Signal) {
    std::raise(SIGTERM);
    return;
  }
  if (auto* window = dynamic_cast<WindowNull*>(Window_GetBackend())) {
    WindowEvent close;
    close.kind = WindowEventKind::CloseRequested;
    window->InjectEvent(close);
  }
}

void AskAtPresent() {
  if (++s_presents == s_quitAt) AskNow();
}

struct Outcome {
  int exitCode = -1;
  int presents = 0;
  std::vector<std::string> log;
  std::string output;
};

// Runs the fixture game (`bytes`: its data file instead), with a splash
// picture beside it, in this process.
Outcome RunFixture(bool splash, bool signalFirst, const std::vector<uint8_t>& bytes = {},
               const std::vector<std::string>& extra = {}) {
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, bytes.empty() ? fixturegame::DataFile({}) : bytes);
  if (splash) {
    std::vector<uint8_t> pixels(64 * 16 * 4, 0xff);
    EXPECT_TRUE(PNG_WriteFileAtPath(dir.file("splash.png").c_str(), pixels.data(), 64, 16));
  }
  const std::string log = dir.file("debug.log"), out = dir.file("output.log");
  fixturegame::Reset();
  Code_SetNativeTable(&fixturegame::CodeTable());
  std::vector<std::string> args = {"fixture-runner", "-output", out, "-debugoutput", log, "-game", game};
  std::vector<char*> argv;
  args.insert(args.end(), extra.begin(), extra.end());
  for (std::string& a : args) argv.push_back(a.data());
  s_presents = 0;
  GR_D3D_SetPresentObserverForTests(AskAtPresent);
  Window_CatchQuitSignals();
  if (signalFirst) std::raise(SIGTERM);
  New_Room = kNewRoom_None;  // the end of an earlier run in this process
  Runner_StaticInit();
  Outcome r;
  r.exitCode = Runner_Main(static_cast<int>(argv.size()), argv.data());
  Runner_StaticRelease();
  GR_D3D_SetPresentObserverForTests(nullptr);
  Code_SetNativeTable(nullptr);
  Run_InstallServices();
  // The quit handlers reset themselves: SIGTERM ends the process again.
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  while (Window_TakeQuitSignal()) {
  }
  r.presents = s_presents;
  r.log = fixturegame::Log();
  r.output = testfiles::ReadText(out) + testfiles::ReadText(log);
  return r;
}

TEST(StartupQuit, AQuitBeforeTheFirstFrameEndsTheRunWithoutTheGame) {
  struct Case {
    const char* what;
    bool splash;
    int quitAt;  // presents: the splash shows five
    Quit how;
    bool signalFirst;  // SIGTERM before the runner's first message pump
  };
  const Case cases[] = {
      {"window closed during the splash", true, 2, Quit::CloseBox, false},
      {"window closed at the splash's last frame", true, 5, Quit::CloseBox, false},
      {"SIGTERM during the splash", true, 1, Quit::Signal, false},
      {"SIGTERM before start-up pumps, no splash", false, 0, Quit::Signal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_quitAt = c.quitAt;
    s_how = c.how;
    const Outcome r = RunFixture(c.splash, c.signalFirst);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.log.empty()) << "the game ran: " << r.log.front();
    EXPECT_NE(r.output.find("Quit during start-up"), std::string::npos) << r.output;
    // The splash stops at the quit; no frame of the game follows.
    EXPECT_EQ(r.presents, c.quitAt) << r.output;
  }
}

// A quit asked for while the game starts, after "Run_Start" (the effects, the
// object lists and the extensions start), is taken before the first room's
// creation events: none of the game runs and the save area stays as it was
// (the first room's creation code would save). One asked for just after them
// ends the game once its first room ran.
const char* s_quitAtLine = nullptr;  // the console line at which the quit is asked for

void AskAtLine(const char* text) {
  if (!s_quitAtLine || std::strncmp(text, s_quitAtLine, std::strlen(s_quitAtLine)) != 0) return;
  s_quitAtLine = nullptr;
  AskNow();
}

// The files under a folder, all depths.
int FilesUnder(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    n += it->is_regular_file(ec);
  }
  return n;
}

TEST(StartupQuit, AQuitWhileTheGameStartsRunsNoRoom) {
  struct Case {
    const char* line;  // the start of the console line the quit comes at
    Quit how;
    bool roomRuns;
  };
  const Case cases[] = {
      {"Done g_EffectsManager.Init()", Quit::Signal, false},
      {"Done ObjectLists", Quit::CloseBox, false},
      {"About to startroom", Quit::Signal, false},
      {"About to startroom", Quit::CloseBox, false},
      {"Entering main loop.", Quit::Signal, true},
  };
  fixturegame::DataFileOptions options;
  options.roomCreationCode[0] = fixturegame::kSavingRoomCode;
  const std::vector<uint8_t> bytes = fixturegame::DataFile(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how == Quit::Signal ? "SIGTERM" : "window closed") + " at " + c.line);
    testfiles::TempDir dataHome;
    testsupport::EnvGuard home("XDG_DATA_HOME", dataHome.path().c_str());
    LoadSave_SetSavePrePend(nullptr);
    s_quitAtLine = c.line;
    s_quitAt = 0;
    s_how = c.how;
    Console_SetCaptureHook(AskAtLine);
    const Outcome r = RunFixture(false, false, bytes);
    Console_SetCaptureHook(nullptr);
    LoadSave_SetSavePrePend(nullptr);
    EXPECT_EQ(s_quitAtLine, nullptr) << "the line never came\n" << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (c.roomRuns) {
      EXPECT_NE(std::find(r.log.begin(), r.log.end(), "Saved rm_first"), r.log.end()) << r.output;
      EXPECT_EQ(FilesUnder(dataHome.path()), 1) << r.output;
    } else {
      EXPECT_TRUE(r.log.empty()) << "the game ran: " << r.log.front();
      EXPECT_NE(r.output.find("Quit during start-up"), std::string::npos) << r.output;
      EXPECT_EQ(FilesUnder(dataHome.path()), 0) << r.output;
    }
  }
}

// The header check's error ("unexpected size": the FORM's size is not the
// file's) in the error box, then exit code 1; "-headless" shows no box.
TEST(StartupErrors, ADataFileThatFailsItsHeaderCheckIsShownInTheErrorBox) {
  std::vector<uint8_t> bytes = fixturegame::DataFile({});
  const uint32_t wrong = static_cast<uint32_t>(bytes.size() - 12);
  for (int i = 0; i < 4; ++i) bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(wrong >> (8 * i));
  s_quitAt = 0;
  for (const bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "-headless" : "with a display");
    WindowNull box;
    box.AllowPainting(true);
    // Copy, then Enter (Abort).
    WindowEvent copy = Window_MakeKeyEvent('C', true);
    copy.modifiers = WINDOW_MOD_CTRL;
    box.InjectEvent(copy);
    box.InjectEvent(Window_MakeKeyEvent(VK_RETURN, true));
    ErrorDialog_SetTestWindow(&box, 200);
    const Outcome r = RunFixture(false, false, bytes, headless ? std::vector<std::string>{"-headless"}
                                                           : std::vector<std::string>{});
    ErrorDialog_SetTestWindow(nullptr, 0);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Error attempting to load wad file with unexpected size"), std::string::npos) << r.output;
    EXPECT_TRUE(r.log.empty());
    if (headless) {
      EXPECT_EQ(box.PaintCount(), 0);
      EXPECT_EQ(box.GetClipboardText(), "");
    } else {
      EXPECT_GT(box.PaintCount(), 0);
      EXPECT_NE(box.GetClipboardText().find("Error attempting to load wad file with unexpected size"),
                std::string::npos)
          << box.GetClipboardText();
    }
    EXPECT_FALSE(box.IsCreated());
  }
}

}  // namespace
}  // namespace startupquittest

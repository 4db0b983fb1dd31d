// The fixture game run twice through the runner's entry in this process on
// the null window: once under "-record f" with input injected into the window
// before each step, then under "-playback f" with other input injected. Each
// step of the playback sees the game-side input of the same step of the
// recording, and the file holds one 5146-byte record per step.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "IO/IO_Input.h"
#include "IO/IO_Record.h"
#include "Run/Run_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Run/Run_StaticInit.h"
#include "Window/null/Window_Null.h"
#include "fixture_game/FixtureGame.h"
#include "shell/TestFiles.h"
#include "support/EnvGuard.h"

namespace recordplayback {
namespace {

// What the game's scripts can read of the step's input.
std::string GameSideInput() {
  const IOState& s = g_IOState;
  std::ostringstream o;
  o << "char " << s.lastChar << " text '" << IO_GetKeyboardString() << "' key " << s.currentKey << "/" << s.lastKey
    << " keys";
  for (int k = 0; k < kIO_KeyCount; ++k) {
    if (IO_Key_Down(k) || IO_Key_Pressed(k) || IO_Key_Released(k)) {
      o << " " << k << (IO_Key_Down(k) ? "d" : "") << (IO_Key_Pressed(k) ? "p" : "") << (IO_Key_Released(k) ? "r" : "");
    }
  }
  o << "; mouse " << s.mouseX << "," << s.mouseY << " device0 " << IO_GetMouseDeviceX(0) << ","
    << IO_GetMouseDeviceY(0) << " button " << IO_GetMouseButton(0) << "/" << IO_GetMouseLastButton(0);
  for (int b = 1; b <= kIO_ButtonCount; ++b) {
    if (IO_Button_Down(b, 0) || IO_Button_Pressed(b, 0) || IO_Button_Released(b, 0)) {
      o << " " << b << (IO_Button_Down(b, 0) ? "d" : "") << (IO_Button_Pressed(b, 0) ? "p" : "")
        << (IO_Button_Released(b, 0) ? "r" : "");
    }
  }
  o << (IO_Wheel_Up(0) ? " wheel up" : "") << (IO_Wheel_Down(0) ? " wheel down" : "");
  return o.str();
}

WindowEvent Key(int vk, bool down) {
  WindowEvent e;
  e.kind = down ? WindowEventKind::KeyDown : WindowEventKind::KeyUp;
  e.key = vk;
  return e;
}
WindowEvent Char(uint32_t c) {
  WindowEvent e;
  e.kind = WindowEventKind::Char;
  e.character = c;
  return e;
}
WindowEvent Mouse(WindowEventKind kind, int x, int y, int button = 0) {
  WindowEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}
WindowEvent Wheel(int delta) {
  WindowEvent e;
  e.kind = WindowEventKind::MouseWheel;
  e.wheelY = delta;
  return e;
}

// The input queued after step n for step n + 1 of the recording: a player
// typing, steering with the mouse, clicking and holding keys.
std::vector<WindowEvent> PlayerInput(int n) {
  using K = WindowEventKind;
  switch (n % 6) {
    case 0: return {Key('A', true), Char('a'), Mouse(K::MouseMove, 10 * n, 5 + n)};
    case 1: return {Key('A', false), Key(39, true), Mouse(K::MouseButtonDown, 10 * n, 7, 1)};
    case 2: return {Char(8), Char(0xE9), Wheel(1), Mouse(K::MouseMove, 3, 200)};
    case 3: return {Mouse(K::MouseButtonUp, 3, 200, 1), Key(39, false), Mouse(K::MouseButtonDown, 3, 200, 2),
                    Mouse(K::MouseButtonUp, 3, 200, 2)};
    case 4: return {};
    default: return {Key(32, true), Key(32, false), Wheel(-1), Char(' ')};
  }
}
// What the window says during the playback instead.
std::vector<WindowEvent> OtherInput(int n) {
  using K = WindowEventKind;
  return {Key('Q', n % 2 == 0), Char('q'), Mouse(K::MouseMove, 600, 400 + n), Mouse(K::MouseButtonDown, 600, 400, 3)};
}

struct RunResult {
  int exitCode = -1;
  std::vector<std::string> steps;  // the game-side input at each step
};

RunResult RunFixture(const std::string& game, const std::string& log, const char* mode, const std::string& file,
                     std::vector<WindowEvent> (*input)(int)) {
  RunResult out;
  fixturegame::Reset();
  Code_SetNativeTable(&fixturegame::CodeTable());
  fixturegame::StepObserver() = [&out, input] {
    out.steps.push_back(GameSideInput());
    IWindowBackend* window = Window_GetBackend();
    if (!window || std::string(window->Name()) != "null") return;
    for (const WindowEvent& e : input(int(out.steps.size()) - 1)) static_cast<WindowNull*>(window)->InjectEvent(e);
  };
  std::vector<std::string> args = {"fixture-runner", "-debugoutput", log, "-game", game, mode, file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  New_Room = kNewRoom_None;  // the end of an earlier run in this process
  Runner_StaticInit();
  out.exitCode = Runner_Main(static_cast<int>(argv.size()), argv.data());
  Runner_StaticRelease();
  fixturegame::StepObserver() = nullptr;
  Code_SetNativeTable(nullptr);
  Run_InstallServices();
  return out;
}

TEST(FixtureRecordPlayback, APlaybackRunSeesTheRecordedInputEveryStep) {
  testsupport::EnvGuard video("SDL_VIDEODRIVER", "dummy");
  testsupport::EnvGuard audio("SDL_AUDIODRIVER", "dummy");
  testsupport::EnvGuard steps("CORVID_FIXTURE_STEPS", "7");
  testfiles::TempDir dir;
  const std::string game = dir.file("fixture.win");
  testfiles::WriteBytes(game, fixturegame::DataFile());
  const std::string file = dir.file("input.rec");

  const RunResult recorded = RunFixture(game, dir.file("record.log"), "-record", file, PlayerInput);
  ASSERT_EQ(recorded.exitCode, 0) << testfiles::ReadText(dir.file("record.log"));
  ASSERT_EQ(recorded.steps.size(), 14u) << "two rooms of 7 steps";
  EXPECT_EQ(testfiles::ReadText(file).size(), size_t(kIO_FrameRecordSize) * recorded.steps.size());

  const RunResult played = RunFixture(game, dir.file("play.log"), "-playback", file, OtherInput);
  ASSERT_EQ(played.exitCode, 0) << testfiles::ReadText(dir.file("play.log"));
  ASSERT_EQ(played.steps.size(), recorded.steps.size());
  for (size_t i = 0; i < played.steps.size(); ++i) EXPECT_EQ(played.steps[i], recorded.steps[i]) << "step " << i;
  // The recording saw the player's input (so the comparison means something).
  EXPECT_NE(recorded.steps[1].find("text 'a'"), std::string::npos) << recorded.steps[1];
  EXPECT_NE(recorded.steps[2].find(" 1dp"), std::string::npos) << recorded.steps[2];
  EXPECT_NE(recorded.steps[3].find("text '\xC3\xA9' key 39/39 keys 39d"), std::string::npos) << recorded.steps[3];
}

}  // namespace
}  // namespace recordplayback

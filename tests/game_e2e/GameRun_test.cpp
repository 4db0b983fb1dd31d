// The game from its own data file through the real window and OpenGL under a
// virtual X server, driven by a script of clicks (game-probe-runner): a first
// run from the intro through the title, the stage select and the stage back
// to the title and out; a second run with the same save area that starts at
// the title; and options set on the title that a restart shows again. The
// runner logs every frame as it was drawn (read back from the application
// surface); the logo is also looked for on the screen itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GameSprites.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"

namespace gamerun {
namespace {

// The rooms the runs pass through.
constexpr int kIntro = 1, kTitle = 2, kStageSelect = 3, kStage = 4;
constexpr int kEndGame = -100;

// A drawn frame of the log.
struct Frame {
  int visit = 0, room = 0, step = 0;
  int windowWidth = 0, windowHeight = 0;
  int max = -1;                  // largest channel of any pixel: 0 is all black
  std::vector<uint32_t> probes;  // 0xRRGGBB, in the script's order
};

// A step that asked for a room change.
struct Change {
  int visit = 0, room = 0, step = 0, to = 0;
};

struct Log {
  std::vector<Frame> frames;
  std::vector<Change> changes;
  std::vector<std::string> gets;  // "<object> <path> = <value>"

  // The frame of the visit's step, or null.
  const Frame* At(int visit, int step) const {
    for (const Frame& f : frames) {
      if (f.visit == visit && f.step == step) return &f;
    }
    return nullptr;
  }
  // The value a get line gave, or "" when there is none.
  std::string Got(const std::string& what) const {
    for (const std::string& g : gets) {
      if (g.compare(0, what.size() + 3, what + " = ") == 0) return g.substr(what.size() + 3);
    }
    return "";
  }
};

Log ReadLog(const std::string& path) {
  Log log;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string kind, word;
    w >> kind;
    if (kind == "frame") {
      Frame f;
      long n = 0;
      std::string size;
      w >> n >> word >> f.visit >> word >> f.room >> word >> f.step >> word >> size;
      std::sscanf(size.c_str(), "%dx%d", &f.windowWidth, &f.windowHeight);
      while (w >> word && word != "max") {
      }
      w >> f.max;
      while (w >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) f.probes.push_back(static_cast<uint32_t>(std::stoul(word.substr(eq + 1), nullptr, 16)));
      }
      log.frames.push_back(f);
    } else if (kind == "change") {
      Change c;
      w >> word >> c.visit >> word >> c.room >> word >> c.step >> word >> c.to;
      log.changes.push_back(c);
    } else if (kind == "get") {
      w >> word >> word >> word >> word;  // visit v step s
      std::string rest;
      std::getline(w, rest);
      log.gets.push_back(rest.empty() ? rest : rest.substr(1));
    }
  }
  return log;
}

// The rooms of the visits in order, then where the last change went.
std::vector<int> Rooms(const Log& log) {
  std::vector<int> rooms;
  for (const Frame& f : log.frames) {
    if (rooms.size() <= static_cast<size_t>(f.visit)) rooms.resize(f.visit + 1, 0);
    rooms[f.visit] = f.room;
  }
  if (!log.changes.empty()) rooms.push_back(log.changes.back().to);
  return rooms;
}

// One run of the game on the display with the script; the exit status, or -1
// when it did not end within the limit. `whileRunning` is called every 50 ms
// with the log so far until it answers false.
int RunGame(const std::string& display, const std::string& dataHome, const std::string& script,
            const std::string& logPath, const std::string& output, std::function<bool()> whileRunning = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ::setenv("CORVID_PROBE_SCRIPT", script.c_str(), 1);
    ::setenv("CORVID_PROBE_LOG", logPath.c_str(), 1);
    // Under the sanitizers the leak check that runs at exit has crashed its
    // own tracer while the rasteriser's threads wound down, failing a run that
    // had ended well; the game's leaks are checked in process by test_game.
    std::string asan = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan.empty() ? asan : asan + ":").append("detect_leaks=0").c_str(), 1);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(testprograms::kGameProbeRunner, "game-probe-runner", "-game", testprograms::kGameData,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return -1;
  // Software rendering on a loaded two-core machine runs the game well below
  // its speed: a run of 1400 frames gets fifteen minutes.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(15);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    if (whileRunning && !whileRunning()) whileRunning = {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last step of the visit the log has reached, or 0.
int StepReached(const std::string& logPath, int visit) {
  const Log log = ReadLog(logPath);
  int step = 0;
  for (const Frame& f : log.frames) {
    if (f.visit == visit) step = f.step;
  }
  return step;
}

// The geometry of the top-level windows, as "<w>x<h>+<x>+<y>" (xwininfo).
std::vector<std::string> WindowGeometries(const std::string& display) {
  std::vector<std::string> out;
  FILE* pipe = ::popen(("/usr/bin/xwininfo -root -children -display " + display + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream w(line);
    for (std::string word; w >> word;) {
      int a, b, c, d;
      char x;
      if (std::sscanf(word.c_str(), "%dx%d+%d+%d%c", &a, &b, &c, &d, &x) == 4) out.push_back(word);
    }
  }
  ::pclose(pipe);
  return out;
}

bool Near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int g = static_cast<int>(got >> shift & 0xFF), w = static_cast<int>(want >> shift & 0xFF);
    if (g - w > tolerance || w - g > tolerance) return false;
  }
  return true;
}

// A sprite's pixel as 0xRRGGBB (frame 0).
uint32_t SpritePixel(const char* name, int x, int y) {
  const GameSpriteInfo* sprite = GameSprites_Find(name);
  if (!sprite) return 0xFFFFFFFF;
  const std::vector<uint8_t> rgba = GameSprites_MakeFrame(*sprite, 0);
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * sprite->width + x) * 4];
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// A pixel inside the logo's letters, the centre of 7 x 7 opaque pixels of the
// sprite's own colour (as 0xRRGGBB), relative to the sprite's corner.
bool LogoLetterPixel(int* x, int* y, uint32_t* rgb) {
  const GameSpriteInfo* logo = GameSprites_Find("spr_o_title_logo");
  if (!logo) return false;
  const std::vector<uint8_t> rgba = GameSprites_MakeFrame(*logo, 0);
  const uint8_t want[4] = {static_cast<uint8_t>(logo->colour), static_cast<uint8_t>(logo->colour >> 8),
                           static_cast<uint8_t>(logo->colour >> 16), 255};
  auto plain = [&](int px, int py) {
    const uint8_t* p = &rgba[(static_cast<size_t>(py) * logo->width + px) * 4];
    return p[0] == want[0] && p[1] == want[1] && p[2] == want[2] && p[3] == want[3];
  };
  for (int cy = 3; cy + 3 < logo->height; ++cy) {
    for (int cx = 3; cx + 3 < logo->width; ++cx) {
      bool all = true;
      for (int dy = -3; dy <= 3 && all; ++dy) {
        for (int dx = -3; dx <= 3 && all; ++dx) all = plain(cx + dx, cy + dy);
      }
      if (!all) continue;
      *x = cx - logo->originX;
      *y = cy - logo->originY;
      *rgb = static_cast<uint32_t>(want[0]) << 16 | static_cast<uint32_t>(want[1]) << 8 | want[2];
      return true;
    }
  }
  return false;
}

class GameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (::access(testprograms::kGameData, R_OK) != 0) GTEST_SKIP() << "no game data file";
  }
  std::string Script(const char* name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path) << text;
    return path;
  }
  // The log's frames and changes as one text, for failure messages.
  static std::string Tail(const std::string& path) {
    const std::string text = testfiles::ReadText(path);
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

  testfiles::TempDir dir;
};

// The last frame drawn before each room change is black, and so is the first
// frame of every scene (the intro, the title and the stage select: their
// faders cover the room both ways). The stage's own cover starts fading out
// in its first step (a pixel may show 1 of 255 there), so its first frame is
// left out.
void ExpectBlackAtEveryRoomChange(const Log& log) {
  for (const Change& c : log.changes) {
    const Frame* last = nullptr;
    for (const Frame& f : log.frames) {
      if (f.visit == c.visit) last = &f;
    }
    ASSERT_NE(last, nullptr) << "visit " << c.visit;
    EXPECT_EQ(last->max, 0) << "last frame of visit " << c.visit << " (room " << c.room << ", step " << last->step
                            << ")";
  }
  for (const Frame& f : log.frames) {
    if (f.step == 1 && f.room != kStage) {
      EXPECT_EQ(f.max, 0) << "first frame of visit " << f.visit << " (room " << f.room << ")";
    }
  }
}

TEST_F(GameRun, TheFirstRunPlaysEveryScene_TheSecondStartsAtTheTitle) {
  xvfb::Server server(1920, 1080);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  const std::string dataHome = dir.file("data");
  ASSERT_TRUE(std::filesystem::create_directory(dataHome));

  // Area pictures 0 and 1 of the stage select, both at the same place in
  // their sprites (the pictures are drawn at (19, 91) and (282, 91)).
  constexpr int kPictureX = 101, kPictureY = 209;
  // Visits: 0 the intro, untouched; 1 the title: game start, by a click whose
  // press and release arrive in one step (as a touchpad's tap does); 2 the stage
  // select: the pointer rests on area 0, which is clicked; 3 the stage:
  // Escape pauses it, return to the title, yes; 4 the title: exit.
  const std::string script = Script("first.txt",
                                    "probe area0 " + std::to_string(19 + kPictureX) + " " +
                                        std::to_string(91 + kPictureY) + "\n" + "probe area1 " +
                                        std::to_string(282 + kPictureX) + " " + std::to_string(91 + kPictureY) +
                                        "\n"
                                        "probe disc 565 300\n"
                                        "probe field 1240 40\n"
                                        "1 400 tap 650 391\n"
                                        "2 64 move 120 300\n"
                                        "2 70 click 120 300\n"
                                        "3 300 key 27\n"
                                        "3 340 click 665 639\n"
                                        "3 380 click 530 452\n"
                                        "4 210 click 650 646\n");

  // While the title rests in its menu, the screen shows the logo's letters
  // in the logo's colour (at scale 1, centred on (640, 172) of the window).
  int logoX = 0, logoY = 0;
  uint32_t logoColour = 0;
  ASSERT_TRUE(LogoLetterPixel(&logoX, &logoY, &logoColour));
  const std::string logPath = dir.file("first.log");
  bool looked = false;
  uint32_t logoShown = 0xFFFFFFFF;
  std::string windows;
  const int status = RunGame(server.Display(), dataHome, script, logPath, dir.file("first.out"), [&] {
    if (StepReached(logPath, 1) < 215) return true;
    xvfb::Screen screen;
    for (const std::string& g : WindowGeometries(server.Display())) {
      int w = 0, h = 0, x = 0, y = 0;
      std::sscanf(g.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y);
      windows += g + " ";
      if (w == 1280 && h == 720 && server.Capture(&screen)) logoShown = screen.At(x + 640 + logoX, y + 172 + logoY);
    }
    // Only a look taken while the title still rests counts.
    looked = StepReached(logPath, 1) < 395;
    return false;
  });
  EXPECT_EQ(status, 0) << Tail(dir.file("first.out"));
  const Log first = ReadLog(logPath);
  EXPECT_EQ(Rooms(first), (std::vector<int>{kIntro, kTitle, kStageSelect, kStage, kTitle, kEndGame}))
      << Tail(logPath);
  ExpectBlackAtEveryRoomChange(first);
  EXPECT_TRUE(looked) << "the title was not seen at rest";
  EXPECT_TRUE(Near(logoShown, logoColour, 2)) << std::hex << logoShown << " not " << logoColour << " in windows "
                                              << windows;

  // The pointer has rested on area 0 for five steps: its picture untinted,
  // area 1's (never selectable) multiplied by 64/255.
  const Frame* resting = first.At(2, 69);
  ASSERT_NE(resting, nullptr);
  ASSERT_EQ(resting->probes.size(), 4u);
  const uint32_t ren1 = SpritePixel("spr_btn_stageselect_ren1", kPictureX, kPictureY);
  const uint32_t ren2 = SpritePixel("spr_btn_stageselect_ren2", kPictureX, kPictureY);
  uint32_t dimmed = 0;
  for (int shift : {16, 8, 0}) dimmed |= ((ren2 >> shift & 0xFF) * 64 / 255) << shift;
  EXPECT_TRUE(Near(resting->probes[0], ren1, 2)) << std::hex << resting->probes[0] << " not " << ren1;
  EXPECT_TRUE(Near(resting->probes[1], dimmed, 2)) << std::hex << resting->probes[1] << " not " << dimmed;
  // The background, drawn multiplied into the room's white, shows its own
  // colours: its disc between the pictures, its white field in a corner.
  EXPECT_TRUE(Near(resting->probes[2], 0xA0B0D0, 2)) << std::hex << resting->probes[2];
  EXPECT_TRUE(Near(resting->probes[3], 0xFFFFFF, 2)) << std::hex << resting->probes[3];

  // The first run has saved: the second starts at the title, whose exit
  // ends it.
  const std::string again = Script("second.txt", "0 210 click 650 646\n");
  const std::string secondLog = dir.file("second.log");
  EXPECT_EQ(RunGame(server.Display(), dataHome, again, secondLog, dir.file("second.out")), 0)
      << Tail(dir.file("second.out"));
  const Log second = ReadLog(secondLog);
  EXPECT_EQ(Rooms(second), (std::vector<int>{kTitle, kEndGame})) << Tail(secondLog);
  ExpectBlackAtEveryRoomChange(second);
}

TEST_F(GameRun, OptionsSetOnTheTitleHoldAcrossARestart) {
  // Wide enough for the 1600 x 900 choice.
  xvfb::Server server(1920, 1080);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  const std::string dataHome = dir.file("data");
  ASSERT_TRUE(std::filesystem::create_directory(dataHome));

  // Visits: 0 the intro, skipped; 1 the title: options; the master volume
  // from 80 down six notches of 5 on its bar; 1600x900; close; exit.
  const std::string set = Script("set.txt",
                                 "0 3 click 650 391\n"
                                 "1 210 click 650 582\n"
                                 "1 240 move 580 200\n"
                                 "1 242 wheel -1\n"
                                 "1 244 wheel -1\n"
                                 "1 246 wheel -1\n"
                                 "1 248 wheel -1\n"
                                 "1 250 wheel -1\n"
                                 "1 252 wheel -1\n"
                                 "1 260 click 752 452\n"
                                 "1 290 click 927 639\n"
                                 "1 330 click 650 646\n");
  const std::string setLog = dir.file("set.log");
  EXPECT_EQ(RunGame(server.Display(), dataHome, set, setLog, dir.file("set.out")), 0) << Tail(dir.file("set.out"));
  const Log setRun = ReadLog(setLog);
  EXPECT_EQ(Rooms(setRun), (std::vector<int>{kIntro, kTitle, kEndGame})) << Tail(setLog);
  // The window took the new size at once.
  const Frame* afterChoice = setRun.At(1, 280);
  ASSERT_NE(afterChoice, nullptr);
  EXPECT_EQ(afterChoice->windowWidth, 1600);
  EXPECT_EQ(afterChoice->windowHeight, 900);

  // The restart opens the options again and reads what they show.
  const std::string show = Script("show.txt",
                                  "0 210 click 650 582\n"
                                  "0 240 get modal_option barMaster.get_value()\n"
                                  "0 240 get modal_option valueMaster._text\n"
                                  "0 240 get modal_option rBtnResolution.get_selected_index()\n"
                                  "0 240 get modal_option rBtnResolution._btn[1].is_checked()\n"
                                  "0 240 get modal_option rBtnResolution._btn[0].is_checked()\n"
                                  "0 250 click 927 639\n"
                                  "0 290 click 650 646\n");
  const std::string showLog = dir.file("show.log");
  std::vector<std::string> windows;
  const int status = RunGame(server.Display(), dataHome, show, showLog, dir.file("show.out"), [&] {
    if (StepReached(showLog, 0) < 240) return true;
    windows = WindowGeometries(server.Display());
    return false;
  });
  EXPECT_EQ(status, 0) << Tail(dir.file("show.out"));
  const Log shown = ReadLog(showLog);
  EXPECT_EQ(Rooms(shown), (std::vector<int>{kTitle, kEndGame})) << Tail(showLog);
  EXPECT_EQ(shown.Got("modal_option barMaster.get_value()"), "50");
  EXPECT_EQ(shown.Got("modal_option valueMaster._text"), "\"50%\"");
  EXPECT_EQ(shown.Got("modal_option rBtnResolution.get_selected_index()"), "1");
  EXPECT_EQ(shown.Got("modal_option rBtnResolution._btn[1].is_checked()"), "1");
  EXPECT_EQ(shown.Got("modal_option rBtnResolution._btn[0].is_checked()"), "0");
  const Frame* first = shown.At(0, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowWidth, 1600);
  EXPECT_EQ(first->windowHeight, 900);
  bool found = false;
  for (const std::string& g : windows) found = found || g.rfind("1600x900+", 0) == 0;
  EXPECT_TRUE(found) << "no 1600 x 900 window on the screen";
}

}  // namespace
}  // namespace gamerun

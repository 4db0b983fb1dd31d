// The game from its own data file through the real window and OpenGL under a
// virtual X server, driven by a script of clicks (game-probe-runner): a first
// run from the intro through the title, the stage select and both stages of
// an area (their blocks counted as broken) to the next-stage dialog, back to
// the title and out; a second run with the same save area that starts at the
// title; and options set on the title that a restart shows again, with the
// help pages (borderless full screen among them, which on this X server
// without a window manager must cover the display and take a real pointer's
// click where the picture shows the button). The runner logs every frame as it was drawn (read back from the
// application surface) and dumps some of them, which are looked at as a
// player would: the HUD's labels readable, the blocks' cells told from the
// empty ones, the second stage's picture against its cover, the dialog's
// buttons, the option choices' rings, the help pages' text. The logo is also
// looked for on the screen itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GameArtCanvas.h"
#include "GameSprites.h"
#include "GameResources.h"
#include "MemoryManager/MemoryManager.h"
#include "shell/TestFiles.h"
#include "stage/Stage_Grids.h"
#include "support/TestPatience.h"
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
// when it had not ended by the test program's deadline. `whileRunning` is called every 50 ms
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
    testfiles::UseTempBaseIn(output.substr(0, output.rfind('/')));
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
  // its speed: the run may take until the test program's deadline.
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (testpatience::Expired()) {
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

// A real pointer's click at a place on the screen (xdotool, through the X
// server's test extension): the window gets it as a player's. False when it
// could not be sent.
bool ClickOnScreen(const std::string& display, int x, int y) {
  const std::string command = "DISPLAY=" + display + " /usr/bin/xdotool mousemove " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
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

// A frame the runner dumped (a binary PPM); empty when it is missing.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return gameart::Rgb(p[0], p[1], p[2]);
  }
};

Picture ReadPicture(const std::string& path) {
  Picture out;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  if (!(in >> magic >> out.width >> out.height >> max) || magic != "P6") return {};
  in.get();
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  if (!in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()))) return {};
  return out;
}

int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int k = 0; k < 3; ++k) d += std::abs(gameart::Channel(a, k) - gameart::Channel(b, k));
  return d;
}

// The stage object stands at (386, 0); a grid cell is 12 pixels square.
constexpr int kFieldX = 386, kCell = 12;
uint32_t CellCentre(const Picture& p, int cell) {
  return p.At(kFieldX + (cell % kStageColumns) * kCell + kCell / 2, (cell / kStageColumns) * kCell + kCell / 2);
}

// The HUD label centred on (x, y) in the text colour `text`: the contrast
// between that colour and the panel behind the label, the most common
// colour round it that is neither the text nor its light border (-1 when
// the label's text is not on the screen).
double LabelContrast(const Picture& p, int x, int y, uint32_t text) {
  const uint32_t border = gameart::Rgb(242, 242, 242);
  int textPixels = 0;
  std::map<uint32_t, int> behind;
  for (int py = y - 18; py <= y + 18; ++py)
    for (int px = x - 30; px <= x + 30; ++px) {
      const uint32_t c = p.At(px, py);
      if (Distance(c, text) < 40) {
        ++textPixels;
      } else if (Distance(c, border) >= 40) {
        ++behind[c];
      }
    }
  if (textPixels < 5 || behind.empty()) return -1;
  const auto most = std::max_element(behind.begin(), behind.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  return gameart::Contrast(text, most->first);
}

// The share of a button's opaque pixels that the screen shows as the button
// draws them: the sprite's colour multiplied by the tint, at full alpha.
double ButtonShown(const Picture& p, int32_t object, int x, int y, uint32_t tint) {
  const int32_t sprite = GameResources_Objects()[static_cast<size_t>(object)].sprite;
  const GameSpriteInfo& s = GameSprites_Table()[static_cast<size_t>(sprite)];
  const std::vector<uint8_t> rgba = GameSprites_MakeFrame(s, 0);
  int opaque = 0, shown = 0;
  for (int sy = 0; sy < s.height; sy += 3)
    for (int sx = 0; sx < s.width; sx += 3) {
      const uint8_t* q = &rgba[(static_cast<size_t>(sy) * s.width + sx) * 4];
      if (q[3] != 255) continue;
      ++opaque;
      uint32_t want = 0;
      for (int k = 0; k < 3; ++k) want |= static_cast<uint32_t>(q[k] * gameart::Channel(tint, k) / 255) << (8 * k);
      shown += Distance(p.At(x - s.originX + sx, y - s.originY + sy), want) <= 12;
    }
  return opaque == 0 ? 0 : static_cast<double>(shown) / opaque;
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
  // A script line that dumps the frame of the visit's step ("<visit> <step>")
  // to the file `name` of the test's folder.
  std::string DumpLine(const char* when, const char* name) {
    return std::string(when) + " dump " + dir.file(name) + "\n";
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

// What the first run's stage showed (area 0, Ren's).
void ExpectTheStageServesPlay(const std::string& stage1, const std::string& stage2, const std::string& picture2,
                              const std::string& dialog) {
  const Picture first = ReadPicture(stage1), second = ReadPicture(stage2), uncovered = ReadPicture(picture2),
                next = ReadPicture(dialog);
  for (const Picture* p : {&first, &second, &uncovered, &next}) ASSERT_EQ(p->width, 1280) << "a frame was not dumped";

  // The HUD's labels (stage, balls, lives) in Ren's colour read against the
  // panel behind them.
  const uint32_t ren = gameart::Rgb(224, 123, 139);
  for (const auto& [x, y] : {std::make_pair(266, 37), std::make_pair(136, 108), std::make_pair(310, 108)}) {
    EXPECT_GE(LabelContrast(first, x, y, ren), 3.0) << "label at " << x << "," << y;
  }

  // The first stage: no cell without a block looks like one with a block
  // (rows 3 to 50, above the paddle and the ball's launch guide).
  const char* grid = StageGrid_Cells(0, 0);
  std::set<uint32_t> blocks, empty;
  for (int cell = 3 * kStageColumns; cell < 51 * kStageColumns; ++cell) {
    if (cell % kStageColumns == kStageColumns - 1) continue;  // the field's last column, half under the edge
    (grid[cell] == '1' ? blocks : empty).insert(CellCentre(first, cell));
  }
  ASSERT_FALSE(blocks.empty());
  for (uint32_t b : blocks)
    for (uint32_t e : empty) EXPECT_GE(Distance(b, e), 60) << std::hex << b << " " << e;

  // The second stage: its cover in play, its picture once all is cleared,
  // different on at least half of its block cells.
  const char* grid2 = StageGrid_Cells(0, 1);
  int cells = 0, changed = 0;
  for (int cell = 0; cell < kStageCells; ++cell) {
    if (grid2[cell] != '1') continue;
    ++cells;
    changed += Distance(CellCentre(second, cell), CellCentre(uncovered, cell)) >= 60;
  }
  EXPECT_GE(changed * 2, cells) << changed << " of " << cells << " block cells changed";

  // The next-stage dialog: every button shows its own pixels through the
  // window, the area buttons in their grey tints (the pointer rests on the
  // middle one, which stays dark).
  const struct {
    int32_t object;
    int x, y;
    uint32_t tint;
  } buttons[] = {{kObj_btn_game_next_kotone1, 127, 180, 0xC0C0C0},
                 {kObj_btn_game_next_ren2, 437, 180, 0x404040},
                 {kObj_btn_game_next_kotone2, 747, 180, 0x404040},
                 {kObj_btn_screen_illust, 804, 639, 0xFFFFFF},
                 {kObj_btn_return_title, 1067, 639, 0xFFFFFF}};
  for (const auto& b : buttons) {
    EXPECT_GE(ButtonShown(next, b.object, b.x, b.y, b.tint), 0.9) << "object " << b.object;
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
  // select: the pointer rests on area 0, which is clicked; 3 the stage: in
  // play, its blocks are counted as broken; a click starts the second stage,
  // whose blocks go the same way; a click opens the next-stage dialog, whose
  // title button is clicked; 4 the title: exit.
  // Under the sanitizers, where a frame costs several times more, the intro
  // is skipped by a click and the title is left once its menu is up, without
  // the look at the logo: a run of about 1,190 frames instead of 1,620. The
  // intro's scenes and the title's rest are drawn in test_game there.
  const bool shortRun = testpatience::ShortRuns();
  const std::string script = Script(
      "first.txt", "probe area0 " + std::to_string(19 + kPictureX) + " " + std::to_string(91 + kPictureY) + "\n" +
                       "probe area1 " + std::to_string(282 + kPictureX) + " " + std::to_string(91 + kPictureY) + "\n" +
                       "probe disc 565 300\n"
                       "probe field 1240 40\n" +
                       (shortRun ? "0 3 click 650 391\n"
                                   "1 220 tap 650 391\n"
                                 : "1 400 tap 650 391\n") +
                       "2 64 move 120 300\n"
                       "2 70 click 120 300\n" +
                       DumpLine("3 150", "stage1.ppm") +
                       "3 160 set o_stage_data _numBlock 0\n"
                       "3 240 click 640 400\n" +
                       DumpLine("3 320", "stage2.ppm") +
                       "3 330 set o_stage_data _numBlock 0\n" +
                       DumpLine("3 400", "picture2.ppm") +
                       "3 410 click 640 400\n" +
                       DumpLine("3 450", "dialog.ppm") +
                       "3 460 click 1067 639\n"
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
    if (shortRun) return false;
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
  if (!shortRun) {
    EXPECT_TRUE(looked) << "the title was not seen at rest";
    EXPECT_TRUE(Near(logoShown, logoColour, 2)) << std::hex << logoShown << " not " << logoColour << " in windows "
                                                << windows;
  }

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

  ExpectTheStageServesPlay(dir.file("stage1.ppm"), dir.file("stage2.ppm"), dir.file("picture2.ppm"),
                           dir.file("dialog.ppm"));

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
  // from 80 down six notches of 5 on its bar; 1600x900; in the normal build
  // borderless (below); close; exit. Under the sanitizers the borderless
  // frames are left out: the window back end's covering is checked there by
  // test_platform.
  const bool borderless = !MemoryManager_UnderAddressSanitizer() && ::access("/usr/bin/xdotool", X_OK) == 0;
  const std::string set = Script("set.txt", std::string("0 3 click 650 391\n"
                                                        "1 210 click 650 582\n"
                                                        "1 240 move 580 200\n"
                                                        "1 242 wheel -1\n"
                                                        "1 244 wheel -1\n"
                                                        "1 246 wheel -1\n"
                                                        "1 248 wheel -1\n"
                                                        "1 250 wheel -1\n"
                                                        "1 252 wheel -1\n"
                                                        "1 260 click 752 452\n") +
                                                (borderless ? "1 290 click 752 378\n"
                                                              "1 430 get modal_option rBtnScreenMode.get_selected_index()\n"
                                                              "1 440 click 927 639\n"
                                                              "1 480 click 650 646\n"
                                                            : "1 290 click 927 639\n"
                                                              "1 330 click 650 646\n"));
  const std::string setLog = dir.file("set.log");
  // Borderless on this X server, which runs no window manager (nothing
  // answers a full-screen request): the window covers the display from its
  // corner. A real pointer's click where the display shows the "window"
  // choice (its ring centred at (528, 378) of the room, the picture scaled by
  // 1.5) is taken by that choice: the window comes back at its windowed size
  // and place.
  std::vector<std::string> covering, windowed;
  bool clicked = false;
  const int setStatus = RunGame(server.Display(), dataHome, set, setLog, dir.file("set.out"), [&] {
    if (!borderless) return false;
    const int step = StepReached(setLog, 1);
    if (step < 320) return true;
    if (!clicked) {
      covering = WindowGeometries(server.Display());
      clicked = ClickOnScreen(server.Display(), 528 * 1920 / 1280, 378 * 1080 / 720);
      return clicked;
    }
    if (step < 410) return true;
    windowed = WindowGeometries(server.Display());
    return false;
  });
  EXPECT_EQ(setStatus, 0) << Tail(dir.file("set.out"));
  const Log setRun = ReadLog(setLog);
  EXPECT_EQ(Rooms(setRun), (std::vector<int>{kIntro, kTitle, kEndGame})) << Tail(setLog);
  // The window took the new size at once.
  const Frame* afterChoice = setRun.At(1, 280);
  ASSERT_NE(afterChoice, nullptr);
  EXPECT_EQ(afterChoice->windowWidth, 1600);
  EXPECT_EQ(afterChoice->windowHeight, 900);
  if (borderless) {
    auto onScreen = [](const std::vector<std::string>& windows, const std::string& geometry) {
      return std::find(windows.begin(), windows.end(), geometry) != windows.end();
    };
    ASSERT_TRUE(clicked) << "the click could not be sent";
    EXPECT_TRUE(onScreen(covering, "1920x1080+0+0")) << "borderless: " << testing::PrintToString(covering);
    const Frame* full = setRun.At(1, 320);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->windowWidth, 1920);
    EXPECT_EQ(full->windowHeight, 1080);
    EXPECT_EQ(setRun.Got("modal_option rBtnScreenMode.get_selected_index()"), "0");
    EXPECT_TRUE(onScreen(windowed, "1600x900+160+90")) << "windowed: " << testing::PrintToString(windowed);
  }

  // The restart opens the options again and reads what they show.
  const std::string show = Script("show.txt",
                                  "0 210 click 650 582\n"
                                  "0 240 get modal_option barMaster.get_value()\n"
                                  "0 240 get modal_option valueMaster._text\n"
                                  "0 240 get modal_option rBtnResolution.get_selected_index()\n"
                                  "0 240 get modal_option rBtnResolution._btn[1].is_checked()\n"
                                  "0 240 get modal_option rBtnResolution._btn[0].is_checked()\n" +
                                  DumpLine("0 240", "options.ppm") +
                                  "0 250 click 927 639\n"
                                  // The help dialog, page by page, then exit.
                                  "0 290 click 640 445\n" +
                                  DumpLine("0 330", "help1.ppm") +
                                  "0 340 click 1197 356\n" +
                                  DumpLine("0 380", "help2.ppm") +
                                  "0 390 click 1197 356\n" +
                                  DumpLine("0 430", "help3.ppm") +
                                  "0 440 click 1197 356\n" +
                                  DumpLine("0 480", "help4.ppm") +
                                  "0 490 click 1152 696\n"
                                  "0 540 click 650 646\n");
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

  // Every choice shows a ring, chosen or not: the screen modes and the
  // resolutions this screen offers (check buttons of 28 pixels from their
  // corners).
  const Picture options = ReadPicture(dir.file("options.ppm"));
  ASSERT_EQ(options.width, 1280);
  const uint32_t window = options.At(300, 600);
  for (const auto& [x, y] :
       {std::make_pair(514, 364), std::make_pair(738, 364), std::make_pair(514, 438), std::make_pair(738, 438),
        std::make_pair(514, 486)}) {
    EXPECT_GT(gameart::Contrast(options.At(x + 14 - 12, y + 14), window), 3.0) << "no ring at " << x << "," << y;
  }
  // Each help page teaches below its title: text in the page's inks.
  const uint32_t inks[] = {gameart::Rgb(20, 30, 46), gameart::Rgb(60, 60, 70)};
  for (int page = 1; page <= 4; ++page) {
    const Picture help = ReadPicture(dir.file("help" + std::to_string(page) + ".ppm"));
    ASSERT_EQ(help.width, 1280) << "page " << page;
    int text = 0;
    for (int y = 100; y < 650; ++y)
      for (int x = 140; x < 1140; ++x) {
        const uint32_t c = help.At(x, y);
        text += Distance(c, inks[0]) < 30 || Distance(c, inks[1]) < 30;
      }
    EXPECT_GT(text, 4000) << "page " << page;
  }
}

// A window manager (openbox) on the display, ended with the test; Running()
// once it has taken the display.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display) {
    if (::access("/usr/bin/openbox", X_OK) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setenv("DISPLAY", display.c_str(), 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/bin/openbox", "openbox", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it names itself on the root window.
    const std::string ask = "/usr/bin/xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    while (m_pid > 0 && !testpatience::Expired()) {
      std::string said;
      if (FILE* pipe = ::popen(ask.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) said += line;
        ::pclose(pipe);
      }
      if (said.find("window id") != std::string::npos) {
        m_running = true;
        break;
      }
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~WindowManager() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool Running() const { return m_running; }

 private:
  pid_t m_pid = -1;
  bool m_running = false;
};

// 1920 x 1080 and borderless saved on a 1920 x 1080 display with a window
// manager: the next start's windowed choice brings the window back whole on
// the display, frame and close button included (the place it had before full
// screen was made for the smaller window it was created as). The sanitizer
// build leaves it out: the placing is checked there by test_platform and
// test_run.
TEST_F(GameRun, WindowedAfterBorderlessAtTheDisplaysSizeLeavesTheWholeWindowOnTheDisplay) {
  if (::access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
  if (MemoryManager_UnderAddressSanitizer()) GTEST_SKIP() << "two runs at 1920 x 1080 under the sanitizers";
  xvfb::Server server(1920, 1080);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  WindowManager manager(server.Display());
  ASSERT_TRUE(manager.Running()) << "openbox did not start";
  const std::string dataHome = dir.file("data");
  ASSERT_TRUE(std::filesystem::create_directory(dataHome));

  // Visits: 0 the intro, skipped; 1 the title: options, 1920 x 1080,
  // borderless, close, exit.
  const std::string set = Script("set.txt",
                                 "0 3 click 650 391\n"
                                 "1 210 click 650 582\n"
                                 "1 260 click 514 486\n"
                                 "1 290 click 752 378\n"
                                 "1 430 click 927 639\n"
                                 "1 480 click 650 646\n");
  EXPECT_EQ(RunGame(server.Display(), dataHome, set, dir.file("set.log"), dir.file("set.out")), 0)
      << Tail(dir.file("set.out"));

  // The restart comes up borderless; options, windowed; a look once the
  // desktop has framed the window; close, exit.
  const std::string windowed = Script("windowed.txt",
                                      "0 210 click 650 582\n"
                                      "0 260 click 528 378\n"
                                      "0 380 click 927 639\n"
                                      "0 420 click 650 646\n");
  const std::string log = dir.file("windowed.log");
  std::vector<std::string> windows;
  const int status = RunGame(server.Display(), dataHome, windowed, log, dir.file("windowed.out"), [&] {
    if (StepReached(log, 0) < 360) return true;
    windows = WindowGeometries(server.Display());
    return false;
  });
  EXPECT_EQ(status, 0) << Tail(dir.file("windowed.out"));
  const Log run = ReadLog(log);
  EXPECT_EQ(Rooms(run), (std::vector<int>{kTitle, kEndGame})) << Tail(log);
  const Frame* full = run.At(0, 250);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->windowWidth, 1920) << "not borderless at the start";
  // The framed window: the one top-level window of more than a few pixels.
  int framed = 0;
  for (const std::string& g : windows) {
    int w = 0, h = 0, x = 0, y = 0;
    if (std::sscanf(g.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) != 4 || w < 100 || h < 100) continue;
    ++framed;
    EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 1920 && y + h <= 1080) << g << " reaches off the display";
  }
  EXPECT_EQ(framed, 1) << testing::PrintToString(windows);
}

}  // namespace
}  // namespace gamerun

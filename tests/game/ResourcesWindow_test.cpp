// The game's art through the real runner, window and OpenGL under a virtual
// X server: a test room of the game's data file (the first room, kept there
// by taking its creation code away) holds two of the game's sprites as layer
// elements, scaled up, and the window shows them in their colours where the
// room puts them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/RoomChunk.h"
#include "GameCode.h"
#include "GameData.h"
#include "GameResources.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/XvfbScreen.h"
#include "support/TestPatience.h"

namespace resources_window_test {
namespace {

constexpr uint32_t kRoomColour = 0x402010;  // 0xBBGGRR
constexpr int kScale = 8;
struct Placed {
  int32_t sprite;
  int x, y;         // the element's position (the sprite's origin)
  uint32_t shown;   // 0xRRGGBB at the middle of the scaled sprite
};
// The block (12 x 12, origin at its corner) and the ball (12 x 12, origin
// at its centre), drawn eight times their size.
const Placed kPlaced[] = {{kSpr_mask_block, 200, 150, 0xDC8C3C}, {kSpr_ball, 700, 400, 0xF0F0F0}};

std::vector<uint8_t> TestRoomFile() {
  GameDataOptions options;
  options.oggEncode = testprograms::kOggEncode;
  options.scratch = std::filesystem::temp_directory_path().string();
  options.edits.rooms = [](RoomChunkFields& rooms) {
    RoomEntryFields& first = *rooms.entries[kRoom_r_initialize];
    first.creationCode = -1;
    first.colour = kRoomColour;
    RoomLayerFields assets = RoomLayerFields::OfType("Assets", 100, 3, -100);
    for (const Placed& p : kPlaced) {
      RoomSpriteAssetFields s;
      s.name = "test_" + std::to_string(p.sprite);
      s.sprite = p.sprite;
      s.x = p.x;
      s.y = p.y;
      s.xscale = s.yscale = kScale;
      s.imageSpeed = 0;
      assets.sprites.push_back(s);
    }
    first.layers.push_back(assets);
  };
  DataFileWriter w;
  GameData_Write(w, Game_CodeTable(), options);
  return w.build();
}

// Where the room's colour fills a 1280 x 720 area: its top-left corner.
bool FindRoom(const xvfb::Screen& screen, int* left, int* top) {
  const uint32_t room = (kRoomColour & 0xFF) << 16 | (kRoomColour & 0xFF00) | (kRoomColour >> 16 & 0xFF);
  for (int y = 0; y < screen.height; ++y)
    for (int x = 0; x < screen.width; ++x)
      if (screen.At(x, y) == room && screen.At(x + 1279, y + 719) == room) {
        *left = x;
        *top = y;
        return true;
      }
  return false;
}

TEST(GameWindow, ATestRoomShowsTheGamesSpritesInTheirColours) {
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  xvfb::Server server(1600, 900);
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  testfiles::TempDir dir;
  const std::string game = dir.file("game.win");
  testfiles::WriteBytes(game, TestRoomFile());
  const std::string output = dir.file("runner.out");

  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    testfiles::UseTempBaseIn(dir.path());
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const std::string program = testprograms::kRunner;
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-game"), const_cast<char*>(game.c_str()),
                    nullptr};
    ::execv(args[0], args);
    ::_exit(127);
  }
  // Looked at until both sprites show or the test program's deadline comes (a
  // screen dump takes a second on a busy machine).
  int left = 0, top = 0, shown = 0;
  xvfb::Screen screen;
  while (shown < 2 && !testpatience::Expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    int status = 0;
    if (::waitpid(runner, &status, WNOHANG) == runner) break;
    if (!server.Capture(&screen) || !FindRoom(screen, &left, &top)) continue;
    shown = 0;
    for (const Placed& p : kPlaced) {
      const int middle = kScale * 6;  // the sprite's middle, 6 pixels into it, scaled
      const int origin = p.sprite == kSpr_ball ? kScale * 6 : 0;
      if (screen.At(left + p.x - origin + middle, top + p.y - origin + middle) == p.shown) ++shown;
    }
  }
  ::kill(runner, SIGKILL);
  ::waitpid(runner, nullptr, 0);
  EXPECT_EQ(shown, 2) << "room at " << left << ", " << top << "\n" << testfiles::ReadText(output);
}

}  // namespace
}  // namespace resources_window_test

// The picture the window gets, on OpenGL (headless EGL), with the draw
// phase's shortcuts (the deferred clear's colour skipped under a covering
// copy, the application surface copied by the device) against the same
// frames drawn the long way: the title and the game room of the game, a game
// that draws in its GUI layer and in Post-Draw, and one that resizes or
// disables its application surface. Each case is played twice from the same
// start (fixed seed, manual clock) and the back buffer read after the last
// present; every pixel must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "GPU/GPU.h"
#include "GameResources.h"
#include "Graphics/Graphics_Draw.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"
#include "game/Stage_Fixture.h"
#include "library/GameScript.h"
#include "shell/TestFiles.h"
#include "support/TestPatience.h"
#include "support/TestPrograms.h"

namespace frame_present_test {
namespace {

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 1280, kHeight = 720;

// A green bar in the GUI layer and a red square in Post-Draw (covered by the
// application surface's copy, as the copy comes after it).
GS_EVENT(GuiDraw, "csl_Object_test_gui_bar_Draw_64") {
  c.Call(GS_FN("draw_set_colour"), 0x00FF00);
  c.Call(GS_FN("draw_rectangle"), 100, 600, 700, 640, false);
  c.Call(GS_FN("draw_set_colour"), 0xFFFFFF);
}
GS_EVENT(PostDraw, "csl_Object_test_post_square_Draw_77") {
  c.Call(GS_FN("draw_set_colour"), 0x0000FF);
  c.Call(GS_FN("draw_rectangle"), 200, 100, 260, 160, false);
  c.Call(GS_FN("draw_set_colour"), 0xFFFFFF);
}
// A blue disc in the room, so that the application surface is not plain.
GS_EVENT(RoomDraw, "csl_Object_test_room_disc_Draw_0") {
  c.Call(GS_FN("draw_set_colour"), 0xFF8000);
  c.Call(GS_FN("draw_circle"), 640, 360, 200, false);
  c.Call(GS_FN("draw_set_colour"), 0xFFFFFF);
}

// The back buffer after the last present.
std::vector<uint32_t> Window() {
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device || !device->ReadPixels(GPUTextureId{}, 0, 0, kWidth, kHeight, pixels.data(), kWidth * 4)) {
    pixels.clear();
  }
  return pixels;
}

// A case plays the game from its start to the picture it compares.
using Play = std::function<bool(gameharness::Game&)>;

// The window's pixels after `play` with the shortcuts on or off; empty when
// the game could not start (no OpenGL device), with the reason in `error`.
std::vector<uint32_t> Picture(const gameharness::GameSetup& setup, const Play& play, bool shortcuts,
                              std::string* error, bool circleQuads = true) {
  GR_SetDrawPhaseShortcuts(DrawPhaseShortcuts{shortcuts, shortcuts});
  VertexBuilder_SetCircleQuads(circleQuads);
  gameharness::Game game;
  std::vector<uint32_t> pixels;
  if (game.Start(setup) && play(game) && game.Running()) pixels = Window();
  if (pixels.empty()) *error = game.Error().empty() ? "no picture" : game.Error();
  game.Stop();
  GR_SetDrawPhaseShortcuts(DrawPhaseShortcuts{});
  VertexBuilder_SetCircleQuads(true);
  return pixels;
}

void ExpectSamePicture(const gameharness::GameSetup& setup, const Play& play) {
  std::string error;
  const std::vector<uint32_t> fast = Picture(setup, play, true, &error);
  if (fast.empty()) GTEST_SKIP() << error;
  const std::vector<uint32_t> slow = Picture(setup, play, false, &error);
  ASSERT_EQ(slow.size(), fast.size()) << error;
  int wrong = 0;
  for (size_t i = 0; i < fast.size(); ++i) {
    if (fast[i] != slow[i] && ++wrong <= 5) {
      ADD_FAILURE() << "pixel " << i % kWidth << ", " << i / kWidth << ": " << std::hex << fast[i] << " not "
                    << slow[i];
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The title after 40 frames, and area 2's game room after 20.
bool PlayTitle(gameharness::Game& game) {
  game.Frames(1);
  game.Builtin("room_goto", {kRoom_r_title});
  game.Frames(40);
  return game.BuiltinVariable("room").Real() == kRoom_r_title;
}

bool PlayGameRoom(gameharness::Game& game, const gameharness::GameSetup& setup) {
  const int32_t ctrl = ingamefixture::EnterGameRoom(game, setup, 2);
  if (ctrl < 0) return false;
  game.Frames(20);
  return true;
}

// The game on OpenGL from its start (saves in `home`), and from area 2's
// game room.
gameharness::GameSetup TitleSetup(const testfiles::TempDir& home) {
  gameharness::GameSetup setup;
  setup.dataFile = testprograms::kGameData;
  setup.dataHome = home.path();
  setup.gpu = "gl";
  return setup;
}

gameharness::GameSetup GameRoomSetup() {
  gameharness::GameSetup setup = ingamefixture::RealGameSetup(45, {"-noaudio"});
  setup.gpu = "gl";
  return setup;
}

TEST(FramePresent, TheTitleIsTheSame) {
  if (!std::filesystem::exists(testprograms::kGameData)) GTEST_SKIP() << "data.win not built";
  testfiles::TempDir home;
  ExpectSamePicture(TitleSetup(home), PlayTitle);
}

TEST(FramePresent, TheGameRoomIsTheSame) {
  const gameharness::GameSetup setup = GameRoomSetup();
  ExpectSamePicture(setup, [&setup](gameharness::Game& game) { return PlayGameRoom(game, setup); });
}

// The game room in play with the mask's reveal and damage circles (1,000 and
// 2,000).
bool PlayGameRoomWithCircles(gameharness::Game& game, const gameharness::GameSetup& setup, int reveal, int damage) {
  const int32_t ctrl = ingamefixture::EnterGameRoom(game, setup, 2);
  if (ctrl < 0 || !ingamefixture::RunTo(game, ctrl, "phase_main", 400)) return false;
  stagefixture::FillCircles(game, int32_t(game.Get(ctrl, "_stage").Real()), reveal, damage);
  game.Frames(2);
  return true;
}

// Filled circles drawn as quads against their fans of triangles, in the
// title (its background circles) and the game room (the mask's damage and
// reveal circles): the quads' polygon is the fan's, so only pixels whose
// centre lies within the rasteriser's sub-pixel step of a circle's edge may
// differ (the pixel tests of the renderer measure that distance); here a
// handful, counted. Under the sanitizers, where the software rasteriser's
// fans of thousands of circles take minutes, the game room alone with a tenth
// of the circles: the same draw paths (both masks, quads and fans), while the
// title's circles are drawn as quads by TheTitleIsTheSame.
TEST(FramePresent, CircleQuadsChangeAHandfulOfEdgePixels) {
  if (!std::filesystem::exists(testprograms::kGameData)) GTEST_SKIP() << "data.win not built";
  testfiles::TempDir home;
  const gameharness::GameSetup title = TitleSetup(home), room = GameRoomSetup();
  const bool least = testpatience::ShortRuns();
  const int reveal = least ? 100 : 1000, damage = least ? 200 : 2000;
  const struct {
    const char* what;
    const gameharness::GameSetup& setup;
    Play play;
  } cases[] = {
      {"the game room", room,
       [&](gameharness::Game& game) { return PlayGameRoomWithCircles(game, room, reveal, damage); }},
      {"the title", title, PlayTitle},
  };
  for (size_t i = 0; i < (least ? 1 : std::size(cases)); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string error;
    const std::vector<uint32_t> quads = Picture(c.setup, c.play, true, &error, true);
    if (quads.empty()) GTEST_SKIP() << error;
    const std::vector<uint32_t> fans = Picture(c.setup, c.play, true, &error, false);
    ASSERT_EQ(fans.size(), quads.size()) << error;
    int differing = 0, largest = 0;
    for (size_t i = 0; i < fans.size(); ++i) {
      if (fans[i] == quads[i]) continue;
      ++differing;
      for (int shift = 0; shift < 32; shift += 8) {
        largest = std::max(largest, std::abs(int((fans[i] >> shift) & 0xFF) - int((quads[i] >> shift) & 0xFF)));
      }
    }
    std::printf("[ circles  ] %s: %d of %zu pixels differ, by at most %d in a channel\n", c.what, differing,
                fans.size(), largest);
    EXPECT_LE(differing, 64);
  }
}

// The harness's fixture room with a drawing object: in the GUI layer, in
// Post-Draw, and with the application surface resized, disabled, or not
// copied to the window.
TEST(FramePresent, GuiPostDrawAndChangedApplicationSurfacesAreTheSame) {
  gameharness::GameSetup setup;
  setup.gpu = "gl";
  setup.roomColour = 0x404040;
  setup.testObjects = {{"test_room_disc"}, {"test_gui_bar"}, {"test_post_square"}};
  setup.testCode = {NativeCode_Event("csl_Object_test_room_disc_Draw_0", RoomDraw),
                    NativeCode_Event("csl_Object_test_gui_bar_Draw_64", GuiDraw),
                    NativeCode_Event("csl_Object_test_post_square_Draw_77", PostDraw)};
  const struct {
    const char* what;
    bool gui, post;
    std::function<void(gameharness::Game&)> change;
  } cases[] = {
      {"the room alone", false, false, nullptr},
      {"a GUI bar", true, false, nullptr},
      {"a Post-Draw square", false, true, nullptr},
      {"a GUI bar and a Post-Draw square", true, true, nullptr},
      {"a half-size surface", true, false,
       [](gameharness::Game& game) {
         game.Builtin("surface_resize", {game.BuiltinVariable("application_surface"), kWidth / 2, kHeight / 2});
       }},
      {"a square surface", false, false,
       [](gameharness::Game& game) {
         game.Builtin("surface_resize", {game.BuiltinVariable("application_surface"), 600, 600});
       }},
      {"no surface", true, false,
       [](gameharness::Game& game) { game.Builtin("application_surface_enable", {false}); }},
      // The back buffer then keeps the deferred clear, or Post-Draw's square.
      {"no copy of the surface", false, false,
       [](gameharness::Game& game) { game.Builtin("application_surface_draw_enable", {false}); }},
      {"no copy of the surface, a Post-Draw square", false, true,
       [](gameharness::Game& game) { game.Builtin("application_surface_draw_enable", {false}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSamePicture(setup, [&c](gameharness::Game& game) {
      game.Frames(1);
      game.Create(game.TestObject(0), 0, 0);
      if (c.gui) game.Create(game.TestObject(1), 0, 0);
      if (c.post) game.Create(game.TestObject(2), 0, 0);
      if (c.change) c.change(game);
      game.Frames(3);
      return true;
    });
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

}  // namespace
}  // namespace frame_present_test

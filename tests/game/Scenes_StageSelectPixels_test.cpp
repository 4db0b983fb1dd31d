// The stage select on the game's own data file, drawn on OpenGL (headless
// EGL) and read back from the application surface after its fade-in: the
// room clears to white and the background sprite is drawn multiplied into
// it, so the background shows the sprite's own colours, opaque: its disc
// (0xD0B0A0) between the area pictures and its white field in the top-right
// corner. A room clearing to black turns both black; a field left
// transparent turns the corner into transparent black.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "GameResources.h"
#include "game/GameHarness.h"
#include "shell/TestFiles.h"
#include "support/TestPrograms.h"

namespace scenes_stageselectpixels_test {
namespace {

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

std::string DataFile() {
  return (std::filesystem::path(testprograms::kRunner).parent_path() / "data.win").string();
}

TEST(StageSelectPixels, TheBackgroundMultipliesTheRoomsWhite) {
  if (!std::filesystem::exists(DataFile())) GTEST_SKIP() << "data.win not built";
  testfiles::TempDir home;
  gameharness::GameSetup setup;
  setup.dataFile = DataFile();
  setup.dataHome = home.path();
  setup.gpu = "gl";
  gameharness::Game game;
  if (!game.Start(setup)) GTEST_SKIP() << "no gl device: " << game.Error();
  game.Frames(1);
  game.Builtin("room_goto", {kRoom_r_stageselect});
  game.Frames(1);
  ASSERT_EQ(game.BuiltinVariable("room").Real(), kRoom_r_stageselect);
  game.Frames(70);  // the faders have cleared at step 61
  const int32_t background = game.Find("ui_stagselect_bg_circle");
  ASSERT_GE(background, 0);
  // The sprite grows from the room's top-left corner; the probes below
  // stay inside the disc and on the field up to a scale of 1.2.
  const double scale = game.Get(background, "_radius").Real();
  ASSERT_GE(scale, 1);
  ASSERT_LE(scale, 1.2);

  const gameharness::Value surface = game.BuiltinVariable("application_surface");
  struct Probe {
    const char* what;
    int x, y;
    uint32_t colour;  // 0xBBGGRR
  } const probes[] = {
      {"the disc between the second and third pictures", 565, 300, 0xD0B0A0},
      {"the field in the top-right corner", 1240, 40, 0xFFFFFF},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    const uint32_t got = static_cast<uint32_t>(
        static_cast<int64_t>(game.Builtin("surface_getpixel_ext", {surface, p.x, p.y}).Real()));
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(double((got >> (8 * k)) & 0xFF), double((p.colour >> (8 * k)) & 0xFF), 2) << "channel " << k;
    }
    EXPECT_EQ(got >> 24, 0xFFu) << "alpha";
  }
  EXPECT_EQ(game.Output().find("ERROR"), std::string::npos) << game.Output();
}

}  // namespace
}  // namespace scenes_stageselectpixels_test

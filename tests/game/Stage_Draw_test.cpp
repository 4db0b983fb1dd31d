// The stage's Draw event: what it draws and in which state (recorded), and
// the pixels it leaves (on OpenGL, headless EGL): the cloth, the base picture
// through the reveal mask, 84/255 of it through a damage circle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/Stage_Fixture.h"
#include "library/GameScript.h"

namespace stage_draw_test {
namespace {

using namespace stagefixture;

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

GameSetup DrawSetup(const char* gpu) {
  GameSetup setup = StageSetup();
  setup.gpu = gpu;
  return setup;
}

void ExpectNormalStateAfter(const char* when) {
  EXPECT_FALSE(Seen().alphaTest) << when;
  EXPECT_EQ(Seen().src, 5) << when;   // source alpha
  EXPECT_EQ(Seen().dest, 6) << when;  // inverse source alpha
}

TEST(StageDraw, DrawsTheClothThenTheBaseThroughTheMaskScripts) {
  Game game;
  ASSERT_TRUE(Start(game, DrawSetup("recording")));
  const int32_t stage = CreateStage(game);
  game.Create(ProbeObject(), 0, 0, -6000);

  // Before the first stage: nothing.
  game.ClearDraws();
  game.Frames(1);
  EXPECT_TRUE(GpuCalls().empty());
  EXPECT_TRUE(game.DrawnQuads().empty());

  game.Call(stage, "set_stage_data", {0, 0});
  game.Call(stage, "damage_block", {20, 16, 631, 199});  // nine damage circles
  game.Call(stage, "destroy_block", {10, 30, 511, 367});  // nine reveal circles
  GpuCalls().clear();
  game.ClearDraws();
  game.Frames(1);
  // rmask_write(true), the circles, rmask_write(false); the base picture
  // between rmask_enable(true) and rmask_enable(false).
  EXPECT_EQ(GpuCalls(), (std::vector<std::string>{
                            "gpu_set_blendenable(false)", "gpu_set_colorwriteenable(false,false,false,true)",
                            "gpu_set_blendenable(true)", "gpu_set_colorwriteenable(true,true,true,true)",
                            "gpu_set_blendmode_ext(7,8)", "gpu_set_alphatestenable(true)",
                            "gpu_set_alphatestenable(false)", "gpu_set_blendmode(0)"}));
  ExpectNormalStateAfter("with the mask");
  EXPECT_TRUE(Seen().blend);
  EXPECT_EQ(Seen().alpha, 1);
  // The two pictures, whole, at the stage's position: the play area from
  // wall to wall.
  const std::vector<gameharness::DrawnQuad> quads = game.DrawnQuads();
  ASSERT_EQ(quads.size(), 2u);
  for (const gameharness::DrawnQuad& q : quads) {
    EXPECT_EQ(q.left, 386);
    EXPECT_EQ(q.top, 0);
    EXPECT_EQ(q.right, 894);
    EXPECT_EQ(q.bottom, 720);
  }
  // The circles' vertices carry the draw alpha as a byte: 0.33 is 84/255.
  int damage = 0, reveal = 0, other = 0;
  for (const gameharness::DrawnVertex& v : game.DrawnVertices()) {
    if (v.textured) continue;
    if (v.a == 84.0f / 255.0f) ++damage;
    else if (v.a == 1.0f) ++reveal;
    else if (v.a != 0.0f) ++other;  // the mask rectangle is drawn at alpha 0
  }
  EXPECT_GT(damage, 0);
  EXPECT_GT(reveal, 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(damage % 9, 0);
  EXPECT_EQ(reveal % 9, 0);

  // After destroy_block_all the mask is left as it is.
  game.Call(stage, "destroy_block_all");
  GpuCalls().clear();
  game.ClearDraws();
  game.Frames(1);
  EXPECT_EQ(GpuCalls(), (std::vector<std::string>{"gpu_set_blendmode_ext(7,8)", "gpu_set_alphatestenable(true)",
                                                  "gpu_set_alphatestenable(false)", "gpu_set_blendmode(0)"}));
  EXPECT_EQ(game.DrawnQuads().size(), 2u);
  ExpectNormalStateAfter("without the mask");
}

// A solid 504 x 720 picture made at run time.
HValue SolidSprite(Game& game, uint32_t bgr) {
  const HValue surface = game.Builtin("surface_create", {504, 720});
  game.Builtin("surface_set_target", {surface});
  game.Builtin("draw_clear", {static_cast<double>(bgr)});
  game.Builtin("surface_reset_target");
  const HValue sprite = game.Builtin("sprite_create_from_surface", {surface, 0, 0, 504, 720, false, false, 0, 0});
  game.Builtin("surface_free", {surface});
  return sprite;
}

uint32_t Pixel(Game& game, double x, double y) {
  const HValue surface = game.BuiltinVariable("application_surface");
  return static_cast<uint32_t>(game.Builtin("surface_getpixel_ext", {surface, x, y}).Real()) & 0xFFFFFF;
}

// Channel k (0 red, 1 green, 2 blue) of base * a + cloth * (1 - a).
int Mix(uint32_t base, uint32_t cloth, int k, double a) {
  return static_cast<int>(std::lround(((base >> (8 * k)) & 0xFF) * a + ((cloth >> (8 * k)) & 0xFF) * (1 - a)));
}

void ExpectMix(uint32_t got, uint32_t base, uint32_t cloth, double a, const char* where) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(int((got >> (8 * k)) & 0xFF), Mix(base, cloth, k, a), 1) << where << " channel " << k;
}

TEST(StageDraw, PixelsShowTheBaseThroughTheMask) {
  Game game;
  GameSetup setup = DrawSetup("gl");
  setup.roomColour = 0x000000;
  if (!game.Start(setup)) GTEST_SKIP() << "no OpenGL device: " << game.Error();
  Prepare(game);
  const uint32_t cloth = 0x1428C8, base = 0xF0B414;  // 0xBBGGRR
  const HValue clothSprite = SolidSprite(game, cloth);
  const HValue baseSprite = SolidSprite(game, base);
  const int32_t stage = CreateStage(game);
  game.Create(ProbeObject(), 0, 0, -6000);

  game.Frames(1);
  EXPECT_EQ(Pixel(game, 600, 300), 0x000000u) << "nothing before the first stage";

  game.Call(stage, "set_stage_data", {0, 0});
  game.Set(stage, "_clothImage", clothSprite);
  game.Set(stage, "_baseImage", baseSprite);
  game.Frames(1);
  EXPECT_EQ(Pixel(game, 600, 300), cloth) << "an empty mask";

  game.Call(stage, "damage_block", {20, 16, 631, 199});   // damage circles around (631, 199)
  game.Call(stage, "destroy_block", {30, 42, 751, 510});  // reveal circles, the hit one at (751, 510)
  game.Frames(1);
  const HValue xs = game.Get(stage, "_xDamageMask"), ys = game.Get(stage, "_yDamageMask");
  for (int i = 0; i < Length(xs); ++i)
    ExpectMix(Pixel(game, At(xs, i).Real(), At(ys, i).Real()), base, cloth, 84.0 / 255, "damage circle");
  // Where two damage circles overlap: still 84/255, not deeper.
  bool overlapSeen = false;
  for (int i = 0; i < Length(xs) && !overlapSeen; ++i) {
    for (int j = i + 1; j < Length(xs) && !overlapSeen; ++j) {
      const double mx = (At(xs, i).Real() + At(xs, j).Real()) / 2, my = (At(ys, i).Real() + At(ys, j).Real()) / 2;
      if (std::hypot(At(xs, i).Real() - mx, At(ys, i).Real() - my) > 8) continue;
      ExpectMix(Pixel(game, std::floor(mx), std::floor(my)), base, cloth, 84.0 / 255, "two damage circles");
      overlapSeen = true;
    }
  }
  EXPECT_TRUE(overlapSeen);
  EXPECT_EQ(Pixel(game, 751, 510), base) << "reveal circle";
  EXPECT_EQ(Pixel(game, 800, 700), cloth) << "outside every circle";
  ExpectNormalStateAfter("with the mask");

  game.Call(stage, "destroy_block_all");
  game.Frames(1);
  EXPECT_EQ(Pixel(game, 800, 700), base) << "after destroy_block_all";
  EXPECT_EQ(Pixel(game, 600, 300), base) << "after destroy_block_all";
  ExpectNormalStateAfter("without the mask");
}

}  // namespace
}  // namespace stage_draw_test

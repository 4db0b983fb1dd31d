// Image indices and speeds that are no ordinary frame numbers (not a number,
// infinite, past every 32-bit integer), from one call or an animation that
// ran into them, on everything that draws or tests a sprite's frame: a
// layer's background, an instance (drawn, animated, tested for collisions,
// given a new sprite) and a layer's sprite element. Each draws a frame of
// its sprite, the one the index names modulo the frame count, or the first
// for an index that names none: on the null device (where the sanitizer
// build checks every conversion) and on OpenGL, where the frames' colours
// are read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "game/GameHarness.h"

namespace runner_hostile_frames_test {
namespace {

using gameharness::Game;
using gameharness::GameSetup;
using gameharness::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The three frames' colours (0xBBGGRR) and the second sprite's one frame.
constexpr uint32_t kFrameColours[] = {0x0000FF, 0x00FF00, 0xFF0000};
constexpr uint32_t kOtherColour = 0xFFFFFF;

// Where each drawer shows its frame (the background fills the room).
constexpr int kInstanceX = 100, kElementX = 200, kProbeY = 100, kBackgroundX = 600;

// A sprite of 8 x 8 frames each cleared to one of the colours.
Value MakeSprite(Game& game, const std::vector<uint32_t>& colours) {
  Value sprite;
  for (size_t i = 0; i < colours.size(); ++i) {
    const Value surface = game.Builtin("surface_create", {8, 8});
    game.Builtin("surface_set_target", {surface});
    game.Builtin("draw_clear_alpha", {double(colours[i]), 1});
    game.Builtin("surface_reset_target");
    if (i == 0) {
      sprite = game.Builtin("sprite_create_from_surface", {surface, 0, 0, 8, 8, false, false, 0, 0});
    } else {
      game.Builtin("sprite_add_from_surface", {sprite, surface, 0, 0, 8, 8, false, false});
    }
    game.Builtin("surface_free", {surface});
  }
  return sprite;
}

struct Drawers {
  Value sprite, other;
  Value background;
  Value element;
  int32_t instance = -1;
};

Drawers MakeDrawers(Game& game) {
  Drawers d;
  d.sprite = MakeSprite(game, {kFrameColours[0], kFrameColours[1], kFrameColours[2]});
  d.other = MakeSprite(game, {kOtherColour});
  EXPECT_EQ(game.Builtin("sprite_get_number", {d.sprite}).Real(), 3);
  // Precise masks: collision tests look up the frame's mask.
  game.Builtin("sprite_collision_mask", {d.sprite, true, 0, 0, 0, 0, 0, 0, 0});
  const Value back = game.Builtin("layer_create", {1000});
  d.background = game.Builtin("layer_background_create", {back, d.sprite});
  game.Builtin("layer_background_htiled", {d.background, true});
  game.Builtin("layer_background_vtiled", {d.background, true});
  const Value front = game.Builtin("layer_create", {-1000});
  d.element = game.Builtin("layer_sprite_create", {front, kElementX, kProbeY, d.sprite});
  d.instance = game.Create(game.TestObject(0), kInstanceX, kProbeY);
  game.Set(d.instance, "sprite_index", d.sprite);
  return d;
}

// Every drawer at index `index` and speed `speed` for a frame or two; the
// instance tests its mask against a point on it, and takes the other sprite
// and back while its index is that value.
void Run(Game& game, const Drawers& d, double index, double speed, int frames) {
  game.Builtin("layer_background_index", {d.background, index});
  game.Builtin("layer_background_speed", {d.background, speed});
  game.Builtin("layer_sprite_index", {d.element, index});
  game.Builtin("layer_sprite_speed", {d.element, speed});
  game.Set(d.instance, "image_index", index);
  game.Set(d.instance, "image_speed", speed);
  game.Builtin("collision_point", {kInstanceX + 2, kProbeY + 2, game.TestObject(0), true, false});
  game.Frames(frames);
  game.Builtin("collision_point", {kInstanceX + 2, kProbeY + 2, game.TestObject(0), true, false});
  game.Set(d.instance, "sprite_index", d.other);
  game.Set(d.instance, "image_index", index);
  game.Set(d.instance, "sprite_index", d.sprite);
}

struct IndexCase {
  const char* name;
  double index;
  int frame;  // the frame every drawer shows
};
// The background's index is wrapped as it is set, the others' are kept: a
// finite index shows the frame its whole part names modulo 3, counting back
// from the last below 0; one that names none shows the first. 1e300 is kept
// in single precision, where it is infinite.
constexpr IndexCase kIndexCases[] = {
    {"NaN", kNaN, 0},          {"+inf", kInf, 0},
    {"-inf", -kInf, 0},        {"1e300", 1e300, 0},
    {"3e9", 3e9, 0},           {"2^31", 2147483648.0, 2},
    {"-1", -1, 2},             {"7.9", 7.9, 1},
};

constexpr double kSpeeds[] = {kNaN, kInf, -kInf, 3e9, 1e300, -3e9};

uint32_t Pixel(Game& game, int x, int y) {
  const Value surface = game.BuiltinVariable("application_surface");
  return uint32_t(game.Builtin("surface_getpixel", {surface, x, y}).Real()) & 0xFFFFFF;
}

void CheckEveryDrawer(const std::string& gpu) {
  GameSetup setup;
  setup.testObjects = {{"test_animated"}};
  setup.gpu = gpu;
  Game game;
  if (!game.Start(setup)) {
    if (!gpu.empty()) GTEST_SKIP() << "no " << gpu << " device: " << game.Error();
    FAIL() << game.Error();
  }
  const bool pixels = !gpu.empty();
  const Drawers d = MakeDrawers(game);
  for (const IndexCase& c : kIndexCases) {
    SCOPED_TRACE(c.name);
    Run(game, d, c.index, 0, 1);
    ASSERT_TRUE(game.Running()) << game.Output();
    if (!pixels) continue;
    EXPECT_EQ(Pixel(game, kBackgroundX, 400), kFrameColours[c.frame]) << "the background";
    EXPECT_EQ(Pixel(game, kInstanceX + 4, kProbeY + 4), kFrameColours[c.frame]) << "the instance";
    EXPECT_EQ(Pixel(game, kElementX + 4, kProbeY + 4), kFrameColours[c.frame]) << "the sprite element";
  }
  // Speeds that take the indices to such values as they animate: whatever
  // index each reaches, it shows one of the sprite's frames.
  for (double speed : kSpeeds) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    Run(game, d, 0, speed, 2);
    ASSERT_TRUE(game.Running()) << game.Output();
    if (!pixels) continue;
    for (int x : {kBackgroundX, kInstanceX + 4, kElementX + 4}) {
      const uint32_t colour = Pixel(game, x, x == kBackgroundX ? 400 : kProbeY + 4);
      EXPECT_TRUE(colour == kFrameColours[0] || colour == kFrameColours[1] || colour == kFrameColours[2])
          << "at x " << x << ": " << std::hex << colour;
    }
  }
}

TEST(RunnerHostileFrames, EveryDrawerShowsAFrameOnTheNullDevice) { CheckEveryDrawer(""); }

TEST(RunnerHostileFrames, EveryDrawerShowsTheIndexedFrameOnOpenGL) { CheckEveryDrawer("gl"); }

}  // namespace
}  // namespace runner_hostile_frames_test

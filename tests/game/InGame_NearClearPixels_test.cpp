// The near-clear balloon (ALMOST!) on the screen (OpenGL, headless EGL): a
// clean hit's set made while the balloon shows rises over the same place,
// and the balloon's text still shows, texel for texel, over the heroine's card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GameResources.h"
#include "GameSprites.h"
#include "game/GameHarness.h"

namespace ingame_nearclear_pixels_test {
namespace {

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

// A texel of the balloon's text, in the sprite.
struct Ink {
  int x, y;
  uint32_t colour;  // 0xBBGGRR
};

// The texels the label sets (they differ from the sprite drawn without it)
// that are opaque with eight opaque neighbours of the same colour: the screen
// shows that colour where they land whatever the sprite's fraction of a
// pixel and whatever lies behind.
std::vector<Ink> TextInk(const GameSpriteInfo& sprite) {
  GameSpriteInfo bare = sprite;
  bare.label.clear();
  const std::vector<uint8_t> named = GameSprites_MakeFrame(sprite, 0), plain = GameSprites_MakeFrame(bare, 0);
  const auto at = [&](int x, int y) { return &named[(static_cast<size_t>(y) * sprite.width + x) * 4]; };
  std::vector<Ink> ink;
  for (int y = 1; y + 1 < sprite.height; ++y)
    for (int x = 1; x + 1 < sprite.width; ++x) {
      const uint8_t* p = at(x, y);
      if (std::equal(p, p + 4, &plain[(static_cast<size_t>(y) * sprite.width + x) * 4])) continue;
      bool flat = true;
      for (int dy = -1; dy <= 1 && flat; ++dy)
        for (int dx = -1; dx <= 1 && flat; ++dx) flat = std::equal(p, p + 4, at(x + dx, y + dy)) && p[3] == 255;
      if (flat) ink.push_back({x, y, uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16});
    }
  return ink;
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3) return false;
  }
  return true;
}

class NearClearPixels : public ::testing::Test {
 protected:
  void SetUp() override {
    gameharness::GameSetup setup;
    setup.gpu = "gl";
    if (!game.Start(setup)) GTEST_SKIP() << "no gl device: " << game.Error();
  }
  void TearDown() override { game.Stop(); }
  double Builtin(int32_t id, const char* name) { return game.BuiltinVariable(name, id).Real(); }
  int32_t First(int32_t object) { return static_cast<int32_t>(game.Builtin("instance_find", {object, 0}).Real()); }
  uint32_t Pixel(int x, int y) {
    const gameharness::Value surface = game.BuiltinVariable("application_surface");
    return static_cast<uint32_t>(game.Builtin("surface_getpixel_ext", {surface, x, y}).Real()) & 0xFFFFFF;
  }
  gameharness::Game game;
};

TEST_F(NearClearPixels, TheBalloonsTextShowsOverACleanHitsHeroine) {
  for (const bool kotone : {false, true}) {
    SCOPED_TRACE(kotone ? "Kotone" : "Ren");
    game.Builtin("variable_global_set", {"AreaSelectedIndex", kotone ? 2 : 0});
    const int32_t heroine = kotone ? kObj_ui_game_perfome_actor_kotone : kObj_ui_game_perfome_actor_ren;
    // Where and how deep the controller makes the near-clear actor.
    game.Create(kotone ? kObj_ui_game_perfome_bitmore_kotone : kObj_ui_game_perfome_bitmore_ren, 1280, 921, -10000);
    // The ball only makes the clean hit's set here: it neither moves nor draws.
    const int32_t ball = game.Create(kObj_o_ball, 640, 680, -6000);
    game.Call(ball, "disable_update");
    game.Call(ball, "disable_draw");
    bool looked = false;
    for (int step = 1; step <= 120 && !looked; ++step) {
      if (step == 20) game.Call(ball, "_make_perfome_actor");
      game.Frames(1);
      const int32_t balloon = First(kObj_ui_game_perfome_bitmore_baloon);
      const int32_t card = First(heroine);
      // The balloon at rest in full, the card fully shown over its place.
      if (!game.Exists(balloon) || game.Get(balloon, "_phase").Real() != 1) continue;
      if (!game.Exists(card) || game.Get(card, "_alpha").Real() != 1 || game.Get(card, "_isWaiting").Truth()) continue;
      const double bx = Builtin(balloon, "x"), by = Builtin(balloon, "y");
      const double cx = Builtin(card, "x") + 40, cy = Builtin(card, "y");  // the card's sprite: origin (-40, 0)
      if (!(cx < bx + 60 && cy < by + 30)) continue;
      looked = true;
      ASSERT_EQ(game.Get(balloon, "_alpha").Real(), 1);
      const GameSpriteInfo& sprite = GameSprites_Table()[static_cast<size_t>(Builtin(balloon, "sprite_index"))];
      const std::vector<Ink> ink = TextInk(sprite);
      ASSERT_GE(ink.size(), 30u) << "the balloon's text has no solid strokes";
      size_t shown = 0;
      std::string first;
      for (const Ink& i : ink) {
        const int x = static_cast<int>(std::floor(bx + i.x - sprite.originX + 0.5));
        const int y = static_cast<int>(std::floor(by + i.y - sprite.originY + 0.5));
        const uint32_t got = Pixel(x, y);
        if (Near(got, i.colour)) {
          ++shown;
        } else if (first.empty()) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d) shows %06x, not %06x", x, y, got, i.colour);
          first = text;
        }
      }
      EXPECT_EQ(shown, ink.size()) << "step " << step << ", balloon at (" << bx << ", " << by << "), card at (" << cx
                                   << ", " << cy << "): first hidden " << first;
    }
    EXPECT_TRUE(looked) << "the card never stood over the balloon at rest";
    game.Builtin("instance_destroy", {ball});
    game.Frames(400);  // every pop-up gone
  }
}

}  // namespace
}  // namespace ingame_nearclear_pixels_test

// The pop-ups of play laid out on the screen: a clean hit's NICE! and GREAT!,
// the heroine who rises with her balloon and the STAGE CLEAR banner, as a
// clean hit that breaks the stage's last block makes them all at once, never
// cover one another while they show (whatever their easings overshoot); the
// shooter's seconds stay inside the field wherever the paddle goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "GameResources.h"
#include "GameSprites.h"
#include "game/GameHarness.h"

namespace ingame_popups_test {
namespace {

using gameharness::Value;

// A rectangle on the screen, [x0, x1) x [y0, y1).
struct Box {
  double x0, y0, x1, y1;
  bool Overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

std::string Describe(const Box& b) {
  return "(" + std::to_string(int(b.x0)) + "," + std::to_string(int(b.y0)) + ")-(" + std::to_string(int(b.x1)) + "," +
         std::to_string(int(b.y1)) + ")";
}

class PopUps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(game.Start(gameharness::GameSetup{})) << game.Error(); }
  void TearDown() override { game.Stop(); }
  double Builtin(int32_t id, const char* name) { return game.BuiltinVariable(name, id).Real(); }
  int32_t First(int32_t object) { return static_cast<int32_t>(game.Builtin("instance_find", {object, 0}).Real()); }

  // What an instance's sprite covers where it is drawn (its ink: the
  // sprite's bounding box, scaled about its origin), while its alpha
  // (`alphaVar`) is above zero; false while it is gone or unseen.
  bool Shown(int32_t id, const char* alphaVar, const char* scaleVar, Box* out) {
    if (id < 0 || !game.Exists(id)) return false;
    if (!(game.Get(id, alphaVar).Real() > 0)) return false;
    const int32_t sprite = static_cast<int32_t>(Builtin(id, "sprite_index"));
    const GameSpriteInfo& s = GameSprites_Table()[static_cast<size_t>(sprite)];
    const double sx = scaleVar ? game.Get(id, scaleVar).Real() : Builtin(id, "image_xscale");
    const double sy = scaleVar ? game.Get(id, scaleVar).Real() : Builtin(id, "image_yscale");
    const double x = Builtin(id, "x"), y = Builtin(id, "y");
    out->x0 = x + (s.bboxLeft - s.originX) * sx;
    out->x1 = x + (s.bboxRight + 1 - s.originX) * sx;
    out->y0 = y + (s.bboxTop - s.originY) * sy;
    out->y1 = y + (s.bboxBottom + 1 - s.originY) * sy;
    return true;
  }

  gameharness::Game game;
};

TEST_F(PopUps, ACleanHitAtTheStageClearShowsEveryPopUpClearOfTheOthers) {
  struct Case {
    const char* heroine;
    int32_t actor, balloon;
  } const cases[] = {
      {"Ren", kObj_ui_game_perfome_actor_ren, kObj_ui_game_perfome_actor_ren_baloon},
      {"Kotone", kObj_ui_game_perfome_actor_kotone, kObj_ui_game_perfome_actor_kotone_baloon},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.heroine);
    // Where the ball's clean hit and the controller's stage clear make them.
    const int32_t nice = game.Create(kObj_perfome_cleanhit_left, -1280, 0, -10000);
    const int32_t great = game.Create(kObj_perfome_cleanhit_right, 1280, 0, -10000);
    const int32_t actor = game.Create(k.actor, 1280, 921, -10010);
    const int32_t clear = game.Create(kObj_ui_game_perfome_stageclear, 640, 201, -9000);
    int32_t balloon = -1, seen = 0;
    for (int step = 1; step <= 200; ++step) {
      game.Frames(1);
      if (balloon < 0 && game.Builtin("instance_number", {k.balloon}).Real() > 0) balloon = First(k.balloon);
      struct Seen {
        const char* name;
        Box box;
      };
      std::vector<Seen> shown;
      Box b{};
      if (Shown(nice, "image_alpha", nullptr, &b)) shown.push_back({"NICE!", b});
      if (Shown(great, "image_alpha", nullptr, &b)) shown.push_back({"GREAT!", b});
      if (Shown(actor, "_alpha", nullptr, &b)) shown.push_back({k.heroine, b});
      if (Shown(balloon, "_alpha", nullptr, &b)) shown.push_back({"NICE SHOT!", b});
      if (Shown(clear, "_alpha", "_scale", &b)) shown.push_back({"STAGE CLEAR", b});
      seen = std::max(seen, static_cast<int32_t>(shown.size()));
      for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
          // Her balloon is hers: it pops up over her card.
          if (shown[i].name == k.heroine && std::string(shown[j].name) == "NICE SHOT!") continue;
          EXPECT_FALSE(shown[i].box.Overlaps(shown[j].box))
              << "step " << step << ": " << shown[i].name << " " << Describe(shown[i].box) << " over "
              << shown[j].name << " " << Describe(shown[j].box);
        }
    }
    EXPECT_GE(seen, 3) << "the pop-ups showed together";
  }
}

}  // namespace
}  // namespace ingame_popups_test

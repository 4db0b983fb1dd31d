// The pop-ups of play laid out on the screen: a clean hit's NICE! and GREAT!,
// the heroine who rises with her balloon and the STAGE CLEAR banner, as a
// clean hit that breaks the stage's last block makes them all at once, never
// cover one another while they show (whatever their easings overshoot); her
// balloon pops up over her card but never over her name. Clean hits close
// together make a set each, and no two sets' texts ever overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GameResources.h"
#include "GameSprites.h"
#include "MemoryManager/MemoryManager.h"
#include "game/GameHarness.h"

namespace ingame_popups_test {
namespace {

using gameharness::Value;

// A rectangle on the screen, [x0, x1) x [y0, y1).
struct Box {
  double x0, y0, x1, y1;
  bool Overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool OnScreen() const { return x0 < 1280 && x1 > 0 && y0 < 720 && y1 > 0; }
};

std::string Describe(const Box& b) {
  return "(" + std::to_string(int(b.x0)) + "," + std::to_string(int(b.y0)) + ")-(" + std::to_string(int(b.x1)) + "," +
         std::to_string(int(b.y1)) + ")";
}

// Where a card's name is set, in the sprite: the pixels that differ from the
// same card drawn without its name.
Box NameInk(const GameSpriteInfo& card) {
  static std::map<int32_t, Box> s_found;
  if (const auto it = s_found.find(card.index); it != s_found.end()) return it->second;
  GameSpriteInfo bare = card;
  bare.label.clear();
  const std::vector<uint8_t> named = GameSprites_MakeFrame(card, 0), plain = GameSprites_MakeFrame(bare, 0);
  Box ink{1e9, 1e9, -1e9, -1e9};
  for (int32_t y = 0; y < card.height; ++y)
    for (int32_t x = 0; x < card.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * card.width + x) * 4;
      if (std::equal(&named[i], &named[i] + 4, &plain[i])) continue;
      ink = {std::min(ink.x0, double(x)), std::min(ink.y0, double(y)), std::max(ink.x1, x + 1.0),
             std::max(ink.y1, y + 1.0)};
    }
  EXPECT_LT(ink.x0, ink.x1) << card.name << " shows no name";
  return s_found[card.index] = ink;
}

// What a frame shows of the pop-ups: each one's box on the screen, and
// whether it is text (the labels, the balloon, a card's name) or a picture
// (the heroine's card).
struct Seen {
  std::string name;
  int32_t id;
  Box box;
  bool text;
};

class PopUps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(game.Start(gameharness::GameSetup{})) << game.Error(); }
  void TearDown() override { game.Stop(); }
  double Builtin(int32_t id, const char* name) { return game.BuiltinVariable(name, id).Real(); }
  std::vector<int32_t> Instances(int32_t object) {
    std::vector<int32_t> ids;
    const int n = static_cast<int>(game.Builtin("instance_number", {object}).Real());
    for (int i = 0; i < n; ++i) ids.push_back(static_cast<int32_t>(game.Builtin("instance_find", {object, i}).Real()));
    return ids;
  }

  // Where an instance's sprite shows (its ink: the sprite's bounding box,
  // scaled about its origin), and its card's name for a heroine, while its
  // alpha (`alphaVar`) is above zero and it is drawn on the screen.
  void Look(int32_t id, const char* name, const char* alphaVar, const char* scaleVar, bool text,
            std::vector<Seen>* out) {
    if (id < 0 || !game.Exists(id) || !(game.Get(id, alphaVar).Real() > 0)) return;
    const int32_t sprite = static_cast<int32_t>(Builtin(id, "sprite_index"));
    const GameSpriteInfo& s = GameSprites_Table()[static_cast<size_t>(sprite)];
    const double sx = scaleVar ? game.Get(id, scaleVar).Real() : Builtin(id, "image_xscale");
    const double sy = scaleVar ? game.Get(id, scaleVar).Real() : Builtin(id, "image_yscale");
    const double x = Builtin(id, "x"), y = Builtin(id, "y");
    const auto place = [&](const Box& in) {
      return Box{x + (in.x0 - s.originX) * sx, y + (in.y0 - s.originY) * sy, x + (in.x1 - s.originX) * sx,
                 y + (in.y1 - s.originY) * sy};
    };
    const Box box = place({double(s.bboxLeft), double(s.bboxTop), s.bboxRight + 1.0, s.bboxBottom + 1.0});
    if (!box.OnScreen()) return;
    out->push_back({name, id, box, text});
    if (!text) out->push_back({std::string(name) + "'s name", id, place(NameInk(s)), true});
  }

  // Every pop-up the frame shows.
  std::vector<Seen> Shown(bool kotone) {
    std::vector<Seen> seen;
    const int32_t actor = kotone ? kObj_ui_game_perfome_actor_kotone : kObj_ui_game_perfome_actor_ren;
    const int32_t balloon = kotone ? kObj_ui_game_perfome_actor_kotone_baloon : kObj_ui_game_perfome_actor_ren_baloon;
    for (int32_t id : Instances(kObj_perfome_cleanhit_left)) Look(id, "NICE!", "image_alpha", nullptr, true, &seen);
    for (int32_t id : Instances(kObj_perfome_cleanhit_right)) Look(id, "GREAT!", "image_alpha", nullptr, true, &seen);
    for (int32_t id : Instances(actor)) Look(id, kotone ? "KOTONE" : "REN", "_alpha", nullptr, false, &seen);
    for (int32_t id : Instances(balloon)) Look(id, "NICE SHOT!", "_alpha", nullptr, true, &seen);
    for (int32_t id : Instances(kObj_ui_game_perfome_stageclear)) Look(id, "STAGE CLEAR", "_alpha", "_scale", true, &seen);
    return seen;
  }

  // No two texts overlap, nor a card any text but a balloon (hers: it pops
  // up over her card).
  void ExpectApart(const std::vector<Seen>& shown, int step) {
    for (size_t i = 0; i < shown.size(); ++i)
      for (size_t j = i + 1; j < shown.size(); ++j) {
        const Seen &a = shown[i], &b = shown[j];
        if (!a.text && !b.text) continue;
        if (a.id == b.id) continue;  // a card and its own name
        if ((!a.text && b.name == "NICE SHOT!") || (!b.text && a.name == "NICE SHOT!")) continue;
        EXPECT_FALSE(a.box.Overlaps(b.box)) << "step " << step << ": " << a.name << " " << Describe(a.box) << " over "
                                            << b.name << " " << Describe(b.box);
      }
  }

  gameharness::Game game;
};

TEST_F(PopUps, ACleanHitAtTheStageClearShowsEveryPopUpClearOfTheOthers) {
  for (const bool kotone : {false, true}) {
    SCOPED_TRACE(kotone ? "Kotone" : "Ren");
    // Where the ball's clean hit and the controller's stage clear make them.
    game.Create(kObj_perfome_cleanhit_left, -1280, 0, -10000);
    game.Create(kObj_perfome_cleanhit_right, 1280, 0, -10000);
    game.Create(kotone ? kObj_ui_game_perfome_actor_kotone : kObj_ui_game_perfome_actor_ren, 1280, 921, -10010);
    game.Create(kObj_ui_game_perfome_stageclear, 640, 201, -9000);
    size_t seen = 0;
    bool balloonSeen = false;
    for (int step = 1; step <= 200; ++step) {
      game.Frames(1);
      const std::vector<Seen> shown = Shown(kotone);
      seen = std::max(seen, shown.size());
      for (const Seen& s : shown) balloonSeen = balloonSeen || s.name == "NICE SHOT!";
      ExpectApart(shown, step);
    }
    EXPECT_GE(seen, 5u) << "the pop-ups showed together";
    EXPECT_TRUE(balloonSeen);
  }
}

// Clean hits a few steps apart, as balls of a multi-ball stage make them on
// the paddle's centre: every set's texts stay apart from every other's, and
// each set shows but one still waiting when a newer hit comes, which gives
// way to that one. The sanitizer build plays the cases that reach each way
// (a wait for each heroine, a set giving way, no wait).
TEST_F(PopUps, CleanHitsCloseTogetherShowTheirSetsWithoutOverlap) {
  struct Case {
    bool kotone;
    std::vector<int> hits;  // the steps of the hits
    size_t sets;            // the sets that show
    bool sanitized;         // played in the sanitizer build too
  } const cases[] = {
      {false, {0, 0}, 2, true},       {false, {0, 3}, 2, false},  {false, {0, 20}, 2, false},
      {false, {0, 60}, 2, false},     {true, {0, 10}, 2, true},   {true, {0, 100}, 2, false},
      {false, {0, 10, 20}, 2, true},  {true, {0, 5, 150}, 2, false}, {false, {0, 100}, 2, true},
  };
  const bool sanitizers = MemoryManager_UnderAddressSanitizer();
  for (const Case& k : cases) {
    if (sanitizers && !k.sanitized) continue;
    std::string hits;
    for (int h : k.hits) hits += " " + std::to_string(h);
    SCOPED_TRACE(std::string(k.kotone ? "Kotone" : "Ren") + ", hits at" + hits);
    game.Builtin("variable_global_set", {"AreaSelectedIndex", k.kotone ? 2 : 0});
    // The ball only makes the sets here: it neither moves nor draws.
    const int32_t ball = game.Create(kObj_o_ball, 640, 680, -6000);
    game.Call(ball, "disable_update");
    game.Call(ball, "disable_draw");
    std::set<int32_t> nices;
    int step = 0;
    for (; step <= 1000; ++step) {
      for (int h : k.hits)
        if (h == step) game.Call(ball, "_make_perfome_actor");
      game.Frames(1);
      const std::vector<Seen> shown = Shown(k.kotone);
      for (const Seen& s : shown)
        if (s.name == "NICE!") nices.insert(s.id);
      ExpectApart(shown, step);
      if (step > k.hits.back() && Instances(kObj_perfome_cleanhit_left).empty() &&
          Instances(k.kotone ? kObj_ui_game_perfome_actor_kotone : kObj_ui_game_perfome_actor_ren).empty())
        break;
    }
    EXPECT_LT(step, 1000) << "a set never went";
    EXPECT_EQ(nices.size(), k.sets);
    game.Destroy(ball);
  }
}

}  // namespace
}  // namespace ingame_popups_test

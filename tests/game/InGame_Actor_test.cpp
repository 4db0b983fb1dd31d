// The heroine actors, the near-clear actors and their balloons: where they
// stand and in which of their own steps they make their balloons and end.
#include <gtest/gtest.h>

#include <cstdint>

#include "GameResources.h"
#include "game/GameHarness.h"

namespace ingame_actor_test {
namespace {

class ActorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(game.Start(gameharness::GameSetup{})) << game.Error(); }
  void TearDown() override { game.Stop(); }
  double Builtin(int32_t id, const char* name) { return game.BuiltinVariable(name, id).Real(); }
  int32_t First(int32_t object) { return static_cast<int32_t>(game.Builtin("instance_find", {object, 0}).Real()); }
  double Count(int32_t object) { return game.Builtin("instance_number", {object}).Real(); }
  gameharness::Game game;
};

TEST_F(ActorTest, EachActorMakesItsBalloonAtItsTimeAndBothEndAtTheirSteps) {
  struct Case {
    const char* what;
    int32_t actor, balloon;
    double depth;
    int balloonAt;            // the actor's step that makes the balloon
    double balloonX, balloonY;
    int actorGone, balloonGone;  // own steps in which each destroys itself
  } const cases[] = {
      {"Ren", kObj_ui_game_perfome_actor_ren, kObj_ui_game_perfome_actor_ren_baloon, -10010, 21, 880, -1, 81, 56},
      {"Kotone", kObj_ui_game_perfome_actor_kotone, kObj_ui_game_perfome_actor_kotone_baloon, -10010, 21, 880, -1,
       161, 42},
      {"near-clear Ren", kObj_ui_game_perfome_bitmore_ren, kObj_ui_game_perfome_bitmore_baloon, -10000, 30,
       932.21875, 250, 82, 52},
      {"near-clear Kotone", kObj_ui_game_perfome_bitmore_kotone, kObj_ui_game_perfome_bitmore_baloon, -10000, 30,
       932.21875, 250, 82, 52},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t actor = game.Create(k.actor, 1280, 921, k.depth);
    game.Frames(k.balloonAt - 1);
    EXPECT_EQ(Count(k.balloon), 0);
    game.Frames(1);
    ASSERT_EQ(Count(k.balloon), 1);
    const int32_t balloon = First(k.balloon);
    EXPECT_EQ(Builtin(balloon, "x"), k.balloonX);
    if (k.balloonY >= 0) {
      EXPECT_EQ(Builtin(balloon, "y"), k.balloonY);
    }
    // A heroine's balloon just in front of her; the near-clear one in front
    // of a clean hit's heroine and her balloon too.
    EXPECT_EQ(Builtin(balloon, "depth"), k.depth + (k.actor == kObj_ui_game_perfome_actor_ren ||
                                                    k.actor == kObj_ui_game_perfome_actor_kotone ? -10 : -30));
    int step = k.balloonAt, actorGone = 0, balloonGone = 0;
    while ((actorGone == 0 || balloonGone == 0) && step < 400) {
      game.Frames(1);
      ++step;
      if (actorGone == 0 && !game.Exists(actor)) actorGone = step;
      if (balloonGone == 0 && !game.Exists(balloon)) balloonGone = step - k.balloonAt;
    }
    EXPECT_EQ(actorGone, k.actorGone);
    EXPECT_EQ(balloonGone, k.balloonGone);
  }
}

TEST_F(ActorTest, ActorsStandAtTheirCreationOrFixedPlaceBeforeTheirFirstStep) {
  const int32_t ren = game.Create(kObj_ui_game_perfome_actor_ren, 1280, 921, -10010);
  const int32_t kotone = game.Create(kObj_ui_game_perfome_actor_kotone, 1280, 921, -10010);
  EXPECT_EQ(Builtin(ren, "x"), 1280);
  EXPECT_EQ(Builtin(kotone, "x"), 900);
  EXPECT_EQ(Builtin(kotone, "y"), 921);
  game.Frames(59);
  EXPECT_EQ(Builtin(ren, "x"), 880);
  EXPECT_EQ(Builtin(kotone, "x"), 900);
}

}  // namespace
}  // namespace ingame_actor_test

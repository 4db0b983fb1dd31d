// o_item: the kind a draw picks, the fall, the catch by box overlap with its
// strict edges, each kind's effect on the paddle and the balls, the
// division's ball counts, and pausing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "game/Play_Fixture.h"

namespace play_item_test {
namespace {

using playfixture::PlayTest;
using playfixture::Value;

// irandom_range answering a number the test chooses.
double s_draw = 1;
void FixedDraw(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, s_draw); }

class ItemTest : public PlayTest {
 protected:
  // A paddle at x 640 with its parts in place.
  int32_t PlacedPaddle() {
    const int32_t paddle = MakePaddle();
    game.MouseMove(640, 300);
    Step();
    return paddle;
  }
  // An item of `kind` at (x, y) as the controller makes one; a kind outside
  // 0 to 4 keeps the long paddle's sprite and speed.
  int32_t MakeItem(int kind, double x, double y) {
    const int32_t item = game.Create(kObj_o_item, x, y, -7000);
    game.Call(item, "make_item", {3});
    game.Call(item, "make_item", {kind});
    return item;
  }
  // The item's box just above the paddle's middle: caught in the next step.
  int32_t ItemOnPaddle(int32_t paddle, int kind) {
    const double top = Real(paddle, "y") - Real(paddle, "_paddleHeight") / 2;
    return MakeItem(kind, 630, top - 5);
  }
};

// The draw's bands: 1-20 shot, 21-40 fireworks, 41-60 division, 61-80 long,
// 81-100 short, each with its sprite and speed.
TEST_F(ItemTest, TheDrawPicksTheKindItsSpriteAndSpeed) {
  Function_Replace("irandom_range", FixedDraw);
  struct Case {
    double draw;
    double kind;
    int32_t sprite;
    double speed;
  };
  const Case cases[] = {
      {1, 0, kSpr_item_shot, 8},       {20, 0, kSpr_item_shot, 8},       {21, 1, kSpr_item_fireworks, 8},
      {40, 1, kSpr_item_fireworks, 8}, {41, 2, kSpr_item_divball, 10},   {60, 2, kSpr_item_divball, 10},
      {61, 3, kSpr_item_long, 6},      {80, 3, kSpr_item_long, 6},       {81, 4, kSpr_item_short, 3},
      {100, 4, kSpr_item_short, 3},
  };
  for (const Case& k : cases) {
    const int32_t item = game.Create(kObj_o_item, 500, -100, -7000);
    EXPECT_EQ(Real(item, "_speed"), 6);
    EXPECT_TRUE(game.Get(item, "_image").IsUndefined());
    s_draw = k.draw;
    game.Call(item, "make_random_item");
    EXPECT_EQ(Real(item, "_itemIndex"), k.kind) << "draw " << k.draw;
    EXPECT_EQ(Real(item, "_image"), k.sprite) << "draw " << k.draw;
    EXPECT_EQ(Real(item, "_speed"), k.speed) << "draw " << k.draw;
    game.Destroy(item);
  }
  // make_item with another kind keeps the sprite and speed.
  const int32_t item = MakeItem(3, 500, -100);
  game.Call(item, "make_item", {7});
  EXPECT_EQ(Real(item, "_itemIndex"), 7);
  EXPECT_EQ(Real(item, "_speed"), 6);
}

// Falling by its speed, drawn at its top-left; paused it stays, drawn.
TEST_F(ItemTest, FallsAndIsDrawnPausedOrNot) {
  PlacedPaddle();
  const int32_t item = MakeItem(4, 500, -100);
  Step(2);
  EXPECT_EQ(Real(item, "y"), -94);
  EXPECT_EQ(Calls("draw_sprite 50", Frame()), std::vector<std::string>{"draw_sprite 50 0 500 -94"});
  game.Call(item, "disable_update");
  Step(2);
  EXPECT_EQ(Real(item, "y"), -94);
  EXPECT_EQ(Calls("draw_sprite 50", Frame()), std::vector<std::string>{"draw_sprite 50 0 500 -94"});
}

// Boxes that only touch along an edge do not meet; one pixel of overlap
// catches, from either side.
TEST_F(ItemTest, TouchingEdgesAreNoCatch) {
  const int32_t paddle = PlacedPaddle();
  const double width = Real(paddle, "_paddleWidth"), height = Real(paddle, "_paddleHeight");
  const double px1 = 640 - width / 2, py1 = 700 - height / 2;
  const double w = game.Builtin("sprite_get_width", {kSpr_item_long}).Real();
  const double h = game.Builtin("sprite_get_height", {kSpr_item_long}).Real();
  struct Case {
    const char* where;
    double x, y;
    bool caught;
  };
  const Case cases[] = {
      {"touching the left edge", px1 - w, py1, false},
      {"one pixel over the left edge", px1 - w + 1, py1, true},
      {"touching the right edge", px1 + width, py1, false},
      {"touching the top", 640, py1 - h, false},
      {"one pixel into the top", 640, py1 - h + 1, true},
      {"touching the bottom", 640, py1 + height, false},
  };
  for (const Case& k : cases) {
    const int32_t item = MakeItem(3, k.x, k.y);
    EXPECT_EQ(game.Call(item, "_is_paddle_hit").Truth(), k.caught) << k.where;
    game.Destroy(item);
  }
}

// Each kind's effect as it is caught; the item goes in the same step. The
// item (56) steps before the paddle (62): parts made by a size change are
// put in place in the same frame.
TEST_F(ItemTest, CaughtItemsChangeThePaddleOrTheBalls) {
  const int32_t paddle = PlacedPaddle();
  struct Case {
    int kind;
    std::vector<std::string> sounds;
  };
  const Case cases[] = {{0, {"play_se 24"}}, {3, {"play_se 22"}}, {4, {"play_se 23"}}, {7, {}}, {1, {"play_se 26"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    const int32_t item = ItemOnPaddle(paddle, k.kind);
    ClearCalls();
    Step();
    EXPECT_FALSE(game.Exists(item));
    EXPECT_EQ(Calls("play_se"), k.sounds);
  }
  EXPECT_EQ(Real(paddle, "_shooterTime"), 180 - 5) << "armed by the shot item, run down since, in the same frame too";
  EXPECT_EQ(game.Call(paddle, "get_paddle_size").Real(), 1) << "long, then short";
  const Value part = game.Builtin("array_get", {game.Get(paddle, "_paddle"), 4});
  EXPECT_EQ(game.Get(static_cast<int32_t>(part.Real()), "x").Real(), 640) << "placed in the catching frame";
  // The fireworks item: a ball 10 pixels above the paddle, rising.
  const std::vector<int32_t> balls = Instances(kObj_o_ball);
  ASSERT_EQ(balls.size(), 1u);
  EXPECT_EQ(Real(balls[0], "_ballMode"), 4);
  EXPECT_EQ(Real(balls[0], "x"), 640);
  EXPECT_EQ(Real(balls[0], "y"), 690);
  EXPECT_EQ(Real(balls[0], "depth"), -6000);
}

// The division item calls the division once for each ball it counted: 1 and
// 2 balls give 4, 20 give 32, 33 stay 33, none only plays the sound.
TEST_F(ItemTest, TheDivisionItemMultipliesTheBallsUpToItsLimit) {
  const int32_t item = MakeItem(2, 400, -100);
  game.Call(item, "disable_update");
  struct Case {
    size_t before, after;
  };
  for (const Case& k : {Case{0, 0}, Case{1, 4}, Case{2, 4}, Case{20, 32}, Case{33, 33}}) {
    for (int32_t ball : Instances(kObj_o_ball)) game.Destroy(ball);
    for (size_t i = 0; i < k.before; ++i) FlyingBall(600, 300, 90);
    ClearCalls();
    game.Call(item, "set_divball");
    EXPECT_EQ(Instances(kObj_o_ball).size(), k.after) << k.before << " balls";
    EXPECT_EQ(Calls("play_se"), std::vector<std::string>{"play_se 9"});
  }
}

}  // namespace
}  // namespace play_item_test

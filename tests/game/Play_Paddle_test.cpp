// o_paddle and o_paddle_parts: the parts' layout at each size, the paddle
// following the mouse inside the play area, size changes with their sounds,
// and the shooter mode's timer, shots and text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/Play_Fixture.h"

namespace play_paddle_test {
namespace {

using playfixture::PlayTest;
using playfixture::Value;

class PaddleTest : public PlayTest {
 protected:
  // The paddle's nine parts, leftmost first.
  std::vector<int32_t> Parts(int32_t paddle) {
    std::vector<int32_t> out;
    const Value parts = game.Get(paddle, "_paddle");
    for (int i = 0; i < 9; ++i) {
      out.push_back(static_cast<int32_t>(game.Builtin("array_get", {parts, i}).Real()));
    }
    return out;
  }
  double Offset(int32_t paddle, int i) {
    return game.Builtin("array_get", {game.Get(paddle, "_xDiff"), i}).Real();
  }
  double SpriteWidth(int32_t sprite) { return game.Builtin("sprite_get_width", {sprite}).Real(); }
};

// Each size: nine parts with the row's angles and the size's sprites, laid
// side by side from their widths with the middle part on the paddle's x.
TEST_F(PaddleTest, EachSizeLaysOutNinePartsFromTheirWidths) {
  const int32_t paddle = MakePaddle();
  struct Size {
    const char* method;
    int32_t paddleSprite;
    int32_t partSprites[5];  // centre outwards
  };
  const Size sizes[] = {
      {"set_default_size", kSpr_paddle_normal,
       {kSpr_paddle_normal_center, kSpr_paddle_normal_side1, kSpr_paddle_normal_side2, kSpr_paddle_normal_side3,
        kSpr_paddle_normal_end}},
      {"to_long", kSpr_paddle_long,
       {kSpr_paddle_long_center, kSpr_paddle_long_side1, kSpr_paddle_long_side2, kSpr_paddle_long_side3,
        kSpr_paddle_long_end}},
      {"to_short", kSpr_paddle_normal,
       {kSpr_paddle_normal_center, kSpr_paddle_normal_side1, kSpr_paddle_normal_side2, kSpr_paddle_normal_side3,
        kSpr_paddle_normal_end}},
      {"to_short", kSpr_paddle_short,
       {kSpr_paddle_short_center, kSpr_paddle_short_side1, kSpr_paddle_short_side2, kSpr_paddle_short_side3,
        kSpr_paddle_short_end}},
  };
  const double angles[9] = {210, 220, 250, 260, 270, 280, 290, 320, 330};
  for (const Size& size : sizes) {
    game.Call(paddle, size.method);
    SCOPED_TRACE(size.method);
    EXPECT_EQ(Real(paddle, "sprite_index"), size.paddleSprite);
    const std::vector<int32_t> parts = Parts(paddle);
    double widths[9], total = 0;
    for (int i = 0; i < 9; ++i) {
      const int32_t sprite = size.partSprites[std::abs(i - 4)];
      EXPECT_EQ(Real(parts[i], "sprite_index"), sprite) << "part " << i;
      EXPECT_EQ(game.Call(parts[i], "get_bounce_angle").Real(), angles[i]) << "part " << i;
      EXPECT_EQ(Real(parts[i], "x"), 0) << "placed by the next Step";
      EXPECT_EQ(Real(parts[i], "y"), 700);
      EXPECT_EQ(Real(parts[i], "depth"), -5999);
      widths[i] = SpriteWidth(sprite);
      total += widths[i];
    }
    const double m = widths[4] / 2;
    EXPECT_EQ(Offset(paddle, 4), 0);
    EXPECT_EQ(Offset(paddle, 3), m - widths[3]);
    EXPECT_EQ(Offset(paddle, 0), m - (widths[0] + widths[1] + widths[2] + widths[3]));
    EXPECT_EQ(Offset(paddle, 5), widths[5] - m);
    EXPECT_EQ(Offset(paddle, 8), widths[5] + widths[6] + widths[7] + widths[8] - m);
    EXPECT_EQ(Real(paddle, "_paddleWidth"), total);
    EXPECT_EQ(Real(paddle, "_paddleHeight"), Real(parts[0], "sprite_height"));
  }
}

// Nine parts of one width w: offsets -3.5w ... 3.5w and a width of 9w.
TEST_F(PaddleTest, PartsOfOneWidthGiveEvenOffsets) {
  const int32_t paddle = MakePaddle();
  const std::vector<int32_t> parts = Parts(paddle);
  for (int32_t part : parts) {
    game.Set(part, "image_xscale", 10.0 / SpriteWidth(static_cast<int32_t>(Real(part, "sprite_index"))));
    ASSERT_EQ(Real(part, "sprite_width"), 10);
  }
  game.Call(paddle, "_setup_paddle_correct_position");
  const double offsets[9] = {-35, -25, -15, -5, 0, 5, 15, 25, 35};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Offset(paddle, i), offsets[i]) << "part " << i;
  EXPECT_EQ(Real(paddle, "_paddleWidth"), 90);
}

// The paddle's x follows mouse_x inside [386 + h, 894 - h], h the half width
// rounded down; the parts follow at their offsets.
TEST_F(PaddleTest, FollowsTheMouseInsideThePlayArea) {
  const int32_t paddle = MakePaddle();
  game.Set(paddle, "_paddleWidth", 101);
  struct Case {
    int mouse;
    double x;
  };
  const Case cases[] = {{0, 436}, {436, 436}, {437, 437}, {640, 640}, {843, 843}, {844, 844}, {1279, 844}};
  for (const Case& k : cases) {
    game.MouseMove(k.mouse, 300);
    Step();
    EXPECT_EQ(Real(paddle, "x"), k.x) << "mouse " << k.mouse;
    EXPECT_EQ(Real(paddle, "y"), 700);
  }
  game.Call(paddle, "set_default_size");
  const double h = std::floor(Real(paddle, "_paddleWidth") / 2);
  game.MouseMove(0, 300);
  Step();
  EXPECT_EQ(Real(paddle, "x"), 386 + h);
  const std::vector<int32_t> parts = Parts(paddle);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Real(parts[i], "x"), 386 + h + Offset(paddle, i)) << "part " << i;
}

// Each size change makes nine new parts, also at a limit (without a sound);
// only the parts enable_paddle found are ever drawn.
TEST_F(PaddleTest, SizeChangesRebuildThePartsAndPlayTheirSounds) {
  const int32_t paddle = MakePaddle();
  const std::vector<int32_t> first = Parts(paddle);
  struct Case {
    const char* method;
    double size;
    std::vector<std::string> sounds;
  };
  const Case cases[] = {
      {"to_long", 2, {"play_se 22"}}, {"to_long", 2, {}},  {"to_short", 1, {"play_se 23"}},
      {"to_short", 0, {"play_se 23"}}, {"to_short", 0, {}}, {"set_default_size", 1, {}},
  };
  std::vector<int32_t> before = first;
  for (const Case& k : cases) {
    ClearCalls();
    game.Call(paddle, k.method);
    EXPECT_EQ(game.Call(paddle, "get_paddle_size").Real(), k.size) << k.method;
    EXPECT_EQ(Calls("play_se"), k.sounds) << k.method;
    const std::vector<int32_t> after = Parts(paddle);
    for (int i = 0; i < 9; ++i) {
      EXPECT_FALSE(game.Exists(before[i])) << k.method << ": old part " << i;
      EXPECT_TRUE(game.Exists(after[i])) << k.method << ": new part " << i;
    }
    before = after;
  }
  // The new parts are moved and collide, but never drawn.
  ClearCalls();
  game.MouseMove(640, 300);
  Step();
  EXPECT_EQ(Real(before[4], "x"), 640);
  EXPECT_EQ(Calls("draw_sprite"), std::vector<std::string>{"draw_sprite 60 0 640 700"}) << "the paddle alone";
}

// The shooter's timer: 180 frames per item, added to what is left; shots at
// x - 20 and x + 20 in front of the paddle on each press, also in the frame
// in which the time runs out; the seconds left drawn above the paddle.
TEST_F(PaddleTest, ShooterFiresOnEachPressWhileItsTimeLasts) {
  const int32_t paddle = MakePaddle();
  EXPECT_TRUE(game.Call(paddle, "get_paddle_state").IsUndefined());
  game.Call(paddle, "disable_shoot");
  game.Call(paddle, "enable_shoot");
  EXPECT_EQ(Real(paddle, "_shooterTime"), 180);
  game.MouseMove(640, 300);
  Step();
  EXPECT_EQ(Calls("draw_text_with_border", Frame()),
            std::vector<std::string>{"draw_text_with_border 3 640 680 \"2.98\" 16777215 1 1 0 1 1 2"});
  Step(78);
  EXPECT_EQ(Real(paddle, "_shooterTime"), 101);
  game.Call(paddle, "enable_shoot");
  EXPECT_EQ(Real(paddle, "_shooterTime"), 281);
  Step();
  EXPECT_EQ(Real(paddle, "_shooterTime"), 280);

  game.MouseDown();
  Step();
  EXPECT_EQ(Calls("play_se", Frame()), std::vector<std::string>{"play_se 25"});
  std::vector<int32_t> shots = Instances(kObj_o_shot);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(Real(shots[0], "x"), 620);
  EXPECT_EQ(Real(shots[1], "x"), 660);
  for (int32_t shot : shots) {
    EXPECT_EQ(Real(shot, "y"), 700);
    EXPECT_EQ(Real(shot, "depth"), -6001);
  }
  Step();  // held: no more shots
  EXPECT_EQ(Instances(kObj_o_shot).size(), 2u);

  // The last frame of the time: the press still fires, the text is gone.
  game.Set(paddle, "_shooterTime", 2);
  game.MouseUp();
  Step();
  game.MouseDown();
  ClearCalls();
  Step();
  EXPECT_EQ(Real(paddle, "_paddleState"), 0);
  EXPECT_EQ(Instances(kObj_o_shot).size(), 4u);
  EXPECT_EQ(Calls("play_se", Frame()), std::vector<std::string>{"play_se 25"});
  EXPECT_TRUE(Calls("draw_text_with_border", Frame()).empty());
  game.MouseUp();
  Step();
  game.MouseDown();
  Step();
  EXPECT_EQ(Instances(kObj_o_shot).size(), 4u) << "no shots once the time is out";
}

// The shooter's seconds, centred over the paddle, stay inside the field's
// picture (386 to 890) at each size pushed to either side, for one shooter
// item's time and for three taken together.
TEST_F(PaddleTest, TheShooterSecondsStayInsideTheField) {
  const int32_t paddle = MakePaddle();
  game.Builtin("draw_set_font", {kFnt_timer});
  for (const char* size : {"to_short", "set_default_size", "to_long"}) {
    game.Call(paddle, size);
    for (int items : {1, 3}) {
      game.Call(paddle, "disable_shoot");
      for (int i = 0; i < items; ++i) game.Call(paddle, "enable_shoot");
      for (int mouse : {0, 1279}) {
        SCOPED_TRACE(std::string(size) + ", " + std::to_string(items) + " items, mouse at " + std::to_string(mouse));
        game.MouseMove(mouse, 300);
        Step();
        const Value text = game.Builtin("string", {game.Get(paddle, "_shooterTime").Real() / 60});
        const double half = game.Builtin("string_width", {text}).Real() / 2, x = Real(paddle, "x");
        EXPECT_GT(half, 0);
        EXPECT_GE(x - half, 386) << text.Text();
        EXPECT_LE(x + half, 890) << text.Text();
      }
    }
  }
}

// Paused (updates off): neither the mouse nor the timer moves it; it is
// still drawn.
TEST_F(PaddleTest, APausedPaddleKeepsItsPlaceAndTime) {
  const int32_t paddle = MakePaddle();
  game.Call(paddle, "enable_shoot");
  game.MouseMove(500, 300);
  Step();
  game.Call(paddle, "disable_update");
  game.MouseMove(800, 300);
  game.MouseDown();
  ClearCalls();
  Step(3);
  EXPECT_EQ(Real(paddle, "x"), 500);
  EXPECT_EQ(Real(paddle, "_shooterTime"), 179);
  EXPECT_TRUE(Instances(kObj_o_shot).empty());
  EXPECT_EQ(Calls("draw_sprite", Frame()).size(), 10u) << "the paddle and its nine parts";
}

}  // namespace
}  // namespace play_paddle_test

// o_ball in flight: the waiting ball's sweeping launch direction and guide,
// the launch, the wall and paddle bounces with their sounds and modes, and
// the miss line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/Play_Fixture.h"

namespace play_ball_test {
namespace {

using playfixture::PlayTest;
using playfixture::Value;

class BallTest : public PlayTest {
 protected:
  double Degree(int32_t ball) { return Real(ball, "_degree"); }
  double Mode(int32_t ball) { return Real(ball, "_ballMode"); }
  // Part i of the paddle.
  int32_t Part(int32_t paddle, int i) {
    return static_cast<int32_t>(game.Builtin("array_get", {game.Get(paddle, "_paddle"), i}).Real());
  }
  // A paddle at x 640 with its parts in place.
  int32_t PlacedPaddle() {
    const int32_t paddle = MakePaddle();
    game.MouseMove(640, 300);
    Step();
    return paddle;
  }
};

// A new ball's Create: the constants, the state, active from its first frame.
TEST_F(BallTest, CreateGivesTheDefaultsAndEnablesTheBall) {
  const int32_t ball = game.Create(kObj_o_ball, 640, 690, -6000);
  EXPECT_EQ(Degree(ball), 260);
  EXPECT_EQ(Real(ball, "_radian"), game.Builtin("degtorad", {260}).Real());
  EXPECT_EQ(Real(ball, "_ballSpeed"), 7.4);
  EXPECT_EQ(Real(ball, "_ballTempSpeed"), 7.4);
  EXPECT_EQ(Real(ball, "PENETRATE_SPEED"), 7.4);
  EXPECT_EQ(Mode(ball), 1);
  EXPECT_EQ(Real(ball, "_bounce_deg_index"), 4);
  EXPECT_EQ(Real(ball, "_forcePenetrateLimit"), 5);
  EXPECT_EQ(game.Call(ball, "is_update").Text(), "true");
  EXPECT_EQ(game.Call(ball, "is_draw").Text(), "true");
  // A later DEFAULT_SPEED does not move the penetration speed; set_speed
  // takes it, except on a fireworks ball.
  game.Set(ball, "DEFAULT_SPEED", 10);
  game.Call(ball, "set_speed");
  EXPECT_EQ(Real(ball, "_ballSpeed"), 10);
  EXPECT_EQ(Real(ball, "PENETRATE_SPEED"), 7.4);
  game.Call(ball, "set_fireworks");
  game.Call(ball, "set_speed");
  EXPECT_EQ(Real(ball, "_ballSpeed"), 0.5);
}

// Waiting: 260 for 10 steps, 250 at step 11, 220 at 22, 210 from 33 to 54
// (each end held for two periods), then back: 220 at 55, 250 at 66, ...
TEST_F(BallTest, AWaitingBallSweepsItsLaunchDirection) {
  MakePaddle();
  const int32_t ball = MakeBall(640, 690, true);
  struct Segment {
    int first;
    double degree;
  };
  const Segment segments[] = {{1, 260}, {11, 250}, {22, 220}, {33, 210}, {55, 220}, {66, 250}, {77, 260},
                              {88, 280}, {99, 290}, {100, 290}};
  for (size_t s = 0; s + 1 < std::size(segments); ++s) {
    for (int step = segments[s].first; step < segments[s + 1].first; ++step) {
      Step();
      ASSERT_EQ(Degree(ball), segments[s].degree) << "step " << step;
      ASSERT_EQ(Mode(ball), 0);
    }
  }
  EXPECT_EQ(Real(ball, "y"), 690) << "its y stays where it was made";
}

// The ball steps before the paddle (object 46 before 62): a waiting ball
// takes the paddle's x of the step before.
TEST_F(BallTest, AWaitingBallRidesOnThePaddlesPreviousX) {
  const int32_t paddle = MakePaddle();
  const int32_t ball = MakeBall(640, 690, true);
  game.MouseMove(500, 300);
  Step();
  EXPECT_EQ(Real(paddle, "x"), 500);
  EXPECT_EQ(Real(ball, "x"), 640);
  Step();
  EXPECT_EQ(Real(ball, "x"), 500);
}

// The press step launches and does nothing else (no move to the paddle, no
// flight); the ball flies from the next step. Holding the button launches
// no other ball.
TEST_F(BallTest, OnlyThePressStepLaunches) {
  MakePaddle();
  const int32_t ball = MakeBall(600, 690, true);
  game.MouseMove(640, 300);
  game.MouseDown();
  Step();
  EXPECT_EQ(Mode(ball), 1);
  EXPECT_EQ(Degree(ball), 260);
  EXPECT_EQ(Real(ball, "x"), 600);
  EXPECT_EQ(Real(ball, "y"), 690);
  const int32_t second = MakeBall(640, 690, true);
  Step();
  EXPECT_EQ(Mode(second), 0) << "the button is held, not pressed";
  const double rad = game.Builtin("degtorad", {260}).Real();
  EXPECT_FLOAT_EQ(Real(ball, "x"), static_cast<float>(600 + 7.4 * std::cos(rad)));
  EXPECT_FLOAT_EQ(Real(ball, "y"), static_cast<float>(690 + 7.4 * std::sin(rad)));
}

// The walls, tested on the rounded position before the move.
TEST_F(BallTest, WallsMirrorTheDirectionOnTheRoundedPosition) {
  struct Case {
    const char* what;
    double x, y, degree;
    double newDegree;
    int wallSounds;
    double placedX, placedY;  // where the wall put it (NAN: not moved)
  };
  const Case cases[] = {
      {"385.6 rounds to 386: inside", 385.6, 300, 120, 120, 0, NAN, NAN},
      {"385.4 beyond the left wall", 385.4, 300, 120, 60, 1, 387, NAN},
      {"beyond the right wall", 894.6, 300, 60, 120, 1, 893, NAN},
      {"above the top", 600, -0.6, 300, 60, 1, NAN, 1},
      {"the top-left corner: two mirrors", 380, -2, 210, 30, 2, 387, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t ball = FlyingBall(k.x, k.y, k.degree);
    game.Set(ball, "_ballSpeed", 0);  // stays where the wall put it
    ClearCalls();
    Step();
    EXPECT_EQ(Degree(ball), k.newDegree);
    EXPECT_EQ(Calls("play_se 21").size(), size_t(k.wallSounds));
    EXPECT_FLOAT_EQ(Real(ball, "x"), static_cast<float>(std::isnan(k.placedX) ? k.x : k.placedX));
    EXPECT_FLOAT_EQ(Real(ball, "y"), static_cast<float>(std::isnan(k.placedY) ? k.y : k.placedY));
    game.Destroy(ball);
  }
}

TEST_F(BallTest, DirectionMirrorsHaveNoWrap) {
  const int32_t ball = FlyingBall(600, 300, 0);
  struct Case {
    const char* method;
    double from, to;
  };
  const Case cases[] = {{"_bounce_vertical", 0, 360},   {"_bounce_vertical", 90, 270}, {"_bounce_horizonal", 0, 180},
                        {"_bounce_horizonal", 180, 360}, {"_bounce_horizonal", 120, 60}, {"_bounce_horizonal", 210, 330}};
  for (const Case& k : cases) {
    Aim(ball, k.from);
    game.Call(ball, k.method);
    EXPECT_EQ(Degree(ball), k.to) << k.method << " " << k.from;
  }
  // In flight an order to fly straight up mirrors; a waiting ball takes it.
  Aim(ball, 60);
  game.Call(ball, "_set_angle", {270});
  EXPECT_EQ(Degree(ball), 300);
  game.Set(ball, "_ballMode", 0);
  game.Call(ball, "_set_angle", {270});
  EXPECT_EQ(Degree(ball), 270);
}

// The paddle's parts: the centre part mirrors and starts penetration with
// the reaction performance; an outer part sends the ball its own way at
// the speed set_normal restores.
TEST_F(BallTest, PaddlePartsTurnTheBallAndItsMode) {
  const int32_t paddle = PlacedPaddle();
  const double top = Real(Part(paddle, 4), "bbox_top");
  struct Case {
    const char* what;
    int part;
    double degree;
    double mode;       // before
    double speed;      // before
    double tempSpeed;  // before
    double newDegree, newMode, newSpeed;
    const char* sound;
    bool performance;
  };
  const Case cases[] = {
      {"straight down on the centre", 4, 90, 1, 7.4, 7.4, 270, 2, 14.8, "play_se 20", true},
      {"60 degrees on the centre", 4, 60, 1, 7.4, 7.4, 300, 2, 14.8, "play_se 20", true},
      {"on the outer part of 220", 1, 90, 1, 7.4, 7.4, 220, 1, 7.4, "play_se 19", false},
      {"a second-stage ball on an outer part", 7, 90, 1, 10, 7.4, 320, 1, 7.4, "play_se 19", false},
      {"penetrating, on the centre again", 4, 80, 2, 14.8, 7.4, 280, 2, 14.8, "play_se 20", true},
      {"penetrating, on an outer part", 0, 90, 2, 14.8, 7.4, 210, 1, 7.4, "play_se 19", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const double x = Real(Part(paddle, k.part), "x");
    const int32_t ball = FlyingBall(x, top - 3, k.degree);
    game.Set(ball, "_ballMode", k.mode);
    game.Set(ball, "_ballSpeed", k.speed);
    game.Set(ball, "_ballTempSpeed", k.tempSpeed);
    ClearCalls();
    const std::vector<int32_t> actors = Instances(kObj_ui_game_perfome_actor_ren);
    game.Call(ball, "_detect_paddle_parts_position");
    EXPECT_EQ(Degree(ball), k.newDegree);
    EXPECT_EQ(Mode(ball), k.newMode);
    EXPECT_FLOAT_EQ(Real(ball, "_ballSpeed"), static_cast<float>(k.newSpeed));
    EXPECT_EQ(Calls("play_se"), std::vector<std::string>{k.sound});
    // A performance makes a new actor (the one still waiting, if any, goes).
    const std::vector<int32_t> now = Instances(kObj_ui_game_perfome_actor_ren);
    EXPECT_EQ(!now.empty() && (actors.empty() || now.back() != actors.back()), k.performance);
    // Put one pixel beyond the first point inside the part.
    EXPECT_LE(Real(ball, "y"), top + 1);
    EXPECT_GT(Real(ball, "y"), top - 1);
    game.Destroy(ball);
  }
  // The performance: both hit pictures and the area's actor. Of the three
  // sets, the first shows; the second waited for it and gave way to the
  // third, which waits.
  const std::vector<int32_t> left = Instances(kObj_perfome_cleanhit_left);
  const std::vector<int32_t> right = Instances(kObj_perfome_cleanhit_right);
  const std::vector<int32_t> actor = Instances(kObj_ui_game_perfome_actor_ren);
  ASSERT_EQ(left.size(), 2u);
  ASSERT_EQ(right.size(), 2u);
  ASSERT_EQ(actor.size(), 2u);
  EXPECT_EQ(Real(left[0], "x"), -1280);
  EXPECT_EQ(Real(left[0], "depth"), -10000);
  EXPECT_EQ(Real(right[0], "x"), 1280);
  EXPECT_EQ(Real(actor[0], "x"), 1280);
  EXPECT_EQ(Real(actor[0], "y"), 921);
  EXPECT_EQ(Real(actor[0], "depth"), -10010);
  for (const std::vector<int32_t>* pieces : {&left, &right, &actor}) {
    EXPECT_FALSE(game.Get((*pieces)[0], "_isWaiting").Truth());
    EXPECT_TRUE(game.Get((*pieces)[1], "_isWaiting").Truth());
  }
}

TEST_F(BallTest, TheSecondHeroinesAreasShowHerActor) {
  const auto newest = [&](int32_t object) {
    const std::vector<int32_t> ids = Instances(object);
    return ids.empty() ? -1 : ids.back();
  };
  for (int area : {0, 1, 2, 3}) {
    game.Builtin("variable_global_set", {"AreaSelectedIndex", area});
    const int32_t ball = FlyingBall(600, 300, 90);
    game.Call(ball, "_make_perfome_actor");
    game.Call(ball, "initialize_make_perfome_actor");  // made and gone again
    game.Destroy(ball);
    // The newest actor is the area's heroine's (the first set shows, the
    // latest waits for it).
    EXPECT_EQ(newest(kObj_ui_game_perfome_actor_kotone) > newest(kObj_ui_game_perfome_actor_ren), area >= 2) << area;
  }
}

// A ball moving up (or exactly sideways) passes the paddle.
TEST_F(BallTest, ARisingBallPassesThePaddle) {
  const int32_t paddle = PlacedPaddle();
  const double top = Real(Part(paddle, 4), "bbox_top");
  for (double degree : {250.0, 180.0, 0.0}) {
    const int32_t ball = FlyingBall(640, top + 2, degree);
    ClearCalls();
    Step();
    EXPECT_EQ(Degree(ball), degree);
    EXPECT_TRUE(Calls("play_se").empty()) << degree;
    game.Destroy(ball);
  }
}

// The miss line: round(y) above 780 after the move.
TEST_F(BallTest, ABallBelowTheMissLineIsGone) {
  const int32_t stays = FlyingBall(400, 780.4, 90);
  const int32_t goes = FlyingBall(400, 780.6, 90);
  game.Set(stays, "_ballSpeed", 0);
  game.Set(goes, "_ballSpeed", 0);
  ClearCalls();
  Step();
  EXPECT_TRUE(game.Exists(stays));
  EXPECT_FALSE(game.Exists(goes));
  EXPECT_TRUE(Calls("play_se").empty());
}

// The guide from (400, 690) at 210: dots 8 pixels apart; the dot that
// crosses the left wall is drawn there, the ones after it run at 330.
TEST_F(BallTest, TheGuideMirrorsAtTheSideWalls) {
  const int32_t ball = MakeBall(400, 690, true);
  game.Call(ball, "_set_angle", {210});
  game.Call(ball, "disable_update");  // drawn where it is
  Step();
  const std::vector<std::string> dots = Calls("draw_circle_simple");
  ASSERT_EQ(dots.size(), 28u);
  const int xs[] = {393, 386, 379, 386, 393, 400, 407};
  for (int i = 0; i < 7; ++i) {
    for (int k = 0; k < 2; ++k) {
      const std::string& dot = dots[2 * i + k];
      EXPECT_EQ(std::stoi(dot.substr(dot.find(' ') + 1)), xs[i]) << dot;
    }
  }
  EXPECT_NE(dots[0].find(" 2.5 16777215 1 false"), std::string::npos) << dots[0];
  EXPECT_NE(dots[1].find(" 2 0 1 true"), std::string::npos) << dots[1];
  EXPECT_EQ(Calls("draw_sprite"), std::vector<std::string>{"draw_sprite 28 0 400 690"}) << "after the guide";
}

}  // namespace
}  // namespace play_ball_test

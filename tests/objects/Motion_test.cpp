// Motion: the two forms of the velocity kept in step, friction and gravity,
// and the motion built-ins (motion_*, move_*) against solid 16 x 16 walls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Code/Code_Operators.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "objects/CollisionFixtures.h"

namespace motion_test {
namespace {

using collisiontest::Arg;
using collisiontest::CallBuiltin;
using collisiontest::Called;
using collisiontest::kCoinObject;
using collisiontest::kWallObject;

// The tests here set up one coin-object mover, run a step or a built-in on it, then read the
// outcome from its public fields or from m_errors. Y grows downwards while angles run
// anticlockwise, so direction 90 means a negative vspeed and 270 a positive one. Boxes are 16
// pixels wide and high from the given position, which is what the distances in each case are built
// on.
class MotionTest : public collisiontest::CollisionBuiltinsTest {
 protected:
  // A non-solid 16 x 16 mover.
  CInstance* Mover(float x, float y) { return Place(kCoinObject, x, y); }
  // Drops the built-in's result, so it suits calls judged by their effect on `self`; a test that
  // needs the returned value uses CallBuiltin with its own Called. A null `self` stands for a call
  // made outside any instance.
  void Call(const char* name, std::vector<Arg> args, CInstance* self) {
    Called c;
    CallBuiltin(&c, name, std::move(args), self);
  }
};

// ---------------------------------------------------------------------------
// Speeds, friction and gravity

TEST_F(MotionTest, ComponentsAndSpeedStayInStep) {
  CInstance* a = Mover(0, 0);
  // The 3-4-5 triangle makes the speed exact, while the angle, atan2(4, 3) or about 53.13 degrees,
  // needs a tolerance.
  a->SetHspeed(3);
  a->SetVspeed(-4);
  EXPECT_EQ(a->speed, 5.0f);
  EXPECT_NEAR(a->direction, 53.13f, 0.005f);
  a->SetHspeed(0);
  a->SetVspeed(0);
  EXPECT_EQ(a->speed, 0.0f);
  EXPECT_EQ(a->direction, 0.0f);

  Call("motion_set", {90, 2}, a);
  EXPECT_EQ(a->hspeed, 0.0f);  // snapped whole, not -8.7e-8
  EXPECT_EQ(a->vspeed, -2.0f);

  // Adds (2, 0) to the (0, -2) left by motion_set, giving (2, -2), which points up and right at 45
  // degrees.
  Call("motion_add", {0, 2}, a);
  EXPECT_EQ(a->hspeed, 2.0f);
  EXPECT_EQ(a->vspeed, -2.0f);
  EXPECT_EQ(a->direction, 45.0f);

  // Replaces the old velocity instead of adding to it. The target is 50 away from (0, 0), so speed
  // 10 splits into 10 * 30/50 = 6 and 10 * 40/50 = 8.
  Call("move_towards_point", {30, 40, 10}, a);
  EXPECT_EQ(a->hspeed, 6.0f);
  EXPECT_EQ(a->vspeed, 8.0f);
  EXPECT_EQ(a->speed, 10.0f);
}

TEST_F(MotionTest, FrictionSlowsButNeverReverses) {
  struct Case {
    float speed, friction, expected;
  };
  // Friction pulls the speed towards zero from either sign and stops there: 0.3 less 0.5 gives 0,
  // not -0.2. Negative friction speeds the mover up, from 2 to 3, and one at rest stays at rest.
  const Case cases[] = {{0.3f, 0.5f, 0}, {-0.3f, 0.5f, 0}, {2, 0.5f, 1.5f}, {-2, 0.5f, -1.5f}, {2, -1, 3}, {0, 1, 0}};
  for (const Case& c : cases) {
    CInstance* a = Mover(0, 0);
    // With direction 0 the signed speed and hspeed are the same number, so one expected value
    // checks both forms.
    a->SetDirection(0);
    a->SetSpeed(c.speed);
    a->friction = c.friction;
    a->ApplyFrictionGravity();
    EXPECT_FLOAT_EQ(a->speed, c.expected) << c.speed << " " << c.friction;
    EXPECT_FLOAT_EQ(a->hspeed, c.expected) << c.speed << " " << c.friction;
  }
}

TEST_F(MotionTest, GravityAddsAlongItsDirectionAfterFriction) {
  CInstance* a = Mover(0, 0);
  a->gravity = 1;
  a->gravity_direction = 270;
  for (int step = 1; step <= 3; ++step) {
    a->ApplyFrictionGravity();
    EXPECT_FLOAT_EQ(a->vspeed, float(step));
    EXPECT_EQ(a->direction, 270.0f);
  }
  // Friction first: a falling instance with friction 1 keeps speed 1 a step.
  CInstance* b = Mover(0, 0);
  b->gravity = 1;
  b->gravity_direction = 270;
  b->friction = 1;
  // The first call has no speed to take friction from and gravity makes it 1; the second drops it
  // to 0 and gravity restores 1. The opposite order would end at 0.
  b->ApplyFrictionGravity();
  b->ApplyFrictionGravity();
  EXPECT_FLOAT_EQ(b->speed, 1.0f);
}

TEST_F(MotionTest, MovementPassMovesBySpeedAfterFriction) {
  CInstance* a = Mover(10, 10);
  a->SetHspeed(4);
  a->friction = 1;
  // Friction takes hspeed from 4 to 3 before the position changes, so x ends at 13; moving first
  // would give 14.
  HandleInstanceMovement();
  EXPECT_FLOAT_EQ(a->x, 13.0f);
  EXPECT_FLOAT_EQ(a->hspeed, 3.0f);
}

// ---------------------------------------------------------------------------
// Placing

TEST_F(MotionTest, WrapSnapAndRandom) {
  room.m_width = 200;
  room.m_height = 100;
  CInstance* a = Mover(-1, 50);
  // An x of -1 is past the left edge, so one room width is added: -1 + 200 = 199.
  Call("move_wrap", {1, 1, 0}, a);
  EXPECT_EQ(a->x, 199.0f);
  EXPECT_EQ(a->y, 50.0f);
  a->SetPosition(215, 105);
  // The vertical flag is off, so y stays at 105 even though the room is only 100 high.
  Call("move_wrap", {1, 0, 10}, a);  // margin 10: past 210 wraps by 220
  EXPECT_EQ(a->x, -5.0f);
  EXPECT_EQ(a->y, 105.0f);

  a->SetPosition(25, 35);
  Call("move_snap", {10, 10}, a);  // 2.5 and 3.5: ties to even
  EXPECT_EQ(a->x, 20.0f);
  EXPECT_EQ(a->y, 40.0f);
  // A snap of 0 leaves that axis alone. For y, 40 / 7 is about 5.7, which rounds to 6 and gives
  // 42.
  Call("move_snap", {0, 7}, a);
  EXPECT_EQ(a->x, 20.0f);
  EXPECT_EQ(a->y, 42.0f);
  Call("move_snap", {1, 1}, nullptr);
  EXPECT_TRUE(m_errors.Contains("current self is not an instance"));
}

TEST_F(MotionTest, RandomKeepsTheBoxInTheRoomAndTakesTheLowEndOfAnEmptyRange) {
  room.m_width = 10;  // narrower than the box: no room across
  room.m_height = 400;
  CInstance* a = Mover(5, 5);
  // The position is random, so the rules are checked over 20 draws: y stays a multiple of the
  // snap, 8, and the box never passes the room's bottom edge.
  for (int i = 0; i < 20; ++i) {
    Call("move_random", {0, 8}, a);
    EXPECT_EQ(a->x, 0.0f);
    EXPECT_EQ(std::fmod(a->y, 8.0f), 0.0f);
    EXPECT_LE(a->GetBBoxBottom(), 400.0f);
  }
}

TEST_F(MotionTest, RandomStaysPutWithoutAFreePlace) {
  // The four walls tile the 32 x 32 room completely, so no position the call could draw is free
  // and the mover must keep its odd starting place.
  room.m_width = room.m_height = 32;
  Place(kWallObject, 0, 0);
  Place(kWallObject, 16, 0);
  Place(kWallObject, 0, 16);
  Place(kWallObject, 16, 16);
  CInstance* a = Mover(7, 9);
  Call("move_random", {0, 0}, a);
  EXPECT_EQ(a->x, 7.0f);
  EXPECT_EQ(a->y, 9.0f);
}

// ---------------------------------------------------------------------------
// Contact and outside

TEST_F(MotionTest, ContactStopsTouchingTheWall) {
  Place(kWallObject, 100, 0);
  CInstance* a = Mover(0, 0);
  Call("move_contact_solid", {0, 0}, a);  // 0: up to 1000 pixels
  // Contact means free here and blocked one pixel further on. The wall starts at 100 and the mover
  // is 16 wide, so it ends near 84; the looser bound of 80 avoids fixing the exact stopping pixel.
  EXPECT_TRUE(CInstance::PlaceFree(a, a->x, a->y));
  EXPECT_FALSE(CInstance::PlaceFree(a, a->x + 1, a->y));
  EXPECT_GT(a->x, 80.0f);

  CInstance* b = Mover(0, 40);
  Call("move_contact_all", {0, 30}, b);  // nothing in the way: the full 30
  EXPECT_FLOAT_EQ(b->x, 30.0f);

  // An overlap at the start means no movement at all, even though 180 degrees leads out of the
  // wall.
  CInstance* stuck = Mover(104, 0);  // already in the wall
  Call("move_contact_solid", {180, 50}, stuck);
  EXPECT_EQ(stuck->x, 104.0f);
}

TEST_F(MotionTest, OutsideLeavesAnOverlapAndIgnoresAFreeStart) {
  Place(kWallObject, 100, 0);
  CInstance* a = Mover(104, 0);
  Call("move_outside_solid", {0, 100}, a);
  // Free here but blocked one pixel back shows that the mover stopped at the first free place to
  // the right and did not use up its 100 pixels.
  EXPECT_TRUE(CInstance::PlaceFree(a, a->x, a->y));
  EXPECT_FALSE(CInstance::PlaceFree(a, a->x - 1, a->y));

  CInstance* b = Mover(0, 50);
  Call("move_outside_all", {0, 100}, b);
  EXPECT_EQ(b->x, 0.0f);
  Call("move_outside_all", {0, 1}, nullptr);
  EXPECT_TRUE(m_errors.Contains("current self is not an instance"));
}

// ---------------------------------------------------------------------------
// Bounce

TEST_F(MotionTest, BounceNegatesTheBlockedComponents) {
  struct Wall {
    float x, y;
  };
  struct Case {
    const char* name;
    std::vector<Wall> walls;
    float h, v;
  };
  // The mover at (100, 100) moving (10, 10).
  const Case cases[] = {
      {"wall on the right", {{120, 100}}, -10, 10},
      {"floor below", {{100, 120}}, 10, -10},
      {"corner", {{120, 100}, {100, 120}}, -10, -10},
      {"diagonal only", {{120, 120}}, -10, -10},
      {"nothing", {}, 10, 10},
  };
  for (const Case& c : cases) {
    // Clears the walls and mover of the previous case. Tearing down first keeps the calls paired,
    // since the framework has already run SetUp and will run a last TearDown after the body.
    TearDown();
    SetUp();
    for (const Wall& w : c.walls) Place(kWallObject, w.x, w.y);
    CInstance* a = Mover(100, 100);
    a->SetHspeed(10);
    a->SetVspeed(10);
    Call("move_bounce_solid", {0}, a);
    EXPECT_FLOAT_EQ(a->hspeed, c.h) << c.name;
    EXPECT_FLOAT_EQ(a->vspeed, c.v) << c.name;
  }
}

TEST_F(MotionTest, BounceFromInsideGoesBackToThePreviousPosition) {
  Place(kWallObject, 120, 100);
  CInstance* a = Mover(110, 100);
  // At x 110 the box reaches 126 and already overlaps the wall at 120. The previous place, 90, is
  // free, but 90 + 20 hits again, so the mover goes back there and its hspeed is negated.
  a->xprevious = 90;
  a->yprevious = 100;
  a->SetHspeed(20);
  Call("move_bounce_all", {0}, a);
  EXPECT_EQ(a->x, 90.0f);
  EXPECT_FLOAT_EQ(a->hspeed, -20.0f);
}

TEST_F(MotionTest, AdvancedBounceMirrorsAboutTheFreeGap) {
  Place(kWallObject, 120, 100);
  CInstance* a = Mover(100, 100);
  a->SetSpeed(10);  // direction 0, straight at the wall: the gap is symmetric
  Call("move_bounce_solid", {1}, a);
  EXPECT_FLOAT_EQ(a->direction, 180.0f);
  // In the open nothing changes.
  CInstance* b = Mover(300, 300);
  b->SetDirection(30);
  b->SetSpeed(10);
  Call("move_bounce_solid", {1}, b);
  EXPECT_FLOAT_EQ(b->direction, 30.0f);
}

// ---------------------------------------------------------------------------
// move_and_collide

std::vector<int32_t> RefIds(const RValue& array) {
  std::vector<int32_t> ids;
  RValue copy = array;
  for (int32_t i = 0;; ++i) {
    RValue* e = Array_ElementOrNull(&copy, i);
    if (!e) break;
    ids.push_back(RValue_GetKind(e) == VALUE_REF ? RValue_RefIndex(e) : -1);
  }
  return ids;
}

TEST_F(MotionTest, MoveAndCollideWithoutMoving) {
  CInstance* wall = Place(kWallObject, 100, 100);
  struct Case {
    const char* name;
    float x, dx;
    Arg target;
  };
  // Each case must return an empty array, not some other kind of value, and leave x exactly as it
  // was. In the last one the mover spans 95..111 and the wall starts at 100, so it begins inside
  // its target.
  const Case cases[] = {
      {"noone", 0, 50, Arg(-4)},
      {"below the epsilon", 0, 0.000001f, Arg(kWallObject)},
      {"already overlapping", 95, 50, Arg(kWallObject)},
  };
  for (const Case& c : cases) {
    CInstance* a = Mover(c.x, 100);
    Called r;
    CallBuiltin(&r, "move_and_collide", {c.dx, 0, c.target}, a);
    EXPECT_EQ(RValue_GetKind(&r.result), VALUE_ARRAY) << c.name;
    EXPECT_TRUE(RefIds(r.result).empty()) << c.name;
    EXPECT_EQ(a->x, c.x) << c.name;
  }
  (void)wall;
}

TEST_F(MotionTest, MoveAndCollideSlidesAndListsEachHitOnceInOrder) {
  CInstance* ahead = Place(kWallObject, 130, 100);
  // This wall spans y 66..82, leaving an 18-pixel gap above the wall ahead. Trying to slide
  // upwards can bump into it, which is how it comes second in the list.
  CInstance* above = Place(kWallObject, 130, 66);
  CInstance* a = Mover(100, 100);
  Called r;
  CallBuiltin(&r, "move_and_collide", {40, 0, kWallObject}, a);
  EXPECT_EQ(RefIds(r.result), (std::vector<int32_t>{ahead->id, above->id}));
  // It slid down past the wall ahead instead of entering it.
  EXPECT_TRUE(CInstance::PlaceFree(a, a->x, a->y));
  // The wall ahead ends at y 116, so passing below it takes the mover's top edge down to about
  // there.
  EXPECT_GT(a->y, 115.0f);
}

TEST_F(MotionTest, MoveAndCollideHonoursItsLimitsAndSelf) {
  CInstance* a = Mover(0, 0);
  Called r;
  // The last two arguments limit the distance on each axis: 10 cuts the x move of 50 short, while
  // -1 sets no limit and y covers its full 50.
  CallBuiltin(&r, "move_and_collide", {50, 50, kWallObject, 4, 0, 0, 10, -1}, a);
  EXPECT_FLOAT_EQ(a->x, 10.0f);
  EXPECT_FLOAT_EQ(a->y, 50.0f);
  Called none;
  CallBuiltin(&none, "move_and_collide", {1, 0, kWallObject}, nullptr);
  EXPECT_TRUE(m_errors.Contains("Error:: move_and_collide::current self is not an instance"));
}

// Numbers from anywhere: the call ends (its iterations and distance bounded)
// and leaves the mover at a finite place, where its path allows.
TEST_F(MotionTest, MoveAndCollideKeepsHostileNumbersBounded) {
  const double inf = INFINITY, nan = NAN;
  struct Case {
    const char* name;
    double dx, dy, iterations, xoff, yoff;
    bool wallAhead;
    float x, y;  // where the mover ends (NaN: anywhere finite)
  };
  // A NaN component counts as no move on its axis, leaving the other to act, and infinite or huge
  // distances are cut to 1e9. Blocked cases give NaN as the end because only a finite, free place
  // is required of them.
  const Case cases[] = {
      {"most iterations, open path", 1, 0, 2147483647, 0, 0, false, 101, 100},
      {"most iterations, blocked", 40, 0, 2147483647, 0, 0, true, NAN, NAN},
      {"most iterations, blocked, offsets", 40, 0, 2147483647, 0, 1, true, NAN, NAN},
      {"NaN move", nan, nan, 4, 0, 0, false, 100, 100},
      {"NaN across", nan, 5, 4, 0, 0, false, 100, 105},
      {"infinite move", inf, 0, 4, 0, 0, false, 1e9f + 100, 100},
      {"infinite both ways", -inf, inf, 4, 0, 0, false, -1e9f + 100, 1e9f + 100},
      {"huge move", 1e30, 0, 4, 0, 0, false, 1e9f + 100, 100},
      {"NaN offsets, blocked", 40, 0, 4, nan, nan, true, NAN, NAN},
      {"infinite offsets, blocked", 40, 0, 4, inf, -inf, true, NAN, NAN},
      {"huge offsets, blocked", 40, 0, 4, 1e30, 1e30, true, NAN, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.wallAhead) Place(kWallObject, 130, 100);
    CInstance* a = Mover(100, 100);
    Called r;
    CallBuiltin(&r, "move_and_collide", {c.dx, c.dy, kWallObject, c.iterations, c.xoff, c.yoff}, a);
    EXPECT_EQ(RValue_GetKind(&r.result), VALUE_ARRAY);
    EXPECT_TRUE(std::isfinite(a->x) && std::isfinite(a->y)) << a->x << ", " << a->y;
    if (!std::isnan(c.x)) {
      // The tolerance grows with the value because neighbouring floats near 1e9 are 64 apart, so
      // 1e9 + 100 cannot be held exactly. At 101 it is only about 0.002.
      EXPECT_NEAR(a->x, c.x, std::fabs(c.x) * 1e-5f + 1e-3f);
      EXPECT_NEAR(a->y, c.y, std::fabs(c.y) * 1e-5f + 1e-3f);
    }
    if (c.wallAhead) {
      EXPECT_FALSE(RefIds(r.result).empty());
      EXPECT_TRUE(CInstance::PlaceFree(a, a->x, a->y));
    }
  }
}

}  // namespace
}  // namespace motion_test

namespace motion_test {
namespace {

TEST_F(MotionTest, PathStartAndEndThroughTheBuiltins) {
  const int32_t path = Path_Add();
  Path_Get(path)->SetClosed(false);
  Path_Get(path)->AddPoint(10, 20, 100);
  Path_Get(path)->AddPoint(110, 20, 100);
  CInstance* a = Mover(0, 0);
  // Passes the path as a typed reference, where the later call without an instance passes a plain
  // number. Being absolute, the path stays where it is and the mover jumps from (0, 0) to its
  // first point.
  Call("path_start", {Arg::Ref(0x1000005, path), 5, 1, 1}, a);  // absolute
  EXPECT_EQ(a->GetPathIndex(), path);
  EXPECT_EQ(a->x, 10.0f);
  EXPECT_EQ(a->y, 20.0f);
  EXPECT_EQ(a->GetPathEndAction(), 1);
  Call("path_end", {}, a);
  EXPECT_EQ(a->GetPathIndex(), -1);
  // Ending the path resets the index to -1 but leaves the path speed as it was set.
  EXPECT_EQ(a->GetPathSpeed(), 5.0f);

  Call("path_start", {path, 5, 0, 0}, nullptr);
  Call("path_end", {}, nullptr);
  EXPECT_TRUE(m_errors.Contains("path_start :: function cannot be called from outside the scope of an instance"));
  EXPECT_TRUE(m_errors.Contains("path_end :: function cannot be called from outside the scope of an instance"));
  // Paths live in a table outside the fixture, so the one added here is released once the mover
  // has left it.
  Path_FreeAll();
}

}  // namespace
}  // namespace motion_test

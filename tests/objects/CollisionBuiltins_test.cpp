// The collision, place and geometry built-ins, called by name through the
// built-in registry with an instance (or a struct, or nothing) as self.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "Object/Object_TilemapCollision.h"
#include "Room/Room_Layer.h"
#include "objects/CollisionFixtures.h"

namespace {

using collisiontest::Arg;
using collisiontest::Called;
using collisiontest::CallBuiltin;
using collisiontest::CollisionBuiltinsTest;
using collisiontest::CollisionTest;
using collisiontest::kCoinObject;
using collisiontest::kEnemyObject;
using collisiontest::kGhostObject;
using collisiontest::kWallObject;
using collisiontest::ListIds;
using collisiontest::TilemapTargetTest;

// The target is self's own id, so the coin is the only possible hit and the last argument alone
// decides the answer. With 0 the point (4, 4) in its box 0 to 16 gives self; with 1 it gives -4,
// the no-hit value.
TEST_F(CollisionBuiltinsTest, CollisionPointWithNotmeNeverGivesSelf) {
  CInstance* self = Place(kCoinObject, 0, 0);
  Called hit, mine, byRef;
  CallBuiltin(&hit, "collision_point", {4, 4, double(self->id), 1, 0}, self);
  EXPECT_TRUE(hit.IsInstance(self));
  CallBuiltin(&mine, "collision_point", {4, 4, double(self->id), 1, 1}, self);
  EXPECT_TRUE(mine.IsNumber(-4));
  // A reference to self has to be left out just like the plain id above, so both ways of naming an
  // instance must lead to the same comparison.
  CallBuiltin(&byRef, "collision_point", {4, 4, Arg::Of(self), 1, 1}, self);
  EXPECT_TRUE(byRef.IsNumber(-4));
}

// Target -1 stands for self and -2 for other. Each call tests self's 16-pixel box as if it stood
// at the given position, not where it is now.
TEST_F(CollisionBuiltinsTest, PlaceMeetingWithSelfNeverMeetsAndWithOtherMeetsTheOther) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* other = Place(kCoinObject, 40, 0);
  Called selfNear, otherNear, otherFar;
  // At x = 4 the moved box would overlap the one self has at 0, so a query that did not skip self
  // would answer 1 here.
  CallBuiltin(&selfNear, "place_meeting", {4, 0, -1}, self, other);
  EXPECT_TRUE(selfNear.IsNumber(0));
  // At x = 36 self's box spans 36 to 52 and cuts into the other's 40 to 56. At 0, used below, it
  // ends at 16 and falls short.
  CallBuiltin(&otherNear, "place_meeting", {36, 0, -2}, self, other);
  EXPECT_TRUE(otherNear.IsNumber(1));
  CallBuiltin(&otherFar, "place_meeting", {0, 0, -2}, self, other);
  EXPECT_TRUE(otherFar.IsNumber(0));
}

// The coin at 40 overlaps self's box at x = 36 but is not solid, so the same spot is not empty and
// yet free.
TEST_F(CollisionBuiltinsTest, PlaceEmptyTestsEveryInstancePlaceFreeOnlySolidOnes) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  Place(kCoinObject, 40, 0);
  Called empty, free, emptyOfWalls;
  CallBuiltin(&empty, "place_empty", {36, 0}, self);
  EXPECT_TRUE(empty.IsNumber(0));
  CallBuiltin(&free, "place_free", {36, 0}, self);
  EXPECT_TRUE(free.IsNumber(1));
  // No wall was placed, so limiting the test to that object finds nothing in the way, although the
  // coin still overlaps.
  CallBuiltin(&emptyOfWalls, "place_empty", {36, 0, kWallObject}, self);  // the optional third argument
  EXPECT_TRUE(emptyOfWalls.IsNumber(1));
}

// The return value counts only the hits of this call, while the list keeps what it already held.
// Callers that reuse a list therefore cannot take its size as the number of hits.
TEST_F(CollisionBuiltinsTest, ListFormsCountTheirHitsAndAppendThemWhateverTheListHeld) {
  CInstance* a = Place(kCoinObject, 0, 0);
  CInstance* b = Place(kCoinObject, 20, 0);
  CInstance* c = Place(kCoinObject, 40, 0);
  // The list starts with two numbers, so three coins found make five entries and a return value of
  // 3.
  const int32_t list = NewList(2);
  Called found;
  CallBuiltin(&found, "collision_rectangle_list", {0, 0, 60, 8, kCoinObject, 0, 0, list, 0}, nullptr);
  EXPECT_TRUE(found.IsNumber(3));
  EXPECT_EQ(DsList_Get(list)->Size(), 5);

  // Ordered from the line's start, (60, 8).
  const int32_t byDistance = NewList();
  // The line runs from right to left, against the order of creation. The result c, b, a (boxes
  // from 40, 20 and 0) can therefore only come from sorting by distance and not from the order in
  // which the coins were placed.
  Called line;
  CallBuiltin(&line, "collision_line_list", {60, 8, 0, 8, kCoinObject, 0, 0, byDistance, 1}, nullptr);
  EXPECT_TRUE(line.IsNumber(3));
  EXPECT_EQ(ListIds(byDistance), (std::vector<int32_t>{c->id, b->id, a->id}));

  // Ordered from the point; a list reference reads as its index.
  const int32_t byPoint = NewList();
  // The point x = 21 lies in b's box, 20 to 36, and past a's, which ends at 16. One hit is
  // expected even though every instance is a target.
  Called point;
  CallBuiltin(&point, "collision_point_list",
              {21, 4, TARGET_ALL, 0, 0, Arg::Ref(REFTYPE_DS_LIST, byPoint), 1}, nullptr);
  EXPECT_TRUE(point.IsNumber(1));
  EXPECT_EQ(ListIds(byPoint), (std::vector<int32_t>{b->id}));

  // A radius of 6 around x = 50 reaches from 44 to 56, which stays inside c's box and clear of b's
  // right edge at 36.
  const int32_t circles = NewList();
  Called circle;
  CallBuiltin(&circle, "collision_circle_list", {50, 8, 6, kCoinObject, 0, 0, circles, 1}, nullptr);
  EXPECT_TRUE(circle.IsNumber(1));
  EXPECT_EQ(ListIds(circles), (std::vector<int32_t>{c->id}));
}

// The first rectangle is far from the coin and misses it, yet the coin must be in the collision
// tree afterwards. Being in the tree may not depend on being hit, or the second query over the
// coin would find nothing.
TEST_F(CollisionBuiltinsTest, FirstRectangleQueryOfAllInstancesLetsLaterQueriesFindAnyInstance) {
  CInstance* coin = Place(kCoinObject, 100, 100);
  Called before, all, after;
  CallBuiltin(&before, "collision_rectangle", {0, 0, 4, 4, TARGET_ALL, 0, 0}, nullptr);
  EXPECT_TRUE(before.IsNumber(-4));
  EXPECT_TRUE(InTree(coin));
  CallBuiltin(&after, "collision_rectangle", {98, 98, 102, 102, TARGET_ALL, 0, 0}, nullptr);
  EXPECT_TRUE(after.IsInstance(coin));
}

// Each axis is checked against the nearest multiple of its snap, from either side: 31.9995 and
// 32.0005 both count as 32, while 32.002 is 0.002 away and fails. A snap of zero or less leaves
// its axis out, so 33 passes with 0 and with -16. Both axes must agree: y stays 5, which fits a
// vsnap of 5 but not one of 16.
TEST_F(CollisionBuiltinsTest, PlaceSnappedAllowsAThousandthOfAPixel) {
  CInstance* self = Place(kCoinObject, 32.0005f, 5);
  struct Case {
    float x;
    double hsnap, vsnap;
    double want;
  };
  const Case cases[] = {
      {32.0005f, 16, 0, 1}, {32.002f, 16, 0, 0}, {31.9995f, 16, 0, 1}, {33, 16, 0, 0},
      {33, 0, 0, 1},        {33, -16, 0, 1},     {32, 16, 16, 0},      {32, 16, 5, 1},
  };
  for (const Case& c : cases) {
    self->x = c.x;
    Called snapped;
    CallBuiltin(&snapped, "place_snapped", {c.hsnap, c.vsnap}, self);
    EXPECT_TRUE(snapped.IsNumber(c.want)) << c.x << " " << c.hsnap << " " << c.vsnap;
  }
}

// Unlike the place tests, these ask about a single point, and the calling instance counts as an
// occupant. Self is the only instance here, so every hit at (4, 4) is self, whether it is found as
// any instance, by object or as -1.
TEST_F(CollisionBuiltinsTest, PositionBuiltinsLookAtThePoint) {
  CInstance* self = Place(kCoinObject, 0, 0);
  Called empty, taken, meeting, selfMeeting, viaArray, missed;
  CallBuiltin(&empty, "position_empty", {40, 40}, self);
  EXPECT_TRUE(empty.IsNumber(1));
  CallBuiltin(&taken, "position_empty", {4, 4}, self);
  EXPECT_TRUE(taken.IsNumber(0));
  CallBuiltin(&meeting, "position_meeting", {4, 4, kCoinObject}, self);
  EXPECT_TRUE(meeting.IsNumber(1));
  CallBuiltin(&selfMeeting, "position_meeting", {4, 4, -1}, self);  // self is included
  EXPECT_TRUE(selfMeeting.IsNumber(1));
  // An array matches when any one of its elements does. Neither the ghost nor the wall has an
  // instance, so the coin alone makes this call succeed and its absence makes the next one fail.
  CallBuiltin(&viaArray, "position_meeting", {4, 4, Arg::Array({kGhostObject, kCoinObject})}, self);
  EXPECT_TRUE(viaArray.IsNumber(1));
  CallBuiltin(&missed, "position_meeting", {4, 4, Arg::Array({kGhostObject, kWallObject})}, self);
  EXPECT_TRUE(missed.IsNumber(0));
}

TEST_F(CollisionBuiltinsTest, ForeignHandlesAreReportedInTheBuiltinsOwnWords) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  // The index is that of a real object and only the reference type is wrong. A built-in that
  // looked at the index alone would accept it as the coin object and report nothing.
  const Arg foreign = Arg::Ref(REFTYPE_DS_LIST, kCoinObject);
  const int32_t list = NewList();
  struct Case {
    const char* name;
    std::vector<Arg> args;
    // The name that opens the message. Some built-ins report under their own name and others under
    // the shared words "Collision test", so the expected text is kept for each case.
    const char* who;
  };
  const Case cases[] = {
      {"collision_point", {4, 4, foreign, 0, 0}, "collision_point"},
      {"collision_rectangle_list", {0, 0, 4, 4, foreign, 0, 0, list, 0}, "collision_rectangle_list"},
      {"collision_line", {0, 0, 4, 4, foreign, 0, 0}, "collision_line"},
      {"collision_circle", {4, 4, 2, foreign, 0, 0}, "Collision test"},
      {"collision_ellipse_list", {0, 0, 4, 4, foreign, 0, 0, list, 0}, "Collision test"},
      {"place_meeting", {4, 4, foreign}, "Collision test"},
      {"place_empty", {4, 4, foreign}, "Collision test"},
      {"position_meeting", {4, 4, foreign}, "position_meeting"},
  };
  for (const Case& c : cases) {
    // Errors pile up in the recorder, so without clearing it a message from an earlier case with
    // the same opening words could satisfy a later one.
    m_errors.Clear();
    Called called;
    CallBuiltin(&called, c.name, c.args, self);
    EXPECT_TRUE(m_errors.Contains(std::string(c.who) +
                                  " being called with handle that isn't a tilemap, instance or object " +
                                  std::to_string(REFTYPE_DS_LIST) + "\n"))
        << c.name << ": " << m_errors.Text();
  }
}

// The coin lies under every shape used here, so each query would have something to add if it went
// on despite the missing list 99.
TEST_F(CollisionBuiltinsTest, ListFormsStopWhenTheListDoesNotExist) {
  Place(kCoinObject, 0, 0);
  struct Case {
    const char* name;
    std::vector<Arg> args;
  };
  const Case cases[] = {
      {"collision_point_list", {4, 4, kCoinObject, 0, 0, 99, 0}},
      {"collision_rectangle_list", {0, 0, 4, 4, kCoinObject, 0, 0, 99, 0}},
      {"collision_circle_list", {4, 4, 2, kCoinObject, 0, 0, 99, 0}},
      {"collision_ellipse_list", {0, 0, 4, 4, kCoinObject, 0, 0, 99, 0}},
      {"collision_line_list", {0, 0, 4, 4, kCoinObject, 0, 0, 99, 0}},
  };
  for (const Case& c : cases) {
    m_errors.Clear();
    Called called;
    CallBuiltin(&called, c.name, c.args, nullptr);
    // CallBuiltin sets the result to undefined before the call. A count, even 0, would be a real
    // number and fail this check.
    EXPECT_EQ(RValue_GetKind(&called.result), uint32_t(VALUE_UNDEFINED)) << c.name;
    EXPECT_TRUE(m_errors.Contains("Data structure with index does not exist.")) << c.name << ": " << m_errors.Text();
  }
}

TEST_F(CollisionBuiltinsTest, WithoutARoomTheBuiltinsGiveTheirPresets) {
  CInstance* self = Place(kCoinObject, 0, 0);
  const int32_t list = NewList();
  // The coin still covers (4, 4), so any built-in that searched anyway would give a different
  // answer from its preset.
  Run_Room = nullptr;
  struct Case {
    const char* name;
    std::vector<Arg> args;
    // The preset reads as nothing found: -4 for a single hit, 0 for a count or a meeting, and 1
    // for the tests that ask whether a place is empty.
    double want;
  };
  const Case cases[] = {
      {"collision_point", {4, 4, kCoinObject, 0, 0}, -4},
      {"collision_rectangle", {0, 0, 4, 4, kCoinObject, 0, 0}, -4},
      {"collision_circle", {4, 4, 2, kCoinObject, 0, 0}, -4},
      {"collision_ellipse", {0, 0, 4, 4, kCoinObject, 0, 0}, -4},
      {"collision_line", {0, 0, 4, 4, kCoinObject, 0, 0}, -4},
      {"collision_point_list", {4, 4, kCoinObject, 0, 0, list, 0}, 0},
      {"collision_circle_list", {4, 4, 2, kCoinObject, 0, 0, list, 0}, 0},
      {"collision_line_list", {0, 0, 4, 4, kCoinObject, 0, 0, list, 0}, 0},
      {"place_empty", {4, 4}, 1},
      {"place_empty", {4, 4, kCoinObject}, 1},
      {"position_empty", {4, 4}, 1},
      {"place_meeting", {4, 4, kCoinObject}, 0},
      {"position_meeting", {4, 4, kCoinObject}, 0},
  };
  for (const Case& c : cases) {
    Called called;
    CallBuiltin(&called, c.name, c.args, self);
    EXPECT_TRUE(called.IsNumber(c.want)) << c.name;
  }
  EXPECT_EQ(DsList_Get(list)->Size(), 0);
  // The global outlives the test, so it is put back before the teardown runs. The checks above do
  // not leave the test early on failure, so this line is still reached.
  Run_Room = &room;
}

// These built-ins work on their numbers alone, so they are called without a self. The shape being
// tested comes first in the arguments and the one it is tested against follows.
TEST_F(CollisionBuiltinsTest, GeometricTests) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    // Point tests give 0 or 1. Rectangle tests give 0 for apart, 1 for wholly inside the second
    // shape and 2 for a partial overlap, which includes a rectangle that encloses the second
    // shape.
    double want;
  };
  const Case cases[] = {
      {"point_in_rectangle", {10, 5, 0, 0, 10, 10}, 1},  // on the edge
      {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},   // corners swapped
      {"point_in_rectangle", {11, 5, 0, 0, 10, 10}, 0},
      {"point_in_circle", {3, 4, 0, 0, 5}, 1},  // exactly rad away
      {"point_in_circle", {3, 4.1, 0, 0, 5}, 0},
      {"point_in_triangle", {1, 1, 0, 0, 10, 0, 0, 10}, 1},
      {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},  // on the third edge
      {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, 1},  // itself
      {"rectangle_in_rectangle", {10, 10, 0, 0, 0, 0, 10, 10}, 1},  // normalised first
      {"rectangle_in_rectangle", {10, 0, 20, 10, 0, 0, 10, 10}, 2},  // sharing an edge
      {"rectangle_in_rectangle", {-5, -5, 20, 20, 0, 0, 10, 10}, 2},
      {"rectangle_in_rectangle", {11, 0, 20, 10, 0, 0, 10, 10}, 0},
      {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, 1},  // small, at the centre
      {"rectangle_in_circle", {4, -1, 8, 1, 0, 0, 5}, 2},   // only the circle's edge reaches it
      {"rectangle_in_circle", {6, 6, 8, 8, 0, 0, 5}, 0},
      {"rectangle_in_triangle", {-10, -10, 20, 20, 0, 0, 10, 0, 0, 10}, 2},  // encloses it
      {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
      {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2},  // one corner in
      {"rectangle_in_triangle", {6, 6, 8, 8, 0, 0, 10, 0, 0, 10}, 0},  // beyond the slanted edge
      {"rectangle_in_triangle", {10, -5, 12, 5, 0, 0, 10, 0, 0, 10}, 0},  // touching counts as apart
  };
  for (const Case& c : cases) {
    Called called;
    CallBuiltin(&called, c.name, c.args, nullptr);
    EXPECT_TRUE(called.IsNumber(c.want)) << c.name << " gave " << called.result.val;
  }
}

// Distances run from the edges of self's box, not from its position. For the point (19, 20) the
// gaps to the edges at 16 are 3 and 4, which gives 5. When no instance other than self matches,
// the answer is 1000000.
TEST_F(CollisionBuiltinsTest, DistancesFromSelfsBox) {
  CInstance* self = Place(kCoinObject, 0, 0);  // box 0..16
  struct Case {
    const char* name;
    std::vector<Arg> args;
    double want;
  };
  std::vector<Case> cases = {
      {"distance_to_point", {8, 8}, 0},  // inside
      {"distance_to_point", {19, 20}, 5},
      {"distance_to_object", {kCoinObject}, 1000000},  // only self matches
      {"distance_to_object", {kWallObject}, 1000000},  // no instance
  };
  for (const Case& c : cases) {
    Called called;
    CallBuiltin(&called, c.name, c.args, self);
    EXPECT_TRUE(called.IsNumber(c.want)) << c.name << " gave " << called.result.val;
  }
  // This box starts where self's ends, so the gap is 0. The second enemy is 5 away by the same 3
  // and 4 gaps, which shows that the smallest distance wins.
  CInstance* touching = Place(kEnemyObject, 16, 0);
  Place(kEnemyObject, 19, 20);
  Called nearest, toOther;
  CallBuiltin(&nearest, "distance_to_object", {kEnemyObject}, self);
  EXPECT_TRUE(nearest.IsNumber(0));
  CallBuiltin(&toOther, "distance_to_object", {-2}, self, touching);
  EXPECT_TRUE(toOther.IsNumber(0));

  // A struct can be self in a script call, and the cast only passes it through the instance
  // parameter. The built-ins must recognise that it is not an instance, report it and give the far
  // distance.
  auto* method = reinterpret_cast<CInstance*>(NewStruct());
  for (const char* name : {"distance_to_point", "distance_to_object"}) {
    m_errors.Clear();
    Called called;
    // The coin exists, so the far distance expected for distance_to_object cannot come from a
    // search that merely found no instance.
    const Arg first = std::string(name) == "distance_to_point" ? Arg(0) : Arg(kCoinObject);
    CallBuiltin(&called, name, {first, 0}, method, method);
    EXPECT_TRUE(called.IsNumber(1000000)) << name;
    EXPECT_TRUE(m_errors.Contains("current self is not an instance")) << name;
  }
}

// The order of the array decides the result, not the distance or the kind of target. At x = 40
// self's box, 40 to 56, overlaps both the solid tile at 32 to 48 and the coin at 44 to 60, so
// swapping the elements swaps the handle returned.
TEST_F(TilemapTargetTest, PlaceTestsGiveTheFirstElementOfAnArrayThatIsMet) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 44, 0);  // met at x = 40 as well as the tile
  // A handle packs the reference type into the upper 32 bits and the id into the lower 32, so a
  // tilemap and an instance with the same id stay distinct.
  const int64_t mapHandle = (int64_t(REFTYPE_TILEMAP) << 32) | kMapId;
  const Arg mapFirst = Arg::Array({Map(), kCoinObject});
  const Arg coinFirst = Arg::Array({kCoinObject, Map()});
  EXPECT_EQ(CInstance::PlaceHandle(self, 40, 0, &mapFirst.v), mapHandle);
  EXPECT_EQ(CInstance::PlaceHandle(self, 40, 0, &coinFirst.v), (int64_t(REFTYPE_INSTANCE) << 32) | coin->id);
  // At x = 26 the box ends at 42, inside the tile but short of the coin at 44. The search has to
  // move on past the first element to reach the map.
  EXPECT_EQ(CInstance::PlaceHandle(self, 26, 0, &coinFirst.v), mapHandle);  // the tile alone
  EXPECT_EQ(CInstance::PlaceHandle(self, 0, 0, &mapFirst.v), kCollisionNoHit);
  EXPECT_EQ(self->x, 0.0f);

  Called meets, misses, empty;
  CallBuiltin(&meets, "place_meeting", {26, 0, Map()}, self);
  EXPECT_TRUE(meets.IsNumber(1));
  CallBuiltin(&misses, "place_meeting", {0, 0, Map()}, self);
  EXPECT_TRUE(misses.IsNumber(0));
  CallBuiltin(&empty, "place_empty", {26, 0, Map()}, self);
  EXPECT_TRUE(empty.IsNumber(0));
}

// Only the solid cell, x 32 to 48, counts as the tilemap. The point at x = 20 and the ellipse from
// 0 to 16 lie within the map but over blank cells, so they miss.
TEST_F(TilemapTargetTest, ShapeQueriesReturnTheTilemapHandle) {
  CInstance* coin = Place(kCoinObject, 60, 0);
  struct Case {
    const char* name;
    std::vector<Arg> args;
    bool map;
  };
  const Case cases[] = {
      {"collision_point", {40, 8, Map(), 1, 0}, true},
      {"collision_point", {20, 8, Map(), 1, 0}, false},
      {"collision_rectangle", {30, 0, 34, 4, Map(), 1, 0}, true},
      {"collision_line", {0, 8, 64, 8, Map(), 1, 0}, true},
      {"collision_circle", {40, 8, 4, Map(), 1, 0}, true},
      {"collision_ellipse", {0, 0, 16, 16, Map(), 1, 0}, false},
  };
  for (const Case& c : cases) {
    Called called;
    CallBuiltin(&called, c.name, c.args, nullptr);
    EXPECT_TRUE(c.map ? IsMap(called) : called.IsNumber(-4)) << c.name;
  }
  Called either, onCoin, neither;
  CallBuiltin(&either, "position_meeting", {40, 8, Arg::Array({Map(), kCoinObject})}, nullptr);
  EXPECT_TRUE(either.IsNumber(1));
  // The map is four 16-pixel cells wide and ends at 64, so only the coin, 60 to 76, can answer for
  // this point.
  CallBuiltin(&onCoin, "position_meeting", {64, 8, Arg::Array({Map(), kCoinObject})}, nullptr);
  EXPECT_TRUE(onCoin.IsNumber(1));
  CallBuiltin(&neither, "position_meeting", {20, 8, Arg::Array({Map(), kCoinObject})}, nullptr);
  EXPECT_TRUE(neither.IsNumber(0));

  // The list forms collect the handle beside the instances.
  const int32_t list = NewList();
  Called listed;
  CallBuiltin(&listed, "collision_line_list", {0, 8, 80, 8, Arg::Array({Map(), kCoinObject}), 1, 0, list, 0},
              nullptr);
  EXPECT_TRUE(listed.IsNumber(2));
  // ListIds reads the index of any reference whatever its type, so the tilemap appears as its
  // element id. The call asks for no sorting, and the map, first in the array, comes first.
  EXPECT_EQ(ListIds(list), (std::vector<int32_t>{kMapId, coin->id}));
}

}  // namespace

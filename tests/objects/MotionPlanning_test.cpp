// Motion planning through the mp_* built-ins, called by name: grids (ids,
// refusals, rectangles, instances, the search and the route it writes, the
// ds_grid conversions) and the linear and potential-field planners on 16 x 16
// box instances among solid walls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Function/Function_Families.h"
#include "MemoryManager/MemoryManager.h"
#include "Motion/Motion_Grid.h"
#include "Motion/Motion_Planner.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "objects/CollisionFixtures.h"

namespace motionplanningtest {
namespace {

using collisiontest::Arg;
using collisiontest::CallBuiltin;
using collisiontest::Called;

class MotionPlanningTest : public collisiontest::CollisionBuiltinsTest {
 protected:
  void SetUp() override {
    CollisionBuiltinsTest::SetUp();
    int32_t id = -1;
    if (!Function_Find("ds_grid_to_mp_grid", &id)) DataStructures_RegisterFunctions();
    pathIndex = Path_Add();
    path = Path_Get(pathIndex);
  }
  void TearDown() override {
    MotionGrid_FreeAll();
    MP_PotentialSettings(30, 10, 3, true);
    for (int32_t ds : dsGrids) DsGrid_Destroy(ds);
    CollisionBuiltinsTest::TearDown();
  }

  double Call(const char* name, std::vector<Arg> args, CInstance* self = nullptr) {
    Called out;
    CallBuiltin(&out, name, std::move(args), self);
    return RValue_GetKind(&out.result) == VALUE_REAL ? out.result.val : -999;
  }

  // A grid of w x h cells of 10 x 10 pixels at the room origin.
  int32_t Grid(int32_t w, int32_t h) { return int32_t(Call("mp_grid_create", {0, 0, w, h, 10, 10})); }

  // The cells as rows of '#' (blocked) and '.' (free).
  std::vector<std::string> Cells(int32_t grid, int32_t w, int32_t h) {
    std::vector<std::string> rows;
    for (int32_t v = 0; v < h; ++v) {
      std::string row;
      for (int32_t c = 0; c < w; ++c) {
        const double cell = Call("mp_grid_get_cell", {grid, c, v});
        row += cell == -1 ? '#' : cell == 0 ? '.' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::pair<float, float>> Points() const {
    std::vector<std::pair<float, float>> out;
    for (int32_t i = 0; i < path->GetCount(); ++i) out.emplace_back(path->GetPoint(i).x, path->GetPoint(i).y);
    return out;
  }

  int32_t pathIndex = -1;
  CPath* path = nullptr;
  std::vector<int32_t> dsGrids;
};

// ===========================================================================
// Grids

TEST_F(MotionPlanningTest, IdsTakeTheLowestFreeSlot) {
  EXPECT_EQ(Grid(2, 2), 0);
  EXPECT_EQ(Grid(2, 2), 1);
  EXPECT_EQ(Grid(2, 2), 2);
  Call("mp_grid_destroy", {1});
  Call("mp_grid_destroy", {0});
  EXPECT_EQ(Grid(2, 2), 0);
  EXPECT_EQ(Grid(2, 2), 1);
  EXPECT_EQ(Grid(2, 2), 3);
  int32_t last = 0, allocated = 0;
  EXPECT_EQ(MPGrid_CountUsed(&last, &allocated), 4);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(allocated, 4);
  // A destroyed or never-made id answers -1 and changes nothing.
  Call("mp_grid_destroy", {3});
  EXPECT_EQ(Call("mp_grid_get_cell", {3, 0, 0}), -1);
  Call("mp_grid_add_cell", {9, 0, 0});
}

// Sizes no grid can work with are refused with the built-in's error; so are
// cell counts whose cells (4 bytes each) pass what one block a script sizes
// may take, before anything is allocated (2^31-1 cells took 8.4 GB).
TEST_F(MotionPlanningTest, CreateRefusesSizesThatCannotWork) {
  struct Case {
    int32_t h, v, w, ht;
    const char* error;
  };
  constexpr const char* kTooMany = "needs more memory than a grid may take";
  const Case cases[] = {{4, 4, 0, 10, "cell width and height must be above 0"},
                        {4, 4, 10, 0, "cell width and height must be above 0"},
                        {4, 4, -10, 10, "cell width and height must be above 0"},
                        {-1, 4, 10, 10, "invalid number of cells"},
                        {4, -3, 10, 10, "invalid number of cells"},
                        {65536, 65536, 1, 1, kTooMany},
                        {2147483647, 1, 1, 1, kTooMany},
                        {1, 2147483647, 1, 1, kTooMany},
                        {16384, 16385, 1, 1, kTooMany}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " x " << c.v << " cells of " << c.w << " x " << c.ht);
    m_errors.Clear();
    int64_t inUse = 0, peak = 0, peakAfter = 0;
    int32_t blocks = 0;
    MemoryManager_GetLargeStats(&inUse, &peak, &blocks);
    EXPECT_EQ(Call("mp_grid_create", {0, 0, c.h, c.v, c.w, c.ht}), -1);
    MemoryManager_GetLargeStats(nullptr, &peakAfter, &blocks);
    EXPECT_LT(peakAfter > peak ? peakAfter - inUse : 0, 1 << 20) << "the refusal allocated the cells";
    EXPECT_TRUE(m_errors.Contains("mp_grid_create: ")) << m_errors.Text();
    EXPECT_TRUE(m_errors.Contains(c.error)) << m_errors.Text();
  }
  EXPECT_EQ(MPGrid_CountUsed(nullptr, nullptr), 0);
  EXPECT_EQ(Grid(0, 0), 0);  // an empty grid is harmless
}

TEST_F(MotionPlanningTest, RectanglesTakeEitherCornerOrderAndAreClampedToTheGrid) {
  const int32_t a = Grid(5, 4), b = Grid(5, 4);
  Call("mp_grid_add_rectangle", {a, 15, 12, 34, 25});
  Call("mp_grid_add_rectangle", {b, 34, 25, 15, 12});
  const std::vector<std::string> expected = {".....", ".###.", ".###.", "....."};
  EXPECT_EQ(Cells(a, 5, 4), expected);
  EXPECT_EQ(Cells(b, 5, 4), expected);
  Call("mp_grid_add_rectangle", {a, -100, -100, 1000, 5});
  Call("mp_grid_clear_rectangle", {a, 25, 15, 25, 15});
  Call("mp_grid_clear_cell", {a, 0, 0});
  EXPECT_EQ(Cells(a, 5, 4), (std::vector<std::string>{".####", ".#.#.", ".###.", "....."}));
  Call("mp_grid_clear_all", {a});
  EXPECT_EQ(Cells(a, 5, 4), (std::vector<std::string>{".....", ".....", ".....", "....."}));
}

TEST_F(MotionPlanningTest, InstancesBlockTheCellsTheirBoxesCover) {
  const int32_t grid = Grid(6, 4);
  Place(collisiontest::kWallObject, 20, 10);  // box 20..36 x 10..26
  Place(collisiontest::kCoinObject, 0, 0);    // another object
  Call("mp_grid_add_instances", {grid, collisiontest::kWallObject, 0});
  EXPECT_EQ(Cells(grid, 6, 4), (std::vector<std::string>{"......", "..##..", "..##..", "......"}));
  Call("mp_grid_add_instances", {grid, TARGET_ALL, 1});
  EXPECT_EQ(Cells(grid, 6, 4), (std::vector<std::string>{"##....", "####..", "..##..", "......"}));
}

// A box whose position is not a number is nowhere and marks no cell; one far
// off the grid, however far, marks none either; one partly over it marks
// the cells it covers.
TEST_F(MotionPlanningTest, InstancesAtHostilePositionsMarkOnlyTheCellsTheyCover) {
  const float nan = std::nanf(""), inf = HUGE_VALF;
  const std::vector<std::string> none = {"......", "......", "......", "......"};
  struct Case {
    float x, y;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {nan, 10, none},
      {20, nan, none},
      {nan, nan, none},
      {inf, 10, none},
      {-inf, 10, none},
      {20, -inf, none},
      {2147483647.0f, 10, none},
      {-2147483648.0f, 10, none},
      {9007199254740992.0f, 10, none},
      {-9007199254740992.0f, -9007199254740992.0f, none},
      {-1, 10, {"......", "##....", "##....", "......"}},
      {52, 28, {"......", "......", ".....#", ".....#"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
    const int32_t grid = Grid(6, 4);
    CInstance* wall = Place(collisiontest::kWallObject, c.x, c.y);
    for (const double precise : {0, 1}) {
      Call("mp_grid_add_instances", {grid, collisiontest::Arg::Of(wall), precise});
      EXPECT_EQ(Cells(grid, 6, 4), c.cells);
    }
    Call("mp_grid_destroy", {grid});
  }
}

TEST_F(MotionPlanningTest, SameCellGivesTheExactStartAndGoal) {
  const int32_t grid = Grid(3, 3);
  EXPECT_EQ(Call("mp_grid_path", {grid, pathIndex, 12, 13, 17, 16, 0}), 1);
  EXPECT_EQ(Points(), (std::vector<std::pair<float, float>>{{12, 13}, {17, 16}}));
  EXPECT_FALSE(path->GetClosed());
  EXPECT_EQ(path->GetKind(), 0);
}

// A wall down column 2 from the top, open only in the bottom row: the route
// runs from the exact start through cell centres to the exact goal, each step
// to a neighbour cell, never through a blocked cell or across a blocked corner,
// and as short as the moves allowed make it.
TEST_F(MotionPlanningTest, RoutesRoundAWallWithAndWithoutDiagonals) {
  struct Case {
    bool diagonal;
    int32_t points;  // steps + 1
  };
  for (const Case& c : {Case{false, 13}, Case{true, 11}}) {
    SCOPED_TRACE(c.diagonal ? "diagonal" : "orthogonal");
    const int32_t grid = Grid(5, 5);
    Call("mp_grid_add_rectangle", {grid, 20, 0, 29, 39});
    ASSERT_EQ(Call("mp_grid_path", {grid, pathIndex, 3, 4, 47, 2, c.diagonal ? 1 : 0}), 1);
    const auto points = Points();
    ASSERT_EQ(int32_t(points.size()), c.points);
    EXPECT_EQ(points.front(), std::make_pair(3.0f, 4.0f));
    EXPECT_EQ(points.back(), std::make_pair(47.0f, 2.0f));
    int32_t ph = 0, pv = 0;
    for (size_t i = 1; i + 1 < points.size(); ++i) {
      const float fx = points[i].first - 5, fy = points[i].second - 5;
      ASSERT_EQ(std::fmod(fx, 10.0f), 0.0f) << "not a centre";
      ASSERT_EQ(std::fmod(fy, 10.0f), 0.0f) << "not a centre";
      const int32_t h = int32_t(fx / 10), v = int32_t(fy / 10);
      EXPECT_EQ(Call("mp_grid_get_cell", {grid, h, v}), 0);
      const int32_t dh = std::abs(h - ph), dv = std::abs(v - pv);
      EXPECT_TRUE(dh <= 1 && dv <= 1 && dh + dv > 0);
      if (dh + dv == 2) {
        EXPECT_TRUE(c.diagonal);
        EXPECT_EQ(Call("mp_grid_get_cell", {grid, ph, v}), 0) << "corner cut";
        EXPECT_EQ(Call("mp_grid_get_cell", {grid, h, pv}), 0) << "corner cut";
      }
      ph = h, pv = v;
    }
    // No step numbers are left behind.
    EXPECT_EQ(Cells(grid, 5, 5), (std::vector<std::string>{"..#..", "..#..", "..#..", "..#..", "....."}));
  }
}

TEST_F(MotionPlanningTest, AFailedSearchLeavesThePathAlone) {
  const int32_t grid = Grid(4, 4);
  const PathPoint before[] = {{1, 2, 100}, {3, 4, 100}, {5, 6, 100}};
  path->SetFromData(1, true, 4, before, 3);
  Call("mp_grid_add_cell", {grid, 3, 3});
  Call("mp_grid_add_rectangle", {grid, 0, 20, 39, 29});  // row 2 walls off the bottom
  struct Case {
    const char* what;
    int32_t xs, ys, xg, yg;
  };
  const Case cases[] = {
      {"goal blocked", 5, 5, 35, 35},        {"start blocked", 35, 35, 5, 5},
      {"start outside", 45, 5, 5, 5},        {"goal outside", 5, 5, 5, -15},
      {"unreachable", 5, 5, 5, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call("mp_grid_path", {grid, pathIndex, c.xs, c.ys, c.xg, c.yg, 1}), 0);
    EXPECT_EQ(path->GetCount(), 3);
    EXPECT_EQ(path->GetKind(), 1);
  }
  EXPECT_EQ(Cells(grid, 4, 4), (std::vector<std::string>{"....", "....", "####", "...#"}));
  // Up to one cell left of the grid still maps to column 0 (the division
  // truncates towards zero).
  EXPECT_EQ(Call("mp_grid_path", {grid, pathIndex, -9, 5, 35, 5, 0}), 1);
}

TEST_F(MotionPlanningTest, PathBuiltinsNeedAnExistingPath) {
  const int32_t grid = Grid(2, 2);
  Called out;
  CallBuiltin(&out, "mp_grid_path", {grid, 9999, 1, 1, 15, 15, 0}, nullptr);
  EXPECT_TRUE(m_errors.Contains("Trying to assign to a non-existing path."));
  EXPECT_EQ(RValue_GetKind(&out.result), uint32_t(VALUE_UNDEFINED));
}

TEST_F(MotionPlanningTest, GridsConvertToAndFromDsGrids) {
  const int32_t grid = Grid(3, 2);
  Call("mp_grid_add_cell", {grid, 2, 1});
  const int32_t ds = DsGrid_Create(3, 2);
  dsGrids.push_back(ds);
  Call("mp_grid_to_ds_grid", {grid, ds});
  EXPECT_EQ(RValue_ToReal(DsGrid_Get(ds)->Get(2, 1)), -1);
  EXPECT_EQ(RValue_ToReal(DsGrid_Get(ds)->Get(0, 0)), 0);

  RValue seven{};
  RValue_InitReal(&seven, 7);
  DsGrid_Get(ds)->Set(0, 1, &seven);
  DsGrid_Get(ds)->Set(2, 1, &seven);
  RValue_InitReal(&seven, 0);
  DsGrid_Get(ds)->Set(2, 1, &seven);
  Call("ds_grid_to_mp_grid", {ds, grid});
  EXPECT_EQ(Cells(grid, 3, 2), (std::vector<std::string>{"...", "#.."}));

  const int32_t other = DsGrid_Create(2, 2);
  dsGrids.push_back(other);
  m_errors.Clear();
  Call("mp_grid_to_ds_grid", {grid, other});
  EXPECT_TRUE(m_errors.Contains("Error, grid sizes do not match (mp_grid_to_ds_grid) "));
  m_errors.Clear();
  Call("ds_grid_to_mp_grid", {ds, 7});
  EXPECT_TRUE(m_errors.Contains("ds_grid_to_mp_grid :: Invalid source or destination grid"));
}

// Grid numbers that are no integers (NaN, the infinities, past the range)
// name no grid, on either side.
TEST_F(MotionPlanningTest, DsGridToMpGridRefusesNumbersThatNameNoGrid) {
  const int32_t grid = Grid(3, 2);
  const int32_t ds = DsGrid_Create(3, 2);
  dsGrids.push_back(ds);
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -3e9}) {
    SCOPED_TRACE(bad);
    for (int side = 0; side < 2; ++side) {
      m_errors.Clear();
      if (side == 0) {
        Call("ds_grid_to_mp_grid", {bad, grid});
      } else {
        Call("ds_grid_to_mp_grid", {ds, bad});
      }
      EXPECT_TRUE(m_errors.Contains("ds_grid_to_mp_grid :: Invalid source or destination grid"));
    }
  }
}

// ===========================================================================
// Planners

TEST_F(MotionPlanningTest, LinearStepMovesOnlyWhereItIsFree) {
  CInstance* mover = Place(collisiontest::kCoinObject, 100, 100);
  // Far goal: one step of 4 towards it, facing it.
  EXPECT_EQ(Call("mp_linear_step", {100, 140, 4, 0}, mover), 0);
  EXPECT_EQ(mover->y, 104);
  EXPECT_EQ(mover->direction, 270);
  // Goal within one step and free: onto it.
  EXPECT_EQ(Call("mp_linear_step", {100, 106, 4, 0}, mover), 1);
  EXPECT_EQ(mover->y, 106);
  // Goal within one step but blocked: stays, and still reports the goal.
  Place(collisiontest::kWallObject, 100, 124);
  EXPECT_EQ(Call("mp_linear_step", {100, 109, 4, 0}, mover), 1);
  EXPECT_EQ(mover->y, 106);
}

TEST_F(MotionPlanningTest, LinearPathStopsAtTheWallAndPutsTheInstanceBack) {
  CInstance* mover = Place(collisiontest::kCoinObject, 0, 0);
  mover->SetDirection(45);
  Place(collisiontest::kWallObject, 40, 0);  // box 40..56
  EXPECT_EQ(Call("mp_linear_path", {pathIndex, 80, 0, 10, 0}, mover), 0);
  EXPECT_EQ(Points(), (std::vector<std::pair<float, float>>{{0, 0}, {10, 0}, {20, 0}}));
  EXPECT_EQ(mover->x, 0);
  EXPECT_EQ(mover->direction, 45);

  EXPECT_EQ(Call("mp_linear_path", {pathIndex, 0, 25, 10, 0}, mover), 1);
  EXPECT_EQ(Points(), (std::vector<std::pair<float, float>>{{0, 0}, {0, 10}, {0, 20}, {0, 25}}));
  EXPECT_EQ(mover->y, 0);
}

// With the goal straight ahead blocked and both neighbouring headings free,
// the heading below the goal direction is tried first.
TEST_F(MotionPlanningTest, PotentialStepTriesTheLowerHeadingFirst) {
  Call("mp_potential_settings", {180, 90, 1, 1});
  CInstance* mover = Place(collisiontest::kCoinObject, 100, 100);
  Place(collisiontest::kWallObject, 118, 100);
  EXPECT_EQ(Call("mp_potential_step", {200, 100, 4, 0}, mover), 0);
  EXPECT_EQ(mover->direction, 270);
  EXPECT_EQ(mover->x, 100);
  EXPECT_FLOAT_EQ(mover->y, 104);
}

TEST_F(MotionPlanningTest, PotentialStepTurnsOnTheSpotWhenEveryHeadingIsBlocked) {
  struct Case {
    bool onSpot;
    float direction;
  };
  for (const Case& c : {Case{true, 210}, Case{false, 180}}) {
    SCOPED_TRACE(c.onSpot);
    Call("mp_potential_settings", {30, 10, 3, c.onSpot ? 1 : 0});
    CInstance* mover = Place(collisiontest::kCoinObject, 300, 300);
    Place(collisiontest::kWallObject, 300, 300);  // overlaps every step
    mover->SetDirection(180);
    EXPECT_EQ(Call("mp_potential_step", {400, 300, 4, 0}, mover), 0);
    EXPECT_EQ(mover->direction, c.direction);
    EXPECT_EQ(mover->x, 300);
    // The object form asks only about its object: no gem is near.
    mover->SetDirection(0);
    EXPECT_EQ(Call("mp_potential_step_object", {400, 300, 4, collisiontest::kGemObject}, mover), 0);
    EXPECT_EQ(mover->x, 304);
  }
}

TEST_F(MotionPlanningTest, SettingsAreRaisedToAtLeastOne) {
  Call("mp_potential_settings", {0, 0, 0, 0});
  EXPECT_EQ(g_MPPotentialMaxRotation, 1);
  EXPECT_EQ(g_MPPotentialRotationStep, 1);
  EXPECT_EQ(g_MPPotentialAhead, 1);
  EXPECT_FALSE(g_MPPotentialOnSpot);
}

TEST_F(MotionPlanningTest, PotentialPathHonoursItsLengthFactor) {
  CInstance* mover = Place(collisiontest::kCoinObject, 0, 0);
  const PathPoint before[] = {{1, 2, 100}};
  path->SetFromData(0, false, 4, before, 1);
  EXPECT_EQ(Call("mp_potential_path", {pathIndex, 50, 0, 10, 0.5, 0}, mover), 0);
  EXPECT_EQ(path->GetCount(), 1);  // refused before touching the path

  EXPECT_EQ(Call("mp_potential_path", {pathIndex, 50, 0, 10, 1.2, 0}, mover), 1);
  EXPECT_EQ(Points(), (std::vector<std::pair<float, float>>{{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}}));
  EXPECT_EQ(mover->x, 0);

  // A wall across the way makes the detour longer than 1.2 times the
  // distance.
  Place(collisiontest::kWallObject, 30, -8);
  Place(collisiontest::kWallObject, 30, 8);
  EXPECT_EQ(Call("mp_potential_path", {pathIndex, 50, 0, 10, 1.2, 0}, mover), 0);
  EXPECT_EQ(mover->x, 0);
  EXPECT_EQ(mover->y, 0);
}

}  // namespace
}  // namespace motionplanningtest

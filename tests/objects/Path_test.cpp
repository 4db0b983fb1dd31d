// Paths: the computed polyline (straight, smooth, open, closed), positions
// along it, point operations and transforms, the path table, the path chunk
// read back and refused when broken, and instances following a path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DataFile/DataFile_GameFile.h"
#include "DataFile/PathChunk.h"
#include "Object/Object_Instance.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "objects/InstanceFixtures.h"

namespace path_test {
namespace {

// A bare position without the speed, so that expected points can be written as short brace lists.
struct Pt {
  float x, y;
};

// Copies the polyline out point by point so that the tests can use size(), front() and back() on
// it. A path with no computed points gives an empty vector, on which front() and back() must not
// be called.
std::vector<Pt> Computed(const CPath& p) {
  std::vector<Pt> out;
  for (int32_t i = 0; i < p.GetComputedCount(); ++i) out.push_back({p.GetComputedPoints()[i].x, p.GetComputedPoints()[i].y});
  return out;
}

// Gives all the points speed 100. Tests that care about speeds call CPath::AddPoint themselves.
void AddPoints(CPath* p, std::initializer_list<Pt> points) {
  for (const Pt& q : points) p->AddPoint(q.x, q.y, 100);
}

// ---------------------------------------------------------------------------
// The computed polyline

TEST(PathShape, NewPathIsClosedStraightPrecisionFourAndEmpty) {
  CPath p;
  EXPECT_TRUE(p.GetClosed());
  EXPECT_EQ(p.GetKind(), 0);
  EXPECT_EQ(p.GetPrecision(), 4);
  EXPECT_EQ(p.GetLength(), 0.0f);
  // The outputs start at -1, so the test sees that GetPosition writes all three even when the path
  // has no points: 0, 0 and speed 100.
  float x = -1, y = -1, s = -1;
  p.GetPosition(0.5f, &x, &y, &s);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_EQ(s, 100.0f);
}

TEST(PathShape, OnePointPaths) {
  CPath open;
  open.SetClosed(false);
  AddPoints(&open, {{5, 7}});
  EXPECT_EQ(open.GetComputedCount(), 1);
  EXPECT_EQ(open.GetLength(), 0.0f);
  EXPECT_EQ(open.GetX(0.7f), 5.0f);

  // A new path is closed, so the single point is repeated as the closing one. That gives two
  // computed points in the same place, where the open path above has one.
  CPath closed;
  AddPoints(&closed, {{5, 7}});
  ASSERT_EQ(closed.GetComputedCount(), 2);
  EXPECT_EQ(closed.GetComputedPoints()[1].x, 5.0f);
  EXPECT_EQ(closed.GetY(1.0f), 7.0f);
}

TEST(PathShape, StraightClosedPathReturnsToItsFirstPoint) {
  CPath p;
  // A 3-4-5 triangle: sides of 30 and 40 and a closing side of 50 back to the first point give
  // length 120 and a fourth computed point.
  AddPoints(&p, {{0, 0}, {30, 0}, {30, 40}});
  EXPECT_EQ(p.GetComputedCount(), 4);
  EXPECT_FLOAT_EQ(p.GetLength(), 120.0f);
  // Half way (60) lies 30 along the second segment.
  EXPECT_FLOAT_EQ(p.GetX(0.5f), 30.0f);
  EXPECT_FLOAT_EQ(p.GetY(0.5f), 30.0f);
  // Outside [0, 1] gives the ends.
  EXPECT_EQ(p.GetX(-2.0f), 0.0f);
  // The end of a closed path is its first point again, so a position past 1 gives (0, 0) here, not
  // the last control point (30, 40).
  EXPECT_EQ(p.GetX(3.0f), 0.0f);
  EXPECT_EQ(p.GetY(3.0f), 0.0f);
}

TEST(PathShape, SpeedIsInterpolatedAlongASegment) {
  CPath p;
  // Open, so the length is 10 and position 0.5 lies 5 along the segment, half way from speed 100
  // to 50. Left closed, the way back would double the length and 0.5 would fall on the second
  // point.
  p.SetClosed(false);
  p.AddPoint(0, 0, 100);
  p.AddPoint(10, 0, 50);
  EXPECT_FLOAT_EQ(p.GetSpeed(0.5f), 75.0f);
}

TEST(PathShape, AtAJoinTheLaterSegmentCounts) {
  // The segments are 10, 0 and 10 long, so position 0.5 is distance 10, where all three meet. The
  // speed there must be the 20 that starts the last segment, not the 100 that ends the first.
  CPath p;
  p.SetClosed(false);
  p.AddPoint(0, 0, 100);
  p.AddPoint(10, 0, 100);
  p.AddPoint(10, 0, 20);  // same place, other speed
  p.AddPoint(20, 0, 100);
  // Exactly at distance 10 the scan passes the zero-length segment and
  // starts the last one.
  EXPECT_EQ(p.GetSpeed(0.5f), 20.0f);
  EXPECT_FLOAT_EQ(p.GetSpeed(0.25f), 100.0f);
}

TEST(PathShape, SmoothOpenPathStartsAndEndsOnItsEndPoints) {
  for (int32_t precision : {0, 1, 4, 8}) {
    CPath p;
    p.SetKind(1);
    p.SetClosed(false);
    p.SetPrecision(precision);
    AddPoints(&p, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    const std::vector<Pt> c = Computed(p);
    // Stops the test on a shorter list, because front() and back() below are undefined on an empty
    // vector.
    ASSERT_GE(c.size(), 2u) << precision;
    EXPECT_EQ(c.front().x, 0.0f) << precision;
    EXPECT_EQ(c.front().y, 0.0f) << precision;
    EXPECT_EQ(c.back().x, 0.0f) << precision;
    EXPECT_EQ(c.back().y, 100.0f) << precision;
    // Two pieces of 2^precision - 1 points between the ends, fewer once the
    // halves come within 4 units of their control points.
    const size_t full = 2u + 2u * ((1u << precision) - 1u);
    // The full size is 2, 4 and 32 points for precision 0, 1 and 4. At precision 8 it would be
    // 512, but the pieces become small enough for the subdivision to stop early.
    if (precision <= 4) {
      EXPECT_EQ(c.size(), full) << precision;
    } else {
      EXPECT_LT(c.size(), full) << precision;
    }
  }
}

TEST(PathShape, SmoothOpenPathOfTwoPointsIsTheirLine) {
  CPath p;
  p.SetKind(1);
  p.SetClosed(false);
  p.SetPrecision(8);
  // With no control point between the two ends there is no curved piece to subdivide, so precision
  // 8 adds nothing and the two ends remain.
  AddPoints(&p, {{0, 0}, {50, 0}});
  EXPECT_EQ(p.GetComputedCount(), 2);
  EXPECT_FLOAT_EQ(p.GetLength(), 50.0f);
}

TEST(PathShape, SmoothClosedPathOfPrecisionZeroHasNoPoints) {
  CPath p;
  p.SetKind(1);
  // A piece yields 2^0 - 1 = 0 points at this precision. An open path would still have its two end
  // points, but the closed one gets none and so has length 0.
  p.SetPrecision(0);
  AddPoints(&p, {{0, 0}, {100, 0}, {100, 100}});
  EXPECT_EQ(p.GetComputedCount(), 0);
  EXPECT_EQ(p.GetLength(), 0.0f);
}

TEST(PathShape, SmoothClosedPathEndsWhereItStarts) {
  CPath p;
  p.SetKind(1);
  AddPoints(&p, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
  const std::vector<Pt> c = Computed(p);
  ASSERT_GT(c.size(), 2u);
  // Compared exactly, not within a tolerance: the closing point has to have the very same
  // coordinates as the first, or the loop would show a gap.
  EXPECT_EQ(c.front().x, c.back().x);
  EXPECT_EQ(c.front().y, c.back().y);
}

TEST(PathShape, ClosePointsAreSubdividedLess) {
  // Control point within 4 units of both midpoints: a piece of one point.
  CPath p;
  p.SetKind(1);
  p.SetClosed(false);
  p.SetPrecision(8);
  // The midpoints are at x 1.5 and 4.5, both 1.5 from the control point at 3. The piece is
  // therefore one point, and with the two ends that makes 3 instead of the 2 + 255 that precision
  // 8 allows.
  AddPoints(&p, {{0, 0}, {3, 0}, {6, 0}});
  EXPECT_EQ(p.GetComputedCount(), 3);
}

// ---------------------------------------------------------------------------
// Settings, point operations and transforms

TEST(PathEdit, SettersClampAndRecompute) {
  CPath p;
  // An unknown kind falls back to 0, unlike the precision below, which is clamped to the nearest
  // end of 0..8.
  p.SetKind(2);
  EXPECT_EQ(p.GetKind(), 0);
  p.SetKind(1);
  EXPECT_EQ(p.GetKind(), 1);
  p.SetPrecision(20);
  EXPECT_EQ(p.GetPrecision(), 8);
  p.SetPrecision(-3);
  EXPECT_EQ(p.GetPrecision(), 0);
  p.SetKind(0);
  AddPoints(&p, {{0, 0}, {10, 0}});
  // Changing the closed flag is enough to update the length: 10 for the open line, 20 once the way
  // back counts.
  p.SetClosed(false);
  EXPECT_FLOAT_EQ(p.GetLength(), 10.0f);
  p.SetClosed(true);
  EXPECT_FLOAT_EQ(p.GetLength(), 20.0f);
}

TEST(PathEdit, PointOperationsIgnoreIndicesOutOfRange) {
  CPath p;
  p.SetClosed(false);
  EXPECT_EQ(p.AddPoint(0, 0, 100), 0);
  EXPECT_EQ(p.AddPoint(10, 0, 100), 1);
  // Inserts before the point at index 1, giving (0, 0), (5, 5), (10, 0).
  p.InsertPoint(1, 5, 5, 50);
  p.InsertPoint(4, 9, 9, 9);  // past the end: ignored
  p.InsertPoint(-1, 9, 9, 9);
  ASSERT_EQ(p.GetCount(), 3);
  EXPECT_EQ(p.GetPoint(1).y, 5.0f);
  p.ChangePoint(2, 20, 0, 100);
  // With three points the last valid index is 2. An index equal to the count is refused here,
  // while InsertPoint accepts it and appends.
  p.ChangePoint(3, 99, 99, 99);
  EXPECT_EQ(p.GetPoint(2).x, 20.0f);
  p.DeletePoint(0);
  p.DeletePoint(7);
  ASSERT_EQ(p.GetCount(), 2);
  EXPECT_EQ(p.GetPoint(0).x, 5.0f);
  // GetPoint returns a reference, so a bad index yields a point at 0, 0 with speed 1 rather than a
  // null the caller could test for.
  const PathPoint& missing = p.GetPoint(99);
  EXPECT_EQ(missing.x, 0.0f);
  EXPECT_EQ(missing.y, 0.0f);
  EXPECT_EQ(missing.speed, 1.0f);
  // Inserting at the end of a full array grows it.
  for (int i = 0; i < 20; ++i) p.InsertPoint(p.GetCount(), float(i), 0, 100);
  EXPECT_EQ(p.GetCount(), 22);
  p.ClearPoints();
  EXPECT_EQ(p.GetCount(), 0);
  EXPECT_EQ(p.GetLength(), 0.0f);
  EXPECT_FALSE(p.GetClosed());  // settings stay
}

// The points (0, 0) and (10, 0) have their centre at (5, 0), about which rotate, rescale, mirror
// and flip work. Shift and reverse don't depend on it. Flip leaves this path unchanged because
// both points already lie on the centre's y.
TEST(PathEdit, TransformsWorkAboutTheCentre) {
  struct Case {
    const char* name;
    void (*apply)(CPath*);
    std::vector<Pt> expected;
  };
  // Rotating by 90 takes the right-hand point (10, 0) to (5, -5), which is up on a screen whose y
  // grows downwards. Rescaling by 2 in x moves each end from 5 to 10 units off the centre, to -5
  // and 15.
  const Case cases[] = {
      {"rotate 90", [](CPath* p) { p->Rotate(90); }, {{5, 5}, {5, -5}}},
      {"rescale 2, 3", [](CPath* p) { p->Rescale(2, 3); }, {{-5, 0}, {15, 0}}},
      {"mirror", [](CPath* p) { p->Mirror(); }, {{10, 0}, {0, 0}}},
      {"flip", [](CPath* p) { p->Flip(); }, {{0, 0}, {10, 0}}},
      {"shift", [](CPath* p) { p->Shift(1, -2); }, {{1, -2}, {11, -2}}},
      {"reverse", [](CPath* p) { p->Reverse(); }, {{10, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    CPath p;
    AddPoints(&p, {{0, 0}, {10, 0}});
    c.apply(&p);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // The rotation goes through sines and cosines, so the results are compared within a
      // tolerance.
      EXPECT_NEAR(p.GetPoint(int32_t(i)).x, c.expected[i].x, 1e-4) << c.name << " point " << i;
      EXPECT_NEAR(p.GetPoint(int32_t(i)).y, c.expected[i].y, 1e-4) << c.name << " point " << i;
    }
  }
}

TEST(PathEdit, ReverseOfOnePointAndOddCounts) {
  CPath one;
  AddPoints(&one, {{3, 4}});
  one.Reverse();
  EXPECT_EQ(one.GetPoint(0).x, 3.0f);
  CPath odd;
  AddPoints(&odd, {{1, 0}, {2, 0}, {3, 0}});
  // With an odd count the middle point has no partner to swap with and must stay where it is.
  odd.Reverse();
  EXPECT_EQ(odd.GetPoint(0).x, 3.0f);
  EXPECT_EQ(odd.GetPoint(1).x, 2.0f);
  EXPECT_EQ(odd.GetPoint(2).x, 1.0f);
}

TEST(PathEdit, AppendAndAssignCopyPoints) {
  CPath a, b;
  a.SetKind(1);
  AddPoints(&a, {{0, 0}});
  AddPoints(&b, {{1, 1}, {2, 2}});
  a.Append(&b);
  a.Append(nullptr);
  ASSERT_EQ(a.GetCount(), 3);
  EXPECT_EQ(a.GetKind(), 1);  // the destination's settings stay
  // The source grows while it is being read, so the copy has to stop at the original 3 points.
  // Point 5 is then the second copy of (2, 2).
  a.Append(&a);               // onto itself: the points twice
  EXPECT_EQ(a.GetCount(), 6);
  EXPECT_EQ(a.GetPoint(5).x, 2.0f);
  // Assign takes over the settings as well as the points, so b becomes kind 1, where Append left
  // the destination's kind alone.
  b.Assign(&a);
  EXPECT_EQ(b.GetCount(), 6);
  EXPECT_EQ(b.GetKind(), 1);
  EXPECT_EQ(b.GetLength(), a.GetLength());
}

// ---------------------------------------------------------------------------
// The table

class PathTableTest : public objtest::InstanceTest {
 protected:
  // The path table is shared by the whole program. Emptying it lets the next test count on its
  // first path getting index 0.
  void TearDown() override {
    Path_FreeAll();
    objtest::InstanceTest::TearDown();
  }
};

TEST_F(PathTableTest, IndicesStayStableAcrossDeletes) {
  const int32_t a = Path_Add(), b = Path_Add(), c = Path_Add();
  EXPECT_EQ(a, 0);
  // The generated name ends in the path's index.
  EXPECT_STREQ(Path_GetName(c), "__newpath2");
  EXPECT_TRUE(Path_Delete(b));
  EXPECT_FALSE(Path_Delete(b));
  // Path_Count counts slots, deleted ones included, so it is the bound for a loop over indices.
  // Path_CountExisting leaves the deleted ones out.
  EXPECT_EQ(Path_Count(), 3);
  EXPECT_EQ(Path_CountExisting(), 2);
  EXPECT_FALSE(Path_Exists(b));
  EXPECT_STREQ(Path_GetName(b), "<undefined>");
  EXPECT_EQ(Path_Add(), 3);  // a deleted slot is never reused
  EXPECT_EQ(Path_Find("__newpath2"), c);
  // Names are matched with regard to case, and the name of a deleted path is no longer found.
  EXPECT_EQ(Path_Find("__NEWPATH2"), -1);
  EXPECT_EQ(Path_Find("__newpath1"), -1);
  std::vector<int32_t> listed;
  Path_ListIndices(&listed);
  EXPECT_EQ(listed, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(Path_Get(-1), nullptr);
  EXPECT_EQ(Path_Get(99), nullptr);
}

TEST_F(PathTableTest, DuplicateAndAssign) {
  const int32_t a = Path_Add();
  Path_Get(a)->AddPoint(0, 0, 100);
  Path_Get(a)->AddPoint(8, 0, 100);
  const int32_t copy = Path_Duplicate(a);
  ASSERT_EQ(copy, 1);
  EXPECT_EQ(Path_Get(copy)->GetCount(), 2);
  EXPECT_EQ(Path_Duplicate(42), -1);

  EXPECT_TRUE(Path_Delete(copy));
  EXPECT_TRUE(Path_Assign(copy, a));  // an empty slot gets a new path
  ASSERT_NE(Path_Get(copy), nullptr);
  // The points lie 8 apart and the path is closed, so the length is 8 out and 8 back.
  EXPECT_FLOAT_EQ(Path_Get(copy)->GetLength(), 16.0f);
  // Index 5 lies past the end of the table. Assigning fills a slot emptied by a delete but doesn't
  // extend the table.
  EXPECT_FALSE(Path_Assign(5, a));
  EXPECT_FALSE(Path_Assign(a, 5));

  EXPECT_FALSE(Path_Assign(a, a));
  EXPECT_TRUE(m_errors.Contains("ERROR: Can not assign a path to itself!")) << m_errors.Text();
  EXPECT_EQ(Path_Get(a)->GetCount(), 2);
}

// ---------------------------------------------------------------------------
// The chunk

struct LoadedPaths {
  GameImage image;
  GameFileError error;
  // Loads the image, then walks its chunks up to the first PATH chunk and returns what Path_Load
  // says. A file without that chunk also gives false, but with no error text set here.
  bool Load(const std::vector<uint8_t>& bytes) {
    if (!image.LoadBytes(bytes.data(), bytes.size(), "paths.win", &error)) return false;
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk))
      if (chunk.Is("PATH")) return Path_Load(image, chunk, &error);
    return false;
  }
};

// Writes a data file holding one path chunk and the string table for its names. The optional
// outputs tell a test where to damage the bytes: dataOffset is the chunk data's place in the file,
// and the layout's entry offsets count from there.
std::vector<uint8_t> BuildPathFile(const PathChunkFields& fields, PathChunkLayout* layout = nullptr,
                                   size_t* dataOffset = nullptr) {
  DataFileWriter w;
  writePathChunk(w, fields, layout);
  w.addStringTable();
  if (dataOffset) *dataOffset = w.chunkDataOffset("PATH");
  return w.build();
}

TEST_F(PathTableTest, ChunkReadsBack) {
  PathChunkFields f;
  PathEntryFields& a = f.add("pth_square");
  a.closed = false;
  a.precision = 11;  // stored as read
  a.points = {{0, 0, 100}, {40, 0, 50}, {40, 30, 100}};
  // An entry without a path still takes up index 1, so pth_smooth has to land on index 2.
  f.addHole();
  PathEntryFields& c = f.add("pth_smooth");
  c.kind = 1;
  c.precision = 30;  // kept as read, subdivided no deeper than 8
  // The points are so far apart that the 4-unit limit never ends the subdivision, which leaves the
  // depth limit of 8 as the one thing bounding it: at most 3 pieces of 255 points and one more,
  // 766 in all.
  c.points = {{0, 0, 100}, {100000, 0, 100}, {100000, 100000, 100}};
  LoadedPaths loaded;
  ASSERT_TRUE(loaded.Load(BuildPathFile(f))) << loaded.error.Text();

  EXPECT_EQ(Path_Count(), 3);
  EXPECT_EQ(Path_CountExisting(), 2);
  EXPECT_EQ(Path_Find("pth_smooth"), 2);
  EXPECT_STREQ(Path_GetName(1), "<undefined>");
  const CPath* p = Path_Get(0);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->GetClosed());
  EXPECT_EQ(p->GetPrecision(), 11);
  EXPECT_EQ(p->GetCount(), 3);
  EXPECT_EQ(p->GetPoint(1).speed, 50.0f);
  EXPECT_FLOAT_EQ(p->GetLength(), 70.0f);
  EXPECT_EQ(Path_Get(2)->GetPrecision(), 30);
  EXPECT_GT(Path_Get(2)->GetComputedCount(), 4);
  EXPECT_LE(Path_Get(2)->GetComputedCount(), 3 * 255 + 1);
  // Paths added at run time come after the chunk's.
  EXPECT_EQ(Path_Add(), 3);
}

TEST_F(PathTableTest, BrokenChunksAreRefusedNamingTheOffset) {
  PathChunkFields f;
  f.add("pth_a").points = {{0, 0, 100}, {1, 1, 100}};
  struct Case {
    const char* name;
    void (*breakIt)(std::vector<uint8_t>& bytes, size_t data, size_t entry);
    const char* expected;
  };
  // Each case overwrites bytes of a little-endian field. Setting the lowest two bytes of the entry
  // count makes it 65535. The other cases set a field's highest byte, so that a small offset or
  // count becomes far larger than the file.
  const Case cases[] = {
      {"count past the chunk",
       [](std::vector<uint8_t>& b, size_t data, size_t) { b[data] = 0xff, b[data + 1] = 0xff; },
       "path chunk lists"},
      {"entry offset past the file",
       [](std::vector<uint8_t>& b, size_t data, size_t) { b[data + 7] = 0x7f; }, "the path entry"},
      {"point count past the file",
       [](std::vector<uint8_t>& b, size_t, size_t entry) { b[entry + 16 + 3] = 0x10; }, "the control points"},
      {"name outside the file",
       [](std::vector<uint8_t>& b, size_t, size_t entry) { b[entry + 3] = 0x7f; }, "name offset"},
  };
  // The file is built afresh for each case, so damage from one doesn't carry over into the next.
  for (const Case& c : cases) {
    PathChunkLayout layout;
    size_t data = 0;
    std::vector<uint8_t> bytes = BuildPathFile(f, &layout, &data);
    c.breakIt(bytes, data, data + layout.entryAt[0]);
    LoadedPaths loaded;
    EXPECT_FALSE(loaded.Load(bytes)) << c.name;
    EXPECT_NE(loaded.error.Text().find(c.expected), std::string::npos) << c.name << ": " << loaded.error.Text();
    EXPECT_NE(loaded.error.Text().find("offset"), std::string::npos) << c.name;
    // A refused chunk must leave the table empty, without paths registered before the error was
    // met.
    EXPECT_EQ(Path_Count(), 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Following a path

class PathFollowTest : public PathTableTest {
 protected:
  void SetUp() override {
    PathTableTest::SetUp();
    ObjectChunkFields f;
    f.add("o_walker").events = {objtest::Ev(EVENT_OTHER, EVENT_OTHER_END_OF_PATH, 0)};
    LoadObjects(f);
    // Records the instances in the order their End of Path events fire. The event was declared
    // with code 0, the number this handler is bound to.
    On(0, [this](CInstance* self, CInstance*) { ends.push_back(self->id); });
    // 0 -> 100 along x, open.
    line = Path_Add();
    Path_Get(line)->SetClosed(false);
    Path_Get(line)->AddPoint(0, 0, 100);
    Path_Get(line)->AddPoint(100, 0, 100);
  }
  std::vector<int32_t> ends;
  int32_t line = -1;
};

TEST_F(PathFollowTest, AbsoluteStartPlacesTheInstanceAndStepsAlong) {
  CInstance* w = Make(0, 50, 50);
  // The arguments after the path are speed, scale, orientation, whether the start is relative, and
  // the end action. Speed is a distance per step: 10 on a path of length 100 moves the position by
  // 0.1.
  w->StartPath(line, 10, 1, 0, false, 0);
  EXPECT_EQ(w->x, 0.0f);
  EXPECT_EQ(w->y, 0.0f);
  EXPECT_FALSE(w->AdvancePath());
  EXPECT_FLOAT_EQ(w->x, 10.0f);
  EXPECT_FLOAT_EQ(w->GetPathPosition(), 0.1f);
  // The motion fields point along the path but hold no speed.
  EXPECT_EQ(w->direction, 0.0f);
  EXPECT_EQ(w->speed, 0.0f);
  EXPECT_EQ(w->hspeed, 0.0f);
}

TEST_F(PathFollowTest, RelativeNegativeSpeedStartsAtTheEndAroundTheOrigin) {
  CInstance* w = Make(0, 200, 300);
  // The instance's place stands for the path's first point even though it starts at position 1.
  // The first step goes to 0.9, which is 200 + 90, so x jumps from 200 to 290.
  w->StartPath(line, -10, 1, 0, true, 0);
  EXPECT_EQ(w->GetPathPosition(), 1.0f);
  EXPECT_EQ(w->x, 200.0f);  // relative: does not move at the start
  w->AdvancePath();
  EXPECT_FLOAT_EQ(w->x, 290.0f);
  EXPECT_FLOAT_EQ(w->y, 300.0f);
}

TEST_F(PathFollowTest, AbsoluteNegativeSpeedStartsOnTheEndPoint) {
  CInstance* w = Make(0, 50, 50);
  w->StartPath(line, -10, 1, 0, false, 0);
  EXPECT_EQ(w->x, 100.0f);
  // The origin belongs to the path's first point, not to the end point where the instance was
  // placed.
  EXPECT_EQ(w->m_pPathTimeline->path_xorigin, 0.0f);
}

TEST_F(PathFollowTest, EndActions) {
  struct Case {
    int32_t action;
    float speed;
    int32_t indexAfter;
    float positionAfter;
    float speedAfter;
    float xAfter;
  };
  // At speed 60 the first step reaches 0.6 and the second would reach 1.2, past the end. The
  // excess isn't carried over: restart gives position 0, not 0.2. An indexAfter of 0 means the
  // instance is still on the path, -1 that it has left it.
  const Case cases[] = {
      {0, 60, -1, 1, 60, 100},   // stop at the end
      {1, 60, 0, 0, 60, 0},      // restart from the beginning
      {2, 60, 0, 0, 60, 100},    // continue: the origin moves by the path's span
      {3, 60, 0, 1, -60, 100},   // reverse
      {7, 60, -1, 1, 60, 100},   // anything else stops at position 1
      {0, -60, -1, 0, -60, 0},   // backwards, stop at the start
  };
  for (const Case& c : cases) {
    CInstance* w = Make(0);
    w->StartPath(line, c.speed, 1, 0, false, c.action);
    w->AdvancePath();
    EXPECT_TRUE(w->AdvancePath()) << c.action;
    EXPECT_EQ(w->GetPathIndex(), c.indexAfter == 0 ? line : -1) << c.action;
    EXPECT_FLOAT_EQ(w->GetPathPosition(), c.positionAfter) << c.action;
    EXPECT_EQ(w->GetPathSpeed(), c.speedAfter) << c.action;
    EXPECT_FLOAT_EQ(w->x, c.xAfter) << c.action;
  }
}

TEST_F(PathFollowTest, ZeroSpeedNeverEndsButOtherActionsEndAtOnce) {
  CInstance* w = Make(0, 30, 30);
  w->StartPath(line, 0, 1, 0, true, 3);
  EXPECT_FALSE(w->AdvancePath());
  EXPECT_EQ(w->x, 30.0f);
  EXPECT_EQ(w->GetPathIndex(), line);
  // Action 9 ends the path at once even without movement, yet AdvancePath returns false, so this
  // ending isn't reported as reaching the end of the path.
  w->StartPath(line, 0, 1, 0, true, 9);
  EXPECT_FALSE(w->AdvancePath());
  EXPECT_EQ(w->GetPathIndex(), -1);
  EXPECT_EQ(w->GetPathPosition(), 1.0f);
}

TEST_F(PathFollowTest, ScaleAndOrientationShapeThePath) {
  CInstance* w = Make(0, 10, 10);
  // The speed is measured on the scaled path, so 20 moves the instance 20 units and the position
  // by 0.1. Up means a smaller y: 10 - 20 = -10.
  w->StartPath(line, 20, 2, 90, true, 0);  // 200 long, pointing up
  w->AdvancePath();
  EXPECT_NEAR(w->x, 10.0f, 1e-4);
  EXPECT_NEAR(w->y, -10.0f, 1e-4);
  EXPECT_FLOAT_EQ(w->direction, 90.0f);
}

TEST_F(PathFollowTest, StartRefusals) {
  CInstance* w = Make(0);
  w->StartPath(line, 5, -1, 0, true, 0);  // negative scale
  EXPECT_EQ(w->GetPathIndex(), -1);
  const int32_t empty = Path_Add();
  w->StartPath(empty, 5, 1, 0, true, 0);  // length 0
  EXPECT_EQ(w->GetPathIndex(), -1);
  w->StartPath(line, 5, 1, 0, true, 0);
  // The speed argument 0 isn't taken over, so the instance keeps the speed 5 of the path it was
  // on.
  w->StartPath(-1, 0, 1, 0, false, 0);  // path_end: only the index changes
  EXPECT_EQ(w->GetPathIndex(), -1);
  EXPECT_EQ(w->GetPathSpeed(), 5.0f);
}

TEST_F(PathFollowTest, ScaleZeroSetThroughTheVariableIsAPathOfNoLength) {
  CInstance* w = Make(0, 40, 40);
  w->SetPathIndex(line);  // as the variable does: scale reads 1
  EXPECT_EQ(w->GetPathScale(), 1.0f);
  w->SetPathSpeed(10);
  // The scaled length is now 100 * 0 = 0. Dividing the speed by it would make the position
  // infinite or NaN and spread to x and y, so the step must leave the instance where it is.
  w->SetPathScale(0);
  EXPECT_FALSE(w->AdvancePath());
  EXPECT_EQ(w->x, 40.0f);
  EXPECT_FALSE(std::isnan(w->x));
  EXPECT_EQ(w->GetPathPosition(), 0.0f);
}

TEST_F(PathFollowTest, DeletedPathIsNotFollowed) {
  CInstance* w = Make(0);
  w->StartPath(line, 10, 1, 0, false, 0);
  Path_Delete(line);
  EXPECT_FALSE(w->AdvancePath());
  // The index goes on naming the deleted slot. As Path_Add never reuses a slot, a path added later
  // can't be followed by accident.
  EXPECT_EQ(w->GetPathIndex(), line);
}

TEST_F(PathFollowTest, MovementPassFiresEndOfPathExceptForInstancesMadeDuringIt) {
  CInstance* w = Make(0);
  CInstance* tail = Make(0);
  // Speed 100 covers the whole path in one step, and action 1 restarts it, so each movement pass
  // ends the path once more.
  w->StartPath(line, 100, 1, 0, false, 1);
  tail->StartPath(line, 100, 1, 0, false, 1);
  CInstance* late = nullptr;
  // Takes the place of the handler from SetUp, so it has to record the id itself. The check on
  // late keeps it from making another instance at each event.
  On(0, [&](CInstance* self, CInstance*) {
    ends.push_back(self->id);
    if (!late) {
      late = Make(0);  // after tail on the active list: the pass reaches it
      late->StartPath(line, 100, 1, 0, false, 1);
    }
  });
  HandleInstanceMovement();
  EXPECT_EQ(ends, (std::vector<int32_t>{w->id, tail->id}));
  ASSERT_NE(late, nullptr);
  // Its path ended (restart put it back at 0), without the event.
  EXPECT_EQ(late->GetPathPosition(), 0.0f);
  EXPECT_EQ(late->GetPathIndex(), line);
  ends.clear();
  // By the second pass the late instance is an ordinary member of the list, so its event fires
  // too, after those of the two older ones.
  HandleInstanceMovement();
  EXPECT_EQ(ends, (std::vector<int32_t>{w->id, tail->id, late->id}));
}

}  // namespace
}  // namespace path_test

// ds_grid: region, disk and grid-region operations, cell arithmetic,
// statistics, resizing, sorting and shuffling.
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>

#include "DsTestSupport.h"

using namespace valuetest;

namespace {

// Rows top to bottom, "/" between rows.
std::string Rows(const CDS_Grid& g) {
  // Separators go in front of each row and cell except the first, so none trails at the end. Show
  // puts strings in quotes, which keeps the number 1 and the string "1" apart in the expected
  // text.
  std::string s;
  for (int32_t y = 0; y < g.m_height; ++y) {
    if (y) s += " / ";
    for (int32_t x = 0; x < g.m_width; ++x) s += (x ? " " : "") + DsTest::Show(g.Get(x, y));
  }
  return s;
}

// A w x h grid whose cell (x, y) holds 10 * y + x.
void Fill(CDS_Grid* g) {
  // The tens digit names the row and the units digit the column, so cell (2, 1) holds 12. After a
  // move or resize, each value still tells where it came from, as long as the grid is at most ten
  // cells wide.
  for (int32_t y = 0; y < g->m_height; ++y)
    for (int32_t x = 0; x < g->m_width; ++x) g->Set(x, y, Num(10 * y + x).get());
}

}  // namespace

TEST_F(DsTest, RegionAndDiskOperations) {
  struct Case {
    const char* name;
    bool disk;
    int32_t op;
    double a, b, c, d;  // region corners, or centre and radius
    double value;
    const char* rows;
  };
  // Corners may come in either order and are clipped: (-5, 2) to (1, 9) leaves columns 0 and 1 of
  // row 2. A disk takes cells whose distance from the centre is at most the radius. With radius 1
  // around (1, 1) the corner cells, about 1.41 away, stay out; with radius 0 around (1.5, 1) the
  // nearest cells are 0.5 away, so none is set.
  const Case cases[] = {
      {"set region", false, DS_GRID_OP_SET, 0, 0, 1, 1, 7, "7 7 0 / 7 7 0 / 0 0 0"},
      {"corners reversed", false, DS_GRID_OP_SET, 1, 1, 0, 0, 7, "7 7 0 / 7 7 0 / 0 0 0"},
      {"clipped region", false, DS_GRID_OP_ADD, -5, 2, 1, 9, 1, "0 0 0 / 0 0 0 / 1 1 0"},
      {"outside", false, DS_GRID_OP_SET, 5, 5, 8, 8, 7, "0 0 0 / 0 0 0 / 0 0 0"},
      {"disk r1", true, DS_GRID_OP_SET, 1, 1, 1, 0, 7, "0 7 0 / 7 7 7 / 0 7 0"},
      {"disk r0", true, DS_GRID_OP_SET, 2, 1, 0, 0, 7, "0 0 0 / 0 0 7 / 0 0 0"},
      {"disk r0 off centre", true, DS_GRID_OP_SET, 1.5, 1, 0, 0, 7, "0 0 0 / 0 0 0 / 0 0 0"},
      {"disk negative radius", true, DS_GRID_OP_SET, 1, 1, -1, 0, 7, "0 0 0 / 0 0 0 / 0 0 0"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh grid, because the expected rows count on untouched cells reading 0.
    CDS_Grid g(3, 3);
    if (c.disk) {
      g.ApplyDisk(c.op, c.a, c.b, c.c, Num(c.value).get());
    } else {
      g.ApplyRegion(c.op, int32_t(c.a), int32_t(c.b), int32_t(c.c), int32_t(c.d), Num(c.value).get());
    }
    EXPECT_EQ(Rows(g), c.rows) << c.name;
  }
  CDS_Grid m(2, 1);
  Fill(&m);
  m.ApplyRegion(DS_GRID_OP_MULTIPLY, 0, 0, 1, 0, Num(3).get());
  EXPECT_EQ(Rows(m), "0 3");
}

// Regions whose corners lie anywhere in the int32 range cover the cells they
// reach and nothing else, on a grid with cells and on grids with none, whatever
// sides those were given (the sanitizer build sees any overflow on the way).
TEST_F(DsTest, RegionsAtTheInt32EdgesCoverOnlyTheGridsCells) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  struct Region {
    const char* name;
    int32_t x1, y1, x2, y2;
    int cells;    // cells covered of the 3 x 2 grid "1 2 3 / 11 12 13"
    double sum;   // their sum
    bool last;    // whether the last cell (13) is among them
  };
  // The six cells add up to 42. In "the top row to the right edge of the plane" the clipped region
  // is columns 1 and 2 of row 0, so two cells with the sum 2 + 3 = 5.
  const Region regions[] = {
      {"the whole int32 plane", kMin, kMin, kMax, kMax, 6, 42, true},
      {"the plane, corners reversed", kMax, kMax, kMin, kMin, 6, 42, true},
      {"from -1 to the first cell", -1, -1, 0, 0, 1, 1, false},
      {"a column from the most negative row", 0, kMin, 0, 0, 1, 1, false},
      {"the top row to the right edge of the plane", 1, kMin, kMax, 0, 2, 5, false},
      {"the last cell alone", 2, 1, 2, 1, 1, 13, true},
      {"right of the grid to the edge of the plane", kMax, 0, 3, 1, 0, 0, false},
      {"past the grid's size", 100, 100, kMax, kMax, 0, 0, false},
      {"left of the grid", kMin, 1, -1, 1, 0, 0, false},
      {"a line of zero width left of it", -1, 0, -1, 1, 0, 0, false},
  };
  for (const Region& r : regions) {
    SCOPED_TRACE(r.name);
    CDS_Grid g(3, 2);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) g.Set(x, y, Num(1 + 10 * y + x).get());
    Value out;
    g.GetSum(&out.v, r.x1, r.y1, r.x2, r.y2);
    EXPECT_EQ(out.v.val, r.sum);
    // A region without cells must give a mean of 0, not a division by zero.
    g.GetMean(&out.v, r.x1, r.y1, r.x2, r.y2);
    EXPECT_EQ(out.v.val, r.cells ? r.sum / r.cells : 0.0);
    g.ValueExists(&out.v, r.x1, r.y1, r.x2, r.y2, Num(13).get());
    EXPECT_EQ(out.v.val, r.last ? 1.0 : 0.0);
    // Adding 100 and then summing the whole grid counts the cells written: two covered cells give
    // 242. A cell missed, hit twice or touched outside the region would change the total.
    g.ApplyRegion(DS_GRID_OP_ADD, r.x1, r.y1, r.x2, r.y2, Num(100).get());
    g.GetSum(&out.v, 0, 0, 2, 1);
    EXPECT_EQ(out.v.val, 42 + 100.0 * r.cells);
    // The region's cells copied to the corner of a grid of their size: all
    // of them; placed at the far ends of the plane: none.
    CDS_Grid copy(3, 2);
    // The first covered source cell has to land at (0, 0), not the requested corner. For the whole
    // plane that corner is INT32_MIN, yet all six cells must arrive, giving 42 + 600 = 642.
    copy.ApplyGridRegion(DS_GRID_OP_SET, &g, r.x1, r.y1, r.x2, r.y2, 0, 0);
    copy.GetSum(&out.v, 0, 0, 2, 1);
    EXPECT_EQ(out.v.val, r.sum + 100.0 * r.cells);
    CDS_Grid far(3, 2);
    far.ApplyGridRegion(DS_GRID_OP_SET, &g, r.x1, r.y1, r.x2, r.y2, kMax, kMin);
    far.ApplyGridRegion(DS_GRID_OP_SET, &g, r.x1, r.y1, r.x2, r.y2, kMin, kMax);
    far.GetSum(&out.v, 0, 0, 2, 1);
    EXPECT_EQ(out.v.val, 0.0);
  }
  // Grids without cells: every region, disk and grid region covers nothing.
  const std::pair<int32_t, int32_t> empty[] = {{0, 5}, {kMax, 0}, {kMin, kMin}, {-1, 3}, {5, kMin}};
  CDS_Grid cells(3, 2);
  cells.SetAll(Num(1).get());
  for (const auto& [width, height] : empty) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    CDS_Grid g(width, height);
    for (const Region& r : regions) {
      // GetMax and GetMin write nothing when no cell is covered, so they must run before GetSum,
      // which overwrites the marker with 0. ValueX reports -1 for not found, even when looking for
      // 0.
      Value out = Str("keep");
      g.GetMax(&out.v, r.x1, r.y1, r.x2, r.y2);
      g.GetMin(&out.v, r.x1, r.y1, r.x2, r.y2);
      EXPECT_EQ(Show(out.get()), "\"keep\"");
      g.GetSum(&out.v, r.x1, r.y1, r.x2, r.y2);
      EXPECT_EQ(out.v.val, 0.0);
      g.ValueX(&out.v, r.x1, r.y1, r.x2, r.y2, Num(0).get());
      EXPECT_EQ(out.v.val, -1.0);
      g.ApplyRegion(DS_GRID_OP_SET, r.x1, r.y1, r.x2, r.y2, Num(1).get());
      g.ApplyGridRegion(DS_GRID_OP_SET, &cells, r.x1, r.y1, r.x2, r.y2, r.x2, r.y2);
      cells.ApplyGridRegion(DS_GRID_OP_ADD, &g, r.x1, r.y1, r.x2, r.y2, r.x1, r.y1);
      // The conversion to double comes before abs, since the absolute value of INT32_MIN does not
      // fit in an int32.
      g.GetDiskSum(&out.v, r.x1, r.y1, std::abs(double(r.x2)));
      EXPECT_EQ(out.v.val, 0.0);
    }
    EXPECT_EQ(g.m_pCells, nullptr);
  }
  // The grid still holds its six ones, so using the empty grids as a source added nothing to it.
  Value total;
  cells.GetSum(&total.v, 0, 0, 2, 1);
  EXPECT_EQ(total.v.val, 6.0);
}

TEST_F(DsTest, CellArithmeticByKind) {
  struct Case {
    const char* name;
    int32_t op;
    Value cell, value;
    const char* result;
  };
  TGObjectBase* s = NewStruct();
  // Two strings are joined with the cell first. When adding a string and a number, or a number to
  // a struct, the argument replaces the cell. A bool counts as a number, and multiplying leaves a
  // string cell as it was.
  const Case cases[] = {
      {"string + string", DS_GRID_OP_ADD, Str("b"), Str("a"), "\"ba\""},
      {"string cell + number", DS_GRID_OP_ADD, Str("b"), Num(5), "5"},
      {"number cell + string", DS_GRID_OP_ADD, Num(5), Str("a"), "\"a\""},
      {"struct cell + number", DS_GRID_OP_ADD, ObjectValue(s), Num(1), "1"},
      {"number + bool", DS_GRID_OP_ADD, Num(2), Bool(1), "3"},
      {"string * number", DS_GRID_OP_MULTIPLY, Str("b"), Num(2), "\"b\""},
      {"int32 * number", DS_GRID_OP_MULTIPLY, I32(3), Num(2), "6"},
      {"marked number + 1", DS_GRID_OP_ADD, Marked(4, DS_MARK_MAP), Num(1), "5"},
  };
  for (const Case& c : cases) {
    CDS_Grid g(1, 1);
    g.Set(0, 0, c.cell.get());
    g.SetCell(0, c.op, 0, 0, c.value.get());
    EXPECT_EQ(Show(g.Get(0, 0)), c.result) << c.name;
    EXPECT_EQ(g.Get(0, 0)->kind & (DS_MARK_MAP | DS_MARK_LIST), 0u) << c.name;
  }
  CDS_Grid g(2, 2);
  // Column 2 is one past the end of a grid two wide. The first argument serves as the grid number
  // in the message.
  g.SetCell(3, DS_GRID_OP_SET, 2, 0, Num(1).get());
  EXPECT_TRUE(m_errors.Contains("Grid 3, index out of bounds writing [2,0] - size is [2,2]\n"));
}

TEST_F(DsTest, StatisticsAndSearches) {
  CDS_Grid g(3, 1);
  g.Set(0, 0, Num(3).get());
  g.Set(1, 0, Num(7).get());
  g.Set(2, 0, Num(7.0000000001).get());
  Value r;
  g.GetMax(&r.v, 0, 0, 2, 0);
  // The last cell is larger by 1e-10, yet the exact 7.0 is returned, so values this close compare
  // as equal and the earlier one stays.
  EXPECT_EQ(r.v.val, 7.0);  // the first of the equal maxima
  g.GetMin(&r.v, 2, 0, 0, 0);
  EXPECT_EQ(Show(r.get()), "3");
  g.ValueX(&r.v, 0, 0, 2, 0, Num(7).get());
  EXPECT_EQ(Show(r.get()), "1");
  g.ValueY(&r.v, 0, 0, 2, 0, Num(8).get());
  EXPECT_EQ(Show(r.get()), "-1");
  g.DiskValueExists(&r.v, 0, 0, 1, Num(7).get());
  EXPECT_EQ(Show(r.get()), "1");

  // With a string in cell 0 the mean is 14 / 2, as the string is left out of the count too, while
  // the region sum is 12 + 7 + 7 = 26. The disk sum covers the same three cells but skips the
  // string and gives 14.
  g.Set(0, 0, Str("12").get());
  g.GetMean(&r.v, 0, 0, 2, 0);
  EXPECT_NEAR(r.v.val, 7.0, 1e-6);  // strings ignored
  g.GetSum(&r.v, 0, 0, 2, 0);
  EXPECT_NEAR(r.v.val, 26.0, 1e-6);  // "12" read as a number argument
  g.GetDiskSum(&r.v, 1, 0, 1);
  EXPECT_NEAR(r.v.val, 14.0, 1e-6);

  m_errors.Clear();
  g.GetMax(&r.v, 0, 0, 2, 0);
  EXPECT_TRUE(m_errors.Contains("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values"));
  g_DsGridMixedWarning = false;
  m_errors.Clear();
  g.GetDiskMin(&r.v, 1, 0, 1);
  EXPECT_EQ(m_errors.Text(), "");

  Value untouched = Str("keep");
  g.GetMax(&untouched.v, 5, 5, 6, 6);  // covers no cell: nothing written
  EXPECT_EQ(Show(untouched.get()), "\"keep\"");
}

TEST_F(DsTest, ResizeKeepsTheOverlapAndReleasesTheRest) {
  CDS_Grid g(3, 3);
  Fill(&g);
  Value text = Str("col2");
  g.Set(2, 1, text.get());
  // One reference belongs to the local value and one to the cell. Narrowing the grid to two
  // columns drops the cell and must release its reference, leaving 1.
  EXPECT_EQ(text.v.pRefString->RefCount(), 2);
  g.Resize(2, 4);
  EXPECT_EQ(Rows(g), "0 1 / 10 11 / 20 21 / 0 0");
  EXPECT_EQ(text.v.pRefString->RefCount(), 1);
  g.SetSize(0, 5);
  EXPECT_EQ(g.Get(0, 0), nullptr);
  g.ApplyRegion(DS_GRID_OP_SET, 0, 0, 9, 9, Num(1).get());  // no cells: nothing
}

TEST_F(DsTest, GridRegionCopiesIncludingOverlaps) {
  struct Case {
    const char* name;
    int32_t x1, y1, x2, y2, xpos, ypos;
  };
  const Case cases[] = {
      {"right by one", 0, 0, 2, 2, 1, 0},
      {"left by one", 1, 0, 3, 3, 0, 0},
      {"down and right", 0, 0, 2, 2, 1, 1},
      {"up and left", 1, 1, 3, 3, 0, 0},
      {"negative position", 0, 0, 3, 3, -1, -2},
      {"off the grid", 0, 0, 3, 3, 20, 0},
  };
  // The grid is copied onto itself and compared with a copy from an untouched duplicate. Moving
  // right by one in plain left-to-right order would read cells already overwritten, turning 0 1 2
  // 3 into 0 0 0 0 instead of 0 0 1 2.
  for (const Case& c : cases) {
    CDS_Grid g(4, 4), copy(4, 4), separate(4, 4);
    Fill(&g);
    Fill(&separate);
    copy.CopyFrom(&g);
    g.ApplyGridRegion(DS_GRID_OP_SET, &g, c.x1, c.y1, c.x2, c.y2, c.xpos, c.ypos);
    separate.ApplyGridRegion(DS_GRID_OP_SET, &copy, c.x1, c.y1, c.x2, c.y2, c.xpos, c.ypos);
    EXPECT_EQ(Rows(g), Rows(separate)) << c.name;
  }
  CDS_Grid g(10, 10), src(10, 10);
  src.SetAll(Num(1).get());
  g.ApplyGridRegion(DS_GRID_OP_SET, &src, 0, 0, 9, 9, 20, 0);
  g.ApplyGridRegion(DS_GRID_OP_ADD, &src, 0, 0, 9, 1, 0, 3);
  Value r;
  g.GetSum(&r.v, 0, 0, 9, 9);
  // Two rows of ten ones make 20, so the earlier copy to column 20 wrote nothing. The next sum
  // shows that they all lie in rows 3 and 4.
  EXPECT_EQ(r.v.val, 20.0);
  g.GetSum(&r.v, 0, 3, 9, 4);
  EXPECT_EQ(r.v.val, 20.0);
}

TEST_F(DsTest, SortRowsAndShuffleCells) {
  // Column 0 holds the sort keys and column 1 the original row number, which shows that whole rows
  // move together. The second argument of Sort picks ascending with 1 and descending with -1.
  CDS_Grid g(2, 3);
  const double keys[] = {2, 3, 1};
  for (int y = 0; y < 3; ++y) {
    g.Set(0, y, Num(keys[y]).get());
    g.Set(1, y, Str(std::to_string(y).c_str()).get());
  }
  g.Sort(0, 1);
  EXPECT_EQ(Rows(g), "1 \"2\" / 2 \"0\" / 3 \"1\"");
  g.Sort(0, -1);
  EXPECT_EQ(Rows(g), "3 \"1\" / 2 \"0\" / 1 \"2\"");
  g.Sort(5, 1);  // no such column
  EXPECT_EQ(Rows(g), "3 \"1\" / 2 \"0\" / 1 \"2\"");

  // The order after a shuffle cannot be predicted, so the test counts each shown value before and
  // after. A lost or doubled cell would make the counts differ.
  std::map<std::string, int> before, after;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) ++before[Show(g.Get(x, y))];
  g.Shuffle();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) ++after[Show(g.Get(x, y))];
  EXPECT_EQ(before, after);
}

TEST_F(DsTest, GridProxyFromCopiedCells) {
  CDS_Grid a(2, 2), b(2, 2);
  EXPECT_EQ(a.m_pProxy, nullptr);
  // Storing an array is what gives the grid its proxy. It sits at (0, 0), outside the single cell
  // (1, 1) copied to the other grid below.
  a.Set(0, 0, ArrayOf({Num(1)}).get());
  ASSERT_NE(a.m_pProxy, nullptr);
  b.ApplyGridRegion(DS_GRID_OP_SET, &a, 1, 1, 1, 1, 0, 0);  // copies no array, still gets a proxy
  EXPECT_NE(b.m_pProxy, nullptr);
  a.Free();
  EXPECT_EQ(a.m_pProxy, nullptr);
  EXPECT_EQ(a.m_width, 0);
}

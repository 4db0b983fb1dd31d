// ds_grid: a width x height array of values, cell (x, y) at x + y * width.
//
// Regions are clipped to the grid once before their loops; every loop over
// a region or a disk visits x in the outer loop and y in the inner one, so
// "first" always means first in that order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Random.h"
#include "Code/Code_Convert.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"

// Checked only in FinishExtreme; clearing it silences the message and leaves the chosen value the
// same.
bool g_DsGridMixedWarning = true;

namespace {

struct Box {
  int64_t x0, x1, y0, y1;  // inclusive; empty when x0 > x1 or y0 > y1
};

// In 64 bits: a grid without cells keeps whatever sides it was given, and
// side - 1 of the most negative one lies outside the int32 range.
Box RegionBox(const CDS_Grid* g, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Box b;
  // The corners may come in either order. In a grid 10 wide, x1 = 12 and x2 = 3 give columns 3 to
  // 9; a region wholly left of the grid, -5 to -2, gives 0 to -2, which is empty.
  b.x0 = std::max(0, std::min(x1, x2));
  b.x1 = std::min<int64_t>(int64_t(g->m_width) - 1, std::max(x1, x2));
  b.y0 = std::max(0, std::min(y1, y2));
  b.y1 = std::min<int64_t>(int64_t(g->m_height) - 1, std::max(y1, y2));
  return b;
}

// The bounding box of a disk, clipped; empty for NaN input.
Box DiskBox(const CDS_Grid* g, double xc, double yc, double r) {
  // Starts out empty, so the early return below makes ForRegion visit nothing.
  Box b{0, -1, 0, -1};
  // Clipping happens while the numbers are still doubles, because converting a double outside the
  // int64 range is undefined. With width 10, xc = 2.5 and r = 1 the columns are 1 to 4; InDisk
  // then drops 1 and 4, which lie 1.5 away.
  const double lx = std::max(0.0, std::floor(xc - r));
  const double hx = std::min(double(g->m_width) - 1.0, std::ceil(xc + r));
  const double ly = std::max(0.0, std::floor(yc - r));
  const double hy = std::min(double(g->m_height) - 1.0, std::ceil(yc + r));
  if (!(lx <= hx) || !(ly <= hy)) return b;  // also false for NaN
  b.x0 = int64_t(lx);
  b.x1 = int64_t(hx);
  b.y0 = int64_t(ly);
  b.y1 = int64_t(hy);
  return b;
}

// Tests the cell's integer coordinate as a point, with the rim included. Centre (1.5, 1.5) and
// radius 1 select (1,1), (1,2), (2,1) and (2,2). A NaN in the centre or radius makes the
// comparison false, so no cell passes.
inline bool InDisk(int32_t x, int32_t y, double xc, double yc, double r) {
  const double dx = x - xc;
  const double dy = y - yc;
  return dx * dx + dy * dy <= r * r;
}

// Calls fn(x, y, cell) over a region; fn returns false to stop.
template <typename Fn>
void ForRegion(const CDS_Grid* g, const Box& b, Fn fn) {
  // A grid can have a nonzero side and still no cells, so the pointer is checked before any
  // indexing.
  if (!g->m_pCells) return;
  for (int64_t x = b.x0; x <= b.x1; ++x) {
    for (int64_t y = b.y0; y <= b.y1; ++y) {
      if (!fn(int32_t(x), int32_t(y), &g->m_pCells[x + y * g->m_width])) return;
    }
  }
}

// Scans the clipped bounding box and passes on just the cells inside the disk. A cell outside it
// answers true, which keeps the scan going, while a false from fn still ends it.
template <typename Fn>
void ForDisk(const CDS_Grid* g, double xc, double yc, double r, Fn fn) {
  const Box b = DiskBox(g, xc, yc, r);
  ForRegion(g, b, [&](int32_t x, int32_t y, RValue* cell) { return InDisk(x, y, xc, yc, r) ? fn(x, y, cell) : true; });
}

// Reads a value as a number without changing it. A kind other than plain real is converted through
// a local struct copy with the bits outside KIND_MASK cleared; that copy is not freed, since the
// payload still belongs to v.
inline double PlainReal(const RValue* v) {
  if (v->kind == VALUE_REAL) return v->val;
  RValue plain = *v;
  plain.kind &= KIND_MASK;
  return RValue_ToReal(&plain);
}

// A private copy of a value for the length of an operation (the value may be
// one of the cells being written).
struct HeldValue {
  RValue v;
  explicit HeldValue(const RValue* source) { RValue_InitCopy(&v, source); }
  ~HeldValue() { RValue_Free(&v); }
  // Two holders sharing one v would both free it in their destructors.
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;
};

// The best cell by comparison: max takes a later cell when Compare(best,
// cell) is negative, min when it is positive; ties keep the earlier cell.
struct Extreme {
  // Points into the grid rather than at a copy, so the cells must stay unchanged until
  // FinishExtreme has assigned the result.
  const RValue* best = nullptr;
  bool mixed = false;
  bool wantMax;
  explicit Extreme(bool max) : wantMax(max) {}
  bool operator()(int32_t, int32_t, RValue* cell) {
    if (!best) {
      best = cell;
      return true;
    }
    // Comparing with best alone is enough to detect a mix: best is one of the earlier cells, and
    // the first cell to break their common type therefore differs from best too.
    if ((best->kind == VALUE_STRING) != (cell->kind == VALUE_STRING)) mixed = true;
    const int32_t c = Ds_Compare(best, cell);
    if (wantMax ? c < 0 : c > 0) best = cell;
    return true;
  }
};

// When the scan met no cell, result is left as it was, so a caller that needs a default must set
// it beforehand.
void FinishExtreme(const Extreme& e, RValue* result, const char* warning) {
  if (!e.best) return;
  if (e.mixed && g_DsGridMixedWarning) g_pOutputConsole->Output("%s", warning);
  RValue_Assign(result, e.best);
}

const char* const kMaxWarning = "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n";
const char* const kMinWarning = "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n";
const char* const kDiskMinWarning =
    "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n";

}  // namespace

// The members start out empty because SetSize releases whatever block and cells they describe.
CDS_Grid::CDS_Grid(int32_t width, int32_t height) : m_pCells(nullptr), m_width(0), m_height(0), m_pProxy(nullptr) {
  SetSize(width, height);
}

CDS_Grid::~CDS_Grid() { Free(); }

// Discards the contents; Resize is the one that keeps them. The outcome is a zeroed block of the
// new size, a grid without cells that keeps the given sides if one is zero or negative, or a 0 x 0
// grid with a message if the cells cannot be held.
void CDS_Grid::SetSize(int32_t width, int32_t height) {
  if (m_pCells && m_width > 0 && m_height > 0) {
    const int64_t n = int64_t(m_width) * m_height;
    // Values are released before the block changes size, since shrinking would lose the cells past
    // the new end and the memset below overwrites the rest without freeing anything.
    for (int64_t i = 0; i < n; ++i) {
      RValue_Free(&m_pCells[i]);
      RValue_InitUndefined(&m_pCells[i]);
    }
  }
  if (width <= 0 || height <= 0) {
    MemFree(m_pCells);
    m_pCells = nullptr;
    m_width = width;
    m_height = height;
    return;
  }
  const int64_t n = int64_t(width) * height;
  void* cells = nullptr;
  // The count is a 64-bit product, so it cannot wrap before this test. 65536 x 32768 is
  // 2147483648, one above the limit, and takes the failure path without trying to allocate.
  if (n <= int64_t(INT32_MAX)) cells = MemRealloc(m_pCells, sizeof(RValue) * size_t(n));
  if (!cells) {
    g_pOutputConsole->Output("ds_grid: cannot hold %d x %d cells\n", width, height);
    MemFree(m_pCells);
    m_pCells = nullptr;
    m_width = 0;
    m_height = 0;
    return;
  }
  m_pCells = static_cast<RValue*>(cells);
  std::memset(static_cast<void*>(m_pCells), 0, sizeof(RValue) * size_t(n));
  m_width = width;
  m_height = height;
}

// Sets the old block aside so that SetSize builds a fresh one, copies the shared top-left part,
// then releases the old values. Going from 4 x 3 to 2 x 5 keeps 2 x 3 = 6 cells and leaves the
// other 4 zeroed.
void CDS_Grid::Resize(int32_t width, int32_t height) {
  RValue* old = m_pCells;
  const int32_t oldWidth = m_width;
  const int32_t oldHeight = m_height;
  m_pCells = nullptr;
  m_width = 0;
  m_height = 0;
  SetSize(width, height);
  if (!old) return;
  // Uses the sides SetSize really set: after a failed allocation they are 0, so nothing is copied,
  // yet the old block is still released below.
  const int32_t keepW = std::min(oldWidth, m_width);
  const int32_t keepH = std::min(oldHeight, m_height);
  for (int32_t x = 0; x < keepW; ++x) {
    // The old block is indexed with the old width; using the new one would read from the wrong
    // rows.
    for (int32_t y = 0; y < keepH; ++y) Set(x, y, &old[x + int64_t(y) * oldWidth]);
  }
  if (oldWidth > 0 && oldHeight > 0) {
    const int64_t n = int64_t(oldWidth) * oldHeight;
    for (int64_t i = 0; i < n; ++i) RValue_Free(&old[i]);
  }
  MemFree(old);
}

void CDS_Grid::SetAll(const RValue* value) {
  if (!m_pCells || m_width <= 0 || m_height <= 0) return;
  HeldValue held(value);
  const int64_t n = int64_t(m_width) * m_height;
  for (int64_t i = 0; i < n; ++i) Ds_StoreValue(&m_pProxy, DS_TYPE_GRID, this, &m_pCells[i], &held.v);
}

void CDS_Grid::CopyFrom(const CDS_Grid* source) {
  // Copying a grid onto itself must stop here, because SetSize would wipe the cells about to be
  // read.
  if (!source || source == this) return;
  SetSize(source->m_width, source->m_height);
  if (source->m_pProxy) DsProxy_Ensure(&m_pProxy, DS_TYPE_GRID, this);
  // If SetSize could not hold the cells, this grid is now 0 x 0 and no longer matches the source,
  // so the copy ends with an empty grid.
  if (!m_pCells || !source->m_pCells || m_width != source->m_width || m_height != source->m_height) return;
  const int64_t n = int64_t(m_width) * m_height;
  for (int64_t i = 0; i < n; ++i) Ds_StoreValue(&m_pProxy, DS_TYPE_GRID, this, &m_pCells[i], &source->m_pCells[i]);
}

// Resets the pointer and sides as well as releasing the values, so the destructor finds no cells
// left to release after an explicit call.
void CDS_Grid::Free() {
  if (m_pCells && m_width > 0 && m_height > 0) {
    const int64_t n = int64_t(m_width) * m_height;
    for (int64_t i = 0; i < n; ++i) {
      RValue_Free(&m_pCells[i]);
      RValue_InitUndefined(&m_pCells[i]);
    }
  }
  MemFree(m_pCells);
  m_pCells = nullptr;
  m_width = 0;
  m_height = 0;
  DsProxy_Detach(&m_pProxy);
}

// Returns null outside the grid. The pointer refers to the live array, so SetSize, Resize or Free
// makes it stale, and Sort or Shuffle may put another value behind it.
RValue* CDS_Grid::Get(int32_t x, int32_t y) const {
  if (!m_pCells || x < 0 || y < 0 || x >= m_width || y >= m_height) return nullptr;
  return &m_pCells[x + int64_t(y) * m_width];
}

// Reports a bad position only through its return value; SetCell is the variant that prints a
// message.
bool CDS_Grid::Set(int32_t x, int32_t y, const RValue* value) {
  RValue* cell = Get(x, y);
  if (!cell) return false;
  Ds_StoreValue(&m_pProxy, DS_TYPE_GRID, this, cell, value);
  return true;
}

// Changes one cell of this grid; an unknown op leaves it alone. The callers here pass a held copy,
// so value stays valid even when it came from the cell being written.
void CDS_Grid::ApplyOp(int32_t op, RValue* cell, const RValue* value) {
  switch (op) {
    case DS_GRID_OP_SET: Ds_StoreValue(&m_pProxy, DS_TYPE_GRID, this, cell, value); return;
    // Two strings are joined, two numbers are added, and any other pairing with a string or object
    // replaces the cell with value. So "ab" plus "cd" gives "abcd", 2 plus 3 gives 5, and "ab"
    // plus 5 gives 5.
    case DS_GRID_OP_ADD: {
      if (cell->kind == VALUE_STRING && value->kind == VALUE_STRING) {
        // The joined text is not limited in length.
        std::string joined = RValue_GetCString(cell);
        joined += RValue_GetCString(value);
        RValue_SetString(cell, joined.c_str());
        return;
      }
      if (RValue_GetKind(cell) == VALUE_OBJECT || RValue_GetKind(value) == VALUE_OBJECT ||
          cell->kind == VALUE_STRING || value->kind == VALUE_STRING) {
        Ds_StoreValue(&m_pProxy, DS_TYPE_GRID, this, cell, value);
        return;
      }
      // The sum is taken before the cell is freed, since the cell is one of its operands.
      const double sum = PlainReal(value) + PlainReal(cell);
      RValue_Free(cell);
      RValue_InitReal(cell, sum);
      return;
    }
    case DS_GRID_OP_MULTIPLY: {
      // A string on either side leaves the cell as it is, unlike add, which would join or replace.
      if (cell->kind == VALUE_STRING || value->kind == VALUE_STRING) return;
      const double product = PlainReal(value) * PlainReal(cell);
      RValue_Free(cell);
      RValue_InitReal(cell, product);
      return;
    }
    default: return;
  }
}

void CDS_Grid::SetCell(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* value) {
  RValue* cell = Get(x, y);
  if (!cell) {
    g_pOutputConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y,
                             m_width, m_height);
    return;
  }
  HeldValue held(value);
  ApplyOp(op, cell, &held.v);
}

void CDS_Grid::ApplyRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  // Held once for the whole region. Adding the first cell of a region holding 2 and 5 to that
  // region gives 4 and 7; reading the live cell each time would give 4 and 9.
  HeldValue held(value);
  ForRegion(this, RegionBox(this, x1, y1, x2, y2), [&](int32_t, int32_t, RValue* cell) {
    ApplyOp(op, cell, &held.v);
    return true;
  });
}

void CDS_Grid::ApplyDisk(int32_t op, double xc, double yc, double r, const RValue* value) {
  HeldValue held(value);
  ForDisk(this, xc, yc, r, [&](int32_t, int32_t, RValue* cell) {
    ApplyOp(op, cell, &held.v);
    return true;
  });
}

// Applies op from a source rectangle to cells of this grid starting at (xpos, ypos), trimming the
// source range until both ends fit. With source width 10, own width 5, x1 = 2, x2 = 8 and xpos =
// -1, sx0 becomes 3 and sx1 drops from 8 to 7, so columns 3 to 7 land on 0 to 4.
void CDS_Grid::ApplyGridRegion(int32_t op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                               int32_t xpos, int32_t ypos) {
  if (!source) return;
  int64_t sx0 = std::max<int64_t>(0, std::min(x1, x2)) + (xpos < 0 ? -int64_t(xpos) : 0);
  int64_t sx1 = std::min<int64_t>(int64_t(source->m_width) - 1, std::max(x1, x2));
  const int64_t dx0 = std::max<int64_t>(0, xpos);
  if (dx0 - sx0 + sx1 > int64_t(m_width) - 1) sx1 = int64_t(m_width) - 1 - (dx0 - sx0);
  int64_t sy0 = std::max<int64_t>(0, std::min(y1, y2)) + (ypos < 0 ? -int64_t(ypos) : 0);
  int64_t sy1 = std::min<int64_t>(int64_t(source->m_height) - 1, std::max(y1, y2));
  const int64_t dy0 = std::max<int64_t>(0, ypos);
  if (dy0 - sy0 + sy1 > int64_t(m_height) - 1) sy1 = int64_t(m_height) - 1 - (dy0 - sy0);
  // Comes before the empty test, so this grid gets its proxy even when clipping leaves nothing to
  // copy.
  if (source->m_pProxy) DsProxy_Ensure(&m_pProxy, DS_TYPE_GRID, this);
  if (sx0 > sx1 || sy0 > sy1) return;

  // Overlapping copies within one grid read every source cell before it is
  // overwritten: walk away from the direction of the shift.
  const bool xDown = dx0 > sx0;
  // The row direction matters when the columns do not shift. If they do, the outer loop has
  // already read a whole column before it is written: moving columns 0 to 2 onto 1 to 3 goes 2 to
  // 3, 1 to 2, 0 to 1.
  const bool yDown = dy0 > sy0;
  for (int64_t i = 0; i <= sx1 - sx0; ++i) {
    const int64_t sx = xDown ? sx1 - i : sx0 + i;
    for (int64_t j = 0; j <= sy1 - sy0; ++j) {
      const int64_t sy = yDown ? sy1 - j : sy0 + j;
      const int64_t dx = sx + dx0 - sx0;
      const int64_t dy = sy + dy0 - sy0;
      if (sx < 0 || sy < 0 || sx >= source->m_width || sy >= source->m_height) continue;
      if (dx < 0 || dy < 0 || dx >= m_width || dy >= m_height) continue;
      RValue* from = source->Get(int32_t(sx), int32_t(sy));
      RValue* to = Get(int32_t(dx), int32_t(dy));
      if (!from || !to) continue;
      // Setting a cell to itself changes nothing, but adding it to itself must still run: 3
      // becomes 6.
      if (from == to && op == DS_GRID_OP_SET) continue;
      HeldValue held(from);
      ApplyOp(op, to, &held.v);
    }
  }
}

// ---------------------------------------------------------------------------
// Statistics and searches.

void CDS_Grid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  Extreme e(true);
  // ForRegion takes its callback by value, so std::ref is needed here and in the other scans;
  // without it a copy would collect the findings and e would stay empty.
  ForRegion(this, RegionBox(this, x1, y1, x2, y2), std::ref(e));
  FinishExtreme(e, result, kMaxWarning);
}

void CDS_Grid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  Extreme e(false);
  ForRegion(this, RegionBox(this, x1, y1, x2, y2), std::ref(e));
  FinishExtreme(e, result, kMinWarning);
}

void CDS_Grid::GetDiskMax(RValue* result, double xc, double yc, double r) const {
  Extreme e(true);
  ForDisk(this, xc, yc, r, std::ref(e));
  FinishExtreme(e, result, kMaxWarning);
}

void CDS_Grid::GetDiskMin(RValue* result, double xc, double yc, double r) const {
  Extreme e(false);
  ForDisk(this, xc, yc, r, std::ref(e));
  FinishExtreme(e, result, kDiskMinWarning);
}

namespace {

// Cells of any other kind are left out of both the sum and the count, so they do not pull a mean
// towards zero: 2, "x" and 4 give sum 6, count 2 and mean 3.
struct PlainNumbers {
  double sum = 0.0;
  int64_t count = 0;
  bool operator()(int32_t, int32_t, RValue* cell) {
    if (cell->kind == VALUE_REAL) {
      sum += cell->val;
      ++count;
    }
    return true;
  }
};

}  // namespace

void CDS_Grid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  PlainNumbers p;
  ForRegion(this, RegionBox(this, x1, y1, x2, y2), std::ref(p));
  // With no plain real in the region the mean is 0, which also avoids dividing by zero.
  RValue_SetReal(result, p.count ? p.sum / double(p.count) : 0.0);
}

void CDS_Grid::GetDiskMean(RValue* result, double xc, double yc, double r) const {
  PlainNumbers p;
  ForDisk(this, xc, yc, r, std::ref(p));
  RValue_SetReal(result, p.count ? p.sum / double(p.count) : 0.0);
}

// Converts each cell in the region with Arg_GetReal instead of skipping those that are not plain
// reals, so its total can differ from GetDiskSum over the same cells.
void CDS_Grid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  double sum = 0.0;
  ForRegion(this, RegionBox(this, x1, y1, x2, y2), [&](int32_t, int32_t, RValue* cell) {
    RValue plain = *cell;
    // The flag bits are cleared on a local copy; the cell keeps its own kind.
    plain.kind &= KIND_MASK;
    sum += Arg_GetReal(&plain, 0);
    return true;
  });
  RValue_SetReal(result, sum);
}

void CDS_Grid::GetDiskSum(RValue* result, double xc, double yc, double r) const {
  PlainNumbers p;
  ForDisk(this, xc, yc, r, std::ref(p));
  RValue_SetReal(result, p.sum);
}

namespace {

// Stops the scan at the first match and keeps its position, or -1, -1 if there is none. With
// matches at (1,5) and (2,0) it reports (1,5), because x is the outer loop. The wanted value is
// not held, as these scans write no cells.
struct FirstEqual {
  const RValue* wanted;
  int32_t x = -1;
  int32_t y = -1;
  explicit FirstEqual(const RValue* v) : wanted(v) {}
  bool operator()(int32_t cx, int32_t cy, RValue* cell) {
    if (Ds_Compare(cell, wanted) != 0) return true;
    x = cx;
    y = cy;
    return false;
  }
};

}  // namespace

void CDS_Grid::ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
  FirstEqual f(value);
  ForRegion(this, RegionBox(this, x1, y1, x2, y2), std::ref(f));
  // Clipped coordinates are never negative, so x >= 0 is a reliable sign of a match.
  RValue_SetReal(result, f.x >= 0 ? 1.0 : 0.0);
}

void CDS_Grid::ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
  FirstEqual f(value);
  ForRegion(this, RegionBox(this, x1, y1, x2, y2), std::ref(f));
  RValue_SetReal(result, f.x);
}

// Repeats the scan ValueX makes, so the two results describe the same cell only if the grid and
// the arguments are unchanged between the calls.
void CDS_Grid::ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
  FirstEqual f(value);
  ForRegion(this, RegionBox(this, x1, y1, x2, y2), std::ref(f));
  RValue_SetReal(result, f.y);
}

void CDS_Grid::DiskValueExists(RValue* result, double xc, double yc, double r, const RValue* value) const {
  FirstEqual f(value);
  ForDisk(this, xc, yc, r, std::ref(f));
  RValue_SetReal(result, f.x >= 0 ? 1.0 : 0.0);
}

void CDS_Grid::DiskValueX(RValue* result, double xc, double yc, double r, const RValue* value) const {
  FirstEqual f(value);
  ForDisk(this, xc, yc, r, std::ref(f));
  RValue_SetReal(result, f.x);
}

void CDS_Grid::DiskValueY(RValue* result, double xc, double yc, double r, const RValue* value) const {
  FirstEqual f(value);
  ForDisk(this, xc, yc, r, std::ref(f));
  RValue_SetReal(result, f.y);
}

// ---------------------------------------------------------------------------
// Order and shuffle.

void CDS_Grid::Sort(int32_t column, int32_t direction) {
  // A bad column, a grid without cells or fewer than two rows returns silently with nothing moved.
  if (column < 0 || column >= m_width || !m_pCells || m_height < 2) return;
  std::vector<int32_t> rows(static_cast<size_t>(m_height));
  for (int32_t y = 0; y < m_height; ++y) rows[size_t(y)] = y;
  // The rows are ordered by index first, so a comparison error part way
  // leaves the cells as they were.
  std::stable_sort(rows.begin(), rows.end(), [this, column, direction](int32_t a, int32_t b) {
    // A positive direction sorts ascending and a negative one descending; 0 makes all rows equal.
    // Equal rows keep their order either way, because the sort is stable and the sign is applied
    // to the comparison result.
    return direction * Ds_Compare(&m_pCells[column + int64_t(a) * m_width], &m_pCells[column + int64_t(b) * m_width]) <
           0;
  });
  const int64_t n = int64_t(m_width) * m_height;
  // Rows are written back in place, so without this snapshot a row could be overwritten before it
  // is read for its new position.
  std::vector<RValue> copy(m_pCells, m_pCells + n);
  for (int32_t y = 0; y < m_height; ++y) {
    // Moves whole rows as raw bytes. With rows = {2, 0, 1}, new row 0 is old row 2. Each old row
    // index occurs exactly once, so each value still sits in one cell and nothing needs freeing or
    // storing again.
    std::memcpy(static_cast<void*>(&m_pCells[int64_t(y) * m_width]), &copy[size_t(int64_t(rows[size_t(y)]) * m_width)],
                sizeof(RValue) * size_t(m_width));
  }
}

void CDS_Grid::Shuffle() {
  if (!m_pCells || m_width <= 0 || m_height <= 0) return;
  // Eight rounds per cell: a 3 x 2 grid gets 48.
  const int64_t swaps = int64_t(m_width) * m_height * 8;
  for (int64_t k = 0; k < swaps; ++k) {
    // The results index the array unchecked, so Random_Int(n) has to stay within 0 to n - 1. All
    // four draws happen before the same-cell test, so each round uses the same number of random
    // values.
    const int32_t xa = int32_t(Random_Int(m_width));
    const int32_t xb = int32_t(Random_Int(m_width));
    const int32_t ya = int32_t(Random_Int(m_height));
    const int32_t yb = int32_t(Random_Int(m_height));
    if (xa == xb && ya == yb) continue;
    // Swapping whole values keeps each one in exactly one cell, so there is nothing to free.
    std::swap(m_pCells[xa + int64_t(ya) * m_width], m_pCells[xb + int64_t(yb) * m_width]);
  }
}

// Motion planning grids: the table, the shared search queue, the search and
// its walk back, rectangles, instances, drawing and the ds_grid conversions.
#include "Motion/Motion_Grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Primitive.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Path/Path_Class.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"

// Keeps the table of motion planning grids and carries out the operations on them, each starting
// from an id that is looked up in the table. Rectangles, instances and ds_grids mark cells blocked
// or free; a path request numbers the free cells outwards from the start, walks the numbers back
// from the goal and then wipes them. The cell array therefore serves as both map and search
// scratch space, and between searches it must hold no positive value. One queue is shared by all
// grids, so only one search can run at a time.
std::vector<CGrid*> g_MPGrids;

namespace {

// The search queue shared by every grid: a ring of cell indices whose
// capacity is a power of two, 4096 when first needed, doubled (entries kept
// in order) when a push would fill it. Kept for the life of the process.
struct GridQueue {
  std::vector<int32_t> ring;
  uint32_t head = 0;
  uint32_t tail = 0;
  uint32_t count = 0;

  // Must run before the first Push: the ring starts with no storage and Push does not allocate for
  // an empty one. A ring that has grown keeps its size.
  void Clear() {
    if (ring.empty()) ring.resize(4096);
    head = tail = count = 0;
  }
  void Push(int32_t cell) {
    // One slot stays unused: a ring of 4096 grows when a push finds 4095 entries in it.
    if (count + 1 == ring.size()) Grow();
    ring[tail] = cell;
    // The mask replaces a modulo and works only because the size is a power of two.
    tail = (tail + 1) & static_cast<uint32_t>(ring.size() - 1);
    ++count;
  }
  // Does not test for an empty queue; the caller checks count first.
  int32_t Pop() {
    const int32_t cell = ring[head];
    head = (head + 1) & static_cast<uint32_t>(ring.size() - 1);
    --count;
    return cell;
  }
  void Grow() {
    std::vector<int32_t> bigger(ring.size() * 2);
    // Unwraps the ring so that the oldest entry lands at 0. With size 4096 and head 4000, entry
    // 100 is read from 4100 & 4095 = 4.
    for (uint32_t i = 0; i < count; ++i) bigger[i] = ring[(head + i) & static_cast<uint32_t>(ring.size() - 1)];
    ring.swap(bigger);
    head = 0;
    tail = count;
  }
};
GridQueue g_MPGridQueue;

// Negative, so it can be confused neither with a free cell (0) nor with a search number (1 and
// up).
constexpr int32_t kBlocked = -1;
constexpr float kGridPointSpeed = 100.0f;

}  // namespace

// ===========================================================================
// CGrid

CGrid::CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight)
    : m_left(left),
      m_top(top),
      m_cellWidth(cellWidth),
      m_cellHeight(cellHeight),
      m_hcells(hcells),
      m_vcells(vcells),
      m_cells(static_cast<size_t>(hcells) * static_cast<size_t>(vcells), 0) {}

// Corners are sorted before they become cells, and the cells are then clamped. With left 100 and
// cells 32 wide, x 170 and 110 give columns 2 and 0, so columns 0 to 2 are set. A rectangle wholly
// past the right side leaves h1 above h2 and the loop does nothing.
void CGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
  const int64_t h1 = std::max<int64_t>(ColumnOf(std::min(x1, x2)), 0);
  const int64_t h2 = std::min<int64_t>(ColumnOf(std::max(x1, x2)), m_hcells - 1);
  const int64_t v1 = std::max<int64_t>(RowOf(std::min(y1, y2)), 0);
  const int64_t v2 = std::min<int64_t>(RowOf(std::max(y1, y2)), m_vcells - 1);
  for (int64_t h = h1; h <= h2; ++h) {
    for (int64_t v = v1; v <= v2; ++v) Cell(int32_t(h), int32_t(v)) = value;
  }
}

void CGrid::AddInstance(CInstance* instance, bool precise) {
  // Pulls each edge slightly inwards when boxes are not whole numbers, so a box that ends exactly
  // on a cell border does not claim the next cell. With cells of 32 from 0, a right edge of 64
  // becomes 63.9999 and falls in column 1, not 2.
  const float e = g_IntegerBBoxes ? 0.0f : 0.0001f;
  const float left = instance->GetBBoxLeft();
  const float top = instance->GetBBoxTop();
  const float right = instance->GetBBoxRight();
  const float bottom = instance->GetBBoxBottom();
  // In single precision, truncating, then widened to double.
  auto cellOf = [](float position, float origin, int32_t size) {
    return std::trunc(static_cast<double>((position - origin) / static_cast<float>(size)));
  };
  const double cl = cellOf(left + e, float(m_left), m_cellWidth);
  const double cr = cellOf(right - e, float(m_left), m_cellWidth);
  const double ct = cellOf(top + e, float(m_top), m_cellHeight);
  const double cb = cellOf(bottom - e, float(m_top), m_cellHeight);
  // A box with an edge that is not a number is nowhere: it marks no cell.
  // Huge and infinite edges saturate, so such a box reaches the grid's side.
  if (std::isnan(cl) || std::isnan(cr) || std::isnan(ct) || std::isnan(cb)) return;
  // Saturated to 64 bits before clamping, because converting an out-of-range double directly to an
  // integer is undefined.
  const int64_t hl = std::max<int64_t>(0, Double_SaturateToInt64(cl));
  const int64_t hr = std::min<int64_t>(Double_SaturateToInt64(cr), m_hcells - 1);
  const int64_t vt = std::max<int64_t>(0, Double_SaturateToInt64(ct));
  const int64_t vb = std::min<int64_t>(Double_SaturateToInt64(cb), m_vcells - 1);
  if (hl > hr || vt > vb) return;

  bool testEach = precise;
  // Only an instance without its own mask has its sprite's collision kind looked at. With a mask
  // set, or with no sprite found, the whole box is blocked unless precise was asked for.
  if (!testEach && instance->mask_index < 0) {
    const CSprite* sprite = Sprite_Get(instance->sprite_index);
    testEach = sprite && sprite->m_collisionKind == SPRITE_COLLISION_ROTATED_BOX;
  }
  for (int64_t h = hl; h <= hr; ++h) {
    for (int64_t v = vt; v <= vb; ++v) {
      int32_t& cell = Cell(int32_t(h), int32_t(v));
      if (!testEach) {
        cell = kBlocked;
        continue;
      }
      // A blocked cell can only become blocked again, so the collision test is saved.
      if (cell == kBlocked) continue;
      const float x1 = float(m_left + h * m_cellWidth);
      const float y1 = float(m_top + v * m_cellHeight);
      // The far edges are inclusive, hence the - 1: with cells of 32 from 0, column 1 spans 32 to
      // 63 and shares no pixel column with column 2.
      const float x2 = float(m_left + (h + 1) * m_cellWidth - 1);
      const float y2 = float(m_top + (v + 1) * m_cellHeight - 1);
      if (instance->CollisionRectangle(x1, y1, x2, y2, true)) cell = kBlocked;
    }
  }
}

// Numbers the cells breadth first from start (1) until goal is taken from
// the queue; goal's number, or 0 when it cannot be reached.
int32_t CGrid::Search(int32_t start, int32_t goal, bool diagonal) {
  int32_t* cells = m_cells.data();
  const int32_t vcells = m_vcells;
  // Start and goal must be free on entry and no numbers may be left from an earlier search, since
  // any value other than 0 counts as closed below.
  cells[start] = 1;
  GridQueue& queue = g_MPGridQueue;
  queue.Clear();
  queue.Push(start);
  while (queue.count > 0) {
    const int32_t p = queue.Pop();
    if (p == goal) return cells[p];
    // Undoes the column by column storage: with 5 rows, index 13 is column 2, row 3.
    const int32_t h = p / vcells;
    const int32_t v = p - h * vcells;
    const int32_t n = cells[p] + 1;
    // Neighbours are found by index arithmetic, so the grid's sides need explicit tests. With 5
    // rows, index 4 is the bottom of column 0, and 4 + 1 would be the top of column 1.
    const bool hasLeft = h > 0, hasRight = h + 1 < m_hcells, hasUp = v > 0, hasDown = v + 1 < vcells;
    // 0 means free and not yet numbered. The four results are kept in variables because opening
    // the cells below changes the values they were read from.
    const bool left = hasLeft && cells[p - vcells] == 0;
    const bool right = hasRight && cells[p + vcells] == 0;
    const bool up = hasUp && cells[p - 1] == 0;
    const bool down = hasDown && cells[p + 1] == 0;
    auto open = [&](int32_t c) {
      // Numbered when queued, not when taken out, so a cell enters the queue at most once per
      // search.
      cells[c] = n;
      queue.Push(c);
    };
    if (left) open(p - vcells);
    if (right) open(p + vcells);
    if (up) open(p - 1);
    if (down) open(p + 1);
    if (!diagonal) continue;
    // A diagonal needs both cells beside it open (tested before this cell
    // numbered them).
    if (left && down && cells[p - vcells + 1] == 0) open(p - vcells + 1);
    if (left && up && cells[p - vcells - 1] == 0) open(p - vcells - 1);
    if (right && down && cells[p + vcells + 1] == 0) open(p + vcells + 1);
    if (right && up && cells[p + vcells - 1] == 0) open(p + vcells - 1);
  }
  // The queue ran dry. The numbers given so far stay in the cells for FindPath to wipe.
  return 0;
}

bool CGrid::FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal) {
  if (!path) return false;
  const int64_t hs = ColumnOf(xs), vs = RowOf(ys), hg = ColumnOf(xg), vg = RowOf(yg);
  if (!InGrid(hs, vs) || !InGrid(hg, vg)) return false;
  const int32_t start = int32_t(hs) * m_vcells + int32_t(vs);
  const int32_t goal = int32_t(hg) * m_vcells + int32_t(vg);
  // Also guarantees what Search needs, as both ends are 0 here.
  if (m_cells[start] != 0 || m_cells[goal] != 0) return false;

  // With start and goal in the same cell this is 1; the walk back is then skipped and the path
  // gets just the two exact positions.
  const bool found = Search(start, goal, diagonal) > 0;
  if (found) {
    // Walk back from the goal through cells numbered one less each step,
    // collecting the route goal first.
    std::vector<PathPoint> route;
    route.push_back({float(xg), float(yg), kGridPointSpeed});
    int32_t h = int32_t(hg), v = int32_t(vg);
    // Reads outside the grid count as blocked, so the neighbour tests below need no side checks of
    // their own.
    const auto value = [&](int32_t ch, int32_t cv) { return InGrid(ch, cv) ? Cell(ch, cv) : kBlocked; };
    while (h != hs || v != vs) {
      // A cell other than the start is numbered 2 or more, so want is at least 1 and matches
      // neither a free nor a blocked cell. From a goal numbered 4 the walk looks for 3, 2 and 1.
      const int32_t want = Cell(h, v) - 1;
      static const int kOrthogonal[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      static const int kDiagonal[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
      bool moved = false;
      // The first match wins, so among equally short ways back the order of these offsets decides,
      // with straight moves before diagonal ones.
      for (const auto& d : kOrthogonal) {
        if (value(h + d[0], v + d[1]) == want) {
          h += d[0], v += d[1], moved = true;
          break;
        }
      }
      if (!moved && diagonal) {
        for (const auto& d : kDiagonal) {
          // The two side cells may already carry numbers by now, so they are tested for not being
          // blocked rather than for 0. This keeps the route from cutting a blocked corner.
          if (value(h + d[0], v + d[1]) == want && value(h + d[0], v) != kBlocked && value(h, v + d[1]) != kBlocked) {
            h += d[0], v += d[1], moved = true;
            break;
          }
        }
      }
      if (!moved) break;  // cannot happen with a consistent numbering
      // Stops before the centre of the start cell is added, since the exact start position takes
      // its place.
      if (h == hs && v == vs) break;
      // The centre of the cell: with left 0 and cells of 32, column 2 gives 64 + 16 = 80.
      route.push_back({float(m_left + int64_t(h) * m_cellWidth) + float(m_cellWidth) * 0.5f,
                       float(m_top + int64_t(v) * m_cellHeight) + float(m_cellHeight) * 0.5f, kGridPointSpeed});
    }
    route.push_back({float(xs), float(ys), kGridPointSpeed});
    std::reverse(route.begin(), route.end());
    // One computation of the straight, open path instead of one per point.
    path->SetFromData(0, false, path->GetPrecision(), route.data(), int32_t(route.size()));
  }
  // Runs after a failed search too. Leftover numbers would read as closed cells to the next search
  // and make its start or goal test fail. Blocked cells are negative and stay.
  for (int32_t& cell : m_cells) {
    if (cell > 0) cell = 0;
  }
  return found;
}

void CGrid::Draw() {
  for (int32_t h = 0; h < m_hcells; ++h) {
    for (int32_t v = 0; v < m_vcells; ++v) {
      // Red is the low byte of the colour value.
      const uint32_t colour = Cell(h, v) == kBlocked ? 0x0000FFu : 0x008000u;
      const float x1 = float(m_left + int64_t(h) * m_cellWidth), y1 = float(m_top + int64_t(v) * m_cellHeight);
      const float x2 = float(m_left + int64_t(h + 1) * m_cellWidth), y2 = float(m_top + int64_t(v + 1) * m_cellHeight);
      GR_Draw_RectangleColour(x1, y1, x2, y2, colour, colour, colour, colour, 0);
    }
  }
}

// ===========================================================================
// The table and the operations

CGrid* MPGrid_Get(int32_t id) {
  // An id in range may still answer null, when its slot was emptied, so callers need just the one
  // null test.
  if (id < 0 || id >= static_cast<int32_t>(g_MPGrids.size())) return nullptr;
  return g_MPGrids[size_t(id)];
}

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                      int32_t cellHeight) {
  // Positions are divided by the cell size and the cells are one array: a
  // size of 0 (or below) or a count that cannot be held would break both.
  if (cellWidth <= 0 || cellHeight <= 0) {
    Runtime_Error("mp_grid_create: cell width and height must be above 0 (got %d x %d)", cellWidth, cellHeight);
    return -1;
  }
  // Zero is allowed: such a grid has no cells, so InGrid is false for every position.
  if (hcells < 0 || vcells < 0) {
    Runtime_Error("mp_grid_create: invalid number of cells (%d x %d)", hcells, vcells);
    return -1;
  }
  // The cells are one block: past what one block a script sizes may take,
  // refused before anything is allocated, as a ds_grid of that size is.
  if (!MemoryManager_FitsScriptBound(int64_t(hcells) * vcells, sizeof(int32_t))) {
    Runtime_Error("mp_grid_create: a grid of %d x %d cells needs more memory than a grid may take", hcells, vcells);
    return -1;
  }
  CGrid* grid = nullptr;
  try {
    grid = new CGrid(left, top, hcells, vcells, cellWidth, cellHeight);
  } catch (const std::bad_alloc&) {
    Runtime_Error("mp_grid_create: not enough memory for %d x %d cells", hcells, vcells);
    return -1;
  }
  // Filling an empty slot leaves the ids of all other grids as they are.
  auto empty = std::find(g_MPGrids.begin(), g_MPGrids.end(), nullptr);
  if (empty != g_MPGrids.end()) {
    *empty = grid;
    return int32_t(empty - g_MPGrids.begin());
  }
  g_MPGrids.push_back(grid);
  return int32_t(g_MPGrids.size() - 1);
}

void MPGrid_Destroy(int32_t id) {
  if (CGrid* grid = MPGrid_Get(id)) {
    delete grid;
    // The slot is emptied rather than erased, because erasing would shift every higher id.
    g_MPGrids[size_t(id)] = nullptr;
  }
}

void MPGrid_ClearAll(int32_t id) {
  if (CGrid* grid = MPGrid_Get(id)) std::fill(grid->m_cells.begin(), grid->m_cells.end(), 0);
}

void MPGrid_ClearCell(int32_t id, int32_t h, int32_t v) {
  CGrid* grid = MPGrid_Get(id);
  if (grid && grid->InGrid(h, v)) grid->Cell(h, v) = 0;
}

void MPGrid_AddCell(int32_t id, int32_t h, int32_t v) {
  CGrid* grid = MPGrid_Get(id);
  if (grid && grid->InGrid(h, v)) grid->Cell(h, v) = kBlocked;
}

int32_t MPGrid_GetCell(int32_t id, int32_t h, int32_t v) {
  CGrid* grid = MPGrid_Get(id);
  // -1 is also the value of a blocked cell, so the answer alone does not tell a blocked cell from
  // a bad id or position.
  return grid && grid->InGrid(h, v) ? grid->Cell(h, v) : -1;
}

void MPGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (CGrid* grid = MPGrid_Get(id)) grid->SetRectangle(x1, y1, x2, y2, 0);
}

void MPGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (CGrid* grid = MPGrid_Get(id)) grid->SetRectangle(x1, y1, x2, y2, kBlocked);
}

void MPGrid_AddInstance(int32_t id, int32_t target, bool precise, CInstance* self, CInstance* other) {
  CGrid* grid = MPGrid_Get(id);
  if (!grid) return;
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CInstance* instance; (instance = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    // The iterator can yield entries that are not live instances; they are skipped before their
    // box is read.
    if (Instance_KindOf(instance) != OBJECT_KIND_INSTANCE || !instance->IsAlive()) continue;
    grid->AddInstance(instance, precise);
  }
}

bool MPGrid_Path(int32_t id, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal) {
  CGrid* grid = MPGrid_Get(id);
  return grid && grid->FindPath(path, xs, ys, xg, yg, diagonal);
}

void MPGrid_Draw(int32_t id) {
  if (CGrid* grid = MPGrid_Get(id)) grid->Draw();
}

namespace {

CDS_Grid* DsGridOf(int32_t index) {
  int32_t count = 0;
  CDS_Grid** table = DsGrid_GetTable(&count);
  return table && index >= 0 && index < count ? table[index] : nullptr;
}

}  // namespace

void MPGrid_ToDsGrid(int32_t id, int32_t dsGrid) {
  CGrid* grid = MPGrid_Get(id);
  CDS_Grid* ds = DsGridOf(dsGrid);
  if (!grid || !ds) {
    Runtime_Error("Invalid source or destination grid");
    return;
  }
  // Columns of the mp grid pair with the ds_grid's width and rows with its height; equal sizes
  // keep both loops in range on both sides.
  if (ds->m_width != grid->m_hcells || ds->m_height != grid->m_vcells) {
    Runtime_Error("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    return;
  }
  RValue number;
  number.flags = 0;
  for (int32_t y = 0; y < ds->m_height; ++y) {
    for (int32_t x = 0; x < ds->m_width; ++x) {
      // Blocked goes over as -1 and free as 0, so converting back without a method restores the
      // same cells.
      RValue_InitReal(&number, grid->Cell(x, y));
      ds->Set(x, y, &number);
    }
  }
}

void CGrid_FillFromDsGrid(int32_t mpGrid, int32_t dsGrid, RValue* method) {
  CGrid* grid = MPGrid_Get(mpGrid);
  CDS_Grid* ds = DsGridOf(dsGrid);
  if (!grid || !ds) {
    Runtime_Error("ds_grid_to_mp_grid :: Invalid source or destination grid");
    return;
  }
  if (ds->m_width != grid->m_hcells || ds->m_height != grid->m_vcells) {
    Runtime_Error("ds_grid_to_mp_grid :: Error, grid sizes do not match");
    return;
  }
  for (int32_t y = 0; y < ds->m_height; ++y) {
    for (int32_t x = 0; x < ds->m_width; ++x) {
      bool blocked;
      if (!method) {
        // Any number but 0 blocks, so -1, 1 and 0.5 all do.
        blocked = RValue_ToReal(ds->Get(x, y)) != 0.0;
      } else {
        // The method may change the ds_grid: it gets its own copy of the cell.
        RValue arguments[3];
        for (RValue& a : arguments) a.flags = 0;
        RValue_InitCopy(&arguments[0], ds->Get(x, y));
        RValue_InitReal(&arguments[1], x);
        RValue_InitReal(&arguments[2], y);
        RValue* argv[3] = {&arguments[0], &arguments[1], &arguments[2]};
        RValue result;
        result.flags = 0;
        // Gives the conversion to bool a defined value to work on even if the call stores no
        // result.
        RValue_InitUndefined(&result);
        Method_CallDynamic(nullptr, nullptr, &result, 3, method, argv);
        blocked = RValue_ToBool(&result);
        RValue_Free(&result);
        // Freed before the checks below, which may return early.
        for (RValue& a : arguments) RValue_Free(&a);
        // The call may have freed the ds_grid or the mp grid.
        grid = MPGrid_Get(mpGrid);
        ds = DsGridOf(dsGrid);
        // The sizes are compared again because the call may also have resized or replaced a grid,
        // which could put x and y out of range. Cells converted up to here keep their new values.
        if (!grid || !ds || ds->m_width != grid->m_hcells || ds->m_height != grid->m_vcells) return;
      }
      grid->Cell(x, y) = blocked ? kBlocked : 0;
    }
  }
}

void MotionGrid_FreeAll() {
  // Empty slots are null, and deleting null does nothing.
  for (CGrid* grid : g_MPGrids) delete grid;
  g_MPGrids.clear();
  g_MPGrids.shrink_to_fit();
}

// For a table holding a grid, an empty slot and another grid, this returns 2 with last index 2 and
// length 3. Either pointer may be null when the caller does not want that number.
int32_t MPGrid_CountUsed(int32_t* lastIndex, int32_t* allocated) {
  int32_t used = 0, last = -1;
  for (size_t i = 0; i < g_MPGrids.size(); ++i) {
    if (!g_MPGrids[i]) continue;
    ++used;
    last = int32_t(i);
  }
  if (lastIndex) *lastIndex = last;
  if (allocated) *allocated = int32_t(g_MPGrids.size());
  return used;
}

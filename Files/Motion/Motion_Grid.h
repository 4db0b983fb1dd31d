// Motion planning grids: a rectangle of the room cut into equal cells, each
// free (0) or blocked (-1), and a breadth-first search over them that writes
// the route it finds into a path as cell centres.
//
// Grids live in one table by id (g_MPGrids); a new grid takes the lowest
// empty slot, and destroying one empties its slot for reuse. Every operation
// on an id checks it first and does nothing for a bad id or cell (answering
// -1 or false where it answers). Cell (h, v) is stored at h * vcells + v; a
// room position lies in cell ((x - left) / cellw, (y - top) / cellh), both
// divisions truncating towards zero. During a search a positive cell value
// is the cell's step number (the start 1); every search sets them back to 0.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class CPath;

class CGrid {
 public:
  CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
  virtual ~CGrid() = default;
  CGrid(const CGrid&) = delete;
  CGrid& operator=(const CGrid&) = delete;

  bool InGrid(int64_t h, int64_t v) const { return h >= 0 && h < m_hcells && v >= 0 && v < m_vcells; }
  int32_t& Cell(int32_t h, int32_t v) { return m_cells[static_cast<std::size_t>(h) * m_vcells + v]; }

  // Every cell of the rectangle's cells (corners in any order, clamped to
  // the grid) gets value.
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
  // Blocks the cells the instance's box covers: every one, or (precise, or a
  // rotated-box sprite without a mask of its own) those its mask meets.
  void AddInstance(CInstance* instance, bool precise);
  // The route from (xs, ys) to (xg, yg) into path: the exact start, the
  // centres of the cells between and the exact goal, straight and open.
  // False, path untouched, when either end is outside the grid or blocked or
  // no route exists.
  bool FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);
  // A filled rectangle per cell: red blocked, green free.
  void Draw();

  int32_t m_left;
  int32_t m_top;
  int32_t m_cellWidth;
  int32_t m_cellHeight;
  int32_t m_hcells;
  int32_t m_vcells;
  std::vector<int32_t> m_cells;

 private:
  // The cell of a room position (may lie outside the grid).
  int64_t ColumnOf(int32_t x) const { return (static_cast<int64_t>(x) - m_left) / m_cellWidth; }
  int64_t RowOf(int32_t y) const { return (static_cast<int64_t>(y) - m_top) / m_cellHeight; }
  int32_t Search(int32_t start, int32_t goal, bool diagonal);
};

// The grid table (an empty slot is null).
extern std::vector<CGrid*> g_MPGrids;

// The grid of an id, or null.
CGrid* MPGrid_Get(int32_t id);
// A new grid of free cells; its id. A cell size of 0 or below, a negative
// cell count or more cells than can be held is a run-time error and gives -1.
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                      int32_t cellHeight);
void MPGrid_Destroy(int32_t id);
void MPGrid_ClearAll(int32_t id);
void MPGrid_ClearCell(int32_t id, int32_t h, int32_t v);
void MPGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_AddCell(int32_t id, int32_t h, int32_t v);
void MPGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The cell's value; -1 for a bad id or cell.
int32_t MPGrid_GetCell(int32_t id, int32_t h, int32_t v);
// AddInstance for every live instance of the target (self and other resolve
// -1 and -2).
void MPGrid_AddInstance(int32_t id, int32_t target, bool precise, CInstance* self, CInstance* other);
bool MPGrid_Path(int32_t id, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);
void MPGrid_Draw(int32_t id);
// The cells as numbers (-1 or 0) into the ds_grid of the same size; run-time
// errors for a missing grid or different sizes.
void MPGrid_ToDsGrid(int32_t id, int32_t dsGrid);
// ds_grid_to_mp_grid: each ds_grid cell decides the mp cell of the same
// place, blocked when not 0 as a number or, with a method (not null), when
// the method called with (value, x, y) answers true. Run-time errors as
// MPGrid_ToDsGrid.
struct RValue;
void CGrid_FillFromDsGrid(int32_t mpGrid, int32_t dsGrid, RValue* method);

// Deletes every grid and the table (game end).
void MotionGrid_FreeAll();
// Live grids, with the highest id in use (-1 when none) and the table length,
// for the debug resource counts.
int32_t MPGrid_CountUsed(int32_t* lastIndex, int32_t* allocated);

// The stage grid listing (game/stage/StageGrids.txt): the block layouts of the
// game's eight stages, read and checked. make-stage-grids turns a checked
// listing into the game's grid tables; the tests read broken listings with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int32_t kStageGridColumns = 42;
constexpr int32_t kStageGridRows = 60;
constexpr int32_t kStageGridCells = kStageGridColumns * kStageGridRows;
constexpr int32_t kStageGridAreas = 4;
constexpr int32_t kStageGridStages = 2;
constexpr int32_t kStageGridCount = kStageGridAreas * kStageGridStages;

// Blocks of each grid, grid = area * 2 + stage: the listing must hold exactly these.
constexpr std::array<int32_t, kStageGridCount> kStageGridBlocks = {902, 388, 505, 200, 921, 239, 867, 249};

// Cells of every grid, row-major (row * 42 + column): 1 a block, 0 none.
using StageGridCells = std::array<std::array<uint8_t, kStageGridCells>, kStageGridCount>;

// Reads a listing. The form: lines starting with '#' and blank lines are
// skipped; "area A stage S" opens grid (A, S); "NN: " then 42 cells ('X' a
// block, '.' none) gives row NN of the open grid. Every grid must appear once,
// each row at most once, and each grid must hold its count of blocks. On
// failure returns false and sets *error to "<file>:<line>: <what>" (line 0
// for what concerns the whole listing).
bool StageGrids_Parse(const std::string& text, const std::string& fileName, StageGridCells* cells,
                      std::string* error);

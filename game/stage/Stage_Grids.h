// The block layouts of the game's eight stages, written at build time by
// make-stage-grids from game/stage/StageGrids.txt.
#pragma once

#include <cstdint>

// Grids are 60 rows of 42 cells, row-major (cell = row * 42 + column).
constexpr int32_t kStageColumns = 42;
constexpr int32_t kStageRows = 60;
constexpr int32_t kStageCells = kStageColumns * kStageRows;
constexpr int32_t kStageAreas = 4;
constexpr int32_t kStagesPerArea = 2;

// The cells of area 0..3, stage 0..1: kStageCells characters, '1' a block, '0' none.
const char* StageGrid_Cells(int32_t area, int32_t stage);

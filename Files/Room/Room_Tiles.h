// The tile data of a tilemap layer as the data file codes it: a run-length
// code of the tilemap's 32-bit tile words in cell order. A control byte with
// bit 7 set is followed by one word standing for (c & 0x7F) + 1 cells; one
// with bit 7 clear by c words copied as they are.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes `size` bytes of coded data into the width x height cells of `out`.
// Never writes past the cells nor reads past the data: a run that would
// overflow the grid is cut, data that ends early leaves the remaining cells
// 0. When the words produced differ from the cell count, the output console
// gets "size mismatch got %d expected %d - sz=%d\n" (words produced, cells,
// cells still to fill). Returns the number of words produced.
int64_t Layer_DecodeTileData(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* out);

// Applied to every tilemap's cells wherever a cell is interpreted (drawing,
// collision): the word used is cell & data_mask & g_TileGlobalMask.
extern uint32_t g_TileGlobalMask;
constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirrorBit = 0x10000000;
constexpr uint32_t kTileFlipBit = 0x20000000;

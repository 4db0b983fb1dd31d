// CSV text to ds_grids (load_csv).
//
// Rows end at CR, LF or CR LF outside double quotes; blank lines make no row;
// a zero byte ends the text. Fields end at commas outside quotes. A quote
// outside quotes opens a quoted part (commas and line breaks inside it are
// literal), a doubled quote inside stands for one quote and a single one
// closes the part; the quotes themselves are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using CsvRows = std::vector<std::vector<std::string>>;

// The rows of the first size bytes of text (up to a zero byte).
CsvRows CSV_ParseRows(const char* text, size_t size);

// Reads a CSV file whole (save area first, then bundle) into a new ds_grid of
// texts, as wide as the first row has fields (later fields beyond that are
// dropped; missing ones keep the grid's initial 0) and as high as there are
// rows. The grid's index, or -1 when the file opens nowhere or has no rows.
int32_t CSV_LoadToGrid(const char* name);

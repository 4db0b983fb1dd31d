// CSV files loaded into ds_grids (load_csv).
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_RValue.h"
#include "IO/IO_FileSupport.h"
#include "IO/IO_SaveArea.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"

namespace {

using Row = std::vector<std::string>;

// The rows of CSV text. A line end ends a row (a quote still open there ends
// with it); text after the last line end is a row when there is any.
std::vector<Row> ParseCsv(const char* text, size_t n) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  bool quoted = false;
  bool rowStarted = false;
  auto endRow = [&] {
    row.push_back(field);
    rows.push_back(std::move(row));
    row.clear();
    field.clear();
    quoted = false;
    rowStarted = false;
  };
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      endRow();
      continue;
    }
    rowStarted = true;
    if (c == '"') {
      if (quoted && i + 1 < n && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      row.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (rowStarted) endRow();
  return rows;
}

}  // namespace

int32_t CSV_LoadToGrid(const char* name) {
  int size = 0;
  void* data = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : nullptr;
  if (!data && LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &size);
  if (!data) return -1;
  std::vector<Row> rows = ParseCsv(static_cast<const char*>(data), static_cast<size_t>(size));
  MemoryManager_Free(data);
  if (rows.empty() || rows[0].empty()) return -1;
  int32_t width = static_cast<int32_t>(rows[0].size());
  int32_t height = static_cast<int32_t>(rows.size());
  int32_t index = DsGrid_Create(width, height);
  CDS_Grid* grid = DsGrid_Get(index);
  if (!grid) return -1;
  RValue cell;
  RValue_InitUndefined(&cell);
  for (int32_t y = 0; y < height; ++y) {
    const Row& row = rows[static_cast<size_t>(y)];
    for (int32_t x = 0; x < width && x < static_cast<int32_t>(row.size()); ++x) {
      RValue_SetString(&cell, row[static_cast<size_t>(x)].c_str());
      grid->Set(x, y, &cell);
    }
  }
  RValue_Free(&cell);
  return index;
}

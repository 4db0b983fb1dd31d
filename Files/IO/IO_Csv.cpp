// CSV files loaded into ds_grids (load_csv).
#include "IO/IO_Csv.h"

#include "Base/Base_SaveArea.h"
#include "Code/Code_RValue.h"
#include "IO/IO_FileSupport.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"

// One pass over the bytes: a,"b,""c" gives one row holding a and b,"c. A quote never closed takes
// in the rest of the text, line breaks included.
CsvRows CSV_ParseRows(const char* text, size_t size) {
  CsvRows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  bool inRow = false;  // a byte of the current row has been met
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < size && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      // Only a line with content is a row: blank lines and the LF of CR LF
      // end nothing.
      if (inRow) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
        // Moved-from objects have unspecified contents, so both are cleared for reuse.
        row.clear();
        field.clear();
        inRow = false;
      }
      continue;
    }
    // Set for quotes and commas too, so a line of just "" is a row with one empty field.
    inRow = true;
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  if (inRow) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

int32_t CSV_LoadToGrid(const char* name) {
  int size = 0;
  void* data = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : nullptr;
  // Also tried when the save-area file exists but reading it gave null.
  if (!data && LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &size);
  if (!data) return -1;
  // The rows hold copies, so the buffer can be freed before the grid is filled.
  const CsvRows rows = CSV_ParseRows(static_cast<const char*>(data), size > 0 ? static_cast<size_t>(size) : 0);
  MemoryManager_Free(data);
  if (rows.empty()) return -1;
  // At least 1, since a row is stored only after its last field is pushed.
  const auto width = static_cast<int32_t>(rows[0].size());
  const auto height = static_cast<int32_t>(rows.size());
  const int32_t index = DsGrid_Create(width, height);
  CDS_Grid* grid = DsGrid_Get(index);
  if (!grid) return -1;
  RValue cell;
  cell.flags = 0;
  RValue_InitUndefined(&cell);
  for (int32_t y = 0; y < height; ++y) {
    const std::vector<std::string>& row = rows[static_cast<size_t>(y)];
    // Rows of 2, 1 and 3 fields make a 2 by 3 grid: (1, 1) is not written and the third row's last
    // field is skipped.
    for (int32_t x = 0; x < width && x < static_cast<int32_t>(row.size()); ++x) {
      RValue_SetString(&cell, row[static_cast<size_t>(x)].c_str());
      grid->Set(x, y, &cell);
    }
  }
  RValue_Free(&cell);
  return index;
}

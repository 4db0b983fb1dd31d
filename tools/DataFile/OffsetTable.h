// Offset tables of the chunk writers.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "DataFile/DataFileWriter.h"

// A table of offsets to entries written after it: the count, then a label per
// present entry and offset 0 for an absent one (its label stays unused). The
// caller binds each label where it writes that entry.
std::vector<DataFileLabel> writeOffsetTable(DataFileWriter& writer, ChunkBuilder& c, const std::vector<bool>& present);
// The same with every one of n entries present.
std::vector<DataFileLabel> writeOffsetTable(DataFileWriter& writer, ChunkBuilder& c, size_t n);
// The same for entries that may be absent.
template <class T>
std::vector<DataFileLabel> writeOffsetTable(DataFileWriter& writer, ChunkBuilder& c,
                                            const std::vector<std::optional<T>>& entries) {
  std::vector<bool> present;
  for (const auto& e : entries) present.push_back(e.has_value());
  return writeOffsetTable(writer, c, present);
}

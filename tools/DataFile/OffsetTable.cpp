// Offset tables of the chunk writers.
#include "DataFile/OffsetTable.h"

#include <stdexcept>

// The whole table goes out before any entry, and the returned labels keep the indices of
// `present`, holes included, so callers can use one index for both. For {true, false, true} it
// writes 3, a reference, 0, a reference; label 1 stays default-made and must not be bound.
std::vector<DataFileLabel> writeOffsetTable(DataFileWriter& writer, ChunkBuilder& c, const std::vector<bool>& present) {
  if (present.size() > 0xffffffffu) throw std::logic_error("count past 32 bits");
  c.u32(static_cast<uint32_t>(present.size()));
  std::vector<DataFileLabel> labels(present.size());
  for (size_t i = 0; i < present.size(); ++i) {
    if (present[i]) {
      labels[i] = writer.newLabel();
      c.ref(labels[i]);
    } else {
      c.u32(0);
    }
  }
  return labels;
}

std::vector<DataFileLabel> writeOffsetTable(DataFileWriter& writer, ChunkBuilder& c, size_t n) {
  return writeOffsetTable(writer, c, std::vector<bool>(n, true));
}

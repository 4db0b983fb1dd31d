// The "PATH" chunk writer.
#include "DataFile/PathChunk.h"

#include "DataFile/OffsetTable.h"

// Writes the table, then each present path as its name, four words and three floats per point, so
// two points add 2 * 12 = 24 bytes.
ChunkBuilder& writePathChunk(DataFileWriter& writer, const PathChunkFields& fields, PathChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("PATH");
  const std::vector<DataFileLabel> labels = writeOffsetTable(writer, c, fields.entries);
  if (layout) layout->entryAt.assign(fields.entries.size(), 0);
  for (size_t i = 0; i < fields.entries.size(); ++i) {
    // A hole keeps its index: offset 0 in the table, 0 in the layout, and no label to bind.
    if (!fields.entries[i]) continue;
    const PathEntryFields& e = *fields.entries[i];
    if (layout) layout->entryAt[i] = c.size();
    c.bind(labels[i]);
    c.stringRefOrNull(e.name);
    c.u32(e.kind);
    c.u32(e.closed ? 1 : 0);
    c.u32(e.precision);
    c.u32(static_cast<uint32_t>(e.points.size()));
    for (const PathPointFields& p : e.points) c.f32(p.x).f32(p.y).f32(p.speed);
  }
  return c;
}

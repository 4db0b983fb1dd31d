// The "BGND" chunk writer (see BackgroundChunk.h).
#include "DataFile/BackgroundChunk.h"

#include "DataFile/OffsetTable.h"

// Writes tileset records behind an offset table with one slot per entry, holes included. Each
// record is aligned, bound to its slot's label, then written field by field, stopping early below
// version 2.
ChunkBuilder& writeBackgroundChunk(DataFileWriter& writer, const BackgroundChunkFields& fields,
                                   BackgroundChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("BGND");
  const size_t n = fields.entries.size();
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, fields.entries);
  if (layout) layout->entryAt.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // A hole keeps its index but its label stays unbound.
    if (!fields.entries[i]) continue;
    const BackgroundEntryFields& e = *fields.entries[i];
    // Padding comes before the bind, so it stays outside the record.
    c.align(4);
    if (layout) layout->entryAt[i] = c.size();
    c.bind(at[i]);
    c.stringRefOrNull(e.name);
    c.u32(e.transparent ? 1 : 0).u32(e.smooth ? 1 : 0).u32(e.preload ? 1 : 0);
    if (e.pageEntry) {
      c.ref(*e.pageEntry);
    } else {
      c.u32(0);
    }
    c.i32(e.version);
    if (e.version < 2) continue;
    c.u32(e.tileWidth).u32(e.tileHeight).u32(e.tileHSeparator).u32(e.tileVSeparator).u32(e.tileColumns);
    c.u32(e.frameCount).u32(e.tileCount).i32(e.collisionSprite).u64(e.frameLength);
    // The fixed fields above take 64 bytes, so frames start there.
    for (uint32_t f : e.frames) c.u32(f);
  }
  return c;
}

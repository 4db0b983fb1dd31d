// The "FEDS" chunk writer.
#include "DataFile/EffectChunk.h"

#include "DataFile/OffsetTable.h"

// Writes an unread word, the offset table and then one eight-byte record per effect, binding each
// label exactly where its record starts so that the table's offsets resolve at build.
ChunkBuilder& writeEffectChunk(DataFileWriter& writer, const EffectChunkFields& fields, EffectChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("FEDS");
  c.u32(0);  // not read
  const std::vector<DataFileLabel> labels = writeOffsetTable(writer, c, fields.entries.size());
  if (layout) layout->entryAt.clear();
  for (size_t i = 0; i < fields.entries.size(); ++i) {
    if (layout) layout->entryAt.push_back(c.size());
    c.bind(labels[i]);
    c.stringRef(fields.entries[i].name);
    c.stringRef(fields.entries[i].info);
  }
  return c;
}

// The "ACRV" chunk writer and the curve records.
#include "DataFile/AnimCurveChunk.h"

#include "DataFile/OffsetTable.h"

// Serialises animation curves as counted channel records, each a four-word header followed by six
// floats per point. Chunk curves are reached through an offset table and embedded ones are written
// in place, yet both share one channel layout, so changing it alters both.
void writeAnimCurveChannels(ChunkBuilder& c, const std::vector<AnimCurveChannelFields>& channels) {
  c.i32(static_cast<int32_t>(channels.size()));
  for (const AnimCurveChannelFields& ch : channels) {
    c.stringRefOrNull(ch.name).i32(ch.type).i32(ch.iterations).i32(static_cast<int32_t>(ch.points.size()));
    for (const AnimCurvePointFields& p : ch.points)
      for (float f : p) c.f32(f);
  }
}

void writeEmbeddedCurve(ChunkBuilder& c, const AnimCurveFields& fields) {
  c.u32(0);  // not read
  writeAnimCurveChannels(c, fields.channels);
}

ChunkBuilder& writeAnimCurveChunk(DataFileWriter& writer, const AnimCurveChunkFields& fields) {
  ChunkBuilder& c = writer.addChunk("ACRV");
  c.u32(1);  // not read
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, fields.curves.size());
  for (size_t i = 0; i < fields.curves.size(); ++i) {
    // Bound before the name word, so the label marks the start of the record.
    c.bind(at[i]);
    c.stringRefOrNull(fields.curves[i].name).u32(0);
    writeAnimCurveChannels(c, fields.curves[i].channels);
  }
  return c;
}

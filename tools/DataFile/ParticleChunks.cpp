// The "PSEM" and "PSYS" chunk writers.
#include "DataFile/ParticleChunks.h"

#include "DataFile/OffsetTable.h"

// Each record is 59 words in a fixed order, 59 * 4 = 236 bytes, and carries no field tags. Adding,
// dropping or swapping a field here shifts the meaning of everything after it.
ChunkBuilder& writeParticleEmitterChunk(DataFileWriter& writer, const ParticleEmitterChunkFields& fields,
                                        ParticleChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("PSEM");
  // Comes before the table, so the emitter count is the second word of the chunk.
  c.u32(fields.firstWord);
  const std::vector<DataFileLabel> labels = writeOffsetTable(writer, c, fields.emitters.size());
  // Offsets are pushed one per record, so a reused layout has to be emptied first.
  if (layout) layout->recordAt.clear();
  for (size_t i = 0; i < fields.emitters.size(); ++i) {
    const ParticleEmitterFields& e = fields.emitters[i];
    if (layout) layout->recordAt.push_back(c.size());
    c.bind(labels[i]);
    c.stringRefOrNull(e.name);
    c.u32(e.enabled ? 1 : 0).i32(e.mode).f32(e.number).u32(e.relative ? 1 : 0);
    c.f32(e.delayMin).f32(e.delayMax).i32(e.delayUnit);
    c.f32(e.intervalMin).f32(e.intervalMax).i32(e.intervalUnit);
    c.i32(e.distribution).i32(e.regionShape);
    c.f32(e.regionX).f32(e.regionY).f32(e.regionWidth).f32(e.regionHeight);
    // Seventeen words come before this one, which puts it at byte 17 * 4 = 68; it has to be
    // written to keep the later fields in place.
    c.u32(e.word68);
    c.i32(e.sprite).i32(e.shape).f32(e.frame);
    c.u32(e.animate ? 1 : 0).u32(e.stretch ? 1 : 0).u32(e.randomFrame ? 1 : 0);
    c.u32(e.colour1).u32(e.colour2).u32(e.colour3).u32(e.additive ? 1 : 0);
    c.f32(e.lifeMin).f32(e.lifeMax).f32(e.xscale).f32(e.yscale);
    c.f32(e.sizeXMin).f32(e.sizeXMax).f32(e.sizeYMin).f32(e.sizeYMax);
    c.f32(e.sizeXIncr).f32(e.sizeYIncr).f32(e.sizeXWiggle).f32(e.sizeYWiggle);
    c.f32(e.speedMin).f32(e.speedMax).f32(e.speedIncr).f32(e.speedWiggle);
    c.f32(e.gravityAmount).f32(e.gravityDirection);
    c.f32(e.dirMin).f32(e.dirMax).f32(e.dirIncr).f32(e.dirWiggle);
    c.f32(e.angMin).f32(e.angMax).f32(e.angIncr).f32(e.angWiggle);
    c.u32(e.angRelative ? 1 : 0);
    c.i32(e.deathType).i32(e.deathNumber).i32(e.stepType).i32(e.stepNumber);
  }
  return c;
}

// Unlike an emitter record, a system record varies in length: after the name come four words, the
// emitter count and one word per emitter, so two emitters add 4 + 8 bytes. The emitter numbers are
// written as given, without a check against the emitter chunk.
ChunkBuilder& writeParticleSystemChunk(DataFileWriter& writer, const ParticleSystemChunkFields& fields,
                                       ParticleChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("PSYS");
  c.u32(fields.firstWord);
  const std::vector<DataFileLabel> labels = writeOffsetTable(writer, c, fields.systems.size());
  if (layout) layout->recordAt.clear();
  for (size_t i = 0; i < fields.systems.size(); ++i) {
    const ParticleSystemFields& s = fields.systems[i];
    if (layout) layout->recordAt.push_back(c.size());
    c.bind(labels[i]);
    c.stringRefOrNull(s.name);
    c.i32(s.xorigin).i32(s.yorigin).i32(s.drawOrder).u32(s.globalSpace ? 1 : 0);
    c.i32(static_cast<int32_t>(s.emitters.size()));
    for (int32_t d : s.emitters) c.i32(d);
  }
  return c;
}

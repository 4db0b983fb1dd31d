// The "TMLN" chunk writer.
#include "DataFile/TimelineChunk.h"

#include "DataFile/OffsetTable.h"

namespace {

// An action record as the object chunk lays it out: 14 words, the code
// index in word 8.
constexpr uint32_t kActionWords = 14;
constexpr uint32_t kActionCodeWord = 8;

}  // namespace

// Offsets are labels: each one is referenced before its target exists and bound once the target's
// position is reached, so bodies must follow the order of the tables.
ChunkBuilder& writeTimelineChunk(DataFileWriter& writer, const TimelineChunkFields& fields,
                                 TimelineChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("TMLN");
  const std::vector<DataFileLabel> labels = writeOffsetTable(writer, c, fields.entries);
  // Sized up front so that holes, which the loop skips, keep their 0.
  if (layout) layout->entryAt.assign(fields.entries.size(), 0);
  for (size_t i = 0; i < fields.entries.size(); ++i) {
    if (!fields.entries[i]) continue;
    const TimelineEntryFields& e = *fields.entries[i];
    if (layout) layout->entryAt[i] = c.size();
    c.bind(labels[i]);
    c.stringRefOrNull(e.name);
    c.u32(static_cast<uint32_t>(e.moments.size()));
    // The time and reference pairs of all moments come first, their action lists after them.
    // Moments {0, 4}, {30, 5} write 0, ref, 30, ref, then both lists.
    std::vector<DataFileLabel> lists;
    for (const TimelineMomentFields& m : e.moments) {
      lists.push_back(writer.newLabel());
      c.i32(m.time);
      c.ref(lists.back());
    }
    for (size_t k = 0; k < e.moments.size(); ++k) {
      const TimelineMomentFields& m = e.moments[k];
      c.bind(lists[k]);
      // Each action of a moment repeats the same code index.
      for (const DataFileLabel& action : writeOffsetTable(writer, c, m.actionCount)) {
        c.bind(action);
        for (uint32_t w = 0; w < kActionWords; ++w) c.i32(w == kActionCodeWord ? m.codeIndex : 0);
      }
    }
  }
  return c;
}

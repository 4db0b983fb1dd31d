// The "OBJT" chunk writer.
#include "DataFile/ObjectChunk.h"

#include <algorithm>
#include <stdexcept>

#include "DataFile/OffsetTable.h"

namespace {

// Bytes of one action record; the reader takes the code index at byte 32.
constexpr uint32_t kActionWords = 14;
// Counted in words, not bytes: word 8 of a 14-word record starts at byte 8 * 4 = 32, and a whole
// record takes 56 bytes.
constexpr uint32_t kActionCodeWord = 8;

}  // namespace

// Passes a null layout, so no offsets are recorded; the bytes written are the same either way.
ChunkBuilder& writeObjectChunk(DataFileWriter& writer, const ObjectChunkFields& fields, int dataVersion) {
  return writeObjectChunk(writer, fields, dataVersion, nullptr);
}

// Writes the entry table, then each entry as its fixed fields followed by three nested levels of
// offset tables: event types, the events of a type, the actions of an event. Each label is bound
// directly before the data it stands for, so nothing may be written between a bind and the first
// field of its record.
ChunkBuilder& writeObjectChunk(DataFileWriter& writer, const ObjectChunkFields& fields, int dataVersion,
                               ObjectChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("OBJT");
  const size_t n = fields.entries.size();
  const std::vector<DataFileLabel> entryLabels = writeOffsetTable(writer, c, fields.entries);
  // Zeroing all n slots also clears a reused layout and leaves 0 for the holes, which the loop
  // skips.
  if (layout) layout->entryAt.assign(n, 0);

  for (size_t i = 0; i < n; ++i) {
    // The table already holds offset 0 for a hole and its label was never issued, so there is
    // nothing to bind.
    if (!fields.entries[i]) continue;
    const ObjectEntryFields& e = *fields.entries[i];
    if (layout) layout->entryAt[i] = c.size();
    c.bind(entryLabels[i]);
    c.stringRefOrNull(e.name);
    c.i32(e.sprite);
    c.i32(e.visible ? 1 : 0);
    c.i32(e.managed ? 1 : 0);
    c.i32(e.solid ? 1 : 0);
    c.i32(e.depth);
    c.i32(e.persistent ? 1 : 0);
    c.i32(e.parent);
    c.i32(e.mask);
    if (dataVersion >= 6) {
      c.i32(e.usesPhysics ? 1 : 0);
      c.i32(e.sensor ? 1 : 0);
      c.i32(e.shape);
      c.f32(e.density);
      c.f32(e.restitution);
      c.i32(e.collisionGroup);
      c.f32(e.linearDamping);
      c.f32(e.angularDamping);
      // The vertex count comes before the version 9 fields and the vertices after them, so from
      // version 9 on the count and its data are not adjacent.
      c.i32(static_cast<int32_t>(e.vertices.size()));
      if (dataVersion >= 9) {
        c.f32(e.friction);
        c.i32(e.awake ? 1 : 0);
        c.i32(e.kinematic ? 1 : 0);
      }
      for (const auto& v : e.vertices) c.f32(v.first).f32(v.second);
    }

    // Event lists: one per type, each an offset table of its event entries.
    uint32_t types = e.eventTypeCount;
    for (const ObjectEventFields& ev : e.events) {
      // Checked before the cast below: -1 would become 0xffffffff, the + 1 would wrap it to 0, and
      // the event would match no list and be dropped silently.
      if (ev.type < 0) throw std::logic_error("writeObjectChunk: negative event type");
      // An event of type 20 raises the default 15 lists to 21, so that each event has a list to go
      // in.
      types = std::max(types, static_cast<uint32_t>(ev.type) + 1);
    }
    const std::vector<DataFileLabel> listLabels = writeOffsetTable(writer, c, types);
    // A type without events still gets its list, with count 0, because the table above already
    // refers to every label.
    for (uint32_t k = 0; k < types; ++k) {
      std::vector<const ObjectEventFields*> list;
      for (const ObjectEventFields& ev : e.events) {
        if (static_cast<uint32_t>(ev.type) == k) list.push_back(&ev);
      }
      c.bind(listLabels[k]);
      const std::vector<DataFileLabel> eventLabels = writeOffsetTable(writer, c, list.size());
      for (size_t j = 0; j < list.size(); ++j) {
        const ObjectEventFields& ev = *list[j];
        c.bind(eventLabels[j]);
        c.i32(ev.subtype);
        // The table is written once, when the loop starts, and the records follow in its order.
        // Each action of the event carries the same code index, all its other words being 0.
        for (const DataFileLabel& label : writeOffsetTable(writer, c, ev.actionCount)) {
          c.bind(label);
          for (uint32_t w = 0; w < kActionWords; ++w) {
            c.i32(w == kActionCodeWord ? ev.codeIndex : 0);
          }
        }
      }
    }
  }
  return c;
}

// The "SPRT" chunk writer (see SpriteChunk.h).
#include "DataFile/SpriteChunk.h"

#include <cstring>

#include "DataFile/OffsetTable.h"

namespace {

// Writes the sprite chunk and, separately, the skeleton block that a caller can place in a
// sprite's body. Each present sprite gets a common header, then a part chosen by its layout, then
// a body chosen by its type. Sequence and nine-slice data is only referenced from the entry
// through a fresh label; the entry is queued, and a last pass binds those labels and writes the
// data. The queue keeps pointers into the caller's fields, so these must stay unchanged until the
// writer function returns.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes offsets only, with no count, because the count's place depends on the layout and type;
// callers write it beforehand.
void writeFrames(ChunkBuilder& c, const std::vector<std::optional<DataFileLabel>>& frames) {
  for (const auto& f : frames) {
    if (f) {
      c.ref(*f);
    } else {
      c.u32(0);
    }
  }
}

}  // namespace

// The first four words are common to both forms. With 10 bytes of JSON and 5 of atlas text,
// version 1 takes 16 + 12 + 15 = 43 bytes, and version 2 with two pages takes 16 + 4 + 15 + 24 =
// 59.
std::vector<uint8_t> makeSkeletonBlock(uint32_t version, const std::string& json, const std::string& atlas,
                                       const std::vector<SkeletonPageFields>& pages) {
  std::vector<uint8_t> out;
  putU32(out, version);
  putU32(out, 0);
  putU32(out, static_cast<uint32_t>(json.size()));
  putU32(out, static_cast<uint32_t>(atlas.size()));
  if (version <= 1) {
    // This form has room for one page: further pages are dropped, and an empty list writes three
    // zero words.
    const SkeletonPageFields page = pages.empty() ? SkeletonPageFields{} : pages.front();
    putU32(out, static_cast<uint32_t>(page.value));
    putU32(out, static_cast<uint32_t>(page.width));
    putU32(out, static_cast<uint32_t>(page.height));
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), atlas.begin(), atlas.end());
  } else {
    putU32(out, static_cast<uint32_t>(pages.size()));
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), atlas.begin(), atlas.end());
    for (const SkeletonPageFields& p : pages) {
      putU32(out, static_cast<uint32_t>(p.width));
      putU32(out, static_cast<uint32_t>(p.height));
      putU32(out, static_cast<uint32_t>(p.value));
    }
  }
  return out;
}

ChunkBuilder& writeSpriteChunk(DataFileWriter& writer, const SpriteChunkFields& fields, SpriteChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("SPRT");
  const size_t n = fields.entries.size();
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, fields.entries);
  if (layout) {
    // Zero-filled up front, so holes report 0 and results from an earlier call are cleared.
    layout->entryAt.assign(n, 0);
    layout->bodyAt.assign(n, 0);
  }

  // Sequence records and nine-slice blocks go after all entries.
  struct Later {
    DataFileLabel label;
    const SpriteEntryFields* entry;
    bool nineSlice;
  };
  std::vector<Later> later;

  for (size_t i = 0; i < n; ++i) {
    if (!fields.entries[i]) continue;
    const SpriteEntryFields& e = *fields.entries[i];
    c.align(4);
    c.bind(at[i]);
    if (layout) layout->entryAt[i] = c.size();
    c.stringRefOrNull(e.name);
    c.i32(e.width).i32(e.height);
    c.i32(e.bboxLeft).i32(e.bboxRight).i32(e.bboxBottom).i32(e.bboxTop);
    c.i32(e.transparent ? 1 : 0).i32(e.smooth ? 1 : 0).i32(e.preload ? 1 : 0);
    c.i32(e.bboxMode).i32(e.collisionKind).i32(e.xOrigin).i32(e.yOrigin);
    // Stays 0 for both plain layouts, so their body is written as bitmap frames whatever the
    // entry's type field says.
    int32_t type = 0;
    switch (e.layout) {
      case SpriteLayout::Plain:
        c.i32(static_cast<int32_t>(e.frames.size()));
        break;
      case SpriteLayout::PlainCountWord:
        c.i32(0);
        break;
      case SpriteLayout::Versioned:
        type = e.type;
        c.i32(-1).i32(e.version).i32(e.type).f32(e.speed).i32(e.speedKind);
        if (e.version >= 2) {
          if (e.sequence || e.sequenceRecord) {
            // The label is referenced here and bound in the last loop, once the position is known.
            later.push_back({writer.newLabel(), &e, false});
            c.ref(later.back().label);
          } else {
            c.u32(0);
          }
        }
        if (e.version >= 3) {
          if (e.nineSlice) {
            later.push_back({writer.newLabel(), &e, true});
            c.ref(later.back().label);
          } else {
            c.u32(0);
          }
        }
        break;
    }
    if (layout) layout->bodyAt[i] = c.size();
    if (type == 0) {
      // The plain layout already has its count in the header; a second one here would shift the
      // frame offsets by a word.
      if (e.layout != SpriteLayout::Plain) c.u32(static_cast<uint32_t>(e.frames.size()));
      writeFrames(c, e.frames);
      c.i32(static_cast<int32_t>(e.masks.size()));
      // Masks follow each other with no length or padding, so a reader must work out each one's
      // size itself.
      for (const auto& m : e.masks) c.bytes(m.data(), m.size());
    } else if (type == 1) {
      c.i32(e.vectorVersion);
      // Below version 8 neither count nor offsets are written, and any frames given are left out.
      if (e.vectorVersion >= 8) {
        c.u32(static_cast<uint32_t>(e.frames.size()));
        writeFrames(c, e.frames);
      }
      c.bytes(e.body.data(), e.body.size());
    } else {
      c.u32(static_cast<uint32_t>(e.frames.size()));
      writeFrames(c, e.frames);
      c.bytes(e.body.data(), e.body.size());
    }
  }
  for (const Later& l : later) {
    c.align(4);
    c.bind(l.label);
    if (l.nineSlice) {
      // Safe to dereference: an entry is queued with this flag only when its nine-slice is set.
      const SpriteNineSliceFields& s = *l.entry->nineSlice;
      c.i32(s.left).i32(s.top).i32(s.right).i32(s.bottom).i32(s.enabled ? 1 : 0);
      for (int32_t mode : s.tileModes) c.i32(mode);
    } else {
      c.u32(0);  // the word before the record, not read
      // Raw bytes win when both forms are given. If they are none, the record is set, since one of
      // the two was needed to queue the entry.
      if (l.entry->sequence) {
        c.bytes(l.entry->sequence->data(), l.entry->sequence->size());
      } else {
        writeSequenceRecord(c, *l.entry->sequenceRecord);
      }
    }
  }
  return c;
}

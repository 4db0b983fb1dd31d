// The "ROOM" chunk writer.
#include "DataFile/RoomChunk.h"

#include "DataFile/OffsetTable.h"

namespace {

// Twelve words, used both for the room's own tile list and for the tile list of an asset layer, so
// a change here alters both.
void WriteTile(ChunkBuilder& c, const RoomTileFields& t) {
  c.i32(t.x).i32(t.y).i32(t.background).i32(t.left).i32(t.top).i32(t.width).i32(t.height).i32(t.depth).i32(t.id);
  c.f32(t.xscale).f32(t.yscale).u32(t.colour);
}

void WriteBackground(ChunkBuilder& c, const RoomBackgroundFields& b) {
  c.i32(b.visible).i32(b.foreground).i32(b.index).i32(b.x).i32(b.y).i32(b.htiled).i32(b.vtiled);
  c.i32(b.hspeed).i32(b.vspeed).i32(b.stretch);
}

void WriteView(ChunkBuilder& c, const RoomViewFields& v) {
  c.i32(v.visible).i32(v.xview).i32(v.yview).i32(v.wview).i32(v.hview).i32(v.xport).i32(v.yport);
  c.i32(v.wport).i32(v.hport).i32(v.hborder).i32(v.vborder).i32(v.hspeed).i32(v.vspeed).i32(v.object);
}

// The two code indices are not neighbours: creationCode is the fifth word, preCreationCode the
// twelfth and last.
void WriteInstance(ChunkBuilder& c, const RoomInstanceFields& p) {
  c.i32(p.x).i32(p.y).i32(p.object).i32(p.id).i32(p.creationCode).f32(p.xscale).f32(p.yscale);
  c.f32(p.imageSpeed).i32(p.imageIndex).u32(p.colour).f32(p.angle).i32(p.preCreationCode);
}

// A pointer list of the items, each written by `write` where its label is bound.
template <class T, class Write>
void WriteList(DataFileWriter& writer, ChunkBuilder& c, const std::vector<T>& items, Write write) {
  // The list starts with its count, so an empty one is still a valid list of one zero word. A
  // caller that wants offset 0 for an empty list has to test for that itself, as the asset lists
  // do.
  const std::vector<DataFileLabel> labels = writeOffsetTable(writer, c, items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    c.bind(labels[k]);
    write(c, items[k]);
  }
}

void WriteSpriteAsset(ChunkBuilder& c, const RoomSpriteAssetFields& s) {
  c.stringRef(s.name).i32(s.sprite).i32(s.x).i32(s.y).f32(s.xscale).f32(s.yscale).u32(s.colour);
  c.f32(s.imageSpeed).i32(s.speedType).f32(s.imageIndex).f32(s.angle);
}

void WriteSequenceAsset(ChunkBuilder& c, const RoomSequenceAssetFields& s) {
  c.stringRef(s.name).i32(s.sequence).i32(s.x).i32(s.y).f32(s.xscale).f32(s.yscale).u32(s.colour);
  c.f32(s.imageSpeed).i32(s.speedType).f32(s.headPosition).f32(s.angle);
}

void WriteParticleAsset(ChunkBuilder& c, const RoomParticleAssetFields& p) {
  c.stringRef(p.name).i32(p.system).i32(p.x).i32(p.y).f32(p.xscale).f32(p.yscale).u32(p.colour).f32(p.angle);
}

// An asset list's offset where it is referenced; the list itself comes after
// the layer's four offsets (none for an empty list).
template <class T>
DataFileLabel AssetListRef(DataFileWriter& writer, ChunkBuilder& c, const std::vector<T>& items) {
  // The default label returned here is never referenced. WriteAssetList makes the same test on the
  // same items and so never binds it; the two tests must stay alike.
  if (items.empty()) {
    c.u32(0);
    return DataFileLabel{};
  }
  const DataFileLabel label = writer.newLabel();
  c.ref(label);
  return label;
}

template <class T, class Write>
void WriteAssetList(DataFileWriter& writer, ChunkBuilder& c, DataFileLabel label, const std::vector<T>& items,
                    Write write) {
  if (items.empty()) return;
  c.bind(label);
  WriteList(writer, c, items, write);
}

// Writes the part common to all layers, then the data chosen by the type. Fields of the other
// types are ignored: a tilemap layer with instanceIds filled in loses them without an error.
void WriteLayer(DataFileWriter& writer, ChunkBuilder& c, const RoomLayerFields& l) {
  c.stringRef(l.name).i32(l.id).i32(l.type).i32(l.depth);
  c.f32(l.xoffset).f32(l.yoffset).f32(l.hspeed).f32(l.vspeed);
  c.u32(l.visible ? 1 : 0).u32(l.effectEnabled ? 1 : 0).stringRefOrNull(l.effectType);
  c.i32(static_cast<int32_t>(l.properties.size()));
  for (const auto& p : l.properties) c.u32(p.kind).stringRefOrNull(p.name).stringRefOrNull(p.value);
  switch (l.type) {
    case 1: {
      const RoomLayerBackgroundFields& b = l.background;
      c.u32(b.visible).u32(b.foreground).i32(b.sprite).u32(b.htiled).u32(b.vtiled).u32(b.stretch).u32(b.colour);
      c.f32(b.imageIndex).f32(b.imageSpeed).i32(b.speedType);
      break;
    }
    case 2:
      c.i32(static_cast<int32_t>(l.instanceIds.size()));
      for (int32_t id : l.instanceIds) c.i32(id);
      break;
    case 3: {
      // All four offsets must stand together before the first list, hence one pass for the
      // references and a second for the lists. With only sprites filled in, the words are 0, a
      // reference, 0, 0, followed by the sprite list.
      const DataFileLabel tiles = AssetListRef(writer, c, l.tiles);
      const DataFileLabel sprites = AssetListRef(writer, c, l.sprites);
      const DataFileLabel sequences = AssetListRef(writer, c, l.sequences);
      const DataFileLabel particles = AssetListRef(writer, c, l.particles);
      WriteAssetList(writer, c, tiles, l.tiles, WriteTile);
      WriteAssetList(writer, c, sprites, l.sprites, WriteSpriteAsset);
      WriteAssetList(writer, c, sequences, l.sequences, WriteSequenceAsset);
      WriteAssetList(writer, c, particles, l.particles, WriteParticleAsset);
      break;
    }
    case 4:
      c.i32(l.tileset).i32(l.tilemapWidth).i32(l.tilemapHeight);
      // The length of the coded bytes is not written; only the cell dimensions before them tell
      // how much there is to decode, so the data must cover width x height cells.
      c.bytes(l.codedTiles.data(), l.codedTiles.size());
      // Coded data can end at any byte: a single run takes 5 bytes and needs 3 more before the
      // next word can start on a multiple of 4.
      c.align(4);
      break;
    default:
      break;  // effect layers and unknown types carry no data
  }
}

}  // namespace

// Goes through the cells once, emitting at each position either a run or a group of copied words.
// For {7, 7, 7, 5, 6} it gives 0x82 and the word 7, then 0x02 and the words 5 and 6: 14 bytes in
// place of 20. No cells give no bytes.
std::vector<uint8_t> encodeTileRuns(const std::vector<uint32_t>& cells) {
  std::vector<uint8_t> out;
  auto word = [&out](uint32_t w) {
    // Shifting puts the low byte first whatever the byte order of the machine running the tool.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
  };
  size_t i = 0;
  while (i < cells.size()) {
    size_t run = 1;
    while (i + run < cells.size() && run < 128 && cells[i + run] == cells[i]) ++run;
    if (run >= 2) {
      // A run of 128 gives 0xFF, the largest control byte. Longer runs are split: 130 equal words
      // become 0xFF and then 0x81 for the last two.
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      word(cells[i]);
      i += run;
      continue;
    }
    // Words copied as they are, up to the next run of two equal words.
    size_t n = 0;
    while (i + n < cells.size() && n < 127 && !(i + n + 1 < cells.size() && cells[i + n + 1] == cells[i + n])) ++n;
    if (n == 0) n = 1;
    // The limit of 127 keeps the top bit clear, which is what tells a copied group from a run.
    out.push_back(static_cast<uint8_t>(n));
    for (size_t k = 0; k < n; ++k) word(cells[i + k]);
    i += n;
  }
  return out;
}

// Each room is a fixed header holding references to its lists, followed by the lists in the order
// of those references. The layout version of each room, not the data version, decides whether the
// layer and sequence sections exist; a room below version 2 has its layers left out even when some
// are given.
ChunkBuilder& writeRoomChunk(DataFileWriter& writer, const RoomChunkFields& fields, int dataVersion,
                             RoomChunkLayout* layout) {
  (void)dataVersion;  // every version from 6 on carries the same entry; older readers skip the physics words
  ChunkBuilder& c = writer.addChunk("ROOM");
  const size_t n = fields.entries.size();
  const std::vector<DataFileLabel> entryLabels = writeOffsetTable(writer, c, fields.entries);
  if (layout) {
    layout->entryAt.assign(n, 0);
    layout->instanceListAt.assign(n, 0);
    layout->layerListAt.assign(n, 0);
  }

  for (size_t i = 0; i < n; ++i) {
    if (!fields.entries[i]) continue;
    const RoomEntryFields& e = *fields.entries[i];
    // The header refers to the lists before they are written, so their labels have to exist first;
    // each is bound further down where its list begins.
    const DataFileLabel backgrounds = writer.newLabel(), views = writer.newLabel(), instances = writer.newLabel(),
                        tiles = writer.newLabel();
    // Below these versions the labels stay default-made. The reference and the bind of each are
    // guarded by the same version test, and the three places must change together.
    const DataFileLabel layers = e.layoutVersion >= 2 ? writer.newLabel() : DataFileLabel{};
    const DataFileLabel sequences = e.layoutVersion >= 3 ? writer.newLabel() : DataFileLabel{};
    if (layout) layout->entryAt[i] = c.size();
    c.bind(entryLabels[i]);
    c.stringRefOrNull(e.name).stringRefOrNull(e.caption);
    c.i32(e.width).i32(e.height).i32(e.speed).u32(e.persistent ? 1 : 0).u32(e.colour).u32(e.showColour ? 1 : 0);
    // The flags and the layout version are 16 bits each and share one word, so the references
    // after them stay on word boundaries.
    c.i32(e.creationCode).u16(e.flags).i16(e.layoutVersion);
    c.ref(backgrounds).ref(views).ref(instances).ref(tiles);
    // The physics flag is followed by four words that are always 0; they hold the place between it
    // and the gravity values.
    c.u32(e.physicsWorld ? 1 : 0).u32(0).u32(0).u32(0).u32(0);
    c.f32(e.gravityX).f32(e.gravityY).f32(e.pixToMeters);
    if (e.layoutVersion >= 2) c.ref(layers);
    if (e.layoutVersion >= 3) c.ref(sequences);

    c.bind(backgrounds);
    WriteList(writer, c, e.backgrounds, WriteBackground);
    c.bind(views);
    WriteList(writer, c, e.views, WriteView);
    // Taken just before the bind, so the recorded offset is that of the list's count word.
    if (layout) layout->instanceListAt[i] = c.size();
    c.bind(instances);
    WriteList(writer, c, e.instances, WriteInstance);
    c.bind(tiles);
    WriteList(writer, c, e.tiles, WriteTile);
    if (e.layoutVersion >= 2) {
      if (layout) layout->layerListAt[i] = c.size();
      c.bind(layers);
      // WriteList hands its callback only the chunk and the item, while a layer needs the writer
      // too, to make labels for its asset lists; the lambda brings it along.
      WriteList(writer, c, e.layers,
                [&writer](ChunkBuilder& chunk, const RoomLayerFields& l) { WriteLayer(writer, chunk, l); });
    }
    if (e.layoutVersion >= 3) {
      c.bind(sequences);
      // A plain count and values, not an offset table like the other lists of the room.
      c.i32(static_cast<int32_t>(e.sequences.size()));
      for (int32_t s : e.sequences) c.i32(s);
    }
  }
  return c;
}

// Writers of the texture chunks.
#include "DataFile/TextureChunks.h"

#include <stdexcept>

#include "DataFile/OffsetTable.h"

namespace {

// Writes the four texture chunks, narrowing list sizes to 32-bit counts through a check that
// throws and does not truncate. Textures and texture groups are written in two passes: fixed-size
// records first, holding references to new labels, then the images or lists those labels are bound
// to. Page entries and embedded images take a single pass. The labels handed back for page entries
// are what embedded images and other chunks use to point at them, so the pages' labels must be
// obtained before those references are written.
uint32_t TextureCount32(size_t n) {
  if (n > 0xffffffffu) throw std::logic_error("count past 32 bits");
  return static_cast<uint32_t>(n);
}

void writeList(ChunkBuilder& c, const std::vector<int32_t>& values) {
  c.u32(TextureCount32(values.size()));
  for (int32_t v : values) c.i32(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// TXTR

ChunkBuilder& writeTextures(DataFileWriter& writer, const std::vector<TextureFields>& textures) {
  ChunkBuilder& c = writer.addChunk("TXTR");
  std::vector<DataFileLabel> entries = writeOffsetTable(writer, c, textures.size());
  std::vector<DataFileLabel> images;
  for (size_t i = 0; i < textures.size(); ++i) {
    const TextureFields& t = textures[i];
    c.bind(entries[i]).u32(t.flags).u32(t.mipLevels).u32(t.bytes ? TextureCount32(t.bytes->size()) : 0);
    c.u32(t.width).u32(t.height).u32(t.groupFileNumber);
    // A texture without bytes gets no label, and both its image size and its offset are 0.
    if (t.bytes) {
      images.push_back(writer.newLabel());
      c.ref(images.back());
    } else {
      c.u32(0);
    }
  }
  // Counts only the textures that have bytes, as the label list does. If textures 0 and 2 have
  // images, texture 2 uses label 1, so this loop must skip exactly those the first one skipped.
  size_t next = 0;
  for (const TextureFields& t : textures) {
    if (!t.bytes) continue;
    // The recorded image size excludes the padding, which only moves the start of whatever
    // follows.
    c.bind(images[next++]).bytes(t.bytes->data(), t.bytes->size()).align(4);
  }
  return c;
}

// ---------------------------------------------------------------------------
// TPAG

TexturePageFields texturePageFor(int16_t x, int16_t y, int16_t w, int16_t h, int16_t page) {
  // The target offsets stay 0 and all three sizes agree, which describes an image with nothing
  // trimmed and no scaling.
  TexturePageFields p;
  p.x = x;
  p.y = y;
  p.width = p.cropWidth = p.untrimmedWidth = w;
  p.height = p.cropHeight = p.untrimmedHeight = h;
  p.texture = page;
  return p;
}

ChunkBuilder& writeTexturePages(DataFileWriter& writer, const std::vector<TexturePageFields>& pages,
                                std::vector<DataFileLabel>* entryLabels) {
  ChunkBuilder& c = writer.addChunk("TPAG");
  std::vector<DataFileLabel> entries = writeOffsetTable(writer, c, pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const TexturePageFields& p = pages[i];
    c.bind(entries[i]).i16(p.x).i16(p.y).i16(p.width).i16(p.height);
    c.i16(p.xOffset).i16(p.yOffset).i16(p.cropWidth).i16(p.cropHeight);
    c.i16(p.untrimmedWidth).i16(p.untrimmedHeight).i16(p.texture);
    // Eleven 16-bit values make 22 bytes, so an entry starting on a multiple of 4 is followed by 2
    // bytes of padding.
    c.align(4);
  }
  // Replaces the caller's list; label i belongs to page i.
  if (entryLabels) *entryLabels = entries;
  return c;
}

// ---------------------------------------------------------------------------
// EMBI

ChunkBuilder& writeEmbeddedImages(DataFileWriter& writer, const std::vector<EmbeddedImageFields>& images,
                                  uint32_t version) {
  ChunkBuilder& c = writer.addChunk("EMBI");
  c.u32(version).u32(TextureCount32(images.size()));
  // These pairs sit directly after the count, with no offset table, so each image takes 8 bytes.
  for (const EmbeddedImageFields& e : images) c.stringRef(e.name).ref(e.entry);
  return c;
}

// ---------------------------------------------------------------------------
// TGIN

ChunkBuilder& writeTextureGroups(DataFileWriter& writer, const std::vector<TextureGroupFields>& groups,
                                 uint32_t version) {
  ChunkBuilder& c = writer.addChunk("TGIN");
  // The version has to precede the offset table, which begins with the count.
  c.u32(version);
  std::vector<DataFileLabel> entries = writeOffsetTable(writer, c, groups.size());
  struct Lists {
    DataFileLabel textures, sprites, fonts, tilesets;
  };
  std::vector<Lists> lists;
  for (size_t i = 0; i < groups.size(); ++i) {
    const TextureGroupFields& g = groups[i];
    Lists l{writer.newLabel(), writer.newLabel(), writer.newLabel(), writer.newLabel()};
    lists.push_back(l);
    c.bind(entries[i]).stringRef(g.name).stringRefOrNull(g.directory).stringRef(g.extension).i32(g.type);
    c.ref(l.textures).ref(l.sprites).ref(l.fonts).ref(l.tilesets);
  }
  // Runs in the same group order as the first pass, so index i finds its own four labels. An empty
  // list still writes a count of 0, so its label is bound and its offset points at a real word.
  for (size_t i = 0; i < groups.size(); ++i) {
    const TextureGroupFields& g = groups[i];
    c.bind(lists[i].textures);
    writeList(c, g.textures);
    c.bind(lists[i].sprites);
    writeList(c, g.sprites);
    c.bind(lists[i].fonts);
    writeList(c, g.fonts);
    c.bind(lists[i].tilesets);
    writeList(c, g.tilesets);
  }
  return c;
}

// Test support for the sprite tests: data files with a "SPRT" chunk (and a
// "TPAG" chunk of page entries it refers to), loaded into the sprite table
// with the image kept alive as long as the sprites point into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/SpriteChunk.h"
#include "Sprite/Sprite_Class.h"

namespace spritetest {

// A page entry's eleven values as the "TPAG" chunk stores them.
struct PageEntry {
  int16_t x = 0, y = 0, width = 0, height = 0, xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0,
          untrimmedWidth = 0, untrimmedHeight = 0, texture = 0;
};

// A data file in the making: page entries first (their labels go into the
// sprites' frame lists), then the sprites.
struct SpriteFile {
  DataFileWriter writer;
  std::vector<PageEntry> entries;
  std::vector<DataFileLabel> labels;

  // A label for a page entry with these values.
  DataFileLabel Entry(const PageEntry& e) {
    entries.push_back(e);
    labels.push_back(writer.newLabel());
    return labels.back();
  }

  std::vector<uint8_t> Build(const SpriteChunkFields& sprites, SpriteChunkLayout* layout = nullptr,
                             size_t* chunkDataOffset = nullptr) {
    GameHeaderFields h;
    writeGameHeader(writer, h);
    ChunkBuilder& t = writer.addChunk("TPAG");
    t.u32(static_cast<uint32_t>(entries.size()));
    std::vector<DataFileLabel> at(entries.size());
    for (auto& a : at) {
      a = writer.newLabel();
      t.ref(a);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      t.bind(at[i]);
      t.bind(labels[i]);
      const PageEntry& e = entries[i];
      t.i16(e.x).i16(e.y).i16(e.width).i16(e.height).i16(e.xOffset).i16(e.yOffset).i16(e.cropWidth)
          .i16(e.cropHeight).i16(e.untrimmedWidth).i16(e.untrimmedHeight).i16(e.texture);
    }
    writeSpriteChunk(writer, sprites, layout);
    writer.addStringTable();
    if (chunkDataOffset) *chunkDataOffset = writer.chunkDataOffset("SPRT");
    return writer.build();
  }
};

inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
  return v;
}

// Keeps the loaded image for the sprites that point into it; the table is
// emptied when the test ends.
class SpriteTableTest : public ::testing::Test {
 protected:
  void SetUp() override { Sprite_ResetTable(); }
  void TearDown() override {
    Sprite_ResetTable();
    image.Free();
  }

  // Reads the file's sprite chunk into the table. Empty text on success,
  // else the reader's error ("<file>: ... (at byte offset N)").
  std::string Load(const std::vector<uint8_t>& bytes, uint64_t* errorOffset = nullptr) {
    Sprite_ResetTable();
    image.Free();
    GameFileError error;
    if (!image.LoadBytes(bytes.data(), bytes.size(), "sprites.win", &error)) return error.Text();
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (!chunk.Is("SPRT")) continue;
      if (!Sprite_LoadChunk(image, chunk, &error)) {
        if (errorOffset) *errorOffset = error.offset;
        return error.Text();
      }
      return "";
    }
    return "no SPRT chunk";
  }
  std::string Load(SpriteFile& file, const SpriteChunkFields& sprites) { return Load(file.Build(sprites)); }

  GameImage image;
};

}  // namespace spritetest

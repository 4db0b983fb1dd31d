// The "BGND" chunk writer, mirroring the runner's tileset reader
// (Files/Background/Background_Main.cpp).
//
//   BackgroundChunkFields tilesets;
//   BackgroundEntryFields& ts = tilesets.add("ts_ground");
//   ts.pageEntry = pageEntryLabel;             // a "TPAG" entry's label
//   ts.tileWidth = ts.tileHeight = 16;
//   ts.tileCount = 2; ts.frameCount = 1; ts.frames = {0, 1};
//   writeBackgroundChunk(writer, tilesets);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

struct BackgroundEntryFields {
  std::optional<std::string> name;  // none: name offset 0
  bool transparent = false;
  bool smooth = false;
  bool preload = false;
  std::optional<DataFileLabel> pageEntry;  // none: offset 0
  // The tile fields and the frame table are written for version 2 and up.
  int32_t version = 2;
  uint32_t tileWidth = 0, tileHeight = 0;
  uint32_t tileHSeparator = 0, tileVSeparator = 0;
  uint32_t tileColumns = 0;
  uint32_t frameCount = 0;
  uint32_t tileCount = 0;
  int32_t collisionSprite = -1;
  uint64_t frameLength = 0;
  // Written as given (tests may write fewer words than the counts say).
  std::vector<uint32_t> frames;
};

struct BackgroundChunkFields {
  // Index i of the chunk; none leaves a hole (offset 0).
  std::vector<std::optional<BackgroundEntryFields>> entries;

  BackgroundEntryFields& add(std::string name) {
    entries.emplace_back(BackgroundEntryFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Chunk-relative offset of each entry (0 for holes), for tests that break a
// chunk on purpose.
struct BackgroundChunkLayout {
  std::vector<size_t> entryAt;
};

// Appends the "BGND" chunk.
ChunkBuilder& writeBackgroundChunk(DataFileWriter& writer, const BackgroundChunkFields& fields,
                                   BackgroundChunkLayout* layout = nullptr);

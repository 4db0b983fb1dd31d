// The "PATH" chunk writer, mirroring the runner's path reader
// (Files/Path/Path_Main.cpp).
//
//   PathChunkFields paths;
//   PathEntryFields& p = paths.add("pth_loop");
//   p.points = {{0, 0, 100}, {64, 0, 100}};
//   writePathChunk(writer, paths);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

struct PathPointFields {
  float x = 0;
  float y = 0;
  float speed = 100;
};

struct PathEntryFields {
  std::optional<std::string> name;  // none: name offset 0
  uint32_t kind = 0;                // 1 smooth
  bool closed = true;
  uint32_t precision = 4;
  std::vector<PathPointFields> points;
};

struct PathChunkFields {
  // Index i of the chunk; none leaves an empty slot (offset 0).
  std::vector<std::optional<PathEntryFields>> entries;

  PathEntryFields& add(std::string name) {
    entries.emplace_back(PathEntryFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Chunk-relative offsets of each entry (0 for holes), for tests that break a
// chunk on purpose.
struct PathChunkLayout {
  std::vector<size_t> entryAt;
};

ChunkBuilder& writePathChunk(DataFileWriter& writer, const PathChunkFields& fields, PathChunkLayout* layout = nullptr);

// The "FEDS" chunk writer, mirroring the runner's filter and effect reader
// (Files/Graphics/Graphics_Effects.cpp): a word the reader skips, the count,
// the entry offsets, then each entry's {name, info JSON} as text offsets.
//
//   EffectChunkFields effects;
//   effects.add("_filter_grey", R"({"name": "_filter_grey", "type": "filter"})");
//   writeEffectChunk(writer, effects);
#pragma once

#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

struct EffectEntryFields {
  std::string name;
  std::string info;  // the description as JSON text
};

struct EffectChunkFields {
  std::vector<EffectEntryFields> entries;

  EffectEntryFields& add(std::string name, std::string info) {
    entries.push_back(EffectEntryFields{std::move(name), std::move(info)});
    return entries.back();
  }
};

// Chunk-relative offsets of each entry.
struct EffectChunkLayout {
  std::vector<size_t> entryAt;
};

ChunkBuilder& writeEffectChunk(DataFileWriter& writer, const EffectChunkFields& fields,
                               EffectChunkLayout* layout = nullptr);

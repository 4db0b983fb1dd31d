// The "TMLN" chunk writer, mirroring the runner's timeline reader
// (Files/TimeLine/TimeLine_Main.cpp).
//
//   TimelineChunkFields timelines;
//   timelines.add("tl_intro").moments = {{0, 4}, {30, 5}};  // step, code index
//   writeTimelineChunk(writer, timelines);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

// One moment: its step and the code index of its first action (-1: no
// code). With actionCount 0 the moment has no action at all.
struct TimelineMomentFields {
  int32_t time = 0;
  int32_t codeIndex = -1;
  uint32_t actionCount = 1;
};

struct TimelineEntryFields {
  std::optional<std::string> name;  // none: name offset 0
  std::vector<TimelineMomentFields> moments;  // written in this order
};

struct TimelineChunkFields {
  // Index i of the chunk; none leaves an empty slot (offset 0).
  std::vector<std::optional<TimelineEntryFields>> entries;

  TimelineEntryFields& add(std::string name) {
    entries.emplace_back(TimelineEntryFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Chunk-relative offsets of each entry (0 for holes).
struct TimelineChunkLayout {
  std::vector<size_t> entryAt;
};

ChunkBuilder& writeTimelineChunk(DataFileWriter& writer, const TimelineChunkFields& fields,
                                 TimelineChunkLayout* layout = nullptr);

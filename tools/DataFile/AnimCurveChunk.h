// The "ACRV" chunk writer and the curve records it shares with the sequence
// records (curves owned by tracks and embedded in keys), mirroring the
// runner's readers (Files/Sequence/Sequence_Load.cpp).
//
//   AnimCurveChunkFields curves;
//   curves.curves.push_back({"curve_ease", {{"x", 1, 16, {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}}}}});
//   writeAnimCurveChunk(writer, curves);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

// One point: posx, value, in handle x, y, out handle x, y.
using AnimCurvePointFields = std::array<float, 6>;

struct AnimCurveChannelFields {
  std::optional<std::string> name;
  int32_t type = 0;  // 0 lines, 1 catmull-rom, 2 bezier
  int32_t iterations = 16;
  std::vector<AnimCurvePointFields> points;
};

struct AnimCurveFields {
  std::optional<std::string> name;  // chunk curves only; embedded ones have none
  std::vector<AnimCurveChannelFields> channels;
};

struct AnimCurveChunkFields {
  std::vector<AnimCurveFields> curves;  // entry i, in slot i
};

// Appends a curve's channel records (the count, then each channel).
void writeAnimCurveChannels(ChunkBuilder& c, const std::vector<AnimCurveChannelFields>& channels);
// Appends an embedded curve record (a word, then the channels): 8 bytes
// without channels, 16 more per channel and 24 per point.
void writeEmbeddedCurve(ChunkBuilder& c, const AnimCurveFields& fields);
ChunkBuilder& writeAnimCurveChunk(DataFileWriter& writer, const AnimCurveChunkFields& fields);

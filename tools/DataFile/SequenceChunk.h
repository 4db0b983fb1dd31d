// The "SEQN" chunk writer, mirroring the runner's sequence reader
// (Files/Sequence/Sequence_Load.cpp). The sequence record writer also serves
// the sprites' own sequences (SpriteChunk).
//
//   SequenceChunkFields sequences;
//   SequenceRecordFields& s = sequences.add("seq_intro");
//   s.length = 60;
//   SequenceTrackFields& frames = s.addTrack("GMSpriteFramesTrack");
//   frames.keyframes.push_back({0, 10, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::I(2)})}});
//   writeSequenceChunk(writer, sequences);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/AnimCurveChunk.h"
#include "DataFile/DataFileWriter.h"

// A word of a channel record after its channel number.
struct SequenceWord {
  enum class Kind { Int, Float, Text } kind = Kind::Int;
  int32_t i = 0;
  float f = 0;
  std::optional<std::string> text;  // none: reference 0

  static SequenceWord I(int32_t v) { return {Kind::Int, v, 0, std::nullopt}; }
  static SequenceWord F(float v) { return {Kind::Float, 0, v, std::nullopt}; }
  static SequenceWord T(std::optional<std::string> v) { return {Kind::Text, 0, 0, std::move(v)}; }
};

struct SequenceChannelFields {
  int32_t channel = 0;
  std::vector<SequenceWord> words;
  // Written right after the words (the curve keys with their embedded flag set).
  std::optional<AnimCurveFields> embeddedCurve;

  static SequenceChannelFields Words(int32_t channel, std::vector<SequenceWord> words) {
    return {channel, std::move(words), std::nullopt};
  }
  // A message-event channel: the count, then a text per message.
  static SequenceChannelFields Messages(int32_t channel, const std::vector<std::string>& messages);
  // A moment channel: count 1 and the function's name (none: count 0).
  static SequenceChannelFields Moment(int32_t channel, std::optional<std::string> function);
};

struct SequenceKeyframeFields {
  float frame = 0;
  float length = 0;
  int32_t stretch = 0;
  int32_t disabled = 0;
  std::vector<SequenceChannelFields> channels;
};

struct SequenceTagFields {
  int32_t type = 0;  // 0 link (then the id), 1 invisible, 2 disable, others read and dropped
  int32_t linkedTrackId = 0;
};

struct SequenceTrackFields {
  // The class by name, from its third character ("GMRealTrack"); none:
  // reference 0.
  std::optional<std::string> typeName;
  std::optional<std::string> name;
  int32_t subType = 0;
  int32_t traits = 0;
  int32_t exclusive = 0;
  std::vector<SequenceTagFields> tags;
  // Curve records: a curve is written as "CVAnimCurve" and its record; none
  // writes the type name "CVOther" and nothing more.
  std::vector<std::optional<AnimCurveFields>> curves;
  std::vector<SequenceTrackFields> subTracks;  // in file order
  int32_t interpolation = 0;                   // parameter tracks
  std::vector<SequenceKeyframeFields> keyframes;
  // The keyframe list is written for the kinds that have one (by the type
  // name); set to write it or leave it out regardless.
  std::optional<bool> keyframeList;
};

struct SequenceEventFields {
  int32_t event = 0;
  std::optional<std::string> function;
};

struct SequenceRecordFields {
  std::optional<std::string> name;
  int32_t loopMode = 0;
  float playbackSpeed = 30;
  int32_t playbackSpeedType = 0;
  float length = 0;
  int32_t xOrigin = 0;
  int32_t yOrigin = 0;
  float volume = 1;
  std::vector<SequenceKeyframeFields> messages;  // channels made with Messages()
  std::vector<SequenceTrackFields> tracks;       // in file order
  std::vector<SequenceEventFields> events;
  std::vector<SequenceKeyframeFields> moments;   // channels made with Moment()

  SequenceTrackFields& addTrack(std::string typeName, std::optional<std::string> trackName = std::nullopt) {
    tracks.emplace_back();
    tracks.back().typeName = std::move(typeName);
    tracks.back().name = std::move(trackName);
    return tracks.back();
  }
};

struct SequenceChunkFields {
  // Entry i of the chunk; none writes offset 0 (a sequence with defaults).
  std::vector<std::optional<SequenceRecordFields>> entries;

  SequenceRecordFields& add(std::string name) {
    entries.emplace_back(SequenceRecordFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Appends one sequence record at the builder's position.
void writeSequenceRecord(ChunkBuilder& c, const SequenceRecordFields& fields);
ChunkBuilder& writeSequenceChunk(DataFileWriter& writer, const SequenceChunkFields& fields);

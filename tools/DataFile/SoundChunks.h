// The sound chunk writers, mirroring the runner's readers
// (Files/Sound/Sound_Assets.cpp): "SOND" (the sound entries), "AUDO" (the
// audio data: WAV images or Ogg Vorbis streams) and "AGRP" (the audio group
// names), plus a whole audio group file ("audiogroup%d.dat").
//
//   SoundChunkFields sounds;
//   sounds.entries.push_back(SoundEntryFields{"snd_hit.wav", 101, 1.0f, 0, 0});
//   writeSoundChunk(writer, sounds);
//   writeAudioDataChunk(writer, {wavImageBytes});
//   writeAudioGroupChunk(writer, {"audiogroup_default", "music"});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

struct SoundEntryFields {
  std::optional<std::string> fileName;  // none: offset 0
  int32_t kind = 101;                   // 100 streamed file, 101 WAV, 102 Ogg played compressed, 103 Ogg decoded at load
  float volume = 1.0f;
  int32_t audioGroup = 0;
  int32_t dataIndex = 0;  // entry of the group's audio data
};

struct SoundChunkFields {
  // Index i of the chunk; none leaves a hole (offset 0).
  std::vector<std::optional<SoundEntryFields>> entries;
};

ChunkBuilder& writeSoundChunk(DataFileWriter& writer, const SoundChunkFields& fields);
// Entry i: {u32 length, bytes}; none leaves offset 0.
ChunkBuilder& writeAudioDataChunk(DataFileWriter& writer, const std::vector<std::optional<std::vector<uint8_t>>>& entries);
ChunkBuilder& writeAudioGroupChunk(DataFileWriter& writer, const std::vector<std::string>& names);

// A group file: an 8-byte form header, then an "AUDO" chunk of the entries
// (offsets count from the file's start). The list starts at byte 16.
std::vector<uint8_t> buildAudioGroupFile(const std::vector<std::optional<std::vector<uint8_t>>>& entries);

// A RIFF WAVE image of 16-bit (or 8-bit) PCM samples.
std::vector<uint8_t> buildWavImage(const std::vector<int16_t>& samples, int32_t channels, int32_t rate,
                                   int32_t bits = 16);

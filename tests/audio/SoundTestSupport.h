// Shared helpers of the sound system's tests: a data file image with its
// chunks found, the tables emptied between cases, and Ogg streams made by the
// ogg-encode tool and added as sounds.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/SoundChunks.h"
#include "Sound/Sound_Internal.h"
#include "support/TestPatience.h"
#include "support/TestPrograms.h"

namespace soundtest {

// A built data file, loaded as the runner loads one.
struct ChunkImage {
  GameImage image;
  std::vector<GameChunk> chunks;

  explicit ChunkImage(const DataFileWriter& w) : ChunkImage(w.build()) {}
  explicit ChunkImage(const std::vector<uint8_t>& bytes) {
    GameFileError error;
    EXPECT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "sound.win", &error)) << error.Text();
    GameChunkWalker walker(image, true);
    GameChunk c;
    while (walker.Next(&c)) chunks.push_back(c);
  }
  const GameChunk& Chunk(const char* tag) const {
    for (const GameChunk& c : chunks)
      if (c.Is(tag)) return c;
    static GameChunk none;
    ADD_FAILURE() << "no chunk " << tag;
    return none;
  }
};

// Sounds and groups of an earlier case gone (audio itself not started).
inline void ResetSoundTables() {
  if (Audio_IsInitialised()) Audio_Quit();
  AudioGroups_Destroy();
  Sound_FreeAllSounds();
  // The tests make group blocks with new[].
  while (uint8_t* block = AudioGroup_PopFreeBlock()) delete[] block;
}

// Encodes a tone of `frames` frames with ogg-encode; `tone` adds the tool's
// optional arguments (frequency and amplitude). The file's bytes, empty when
// the encoder is missing.
inline std::vector<uint8_t> EncodeOgg(int channels, int rate, int frames, const std::string& tone = "") {
  if (!*testprograms::kOggEncode) return {};
  char path[] = "/tmp/corvid_ogg_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const std::string command = std::string(testprograms::kOggEncode) + " " + path + " " + std::to_string(channels) +
                              " " + std::to_string(rate) + " " + std::to_string(frames) +
                              (tone.empty() ? "" : " " + tone) + " 2>/dev/null";
  std::vector<uint8_t> bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::remove(path);
  return bytes;
}

// Adds a sound of `kind` in `group` whose data is the file `bytes`, held in
// a block of `blocks` (its size, then the bytes, as an audio data entry),
// with its buffer made; its index.
inline int32_t AddSoundData(std::deque<std::vector<uint8_t>>* blocks, const char* name,
                            const std::vector<uint8_t>& bytes, int32_t kind, int32_t group = 0) {
  std::vector<uint8_t>& block = blocks->emplace_back(4 + bytes.size());
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  std::memcpy(block.data(), &n, 4);
  if (n) std::memcpy(block.data() + 4, bytes.data(), bytes.size());
  SoundEntry e;
  e.fileName = name;
  e.kind = kind;
  e.audioGroup = group;
  e.dataIndex = static_cast<int32_t>(blocks->size());
  const int32_t id = Sound_Add(e);
  Sound_Get(id)->data = block.data();
  Sound_Get(id)->CreateBuffer();
  return id;
}

// A second of a mono tone at half scale (48 kHz) as the sound "tone.wav",
// its data `block` (the WAV file's size, then the file); its index.
inline int32_t AddToneWav(std::vector<uint8_t>* block) {
  const std::vector<uint8_t> wav = buildWavImage(std::vector<int16_t>(48000, 16384), 1, 48000);
  block->resize(4 + wav.size());
  const uint32_t n = static_cast<uint32_t>(wav.size());
  std::memcpy(block->data(), &n, 4);
  std::memcpy(block->data() + 4, wav.data(), wav.size());
  SoundEntry e;
  e.fileName = "tone.wav";
  e.dataIndex = 1;
  const int32_t id = Sound_Add(e);
  Sound_Get(id)->data = block->data();
  return id;
}

// An audio group's sound whose data comes in the group's block, loaded.
struct LoadedGroup {
  int32_t group = -1;        // the group "music" (made after "audiogroup_default")
  int32_t sound = -1;        // its compressed sound "layer.ogg"
  uint8_t* block = nullptr;  // `ogg`'s size, then its bytes; freed with delete[] once unloaded
};

// Makes the group and its sound, attaches the block and loads it, calling
// `frame` until the load is done (the caller asserts that it is).
template <typename Frame>
LoadedGroup LoadGroupBlock(const std::vector<uint8_t>& ogg, Frame&& frame) {
  AudioGroup_Create("audiogroup_default");
  LoadedGroup loaded;
  loaded.group = AudioGroup_Create("music");
  SoundEntry e;
  e.fileName = "layer.ogg";
  e.kind = kSoundKind_Compressed;
  e.audioGroup = loaded.group;
  loaded.sound = Sound_Add(e);
  loaded.block = new uint8_t[4 + ogg.size()];
  const uint32_t n = static_cast<uint32_t>(ogg.size());
  std::memcpy(loaded.block, &n, 4);
  std::memcpy(loaded.block + 4, ogg.data(), ogg.size());
  Sound_AttachData(loaded.group, 0, loaded.block);
  if (!AudioGroup_BeginLoad(loaded.group, loaded.block)) {
    ADD_FAILURE() << "the group's load did not begin";
    return loaded;
  }
  while (!AudioGroup_IsLoaded(loaded.group) && !testpatience::Expired()) frame();
  return loaded;
}

}  // namespace soundtest

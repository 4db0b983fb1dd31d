// Shared helpers of the sound system's tests: a data file image with its
// chunks found, and the tables emptied between cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "Sound/Sound_Internal.h"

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

}  // namespace soundtest

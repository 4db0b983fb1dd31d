// The data file the run loaded (see DataFile_Loaded.h).
#include "DataFile/DataFile_Loaded.h"

// Holds the state of the run's data file in globals, together with a list of kept chunks that is
// searched by tag.
GameImage g_GameImage;
GameHeader g_GameHeader;
bool g_GameHeaderRead = false;
GameStringTable g_GameStrings;

namespace {

std::vector<GameChunk> s_keptChunks;

}  // namespace

const GameChunk* Runner_GetKeptChunk(const char* tag) {
  for (const GameChunk& c : s_keptChunks)
    if (c.Is(tag)) return &c;
  return nullptr;
}

const std::vector<GameChunk>& Runner_GetKeptChunks() { return s_keptChunks; }

// Adding may move the list's elements, so a pointer from Runner_GetKeptChunk must not be used
// after this.
void DataFile_KeepChunk(const GameChunk& chunk) { s_keptChunks.push_back(chunk); }

void DataFile_ClearKeptChunks(bool release) {
  s_keptChunks.clear();
  if (release) s_keptChunks.shrink_to_fit();
}

// The data file the run loaded: its image, its header and the chunks whose
// readers belong to subsystems loaded later (their areas read them from
// here, below the loader). The loader (Runner/Runner_Load) fills them.
//
// Main thread only.
#pragma once

#include <vector>

#include "DataFile/DataFile_GameFile.h"

// The game file's image, read once and kept for the run.
extern GameImage g_GameImage;
// The header as the passes read it; valid once the header pass found it.
extern GameHeader g_GameHeader;
extern bool g_GameHeaderRead;
// The string table ("STRG") as the chunk pass read it.
extern GameStringTable g_GameStrings;

// A chunk whose reader belongs to a subsystem not loaded by the chunk pass:
// the pass keeps where it is for that reader. Null when the file has none of
// that tag.
const GameChunk* Runner_GetKeptChunk(const char* tag);
// Every kept chunk, in file order.
const std::vector<GameChunk>& Runner_GetKeptChunks();
// The chunk pass keeps one (after those kept before it).
void DataFile_KeepChunk(const GameChunk& chunk);
// Forgets them all; `release` also gives their memory back.
void DataFile_ClearKeptChunks(bool release);

// Benchmark set-up: an object chunk written with the data-file writer and
// read into a fresh object table through the runner's reader, with the
// per-event object lists built, as a game's start-up does.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Base_Console.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ObjectChunk.h"
#include "Object/Object_Class.h"
#include "Object/Object_Lists.h"

// `image` keeps the file the objects' names point into; it must outlive them.
inline void LoadBenchObjects(GameImage* image, const ObjectChunkFields& objects) {
  // Preparing the objects reports its timing on the output console: not in
  // the benchmark's table.
  static DummyConsole quiet;
  tagIConsole* output = g_pOutputConsole;
  g_pOutputConsole = &quiet;
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  writeObjectChunk(w, objects, 15);
  w.addStringTable();
  const std::vector<uint8_t> bytes = w.build();
  GameFileError error;
  image->LoadBytes(bytes.data(), bytes.size(), "bench.win", &error);
  GameChunkWalker walker(*image);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    if (chunk.Is("OBJT")) {
      Object_InitTable();
      Object_Load(*image, chunk, 15, &error);
    }
  }
  ObjectLists_Build();
  g_pOutputConsole = output;
}

// A deterministic stream of numbers in [0, range): the same scattered
// positions on every run.
class BenchRandom {
 public:
  explicit BenchRandom(uint64_t seed) : m_state(seed) {}
  float Next(float range = 1.0f) {
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>(m_state >> 40) / static_cast<float>(1u << 24) * range;
  }

 private:
  uint64_t m_state;
};

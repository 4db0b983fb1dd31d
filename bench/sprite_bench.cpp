// Sprite_Find (the sprite table's name map) against a
// std::unordered_map<std::string, int> holding the same names, for names
// that are present and names that are not. The std map is given its keys as
// ready std::strings, so it pays no conversion from the caller's text; a
// third run gives it the caller's C text as Sprite_Find gets it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/SpriteChunk.h"
#include "Sprite/Sprite_Class.h"

namespace sprite_bench {
namespace {

// Names as games have them: a prefix and a word with a number.
std::vector<std::string> SpriteNames(size_t n, const char* prefix) {
  static const char* const kWords[] = {"player", "enemy", "block", "paddle", "ball", "wall", "bonus", "shadow"};
  std::vector<std::string> names;
  names.reserve(n);
  for (size_t i = 0; i < n; ++i) names.push_back(std::string(prefix) + kWords[i % 8] + "_" + std::to_string(i));
  return names;
}

// The lookup order: every name once, shuffled.
std::vector<size_t> Order(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  return order;
}

// The table as the game data fills it: a sprite chunk of that many named
// sprites read by the chunk reader.
void FillTable(const std::vector<std::string>& names) {
  static GameImage image;
  SpriteChunkFields fields;
  for (const std::string& name : names) fields.add(name);
  DataFileWriter writer;
  writeGameHeader(writer, GameHeaderFields{});
  writeSpriteChunk(writer, fields);
  const std::vector<uint8_t> bytes = writer.build();
  GameFileError error;
  Sprite_ResetTable();
  image.Free();
  if (!image.LoadBytes(bytes.data(), bytes.size(), "bench.win", &error)) std::abort();
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk))
    if (chunk.Is("SPRT") && !Sprite_LoadChunk(image, chunk, &error)) std::abort();
}

void BM_SpriteFind(benchmark::State& state, bool present) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto names = SpriteNames(n, "spr_");
  const auto probes = present ? names : SpriteNames(n, "spx_");
  const auto order = Order(n);
  FillTable(names);
  for (auto _ : state) {
    for (size_t i : order) benchmark::DoNotOptimize(Sprite_Find(probes[i].c_str()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  Sprite_ResetTable();
}

void BM_StdUnorderedMap(benchmark::State& state, bool present) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto names = SpriteNames(n, "spr_");
  const auto probes = present ? names : SpriteNames(n, "spx_");
  const auto order = Order(n);
  std::unordered_map<std::string, int> map;
  for (size_t i = 0; i < n; ++i) map.emplace(names[i], static_cast<int>(i));
  for (auto _ : state) {
    for (size_t i : order) {
      const auto it = map.find(probes[i]);
      benchmark::DoNotOptimize(it == map.end() ? -1 : it->second);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same map asked with the caller's C text, as Sprite_Find is: the key
// string is made for each lookup.
void BM_StdUnorderedMapFromText(benchmark::State& state, bool present) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto names = SpriteNames(n, "spr_");
  const auto probes = present ? names : SpriteNames(n, "spx_");
  const auto order = Order(n);
  std::unordered_map<std::string, int> map;
  for (size_t i = 0; i < n; ++i) map.emplace(names[i], static_cast<int>(i));
  for (auto _ : state) {
    for (size_t i : order) {
      const char* text = probes[i].c_str();
      const auto it = map.find(std::string(text));
      benchmark::DoNotOptimize(it == map.end() ? -1 : it->second);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK_CAPTURE(BM_SpriteFind, present, true)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_StdUnorderedMap, present, true)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_StdUnorderedMapFromText, present, true)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_SpriteFind, absent, false)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_CAPTURE(BM_StdUnorderedMap, absent, false)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace sprite_bench

// Loading and walking a multi-megabyte game data file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"

namespace datafile_bench {
namespace {

// About 26 MiB: a header, 4,000 small chunks, one 8 MiB blob and 20,000 strings.
struct BenchFile {
  std::string folder;
  std::string path;
  size_t size = 0;

  BenchFile() {
    // mkdtemp overwrites the X's in place, so it needs this writable string, and the folder name
    // is copied only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvid-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    path = folder + "/data.win";

    DataFileWriter w;
    GameHeaderFields h;
    h.gameName = "Bench";
    for (int i = 0; i < 500; ++i) h.roomOrder.push_back(i);
    writeGameHeader(w, h);
    for (int i = 0; i < 4000; ++i) {
      ChunkBuilder& c = w.addChunk(i % 2 ? "SPRT" : "ROOM");
      // The index and its padding make a 4,096-byte payload (4 + 4,092), so the 4,000 chunks come
      // to about 15.6 MiB of the file.
      c.u32(static_cast<uint32_t>(i)).zeros(4092);
    }
    w.addChunk("TXTR").zeros(8u << 20);
    for (int i = 0; i < 20000; ++i) w.internString("string number " + std::to_string(i));
    w.addStringTable();
    w.addChunk("AUDO").zeros(2u << 20);
    w.writeFile(path);
    size = std::filesystem::file_size(path);
  }
  ~BenchFile() {
    // With an error code, remove_all reports a failure instead of throwing out of the destructor;
    // a folder that can't be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// Writes the file on the first call and shares it after that. The benchmarks call this ahead of
// their timed loops, so building it is not measured; the folder goes when the static is destroyed
// at normal exit.
const BenchFile& File() {
  static BenchFile file;
  return file;
}

void BM_LoadAndReadHeader(benchmark::State& state) {
  const BenchFile& f = File();
  for (auto _ : state) {
    // Made anew in each iteration, so the time includes setting up and destroying the image as
    // well as loading it.
    GameImage image;
    GameFileError error;
    if (!image.LoadFile(f.path, &error)) state.SkipWithError(error.Text().c_str());
    GameFileHeaderPass pass;
    if (!ReadHeaderChunks(image, false, &pass, &error)) state.SkipWithError(error.Text().c_str());
    benchmark::DoNotOptimize(pass.header.roomOrder.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size));
}
BENCHMARK(BM_LoadAndReadHeader)->Unit(benchmark::kMillisecond);

void BM_WalkChunks(benchmark::State& state) {
  GameImage image;
  GameFileError error;
  if (!image.LoadFile(File().path, &error)) state.SkipWithError(error.Text().c_str());
  // Runs on across iterations, so it is already the total that SetItemsProcessed wants and is not
  // multiplied by the iteration count.
  int64_t chunks = 0;
  for (auto _ : state) {
    // A walker is used up once Next returns false, so each iteration starts a new one over the
    // same loaded image.
    GameChunkWalker walker(image);
    GameChunk c;
    while (walker.Next(&c)) ++chunks;
    benchmark::DoNotOptimize(chunks);
  }
  state.SetItemsProcessed(chunks);
}
BENCHMARK(BM_WalkChunks)->Unit(benchmark::kMicrosecond);

void BM_StringTableLookups(benchmark::State& state) {
  GameImage image;
  GameFileError error;
  if (!image.LoadFile(File().path, &error)) state.SkipWithError(error.Text().c_str());
  GameFileHeaderPass pass;
  if (!ReadHeaderChunks(image, false, &pass, &error)) state.SkipWithError(error.Text().c_str());
  for (auto _ : state) {
    // The summed lengths give the lookups a result that DoNotOptimize keeps alive.
    size_t total = 0;
    for (uint32_t i = 0; i < pass.strings.count; ++i) {
      uint32_t n = 0;
      if (pass.strings.Get(i, &n)) total += n;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * pass.strings.count);
}
BENCHMARK(BM_StringTableLookups)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace datafile_bench

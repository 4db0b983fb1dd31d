// Whole-file reads and writes through buffered files: time, and the system
// calls the platform file layer makes for each (counter "syscalls", per
// whole-file operation).
//
// Read: open (the name resolved in the save area, then the file loaded
// whole), read all bytes from memory, close. Write: open for writing, write
// all bytes into memory, close (the file replaced atomically: temporary
// file, write, fsync, rename, folder fsync).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "FileSystem/FileSystem.h"
#include "IO/IO_File.h"

namespace file_bench {
namespace {

// A scratch save area for the whole run.
class ScratchSaveArea {
 public:
  ScratchSaveArea() {
    char pattern[] = "/tmp/corvid-file-bench-XXXXXX";
    if (::mkdtemp(pattern)) m_folder = pattern;
    LoadSave_SetSavePrePend(m_folder.c_str());
    LoadSave_SetBundleFolder(m_folder.c_str());
  }
  ~ScratchSaveArea() {
    std::error_code error;
    std::filesystem::remove_all(m_folder, error);
  }
  const std::string& Folder() const { return m_folder; }

 private:
  std::string m_folder;
};

ScratchSaveArea& SaveArea() {
  static ScratchSaveArea area;
  return area;
}

std::vector<uint8_t> Payload(int64_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

void SetCounters(benchmark::State& state, uint64_t calls, int64_t size) {
  state.counters["syscalls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Writes the input file of a read benchmark; false (the benchmark skipped)
// when that fails.
bool WriteInput(benchmark::State& state, int64_t size) {
  SaveArea();
  std::vector<uint8_t> payload = Payload(size);
  if (LoadSave_WriteSaveFile("read.bin", payload.data(), static_cast<int>(size))) return true;
  state.SkipWithError("cannot write the input file");
  return false;
}

// Opens the input file, reads it all from memory, closes it.
template <class Open>
void ReadLoop(benchmark::State& state, int64_t size, Open open) {
  std::vector<uint8_t> out(static_cast<size_t>(size));
  uint64_t before = FileSystem_GetSystemCallCount();
  for (auto _ : state) {
    BufferedFile* file = open();
    size_t n = LoadSave_FRead(out.data(), 1, out.size(), file);
    LoadSave_FClose(file);
    benchmark::DoNotOptimize(n);
  }
  SetCounters(state, FileSystem_GetSystemCallCount() - before, size);
}

void BM_WholeFileRead(benchmark::State& state) {
  int64_t size = state.range(0);
  if (!WriteInput(state, size)) return;
  ReadLoop(state, size, [] { return LoadSave_FOpen("read.bin", "rb"); });
}
BENCHMARK(BM_WholeFileRead)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// The same read with the path already resolved: the cost of the file alone.
void BM_WholeFileReadResolved(benchmark::State& state) {
  int64_t size = state.range(0);
  if (!WriteInput(state, size)) return;
  std::string path = SaveArea().Folder() + "/read.bin";
  ReadLoop(state, size, [&] { return LoadSave_FOpenPaths(path.c_str(), nullptr, "rb"); });
}
BENCHMARK(BM_WholeFileReadResolved)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_WholeFileWrite(benchmark::State& state) {
  SaveArea();
  int64_t size = state.range(0);
  std::vector<uint8_t> payload = Payload(size);
  uint64_t before = FileSystem_GetSystemCallCount();
  for (auto _ : state) {
    BufferedFile* file = LoadSave_FOpen("write.bin", "wb");
    LoadSave_FWrite(payload.data(), 1, payload.size(), file);
    if (!LoadSave_FClose(file)) {
      state.SkipWithError("write-back failed");
      break;
    }
  }
  SetCounters(state, FileSystem_GetSystemCallCount() - before, size);
}
BENCHMARK(BM_WholeFileWrite)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// A file written the way file_bin_write_byte writes it: one byte at a time
// into memory (the data grows geometrically), then one write-back.
void BM_ByteByByteWrite(benchmark::State& state) {
  SaveArea();
  int64_t size = state.range(0);
  uint64_t before = FileSystem_GetSystemCallCount();
  for (auto _ : state) {
    BufferedFile* file = LoadSave_FOpen("bytes.bin", "wb");
    for (int64_t i = 0; i < size; ++i) {
      uint8_t b = static_cast<uint8_t>(i);
      LoadSave_FWrite(&b, 1, 1, file);
    }
    LoadSave_FClose(file);
  }
  SetCounters(state, FileSystem_GetSystemCallCount() - before, size);
}
BENCHMARK(BM_ByteByByteWrite)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace file_bench

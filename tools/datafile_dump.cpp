// datafile-dump: lists the chunks of a game data file and prints its header.
//
//   datafile-dump [--strings] <file>
//
// Exit code 0 for a sound file, 1 for a file that cannot be read or is broken,
// 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "DataFile/DataFile_GameFile.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: datafile-dump [--strings] <data file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool listStrings = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--strings") == 0) listStrings = true;
    else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Usage();
    else if (!path) path = argv[i];
    else return Usage();
  }
  if (!path) return Usage();

  GameImage image;
  GameFileError error;
  if (!image.LoadFile(path, &error)) {
    std::fprintf(stderr, "datafile-dump: %s\n", error.Text().c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", path, image.Size());

  // The chunk list, empty chunks included; the walk stops at the first fault.
  std::printf("%-6s %12s %12s %12s\n", "tag", "offset", "data", "size");
  GameChunkWalker walker(image, true);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    std::printf("%-6s %12zu %12zu %12u%s\n", chunk.PrintableTag().c_str(), chunk.offset, chunk.dataOffset, chunk.size,
                chunk.size == 0 ? "  (empty, skipped)" : "");
  }
  std::fflush(stdout);
  if (walker.Failed()) {
    std::fprintf(stderr, "datafile-dump: %s\n", walker.Error().Text().c_str());
    return 1;
  }

  GameFileHeaderPass pass;
  if (!ReadHeaderChunks(image, false, &pass, &error)) {
    std::fprintf(stderr, "datafile-dump: %s\n", error.Text().c_str());
    return 1;
  }
  std::printf("\n%s", GameHeader_Describe(pass.header).c_str());
  if (pass.hasStrings) {
    std::printf("strings: %u\n", pass.strings.count);
    if (listStrings) {
      for (uint32_t i = 0; i < pass.strings.count; ++i) {
        const char* text = pass.strings.Get(i);
        std::printf("  %6u  %s\n", i, text ? text : "(broken entry)");
      }
    }
  }
  return 0;
}

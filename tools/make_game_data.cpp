// make-game-data: writes the game's own data file.
//
//   make-game-data <output path> [ogg-encode]
//
// Every chunk comes from the game's resource table and the game's compiled
// code table (tools/GameData.h); the file is replaced atomically. With the
// ogg-encode program the music is Ogg Vorbis, else WAV (with a note on
// standard error). Two runs give the same bytes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "DataFile/DataFileWriter.h"
#include "GameCode.h"
#include "GameData.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make-game-data <output path> [ogg-encode]\n");
    return 2;
  }
  try {
    GameDataOptions options;
    if (argc == 3) options.oggEncode = argv[2];
    if (options.oggEncode.empty()) std::fprintf(stderr, "make-game-data: no ogg-encode: the music is written as WAV\n");
    const std::filesystem::path out(argv[1]);
    options.scratch = out.has_parent_path() ? out.parent_path().string() : ".";
    DataFileWriter writer;
    GameData_Write(writer, Game_CodeTable(), options);
    writer.writeFile(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-game-data: %s\n", e.what());
    return 1;
  }
  return 0;
}

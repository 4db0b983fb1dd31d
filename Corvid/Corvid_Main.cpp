// Program entry: finds the game data file, loads it and reads its header.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Runner/Runner_GameFile.h"

namespace {

struct GameFileArgs {
  const char* game = nullptr;  // "-game <file>"
  bool inAWindow = false;      // "-inawindow"
};

// The few switches the runner needs to find and read its game file.
GameFileArgs ScanGameFileArgs(int argc, char** argv) {
  GameFileArgs args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-game") == 0 && i + 1 < argc) args.game = argv[++i];
    else if (std::strcmp(argv[i], "-inawindow") == 0) args.inAWindow = true;
  }
  return args;
}

// "data.win" in the executable's folder (or the working folder when that cannot be found).
std::string DefaultGameFile() {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "data.win";
  exe[n] = 0;
  std::string folder(exe);
  auto slash = folder.rfind('/');
  return slash == std::string::npos ? std::string("data.win") : folder.substr(0, slash + 1) + "data.win";
}

}  // namespace

int main(int argc, char** argv) {
  GameFileArgs args = ScanGameFileArgs(argc, argv);
  std::string path = args.game && *args.game ? std::string(args.game) : DefaultGameFile();

  g_pQuietConsole->Output("RunnerLoadGame: %s\n", path.c_str());
  g_pQuietConsole->Output("Reading File %s\n", path.c_str());
  GameImage image;
  GameFileError error;
  if (!image.LoadFile(path, &error)) {
    g_pOutputConsole->Output("FAILED to load File %s\n", path.c_str());
    std::fprintf(stderr, "Unable to find game!!: %s\n%s\n", path.c_str(), error.Text().c_str());
    return 1;
  }
  g_pQuietConsole->Output("Loaded File %s(%d)\n", path.c_str(), static_cast<int>(image.Size()));

  g_pQuietConsole->Output("Get Resolution\n");
  GameFileHeaderPass pass;
  if (!ReadHeaderChunks(image, args.inAWindow, &pass, &error)) {
    std::fprintf(stderr, "Failed to load the game\n%s\n", error.Text().c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n%s", path.c_str(), image.Size(), GameHeader_Describe(pass.header).c_str());
  return 0;
}

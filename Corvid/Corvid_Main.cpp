// Program entry: finds the game data file, loads it and reads its header.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_GameFile.h"

namespace {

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
  // "data.win" beside the executable is the game unless the command line names another.
  std::string beside = DefaultGameFile();
  if (::access(beside.c_str(), F_OK) == 0) g_CommandLine.gameFile = beside;
  ParseCommandLineArgs(argc, argv);
  Console_Configure(g_CommandLine.outputFile ? g_CommandLine.outputFile->c_str() : nullptr,
                    g_CommandLine.debugOutputFile ? g_CommandLine.debugOutputFile->c_str() : nullptr,
                    g_CommandLine.outputDebugString);
  std::string path = g_CommandLine.gameFile && !g_CommandLine.gameFile->empty() ? *g_CommandLine.gameFile : beside;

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
  if (!ReadHeaderChunks(image, g_CommandLine.inAWindow, &pass, &error)) {
    std::fprintf(stderr, "Failed to load the game\n%s\n", error.Text().c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n%s", path.c_str(), image.Size(), GameHeader_Describe(pass.header).c_str());
  return 0;
}

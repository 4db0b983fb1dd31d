// check-game-data: checks a data file of the game against the game's
// resource and code tables (tools/GameDataCheck.h).
//
//   check-game-data <data file>
//
// Prints one line per missing or wrong entry and exits 1 when there is any,
// 2 for a usage error or a file that does not read; 0 when it all matches.
// Standard output holds the findings only: what the engine's readers write to
// their consoles on the way goes to standard error.
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "Base/Base_Console.h"
#include "GameCode.h"
#include "GameDataCheck.h"

namespace {

class StderrConsole : public tagIConsole {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
  }
};

}  // namespace

int main(int argc, char** argv) {
  static StderrConsole s_stderr;
  g_pDebugConsole = &s_stderr;
  g_pOutputConsole = &s_stderr;
  if (argc != 2) {
    std::fprintf(stderr, "usage: check-game-data <data file>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "check-game-data: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    const GameDataCheckResult result = GameData_Check(bytes.data(), bytes.size(), argv[1], Game_CodeTable());
    for (const std::string& note : result.notes) std::printf("note: %s\n", note.c_str());
    for (const std::string& problem : result.problems) std::printf("%s\n", problem.c_str());
    if (!result.problems.empty()) {
      std::printf("check-game-data: %zu problem(s) in %s\n", result.problems.size(), argv[1]);
      return 1;
    }
    std::printf("check-game-data: %s matches the game's tables\n", argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "check-game-data: %s\n", e.what());
    return 2;
  }
  return 0;
}

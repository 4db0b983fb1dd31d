// What the runner tells games about the system it runs on (see
// Base_System.h).
#include "Base/Base_System.h"

#include <cstdlib>

#include "FileSystem/FileSystem.h"

double Platform_ParseKernelVersion(const char* release) {
  if (!release) return -1.0;
  char* end = nullptr;
  if (*release < '0' || *release > '9') return -1.0;
  const long major = std::strtol(release, &end, 10);
  // strtol would also take blanks or a sign, so "6.-1" and "6. 1" are refused by asking for a
  // digit first.
  if (*end != '.' || end[1] < '0' || end[1] > '9') return -1.0;
  const long minor = std::strtol(end + 1, &end, 10);
  // An overlong number, which strtol clamps, fails here too; "5.15" gives 5 * 65536 + 15 = 327695.
  if (major > 32767 || minor > 65535) return -1.0;
  return double(major) * 65536.0 + double(minor);
}

const std::string& Platform_GetExecutablePath() {
  static const std::string s_path = FileSystem_GetExecutablePath();
  return s_path;
}

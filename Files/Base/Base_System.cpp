// What the runner tells games about the system it runs on (see
// Base_System.h).
#include "Base/Base_System.h"

#include "FileSystem/FileSystem.h"

const std::string& Platform_GetExecutablePath() {
  static const std::string s_path = FileSystem_GetExecutablePath();
  return s_path;
}

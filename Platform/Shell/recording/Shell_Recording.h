// A shell back end for tests: keeps the argv each OpenURL would start, and
// fails on demand.
#pragma once

#include <string>
#include <vector>

#include "Shell/Shell.h"

class ShellRecording final : public IShellBackend {
 public:
  bool OpenURL(const std::string& url) override {
    argvs.push_back({"xdg-open", url});
    return !failStart;
  }

  std::vector<std::vector<std::string>> argvs;
  bool failStart = false;  // answer as if xdg-open could not start
};

// A save area and a bundle folder of a test's own: a fresh folder under /tmp
// with "save" and "bundle" inside, set as the file sandbox's two roots, and
// removed again (with the sandbox reset) when the object goes.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "Base/Base_SaveArea.h"

class TempSaveArea {
 public:
  // Empty `base` when the folders could not be made.
  explicit TempSaveArea(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    if (::mkdir((pattern + "/save").c_str(), 0755) != 0 || ::mkdir((pattern + "/bundle").c_str(), 0755) != 0) return;
    base = pattern;
    LoadSave_Reset();
    LoadSave_SetSavePrePend((base + "/save").c_str());
    LoadSave_SetBundleFolder((base + "/bundle").c_str());
  }
  ~TempSaveArea() {
    LoadSave_Reset();
    std::error_code ignored;
    if (!base.empty()) std::filesystem::remove_all(base, ignored);
  }
  TempSaveArea(const TempSaveArea&) = delete;
  TempSaveArea& operator=(const TempSaveArea&) = delete;

  std::string base;
};

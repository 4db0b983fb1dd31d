// Fuzz target: ini text (options.ini, ini_open and ini_open_from_string) as
// IniFile parses it, the start-up options read from its DEFAULT section, and
// every key read back as text and as a number through the current-ini calls.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Base/IniFile.h"
#include "Runner/Runner_Load.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  IniFile options;
  options.ParseText(text.c_str());
  Runner_ReadStartupOptions(&options);
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& [name, section] : options.Sections())
    for (const auto& [key, value] : section->keys) keys.emplace_back(name, key);
  const std::string written = options.Serialise();

  IniFile_OpenFromString(text.c_str());
  for (const auto& [section, key] : keys) {
    IniFile_ReadString(section.c_str(), key.c_str(), "");
    IniFile_ReadReal(section.c_str(), key.c_str(), 0);
  }
  IniFile_Close();

  // The written form parses again.
  IniFile again;
  again.ParseText(written.c_str());
  again.Serialise();
  Runner_ReadStartupOptions(nullptr);
  return 0;
}

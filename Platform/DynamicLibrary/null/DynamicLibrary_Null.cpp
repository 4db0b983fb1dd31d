// No native library can be had: every Open fails (and is remembered).
#include "DynamicLibrary/DynamicLibrary.h"

namespace {

class DynamicLibraryNull final : public IDynamicLibrary {
 public:
  void* Open(const char* path) override {
    // A std::string can't be built from a null pointer, so a null path is kept as "".
    m_paths.emplace_back(path ? path : "");
    return nullptr;
  }
  void* Symbol(void*, const char*) override { return nullptr; }
  void Close(void*) override {}
  // Since Open can't succeed here, one remembered path is enough to know that the last Open
  // failed.
  const char* LastError() const override { return m_paths.empty() ? "" : "native libraries are not available"; }
  const std::vector<std::string>& OpenedPaths() const override { return m_paths; }

 private:
  std::vector<std::string> m_paths;
};

}  // namespace

std::unique_ptr<IDynamicLibrary> DynamicLibrary_CreateNull() { return std::make_unique<DynamicLibraryNull>(); }

// dlopen that also keeps every path it was asked to open (tests of the name
// search). Demand-only.
#include "DynamicLibrary/DynamicLibrary.h"
#include "DynamicLibrary/posix/DynamicLibrary_Posix.h"

namespace {

class DynamicLibraryRecording final : public DynamicLibraryPosix {
 public:
  void* Open(const char* path) override {
    m_paths.emplace_back(path ? path : "");
    return DynamicLibraryPosix::Open(path);
  }
  const std::vector<std::string>& OpenedPaths() const override { return m_paths; }

 private:
  std::vector<std::string> m_paths;
};

}  // namespace

std::unique_ptr<IDynamicLibrary> DynamicLibrary_CreateRecording() {
  return std::make_unique<DynamicLibraryRecording>();
}

// No desktop to hand URLs to: every OpenURL fails, so url_open reports it.
#include "Shell/Shell.h"

namespace {

class ShellNull final : public IShellBackend {
 public:
  bool OpenURL(const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<IShellBackend> Shell_CreateNull() { return std::make_unique<ShellNull>(); }

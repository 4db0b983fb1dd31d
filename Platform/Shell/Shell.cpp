#include "Shell/Shell.h"

namespace {
std::unique_ptr<IShellBackend> s_backend;
}  // namespace

IShellBackend& Shell_Get() {
  if (!s_backend) s_backend = Shell_CreatePosix();
  return *s_backend;
}

void Shell_SetBackend(std::unique_ptr<IShellBackend> backend) { s_backend = std::move(backend); }

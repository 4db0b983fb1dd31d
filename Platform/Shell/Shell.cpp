#include "Shell/Shell.h"

#include "Backend.h"

namespace {

const BackendEntry<IShellBackend> kShellEntries[] = {
    {"posix", Shell_CreatePosix, false},
    {"null", Shell_CreateNull, false},
    {"recording", Shell_CreateRecording, true},
};
const BackendTable<IShellBackend> kShellTable = {"CORVID_SHELL", "shell back end", kShellEntries};

std::unique_ptr<IShellBackend> s_backend;

}  // namespace

IShellBackend& Shell_Get() {
  if (!s_backend) s_backend = Backend_Choose(kShellTable);
  // The null back end always exists; only a list naming none that exists
  // leaves nothing, and then null it is.
  if (!s_backend) s_backend = Shell_CreateNull();
  return *s_backend;
}

void Shell_SetBackend(std::unique_ptr<IShellBackend> backend) { s_backend = std::move(backend); }

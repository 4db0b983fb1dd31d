// dlopen / dlsym / dlclose. Symbols stay local to their library (RTLD_LOCAL)
// and are bound at once (RTLD_NOW), so a library missing a dependency fails
// here rather than at its first call.
#include <dlfcn.h>

#include "DynamicLibrary/DynamicLibrary.h"
#include "DynamicLibrary/posix/DynamicLibrary_Posix.h"

void* DynamicLibraryPosix::Open(const char* path) {
  m_error.clear();
  void* module = path && *path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!module) {
    const char* why = dlerror();
    m_error = why ? why : "no library name";
  }
  return module;
}

void* DynamicLibraryPosix::Symbol(void* module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

void DynamicLibraryPosix::Close(void* module) {
  if (module) dlclose(module);
}

std::unique_ptr<IDynamicLibrary> DynamicLibrary_CreatePosix() { return std::make_unique<DynamicLibraryPosix>(); }

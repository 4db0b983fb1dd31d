/*
 * Keeps the one native library back end in use, made by the first DynamicLibrary_Get and held
 * until DynamicLibrary_SetBackend replaces it, which destroys the old one.
 */
#include "DynamicLibrary/DynamicLibrary.h"

#include "Backend.h"

const std::vector<std::string>& IDynamicLibrary::OpenedPaths() const {
  // Static, so the returned reference outlives the call.
  static const std::vector<std::string> none;
  return none;
}

namespace {

const BackendEntry<IDynamicLibrary> kEntries[] = {
    {"posix", DynamicLibrary_CreatePosix, false},
    {"null", DynamicLibrary_CreateNull, false},
    {"recording", DynamicLibrary_CreateRecording, true},
};
const BackendTable<IDynamicLibrary> kTable = {"CORVID_DYNAMICLIBRARY", "native library back end", kEntries};

std::unique_ptr<IDynamicLibrary> s_backend;

}  // namespace

IDynamicLibrary& DynamicLibrary_Get() {
  if (!s_backend) s_backend = Backend_Choose(kTable);
  // The walk may give null; this keeps the dereference below valid.
  if (!s_backend) s_backend = DynamicLibrary_CreateNull();
  return *s_backend;
}

void DynamicLibrary_SetBackend(std::unique_ptr<IDynamicLibrary> backend) { s_backend = std::move(backend); }

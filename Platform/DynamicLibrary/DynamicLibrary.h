// Loads native libraries and finds their symbols.
//
// Conventions shared by every back end:
// - Open takes a path as it stands: a path with a '/' is opened from there;
//   a bare name goes through the system's library search (never the working
//   folder). It never changes the working folder. Null on failure, and
//   LastError says why.
// - Symbol gives the address of an exported symbol, null when the module has
//   none (or the module is null).
// - Close releases one Open of the module; null is ignored.
// - Main thread only.
//
// Back ends: posix/ (dlopen with RTLD_NOW | RTLD_LOCAL, dlsym, dlclose), null/
// (opens nothing; keeps the paths it was asked for) and recording/
// (demand-only: posix, keeping every path it was asked to open, for tests
// that check the order of a search). `DynamicLibrary_Get` picks one on first
// use by the shared walk of Platform/Backend.h over "posix", "null",
// "recording" (CORVID_DYNAMICLIBRARY names the ones to try), unless a test
// has set one with `DynamicLibrary_SetBackend`.
#pragma once

#include <memory>
#include <string>
#include <vector>

class IDynamicLibrary {
 public:
  virtual ~IDynamicLibrary() = default;
  virtual void* Open(const char* path) = 0;
  virtual void* Symbol(void* module, const char* name) = 0;
  virtual void Close(void* module) = 0;
  // Why the last Open failed ("" when it did not).
  virtual const char* LastError() const = 0;
  // Every path Open was asked for, in order (kept by null and recording;
  // empty for posix).
  virtual const std::vector<std::string>& OpenedPaths() const;
};

std::unique_ptr<IDynamicLibrary> DynamicLibrary_CreatePosix();
std::unique_ptr<IDynamicLibrary> DynamicLibrary_CreateNull();
std::unique_ptr<IDynamicLibrary> DynamicLibrary_CreateRecording();

IDynamicLibrary& DynamicLibrary_Get();
// Replaces the back end in use; null goes back to the default on next use.
void DynamicLibrary_SetBackend(std::unique_ptr<IDynamicLibrary> backend);

// The dlopen back end, shared with the recording back end that wraps it.
#pragma once

#include <string>

#include "DynamicLibrary/DynamicLibrary.h"

class DynamicLibraryPosix : public IDynamicLibrary {
 public:
  void* Open(const char* path) override;
  void* Symbol(void* module, const char* name) override;
  void Close(void* module) override;
  const char* LastError() const override { return m_error.c_str(); }

 private:
  std::string m_error;
};

// Loading the OpenGL entry point table (see GPU_GLApi.h).
#include "GPU/gl/GPU_GLApi.h"

#include <cstring>

bool GPUGLApi::Load(Lookup lookup, void* user, std::string* missing) {
  *this = GPUGLApi{};
  bool ok = true;
  // Function and object pointers share one representation on every platform
  // with OpenGL; the copy avoids a cast between the two kinds.
  const auto fetch = [&](auto* slot, const char* name, bool required) {
    void* address = lookup(name, user);
    if (!address) {
      if (required && ok) {
        ok = false;
        if (missing) *missing = name;
      }
      return;
    }
    static_assert(sizeof(*slot) == sizeof(address));
    std::memcpy(slot, &address, sizeof(address));
  };
#define GPU_GL_FETCH_REQUIRED(type, name) fetch(&name, "gl" #name, true);
#define GPU_GL_FETCH_OPTIONAL(type, name) fetch(&name, "gl" #name, false);
  GPU_GL_REQUIRED_FUNCTIONS(GPU_GL_FETCH_REQUIRED)
  GPU_GL_OPTIONAL_FUNCTIONS(GPU_GL_FETCH_OPTIONAL)
#undef GPU_GL_FETCH_REQUIRED
#undef GPU_GL_FETCH_OPTIONAL
  return ok;
}

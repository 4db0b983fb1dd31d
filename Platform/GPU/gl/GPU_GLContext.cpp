// OpenGL contexts for the GL device: EGL headless and SDL window (see GPU_GLContext.h).
#include "GPU/gl/GPU_GLContext.h"

// Gives the GL device an OpenGL 3.3 core context, either headless through EGL or on an existing
// SDL window. Both factory functions follow one path: construct the context object, run its
// Create, and hand it out only when Create succeeded; on failure its destructor releases whatever
// was already made. The headless path first needs LoadEgl to fill the function pointers and then
// OpenDisplay to pick a display, and both leave their results in the one EGLLibrary that Egl()
// returns. The window path keeps no shared state here and leaves the platform work to SDL.
#define EGL_EGL_PROTOTYPES 0
// Keeps the EGL platform header from pulling in the X11 headers and their macros.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// libEGL, opened once per process and kept open (drivers do not like being
// unloaded). The display is shared by every headless context.
struct EGLLibrary {
  // Set before the first attempt, so a failed load is remembered too: later calls return the same
  // loadError without searching for the library again.
  bool tried = false;
  bool loaded = false;
  std::string loadError;
  // The header's prototypes are switched off above, so EGL calls go through these pointers. They
  // are null until LoadEgl has succeeded, which is why it must run before anything else touches
  // the library.
  PFNEGLGETPROCADDRESSPROC GetProcAddress = nullptr;
  PFNEGLGETERRORPROC GetError = nullptr;
  PFNEGLQUERYSTRINGPROC QueryString = nullptr;
  PFNEGLGETDISPLAYPROC GetDisplay = nullptr;
  PFNEGLINITIALIZEPROC Initialize = nullptr;
  PFNEGLBINDAPIPROC BindAPI = nullptr;
  PFNEGLCHOOSECONFIGPROC ChooseConfig = nullptr;
  PFNEGLCREATECONTEXTPROC CreateContext = nullptr;
  PFNEGLDESTROYCONTEXTPROC DestroyContext = nullptr;
  PFNEGLMAKECURRENTPROC MakeCurrent = nullptr;
  PFNEGLCREATEPBUFFERSURFACEPROC CreatePbufferSurface = nullptr;
  PFNEGLDESTROYSURFACEPROC DestroySurface = nullptr;
  // These two are extension entry points and may stay null even after a successful load.
  // OpenDisplay tests them before use.
  PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT = nullptr;
  PFNEGLQUERYDEVICESEXTPROC QueryDevicesEXT = nullptr;

  // The shared display.
  EGLDisplay display = EGL_NO_DISPLAY;
  // Points at a string literal from OpenDisplay, so copying the pointer is enough.
  const char* displayKind = "";
  bool surfaceless = false;  // contexts need no surface
};

// The function-local static is built on first use and gives the loader, the display code and the
// contexts the same instance.
EGLLibrary& Egl() {
  static EGLLibrary lib;
  return lib;
}

// Looks up an exported function and stores it through a typed pointer. The bytes are copied
// because C++ does not guarantee a cast from an object pointer to a function pointer; the
// static_assert holds both to the same size.
template <class T>
bool Symbol(void* handle, const char* name, T* out) {
  void* address = dlsym(handle, name);
  if (!address) return false;
  static_assert(sizeof(T) == sizeof(address));
  std::memcpy(out, &address, sizeof(address));
  return true;
}

// Unlike Symbol this reports nothing: a missing extension leaves `out` null, which is not an
// error. GetProcAddress must already be loaded.
template <class T>
void Extension(EGLLibrary& lib, const char* name, T* out) {
  auto address = lib.GetProcAddress(name);
  if (!address) return;
  static_assert(sizeof(T) == sizeof(address));
  std::memcpy(out, &address, sizeof(address));
}

// Loads the library once and answers from the stored result afterwards. `error` may be null, and
// it is written only on failure.
bool LoadEgl(std::string* error) {
  EGLLibrary& lib = Egl();
  if (!lib.tried) {
    lib.tried = true;
    // The versioned name is the one a runtime installation carries; the plain name usually comes
    // with development packages, so it is only the second try. The handle is not kept, because the
    // library is never closed.
    void* handle = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = dlopen("libEGL.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror may return null, and building a string from a null pointer is undefined, hence the
      // fallback text.
      const char* why = dlerror();
      lib.loadError = std::string("libEGL cannot be opened: ") + (why ? why : "not found");
    } else {
      // The chain stops at the first missing function. `loaded` is set only when all of them were
      // found, so code that runs after a successful load needs no null checks for these.
      bool ok = Symbol(handle, "eglGetProcAddress", &lib.GetProcAddress) &&
                Symbol(handle, "eglGetError", &lib.GetError) && Symbol(handle, "eglQueryString", &lib.QueryString) &&
                Symbol(handle, "eglGetDisplay", &lib.GetDisplay) && Symbol(handle, "eglInitialize", &lib.Initialize) &&
                Symbol(handle, "eglBindAPI", &lib.BindAPI) &&
                Symbol(handle, "eglChooseConfig", &lib.ChooseConfig) &&
                Symbol(handle, "eglCreateContext", &lib.CreateContext) &&
                Symbol(handle, "eglDestroyContext", &lib.DestroyContext) &&
                Symbol(handle, "eglMakeCurrent", &lib.MakeCurrent) &&
                Symbol(handle, "eglCreatePbufferSurface", &lib.CreatePbufferSurface) &&
                Symbol(handle, "eglDestroySurface", &lib.DestroySurface);
      if (!ok) {
        lib.loadError = "libEGL lacks a core function";
      } else {
        Extension(lib, "eglGetPlatformDisplayEXT", &lib.GetPlatformDisplayEXT);
        Extension(lib, "eglQueryDevicesEXT", &lib.QueryDevicesEXT);
        lib.loaded = true;
      }
    }
  }
  if (!lib.loaded && error) *error = lib.loadError;
  return lib.loaded;
}

// Finds a whole word in a space-separated extension list. A plain strstr would also accept a
// longer name: looking for EGL_EXT_device in "EGL_EXT_device_base EGL_EXT_device", the first hit
// ends at '_' and is passed over, the second ends at the terminator and counts. A null list, which
// EGL returns when the query is not supported, holds no words.
bool HasWord(const char* list, const char* word) {
  if (!list) return false;
  const size_t length = std::strlen(word);
  for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += length) {
    const bool startOk = p == list || p[-1] == ' ';
    const bool endOk = p[length] == ' ' || p[length] == '\0';
    if (startOk && endOk) return true;
  }
  return false;
}

// eglGetError reports on the latest EGL call of this thread and resets the stored code, so this
// has to run directly after the failing call, before any other EGL call.
std::string EglErrorText(EGLLibrary& lib, const char* what) {
  char text[96];
  std::snprintf(text, sizeof(text), "%s failed (EGL error 0x%04X)", what, static_cast<unsigned>(lib.GetError()));
  return text;
}

// Opens the shared display: Mesa's surfaceless platform, then the first EGL
// device, then the default display. Once open it stays open until the process
// ends: drivers keep process-wide state, and terminating and reopening them for
// every device costs time and leaks in some of them.
bool OpenDisplay(std::string* error) {
  EGLLibrary& lib = Egl();
  if (lib.display != EGL_NO_DISPLAY) return true;
  // Client extensions are asked for without a display, since they decide how a display can be
  // obtained at all.
  const char* clientExtensions = lib.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  struct Candidate {
    EGLDisplay display;
    const char* kind;
  };
  // At most one entry per method, so three places are enough; the order of the entries is the
  // order of preference.
  Candidate candidates[3];
  int count = 0;
  // Both tests are needed: eglGetProcAddress may return an address for a function that is not
  // supported, so the extension string has the last word.
  if (lib.GetPlatformDisplayEXT && HasWord(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    candidates[count++] = {lib.GetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
                           "EGL surfaceless"};
  }
  if (lib.GetPlatformDisplayEXT && lib.QueryDevicesEXT && HasWord(clientExtensions, "EGL_EXT_platform_device")) {
    EGLDeviceEXT device = nullptr;
    EGLint devices = 0;
    if (lib.QueryDevicesEXT(1, &device, &devices) && devices > 0) {
      candidates[count++] = {lib.GetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr), "EGL device"};
    }
  }
  candidates[count++] = {lib.GetDisplay(EGL_DEFAULT_DISPLAY), "EGL default display"};

  std::string reasons;
  for (int i = 0; i < count; ++i) {
    const Candidate& c = candidates[i];
    if (c.display == EGL_NO_DISPLAY) continue;
    EGLint major = 0, minor = 0;
    // Getting a display does not prove that it works; only initialising it does. A candidate that
    // fails here adds its reason, and the next one gets its turn.
    if (!lib.Initialize(c.display, &major, &minor)) {
      reasons += (reasons.empty() ? "" : "; ") + EglErrorText(lib, c.kind);
      continue;
    }
    // Stored only after a successful initialisation, so a display other than EGL_NO_DISPLAY means
    // one that is ready for use, and a failed search can be tried again.
    lib.display = c.display;
    lib.displayKind = c.kind;
    lib.surfaceless = HasWord(lib.QueryString(c.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    return true;
  }
  if (error) *error = reasons.empty() ? "no EGL display" : reasons;
  return false;
}

class EGLHeadlessContext final : public GPUGLContext {
 public:
  // Also cleans up after a Create that stopped halfway, as each handle is tested by itself. The
  // context is released from the thread first, because EGL puts off destroying one that is still
  // current. The display is shared and stays open.
  ~EGLHeadlessContext() override {
    EGLLibrary& lib = Egl();
    if (m_context != EGL_NO_CONTEXT) {
      lib.MakeCurrent(lib.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      lib.DestroyContext(lib.display, m_context);
    }
    if (m_surface != EGL_NO_SURFACE) lib.DestroySurface(lib.display, m_surface);
  }

  // Goes from library to display, API, configuration, context, surface and finally makes the
  // context current. `error` must not be null; the factory passes a local string.
  bool Create(std::string* error) {
    if (!LoadEgl(error) || !OpenDisplay(error)) return false;
    EGLLibrary& lib = Egl();
    // EGL starts each thread on OpenGL ES. Without this call eglCreateContext would read the
    // attributes below as a request for an ES context.
    if (!lib.BindAPI(EGL_OPENGL_API)) {
      *error = EglErrorText(lib, "eglBindAPI(EGL_OPENGL_API)");
      return false;
    }
    // The surface type is written out even when it is 0, because leaving it out makes EGL ask for
    // window support, which a headless display may not have.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, lib.surfaceless ? 0 : EGL_PBUFFER_BIT,
                                    EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // The call can succeed and still match nothing, so the number of configurations is checked as
    // well.
    if (!lib.ChooseConfig(lib.display, configAttribs, &config, 1, &configs) || configs < 1) {
      *error = std::string(lib.displayKind) + ": no configuration for desktop OpenGL";
      return false;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    m_context = lib.CreateContext(lib.display, config, EGL_NO_CONTEXT, contextAttribs);
    if (m_context == EGL_NO_CONTEXT) {
      *error = EglErrorText(lib, "creating an OpenGL 3.3 core context");
      return false;
    }
    // Without surfaceless support a context needs some surface to become current. One pixel will
    // do, because drawing goes to offscreen targets.
    if (!lib.surfaceless) {
      const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      m_surface = lib.CreatePbufferSurface(lib.display, config, pbufferAttribs);
      if (m_surface == EGL_NO_SURFACE) {
        *error = EglErrorText(lib, "creating a pbuffer");
        return false;
      }
    }
    // The longest text, "EGL default display (pbuffer)", has 29 characters and fits the 64 byte
    // array.
    std::snprintf(m_describe, sizeof(m_describe), "%s%s", lib.displayKind, lib.surfaceless ? "" : " (pbuffer)");
    if (!MakeCurrent()) {
      *error = EglErrorText(lib, "eglMakeCurrent");
      return false;
    }
    return true;
  }

  bool MakeCurrent() override {
    EGLLibrary& lib = Egl();
    // On a surfaceless display m_surface is still EGL_NO_SURFACE, which EGL accepts here thanks to
    // the extension that OpenDisplay looked for.
    return lib.MakeCurrent(lib.display, m_surface, m_surface, m_context) == EGL_TRUE;
  }
  void* GetProcAddress(const char* name) override {
    auto address = Egl().GetProcAddress(name);
    void* result = nullptr;
    static_assert(sizeof(address) == sizeof(result));
    std::memcpy(&result, &address, sizeof(result));
    return result;
  }
  bool HasWindow() const override { return false; }
  void GetDrawableSize(int* width, int* height) const override { *width = *height = 0; }
  bool SwapBuffers() override { return true; }
  void SetSwapInterval(int) override {}
  const char* Describe() const override { return m_describe; }

 private:
  EGLContext m_context = EGL_NO_CONTEXT;
  EGLSurface m_surface = EGL_NO_SURFACE;
  char m_describe[64] = "";
};

// ---------------------------------------------------------------------------
class SDLWindowContext final : public GPUGLContext {
 public:
  // The window is borrowed, not owned. It must outlive this object, whose destructor still uses
  // it.
  explicit SDLWindowContext(SDL_Window* window) : m_window(window) {}
  ~SDLWindowContext() override {
    if (m_context) {
      SDL_GL_MakeCurrent(m_window, nullptr);
      SDL_GL_DeleteContext(m_context);
    }
  }

  bool Create(std::string* error) {
    // SDL reads these attributes when it creates a context, so they must be set first. They are
    // global to SDL and also hold for contexts created later.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    m_context = SDL_GL_CreateContext(m_window);
    if (!m_context) {
      *error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
      return false;
    }
    if (!MakeCurrent()) {
      *error = std::string("SDL_GL_MakeCurrent: ") + SDL_GetError();
      return false;
    }
    return true;
  }

  bool MakeCurrent() override { return SDL_GL_MakeCurrent(m_window, m_context) == 0; }
  void* GetProcAddress(const char* name) override { return SDL_GL_GetProcAddress(name); }
  bool HasWindow() const override { return true; }
  void GetDrawableSize(int* width, int* height) const override { SDL_GL_GetDrawableSize(m_window, width, height); }
  bool SwapBuffers() override {
    SDL_GL_SwapWindow(m_window);
    return true;
  }
  // Any positive interval becomes 1, and zero or a negative one becomes 0. SDL applies it to the
  // context that is current, so this one must be current when it is called.
  void SetSwapInterval(int interval) override { SDL_GL_SetSwapInterval(interval > 0 ? 1 : 0); }
  const char* Describe() const override { return "SDL window"; }

 private:
  SDL_Window* m_window;
  SDL_GLContext m_context = nullptr;
};

}  // namespace

std::unique_ptr<GPUGLContext> GPU_GLCreateHeadlessContext(std::string* error) {
  auto context = std::make_unique<EGLHeadlessContext>();
  std::string reason;
  // `reason` gives Create a valid string even when the caller passed null for `error`.
  if (!context->Create(&reason)) {
    if (error) *error = reason;
    return nullptr;
  }
  return context;
}

std::unique_ptr<GPUGLContext> GPU_GLCreateWindowContext(SDL_Window* window, std::string* error) {
  // Checked here because SDLWindowContext uses the pointer without testing it.
  if (!window) {
    if (error) *error = "no window";
    return nullptr;
  }
  auto context = std::make_unique<SDLWindowContext>(window);
  std::string reason;
  if (!context->Create(&reason)) {
    if (error) *error = reason;
    return nullptr;
  }
  return context;
}

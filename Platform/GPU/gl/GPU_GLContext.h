// Where the GL device gets its OpenGL 3.3 core context from:
// - a window context made by SDL on a window created with OpenGL support; the
//   device draws offscreen and blits its back buffer into the window's default
//   framebuffer at present;
// - a headless context through EGL (Mesa's surfaceless platform, a device
//   display, or the default display with a 1 x 1 pbuffer), for tests and
//   headless runs: everything renders, nothing is shown.
// libEGL is opened at run time, so a machine without it still runs the program
// (the GL device then just cannot start headless).
#pragma once

#include <memory>
#include <string>

struct SDL_Window;

class GPUGLContext {
 public:
  virtual ~GPUGLContext() = default;
  // Makes the context current on the calling thread.
  virtual bool MakeCurrent() = 0;
  // Address of an OpenGL entry point, null when unknown.
  virtual void* GetProcAddress(const char* name) = 0;
  // Whether there is a window to present to.
  virtual bool HasWindow() const = 0;
  // Pixel size of the window's default framebuffer (0 x 0 headless).
  virtual void GetDrawableSize(int* width, int* height) const = 0;
  // Shows the default framebuffer; false when that failed.
  virtual bool SwapBuffers() = 0;
  // 0: do not wait for the vertical blank, 1: wait for it.
  virtual void SetSwapInterval(int interval) = 0;
  // How the context was made ("EGL surfaceless", "SDL window", ...).
  virtual const char* Describe() const = 0;
};

// A headless context; null with the reason in `error` when EGL cannot give one.
std::unique_ptr<GPUGLContext> GPU_GLCreateHeadlessContext(std::string* error);
// A context on an SDL window made with OpenGL support; null with the reason.
std::unique_ptr<GPUGLContext> GPU_GLCreateWindowContext(SDL_Window* window, std::string* error);

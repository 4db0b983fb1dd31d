// The game window's state record.
#include "Window/Window_State.h"

namespace {
WindowState s_window;
}  // namespace

WindowState& Window_GetState() { return s_window; }
IWindowBackend* Window_GetBackend() { return s_window.backend.get(); }

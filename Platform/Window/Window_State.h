// The game window's state: the back end that draws it, its size, style,
// focus, cursor, pending resize, caption and colour, and the game options it
// follows. One record for the process, kept here under the window's messages
// (Graphics_WindowMessages) and built-ins (Graphics_Window), which change it,
// so that the renderer reads it without including them.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Window/Window.h"

enum class WindowStyle : uint8_t { Windowed, Borderless };

struct WindowState {
  std::unique_ptr<IWindowBackend> backend;
  bool created = false;

  int32_t clientWidth = 0, clientHeight = 0;
  int32_t baseWidth = 0, baseHeight = 0;                  // the game window size recorded at creation
  int32_t savedWindowedWidth = 0, savedWindowedHeight = 0;  // to come back from full screen
  WindowStyle currentStyle = WindowStyle::Windowed;
  bool resizable = false;
  int32_t minWidth = -1, maxWidth = -1, minHeight = -1, maxHeight = -1;

  bool hasFocus = false;
  bool fullscreen = false;
  bool borderlessFullscreen = false;  // window_enable_borderless_fullscreen
  bool exclusiveActive = false;       // the exclusive full-screen mode is in force

  // Cursor: the kind scripts set (0 shown, -1 hidden, or a cursor kind) and
  // the shape in force.
  int32_t cursorKind = 0;
  WindowCursor currentCursor = WindowCursor::Arrow;
  bool mouseLocked = false;

  int32_t captureCount = 0;

  // Pending resize and the count-down the main loop runs.
  int32_t requestedWidth = 0, requestedHeight = 0;
  bool sizeChanged = false;
  int32_t resizeCountDown = 0;
  // Frames left in which the window, back from full screen or given its
  // frame again, is brought onto its display once the desktop has framed it.
  int32_t keepOnDisplayTurns = 0;

  std::string caption;
  uint32_t colour = 0xFF000000u;

  // Live wallpaper: the monitors of the desktop and the top-left corner of
  // the area the wallpaper covers ("-monitor").
  std::vector<DisplayInfo> monitors;
  int32_t wallpaperOriginX = 0, wallpaperOriginY = 0;

  // Game options the window follows.
  bool optionShowCursor = true;          // the game shows the cursor
  bool optionAltEnterFullscreen = false;  // Alt+Enter toggles full screen
};

// The record.
WindowState& Window_GetState();
// Its back end; null before the window is made and after it is destroyed.
IWindowBackend* Window_GetBackend();

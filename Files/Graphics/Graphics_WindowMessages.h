// The game window and its message handling, over the window layer
// (Platform/Window): creation with the game's window size fitted to the
// screen, the window state the window built-ins work on, and the handling of
// every translated window message: keys (as virtual-key codes, with the
// generic shift, control and alt keys followed by the side that was pressed),
// characters, mouse position, buttons with mouse capture, the wheel, touch
// points, focus, resizes (spread over a count-down the main loop runs),
// device changes and the close request, which posts the quit that ends the
// game.
//
// Without a display (no DISPLAY or WAYLAND_DISPLAY, SDL's dummy or offscreen
// video driver, or "-headless") the window is the null back end: the same
// loop runs, and tests inject messages through it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Window/Window.h"
#include "Window/Window_State.h"

// Window-style bits of the game header's info flags.
constexpr uint32_t kHeaderInfo_KeepAspect = 0x10;     // keep the aspect when shrunk to the screen
constexpr uint32_t kHeaderInfo_ShowCursor = 0x20;     // the window displays the cursor
constexpr uint32_t kHeaderInfo_Resizable = 0x40;      // the user may resize the window
constexpr uint32_t kHeaderInfo_Borderless = 0x4000;   // no caption or frame
constexpr uint32_t kHeaderInfo_FullScreen = 0x1;

// The caption allowance of a framed window: two sizing frames and a caption.
constexpr int kWindowFrameHeight = 4;
constexpr int kWindowCaptionHeight = 23;
constexpr int kWindowCaptionAllowance = 2 * kWindowFrameHeight + kWindowCaptionHeight;

// Frames over which a resize or mode switch is spread.
constexpr int32_t kWindowResizeCountDown = 10;
// Frames in which a window back from full screen waits for the desktop's
// frame to bring it onto its display (about half a second).
constexpr int32_t kKeepOnDisplayTurns = 30;


// Which back end a run gets: the null one for "-headless" and when
// SDL_VIDEODRIVER names a driver without a screen (dummy, offscreen); the
// walk when CORVID_WINDOW names back ends; otherwise a window shown on the
// user's display, or none.
WindowBackendKind Window_ChooseBackendKind(bool headless);

// The client size the game's window gets on a screen: wider than the screen,
// it is cut to the screen width (the height scaled alike when the aspect is
// kept); then taller than the screen less the caption allowance, it is cut to
// that height (the width scaled alike when the aspect is kept).
void Window_FitToScreen(int32_t screenWidth, int32_t screenHeight, bool keepAspect, int32_t captionAllowance,
                        int32_t* clientWidth, int32_t* clientHeight);

// Creates the game window with the game's window size; the header's info
// flags choose style, full screen and cursor. In live-wallpaper mode it is a
// borderless desktop window covering the area "-monitor" chooses: every
// monitor ("span"), the one numbered (when it exists), else the primary one. The window stays hidden until
// the first presented frame shows it. The window the user sees (not
// "-headless", no screenless SDL driver, no CORVID_WINDOW) is made only with
// OpenGL. False when no window could be made: one line "Failed to create
// mainwindow: " and why (no display the user sees could be reached, naming
// the display; CORVID_WINDOW names no back end or none it names starts; the
// display offers no OpenGL window), or "Failed to create mainwindow\n" when
// the back end gave no reason.
bool Window_Create(int32_t clientWidth, int32_t clientHeight, uint32_t infoFlags);
// The live wallpaper's area: the bounding box of every monitor for
// kMonitorMode_Span, monitor `index` for kMonitorMode_Index when it exists,
// else the primary display.
DisplayInfo Window_WallpaperArea(const std::vector<DisplayInfo>& monitors, const DisplayInfo& primary, int mode,
                                 int index);
// The same with a back end of the caller's (tests); `hidden` as above, and
// `openGLOnly` for a window that must carry OpenGL (WINDOW_OPENGL_ONLY).
bool Window_CreateWithBackend(std::unique_ptr<IWindowBackend> backend, int32_t clientWidth, int32_t clientHeight,
                              uint32_t infoFlags, bool hidden = false, bool openGLOnly = false);
// Destroys the window and forgets the window state.
void Window_Destroy();
void Window_BringToFront();

// The window procedure: handles one translated window message. The runner's
// message pump (ProcessMessages) hands every message to it.
void MainWindowProc(const WindowEvent& event);

// The virtual keys a key message reports, in order: the generic shift,
// control or alt key first, then the side that was pressed (VK_LSHIFT,
// VK_RCONTROL, ...); any other key once. Returns the count (0 to 2).
int Window_SplitKey(const WindowEvent& event, int32_t keys[2]);
void Window_KeyDown(const WindowEvent& event);
void Window_KeyUp(const WindowEvent& event);

// The main loop's resize count-down: above 1 the requested size is applied
// and the count goes down; at 1 the window mode is switched and the count
// stops at 0.
void Window_RunResizeCountDown();

// The game window: creation and message handling over the window layer.
#include "Graphics/Graphics_WindowMessages.h"

#include "Base/Base_SharedRunnerBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "IO/Gamepad_Class.h"
#include "IO/IO_Input.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Function/Function_Platform.h"
#include "Base/Base_EngineServices.h"
#include "Backend.h"

namespace {

// Creates the game window on a chosen back end and turns the window's events into input and state
// changes. Window_Create picks the back end and Window_CreateWithBackend fits the size, builds the
// description and fills the shared WindowState, which Window_Destroy resets. MainWindowProc hands
// input on and sends touch, focus and size events to the handlers here. Size and mode changes are
// not finished inside an event: they arm resizeCountDown, and repeated calls of
// Window_RunResizeCountDown apply the size, then the mode, and raise the resize event.
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Losing the focus ends every touch still in contact.
void ReleaseTouchesInContact() {
  for (TouchRecord& t : g_Touches) {
    if (t.state & 0x2) {
      // With the id gone, later moves of the same finger find no record in FindPointer and are
      // ignored until it touches down again.
      t.pointerId = -1;
      t.state = 0;
    }
  }
}

int FindPointer(int32_t pointerId) {
  for (int i = 0; i < kIO_TouchCount; ++i) {
    if (TouchRecord_IsActive(g_Touches[i]) && g_Touches[i].pointerId == pointerId) return i;
  }
  return -1;
}

// With every record in use the new touch is dropped, and so are its later moves, since its id was
// never stored.
int FindFreeTouch() {
  for (int i = 0; i < kIO_TouchCount; ++i) {
    if (!TouchRecord_IsActive(g_Touches[i])) return i;
  }
  return -1;
}

void SetTouch(int i, int32_t pointerId, int32_t state, int32_t x, int32_t y, bool down) {
  TouchRecord& t = g_Touches[i];
  t.pointerId = pointerId;
  t.state = state;
  t.x = x;
  t.y = y;
  // The first ten touch points also drive mouse devices 0 to 9.
  if (i < kIO_DeviceCount) {
    g_IOState.deviceX[i] = x;
    g_IOState.deviceY[i] = y;
    IO_SetTouchDown(i, down);
  }
}

// Screen pointers' ids are never 0 (the mouse's) or -1 (an ended touch).
void HandleTouch(const WindowEvent& e) {
  if (e.pointerId == -1 || e.pointerId == 0) return;
  if (e.kind == WindowEventKind::TouchDown) {
    const int i = FindFreeTouch();
    if (i >= 0) SetTouch(i, e.pointerId, kTouchState_Began, e.x, e.y, true);
    return;
  }
  const int i = FindPointer(e.pointerId);
  // A move or lift for an unknown id belongs to a touch that was dropped or ended by a loss of
  // focus.
  if (i < 0) return;
  if (e.kind == WindowEventKind::TouchMove) {
    SetTouch(i, e.pointerId, kTouchState_Moved, e.x, e.y, true);
  } else {
    // Frees the record but keeps the last position, so the lift can still be read at the place
    // where it happened.
    SetTouch(i, -1, 0, e.x, e.y, false);
  }
}

// A new client size reported by the window.
void HandleResize(const WindowEvent& e) {
  WindowState& w = Window_GetState();
  if (w.fullscreen) return;
  if (e.sizeKind != WINDOW_SIZE_RESTORED && e.sizeKind != WINDOW_SIZE_MAXIMIZED) return;
  // While a countdown runs, sizes reported here are skipped; ApplyRequestedSize and
  // ApplyWindowMode read the client size themselves.
  if (w.resizeCountDown > 0) return;
  // Creation and our own resizes report the size the window already has;
  // only a real change is a resize request.
  if (e.width == w.clientWidth && e.height == w.clientHeight) return;
  w.clientWidth = e.width;
  w.clientHeight = e.height;
  w.sizeChanged = true;
  // Negative requests make ApplyRequestedSize leave the window's size alone, so it is not forced
  // to an empty size.
  if (e.width == 0 || e.height == 0) {
    w.requestedWidth = -1;
    w.requestedHeight = -1;
  } else {
    w.requestedWidth = e.width;
    w.requestedHeight = e.height;
  }
  w.resizeCountDown = kWindowResizeCountDown;
}

void HandleFocus(bool gained) {
  WindowState& w = Window_GetState();
  w.hasFocus = gained;
  // Switching applications forgets the keys and buttons held.
  Run_Services().IO_ResetKeyboard();
  IO_ResetMouseDevice(0);
  const bool exclusive = w.fullscreen && !w.borderlessFullscreen;
  if (gained) {
    if (exclusive && w.backend) w.backend->Restore();
    // Full screen was asked for but is not in force, so the countdown is run again and
    // ApplyWindowMode makes another attempt.
    if (exclusive && !w.exclusiveActive) {
      g_pDebugConsole->Output("Trying to reset display as we're not in fullscreen\n");
      w.resizeCountDown = kWindowResizeCountDown;
    }
  } else {
    ReleaseTouchesInContact();
    Run_Services().Pause_Register();
    // An exclusive window would keep covering the display, so it is minimized here and restored
    // when focus returns.
    if (exclusive && w.backend) w.backend->Minimize();
  }
}

void ApplyRequestedSize() {
  WindowState& w = Window_GetState();
  if (!w.backend) return;
  // In full screen the requested size waits. The client size is read back in either case, because
  // the window may not have taken the size asked for.
  if (!w.fullscreen && w.requestedWidth > 0 && w.requestedHeight > 0) {
    w.backend->SetClientSize(w.requestedWidth, w.requestedHeight);
  }
  w.backend->GetClientSize(&w.clientWidth, &w.clientHeight);
  GR_D3D_ApplyWindowSize();
}

// Brings the window onto its display once the desktop has framed it (or the
// turns run out); a window made smaller to fit is taken as the desktop's
// resize.
void KeepOnDisplayTurn() {
  WindowState& w = Window_GetState();
  // The caller makes sure the count is above 0. It drops on each turn, so the attempts end even if
  // KeepOnDisplay never reports success.
  --w.keepOnDisplayTurns;
  if (!w.backend || w.fullscreen) {
    w.keepOnDisplayTurns = 0;
    return;
  }
  if (w.backend->KeepOnDisplay()) w.keepOnDisplayTurns = 0;
  int width = 0, height = 0;
  w.backend->GetClientSize(&width, &height);
  if (width == w.clientWidth && height == w.clientHeight) return;
  // The requested size is changed as well; otherwise the countdown armed below would set the old,
  // larger size again.
  w.clientWidth = w.requestedWidth = width;
  w.clientHeight = w.requestedHeight = height;
  w.sizeChanged = true;
  w.resizeCountDown = kWindowResizeCountDown;
}

void ApplyWindowMode() {
  WindowState& w = Window_GetState();
  bool leaving = false;
  if (w.backend) {
    const WindowFullscreen wanted = !w.fullscreen            ? WindowFullscreen::Off
                                    : w.borderlessFullscreen ? WindowFullscreen::Desktop
                                                             : WindowFullscreen::Exclusive;
    // Must be worked out before SetFullscreen, after which the back end no longer tells that it
    // was in full screen.
    leaving = wanted == WindowFullscreen::Off && w.backend->GetFullscreen() != WindowFullscreen::Off;
    if (w.backend->GetFullscreen() != wanted) {
      const bool ok = w.backend->SetFullscreen(wanted);
      if (!ok && wanted != WindowFullscreen::Off) {
        g_pDebugConsole->Output("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
      }
    }
    // Takes the mode the back end is really in, not the wanted one. After a failed switch this
    // stays false, which is what HandleFocus checks to try again.
    w.exclusiveActive = w.backend->GetFullscreen() == WindowFullscreen::Exclusive;
    // Border changes made during full screen reach the window here, after the mode has been left.
    if (!w.fullscreen) w.backend->SetBordered(w.currentStyle == WindowStyle::Windowed);
    w.backend->GetClientSize(&w.clientWidth, &w.clientHeight);
  }
  GR_D3D_ChangeWindowMode();
  // The place remembered from before full screen was made for the size the
  // window had then: the window and its frame come back on the display.
  if (leaving) w.keepOnDisplayTurns = kKeepOnDisplayTurns;
  // However many changes were collected during the countdown, they end in one resize event, raised
  // after the renderer has changed its mode.
  if (w.sizeChanged) {
    w.sizeChanged = false;
    Window_SetResizeEventPending();
  }
}

}  // namespace


// The order decides: headless wins over the environment, and a dummy or offscreen SDL driver wins
// over CORVID_WINDOW. An empty variable counts as not set.
WindowBackendKind Window_ChooseBackendKind(bool headless) {
  if (headless) return WindowBackendKind::Null;
  if (const char* driver = std::getenv("SDL_VIDEODRIVER")) {
    if (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) return WindowBackendKind::Null;
  }
  if (IsSet("CORVID_WINDOW")) return WindowBackendKind::Auto;
  return WindowBackendKind::Shown;
}

void Window_FitToScreen(int32_t screenWidth, int32_t screenHeight, bool keepAspect, int32_t captionAllowance,
                        int32_t* clientWidth, int32_t* clientHeight) {
  // 64-bit products cannot overflow for 32-bit sizes. With the aspect kept, 2000x2000 on a
  // 1920x1080 screen with an allowance of 40 first becomes 1920x1920, then 1040x1040 for the
  // height left. A screen size that is not positive sets no limit.
  int64_t w = *clientWidth;
  int64_t h = *clientHeight;
  if (screenWidth > 0 && w > screenWidth) {
    if (keepAspect) h = h * screenWidth / w;
    w = screenWidth;
  }
  const int64_t available = static_cast<int64_t>(screenHeight) - captionAllowance;
  if (available > 0 && h > available) {
    if (keepAspect) w = w * available / h;
    h = available;
  }
  *clientWidth = static_cast<int32_t>(w);
  *clientHeight = static_cast<int32_t>(h);
}

DisplayInfo Window_WallpaperArea(const std::vector<DisplayInfo>& monitors, const DisplayInfo& primary, int mode,
                                 int index) {
  if (monitors.empty()) return primary;
  if (mode == kMonitorMode_Span) {
    // Starts from the first monitor and grows to enclose the rest. Monitors at x -1280 (1280 wide)
    // and 0 (1920 wide) give left -1280 and width 3200; gaps between monitors are included.
    int left = monitors[0].x, top = monitors[0].y;
    int right = left + monitors[0].width, bottom = top + monitors[0].height;
    for (const DisplayInfo& m : monitors) {
      left = std::min(left, m.x);
      top = std::min(top, m.y);
      right = std::max(right, m.x + m.width);
      bottom = std::max(bottom, m.y + m.height);
    }
    // Copying the primary display first fills the fields other than the rectangle.
    DisplayInfo all = primary;
    all.x = left;
    all.y = top;
    all.width = right - left;
    all.height = bottom - top;
    return all;
  }
  // An index with no monitor falls through to the primary display.
  if (mode == kMonitorMode_Index && index >= 0 && index < static_cast<int>(monitors.size())) return monitors[size_t(index)];
  return primary;
}

bool Window_Create(int32_t clientWidth, int32_t clientHeight, uint32_t infoFlags) {
  const WindowBackendKind kind = Window_ChooseBackendKind(g_CommandLine.headless);
  // Back ends named by CORVID_WINDOW are the only ones tried, as a driver
  // SDL_VIDEODRIVER names is: a list that names none that exists is no
  // choice the game can start on.
  if (kind == WindowBackendKind::Auto) {
    const char* named = std::getenv("CORVID_WINDOW");
    const std::string source = std::string("CORVID_WINDOW=") + (named ? named : "");
    if (Backend_ParseList(Window_Backends(), named ? named : "", source.c_str()).empty()) {
      std::string known;
      for (const BackendEntry<IWindowBackend>& e : Window_Backends().entries)
        known += (known.empty() ? "" : ", ") + std::string(e.name);
      g_pOutputConsole->Output("Failed to create mainwindow: CORVID_WINDOW (\"%s\") names no window back end (%s)\n",
                               named ? named : "", known.c_str());
      return false;
    }
  }
  std::unique_ptr<IWindowBackend> backend = Window_CreateBackend(kind);
  // A null back end of the Null kind is let through, as Window_CreateWithBackend then makes one
  // itself.
  if (!backend && (kind == WindowBackendKind::Shown || kind == WindowBackendKind::Auto)) {
    // A game nobody can see is no game: no window and no stand-in for one.
    // (A walk gives none only when the back ends it names did not start,
    // and only SDL's can fail.)
    g_pOutputConsole->Output("Failed to create mainwindow: %s\n", Window_SDLStartError());
    // A failed start also takes down a window left from before, so the state does not describe one
    // that should have been replaced.
    if (Window_GetState().created) Window_Destroy();
    return false;
  }
  // The window is created hidden; Window_BringToFront shows it.
  return Window_CreateWithBackend(std::move(backend), clientWidth, clientHeight, infoFlags, true,
                                  kind == WindowBackendKind::Shown);
}

bool Window_CreateWithBackend(std::unique_ptr<IWindowBackend> backend, int32_t clientWidth, int32_t clientHeight,
                              uint32_t infoFlags, bool hidden, bool openGLOnly) {
  WindowState& w = Window_GetState();
  // Must come before any field is filled, because Window_Destroy resets the whole state.
  if (w.created) Window_Destroy();
  if (!backend) backend = Window_CreateNullBackend();
  // The raw gamepad records exist from here; the slot table once the window does.
  Gamepad_CreateDirectInputPads();

  const bool borderless = (infoFlags & kHeaderInfo_Borderless) != 0;
  const bool keepAspect = (infoFlags & kHeaderInfo_KeepAspect) != 0;
  const bool fullscreen = (infoFlags & kHeaderInfo_FullScreen) != 0;
  w.resizable = (infoFlags & kHeaderInfo_Resizable) != 0;

  // Fit the game's window size to the primary display.
  DisplayInfo screen;
  if (!backend->GetDisplayInfo(backend->GetPrimaryDisplay(), &screen)) {
    screen.width = clientWidth;
    screen.height = clientHeight;
  }
  const int32_t gameWidth = clientWidth;
  const int32_t gameHeight = clientHeight;
  // Only a framed window needs room for a caption. The size before fitting is kept in gameWidth
  // and gameHeight for the base size.
  Window_FitToScreen(screen.width, screen.height, keepAspect, borderless ? 0 : kWindowCaptionAllowance,
                     &clientWidth, &clientHeight);
  // Scaling in whole numbers can reach 0: 4000x1 fitted to 1920 gives a height of 1 * 1920 / 4000
  // = 0.
  if (clientWidth < 1) clientWidth = 1;
  if (clientHeight < 1) clientHeight = 1;

  // Live wallpaper: the area of the chosen monitors, without a frame.
  const bool wallpaper = g_CommandLine.wallpaper;
  DisplayInfo area = screen;
  w.monitors.clear();
  if (wallpaper) {
    for (int i = 0; i < backend->GetDisplayCount(); ++i) {
      DisplayInfo d;
      if (backend->GetDisplayInfo(i, &d)) w.monitors.push_back(d);
    }
    area = Window_WallpaperArea(w.monitors, screen, g_CommandLine.monitorMode, g_CommandLine.monitorIndex);
    clientWidth = area.width;
    clientHeight = area.height;
    w.wallpaperOriginX = area.x;
    w.wallpaperOriginY = area.y;
  }

  w.currentStyle = borderless || wallpaper ? WindowStyle::Borderless : WindowStyle::Windowed;
  w.baseWidth = gameWidth;
  w.baseHeight = gameHeight;
  // A game starting in full screen remembers its unfitted size for leaving it; a windowed one
  // remembers the size it really opens with.
  w.savedWindowedWidth = fullscreen ? gameWidth : clientWidth;
  w.savedWindowedHeight = fullscreen ? gameHeight : clientHeight;

  // A process started by game_change takes the window over where it was, at
  // its size, hidden until its first frame is presented.
  SharedRunnerBlock* block = SharedRunnerBlock_Get();
  // A block without a positive size has no window to take over, so creation goes on as for a fresh
  // start.
  const bool inherited = SharedRunnerBlock_IsInherited() && block->clientWidth > 0 && block->clientHeight > 0;
  if (inherited) {
    // Replaces both the fitted and the wallpaper size, so this has to stay after them and before
    // the description is built.
    clientWidth = block->clientWidth;
    clientHeight = block->clientHeight;
    if (block->savedWindowedWidth > 0) w.savedWindowedWidth = block->savedWindowedWidth;
    if (block->savedWindowedHeight > 0) w.savedWindowedHeight = block->savedWindowedHeight;
    hidden = true;
    g_pDebugConsole->Output("Window from the shared runner block: %dx%d at %d,%d\n", clientWidth, clientHeight,
                            block->windowX, block->windowY);
  }

  g_pQuietConsole->Output("RegisterClassEx\n");
  g_pQuietConsole->Output("CreateWindowEx\n");
  WindowDesc desc;
  desc.clientWidth = clientWidth;
  desc.clientHeight = clientHeight;
  if (inherited) {
    desc.x = block->windowX;
    desc.y = block->windowY;
  }
  desc.caption = w.caption.c_str();
  desc.flags = WINDOW_OPENGL;
  if (w.resizable) desc.flags |= WINDOW_RESIZABLE;
  if (borderless || wallpaper) desc.flags |= WINDOW_BORDERLESS;
  if (fullscreen && !wallpaper) desc.flags |= WINDOW_FULLSCREEN;
  // An inherited wallpaper window keeps the position handed over instead of being placed on the
  // monitor area anew.
  if (wallpaper && !inherited) {
    desc.flags |= WINDOW_DESKTOP;
    desc.flags &= ~WINDOW_RESIZABLE;
    desc.x = area.x;
    desc.y = area.y;
  }
  if (hidden) desc.flags |= WINDOW_HIDDEN;
  if (openGLOnly) desc.flags |= WINDOW_OPENGL_ONLY;
  if (!backend->Create(desc)) {
    const char* why = backend->LastError();
    if (why && *why) {
      g_pOutputConsole->Output("Failed to create mainwindow: %s\n", why);
    } else {
      g_pOutputConsole->Output("Failed to create mainwindow\n");
    }
    // The new back end is released on return, since it was never moved into the state; the state
    // is left without a window.
    w.backend.reset();
    w.created = false;
    return false;
  }
  // From here on the local pointer is empty, so everything below goes through w.backend.
  w.backend = std::move(backend);
  w.created = true;
  w.fullscreen = fullscreen && !wallpaper;
  w.exclusiveActive = w.backend->GetFullscreen() == WindowFullscreen::Exclusive;
  w.backend->GetClientSize(&w.clientWidth, &w.clientHeight);
  w.hasFocus = w.backend->HasFocus();
  w.captureCount = 0;
  // Cleared so that creating the window raises no resize event and starts no mode change.
  w.resizeCountDown = 0;
  w.sizeChanged = false;
  w.requestedWidth = w.clientWidth;
  w.requestedHeight = w.clientHeight;
  // The block keeps the live window state for a game change.
  block->clientWidth = block->outerWidth = w.clientWidth;
  block->clientHeight = block->outerHeight = w.clientHeight;
  // An inherited position is already in the block and stays as it was handed over.
  if (!inherited) {
    int x = 0, y = 0;
    w.backend->GetPosition(&x, &y);
    block->windowX = x;
    block->windowY = y;
  }

  Window_SetCaption(w.caption.c_str());
  // Both the game's flag and the option must allow the cursor. Kind and shape are set together so
  // that Window_GetCursor agrees with what is shown.
  if ((infoFlags & kHeaderInfo_ShowCursor) && w.optionShowCursor) {
    w.cursorKind = 0;
    w.currentCursor = WindowCursor::Arrow;
  } else {
    w.cursorKind = -1;
    w.currentCursor = WindowCursor::None;
  }
  w.backend->SetCursor(w.currentCursor);
  Gamepad_Init();
  return true;
}

void Window_Destroy() {
  WindowState& w = Window_GetState();
  // The back end closes its window before the assignment below deletes it. Caption, limits and all
  // else return to their defaults except the two options carried over.
  if (w.backend) w.backend->Destroy();
  const bool showCursor = w.optionShowCursor;
  const bool altEnter = w.optionAltEnterFullscreen;
  w = WindowState{};
  w.optionShowCursor = showCursor;
  w.optionAltEnterFullscreen = altEnter;
}

void Window_BringToFront() {
  if (!Window_GetState().backend) return;
  // Shown first, because the window may still be hidden from its creation.
  Window_GetState().backend->Show();
  Window_GetState().backend->BringToFront();
}

// ---------------------------------------------------------------------------
// Keys.

int Window_SplitKey(const WindowEvent& event, int32_t keys[2]) {
  // Fills keys[0] with the general key and, when the side is known, keys[1] with the sided one.
  // Alt with extended set and no sideKey gives VK_MENU and VK_RMENU and returns 2. Shift has no
  // such fallback, so without sideKey it returns 1 and keys[1] stays unset.
  if (event.key <= 0) return 0;
  keys[0] = event.key;
  int32_t side = 0;
  switch (event.key) {
    case VK_MENU: side = event.sideKey ? event.sideKey : (event.extended ? VK_RMENU : VK_LMENU); break;
    case VK_CONTROL: side = event.sideKey ? event.sideKey : (event.extended ? VK_RCONTROL : VK_LCONTROL); break;
    case VK_SHIFT: side = event.sideKey; break;
    default: break;
  }
  if (side == 0) return 1;
  keys[1] = side;
  return 2;
}

void Window_KeyDown(const WindowEvent& event) {
  int32_t keys[2];
  const int n = Window_SplitKey(event, keys);
  // Both codes are reported, so a game may test for either side or for the key in general;
  // Window_KeyUp splits the same way to release both.
  for (int i = 0; i < n; ++i) Run_Services().IO_OnKeyDown(keys[i], event.modifiers, event.repeat);
}

void Window_KeyUp(const WindowEvent& event) {
  int32_t keys[2];
  const int n = Window_SplitKey(event, keys);
  for (int i = 0; i < n; ++i) Run_Services().IO_OnKeyUp(keys[i], event.modifiers);
}

// ---------------------------------------------------------------------------

void MainWindowProc(const WindowEvent& e) {
  WindowState& w = Window_GetState();
  switch (e.kind) {
    case WindowEventKind::KeyDown: {
      const bool alt = (e.modifiers & WINDOW_MOD_ALT) != 0;
      // Alt+F4 belongs to the window manager, which answers with a close request.
      if (alt && e.key == VK_F4) break;
      Window_KeyDown(e);
      // The game receives the Enter press as well. Repeats are skipped, or holding the keys would
      // switch back and forth.
      if (alt && e.key == VK_RETURN && !e.repeat && w.optionAltEnterFullscreen) Window_SetFullscreen(!w.fullscreen);
      break;
    }
    case WindowEventKind::KeyUp:
      Window_KeyUp(e);
      break;
    case WindowEventKind::Char:
      IO_OnChar(e.character);
      break;
    case WindowEventKind::MouseMove:
      g_PendingInput.mouseX = e.x;
      g_PendingInput.mouseY = e.y;
      break;
    case WindowEventKind::MouseButtonDown:
      if (e.button < 1 || e.button > 5) break;
      // A live wallpaper never takes the desktop's mouse.
      if (!g_CommandLine.wallpaper && w.captureCount++ == 0 && w.backend) w.backend->CaptureMouse(true);
      IO_OnMouseDown(e.button, e.x, e.y);
      break;
    case WindowEventKind::MouseButtonUp:
      if (e.button < 1 || e.button > 5) break;
      // Testing the count first keeps it from going below 0 when a release arrives whose press was
      // not seen.
      if (!g_CommandLine.wallpaper && w.captureCount > 0 && --w.captureCount == 0 && w.backend)
        w.backend->CaptureMouse(false);
      IO_OnMouseUp(e.button, e.x, e.y);
      break;
    case WindowEventKind::MouseWheel:
      // Only the direction counts: one event is one wheel step, whatever its amount.
      if (e.wheelY > 0) {
        Run_Services().IO_OnWheelUp();
      } else if (e.wheelY < 0) {
        Run_Services().IO_OnWheelDown();
      }
      break;
    case WindowEventKind::TouchDown:
    case WindowEventKind::TouchMove:
    case WindowEventKind::TouchUp:
      HandleTouch(e);
      break;
    case WindowEventKind::FocusGained:
      HandleFocus(true);
      break;
    case WindowEventKind::FocusLost:
      HandleFocus(false);
      break;
    case WindowEventKind::Resized:
      HandleResize(e);
      break;
    case WindowEventKind::CloseRequested:
      g_pOutputConsole->Output("###game_end###254\n");
      // Closing does not destroy the window here; it posts the quit that Window_TakePostedQuit
      // hands out later.
      Window_PostQuit();
      break;
    case WindowEventKind::Quit:
      Window_PostQuit();
      break;
    case WindowEventKind::DeviceChanged:
      Joystick_Refresh();
      Gamepad_XInputRescan();
      if (!g_CommandLine.noDirectInput) Gamepad_DirectInputRescan();
      break;
    case WindowEventKind::DisplayChanged:
      // A display may have been removed or rearranged, leaving the window where nothing shows it.
      Window_KeepOnScreen();
      break;
    case WindowEventKind::Moved:
    case WindowEventKind::None:
      break;
  }
}

void Window_RunResizeCountDown() {
  WindowState& w = Window_GetState();
  // One step per call. Starting from 3, the calls at 3 and 2 apply the requested size, the call at
  // 1 applies the mode, and the countdown is then idle.
  if (w.resizeCountDown > 1) {
    ApplyRequestedSize();
    --w.resizeCountDown;
  } else if (w.resizeCountDown == 1) {
    ApplyWindowMode();
    // Cleared only after the mode change, so HandleResize still ignores sizes reported during it.
    // A countdown armed inside ApplyWindowMode is dropped by this line.
    w.resizeCountDown = 0;
  } else if (w.keepOnDisplayTurns > 0) {
    KeepOnDisplayTurn();
  }
}

// The game window, as the engine sees it: one top-level window, its caption,
// size, position and full-screen state, the displays it can be on, the mouse
// cursor, the clipboard, blocking message boxes, a pump that hands out the
// window's input and state messages already translated into the engine's
// terms, and plain painting for the engine's own small windows (the error box).
//
// Back ends: sdl/ (SDL2 video) and null/ (no hardware: keeps the state it is
// given and returns the events a test injects). `Window_CreateBackend` picks one
// by the shared walk of Platform/Backend.h over the table "sdl", then "null":
// - CORVID_WINDOW, when set, lists the back ends to try in order ("null",
//   "sdl", "sdl,null"); only those are tried.
// - A name that is no back end is reported on the debug console and skipped; a
//   list with no back-end name in it is reported and the default walk runs.
// - Otherwise the SDL2 back end, else (no video driver starts) the null one.
// The SDL2 back end starts only on a display the user sees (X11, Wayland),
// unless SDL_VIDEODRIVER names SDL's drivers (Window_SDLStartVideo in
// sdl/Window_SDL.h): without one it does not start, rather than show its
// windows to nobody.
//
// Conventions shared by every back end:
// - Sizes and positions are in pixels. A window position is the screen position
//   of the client area's top-left corner (not of the frame).
// - Keys are Windows virtual-key codes (`VK_*` below): letters 'A'..'Z', digits
//   '0'..'9', and so on. Like Windows, both shift keys arrive as VK_SHIFT, both
//   control keys as VK_CONTROL and both alt keys as VK_MENU; the event's
//   `sideKey` then names the physical key (VK_LSHIFT, VK_RCONTROL, ...).
// - Mouse buttons are numbered the engine's way: 1 left, 2 right, 3 middle,
//   4 first extra (X1), 5 second extra (X2).
// - Wheel deltas are in WHEEL_DELTA (120) units per notch; positive is away from
//   the user (vertical) or to the right (horizontal).
// - All calls belong to the main thread.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

// ---------------------------------------------------------------------------
// Windows virtual-key codes the translation produces.
enum : int {
  VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04,
  VK_XBUTTON1 = 0x05, VK_XBUTTON2 = 0x06,
  VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D,
  VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
  VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
  VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
  VK_SELECT = 0x29, VK_PRINT = 0x2A, VK_EXECUTE = 0x2B, VK_SNAPSHOT = 0x2C,
  VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F,
  // '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
  VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_SLEEP = 0x5F,
  VK_NUMPAD0 = 0x60, VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD4,
  VK_NUMPAD5, VK_NUMPAD6, VK_NUMPAD7, VK_NUMPAD8, VK_NUMPAD9,
  VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D,
  VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
  VK_F1 = 0x70, VK_F2, VK_F3, VK_F4, VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F10,
  VK_F11, VK_F12, VK_F13, VK_F14, VK_F15, VK_F16, VK_F17, VK_F18, VK_F19, VK_F20,
  VK_F21, VK_F22, VK_F23, VK_F24,
  VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
  VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3,
  VK_LMENU = 0xA4, VK_RMENU = 0xA5,
  VK_BROWSER_BACK = 0xA6, VK_BROWSER_FORWARD = 0xA7, VK_BROWSER_REFRESH = 0xA8,
  VK_BROWSER_STOP = 0xA9, VK_BROWSER_SEARCH = 0xAA, VK_BROWSER_FAVORITES = 0xAB,
  VK_BROWSER_HOME = 0xAC,
  VK_VOLUME_MUTE = 0xAD, VK_VOLUME_DOWN = 0xAE, VK_VOLUME_UP = 0xAF,
  VK_MEDIA_NEXT_TRACK = 0xB0, VK_MEDIA_PREV_TRACK = 0xB1, VK_MEDIA_STOP = 0xB2,
  VK_MEDIA_PLAY_PAUSE = 0xB3, VK_LAUNCH_MAIL = 0xB4, VK_LAUNCH_MEDIA_SELECT = 0xB5,
  VK_LAUNCH_APP1 = 0xB6, VK_LAUNCH_APP2 = 0xB7,
  VK_OEM_1 = 0xBA,       // ';:' on a US keyboard
  VK_OEM_PLUS = 0xBB,    // '=+'
  VK_OEM_COMMA = 0xBC,   // ',<'
  VK_OEM_MINUS = 0xBD,   // '-_'
  VK_OEM_PERIOD = 0xBE,  // '.>'
  VK_OEM_2 = 0xBF,       // '/?'
  VK_OEM_3 = 0xC0,       // '`~'
  VK_OEM_4 = 0xDB,       // '[{'
  VK_OEM_5 = 0xDC,       // '\|'
  VK_OEM_6 = 0xDD,       // ']}'
  VK_OEM_7 = 0xDE,       // ''"'
  VK_OEM_102 = 0xE2,     // the extra key beside left shift on ISO keyboards
};

constexpr int WHEEL_DELTA = 120;

// Modifier bits of key events (the engine's order).
enum : uint8_t { WINDOW_MOD_SHIFT = 1, WINDOW_MOD_ALT = 2, WINDOW_MOD_CTRL = 4 };

// Size kinds of a Resized event (the numbers of WM_SIZE's wParam).
enum : uint8_t { WINDOW_SIZE_RESTORED = 0, WINDOW_SIZE_MINIMIZED = 1, WINDOW_SIZE_MAXIMIZED = 2 };

// ---------------------------------------------------------------------------
// Translated window messages.
enum class WindowEventKind : uint8_t {
  None,
  KeyDown,          // key, sideKey, extended, repeat, modifiers
  KeyUp,            // key, sideKey, extended, modifiers
  Char,             // character: a Unicode code point (control characters too: 8, 9, 13, 27, Ctrl+letter 1..26)
  MouseMove,        // x, y: client position (may be negative or beyond the client area)
  MouseButtonDown,  // button 1..5, x, y
  MouseButtonUp,    // button 1..5, x, y
  MouseWheel,       // wheelX, wheelY in WHEEL_DELTA units; x, y: last client mouse position
  TouchDown,        // pointerId (never 0 or -1), x, y: client position
  TouchMove,        // pointerId, x, y
  TouchUp,          // pointerId, x, y
  FocusGained,
  FocusLost,
  Resized,          // width, height: new client size; sizeKind (WINDOW_SIZE_*)
  Moved,            // x, y: new screen position of the client area
  CloseRequested,   // the user asked to close the window (close box, Alt+F4)
  Quit,             // the application is asked to end (last window closed, signal)
  DeviceChanged,    // an input device was attached or removed
  DisplayChanged,   // displays were attached, removed or changed mode
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::None;
  uint8_t modifiers = 0;   // WINDOW_MOD_* held when a key event happened
  uint8_t sizeKind = 0;    // WINDOW_SIZE_* of a Resized event
  bool repeat = false;     // key-down of a key that was already down
  bool extended = false;   // Windows' extended-key bit (right ctrl/alt, arrows, ...)
  int key = 0;             // VK_* code
  int sideKey = 0;         // VK_LSHIFT..VK_RMENU for shift/ctrl/alt keys, else 0
  uint32_t character = 0;  // code point of a Char event
  int button = 0;          // 1..5
  int x = 0, y = 0;
  int width = 0, height = 0;
  int wheelX = 0, wheelY = 0;
  int pointerId = 0;
};

const char* Window_EventKindName(WindowEventKind kind);

// The key event a key-down or key-up of `vk` makes: side codes of shift,
// control and alt arrive as the generic code with their sideKey.
WindowEvent Window_MakeKeyEvent(int vk, bool down);

// Which keys are held, as told by the key events handed out so far. Both back
// ends answer IsKeyDown from one of these, so the answer always matches the
// messages the engine has seen (GetKeyState's rule).
class WindowKeyTable {
 public:
  void Apply(const WindowEvent& event);
  bool IsDown(int vk) const;
  void Clear();

 private:
  bool m_down[256] = {};
};

// ---------------------------------------------------------------------------
// Creation.
constexpr int WINDOW_POS_CENTRED = INT_MIN;  // place the window centred on the primary display

enum WindowCreateFlags : uint32_t {
  WINDOW_RESIZABLE = 0x1,           // the user may resize it
  WINDOW_BORDERLESS = 0x2,          // no caption or frame
  WINDOW_FULLSCREEN = 0x4,          // start in exclusive full screen
  WINDOW_FULLSCREEN_DESKTOP = 0x8,  // start in borderless full screen at the display's size
  WINDOW_HIDDEN = 0x10,             // create it hidden; Show() shows it (the first present does)
  WINDOW_OPENGL = 0x20,             // the window must be able to carry an OpenGL context
                                    // (a back end without GL still creates the window)
  WINDOW_DESKTOP = 0x40,            // a desktop window (live wallpaper): below every other window,
                                    // not in task lists (X11: _NET_WM_WINDOW_TYPE_DESKTOP)
  WINDOW_OPENGL_ONLY = 0x80,        // with WINDOW_OPENGL: no window without OpenGL; Create fails,
                                    // LastError naming what the display lacks
};

struct WindowDesc {
  int clientWidth = 640;
  int clientHeight = 480;
  int x = WINDOW_POS_CENTRED;
  int y = WINDOW_POS_CENTRED;
  const char* caption = "";  // UTF-8; null counts as empty
  uint32_t flags = 0;        // WindowCreateFlags
};

enum class WindowFullscreen : uint8_t {
  Off,
  Exclusive,  // a display mode of its own
  Desktop,    // borderless, covering the display at its current mode
};

// One display attached to the desktop: its rectangle on the virtual screen and
// its current refresh rate (0 when unknown).
struct DisplayInfo {
  int x = 0, y = 0, width = 0, height = 0;
  int refreshRate = 0;
};

// A client area on the desktop, and the frame drawn around one (pixels on
// each side).
struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct WindowFrame {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Where a client area `client` with `frame` goes to lie wholly within `area`:
// where it is when it already does; else centred in `area`, made smaller
// first (keeping its shape, at least 1 x 1) when it and its frame are larger
// than `area`.
WindowRect Window_FitOnDisplay(const WindowRect& client, const WindowFrame& frame, const WindowRect& area);

// Mouse cursor shapes, numbered as the engine's cursor table.
enum class WindowCursor : uint8_t {
  Arrow = 0, None = 1, Cross = 2, IBeam = 3, SizeNESW = 4, SizeNS = 5, SizeNWSE = 6,
  SizeWE = 7, UpArrow = 8, Wait = 9, Hand = 10, No = 11, AppStarting = 12, Help = 13,
  SizeAll = 14, Blank = 15,
};
constexpr int WINDOW_CURSOR_COUNT = 16;

// One vertex of a painted triangle: client position, texture coordinates
// (0..1) and colour as the bytes R, G, B, A (the layout of Dear ImGui's
// vertices).
struct WindowPaintVertex {
  float x = 0, y = 0;
  float u = 0, v = 0;
  uint32_t rgba = 0;
};

// Triangles that share a texture (0: none, plain colour) and a clip
// rectangle (client pixels; an empty one clips everything away).
struct WindowPaintBatch {
  const WindowPaintVertex* vertices = nullptr;
  int vertexCount = 0;
  const uint16_t* indices = nullptr;  // three per triangle, into `vertices`
  int indexCount = 0;
  int texture = 0;
  int clipX = 0, clipY = 0, clipWidth = 0, clipHeight = 0;
};

// ---------------------------------------------------------------------------
class IWindowBackend {
 public:
  virtual ~IWindowBackend() = default;

  // "sdl" or "null".
  virtual const char* Name() const = 0;
  // Why the last Create failed; empty after a successful one.
  virtual const char* LastError() const = 0;

  // Creates the window; false when it cannot be made (the reason is printed on
  // the debug console and kept for LastError). A second Create while a window
  // exists fails.
  virtual bool Create(const WindowDesc& desc) = 0;
  virtual void Destroy() = 0;
  virtual bool IsCreated() const = 0;
  // The back end's own window object (SDL_Window* for "sdl"), null without one.
  virtual void* NativeHandle() const = 0;
  // True when the window can carry an OpenGL context (WINDOW_OPENGL was asked
  // for and the video driver supports it).
  virtual bool HasGLSurface() const = 0;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void BringToFront() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool HasFocus() const = 0;

  // Caption: UTF-8, null counts as empty.
  virtual void SetCaption(const char* caption) = 0;
  virtual std::string GetCaption() const = 0;

  // Client area size; sizes below 1 are refused (false). The size is kept
  // within the minimum and maximum set below. Ignored in full screen.
  virtual bool SetClientSize(int width, int height) = 0;
  virtual void GetClientSize(int* width, int* height) const = 0;
  // Limits for the client size; 0 or less leaves that limit unset.
  virtual void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) = 0;

  // Screen position of the client area's top-left corner.
  virtual void SetPosition(int x, int y) = 0;
  virtual void GetPosition(int* x, int* y) const = 0;

  virtual void SetBordered(bool bordered) = 0;
  virtual bool IsBordered() const = 0;
  virtual void SetResizable(bool resizable) = 0;

  // Switches full screen; false when the mode could not be entered (the window
  // stays as it was). Leaving full screen gives back the windowed size.
  virtual bool SetFullscreen(WindowFullscreen mode) = 0;
  virtual WindowFullscreen GetFullscreen() const = 0;

  // Displays: count, the primary one's index, the one the window is mostly on
  // (0 without a window), and each display's rectangle and refresh rate.
  virtual int GetDisplayCount() const = 0;
  virtual int GetPrimaryDisplay() const = 0;
  virtual int GetWindowDisplay() const = 0;
  virtual bool GetDisplayInfo(int index, DisplayInfo* info) const = 0;
  // Brings the window, with the frame the desktop draws around it, wholly
  // onto the part of the display it is on that the desktop's panels leave
  // (Window_FitOnDisplay): for leaving full screen or a borderless style,
  // where the remembered place was made for another size or frame. Nothing
  // in full screen. A window manager frames a window a moment after it
  // leaves full screen: false while the frame is not known yet (the caller
  // asks again after the next events).
  virtual bool KeepOnDisplay() = 0;

  // Mouse.
  virtual void SetCursor(WindowCursor cursor) = 0;  // None and Blank hide it
  virtual WindowCursor GetCursor() const = 0;
  virtual void WarpMouse(int x, int y) = 0;  // client position; only while the window has focus
  virtual void GetMousePosition(int* x, int* y) const = 0;        // client position
  virtual void GetGlobalMousePosition(int* x, int* y) const = 0;  // screen position
  // Keeps mouse input coming while a button is held outside the window.
  virtual void CaptureMouse(bool capture) = 0;

  // Keyboard state as of the last event handed out by PollEvent (GetKeyState's
  // high bit): whether the key with that VK code is held. VK_SHIFT, VK_CONTROL
  // and VK_MENU ask for either side.
  virtual bool IsKeyDown(int vk) const = 0;
  // Queues a key-down or key-up of that VK code as if the user had pressed it
  // (a side code such as VK_LSHIFT arrives as VK_SHIFT with its sideKey); the
  // next PollEvent hands it out, and the key table follows then. A key-down of
  // VK_NUMLOCK also toggles the num-lock state.
  virtual void PostKeyEvent(int vk, bool down) = 0;
  // Whether num lock is toggled on.
  virtual bool IsNumLockOn() const = 0;

  // Clipboard text (UTF-8). Setting an empty text leaves the clipboard empty;
  // a null text changes nothing and gives false.
  virtual bool HasClipboardText() const = 0;
  virtual std::string GetClipboardText() const = 0;
  virtual bool SetClipboardText(const char* text) = 0;

  // A modal message box with an OK button above every other window; returns 1
  // (IDOK) once it is closed, 0 when no box could be shown (the text then goes
  // to the output console). While boxes are held back (Window_QuitSignal.h)
  // neither kind of box is shown.
  virtual int ShowMessageBox(const char* caption, const char* text) = 0;
  // A modal message box with its own buttons, left to right, above every
  // other window: the index of the button chosen, kButtonBoxClosed when it
  // was closed without one (its close box), kButtonBoxNotShown when no box
  // could be shown (no display; nothing is printed, the caller reports the
  // text its own way). No key answers it: Enter and Esc do nothing.
  static constexpr int kButtonBoxClosed = -1;
  static constexpr int kButtonBoxNotShown = -2;
  static constexpr int kButtonBoxMaxButtons = 8;
  virtual int ShowButtonBox(const char* caption, const char* text, const char* const* buttons, int count) = 0;

  // Hands out the next translated message; false when none is waiting.
  virtual bool PollEvent(WindowEvent* event) = 0;

  // Painting without a GPU device, for the engine's own small windows (the
  // error dialog): textured, coloured triangles in client pixels. A window
  // made for the GPU device (WINDOW_OPENGL) is not painted this way.
  // A texture of RGBA bytes (rows top to bottom, no padding) for the
  // window's painting: its id, 0 when the window cannot be painted (no
  // window, an OpenGL one, or no display to paint on). Textures go with the
  // window.
  virtual int CreatePaintTexture(const uint8_t* rgba, int width, int height) = 0;
  // Clears the client area to `clearRgba` (0xAABBGGRR, bytes R, G, B, A),
  // paints the batches in order, and shows the result; false when nothing
  // could be painted.
  virtual bool Paint(const WindowPaintBatch* batches, int count, uint32_t clearRgba) = 0;
};

// ---------------------------------------------------------------------------
// Back-end choice (see the top of this file).
//  - Null:  the null back end.
//  - SDL:   the SDL2 back end, or the null one when no video driver starts.
//  - Auto:  the walk: the back ends CORVID_WINDOW names, else like SDL;
//           headless runs ask for Null.
//  - Shown: the SDL2 back end alone, for a window that must be seen: null
//           when it does not start (Window_SDLStartError says why).
enum class WindowBackendKind : uint8_t { Auto, SDL, Null, Shown };

// Null only when CORVID_WINDOW names back ends and none of them starts.
std::unique_ptr<IWindowBackend> Window_CreateBackend(WindowBackendKind wanted = WindowBackendKind::Auto);
// The back-end table the walk uses.
template <class Interface>
struct BackendTable;
const BackendTable<IWindowBackend>& Window_Backends();

// The concrete back ends, for the factory and for tests.
std::unique_ptr<IWindowBackend> Window_CreateNullBackend();
// Null when SDL's video subsystem cannot start.
std::unique_ptr<IWindowBackend> Window_CreateSDLBackend();
// Why the SDL2 back end did not start at its last try: one line that names
// the display; empty when it started.
const char* Window_SDLStartError();

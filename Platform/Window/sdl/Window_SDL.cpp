// The SDL2 window back end (see Window_SDL.h).
#include "Window/sdl/Window_SDL.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Base/Base_Console.h"
#include "Window/Window_DisplayWait.h"
#include "Window/Window_QuitSignal.h"
#include "Window/sdl/Window_SDLMessageBox.h"
#include "Window/sdl/Window_X11Clipboard.h"
#include "Window/sdl/Window_X11Display.h"
#include "Window/sdl/Window_X11Fullscreen.h"

// ---------------------------------------------------------------------------
// Key translation.
namespace {

// One key's translation. A vk of 0 means the key has none. The extended flag keeps apart keys that
// share a vk: main Enter and keypad Enter both give VK_RETURN, and only the keypad one is
// extended.
struct ScancodeEntry {
  SDL_Scancode scancode;
  int vk;
  bool extended;
};

// Keys by position (a US keyboard), and every key that types nothing.
constexpr ScancodeEntry kScancodeTable[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN, false},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, false},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, false},
    {SDL_SCANCODE_TAB, VK_TAB, false},
    {SDL_SCANCODE_SPACE, VK_SPACE, false},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, false},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, false},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, false},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, false},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, false},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5, false},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, false},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, false},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, false},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, false},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, false},
    {SDL_SCANCODE_SLASH, VK_OEM_2, false},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, false},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, false},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, true},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, false},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, false},
    {SDL_SCANCODE_INSERT, VK_INSERT, true},
    {SDL_SCANCODE_HOME, VK_HOME, true},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, true},
    {SDL_SCANCODE_DELETE, VK_DELETE, true},
    {SDL_SCANCODE_END, VK_END, true},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, true},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, true},
    {SDL_SCANCODE_LEFT, VK_LEFT, true},
    {SDL_SCANCODE_DOWN, VK_DOWN, true},
    {SDL_SCANCODE_UP, VK_UP, true},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, true},
    {SDL_SCANCODE_APPLICATION, VK_APPS, true},
    {SDL_SCANCODE_MENU, VK_APPS, true},
    {SDL_SCANCODE_EXECUTE, VK_EXECUTE, false},
    {SDL_SCANCODE_HELP, VK_HELP, false},
    {SDL_SCANCODE_SELECT, VK_SELECT, false},
    {SDL_SCANCODE_CLEAR, VK_CLEAR, false},
    {SDL_SCANCODE_SLEEP, VK_SLEEP, true},
    {SDL_SCANCODE_LGUI, VK_LWIN, true},
    {SDL_SCANCODE_RGUI, VK_RWIN, true},
    {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE, true},
    {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP, true},
    {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN, true},
    {SDL_SCANCODE_AUDIOMUTE, VK_VOLUME_MUTE, true},
    {SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK, true},
    {SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK, true},
    {SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP, true},
    {SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE, true},
    {SDL_SCANCODE_MEDIASELECT, VK_LAUNCH_MEDIA_SELECT, true},
    {SDL_SCANCODE_MAIL, VK_LAUNCH_MAIL, true},
    {SDL_SCANCODE_CALCULATOR, VK_LAUNCH_APP2, true},
    {SDL_SCANCODE_COMPUTER, VK_LAUNCH_APP1, true},
    {SDL_SCANCODE_AC_SEARCH, VK_BROWSER_SEARCH, true},
    {SDL_SCANCODE_AC_HOME, VK_BROWSER_HOME, true},
    {SDL_SCANCODE_AC_BACK, VK_BROWSER_BACK, true},
    {SDL_SCANCODE_AC_FORWARD, VK_BROWSER_FORWARD, true},
    {SDL_SCANCODE_AC_STOP, VK_BROWSER_STOP, true},
    {SDL_SCANCODE_AC_REFRESH, VK_BROWSER_REFRESH, true},
    {SDL_SCANCODE_AC_BOOKMARKS, VK_BROWSER_FAVORITES, true},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, true},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, false},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, false},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, false},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, true},
    {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR, false},
};

// Keypad keys that change with Num Lock: {scancode, with Num Lock, without}.
struct KeypadEntry {
  SDL_Scancode scancode;
  int numLockOn;
  int numLockOff;
};
// Searched before the position table, and with no extended flag of its own. That is how keypad 7
// without Num Lock differs from the Home key: both give VK_HOME, but only the Home key's row in
// kScancodeTable is extended.
constexpr KeypadEntry kKeypadTable[] = {
    {SDL_SCANCODE_KP_0, VK_NUMPAD0, VK_INSERT}, {SDL_SCANCODE_KP_1, VK_NUMPAD1, VK_END},
    {SDL_SCANCODE_KP_2, VK_NUMPAD2, VK_DOWN},   {SDL_SCANCODE_KP_3, VK_NUMPAD3, VK_NEXT},
    {SDL_SCANCODE_KP_4, VK_NUMPAD4, VK_LEFT},   {SDL_SCANCODE_KP_5, VK_NUMPAD5, VK_CLEAR},
    {SDL_SCANCODE_KP_6, VK_NUMPAD6, VK_RIGHT},  {SDL_SCANCODE_KP_7, VK_NUMPAD7, VK_HOME},
    {SDL_SCANCODE_KP_8, VK_NUMPAD8, VK_UP},     {SDL_SCANCODE_KP_9, VK_NUMPAD9, VK_PRIOR},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, VK_DELETE},
};

// Spreads the sparse table over an array indexed by scancode, so that a lookup is one array read.
// The steps of the constructor build on each other: blank entries first, then the runs that can be
// counted out, then the listed rows.
struct PositionTable {
  std::array<ScancodeEntry, SDL_NUM_SCANCODES> byScancode{};
  PositionTable() {
    // A scancode that no later step fills keeps vk 0, which TranslateKey drops.
    for (int i = 0; i < SDL_NUM_SCANCODES; ++i) byScancode[i] = {static_cast<SDL_Scancode>(i), 0, false};
    for (int i = SDL_SCANCODE_A; i <= SDL_SCANCODE_Z; ++i) byScancode[i].vk = 'A' + (i - SDL_SCANCODE_A);
    for (int i = SDL_SCANCODE_1; i <= SDL_SCANCODE_9; ++i) byScancode[i].vk = '1' + (i - SDL_SCANCODE_1);
    // SDL orders the digit scancodes 1 to 9 and then 0, while the characters start at '0', so 0
    // does not fit the run above.
    byScancode[SDL_SCANCODE_0].vk = '0';
    for (int i = SDL_SCANCODE_F1; i <= SDL_SCANCODE_F12; ++i) byScancode[i].vk = VK_F1 + (i - SDL_SCANCODE_F1);
    // A run of its own, because SDL's scancodes for F13 to F24 do not follow on from F12.
    for (int i = SDL_SCANCODE_F13; i <= SDL_SCANCODE_F24; ++i) byScancode[i].vk = VK_F13 + (i - SDL_SCANCODE_F13);
    // Replaces the whole entry, the extended flag included, so a row here would win over the runs
    // above if both named a key.
    for (const ScancodeEntry& e : kScancodeTable) byScancode[e.scancode] = e;
  }
};

// Built at the first call and constant afterwards; the language makes that first construction
// happen once even if threads race to it.
const PositionTable& Positions() {
  static const PositionTable table;
  return table;
}

// The code of a key by what it types, for the characters that have one.
int VKFromCharacter(SDL_Keycode keycode) {
  // SDL names letter keys by their lower-case character, while the virtual-key codes are the
  // upper-case ones: 'q' (0x71) becomes 'Q' (0x51).
  if (keycode >= 'a' && keycode <= 'z') return 'A' + (keycode - 'a');
  if (keycode >= '0' && keycode <= '9') return static_cast<int>(keycode);
  switch (keycode) {
    case ';': return VK_OEM_1;
    case '=': return VK_OEM_PLUS;
    case ',': return VK_OEM_COMMA;
    case '-': return VK_OEM_MINUS;
    case '.': return VK_OEM_PERIOD;
    case '/': return VK_OEM_2;
    case '`': return VK_OEM_3;
    case '[': return VK_OEM_4;
    case '\\': return VK_OEM_5;
    case ']': return VK_OEM_6;
    case '\'': return VK_OEM_7;
    // No code for this character, so the caller goes by the key's position instead: a key that
    // types 0xE9 (e with an acute accent) where a US keyboard has 2 still becomes '2'.
    default: return 0;
  }
}

// The keys whose meaning follows the keyboard layout. Both ranges lean on the order of SDL's
// scancodes: letters, 1 to 9, 0, then Return, Escape, Backspace, Tab and Space, which are left
// out, then the punctuation from minus to slash. Keypad keys are left out too.
bool IsTypingKey(SDL_Scancode sc) {
  return (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_0) ||
         (sc >= SDL_SCANCODE_MINUS && sc <= SDL_SCANCODE_SLASH) || sc == SDL_SCANCODE_NONUSBACKSLASH;
}

// Each KMOD mask covers the left and the right key, so the side is lost here. Num Lock, Caps Lock
// and the GUI keys are not passed on.
uint8_t EngineModifiers(Uint16 mod) {
  uint8_t m = 0;
  if (mod & KMOD_SHIFT) m |= WINDOW_MOD_SHIFT;
  if (mod & KMOD_ALT) m |= WINDOW_MOD_ALT;
  if (mod & KMOD_CTRL) m |= WINDOW_MOD_CTRL;
  return m;
}

}  // namespace

// Tries the most specific rule first: modifier keys with their side, keypad keys by Num Lock,
// typing keys by the character they type, and the rest by position. A result with vk 0 means the
// key has no translation.
WindowKeyTranslation Window_SDLTranslateKey(SDL_Scancode scancode, SDL_Keycode keycode, Uint16 mod) {
  WindowKeyTranslation t;
  switch (scancode) {
    // The first code is the one both sides share, the second names the side. As on Windows, right
    // Ctrl and right Alt are extended keys, but right Shift is not and is told apart by its side
    // code alone.
    case SDL_SCANCODE_LSHIFT: return {VK_SHIFT, VK_LSHIFT, false};
    case SDL_SCANCODE_RSHIFT: return {VK_SHIFT, VK_RSHIFT, false};
    case SDL_SCANCODE_LCTRL: return {VK_CONTROL, VK_LCONTROL, false};
    case SDL_SCANCODE_RCTRL: return {VK_CONTROL, VK_RCONTROL, true};
    case SDL_SCANCODE_LALT: return {VK_MENU, VK_LMENU, false};
    case SDL_SCANCODE_RALT: return {VK_MENU, VK_RMENU, true};
    default: break;
  }
  for (const KeypadEntry& k : kKeypadTable) {
    if (k.scancode == scancode) {
      // Num Lock is taken from the event's own modifier state: keypad 7 gives VK_NUMPAD7 with
      // KMOD_NUM set and VK_HOME without it.
      t.vk = (mod & KMOD_NUM) ? k.numLockOn : k.numLockOff;
      return t;
    }
  }
  // The scancode indexes a fixed array below, so a value outside it has to leave here.
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return t;
  if (IsTypingKey(scancode)) {
    // The character goes before the position so that shortcuts follow the layout: on a French
    // keyboard the key where a US one has Q types 'a', and gives 'A' rather than 'Q'.
    if (const int vk = VKFromCharacter(keycode)) {
      t.vk = vk;
      return t;
    }
  }
  const ScancodeEntry& e = Positions().byScancode[scancode];
  t.vk = e.vk;
  t.extended = e.extended;
  return t;
}

// SDL counts the middle button as 2 and the right one as 3; here right is 2 and middle is 3. The 0
// for an unknown button makes Translate drop the event.
int Window_SDLTranslateButton(Uint8 sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    case SDL_BUTTON_X1: return 4;
    case SDL_BUTTON_X2: return 5;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Starting SDL's video.
namespace {

// Why the last TryCreate failed; empty when it did not.
std::string s_startError;
std::string s_displayName;  // the display SDL's video started on, as a line names it

// Treats a variable that is set but empty like one that is not set, so callers test for null
// alone. The text belongs to the environment and is not to be freed.
const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

// Left to itself SDL tries every driver it has, down to those that show
// nothing (offscreen, dummy): a game whose display is missing, or refuses
// the connection, would then play unseen. So SDL is given the drivers of the
// displays the environment names, and the X display is opened first, as the
// watch, before SDL connects to it. Every connection waits for the server's
// answer without a time limit of its own: each is a display wait
// (Window/Window_DisplayWait.h), which a server that never answers, or a host
// name that is never found, ends.
bool Window_SDLStartVideo(std::string* problem) {
  // With video already running this only adds to SDL's count of users, which the destructor's
  // SDL_QuitSubSystem takes off again. s_displayName stays as the first start left it.
  if (SDL_WasInit(SDL_INIT_VIDEO)) return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  const char* x11 = Variable("DISPLAY");
  const char* wayland = Variable("WAYLAND_DISPLAY");
  const std::string x11Name = x11 ? std::string("the X display \"") + x11 + "\"" : std::string();
  const std::string waylandName = wayland ? std::string("the Wayland display \"") + wayland + "\"" : std::string();
  if (const char* named = Variable("SDL_VIDEODRIVER")) {
    // The user's choice stands; an X display it may use is watched all the same.
    const bool mayX11 = x11 && std::strstr(named, "x11");
    // The inner block ends this wait before the one around SDL's own start begins. The watch's
    // result is not used: SDL is started with the user's choice either way, and its error is the
    // one reported.
    if (mayX11) {
      WindowDisplayWait wait(x11Name.c_str());
      Window_X11WatchDisplay(x11, nullptr);
    }
    // Names the display for the wait and for later messages. X goes first when the variable lists
    // both, as in "wayland,x11"; a driver such as "dummy" leaves the name empty, and the wait then
    // gets null.
    const std::string subject = mayX11 ? x11Name : wayland && std::strstr(named, "wayland") ? waylandName
                                                                                           : std::string();
    WindowDisplayWait wait(subject.empty() ? nullptr : subject.c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      // May be empty, in which case DisplayName falls back on the driver's name.
      s_displayName = subject;
      return true;
    }
    if (problem) {
      *problem = std::string("SDL's video driver ") + named + " (SDL_VIDEODRIVER) does not start: " + SDL_GetError();
    }
    return false;
  }
  // The drivers to offer SDL, as the comma-separated list its hint takes, and the reason the X
  // display was left out, if it was.
  std::string drivers, unreachable;
  if (x11) {
    WindowDisplayWait wait(x11Name.c_str());
    // An X display that cannot be opened is not offered to SDL at all, so a Wayland display can
    // still be used. The reason is kept for the message if that fails too.
    if (Window_X11WatchDisplay(x11, &unreachable)) drivers = "x11";
  }
  // With both displays available the list is "x11,wayland", and SDL tries the names in that order.
  if (wayland) drivers += drivers.empty() ? "wayland" : ",wayland";
  // Starting SDL with an empty list would bring back its own search through every driver, so this
  // fails first. The reason the X display gave is more use than the general text, and is
  // preferred.
  if (drivers.empty()) {
    if (problem) {
      *problem = !unreachable.empty() ? unreachable
                                      : std::string("no display to show it on (DISPLAY and WAYLAND_DISPLAY are not set)");
    }
    return false;
  }
  // The wait carries the name of the first driver SDL will try; rfind from position 0 is a test
  // for a prefix. SDL may move on to Wayland within the same wait.
  WindowDisplayWait wait(drivers.rfind("x11", 0) == 0 ? x11Name.c_str() : waylandName.c_str());
  // The hint is set around this one start and reset whether it works or not, so the list does not
  // outlive the call.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  if (started) {
    // With two drivers offered, only SDL knows which one it took. The list holds no names but x11
    // and wayland, so anything other than wayland is the X display.
    const char* driver = SDL_GetCurrentVideoDriver();
    s_displayName = driver && std::strcmp(driver, "wayland") == 0 ? waylandName : x11Name;
    return true;
  }
  if (problem) {
    std::string names;
    // True when the X display answered the watch and was offered to SDL. It decides whether the
    // message names X among the displays tried or gives the reason it was left out.
    const bool watched = x11 && unreachable.empty();
    if (watched) names = x11Name;
    // Gives, for example, "the X display ":0" nor the Wayland display "wayland-0"", or the Wayland
    // name alone when X was not offered.
    if (wayland) names += (names.empty() ? "" : " nor ") + waylandName;
    *problem = watched && Window_X11WatchedDisplayGone(0)
                   ? std::string("the connection to the X display \"") + x11 + "\" was lost"
                   : (unreachable.empty() ? "" : unreachable + "; ") + "cannot show a window on " + names + ": " +
                         SDL_GetError();
  }
  return false;
}

// The pointer is into s_startError, so it holds only until the next TryCreate changes that text.
const char* Window_SDLStartError() { return s_startError.c_str(); }

// ---------------------------------------------------------------------------
// The back end.
std::unique_ptr<IWindowBackend> Window_CreateSDLBackend() { return WindowSDL::TryCreate(); }

// Video is started before the object exists, so each WindowSDL stands for one use of SDL's video,
// which its destructor gives back. On failure there is no object and nothing to give back;
// Window_SDLStartError then has the reason.
std::unique_ptr<WindowSDL> WindowSDL::TryCreate() {
  s_startError.clear();
  if (!Window_SDLStartVideo(&s_startError)) return nullptr;
  return std::unique_ptr<WindowSDL>(new WindowSDL());
}

WindowSDL::~WindowSDL() {
  // The answers to requests the server refused while the window was made
  // (a start that failed on them) may come only now.
  WindowX11ErrorTrap trap;
  // The window goes first, while SDL's video still runs. The trap above is a local, so it lasts
  // until after SDL_QuitSubSystem at the end and covers the whole teardown.
  Destroy();
  // A text this process put on the clipboard goes with SDL's video: the
  // desktop's clipboard manager, where there is one, takes a copy first.
  if (m_clipboardSet && std::strcmp(DriverName(), "x11") == 0) {
    // Has to come before SDL_QuitSubSystem. On X11 the owner of the clipboard hands over its text
    // by answering requests that arrive as events, so the callback keeps SDL's events moving while
    // the text is being saved.
    Window_X11SaveClipboard([] { SDL_PumpEvents(); }, 1000);
  }
  // Cursors are made at first use, so slots may be empty. They need SDL's video and are freed
  // before it ends.
  for (SDL_Cursor*& c : m_cursors) {
    if (c) SDL_FreeCursor(c);
    c = nullptr;
  }
  // Pairs with the SDL_InitSubSystem in Window_SDLStartVideo.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Gives an empty string rather than null when no driver runs, so callers can pass the result
// straight to strcmp.
const char* WindowSDL::DriverName() const {
  const char* name = SDL_GetCurrentVideoDriver();
  return name ? name : "";
}

std::string WindowSDL::DisplayName() const {
  return !s_displayName.empty() ? s_displayName : std::string("SDL's video driver ") + DriverName();
}

bool WindowSDL::Create(const WindowDesc& desc) {
  // Making the window waits for the display's answers (its OpenGL visual
  // too): bounded, and its X errors kept to be named below.
  WindowDisplayWait wait;
  // Each failure below leaves its text here as well as on the debug console, and a new call starts
  // without the old one.
  m_lastError.clear();
  // One window at a time: a second call fails and leaves the existing window as it is. Destroy has
  // to come first.
  if (m_window) {
    m_lastError = "a window already exists";
    g_pDebugConsole->Output("Window: %s\n", m_lastError.c_str());
    return false;
  }
  // Checks the size as asked for, before the limits are applied, so 0 x 0 is refused even where a
  // minimum size would have raised it.
  if (desc.clientWidth < 1 || desc.clientHeight < 1) {
    m_lastError = "cannot create a window of " + std::to_string(desc.clientWidth) + " x " + std::to_string(desc.clientHeight);
    g_pDebugConsole->Output("Window: %s\n", m_lastError.c_str());
    return false;
  }
  int width = desc.clientWidth, height = desc.clientHeight;
  // Limits may be set before there is a window: with a minimum width of 640, a request for 320
  // makes a window of 640.
  ClampToLimits(&width, &height);
  // The window starts hidden so that its limits, cursor and full-screen state are in place before
  // it is seen; the end of this method shows it.
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (desc.flags & WINDOW_RESIZABLE) flags |= SDL_WINDOW_RESIZABLE;
  if (desc.flags & WINDOW_BORDERLESS) flags |= SDL_WINDOW_BORDERLESS;
  // Each axis is centred on its own, so a window may be centred across and still have a fixed y.
  const int x = desc.x == WINDOW_POS_CENTRED ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : desc.x;
  const int y = desc.y == WINDOW_POS_CENTRED ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : desc.y;
  const char* caption = desc.caption ? desc.caption : "";

  // The window type is read when the window is made: set for this one only.
  if (desc.flags & WINDOW_DESKTOP) SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DESKTOP");
  // Clears the hint on each way out of this method, the failures included. It stays in force until
  // then because the window may be made twice, first with OpenGL and then without.
  struct ResetType {
    bool set;
    ~ResetType() {
      if (set) SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, nullptr);
    }
  } resetType{(desc.flags & WINDOW_DESKTOP) != 0};
  m_hasGL = false;
  if (desc.flags & WINDOW_OPENGL) {
    Window_X11TakeError(nullptr);  // an earlier error is not this window's
    m_window = SDL_CreateWindow(caption, x, y, width, height, flags | SDL_WINDOW_OPENGL);
    // A server that refuses OpenGL's requests (an indirect context where it
    // allows none) may still give the window: its refusal says it has none.
    std::string refused;
    // Read at once, because the calls that follow may put another error in its place.
    const std::string made = m_window ? "" : SDL_GetError();
    // X reports a refused request later than it is made, so SDL can return a window whose OpenGL
    // part has failed. The sync brings such an error in now; the window is then given up and
    // another is made without OpenGL.
    if (Window_X11SyncAndTakeError(m_window, &refused)) {
      if (m_window) SDL_DestroyWindow(m_window);
      m_window = nullptr;
      refused = "the X server refused an OpenGL request: " + refused;
    }
    if (m_window) {
      m_hasGL = true;
    } else {
      // The server's refusal, when there is one, explains more than SDL's text, which was left
      // empty if SDL thought it had succeeded.
      const std::string why = !refused.empty() ? refused : made;
      // This caller has no use for a plain window, so the attempt ends here instead of going on to
      // one without OpenGL.
      if (desc.flags & WINDOW_OPENGL_ONLY) {
        m_lastError = std::string("no OpenGL window on ") + DisplayName() + ": " + why;
        g_pDebugConsole->Output("Window: %s\n", m_lastError.c_str());
        return false;
      }
      g_pDebugConsole->Output("Window: no OpenGL window (%s), creating one without\n", why.c_str());
    }
  }
  // Reached with no window when OpenGL was not asked for or could not be had. m_hasGL is false in
  // both cases, which is what lets CreatePaintTexture work on this window.
  if (!m_window) m_window = SDL_CreateWindow(caption, x, y, width, height, flags);
  if (!m_window) {
    m_lastError = std::string("SDL_CreateWindow failed: ") + SDL_GetError();
    g_pDebugConsole->Output("Window: %s\n", m_lastError.c_str());
    return false;
  }
  // From here the state of any earlier window is cleared. The id is what window events are matched
  // against, and m_pending could otherwise hand out old events as this window's.
  m_windowId = SDL_GetWindowID(m_window);
  m_shownOnce = false;
  m_mouseX = m_mouseY = 0;
  m_keyMod = 0;
  m_keys.Clear();
  m_pending.clear();
  ApplySizeLimits();
  ApplyCursor();
  // Done after the window exists, because SetFullscreen saves its windowed size and place to
  // return to. The result is not checked: if the switch fails, the window stays in windowed form.
  // Exclusive wins if both flags are set.
  if (desc.flags & WINDOW_FULLSCREEN) {
    SetFullscreen(WindowFullscreen::Exclusive);
  } else if (desc.flags & WINDOW_FULLSCREEN_DESKTOP) {
    SetFullscreen(WindowFullscreen::Desktop);
  }
  // Shown directly, under the wait begun at the top of this method. m_shownOnce stays false, so
  // the first call of Show still gets a bounded wait.
  if ((desc.flags & WINDOW_HIDDEN) == 0) SDL_ShowWindow(m_window);
  return true;
}

// Works from the inside out: textures, their renderer, then the window. SDL_DestroyRenderer frees
// the renderer's textures itself, so destroying them after it would free them twice. The numbers
// CreatePaintTexture gave out end here, and so do events not yet polled.
void WindowSDL::Destroy() {
  if (!m_window) return;
  for (SDL_Texture* texture : m_paintTextures) SDL_DestroyTexture(texture);
  m_paintTextures.clear();
  if (m_paintRenderer) SDL_DestroyRenderer(m_paintRenderer);
  m_paintRenderer = nullptr;
  SDL_DestroyWindow(m_window);
  m_window = nullptr;
  m_windowId = 0;
  m_hasGL = false;
  // Otherwise GetFullscreen would report the next window as full screen from its start.
  m_covering = WindowFullscreen::Off;
  m_pending.clear();
}

void WindowSDL::Show() {
  if (!m_window) return;
  // Once a showing through this method has finished, later ones go without the wait.
  if (m_shownOnce) {
    SDL_ShowWindow(m_window);
    return;
  }
  // The first showing waits for the window to be mapped: bounded.
  WindowDisplayWait wait;
  SDL_ShowWindow(m_window);
  m_shownOnce = true;
}

void WindowSDL::Hide() {
  if (m_window) SDL_HideWindow(m_window);
}

void WindowSDL::BringToFront() {
  if (!m_window) return;
  // Raising does not show a hidden window, so it is shown first.
  SDL_ShowWindow(m_window);
  SDL_RaiseWindow(m_window);
}

void WindowSDL::Minimize() {
  if (m_window) SDL_MinimizeWindow(m_window);
}

void WindowSDL::Restore() {
  if (m_window) SDL_RestoreWindow(m_window);
}

bool WindowSDL::HasFocus() const {
  return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void WindowSDL::SetCaption(const char* caption) {
  if (m_window) SDL_SetWindowTitle(m_window, caption ? caption : "");
}

std::string WindowSDL::GetCaption() const {
  if (!m_window) return {};
  const char* title = SDL_GetWindowTitle(m_window);
  return title ? title : "";
}

// A limit of 0 is no limit. The maximum is applied last and so wins if the two conflict: a minimum
// of 800 with a maximum of 640 gives 640.
void WindowSDL::ClampToLimits(int* width, int* height) const {
  if (m_minWidth > 0) *width = std::max(*width, m_minWidth);
  if (m_minHeight > 0) *height = std::max(*height, m_minHeight);
  if (m_maxWidth > 0) *width = std::min(*width, m_maxWidth);
  if (m_maxHeight > 0) *height = std::min(*height, m_maxHeight);
}

bool WindowSDL::SetClientSize(int width, int height) {
  if (width < 1 || height < 1) return false;
  ClampToLimits(&width, &height);
  // SetFullscreen saved the windowed size on the way in and uses these fields on the way out, so
  // changing them here changes the size the window returns to. The call counts as a success
  // although nothing is seen yet.
  if (GetFullscreen() != WindowFullscreen::Off) {
    // Applied when full screen ends (SDL would otherwise change the display mode).
    m_windowedWidth = width;
    m_windowedHeight = height;
    return true;
  }
  if (m_window) SDL_SetWindowSize(m_window, width, height);
  return m_window != nullptr;
}

// Gives 0 x 0 when there is no window; either pointer may be null.
void WindowSDL::GetClientSize(int* width, int* height) const {
  int w = 0, h = 0;
  if (m_window) SDL_GetWindowSize(m_window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

// Negative values count as no limit. The limits are kept even without a window, and Create applies
// them to the one it makes.
void WindowSDL::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  m_minWidth = std::max(minWidth, 0);
  m_minHeight = std::max(minHeight, 0);
  m_maxWidth = std::max(maxWidth, 0);
  m_maxHeight = std::max(maxHeight, 0);
  ApplySizeLimits();
}

// SDL takes no "unset" limit: an unset minimum is 1 and an unset maximum is
// larger than any display.
void WindowSDL::ApplySizeLimits() {
  if (!m_window) return;
  constexpr int kNoMaximum = 32767;
  SDL_SetWindowMinimumSize(m_window, std::max(m_minWidth, 1), std::max(m_minHeight, 1));
  // The maximum is left alone until one is set, and needs one more call to lift it. Limits of 800
  // x 0 set 800 x 32767; going back to 0 x 0 sets 32767 x 32767 and clears m_maxWasSet, after
  // which the call is skipped again.
  if (m_maxWidth > 0 || m_maxHeight > 0 || m_maxWasSet) {
    SDL_SetWindowMaximumSize(m_window, m_maxWidth > 0 ? m_maxWidth : kNoMaximum,
                             m_maxHeight > 0 ? m_maxHeight : kNoMaximum);
    m_maxWasSet = m_maxWidth > 0 || m_maxHeight > 0;
  }
}

// A move during full screen is dropped, not kept for later as SetClientSize keeps a size.
void WindowSDL::SetPosition(int x, int y) {
  if (m_window && GetFullscreen() == WindowFullscreen::Off) SDL_SetWindowPosition(m_window, x, y);
}

void WindowSDL::GetPosition(int* x, int* y) const {
  int px = 0, py = 0;
  if (m_window) SDL_GetWindowPosition(m_window, &px, &py);
  if (x) *x = px;
  if (y) *y = py;
}

void WindowSDL::SetBordered(bool bordered) {
  if (m_window) SDL_SetWindowBordered(m_window, bordered ? SDL_TRUE : SDL_FALSE);
}

bool WindowSDL::IsBordered() const {
  return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_BORDERLESS) == 0;
}

void WindowSDL::SetResizable(bool resizable) {
  if (m_window) SDL_SetWindowResizable(m_window, resizable ? SDL_TRUE : SDL_FALSE);
}

// Full screen is reached in one of two ways: through SDL, or through CoverDisplay where no window
// manager can do it. Asking for the current mode succeeds without touching the window.
bool WindowSDL::SetFullscreen(WindowFullscreen mode) {
  if (!m_window) return false;
  const WindowFullscreen current = GetFullscreen();
  if (mode == current) return true;
  // Saved only when coming from windowed form. Going from Desktop to Exclusive must not save the
  // full-screen size, or leaving would return to that.
  if (current == WindowFullscreen::Off) {
    GetPosition(&m_windowedX, &m_windowedY);
    GetClientSize(&m_windowedWidth, &m_windowedHeight);
  }
  // A window that CoverDisplay made full screen must also leave through it, since SDL does not
  // know it as full screen. The window manager is therefore asked about only when entering.
  if (m_covering != WindowFullscreen::Off ||
      (mode != WindowFullscreen::Off && Window_X11NoFullscreenManager(m_window))) {
    CoverDisplay(mode);
    return true;
  }
  // A flag value of 0 is SDL's request to leave full screen.
  Uint32 flags = 0;
  if (mode == WindowFullscreen::Exclusive) flags = SDL_WINDOW_FULLSCREEN;
  if (mode == WindowFullscreen::Desktop) flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (SDL_SetWindowFullscreen(m_window, flags) != 0) {
    g_pDebugConsole->Output("Window: full-screen switch failed: %s\n", SDL_GetError());
    return false;
  }
  // Puts back the saved size and place explicitly, which also brings in a size given to
  // SetClientSize during full screen.
  if (mode == WindowFullscreen::Off && m_windowedWidth > 0 && m_windowedHeight > 0) {
    SDL_SetWindowSize(m_window, m_windowedWidth, m_windowedHeight);
    SDL_SetWindowPosition(m_window, m_windowedX, m_windowedY);
  }
  return true;
}

// With no window manager to ask, full screen is a borderless window over the
// whole display the window is on, and leaving it gives back the frame, the
// size and the place the window had, moved as little as it takes to be wholly
// on that display (nobody else keeps it there).
void WindowSDL::CoverDisplay(WindowFullscreen mode) {
  // Stays zero if SDL cannot tell the bounds; on leaving, a zero size turns off the move onto the
  // display.
  SDL_Rect bounds{0, 0, 0, 0};
  SDL_GetDisplayBounds(GetWindowDisplay(), &bounds);
  if (mode != WindowFullscreen::Off) {
    // Recorded only on the first covering. Between Desktop and Exclusive the window is already
    // borderless, and recording that would lose its frame for good.
    if (m_covering == WindowFullscreen::Off) m_coverBordered = IsBordered();
    // SDL sees just a large borderless window, so this field is the one record of the mode. Both
    // modes look the same here and the display mode is not changed.
    m_covering = mode;
    SDL_SetWindowBordered(m_window, SDL_FALSE);
    SDL_SetWindowPosition(m_window, bounds.x, bounds.y);
    SDL_SetWindowSize(m_window, bounds.w, bounds.h);
    return;
  }
  m_covering = WindowFullscreen::Off;
  SDL_SetWindowBordered(m_window, m_coverBordered ? SDL_TRUE : SDL_FALSE);
  int width = m_windowedWidth, height = m_windowedHeight;
  // With no saved size the window keeps the one it has.
  if (width < 1 || height < 1) GetClientSize(&width, &height);
  SDL_SetWindowSize(m_window, width, height);
  // Read back because SDL may hold the window to its size limits, and the placing below needs the
  // real size.
  SDL_GetWindowSize(m_window, &width, &height);
  int x = m_windowedX, y = m_windowedY;
  if (bounds.w > 0 && bounds.h > 0) {
    // On a display from 0 to 1920, a window 800 wide saved at x 1500 moves to 1120, its last place
    // wholly inside. One 2000 wide would come to -80, and the outer max brings it to 0, so the top
    // left corner stays in view.
    x = std::max(std::min(x, bounds.x + bounds.w - width), bounds.x);
    y = std::max(std::min(y, bounds.y + bounds.h - height), bounds.y);
  }
  SDL_SetWindowPosition(m_window, x, y);
}

WindowFullscreen WindowSDL::GetFullscreen() const {
  if (!m_window) return WindowFullscreen::Off;
  // Comes before SDL's flags, which do not show a covering window as full screen.
  if (m_covering != WindowFullscreen::Off) return m_covering;
  const Uint32 flags = SDL_GetWindowFlags(m_window);
  // SDL's desktop value contains the SDL_WINDOW_FULLSCREEN bit, so it has to be compared whole and
  // tested first; otherwise Desktop would be reported as Exclusive.
  if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) return WindowFullscreen::Desktop;
  if (flags & SDL_WINDOW_FULLSCREEN) return WindowFullscreen::Exclusive;
  return WindowFullscreen::Off;
}

// SDL reports an error as a negative number, which becomes no displays.
int WindowSDL::GetDisplayCount() const { return std::max(SDL_GetNumVideoDisplays(), 0); }

int WindowSDL::GetWindowDisplay() const {
  if (!m_window) return 0;
  // Falls back on display 0 when SDL cannot tell which one the window is on.
  return std::max(SDL_GetWindowDisplayIndex(m_window), 0);
}

bool WindowSDL::GetDisplayInfo(int index, DisplayInfo* info) const {
  SDL_Rect bounds;
  // info is left untouched on failure. It may also be null, which makes the call a plain test for
  // whether the display exists.
  if (index < 0 || index >= GetDisplayCount() || SDL_GetDisplayBounds(index, &bounds) != 0) return false;
  if (info) {
    info->x = bounds.x;
    info->y = bounds.y;
    info->width = bounds.w;
    info->height = bounds.h;
    SDL_DisplayMode mode;
    // A rate of 0 means it is not known; the call still succeeds, since the bounds are.
    info->refreshRate = SDL_GetCurrentDisplayMode(index, &mode) == 0 ? mode.refresh_rate : 0;
  }
  return true;
}

// The frame's sizes are the window manager's (SDL reads them as its events
// come); the usable part of the display leaves out the desktop's panels.
bool WindowSDL::KeepOnDisplay() {
  // True means there is no frame left to wait for. Full screen is left alone, because its size and
  // place belong to the mode.
  if (!m_window || GetFullscreen() != WindowFullscreen::Off) return true;
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(GetWindowDisplay(), &usable) != 0 || usable.w < 1 || usable.h < 1) return true;
  WindowFrame frame;
  // Some drivers cannot give the frame's sizes; the window is then fitted as if it had no frame.
  if (SDL_GetWindowBordersSize(m_window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0) frame = {};
  WindowRect client;
  GetPosition(&client.x, &client.y);
  GetClientSize(&client.width, &client.height);
  const WindowRect placed = Window_FitOnDisplay(client, frame, {usable.x, usable.y, usable.w, usable.h});
  // The size goes through SetClientSize and so keeps to the limits. Size and place are set only
  // where they differ, so a window that already fits is not disturbed.
  if (placed.width != client.width || placed.height != client.height) SetClientSize(placed.width, placed.height);
  if (placed.x != client.x || placed.y != client.y) SDL_SetWindowPosition(m_window, placed.x, placed.y);
  // Framed, or nothing frames it: a borderless window, or no window manager.
  const bool framed = frame.left > 0 || frame.top > 0 || frame.right > 0 || frame.bottom > 0;
  // False is left for one case: the window should have a border and a window manager may add it,
  // but all four sides still read 0. The placing may then be off by the frame.
  return framed || !IsBordered() || Window_X11NoFullscreenManager(m_window);
}

void WindowSDL::SetCursor(WindowCursor cursor) {
  m_cursorKind = cursor;
  ApplyCursor();
}

// The engine's cursor table in SDL's system cursors.
void WindowSDL::ApplyCursor() {
  const int index = static_cast<int>(m_cursorKind);
  // Hides the pointer for the kinds without a shape. The test on the count also keeps the index
  // inside the two arrays used below.
  if (m_cursorKind == WindowCursor::None || m_cursorKind == WindowCursor::Blank || index >= WINDOW_CURSOR_COUNT) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  // Indexed by the value of WindowCursor, so the order here must follow that enumeration. The
  // slots of None and Blank are filled but not read, as those kinds returned above.
  static constexpr SDL_SystemCursor kSystem[WINDOW_CURSOR_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
      SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_WAIT,   SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_NO,
      SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZEALL,   SDL_SYSTEM_CURSOR_ARROW,
  };
  // Made at first use and kept until the destructor. If SDL has no such cursor, the slot stays
  // null, the earlier shape remains and the next call tries again.
  if (!m_cursors[index]) m_cursors[index] = SDL_CreateSystemCursor(kSystem[index]);
  if (m_cursors[index]) SDL_SetCursor(m_cursors[index]);
  SDL_ShowCursor(SDL_ENABLE);
}

void WindowSDL::WarpMouse(int x, int y) {
  // Without focus the pointer may be in use in another program's window, so it is left where it
  // is.
  if (HasFocus()) SDL_WarpMouseInWindow(m_window, x, y);
}

// The place from the last mouse event translated, in client coordinates. It is not asked of SDL,
// so it moves only as PollEvent works through the events.
void WindowSDL::GetMousePosition(int* x, int* y) const {
  if (x) *x = m_mouseX;
  if (y) *y = m_mouseY;
}

void WindowSDL::GetGlobalMousePosition(int* x, int* y) const {
  int gx = 0, gy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  if (x) *x = gx;
  if (y) *y = gy;
}

void WindowSDL::CaptureMouse(bool capture) { SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE); }

bool WindowSDL::HasClipboardText() const { return SDL_HasClipboardText() == SDL_TRUE; }

std::string WindowSDL::GetClipboardText() const {
  char* text = SDL_GetClipboardText();
  std::string result = text ? text : "";
  // SDL hands over a copy that the caller must free with SDL_free; the text is taken into the
  // string first.
  SDL_free(text);
  return result;
}

bool WindowSDL::SetClipboardText(const char* text) {
  if (!text) return false;
  if (SDL_SetClipboardText(text) != 0) return false;
  // Set only when SDL took the text; it tells the destructor that there is something to save.
  m_clipboardSet = true;
  return true;
}

// Drivers without a screen (dummy, offscreen) cannot show a box; SDL would then
// try to open one on the X server behind them, so the text goes to the output
// console instead.
namespace {

bool ScreenlessDriver(const char* driver) {
  return std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

}  // namespace

// Returns 1 when a box was shown and 0 when the text went to the output console instead.
int WindowSDL::ShowMessageBox(const char* caption, const char* text) {
  if (!ScreenlessDriver(DriverName()) && !Window_BoxesHeldBack()) {
    // The single button answers to both Enter and Esc.
    SDL_MessageBoxButtonData ok{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1,
                                "OK"};
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_INFORMATION;
    data.window = nullptr;
    data.title = caption ? caption : "";
    data.message = text ? text : "";
    data.numbuttons = 1;
    data.buttons = &ok;
    int pressed = 0;
    // A box that cannot be shown falls through, so the text is still printed.
    if (Window_SDLShowMessageBox(&data, &pressed) == 0) return 1;
  }
  g_pOutputConsole->Output("%s\n", text ? text : "");
  return 0;
}

// ---------------------------------------------------------------------------
// Painting: a software SDL_Renderer of the window's own, made with the first
// texture. Software, so that no OpenGL context is made current on the thread
// the game's device draws on.
int WindowSDL::CreatePaintTexture(const uint8_t* rgba, int width, int height) {
  // An OpenGL window is refused, since its surface belongs to the device that draws with OpenGL.
  if (!m_window || m_hasGL || ScreenlessDriver(DriverName()) || !rgba || width < 1 || height < 1) return 0;
  if (!m_paintRenderer) {
    // The window's own framebuffer, not one SDL would back with an OpenGL
    // renderer of its own, whose context would be left current under the
    // game's device (its next shader would then fail to build).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    m_paintRenderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_paintRenderer) {
      g_pDebugConsole->Output("Window: no renderer to paint with (%s)\n", SDL_GetError());
      return 0;
    }
  }
  SDL_Texture* texture =
      SDL_CreateTexture(m_paintRenderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!texture) return 0;
  // The rows are taken as tightly packed, 4 bytes a pixel, so rgba must hold width * height * 4
  // bytes. RGBA32 means the bytes r, g, b, a in memory order on any processor.
  SDL_UpdateTexture(texture, nullptr, rgba, width * 4);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  m_paintTextures.push_back(texture);
  // The new size of the list is the texture's index plus one, which keeps 0 free to mean none.
  return static_cast<int>(m_paintTextures.size());
}

bool WindowSDL::Paint(const WindowPaintBatch* batches, int count, uint32_t clearRgba) {
  // The renderer is made by CreatePaintTexture, so nothing can be painted before one texture has
  // been made.
  if (!m_paintRenderer) return false;
  // Red is in the lowest byte: 0xFF203040 clears to red 0x40, green 0x30, blue 0x20 and alpha
  // 0xFF.
  SDL_SetRenderDrawColor(m_paintRenderer, clearRgba & 0xFF, (clearRgba >> 8) & 0xFF, (clearRgba >> 16) & 0xFF,
                         (clearRgba >> 24) & 0xFF);
  SDL_RenderSetClipRect(m_paintRenderer, nullptr);
  SDL_RenderClear(m_paintRenderer);
  // Without batches the window is still cleared and presented.
  for (int i = 0; batches && i < count; ++i) {
    const WindowPaintBatch& b = batches[i];
    if (!b.vertices || b.vertexCount <= 0 || !b.indices || b.indexCount <= 0) continue;
    if (b.clipWidth <= 0 || b.clipHeight <= 0) continue;
    const SDL_Rect clip{b.clipX, b.clipY, b.clipWidth, b.clipHeight};
    SDL_RenderSetClipRect(m_paintRenderer, &clip);
    // Numbers count from 1. With 0, or a number not given out, the texture is null and the
    // triangles are drawn in their vertex colours alone.
    SDL_Texture* texture = b.texture > 0 && b.texture <= static_cast<int>(m_paintTextures.size())
                               ? m_paintTextures[static_cast<size_t>(b.texture - 1)]
                               : nullptr;
    const WindowPaintVertex* v = b.vertices;
    // The vertices are interleaved, so position, colour and texture coordinate share one stride
    // and differ only in where they start. This relies on WindowPaintVertex keeping y right after
    // x, v right after u, and rgba as the bytes r, g, b, a. Indices are 16 bits each.
    SDL_RenderGeometryRaw(m_paintRenderer, texture, &v->x, sizeof(WindowPaintVertex),
                          reinterpret_cast<const SDL_Color*>(&v->rgba), sizeof(WindowPaintVertex), &v->u,
                          sizeof(WindowPaintVertex), b.vertexCount, b.indices, b.indexCount, sizeof(uint16_t));
  }
  SDL_RenderSetClipRect(m_paintRenderer, nullptr);
  SDL_RenderPresent(m_paintRenderer);
  return true;
}

// Button ids are the indexes; no button takes Enter or Esc.
int WindowSDL::ShowButtonBox(const char* caption, const char* text, const char* const* buttons, int count) {
  // The upper bound on count protects the fixed array below. A caller gets kButtonBoxNotShown both
  // here and when SDL fails, and can then put the question another way.
  if (ScreenlessDriver(DriverName()) || Window_BoxesHeldBack() || !buttons || count <= 0 ||
      count > kButtonBoxMaxButtons) {
    return kButtonBoxNotShown;
  }
  SDL_MessageBoxButtonData data[kButtonBoxMaxButtons]{};
  for (int i = 0; i < count; ++i) {
    data[i].flags = 0;
    data[i].buttonid = i;
    data[i].text = buttons[i] ? buttons[i] : "";
  }
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_ERROR | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  box.window = nullptr;
  box.title = caption ? caption : "";
  box.message = text ? text : "";
  box.numbuttons = count;
  box.buttons = data;
  // Starts at a value that is no button's id, so a box closed without a choice comes out as
  // kButtonBoxClosed.
  int pressed = -1;
  if (Window_SDLShowMessageBox(&box, &pressed) != 0) return kButtonBoxNotShown;
  return pressed >= 0 && pressed < count ? pressed : kButtonBoxClosed;
}

// Posted keys join the translated messages, so they reach the engine at the
// next pump like a real key; SDL's own num-lock state follows a num-lock press.
void WindowSDL::PostKeyEvent(int vk, bool down) {
  Push(Window_MakeKeyEvent(vk, down));
  // Flips the state on the press alone; doing it on the release as well would undo it. IsNumLockOn
  // reads this same state.
  if (down && vk == VK_NUMLOCK) SDL_SetModState(static_cast<SDL_Keymod>(SDL_GetModState() ^ KMOD_NUM));
}

bool WindowSDL::IsNumLockOn() const { return (SDL_GetModState() & KMOD_NUM) != 0; }

// ---------------------------------------------------------------------------
// Event translation.
bool WindowSDL::PollEvent(WindowEvent* event) {
  SDL_Event ev;
  while (m_pending.empty() && SDL_PollEvent(&ev)) Translate(ev);
  if (m_pending.empty()) return false;
  const WindowEvent e = m_pending.front();
  m_pending.pop_front();
  // Applied as the event is handed out, not when it is translated, so the key state matches the
  // events the caller has received so far.
  m_keys.Apply(e);
  if (event) *event = e;
  return true;
}

void WindowSDL::Translate(const SDL_Event& ev) {
  WindowEvent e;
  switch (ev.type) {
    case SDL_QUIT:
      e.kind = WindowEventKind::Quit;
      Push(e);
      break;
    case SDL_WINDOWEVENT:
      // Events of an earlier window can still be in SDL's queue; their id does not match and they
      // are dropped.
      if (m_window && ev.window.windowID == m_windowId) TranslateWindowEvent(ev.window);
      break;
    case SDL_DISPLAYEVENT:
      e.kind = WindowEventKind::DisplayChanged;
      Push(e);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (IsOurs(ev.key.windowID)) TranslateKey(ev.key);
      break;
    case SDL_TEXTINPUT:
      if (IsOurs(ev.text.windowID)) TranslateText(ev.text.text);
      break;
    case SDL_MOUSEMOTION:
      // SDL also makes mouse events out of touches. They are dropped because the finger events
      // below already report the touch, which would otherwise arrive twice.
      if (!IsOurs(ev.motion.windowID) || ev.motion.which == SDL_TOUCH_MOUSEID) break;
      m_mouseX = ev.motion.x;
      m_mouseY = ev.motion.y;
      e.kind = WindowEventKind::MouseMove;
      e.x = ev.motion.x;
      e.y = ev.motion.y;
      Push(e);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (!IsOurs(ev.button.windowID) || ev.button.which == SDL_TOUCH_MOUSEID) break;
      e.button = Window_SDLTranslateButton(ev.button.button);
      if (e.button == 0) break;
      e.kind = ev.type == SDL_MOUSEBUTTONDOWN ? WindowEventKind::MouseButtonDown : WindowEventKind::MouseButtonUp;
      // A click updates the stored place too, so a wheel event after it reports the right spot.
      e.x = m_mouseX = ev.button.x;
      e.y = m_mouseY = ev.button.y;
      Push(e);
      break;
    case SDL_MOUSEWHEEL: {
      if (!IsOurs(ev.wheel.windowID) || ev.wheel.which == SDL_TOUCH_MOUSEID) break;
      // Fine-grained wheels report fractions of a notch.
      const float fx = ev.wheel.preciseX != 0.0f ? ev.wheel.preciseX : static_cast<float>(ev.wheel.x);
      const float fy = ev.wheel.preciseY != 0.0f ? ev.wheel.preciseY : static_cast<float>(ev.wheel.y);
      // A flipped wheel reports its values with the opposite sign; this turns them back.
      const int sign = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      // A notch is WHEEL_DELTA, 120 on Windows, so a quarter notch of 0.25 gives 30.
      e.wheelX = sign * static_cast<int>(std::lround(fx * WHEEL_DELTA));
      e.wheelY = sign * static_cast<int>(std::lround(fy * WHEEL_DELTA));
      // Movements that round to zero on both axes are dropped and not added up: 0.004 of a notch
      // is 0.48 and gives no event.
      if (e.wheelX == 0 && e.wheelY == 0) break;
      e.kind = WindowEventKind::MouseWheel;
      // The position is the last one a motion or button event gave.
      e.x = m_mouseX;
      e.y = m_mouseY;
      Push(e);
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      if (!IsOurs(ev.tfinger.windowID)) break;
      int w = 0, h = 0;
      // SDL gives a finger's place as a fraction of the window, so the client size turns it into
      // pixels: 0.5 across a width of 1280 is 640.
      GetClientSize(&w, &h);
      e.kind = ev.type == SDL_FINGERDOWN   ? WindowEventKind::TouchDown
               : ev.type == SDL_FINGERUP ? WindowEventKind::TouchUp
                                         : WindowEventKind::TouchMove;
      // Pointer ids 0 (the mouse) and -1 (ended) mean something to the engine.
      e.pointerId = 2 + static_cast<int>(ev.tfinger.fingerId & 0x3FFFFFFF);
      e.x = static_cast<int>(std::lround(ev.tfinger.x * static_cast<float>(w)));
      e.y = static_cast<int>(std::lround(ev.tfinger.y * static_cast<float>(h)));
      Push(e);
      break;
    }
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      // A game controller is a joystick to SDL as well, so plugging one in can give this event
      // more than once.
      e.kind = WindowEventKind::DeviceChanged;
      Push(e);
      break;
    default: break;
  }
}

void WindowSDL::TranslateWindowEvent(const SDL_WindowEvent& ev) {
  WindowEvent e;
  switch (ev.event) {
    case SDL_WINDOWEVENT_MOVED:
      e.kind = WindowEventKind::Moved;
      e.x = ev.data1;
      e.y = ev.data2;
      break;
    // SDL sends this for each change of size, whether the program or the user made it.
    // SDL_WINDOWEVENT_RESIZED would repeat the user's changes, so it is not handled.
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      e.kind = WindowEventKind::Resized;
      e.width = ev.data1;
      e.height = ev.data2;
      e.sizeKind = (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MAXIMIZED) ? WINDOW_SIZE_MAXIMIZED : WINDOW_SIZE_RESTORED;
      break;
    // Carries no size: width and height keep the event's defaults, and sizeKind is what counts.
    case SDL_WINDOWEVENT_MINIMIZED:
      e.kind = WindowEventKind::Resized;
      e.sizeKind = WINDOW_SIZE_MINIMIZED;
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      e.kind = WindowEventKind::Resized;
      // These two SDL events carry no size of their own, so it is asked for.
      GetClientSize(&e.width, &e.height);
      e.sizeKind = ev.event == SDL_WINDOWEVENT_MAXIMIZED ? WINDOW_SIZE_MAXIMIZED : WINDOW_SIZE_RESTORED;
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: e.kind = WindowEventKind::FocusGained; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: e.kind = WindowEventKind::FocusLost; break;
    case SDL_WINDOWEVENT_CLOSE: e.kind = WindowEventKind::CloseRequested; break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: e.kind = WindowEventKind::DisplayChanged; break;
    // Returns instead of breaking, so that an event without a kind is not pushed.
    default: return;
  }
  Push(e);
}

// A key-down also types the control characters Windows makes of it: backspace,
// tab, return and escape, and Ctrl+letter (1 to 26). SDL's text input never
// carries these.
void WindowSDL::TranslateKey(const SDL_KeyboardEvent& ev) {
  // Kept even when the key has no translation, because TranslateText uses it to judge the text
  // that follows.
  m_keyMod = ev.keysym.mod;
  const WindowKeyTranslation t = Window_SDLTranslateKey(ev.keysym.scancode, ev.keysym.sym, ev.keysym.mod);
  if (t.vk == 0) return;
  WindowEvent e;
  e.kind = ev.type == SDL_KEYDOWN ? WindowEventKind::KeyDown : WindowEventKind::KeyUp;
  e.key = t.vk;
  e.sideKey = t.sideVk;
  e.extended = t.extended;
  e.repeat = ev.type == SDL_KEYDOWN && ev.repeat != 0;
  e.modifiers = EngineModifiers(ev.keysym.mod);
  // The key event is pushed before its character, so the engine receives them in that order.
  Push(e);
  if (ev.type != SDL_KEYDOWN) return;

  uint32_t ch = 0;
  switch (t.vk) {
    case VK_BACK: ch = 8; break;
    case VK_TAB: ch = 9; break;
    // Keypad Enter translates to VK_RETURN too and types the same character.
    case VK_RETURN: ch = 13; break;
    case VK_ESCAPE: ch = 27; break;
    default:
      // Ctrl+C gives 'C' - 'A' + 1 = 3. Alt is ruled out because Ctrl and Alt together act as
      // AltGr on Windows, which types ordinary characters.
      if (t.vk >= 'A' && t.vk <= 'Z' && (ev.keysym.mod & KMOD_CTRL) && !(ev.keysym.mod & KMOD_ALT)) {
        ch = static_cast<uint32_t>(t.vk - 'A' + 1);
      }
      break;
  }
  // Each repeat of a held key arrives as another key-down, so the character repeats with it.
  if (ch) {
    WindowEvent c;
    c.kind = WindowEventKind::Char;
    c.character = ch;
    Push(c);
  }
}

// UTF-8 text to one Char event per code point. While the left Alt key is held
// without Ctrl, typing goes to the system menu on Windows and no characters
// reach the game; the same holds here.
void WindowSDL::TranslateText(const char* utf8) {
  if ((m_keyMod & KMOD_LALT) && !(m_keyMod & KMOD_CTRL)) return;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  const auto* end = p + std::strlen(utf8);
  while (p < end) {
    uint32_t cp = *p;
    int extra = 0;
    if (cp < 0x80) {
      extra = 0;
    } else if (cp < 0xC0 || cp >= 0xF8) {
      ++p;  // not the start of a character
      continue;
    } else if (cp < 0xE0) {
      // The lead byte's own bits start the value and each following byte adds six: C3 A9 starts as
      // 3 and becomes (3 << 6) | 0x29 = 0xE9.
      cp &= 0x1F;
      extra = 1;
    } else if (cp < 0xF0) {
      // E2 82 AC starts as 2, becomes 0x82 and then 0x20AC, the euro sign.
      cp &= 0x0F;
      extra = 2;
    } else {
      cp &= 0x07;
      extra = 3;
    }
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i, ++p) {
      // p stays on the byte that broke the sequence, so the outer loop reads it as a new start: C3
      // 41 loses the C3, but the 'A' still arrives.
      if (p >= end || (*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
    }
    // Control characters are left to TranslateKey, which would otherwise have them typed twice.
    // The upper bound is the end of Unicode: F4 90 80 80 decodes to 0x110000 and is dropped.
    if (!ok || cp < 32 || cp == 127 || cp > 0x10FFFF) continue;
    WindowEvent c;
    c.kind = WindowEventKind::Char;
    c.character = cp;
    Push(c);
  }
}

// The window layer: key translation, the null back end's state and injected
// input, the SDL back end on SDL's dummy video driver, and the back-end choice.
#include <gtest/gtest.h>

#include <SDL.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Window/Window.h"
#include "Window/null/Window_Null.h"
#include "Window/sdl/Window_SDL.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"

namespace {

// A width and height, or an x and y, as a window reports them.
using Pair = std::pair<int, int>;

// Folds the two out-parameters into one value, so a single EXPECT_EQ checks and prints both
// numbers. The zeros are what a caller gets if the back end writes nothing.
Pair ClientSize(const IWindowBackend& window) {
  int w = 0, h = 0;
  window.GetClientSize(&w, &h);
  return {w, h};
}

// Same shape as ClientSize, so a position also compares against a Pair. The two must not be mixed
// up: Pair carries no sign of which it holds.
Pair Position(const IWindowBackend& window) {
  int x = 0, y = 0;
  window.GetPosition(&x, &y);
  return {x, y};
}

using testsupport::EnvGuard;

// Fields other than the kind keep what a default-constructed WindowEvent holds, so a test sets by
// hand those its kind needs, such as x and y for a mouse move.
WindowEvent Event(WindowEventKind kind) {
  WindowEvent e;
  e.kind = kind;
  return e;
}

// The key is the generic code, such as VK_SHIFT, and sideKey tells left from right, such as
// VK_LSHIFT. Pass 0 as sideKey for a key that has no sides. The extended flag and the modifiers
// are left for the caller to set.
WindowEvent KeyEvent(WindowEventKind kind, int key, int sideKey) {
  WindowEvent e = Event(kind);
  e.key = key;
  e.sideKey = sideKey;
  return e;
}

// ---------------------------------------------------------------------------
// Key translation. Expected codes are written as numbers so that the VK_*
// constants are checked too.
struct KeyCase {
  // Shown by SCOPED_TRACE when a row fails, since all rows run through the same three checks.
  const char* what;
  // The physical position, named after the US layout. The keycode below is what the current layout
  // puts there, so the two differ on AZERTY or Cyrillic rows.
  SDL_Scancode scancode;
  SDL_Keycode keycode;
  // Modifier state sent with the key. KMOD_NUM matters most here: it decides whether a keypad
  // digit or point gives its numeric or its navigation code.
  Uint16 mod;
  // The generic code, 0 when the key has none. Both shift keys give 0x10 here and differ in sideVk
  // alone.
  int vk;
  // The left or right code of shift, control and alt, and 0 for the other keys.
  int sideVk;
  // The Windows extended-key flag. It separates keys that share a code: Return and keypad Enter
  // both give 0x0D, and this flag is set for the keypad one. Right control and right alt have it,
  // right shift does not.
  bool extended;
};

// The rows pin down which input wins. A Latin letter follows the layout: position Q typing 'a'
// gives 0x41. The digit row follows the position: '&' on key 1 stays 0x31. A letter with no code
// of its own, such as Cyrillic 0x430, falls back to the US position, here F, 0x46. Keypad 5 gives
// 0x65 with Num Lock and 0x0C without. The last row's scancode lies past SDL's table and must give
// zeros, so the translation has to check the range before it looks anything up.
const KeyCase kKeyCases[] = {
    {"letter", SDL_SCANCODE_A, SDLK_a, 0, 0x41, 0, false},
    {"letter with shift", SDL_SCANCODE_Z, SDLK_z, KMOD_LSHIFT, 0x5A, 0, false},
    {"AZERTY: key typing 'a' at US 'Q'", SDL_SCANCODE_Q, SDLK_a, 0, 0x41, 0, false},
    {"AZERTY: key typing 'm' at US ';'", SDL_SCANCODE_SEMICOLON, SDLK_m, 0, 0x4D, 0, false},
    {"AZERTY: key typing ',' at US 'M'", SDL_SCANCODE_M, SDLK_COMMA, 0, 0xBC, 0, false},
    {"AZERTY: digit row typing '&' is still '1'", SDL_SCANCODE_1, SDLK_AMPERSAND, 0, 0x31, 0, false},
    {"Cyrillic letter takes the US position", SDL_SCANCODE_F, 0x430, 0, 0x46, 0, false},
    {"digit 0", SDL_SCANCODE_0, SDLK_0, 0, 0x30, 0, false},
    {"digit 9", SDL_SCANCODE_9, SDLK_9, 0, 0x39, 0, false},
    {"left shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, 0x10, 0xA0, false},
    {"right shift", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT, 0x10, 0xA1, false},
    {"left control", SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL, 0x11, 0xA2, false},
    {"right control", SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL, 0x11, 0xA3, true},
    {"left alt", SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, 0x12, 0xA4, false},
    {"right alt", SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT, 0x12, 0xA5, true},
    {"left arrow", SDL_SCANCODE_LEFT, SDLK_LEFT, 0, 0x25, 0, true},
    {"up arrow", SDL_SCANCODE_UP, SDLK_UP, 0, 0x26, 0, true},
    {"right arrow", SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, 0x27, 0, true},
    {"down arrow", SDL_SCANCODE_DOWN, SDLK_DOWN, 0, 0x28, 0, true},
    {"page up", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, 0x21, 0, true},
    {"page down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, 0x22, 0, true},
    {"end", SDL_SCANCODE_END, SDLK_END, 0, 0x23, 0, true},
    {"home", SDL_SCANCODE_HOME, SDLK_HOME, 0, 0x24, 0, true},
    {"insert", SDL_SCANCODE_INSERT, SDLK_INSERT, 0, 0x2D, 0, true},
    {"delete", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, 0x2E, 0, true},
    {"return", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 0x0D, 0, false},
    {"escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0x1B, 0, false},
    {"backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 0x08, 0, false},
    {"tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, 0x09, 0, false},
    {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, 0x20, 0, false},
    {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, 0x70, 0, false},
    {"F12", SDL_SCANCODE_F12, SDLK_F12, 0, 0x7B, 0, false},
    {"F13", SDL_SCANCODE_F13, SDLK_F13, 0, 0x7C, 0, false},
    {"F24", SDL_SCANCODE_F24, SDLK_F24, 0, 0x87, 0, false},
    {"keypad 5 with Num Lock", SDL_SCANCODE_KP_5, SDLK_KP_5, KMOD_NUM, 0x65, 0, false},
    {"keypad 5 without Num Lock", SDL_SCANCODE_KP_5, SDLK_KP_5, 0, 0x0C, 0, false},
    {"keypad 0 with Num Lock", SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NUM, 0x60, 0, false},
    {"keypad 0 without Num Lock", SDL_SCANCODE_KP_0, SDLK_KP_0, 0, 0x2D, 0, false},
    {"keypad 8 without Num Lock", SDL_SCANCODE_KP_8, SDLK_KP_8, 0, 0x26, 0, false},
    {"keypad 9 with Num Lock", SDL_SCANCODE_KP_9, SDLK_KP_9, KMOD_NUM, 0x69, 0, false},
    {"keypad point with Num Lock", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NUM, 0x6E, 0, false},
    {"keypad point without Num Lock", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0, 0x2E, 0, false},
    {"keypad enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM, 0x0D, 0, true},
    {"keypad divide", SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, 0, 0x6F, 0, true},
    {"keypad multiply", SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0, 0x6A, 0, false},
    {"keypad minus", SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, 0x6D, 0, false},
    {"keypad plus", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, 0x6B, 0, false},
    {"semicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0, 0xBA, 0, false},
    {"equals", SDL_SCANCODE_EQUALS, SDLK_EQUALS, 0, 0xBB, 0, false},
    {"comma", SDL_SCANCODE_COMMA, SDLK_COMMA, 0, 0xBC, 0, false},
    {"minus", SDL_SCANCODE_MINUS, SDLK_MINUS, 0, 0xBD, 0, false},
    {"period", SDL_SCANCODE_PERIOD, SDLK_PERIOD, 0, 0xBE, 0, false},
    {"slash", SDL_SCANCODE_SLASH, SDLK_SLASH, 0, 0xBF, 0, false},
    {"grave", SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0, 0xC0, 0, false},
    {"left bracket", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, 0, 0xDB, 0, false},
    {"backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, 0, 0xDC, 0, false},
    {"right bracket", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, 0, 0xDD, 0, false},
    {"apostrophe", SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, 0, 0xDE, 0, false},
    {"ISO key beside left shift", SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, 0, 0xE2, 0, false},
    {"caps lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0, 0x14, 0, false},
    {"num lock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, 0, 0x90, 0, true},
    {"scroll lock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, 0, 0x91, 0, false},
    {"pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, 0x13, 0, false},
    {"print screen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, 0, 0x2C, 0, true},
    {"left windows key", SDL_SCANCODE_LGUI, SDLK_LGUI, 0, 0x5B, 0, true},
    {"menu key", SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, 0, 0x5D, 0, true},
    {"key without a code", SDL_SCANCODE_POWER, SDLK_POWER, 0, 0, 0, false},
    {"scancode out of range", static_cast<SDL_Scancode>(SDL_NUM_SCANCODES + 5), 0, 0, 0, 0, false},
};

// Checks all three result fields on each row, zeros included, so a key that wrongly gains a side
// code or an extended flag fails as well as one with a wrong code.
TEST(WindowKeyTranslation, SDLKeysBecomeWindowsVirtualKeys) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.what);
    const WindowKeyTranslation t = Window_SDLTranslateKey(c.scancode, c.keycode, c.mod);
    EXPECT_EQ(t.vk, c.vk);
    EXPECT_EQ(t.sideVk, c.sideVk);
    EXPECT_EQ(t.extended, c.extended);
  }
}

// SDL counts the middle button as 2 and the right one as 3, while the engine has them the other
// way round, so the number cannot be passed straight through. A button the engine does not know
// gives 0.
TEST(WindowKeyTranslation, MouseButtonsTakeTheEngineNumbering) {
  EXPECT_EQ(Window_SDLTranslateButton(SDL_BUTTON_LEFT), 1);
  EXPECT_EQ(Window_SDLTranslateButton(SDL_BUTTON_RIGHT), 2);
  EXPECT_EQ(Window_SDLTranslateButton(SDL_BUTTON_MIDDLE), 3);
  EXPECT_EQ(Window_SDLTranslateButton(SDL_BUTTON_X1), 4);
  EXPECT_EQ(Window_SDLTranslateButton(SDL_BUTTON_X2), 5);
  EXPECT_EQ(Window_SDLTranslateButton(9), 0);
}

// ---------------------------------------------------------------------------
// Key state shared by the back ends.
TEST(WindowKeyTable, GenericModifierCodesAskForEitherSide) {
  // The table is driven directly, without a window, by the same events that the back ends hand
  // out.
  WindowKeyTable keys;
  keys.Apply(KeyEvent(WindowEventKind::KeyDown, VK_SHIFT, VK_LSHIFT));
  keys.Apply(KeyEvent(WindowEventKind::KeyDown, VK_SHIFT, VK_RSHIFT));
  // Releases one of two held shifts. The event's generic key is VK_SHIFT for both sides, so a
  // table that simply cleared that code would report shift as up while the left one is still held.
  // The generic answer has to come from the two sides.
  keys.Apply(KeyEvent(WindowEventKind::KeyUp, VK_SHIFT, VK_RSHIFT));
  EXPECT_TRUE(keys.IsDown(VK_SHIFT)) << "left shift is still held";
  EXPECT_TRUE(keys.IsDown(VK_LSHIFT));
  EXPECT_FALSE(keys.IsDown(VK_RSHIFT));
  keys.Apply(KeyEvent(WindowEventKind::KeyUp, VK_SHIFT, VK_LSHIFT));
  EXPECT_FALSE(keys.IsDown(VK_SHIFT));

  // A right control press alone must answer for the generic code but not for the left side, nor
  // for alt.
  keys.Apply(KeyEvent(WindowEventKind::KeyDown, VK_CONTROL, VK_RCONTROL));
  EXPECT_TRUE(keys.IsDown(VK_CONTROL));
  EXPECT_TRUE(keys.IsDown(VK_RCONTROL));
  EXPECT_FALSE(keys.IsDown(VK_LCONTROL));
  EXPECT_FALSE(keys.IsDown(VK_MENU));

  keys.Apply(KeyEvent(WindowEventKind::KeyDown, 'A', 0));
  keys.Apply(Event(WindowEventKind::MouseMove));  // not a key event: no change
  EXPECT_TRUE(keys.IsDown('A'));
  // Code 0 means no key, and -1 and 256 lie just outside the 0 to 255 range of virtual keys. The
  // queries must answer false and not read outside the table.
  EXPECT_FALSE(keys.IsDown(0));
  EXPECT_FALSE(keys.IsDown(-1));
  EXPECT_FALSE(keys.IsDown(256));
  // Both 'A' and the right control pressed above are still down at this point, so the two checks
  // below show that Clear drops plain keys and sided modifiers alike.
  keys.Clear();
  EXPECT_FALSE(keys.IsDown('A'));
  EXPECT_FALSE(keys.IsDown(VK_CONTROL));
}

// ---------------------------------------------------------------------------
// Null back end.
class NullWindow : public ::testing::Test {
 protected:
  // Leaves x and y at the descriptor's defaults, which makes the window centred. The result of
  // Create is passed on, so a test can also call this to see a second window refused.
  bool CreateDefault(uint32_t flags = 0) {
    WindowDesc desc;
    desc.clientWidth = 640;
    desc.clientHeight = 480;
    desc.caption = "Corvid";
    desc.flags = flags;
    return window.Create(desc);
  }
  // Empties the queue and returns the events in order. Polling also applies each event to the
  // window's state, so some tests call this for that effect and ignore the result.
  std::vector<WindowEvent> Drain() {
    std::vector<WindowEvent> out;
    WindowEvent e;
    while (window.PollEvent(&e)) out.push_back(e);
    return out;
  }
  // GoogleTest builds a new fixture for each test, so displays, clipboard and queued answers set
  // in one test do not reach the next.
  WindowNull window;
};

TEST_F(NullWindow, CreateKeepsWhatItIsGivenAndCentresOnThePrimaryDisplay) {
  ASSERT_TRUE(CreateDefault());
  EXPECT_TRUE(window.IsCreated());
  EXPECT_STREQ(window.Name(), "null");
  EXPECT_EQ(window.GetCaption(), "Corvid");
  EXPECT_EQ(ClientSize(window), Pair(640, 480));
  // The default display is 1920 x 1080, so a 640 x 480 window lands at (640, 300).
  EXPECT_EQ(Position(window), Pair((1920 - 640) / 2, (1080 - 480) / 2));
  EXPECT_TRUE(window.IsVisible());
  EXPECT_TRUE(window.HasFocus());
  EXPECT_TRUE(window.IsBordered());
  EXPECT_EQ(window.GetFullscreen(), WindowFullscreen::Off);
  EXPECT_EQ(window.NativeHandle(), nullptr);

  // The refusal must not disturb the existing window. Only Destroy frees the object for another
  // Create, and afterwards the focus is gone too.
  EXPECT_FALSE(CreateDefault()) << "only one window at a time";
  window.Destroy();
  EXPECT_FALSE(window.IsCreated());
  EXPECT_FALSE(window.HasFocus());
  EXPECT_TRUE(CreateDefault()) << "a destroyed window can be made again";
}

TEST_F(NullWindow, CreateRefusesEmptySizesAndTakesFlags) {
  WindowDesc desc;
  desc.clientWidth = 0;
  EXPECT_FALSE(window.Create(desc));
  // The width is made valid first, so that the negative height is the only reason left for the
  // next refusal.
  desc.clientWidth = 100;
  desc.clientHeight = -1;
  EXPECT_FALSE(window.Create(desc));
  EXPECT_FALSE(window.IsCreated());

  desc.clientHeight = 50;
  // The same descriptor is used again after two refusals, now with a valid size and an explicit
  // position, which replaces the centring.
  desc.x = 10;
  desc.y = 20;
  // A null caption is accepted and reads back as an empty string.
  desc.caption = nullptr;
  // WINDOW_HIDDEN also withholds the focus: a window that is not shown cannot have it, and Show
  // below brings both.
  desc.flags = WINDOW_BORDERLESS | WINDOW_RESIZABLE | WINDOW_HIDDEN;
  ASSERT_TRUE(window.Create(desc));
  EXPECT_EQ(Position(window), Pair(10, 20));
  EXPECT_EQ(window.GetCaption(), "");
  EXPECT_FALSE(window.IsBordered());
  EXPECT_TRUE(window.IsResizable());
  EXPECT_FALSE(window.IsVisible());
  EXPECT_FALSE(window.HasFocus());
  window.Show();
  EXPECT_TRUE(window.IsVisible());
  EXPECT_TRUE(window.HasFocus());
}

TEST_F(NullWindow, SizeRequestsAreCheckedAndKeptWithinTheLimits) {
  ASSERT_TRUE(CreateDefault());
  // A zero or negative size is refused and changes nothing. This differs from a positive size
  // beyond the limits, which is adjusted and accepted.
  EXPECT_FALSE(window.SetClientSize(0, 10));
  EXPECT_FALSE(window.SetClientSize(10, -5));
  EXPECT_EQ(ClientSize(window), Pair(640, 480));

  // The arguments are minimum width and height, then maximum width and height, with 0 for no
  // limit. So 100 x 5000 becomes 200 x 5000: the width rises to the minimum and the height is
  // free. 1000 x 100 becomes 800 x 150.
  window.SetSizeLimits(200, 150, 800, 0);  // no maximum height
  EXPECT_TRUE(window.SetClientSize(100, 5000));
  EXPECT_EQ(ClientSize(window), Pair(200, 5000));
  EXPECT_TRUE(window.SetClientSize(1000, 100));
  EXPECT_EQ(ClientSize(window), Pair(800, 150));

  // Negative limits count as unset and also replace the earlier ones, so even 1 x 1 now passes
  // unchanged.
  window.SetSizeLimits(-1, -1, -1, -1);  // all unset
  EXPECT_TRUE(window.SetClientSize(1, 1));
  EXPECT_EQ(ClientSize(window), Pair(1, 1));
}

TEST_F(NullWindow, FullScreenCoversTheDisplayAndGivesBackTheWindowedRectangle) {
  // Two displays side by side: the second starts at x = 1280, where the first ends. The numbers
  // are x, y, width, height and refresh rate, and the last argument names the primary display.
  window.SetDisplays({{0, 0, 1280, 1024, 60}, {1280, 0, 1920, 1080, 144}}, 0);
  WindowDesc desc;
  desc.clientWidth = 800;
  desc.clientHeight = 600;
  desc.x = 1400;  // mostly on the second display
  desc.y = 100;
  ASSERT_TRUE(window.Create(desc));
  // The window spans x from 1400 to 2200, within the second display's 1280 to 3200, although
  // display 0 is the primary one.
  EXPECT_EQ(window.GetWindowDisplay(), 1);

  // Full screen takes the display the window is on, not the primary one, hence the origin (1280,
  // 0) and not (0, 0).
  ASSERT_TRUE(window.SetFullscreen(WindowFullscreen::Desktop));
  EXPECT_EQ(window.GetFullscreen(), WindowFullscreen::Desktop);
  EXPECT_EQ(ClientSize(window), Pair(1920, 1080));
  EXPECT_EQ(Position(window), Pair(1280, 0));

  // Moves are ignored and sizes remembered while full screen.
  window.SetPosition(5, 5);
  // The call succeeds although the visible size stays 1920 x 1080. The request replaces the
  // remembered 800 x 600 and takes effect on leaving full screen.
  EXPECT_TRUE(window.SetClientSize(1024, 768));
  EXPECT_EQ(ClientSize(window).first, 1920);

  ASSERT_TRUE(window.SetFullscreen(WindowFullscreen::Off));
  EXPECT_EQ(ClientSize(window), Pair(1024, 768));
  // The old position comes back, not (5, 5): unlike a size, a move made during full screen is
  // dropped and not remembered.
  EXPECT_EQ(Position(window), Pair(1400, 100));
}

TEST_F(NullWindow, DisplaysAreReportedAndTheWindowDisplayIsTheLargestOverlap) {
  EXPECT_EQ(window.GetDisplayCount(), 1);
  DisplayInfo d;
  ASSERT_TRUE(window.GetDisplayInfo(0, &d));
  EXPECT_EQ(d.width, 1920);
  EXPECT_EQ(d.height, 1080);
  EXPECT_EQ(d.refreshRate, 60);
  // Valid display indices run from 0 to the count minus one. With one display, both 1 and -1 are
  // refused.
  EXPECT_FALSE(window.GetDisplayInfo(1, &d));
  EXPECT_FALSE(window.GetDisplayInfo(-1, &d));

  // Two displays make 1 the highest index, so the requested primary 7 becomes 1.
  window.SetDisplays({{0, 0, 1000, 1000, 60}, {1000, 0, 1000, 1000, 75}}, 7);
  EXPECT_EQ(window.GetPrimaryDisplay(), 1) << "primary index clamped";
  WindowDesc desc;
  desc.clientWidth = 400;
  desc.clientHeight = 100;
  desc.x = 700;  // 300 px on display 0, 100 px on display 1
  desc.y = 0;
  ASSERT_TRUE(window.Create(desc));
  EXPECT_EQ(window.GetWindowDisplay(), 0);
  // The window now spans x from 900 to 1300 and the border between the displays is at 1000, so the
  // larger share has moved to display 1.
  window.SetPosition(900, 0);  // 100 on display 0, 300 on display 1
  EXPECT_EQ(window.GetWindowDisplay(), 1);
  // A window whose far edge lies past the int range: its overlap is still
  // the part on each display.
  const struct {
    // The position, the size and the expected display. In each row x + width or y + height is
    // larger than INT_MAX, so a far edge worked out in plain int would overflow and the overlap
    // would be wrong.
    int x, y, width, height, display;
  } farEdges[] = {
      {1500, 0, INT_MAX, 100, 1},       // only on display 1
      {-100, 900, 400, INT_MAX, 0},     // 300 x 100 on display 0
      {900, 900, INT_MAX, INT_MAX, 1},  // 100 x 100 on display 0, 1000 x 100 on display 1
  };
  // The position is set before the size, so for a moment the previous row's size is still in
  // force. That does no harm, because the display is read only after both calls.
  for (const auto& e : farEdges) {
    SCOPED_TRACE(e.x);
    window.SetPosition(e.x, e.y);
    ASSERT_TRUE(window.SetClientSize(e.width, e.height));
    EXPECT_EQ(window.GetWindowDisplay(), e.display);
  }

  // The list before this held two displays. An empty one therefore goes back to a single default
  // display, and the count does not become 0.
  window.SetDisplays({}, 0);
  EXPECT_EQ(window.GetDisplayCount(), 1) << "an empty list keeps the default display";
}

TEST_F(NullWindow, ClipboardCursorAndMessageBoxAreKeptInMemory) {
  ASSERT_TRUE(CreateDefault());
  EXPECT_FALSE(window.HasClipboardText());
  EXPECT_TRUE(window.SetClipboardText("grüße"));
  EXPECT_TRUE(window.HasClipboardText());
  EXPECT_EQ(window.GetClipboardText(), "grüße");
  // Null and empty differ: null is refused and leaves the old text in place, while the empty
  // string further down is accepted and clears the clipboard.
  EXPECT_FALSE(window.SetClipboardText(nullptr));
  EXPECT_EQ(window.GetClipboardText(), "grüße") << "a null text changes nothing";
  EXPECT_TRUE(window.SetClipboardText(""));
  EXPECT_FALSE(window.HasClipboardText()) << "an empty text leaves the clipboard empty";

  EXPECT_EQ(window.GetCursor(), WindowCursor::Arrow);
  window.SetCursor(WindowCursor::Hand);
  EXPECT_EQ(window.GetCursor(), WindowCursor::Hand);

  // Nobody can answer a box on this back end, so the call returns 0 at once and the texts are kept
  // for a test to read.
  EXPECT_EQ(window.ShowMessageBox("Title", "Something happened"), 0);
  EXPECT_EQ(window.MessageBoxCount(), 1);
  EXPECT_EQ(window.LastMessageBoxCaption(), "Title");
  EXPECT_EQ(window.LastMessageBoxText(), "Something happened");
  // Null strings are allowed and recorded as empty. This call counts as well, which makes the
  // total of 2 checked at the end of the test.
  EXPECT_EQ(window.ShowMessageBox(nullptr, nullptr), 0);
  EXPECT_EQ(window.LastMessageBoxText(), "");

  // A button box takes the queued answers in turn; with none queued it is
  // not shown, as without a display, and leaves no record.
  const char* const buttons[] = {"Yes", "No"};
  // Answers are used first in, first out. The first is a button index, so 1 means "No"; the second
  // stands for a box closed without a choice.
  window.QueueButtonBoxAnswer(1);
  window.QueueButtonBoxAnswer(IWindowBackend::kButtonBoxClosed);
  EXPECT_EQ(window.ShowButtonBox("Pick", "One of two", buttons, 2), 1);
  EXPECT_EQ(window.ShowButtonBox("Pick", "Again", buttons, 2), IWindowBackend::kButtonBoxClosed);
  EXPECT_EQ(window.ShowButtonBox("Pick", "Unanswered", buttons, 2), IWindowBackend::kButtonBoxNotShown);
  // Three boxes were requested but two had answers. The closed one is still recorded, because it
  // counts as shown.
  ASSERT_EQ(window.ButtonBoxes().size(), 2u);
  EXPECT_EQ(window.ButtonBoxes()[0].caption, "Pick");
  EXPECT_EQ(window.ButtonBoxes()[0].text, "One of two");
  EXPECT_EQ(window.ButtonBoxes()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(window.MessageBoxCount(), 2) << "a button box is no plain message box";
}

TEST_F(NullWindow, InjectedEventsComeOutInOrderAndUpdateTheState) {
  ASSERT_TRUE(CreateDefault());
  // Creating a window on this back end queues nothing, so the count of pending events below is
  // exactly what the test injects.
  EXPECT_EQ(Drain().size(), 0u);

  // One event of each sort that changes some state: a key, the mouse, the focus, the size and the
  // position. Each has values that differ from the window's current ones, so a missed update
  // shows.
  WindowEvent down = KeyEvent(WindowEventKind::KeyDown, VK_CONTROL, VK_RCONTROL);
  down.extended = true;
  down.modifiers = WINDOW_MOD_CTRL;
  WindowEvent move = Event(WindowEventKind::MouseMove);
  move.x = -5;
  move.y = 700;
  WindowEvent resized = Event(WindowEventKind::Resized);
  resized.width = 320;
  resized.height = 200;
  WindowEvent moved = Event(WindowEventKind::Moved);
  moved.x = 30;
  moved.y = 40;
  window.InjectEvent(down);
  window.InjectEvent(move);
  window.InjectEvent(Event(WindowEventKind::FocusLost));
  window.InjectEvent(resized);
  window.InjectEvent(moved);
  EXPECT_EQ(window.PendingEventCount(), 5);

  // Nothing changes before the events are handed out.
  EXPECT_FALSE(window.IsKeyDown(VK_CONTROL));
  // Injecting only queues. If state changed at once, code that reads it while handling an earlier
  // event would see the effect of a later one.
  EXPECT_TRUE(window.HasFocus());

  WindowEvent e;
  ASSERT_TRUE(window.PollEvent(&e));
  EXPECT_EQ(e.kind, WindowEventKind::KeyDown);
  EXPECT_EQ(e.key, VK_CONTROL);
  EXPECT_EQ(e.sideKey, VK_RCONTROL);
  EXPECT_TRUE(e.extended);
  EXPECT_EQ(e.modifiers, WINDOW_MOD_CTRL);
  EXPECT_TRUE(window.IsKeyDown(VK_CONTROL));
  EXPECT_TRUE(window.IsKeyDown(VK_RCONTROL));

  ASSERT_TRUE(window.PollEvent(&e));
  EXPECT_EQ(e.kind, WindowEventKind::MouseMove);
  int mx = 0, my = 0;
  // The position is stored as reported, without clamping: -5 lies left of the client area and 700
  // lies below its height of 480.
  window.GetMousePosition(&mx, &my);
  EXPECT_EQ(mx, -5);
  EXPECT_EQ(my, 700);

  ASSERT_TRUE(window.PollEvent(&e));
  EXPECT_EQ(e.kind, WindowEventKind::FocusLost);
  EXPECT_FALSE(window.HasFocus());

  ASSERT_TRUE(window.PollEvent(&e));
  EXPECT_EQ(e.kind, WindowEventKind::Resized);
  ASSERT_TRUE(window.PollEvent(&e));
  EXPECT_EQ(e.kind, WindowEventKind::Moved);
  // Read after both events, so this shows that the move did not undo the resize.
  EXPECT_EQ(ClientSize(window), Pair(320, 200));
  EXPECT_EQ(Position(window), Pair(30, 40));
  int gx = 0, gy = 0;
  window.GetGlobalMousePosition(&gx, &gy);
  // The global position is the window's position plus the mouse position within it: 30 - 5 = 25
  // and 40 + 700 = 740. It follows the last move of the window as well as that of the mouse.
  EXPECT_EQ(gx, 30 - 5);
  EXPECT_EQ(gy, 40 + 700);

  EXPECT_FALSE(window.PollEvent(&e));

  window.InjectEvent(KeyEvent(WindowEventKind::KeyUp, VK_CONTROL, VK_RCONTROL));
  // A null pointer is allowed: the event is taken off the queue and the result still tells that
  // there was one. Loops that only want to empty the queue rely on this.
  ASSERT_TRUE(window.PollEvent(nullptr));
  EXPECT_FALSE(window.IsKeyDown(VK_CONTROL));
}

TEST_F(NullWindow, MinimisingAndWarpingFollowTheFocus) {
  ASSERT_TRUE(CreateDefault());
  // The warp goes through the event queue like a real mouse move, so code that listens for moves
  // sees it too.
  window.WarpMouse(10, 20);
  auto events = Drain();
  ASSERT_EQ(events.size(), 1u) << "a warp reports a mouse move";
  EXPECT_EQ(events[0].kind, WindowEventKind::MouseMove);
  EXPECT_EQ(events[0].x, 10);
  EXPECT_EQ(events[0].y, 20);

  window.Minimize();
  EXPECT_TRUE(window.IsMinimized());
  EXPECT_FALSE(window.HasFocus());
  // Minimising took the focus away, so the warp does nothing: no event is queued and the mouse
  // stays at the x of 10 from the first warp.
  window.WarpMouse(1, 1);
  EXPECT_EQ(Drain().size(), 0u) << "no warp without focus";
  int mx = 0, my = 0;
  window.GetMousePosition(&mx, &my);
  EXPECT_EQ(mx, 10);

  // Undoes the minimising as well as giving the focus back.
  window.BringToFront();
  EXPECT_FALSE(window.IsMinimized());
  EXPECT_TRUE(window.HasFocus());

  WindowEvent minimised = Event(WindowEventKind::Resized);
  minimised.sizeKind = WINDOW_SIZE_MINIMIZED;  // 0 x 0: the size is kept
  // The event's width and height are left unset, so it is the size kind that tells the window not
  // to take them over. Otherwise the client size would be lost while the window is minimised.
  window.InjectEvent(minimised);
  Drain();
  EXPECT_TRUE(window.IsMinimized());
  EXPECT_EQ(ClientSize(window), Pair(640, 480));

  window.CaptureMouse(true);
  EXPECT_TRUE(window.IsMouseCaptured());
  // A capture must not outlive its window, or the next one would start with the mouse held.
  window.Destroy();
  EXPECT_FALSE(window.IsMouseCaptured());
}

// ---------------------------------------------------------------------------
// SDL back end on the dummy video driver.
class SDLWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needs SDL_VIDEODRIVER to be set already. The driver member sees to that, because members are
    // constructed before SetUp runs.
    backend = WindowSDL::TryCreate();
    ASSERT_NE(backend, nullptr);
    // Stops here if SDL picked another driver, since the tests would then open real windows and
    // their expected values would not hold.
    ASSERT_STREQ(backend->DriverName(), "dummy");
    WindowDesc desc;
    desc.clientWidth = 200;
    desc.clientHeight = 100;
    desc.caption = "Corvid test";
    // OpenGL is asked for although the dummy driver has none. Creation must still succeed, without
    // a GL surface.
    desc.flags = WINDOW_HIDDEN | WINDOW_OPENGL | WINDOW_RESIZABLE;
    ASSERT_TRUE(backend->Create(desc));
    // Test events carry this id, because the back end drops key and window events that belong to
    // another window.
    id = SDL_GetWindowID(backend->Window());
    // Whatever creation queued.
    for (int i = 0; i < 100 && backend->PollEvent(nullptr); ++i) {
    }
  }

  // Sends one SDL event and returns what the back end makes of it: nothing when it is ignored, two
  // events when a key also types a character. SDL_PushEvent returns 1 when the event was queued,
  // so a filtered event or an error is not mistaken for an ignored one. The queue should be empty
  // beforehand, or older events would mix with the result.
  std::vector<WindowEvent> PushAndPoll(SDL_Event ev) {
    EXPECT_EQ(SDL_PushEvent(&ev), 1);
    std::vector<WindowEvent> out;
    WindowEvent e;
    while (backend->PollEvent(&e)) out.push_back(e);
    return out;
  }

  // Builds the event SDL would send for a key on the fixture's window. The pressed or released
  // state is derived from the type so the two agree. The modifiers are given by the caller: a
  // modifier's own press already includes its bit, its release does not.
  SDL_Event Key(Uint32 type, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod, bool repeat = false) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.windowID = id;
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.repeat = repeat ? 1 : 0;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    return ev;
  }

  // Declared before the back end, so it is constructed first and destroyed after it. The setting
  // therefore holds for the back end's whole life; swapping the two members would break that.
  EnvGuard driver{"SDL_VIDEODRIVER", "dummy"};
  std::unique_ptr<WindowSDL> backend;
  Uint32 id = 0;
};

TEST_F(SDLWindow, CreatesAWindowAndPumpsAnEmptyQueue) {
  EXPECT_TRUE(backend->IsCreated());
  EXPECT_STREQ(backend->Name(), "sdl");
  EXPECT_NE(backend->NativeHandle(), nullptr);
  EXPECT_FALSE(backend->HasGLSurface()) << "the dummy driver has no OpenGL";
  EXPECT_EQ(backend->GetCaption(), "Corvid test");
  EXPECT_EQ(ClientSize(*backend), Pair(200, 100));
  WindowEvent e;
  // Polled twice to show that an empty queue keeps answering false and that the first call leaves
  // nothing behind for the second.
  EXPECT_FALSE(backend->PollEvent(&e));
  EXPECT_FALSE(backend->PollEvent(&e));

  backend->SetCaption("Renamed");
  EXPECT_EQ(backend->GetCaption(), "Renamed");
  backend->SetCaption(nullptr);
  EXPECT_EQ(backend->GetCaption(), "");
  EXPECT_FALSE(backend->SetClientSize(0, 10));
  // Only a minimum width is set and the zeros leave the rest free, so 120 x 90 becomes 300 x 90.
  // The same rule is checked on the null back end.
  backend->SetSizeLimits(300, 0, 0, 0);
  EXPECT_TRUE(backend->SetClientSize(120, 90));
  EXPECT_EQ(ClientSize(*backend), Pair(300, 90));

  EXPECT_GE(backend->GetDisplayCount(), 1);
  DisplayInfo d;
  ASSERT_TRUE(backend->GetDisplayInfo(0, &d));
  EXPECT_GT(d.width, 0);
  EXPECT_GT(d.height, 0);
  // The count itself is one past the last valid index.
  EXPECT_FALSE(backend->GetDisplayInfo(backend->GetDisplayCount(), &d));
  EXPECT_FALSE(backend->SetClipboardText(nullptr));

  // The getters must keep working without a window and then report null and 0. SDL's own calls
  // would need a valid window, so the back end has to check first. The fixture destroys the back
  // end later, after this explicit Destroy.
  backend->Destroy();
  EXPECT_FALSE(backend->IsCreated());
  EXPECT_EQ(backend->NativeHandle(), nullptr);
  EXPECT_EQ(ClientSize(*backend).first, 0);
}

TEST_F(SDLWindow, KeyEventsBecomeVirtualKeysWithTheirCharacters) {
  auto events = PushAndPoll(Key(SDL_KEYDOWN, SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEventKind::KeyDown);
  EXPECT_EQ(events[0].key, VK_CONTROL);
  EXPECT_EQ(events[0].sideKey, VK_RCONTROL);
  EXPECT_TRUE(events[0].extended);
  EXPECT_EQ(events[0].modifiers, WINDOW_MOD_CTRL);
  EXPECT_TRUE(backend->IsKeyDown(VK_CONTROL));

  // Ctrl+A types character 1, as on Windows.
  events = PushAndPoll(Key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, KMOD_RCTRL));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].key, 'A');
  EXPECT_EQ(events[1].kind, WindowEventKind::Char);
  EXPECT_EQ(events[1].character, 1u);

  events = PushAndPoll(Key(SDL_KEYUP, SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEventKind::KeyUp);
  EXPECT_EQ(events[0].sideKey, VK_RCONTROL);
  EXPECT_FALSE(backend->IsKeyDown(VK_CONTROL));
  // The release of A was never pushed, so A stays down. Letting go of control must not clear other
  // keys.
  EXPECT_TRUE(backend->IsKeyDown('A'));

  // Control characters come from key-downs, repeats included.
  events = PushAndPoll(Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, true));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].key, VK_BACK);
  EXPECT_TRUE(events[0].repeat);
  EXPECT_EQ(events[1].character, 8u);
  events = PushAndPoll(Key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0));
  ASSERT_EQ(events.size(), 2u);
  // Keypad Enter types 13, the carriage return.
  EXPECT_EQ(events[1].character, 13u);
  events = PushAndPoll(Key(SDL_KEYUP, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0));
  ASSERT_EQ(events.size(), 1u) << "no character on key-up";

  // Keys the engine has no code for send nothing.
  EXPECT_EQ(PushAndPoll(Key(SDL_KEYDOWN, SDL_SCANCODE_POWER, SDLK_POWER, 0)).size(), 0u);

  // Events of another window are not ours.
  SDL_Event other = Key(SDL_KEYDOWN, SDL_SCANCODE_B, SDLK_b, 0);
  // The id is the only thing that sets this apart from a key-down that would be delivered.
  other.key.windowID = id + 100;
  EXPECT_EQ(PushAndPoll(other).size(), 0u);
}

// Posted keys wait for the next pump on both back ends; side codes arrive as
// their generic key with the side named, and a num-lock press flips num lock.
struct PostedKeyCase {
  // The code given to PostKeyEvent. The fields below are what the resulting event carries, so a
  // posted VK_LSHIFT arrives as VK_SHIFT with VK_LSHIFT as its side.
  int posted;
  int key, sideKey;
  bool extended;
};
// The extended flag agrees with the table of translated keys: right control and right alt have it,
// left shift does not.
const PostedKeyCase kPostedKeys[] = {
    {'A', 'A', 0, false},
    {VK_LSHIFT, VK_SHIFT, VK_LSHIFT, false},
    {VK_RCONTROL, VK_CONTROL, VK_RCONTROL, true},
    {VK_RMENU, VK_MENU, VK_RMENU, true},
};

// Run on both back ends through the shared interface, so that they cannot drift apart. It needs a
// created window with an empty queue, because each poll expects precisely the event just posted.
void CheckPostedKeys(IWindowBackend& window) {
  for (const PostedKeyCase& c : kPostedKeys) {
    SCOPED_TRACE(c.posted);
    window.PostKeyEvent(c.posted, true);
    EXPECT_FALSE(window.IsKeyDown(c.posted)) << "not before the pump";
    WindowEvent e;
    ASSERT_TRUE(window.PollEvent(&e));
    EXPECT_EQ(e.kind, WindowEventKind::KeyDown);
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(e.sideKey, c.sideKey);
    EXPECT_EQ(e.extended, c.extended);
    EXPECT_TRUE(window.IsKeyDown(c.posted));
    // The next poll must give the key-up. A posted 'A' therefore makes no character event in
    // between, unlike a key that comes with typed text.
    window.PostKeyEvent(c.posted, false);
    ASSERT_TRUE(window.PollEvent(&e));
    EXPECT_EQ(e.kind, WindowEventKind::KeyUp);
    EXPECT_FALSE(window.IsKeyDown(c.posted));
    EXPECT_FALSE(window.PollEvent(&e));
  }
  // The starting state may differ between back ends and machines, so the test compares before and
  // after. The press flips num lock and the release must not flip it back.
  const bool numLock = window.IsNumLockOn();
  window.PostKeyEvent(VK_NUMLOCK, true);
  window.PostKeyEvent(VK_NUMLOCK, false);
  WindowEvent e;
  // Draining comes before the last check, because posted keys take effect only when they are
  // polled.
  while (window.PollEvent(&e)) {
  }
  EXPECT_NE(window.IsNumLockOn(), numLock);
}

TEST_F(NullWindow, PostedKeysArriveAtTheNextPoll) {
  ASSERT_TRUE(CreateDefault());
  CheckPostedKeys(window);
}

TEST_F(SDLWindow, PostedKeysArriveAtTheNextPoll) { CheckPostedKeys(*backend); }

TEST_F(SDLWindow, TextInputBecomesOneCharacterPerCodePoint) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  ev.text.windowID = id;
  // "aé€😀", then a broken sequence and a lone continuation byte.
  std::strcpy(ev.text.text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82" "b\x80");
  // The good part decodes as 61 to 'a', C3 A9 to 0xE9, E2 82 AC to 0x20AC and F0 9F 98 80 to
  // 0x1F600. E2 82 is cut short by the b: the broken start is dropped, but the b is kept. The
  // final 80 is dropped too. The literal is split before the b because a hex escape takes in the
  // hex digits that follow, so \x82b would be read as one escape.
  auto events = PushAndPoll(ev);
  std::vector<uint32_t> chars;
  for (const WindowEvent& e : events) {
    EXPECT_EQ(e.kind, WindowEventKind::Char);
    chars.push_back(e.character);
  }
  EXPECT_EQ(chars, (std::vector<uint32_t>{'a', 0xE9, 0x20AC, 0x1F600, 'b'}));

  // With the left Alt key held the typing goes to the system, not the game.
  PushAndPoll(Key(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT));
  std::strcpy(ev.text.text, "x");
  // The text event itself says nothing about Alt. The back end has to know it from the key-down
  // sent just before, and the key-up below lets the same text through again.
  EXPECT_EQ(PushAndPoll(ev).size(), 0u);
  PushAndPoll(Key(SDL_KEYUP, SDL_SCANCODE_LALT, SDLK_LALT, 0));
  EXPECT_EQ(PushAndPoll(ev).size(), 1u);
}

TEST_F(SDLWindow, MouseEventsCarryClientPositionsAndEngineButtons) {
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.windowID = id;
  move.motion.x = 15;
  move.motion.y = -3;
  auto events = PushAndPoll(move);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEventKind::MouseMove);
  EXPECT_EQ(events[0].x, 15);
  EXPECT_EQ(events[0].y, -3);
  int mx = 0, my = 0;
  // The polled move also becomes the stored mouse position. The negative y is kept, since a
  // captured mouse can be outside the window.
  backend->GetMousePosition(&mx, &my);
  EXPECT_EQ(mx, 15);
  EXPECT_EQ(my, -3);

  struct ButtonCase {
    Uint8 sdl;
    int engine;
  };
  // The event path is checked as well as Window_SDLTranslateButton, for press and release, so both
  // directions use the same numbering.
  for (const ButtonCase c : {ButtonCase{SDL_BUTTON_LEFT, 1}, ButtonCase{SDL_BUTTON_RIGHT, 2},
                             ButtonCase{SDL_BUTTON_MIDDLE, 3}, ButtonCase{SDL_BUTTON_X1, 4},
                             ButtonCase{SDL_BUTTON_X2, 5}}) {
    SCOPED_TRACE(c.engine);
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event b{};
      b.type = type;
      b.button.windowID = id;
      b.button.button = c.sdl;
      b.button.x = 10;
      b.button.y = 20;
      events = PushAndPoll(b);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].kind, type == SDL_MOUSEBUTTONDOWN ? WindowEventKind::MouseButtonDown
                                                            : WindowEventKind::MouseButtonUp);
      EXPECT_EQ(events[0].button, c.engine);
      EXPECT_EQ(events[0].x, 10);
      EXPECT_EQ(events[0].y, 20);
    }
  }

  // A release outside the window's top-left corner (the mouse was captured)
  // keeps its negative position.
  SDL_Event outside{};
  outside.type = SDL_MOUSEBUTTONUP;
  outside.button.windowID = id;
  outside.button.button = SDL_BUTTON_LEFT;
  outside.button.x = -4;
  outside.button.y = -7;
  events = PushAndPoll(outside);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].x, -4);
  EXPECT_EQ(events[0].y, -7);

  // Mouse events SDL makes up from touches are left to the touch events.
  SDL_Event fake = move;
  // A copy of the move that was delivered at the start, with just the source changed, so the
  // source alone decides that it is dropped. Without this, one touch would arrive twice, as a
  // touch and as a mouse move.
  fake.motion.which = SDL_TOUCH_MOUSEID;
  EXPECT_EQ(PushAndPoll(fake).size(), 0u);
}

TEST_F(SDLWindow, WheelDeltasAreInWheelDeltaUnits) {
  struct WheelCase {
    const char* what;
    int x, y;
    // Fractions of a notch, as smooth wheels and touchpads report them; x and y above hold whole
    // notches.
    float preciseX, preciseY;
    Uint32 direction;
    int wheelX, wheelY;  // expected; both 0 = no event
  };
  // One notch is 120 units, so half a notch, which has 0 in the whole values, gives 0.5 * 120 =
  // 60. When both precise values are 0 the whole ones are used, so y = 1 still gives 120. A
  // flipped direction reverses the sign: -1 becomes 120.
  const WheelCase cases[] = {
      {"one notch up", 0, 1, 0.0f, 1.0f, SDL_MOUSEWHEEL_NORMAL, 0, 120},
      {"two notches down", 0, -2, 0.0f, -2.0f, SDL_MOUSEWHEEL_NORMAL, 0, -240},
      {"flipped", 0, -1, 0.0f, -1.0f, SDL_MOUSEWHEEL_FLIPPED, 0, 120},
      {"half a notch", 0, 0, 0.0f, 0.5f, SDL_MOUSEWHEEL_NORMAL, 0, 60},
      {"pushed without precise values", 0, 1, 0.0f, 0.0f, SDL_MOUSEWHEEL_NORMAL, 0, 120},
      {"horizontal", 1, 0, 1.0f, 0.0f, SDL_MOUSEWHEEL_NORMAL, 120, 0},
      {"no movement", 0, 0, 0.0f, 0.0f, SDL_MOUSEWHEEL_NORMAL, 0, 0},
  };
  for (const WheelCase& c : cases) {
    SCOPED_TRACE(c.what);
    SDL_Event ev{};
    ev.type = SDL_MOUSEWHEEL;
    ev.wheel.windowID = id;
    ev.wheel.x = c.x;
    ev.wheel.y = c.y;
    ev.wheel.preciseX = c.preciseX;
    ev.wheel.preciseY = c.preciseY;
    ev.wheel.direction = c.direction;
    auto events = PushAndPoll(ev);
    // An event without movement must be swallowed, not passed on as a wheel event with two zeros.
    if (c.wheelX == 0 && c.wheelY == 0) {
      EXPECT_EQ(events.size(), 0u);
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WindowEventKind::MouseWheel);
    EXPECT_EQ(events[0].wheelX, c.wheelX);
    EXPECT_EQ(events[0].wheelY, c.wheelY);
  }
}

TEST_F(SDLWindow, WindowTouchAndApplicationEventsAreTranslated) {
  struct WindowCase {
    Uint8 sdlEvent;
    // SDL puts the new x and y here for a move and the new width and height for a size change. The
    // other rows leave them 0.
    int data1, data2;
    WindowEventKind kind;
  };
  // Minimising has no kind of its own and arrives as a Resized event that is told apart by its
  // size kind. None marks an event that must give nothing. The close row comes first and the later
  // rows still use the window, because a close is a request and does not destroy it.
  const WindowCase cases[] = {
      {SDL_WINDOWEVENT_CLOSE, 0, 0, WindowEventKind::CloseRequested},
      {SDL_WINDOWEVENT_FOCUS_GAINED, 0, 0, WindowEventKind::FocusGained},
      {SDL_WINDOWEVENT_FOCUS_LOST, 0, 0, WindowEventKind::FocusLost},
      {SDL_WINDOWEVENT_MOVED, 33, 44, WindowEventKind::Moved},
      {SDL_WINDOWEVENT_SIZE_CHANGED, 640, 360, WindowEventKind::Resized},
      {SDL_WINDOWEVENT_MINIMIZED, 0, 0, WindowEventKind::Resized},
      {SDL_WINDOWEVENT_EXPOSED, 0, 0, WindowEventKind::None},
  };
  for (const WindowCase& c : cases) {
    // The trace shows the expected kind, so the size change and the minimise rows share one label.
    SCOPED_TRACE(Window_EventKindName(c.kind));
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = id;
    ev.window.event = c.sdlEvent;
    ev.window.data1 = c.data1;
    ev.window.data2 = c.data2;
    auto events = PushAndPoll(ev);
    if (c.kind == WindowEventKind::None) {
      EXPECT_EQ(events.size(), 0u);
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, c.kind);
    if (c.sdlEvent == SDL_WINDOWEVENT_MOVED) {
      EXPECT_EQ(events[0].x, 33);
      EXPECT_EQ(events[0].y, 44);
    }
    if (c.sdlEvent == SDL_WINDOWEVENT_SIZE_CHANGED) {
      EXPECT_EQ(events[0].width, 640);
      EXPECT_EQ(events[0].height, 360);
      // An ordinary size change has to say restored, so that code tracking minimised windows knows
      // it is over.
      EXPECT_EQ(events[0].sizeKind, WINDOW_SIZE_RESTORED);
    }
    if (c.sdlEvent == SDL_WINDOWEVENT_MINIMIZED) {
      EXPECT_EQ(events[0].sizeKind, WINDOW_SIZE_MINIMIZED);
    }
  }

  SDL_Event otherClose{};
  otherClose.type = SDL_WINDOWEVENT;
  otherClose.window.windowID = id + 100;
  otherClose.window.event = SDL_WINDOWEVENT_CLOSE;
  EXPECT_EQ(PushAndPoll(otherClose).size(), 0u) << "another window's close is not ours";

  SDL_Event finger{};
  finger.type = SDL_FINGERDOWN;
  finger.tfinger.windowID = id;
  finger.tfinger.fingerId = 0;
  // SDL gives finger positions as fractions of the window. With the fixture's 200 x 100 client
  // area, 0.5 and 0.25 become 100 and 25. The 640 x 360 event pushed above only reported a size
  // and did not change the real window, so it plays no part.
  finger.tfinger.x = 0.5f;
  finger.tfinger.y = 0.25f;
  auto events = PushAndPoll(finger);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEventKind::TouchDown);
  EXPECT_EQ(events[0].x, 100);
  EXPECT_EQ(events[0].y, 25);
  // SDL may number a finger 0, which would clash with the ids the engine uses for itself, so the
  // back end has to shift finger ids before passing them on.
  EXPECT_GE(events[0].pointerId, 2) << "0 and -1 are taken by the engine";
  finger.type = SDL_FINGERUP;
  events = PushAndPoll(finger);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEventKind::TouchUp);

  SDL_Event device{};
  // Device and quit events carry no window id, so they must not be caught by the check that drops
  // events of other windows.
  device.type = SDL_CONTROLLERDEVICEADDED;
  events = PushAndPoll(device);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEventKind::DeviceChanged);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  events = PushAndPoll(quit);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEventKind::Quit);
}

TEST_F(SDLWindow, FullScreenSwitchesAndComesBackToTheWindowedSize) {
  ASSERT_TRUE(backend->SetFullscreen(WindowFullscreen::Desktop));
  EXPECT_EQ(backend->GetFullscreen(), WindowFullscreen::Desktop);
  // The remembered size replaces the fixture's 200 x 100, and leaving full screen must restore 320
  // x 240.
  EXPECT_TRUE(backend->SetClientSize(320, 240)) << "remembered for later";
  ASSERT_TRUE(backend->SetFullscreen(WindowFullscreen::Off));
  EXPECT_EQ(backend->GetFullscreen(), WindowFullscreen::Off);
  EXPECT_EQ(ClientSize(*backend), Pair(320, 240));

  backend->SetCursor(WindowCursor::None);
  EXPECT_EQ(backend->GetCursor(), WindowCursor::None);
  backend->SetCursor(WindowCursor::IBeam);
  EXPECT_EQ(backend->GetCursor(), WindowCursor::IBeam);
  // The dummy driver has no screen: the box's text goes to the output console;
  // a button box is not shown, and prints nothing (its caller reports).
  EXPECT_EQ(backend->ShowMessageBox("Caption", "Text"), 0);
  const char* const buttons[] = {"Abort", "Copy"};
  // Declared after ShowMessageBox, whose text is meant to reach the console. The capture then
  // covers the button box alone, and an empty result proves that it printed nothing.
  CaptureConsoles printed;
  EXPECT_EQ(backend->ShowButtonBox("Caption", "Text", buttons, 2), IWindowBackend::kButtonBoxNotShown);
  EXPECT_EQ(printed.text, "");
}

// ---------------------------------------------------------------------------
// Back-end choice.
TEST(WindowFactory, ChoosesByRequestEnvironmentAndVideoDriver) {
  // Holds for the whole test, so that choosing SDL works on a machine without a screen. One block
  // below overrides it with a driver that does not exist.
  EnvGuard driver("SDL_VIDEODRIVER", "dummy");
  {
    EnvGuard choice("CORVID_WINDOW", nullptr);
    // An explicit request for the null back end is met even though a working video driver is
    // present.
    EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::Null)->Name(), "null") << "headless";
    EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::Auto)->Name(), "sdl");
    EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::SDL)->Name(), "sdl");
  }
  {
    EnvGuard choice("CORVID_WINDOW", "null");
    // The variable decides what Auto means. SDL would work here, so the null back end can only
    // come from the setting.
    EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::Auto)->Name(), "null");
  }
  {
    EnvGuard choice("CORVID_WINDOW", "sdl");
    EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::Auto)->Name(), "sdl");
  }
  {
    EnvGuard choice("CORVID_WINDOW", "vulkan");
    EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::Auto)->Name(), "sdl") << "unknown names are ignored";
  }
  {
    EnvGuard choice("CORVID_WINDOW", nullptr);
    // Shadows the outer setting within this block. The SDL factory then reports failure with a
    // null pointer, while the general factory falls back to the null back end even when SDL was
    // asked for by name, so its callers still get a usable object.
    EnvGuard broken("SDL_VIDEODRIVER", "no-such-driver");
    EXPECT_EQ(Window_CreateSDLBackend(), nullptr);
    EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::Auto)->Name(), "null") << "no video: null";
    EXPECT_STREQ(Window_CreateBackend(WindowBackendKind::SDL)->Name(), "null");
  }
}

// A window and its frame brought within a display's usable part: kept where
// it lies wholly inside, else centred, made smaller (keeping its shape) when
// too large, on a display anywhere on the desktop.
TEST(WindowFitOnDisplay, KeepsCentresOrShrinksToTheUsableArea) {
  // The frame is given as left, top, right and bottom. On a 1920 x 1080 area it leaves 1918 x 1059
  // for the client part, starting at (1, 20).
  const WindowFrame framed{1, 20, 1, 1}, none{};
  struct Case {
    const char* what;
    // The client part without its frame, as is the wanted rectangle below. The frame still has to
    // fit inside the area around it.
    WindowRect client;
    WindowFrame frame;
    WindowRect area;
    WindowRect want;
  } const cases[] = {
      {"inside", {100, 100, 800, 600}, framed, {0, 0, 1920, 1080}, {100, 100, 800, 600}},
      {"touching every edge", {1, 20, 1918, 1059}, framed, {0, 0, 1920, 1080}, {1, 20, 1918, 1059}},
      {"right part off", {1500, 100, 800, 600}, framed, {0, 0, 1920, 1080}, {560, 249, 800, 600}},
      {"title bar above the top", {100, 5, 800, 600}, framed, {0, 0, 1920, 1080}, {560, 249, 800, 600}},
      {"the display's size with a frame", {321, 200, 1920, 1080}, framed, {0, 0, 1920, 1080}, {19, 20, 1882, 1059}},
      {"the display's size, no frame", {0, 0, 1920, 1080}, none, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {"twice the display", {0, 0, 3840, 2160}, none, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {"above a 40-pixel panel", {0, 0, 1920, 1080}, none, {0, 0, 1920, 1040}, {36, 0, 1848, 1040}},
      {"a second display to the right", {3000, 900, 1280, 720}, framed, {1920, 0, 1280, 1024},
       {1921, 162, 1278, 718}},
      {"tall on a small display", {0, 0, 1000, 1200}, framed, {0, 0, 1280, 720}, {349, 20, 582, 699}},
  };
  // Centring, 800 x 600 in the framed area: x = 1 + (1918 - 800) / 2 = 560 and y = 20 + (1059 -
  // 600) / 2 = 249, rounded down. Shrinking, 1920 x 1080 in 1918 x 1059: the height is the tighter
  // side, so the width becomes 1920 * 1059 / 1080 = 1882, and x = 1 + (1918 - 1882) / 2 = 19. On
  // the second display the width is tighter: 720 * 1278 / 1280 gives a height of 718.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const WindowRect got = Window_FitOnDisplay(k.client, k.frame, k.area);
    EXPECT_EQ(got.x, k.want.x);
    EXPECT_EQ(got.y, k.want.y);
    EXPECT_EQ(got.width, k.want.width);
    EXPECT_EQ(got.height, k.want.height);
    // Wholly on the area, frame included.
    EXPECT_GE(got.x - k.frame.left, k.area.x);
    // These bounds do not use the wanted rectangle, so they also catch a table row whose expected
    // numbers would leave part of the frame outside.
    EXPECT_GE(got.y - k.frame.top, k.area.y);
    EXPECT_LE(got.x + got.width + k.frame.right, k.area.x + k.area.width);
    EXPECT_LE(got.y + got.height + k.frame.bottom, k.area.y + k.area.height);
  }
}

TEST(WindowEvents, EveryKindHasAName) {
  // The loop relies on the kinds being numbered from 0 without gaps and on DisplayChanged being
  // the last. A kind added after it needs this bound moved, or its name goes unchecked. "?" is the
  // answer for a kind without a name.
  for (int k = 0; k <= static_cast<int>(WindowEventKind::DisplayChanged); ++k) {
    EXPECT_STRNE(Window_EventKindName(static_cast<WindowEventKind>(k)), "?") << k;
  }
}

}  // namespace

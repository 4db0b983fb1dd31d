// The keyboard, mouse and touch state: what a step reports after the window
// messages that came in before it.
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "InputFixture.h"

namespace inputtest {
namespace {

// ---------------------------------------------------------------------------
// Keys.

struct KeyExpect {
  // The code asked about after the step, which need not be the one sent: the mapped-key case sends
  // 37 but asks about 65, then about 37 itself.
  int key;
  bool down, pressed, released;
  // 0 means no key. The current key drops back when its key goes up, while the last key stays
  // after every key is released.
  int currentKey, lastKey;
};
struct KeyPhase {
  std::vector<WindowEvent> events;  // between the previous step and this one
  KeyExpect expect;
};
struct KeyCase {
  const char* name;
  int mapFrom, mapTo;  // a key-map entry set first (mapFrom -1: none)
  std::vector<KeyPhase> phases;
};

constexpr int A = 'A', B = 'B';

// Each expectation reads key, down, pressed, released, current, last. In the hand-back case A and
// then B go down, so releasing B makes A current again although last stays B. When A is already up
// by then, current becomes 0 instead.
const KeyCase kKeyCases[] = {
    {"press and release between steps", -1, 0, {{{KeyDown(A), KeyUp(A)}, {A, false, true, true, 0, A}}}},
    {"auto-repeat is not a new press",
     -1,
     0,
     {{{KeyDown(A)}, {A, true, true, false, A, A}},
      {{KeyDown(A, true), KeyDown(A, true)}, {A, true, false, false, A, A}},
      {{KeyUp(A)}, {A, false, false, true, 0, A}}}},
    {"releasing the second key hands current back to the first",
     -1,
     0,
     {{{KeyDown(A)}, {A, true, true, false, A, A}},
      {{KeyDown(B)}, {B, true, true, false, B, B}},
      {{KeyUp(B)}, {B, false, false, true, A, B}},
      {{KeyUp(A)}, {A, false, false, true, 0, B}}}},
    {"a released first key is not handed back",
     -1,
     0,
     {{{KeyDown(A), KeyDown(B), KeyUp(A)}, {A, false, true, true, B, B}},
      {{KeyUp(B)}, {B, false, false, true, 0, B}}}},
    {"a mapped key acts as its target",
     37,
     65,
     {{{KeyDown(37)}, {65, true, true, false, 65, 65}},
      {{}, {37, false, false, false, 65, 65}},
      {{KeyUp(37)}, {65, false, false, true, 0, 65}}}},
    {"a key mapped past 255 does nothing", 37, 256, {{{KeyDown(37)}, {37, false, false, false, 0, 0}}}},
};

// GoogleTest finds this by argument-dependent lookup and names the case in failure output; without
// it the struct would be printed as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeySteps : public InputTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeySteps, ReportWhatHappenedBetweenSteps) {
  const KeyCase& c = GetParam();
  // The map entry has to be in place before the first event goes in, and -1 leaves the keys
  // unmapped.
  if (c.mapFrom >= 0) IO_SetKeyMap(c.mapFrom, c.mapTo);
  int phase = 0;
  for (const KeyPhase& p : c.phases) {
    SCOPED_TRACE(testing::Message() << "step " << phase++);
    // All events of a phase go in ahead of a single step, so a press and its release can fall
    // within the same step and both be reported while down is false.
    for (const WindowEvent& e : p.events) Send(e);
    Step();
    const KeyExpect& x = p.expect;
    EXPECT_EQ(IO_Key_Down(x.key), x.down);
    EXPECT_EQ(IO_Key_Pressed(x.key), x.pressed);
    EXPECT_EQ(IO_Key_Released(x.key), x.released);
    EXPECT_EQ(IO_GetKeyboardKey(), x.currentKey);
    EXPECT_EQ(IO_GetKeyboardLastKey(), x.lastKey);
  }
}

INSTANTIATE_TEST_SUITE_P(Input, KeySteps, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name, so "auto-repeat is not a new press" becomes
                           // auto_repeat_is_not_a_new_press. Names must still differ after this
                           // replacement, because duplicates are rejected.
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

TEST_F(InputTest, BothShiftKeysAreToldApartFromTheWindowsKeyTable) {
  // The event is for the general VK_SHIFT and also names VK_RSHIFT. Both must read as down after
  // the step, with the left key untouched.
  Send(KeyEvent(VK_SHIFT, true, false, VK_RSHIFT));
  Step();
  EXPECT_TRUE(IO_Key_Down(VK_SHIFT));
  EXPECT_TRUE(IO_Key_Down(VK_RSHIFT));
  EXPECT_TRUE(IO_Key_Pressed(VK_RSHIFT));
  EXPECT_FALSE(IO_Key_Down(VK_LSHIFT));
  EXPECT_FALSE(IO_Key_Released(VK_LSHIFT));
  // A step without events keeps the held key down but ends its pressed flag, which lasts for one
  // step.
  Step();
  EXPECT_TRUE(IO_Key_Down(VK_RSHIFT));
  EXPECT_FALSE(IO_Key_Pressed(VK_RSHIFT));
  Send(KeyEvent(VK_SHIFT, false, false, VK_RSHIFT));
  Step();
  EXPECT_FALSE(IO_Key_Down(VK_RSHIFT));
  EXPECT_TRUE(IO_Key_Released(VK_RSHIFT));
  Step();
  EXPECT_FALSE(IO_Key_Released(VK_RSHIFT));
}

TEST_F(InputTest, AnActivationChangeForgetsKeysAndButtonsButKeepsTheTypedText) {
  Send({KeyDown(A), CharEvent('a'), MouseDown(2)});
  Step();
  // Without this check the expectations after the focus loss would also pass if the key had never
  // gone down.
  ASSERT_TRUE(IO_Key_Down(A));
  WindowEvent lost;
  lost.kind = WindowEventKind::FocusLost;
  Send(lost);
  Step();
  EXPECT_FALSE(IO_Key_Down(A));
  EXPECT_EQ(IO_GetKeyboardKey(), 0);
  EXPECT_FALSE(IO_Button_Down(2, 0));
  EXPECT_EQ(IO_GetMouseButton(0), 0);
  EXPECT_STREQ(IO_GetKeyboardString(), "a");
}

TEST_F(InputTest, AnInjectedKeyArrivesWithTheNextPumpNotAtOnce) {
  IO_InjectKey(A, true);
  // This updates the input state alone instead of taking a full step, so the injected press is
  // still waiting and even the direct query doesn't see it.
  IO_Update();
  EXPECT_FALSE(IO_Key_Down(A));
  EXPECT_FALSE(IO_KeyDownDirect(A));
  Step();
  EXPECT_TRUE(IO_Key_Pressed(A));
  EXPECT_TRUE(IO_KeyDownDirect(A));
  // Code 1 asks for any key and is true while A is held. Code 0 gives false here.
  EXPECT_TRUE(IO_KeyDownDirect(1));
  EXPECT_FALSE(IO_KeyDownDirect(0));
  IO_InjectKey(A, false);
  Step();
  EXPECT_TRUE(IO_Key_Released(A));
  EXPECT_FALSE(IO_KeyDownDirect(1));

  // Num lock flips with an injected press and release of its key.
  EXPECT_FALSE(IO_GetNumLock());
  // The new state shows only after the following step, since the flip travels as injected key
  // events.
  IO_SetNumLock(true);
  Step();
  EXPECT_TRUE(IO_GetNumLock());
  IO_SetNumLock(true);  // already on: nothing is sent
  EXPECT_EQ(m_window->PendingEventCount(), 0);
}

// ---------------------------------------------------------------------------
// Typed text.

struct TypingCase {
  const char* name;
  // Character i is 'a' + i % 26, so for the 1022nd, i is 1021, the remainder is 7 and the letter
  // is 'h'.
  int filler;  // characters typed first: 'a' to 'z' in turn
  std::vector<uint32_t> typed;
  // Counted in code points, not bytes: 0xE9 and 0x1F600 together give 2.
  size_t length;         // of the text after the step
  std::u32string ending;  // how the text ends
  // Updated by control characters too: typing x, 13, 27 leaves the text at "x" but this at 27.
  uint32_t lastChar;
};

// The 1022nd filler character is 'h', the 1023rd 'i'.
const TypingCase kTypingCases[] = {
    {"backspace on empty text", 0, {8}, 0, U"", 8},
    {"backspace removes the last character", 0, {'x', 'y', 8}, 1, U"x", 8},
    {"control characters only set the last character", 0, {'x', 13, 27}, 1, U"x", 27},
    {"characters beyond ASCII", 0, {0xE9, 0x1F600}, 2, U"\u00e9\U0001F600", 0x1F600},
    {"1022 characters still grow", 1022, {'#'}, 1023, U"h#", '#'},
    {"a 1023-character text starts again from its last character", 1023, {'#'}, 2, U"i#", '#'},
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class Typing : public InputTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, BuildsTheKeyboardString) {
  const TypingCase& c = GetParam();
  // Everything is sent before one step, so the longest case has 1023 filler characters and the '#'
  // waiting together.
  for (int i = 0; i < c.filler; ++i) Send(CharEvent('a' + i % 26));
  for (uint32_t ch : c.typed) Send(CharEvent(ch));
  Step();
  std::u32string got;
  // Reads the stored code points up to the terminating zero, so the length check doesn't depend on
  // the UTF-8 conversion.
  for (const uint32_t* p = g_IOState.keyboardString; *p; ++p) got += char32_t(*p);
  EXPECT_EQ(got.size(), c.length);
  // Stops the test when the text is too short, because the unsigned subtraction below would wrap
  // and substr would throw.
  ASSERT_GE(got.size(), c.ending.size());
  EXPECT_EQ(got.substr(got.size() - c.ending.size()), c.ending);
  EXPECT_EQ(g_IOState.lastChar, int32_t(c.lastChar));
}

INSTANTIATE_TEST_SUITE_P(Input, Typing, ::testing::ValuesIn(kTypingCases),
                         [](const auto& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

TEST_F(InputTest, TheTypedTextAndLastCharacterReadBackAsUtf8) {
  Send({CharEvent('h'), CharEvent(0xE9), CharEvent(0x4E2D)});
  Step();
  // One, two and three bytes in turn: 'h' stays as it is, U+00E9 becomes C3 A9 and U+4E2D becomes
  // E4 B8 AD.
  EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9\xE4\xB8\xAD");
  EXPECT_STREQ(IO_GetKeyboardLastChar(), "\xE4\xB8\xAD");

  // The setter keeps the first 1024 characters of a longer text; typing goes
  // on from there on both sides.
  IO_SetKeyboardString(std::string(2000, 'q').c_str());
  EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'q'));
  // The set text, at 1024 characters, is already past the 1023 at which typing starts over, so
  // only its last 'q' is kept and 'z' follows it.
  Send(CharEvent('z'));
  Step();
  EXPECT_STREQ(IO_GetKeyboardString(), "qz");
  // The 't' can follow the escape directly because it is no hex digit; a letter from a to f would
  // be read as part of the escape.
  IO_SetKeyboardString("\xC3\xA9t\xC3\xA9");
  Step();
  EXPECT_STREQ(IO_GetKeyboardString(), "\xC3\xA9t\xC3\xA9");
}

// ---------------------------------------------------------------------------
// Mouse buttons and the mouse's touch record.

// A press and a release between two steps: the next step reports both (and
// not down), on the device that took the click; the step after, nothing.
struct QuickClickCase {
  const char* name;
  std::vector<WindowEvent> before;  // a step's events before the click
  std::vector<WindowEvent> click;
  int button, device;
};

// The device depends on who holds touch record 0. A lone mouse click or pointer tap lands on
// device 0, but with pointer 7 held there the mouse's left tap goes to device 1.
const QuickClickCase kQuickClicks[] = {
    {"left", {}, {MouseDown(1, 3, 4), MouseUp(1, 3, 4)}, 1, 0},
    {"right", {}, {MouseDown(2, 3, 4), MouseUp(2, 3, 4)}, 2, 0},
    {"middle", {}, {MouseDown(3, 3, 4), MouseUp(3, 3, 4)}, 3, 0},
    {"extra 1", {}, {MouseDown(4, 3, 4), MouseUp(4, 3, 4)}, 4, 0},
    {"extra 2", {}, {MouseDown(5, 3, 4), MouseUp(5, 3, 4)}, 5, 0},
    {"a screen pointer's tap",
     {},
     {Pointer(WindowEventKind::TouchDown, 7, 5, 6), Pointer(WindowEventKind::TouchUp, 7, 5, 6)},
     1,
     0},
    {"the mouse's left tap beside a held pointer",
     {Pointer(WindowEventKind::TouchDown, 7, 5, 6)},
     {MouseDown(1, 3, 4), MouseUp(1, 3, 4)},
     1,
     1},
};

void PrintTo(const QuickClickCase& c, std::ostream* os) { *os << c.name; }

class QuickClicks : public InputTest, public ::testing::WithParamInterface<QuickClickCase> {};

TEST_P(QuickClicks, ReportPressedAndReleasedInTheNextStepOnly) {
  const QuickClickCase& c = GetParam();
  for (const WindowEvent& e : c.before) Send(e);
  // Runs even when there are no earlier events, so the click always falls between two steps.
  Step();
  for (const WindowEvent& e : c.click) Send(e);
  Step();
  EXPECT_TRUE(IO_Button_Pressed(c.button, c.device));
  EXPECT_TRUE(IO_Button_Released(c.button, c.device));
  EXPECT_FALSE(IO_Button_Down(c.button, c.device));
  Step();
  EXPECT_FALSE(IO_Button_Pressed(c.button, c.device));
  EXPECT_FALSE(IO_Button_Released(c.button, c.device));
  EXPECT_FALSE(IO_Button_Down(c.button, c.device));
}

INSTANTIATE_TEST_SUITE_P(Input, QuickClicks, ::testing::ValuesIn(kQuickClicks),
                         [](const auto& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

TEST_F(InputTest, AQuickClickOfAButtonLeavesItCurrentNeverAndLastOnce) {
  // The button is already up when the step runs, so no button is current, yet the last button
  // still remembers 2.
  Send({MouseDown(2, 3, 4), MouseUp(2, 3, 4)});
  Step();
  EXPECT_EQ(IO_GetMouseButton(0), 0);
  EXPECT_EQ(IO_GetMouseLastButton(0), 2);
}

TEST_F(InputTest, AHeldLeftButtonKeepsDeviceZeroDownAndItsTouchRecordFollowingTheMouse) {
  Send({MouseMove(10, 20), MouseDown(1, 10, 20)});
  Step();
  EXPECT_TRUE(IO_Button_Pressed(1, 0));
  EXPECT_TRUE(IO_Button_Down(1, 0));
  // The mouse's own record carries pointer id 0; the screen pointers in these tests use other ids.
  EXPECT_EQ(g_Touches[0].pointerId, 0);
  // Every pass moves the mouse and takes one step: the button stays down without a new press, and
  // record and device position must both match the latest move.
  for (int i = 0; i < 3; ++i) {
    Send(MouseMove(30 + i, 40 + i));
    Step();
    EXPECT_TRUE(IO_Button_Down(1, 0));
    EXPECT_FALSE(IO_Button_Pressed(1, 0));
    EXPECT_EQ(g_Touches[0].state, kTouchState_Moved);
    EXPECT_EQ(g_Touches[0].x, 30 + i);
    EXPECT_EQ(g_Touches[0].y, 40 + i);
    EXPECT_EQ(IO_GetMouseDeviceX(0), 30 + i);
  }
  Send(MouseUp(1, 33, 43));
  Step();
  EXPECT_TRUE(IO_Button_Released(1, 0));
  EXPECT_FALSE(IO_Button_Down(1, 0));
  // The record is free again in the same step that reports the release.
  EXPECT_EQ(g_Touches[0].state, 0);
}

TEST_F(InputTest, WithAScreenPointerInRecordZeroTheMouseIsDeviceOne) {
  // The pointer is sent first and takes record 0, which leaves record 1 for the mouse's left
  // press.
  Send({Pointer(WindowEventKind::TouchDown, 7, 5, 6), MouseMove(100, 110), MouseDown(1, 100, 110), MouseDown(2, 100, 110)});
  Step();
  EXPECT_EQ(g_Touches[0].pointerId, 7);
  EXPECT_EQ(g_Touches[1].pointerId, 0);
  // Device 0's left button follows the pointer.
  EXPECT_TRUE(IO_Button_Down(1, 0));
  EXPECT_TRUE(IO_Button_Pressed(1, 0));
  EXPECT_EQ(IO_GetMouseDeviceX(0), 5);
  // The mouse's presses of every button and its left button's state are on device 1.
  EXPECT_TRUE(IO_Button_Pressed(1, 1));
  EXPECT_TRUE(IO_Button_Down(1, 1));
  EXPECT_TRUE(IO_Button_Pressed(2, 1));
  EXPECT_FALSE(IO_Button_Pressed(2, 0));
  EXPECT_EQ(IO_GetMouseDeviceX(1), 100);
  EXPECT_EQ(IO_GetMouseDeviceY(1), 110);

  // Releasing the pointer frees record 0, but the mouse doesn't move over to it: its held left
  // button keeps it on device 1, where the right button's release is reported as well.
  Send({Pointer(WindowEventKind::TouchUp, 7, 5, 6), MouseUp(2, 100, 110)});
  Step();
  EXPECT_TRUE(IO_Button_Released(1, 0));
  EXPECT_FALSE(IO_Button_Down(1, 0));
  EXPECT_TRUE(IO_Button_Released(2, 1));
  EXPECT_TRUE(IO_Button_Down(1, 1));

  Send(MouseUp(1, 100, 110));
  Step();
  EXPECT_TRUE(IO_Button_Released(1, 1));
  EXPECT_FALSE(IO_Button_Down(1, 1));
}

TEST_F(InputTest, APointerAloneInRecordZeroKeepsTheMousesButtonsOffDeviceZero) {
  // Only the right button is pressed. Device 0's left button is down because of pointer 9, and the
  // mouse's right press must not be mixed into it.
  Send({Pointer(WindowEventKind::TouchDown, 9, 1, 1), MouseDown(2)});
  Step();
  EXPECT_TRUE(IO_Button_Down(1, 0));
  EXPECT_FALSE(IO_Button_Pressed(2, 0));
}

TEST_F(InputTest, WheelFlagsLastOneStep) {
  WindowEvent wheel;
  wheel.kind = WindowEventKind::MouseWheel;
  // A negative amount counts as wheel down.
  wheel.wheelY = -120;
  Send(wheel);
  Step();
  EXPECT_TRUE(IO_Wheel_Down(0));
  EXPECT_FALSE(IO_Wheel_Up(0));
  Step();
  EXPECT_FALSE(IO_Wheel_Down(0));
}

TEST_F(InputTest, MouseButtonVariablesTakeButtonsOneToFiveOnly) {
  // Makes both variables 3, so a rejected value can be told from one that was stored or clamped.
  Send(MouseDown(3));
  Step();
  for (int value : {0, 6, -1}) {
    IO_SetMouseButton(0, value);
    IO_SetMouseLastButton(0, value);
    EXPECT_EQ(IO_GetMouseButton(0), 3) << value;
    EXPECT_EQ(IO_GetMouseLastButton(0), 3) << value;
  }
  IO_SetMouseButton(0, 5);
  EXPECT_EQ(IO_GetMouseButton(0), 5);
}

TEST_F(InputTest, ClearingTheInputLeavesDevicesOneToNine) {
  Send({Pointer(WindowEventKind::TouchDown, 4, 0, 0), MouseDown(1), KeyDown(A), CharEvent('k')});
  Step();
  ASSERT_TRUE(IO_Button_Down(1, 1));
  // Takes effect at once, without a step. The step further down shows that the cleared key and
  // text don't return.
  IO_Clear();
  EXPECT_FALSE(IO_Key_Down(A));
  EXPECT_FALSE(IO_Button_Down(1, 0));
  EXPECT_TRUE(IO_Button_Down(1, 1));
  EXPECT_STREQ(IO_GetKeyboardString(), "");
  Step();
  EXPECT_FALSE(IO_Key_Down(A));
  EXPECT_STREQ(IO_GetKeyboardString(), "");
}

// The input's start state comes back with the globals' start (a runner
// started again in this process): a left button held at the end of the last
// run no longer holds its touch record, so the mouse is device 0 again.
TEST_F(InputTest, TheGlobalsStartStateForgetsAButtonHeldInTheLastRun) {
  Send({MouseMove(3, 200), MouseDown(1, 3, 200), KeyDown(A), CharEvent('k')});
  Step();
  ASSERT_TRUE(IO_Button_Down(1, 0));
  // Release comes before the new start, and IO_Init follows both. The mouse move afterwards must
  // then land on device 0 with no active touch record.
  Input_StaticRelease();
  Input_StaticInit();
  IO_Init();
  Step();
  Send(MouseMove(60, 11));
  Step();
  EXPECT_FALSE(TouchRecord_IsActive(g_Touches[0]));
  EXPECT_FALSE(IO_Button_Down(1, 0));
  EXPECT_FALSE(IO_Key_Down(A));
  EXPECT_STREQ(IO_GetKeyboardString(), "");
  EXPECT_EQ(IO_GetMouseDeviceX(0), 60);
  EXPECT_EQ(IO_GetMouseDeviceY(0), 11);
}

// ---------------------------------------------------------------------------
// Mouse movement.

TEST_F(InputTest, TheDeltaIsTheMovementOfTheStep) {
  // Gives the next move a known starting point: from 50, 60 to 45, 70 the delta is -5, 10. A step
  // without movement brings it back to 0.
  Send(MouseMove(50, 60));
  Step();
  Send(MouseMove(45, 70));
  Step();
  EXPECT_EQ(MouseLock_GetDeltaX(), -5);
  EXPECT_EQ(MouseLock_GetDeltaY(), 10);
  Step();
  EXPECT_EQ(MouseLock_GetDeltaX(), 0);
}

TEST_F(InputTest, ALockedMouseSettlesForTenStepsThenMeasuresFromTheCentre) {
  Window_SetMouseLocked(true);
  // Sent once; the position is held through all the steps that follow, so only the settling count
  // changes the result.
  Send(MouseMove(400, 300));
  for (int i = 0; i < 10; ++i) {
    Step();
    EXPECT_EQ(MouseLock_GetDeltaX(), 0) << i;
    EXPECT_EQ(MouseLock_GetDeltaY(), 0) << i;
  }
  // The eleventh step is the first to measure, from the centre at 320, 240, giving 80 and 60.
  Step();
  EXPECT_EQ(MouseLock_GetDeltaX(), 400 - 320);
  EXPECT_EQ(MouseLock_GetDeltaY(), 300 - 240);
  // Unlocking starts the count-down again.
  Window_SetMouseLocked(false);
  // The counter is back at 10 as soon as the lock is released, with no step in between.
  EXPECT_EQ(g_IOState.lockSettleCounter, 10);
}

}  // namespace
}  // namespace inputtest

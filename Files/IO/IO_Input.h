// The input layer: keyboard, mouse and touch state (IO_Input.cpp), gamepads
// (IO/Gamepad_Class.h), touch gestures (IO/Gesture_Touch.h) and virtual keys
// (IO_VirtualKey.h).
#pragma once

#include <cstdint>

#include "IO/IO_Joystick.h"  // the legacy joystick pass and its refresh
#include "IO/IO_VirtualKey.h"

// ---------------------------------------------------------------------------
// The keyboard, mouse and touch state.
//
// The state exists twice. The window side (g_PendingInput, g_Touches,
// g_TouchDown) is written by the window's message handling whenever a message
// arrives; the game side (g_IOState) is what the event passes and the scripts
// read, and changes only in IO_Update, once per step, so it is stable between
// two steps. Everything is fixed-size and global: a step allocates nothing.

constexpr int kIO_KeyCount = 256;
constexpr int kIO_ButtonCount = 5;           // buttons 1..5: left, right, middle, extra 1, extra 2
constexpr int kIO_DeviceCount = 10;          // device 0 is the mouse; 0..9 take touch points
constexpr int kIO_MouseDeviceCount = kIO_DeviceCount;
constexpr int kIO_KeyboardStringMax = 1024;  // characters of the typed text

// One touch point. state: 0 free, kTouchState_Began when it went down,
// kTouchState_Moved on every later update; negative (bit 31) while active.
struct TouchRecord {
  int32_t state;
  int32_t x, y;       // window client position
  int32_t reserved;   // never written
  int32_t pointerId;  // 0 the mouse's left button, a screen pointer's id, -1 ended
};
constexpr int32_t kTouchState_Began = static_cast<int32_t>(0x80000003u);
constexpr int32_t kTouchState_Moved = static_cast<int32_t>(0x80000002u);
constexpr int kIO_TouchCount = 128;
inline bool TouchRecord_IsActive(const TouchRecord& t) { return t.state < 0; }

// The window side: written between steps by the IO_On* hooks and the window.
struct PendingInput {
  int32_t lastChar;
  uint32_t keyboardString[kIO_KeyboardStringMax + 1];  // length: g_KeyboardStringLength
  int32_t lastKey, currentKey;
  int32_t previousKey;  // the key that was current when the last key went down
  uint8_t keyDown[kIO_KeyCount], keyPressed[kIO_KeyCount], keyReleased[kIO_KeyCount];
  int32_t lastButton, currentButton;  // the mouse only
  uint8_t buttonDown[kIO_ButtonCount], buttonPressed[kIO_ButtonCount], buttonReleased[kIO_ButtonCount];
  uint8_t wheelUp, wheelDown;
  int32_t mouseX, mouseY;  // client position of the last mouse move
  int32_t previousTouchDown[kIO_DeviceCount];  // g_TouchDown as of the last step
  uint8_t initialSync;  // set at start, cleared by the first IO_TakePendingState
};

// The game side: what every reader sees during a step.
struct IOState {
  int32_t lastChar;
  uint32_t keyboardString[kIO_KeyboardStringMax + 1];  // terminated by 0
  int32_t lastKey, currentKey;
  uint8_t keyDown[kIO_KeyCount], keyPressed[kIO_KeyCount], keyReleased[kIO_KeyCount];
  // Set only by a loaded input playback; the any-key pass counts them.
  uint8_t anyKeyPressed, anyKeyReleased, anyKeyHeld;
  int32_t mouseX, mouseY;                  // client position of the mouse
  int32_t cursorScreenX, cursorScreenY;    // screen position, read each step
  int32_t deviceX[kIO_DeviceCount], deviceY[kIO_DeviceCount];
  int32_t lastButton[kIO_DeviceCount], currentButton[kIO_DeviceCount];
  // Indexed device * 5 + button - 1.
  uint8_t buttonDown[kIO_DeviceCount * kIO_ButtonCount];
  uint8_t buttonPressed[kIO_DeviceCount * kIO_ButtonCount];
  uint8_t buttonReleased[kIO_DeviceCount * kIO_ButtonCount];
  uint8_t wheelUp[kIO_DeviceCount], wheelDown[kIO_DeviceCount];
  int32_t mouseDeltaX, mouseDeltaY;        // movement in the last step
  int32_t previousMouseX, previousMouseY;  // mouse position at the end of the last step
  uint8_t mouseLocked;
  int32_t lockSettleCounter;  // steps left with no delta after a lock change
  int32_t keyMap[kIO_KeyCount];  // the code each incoming key code stands for
};

extern IOState g_IOState;
extern PendingInput g_PendingInput;
extern int32_t g_KeyboardStringLength;  // of both sides' keyboard string
extern TouchRecord g_Touches[kIO_TouchCount];
// A copy of g_Touches the main loop takes at the start of every pass; the
// virtual-key pass reads and consumes it.
extern TouchRecord g_TouchSnapshot[kIO_TouchCount];
// Bit 0: a touch of that device is down (window side). Bit 1: it went down
// since the last step, so a touch that goes down and up again between two
// steps is still reported as pressed and released in the next step.
extern int32_t g_TouchDown[kIO_DeviceCount];
// Sets or clears bit 0 of g_TouchDown[device], and bit 1 when it goes down.
void IO_SetTouchDown(int32_t device, bool down);

// Brings the window side over to the game side (one step of IO_Update).
void IO_TakePendingState();
// Puts the whole state, both sides, the touch table and the key map, back as
// it is at program start, the virtual-key table gone (for tests that run many
// games in one process).
void IO_ResetState();

// Key map: the code an incoming key code 0..255 acts as (others unchanged).
int32_t IO_GetKeyMap(int32_t code);
void IO_SetKeyMap(int32_t code, int32_t value);
void IO_ResetKeyMap();
// Clears down, pressed and released of one key 0..255 on both sides.
void IO_ClearKey(int32_t key);
// Clears button 1..5 of device 0..9 (device 0 also on the window side).
void IO_ClearMouseButton(int32_t button, int32_t device);

// Button queries of one device: button 0 asks "none of 1..5", -1 "any of
// 1..5", 1..5 that button; other buttons and devices answer false.
bool IO_CheckButtonDown(int32_t button, int32_t device);
bool IO_CheckButtonPressed(int32_t button, int32_t device);
bool IO_CheckButtonReleased(int32_t button, int32_t device);

// Questions to the system rather than to the step state (over the window).
bool IO_KeyDownDirect(int32_t key);  // the key held at this moment; 1: any of 8..254
void IO_InjectKey(int32_t key, bool down);  // a synthetic key event, seen at the next pump
bool IO_GetNumLock();
void IO_SetNumLock(bool on);

// Window positions of mouse devices 0 to 9 as of the last input update.
int32_t IO_GetMouseDeviceX(int32_t device);
int32_t IO_GetMouseDeviceY(int32_t device);
// Once per step before the update: the window side becomes the game side.
void IO_Update();

// ---------------------------------------------------------------------------
// The input state of the current step as the frame's event passes read it.

// Keyboard: key codes 0..255, held, pressed this step, released this step.
bool IO_Key_Down(int32_t key);
bool IO_Key_Pressed(int32_t key);
bool IO_Key_Released(int32_t key);
// The any-key flags that input playback records (clear otherwise).
bool IO_Key_AnyDownRecorded();
bool IO_Key_AnyPressedRecorded();
bool IO_Key_AnyReleasedRecorded();
// Mouse buttons 1..5 (left, right, middle, ...) of devices 0..9.
bool IO_Button_Down(int32_t button, int32_t device);
bool IO_Button_Pressed(int32_t button, int32_t device);
bool IO_Button_Released(int32_t button, int32_t device);
// The wheel turned this step.
bool IO_Wheel_Up(int32_t device);
bool IO_Wheel_Down(int32_t device);
// Per-step gesture recognition; fires the Gesture events itself.
void Gesture_ProcessTouches();

// The reads above as one table. The event passes read input only through
// IO_Reads(), which starts as the functions above (and the window's mouse in
// room coordinates); tests install a table of their own that plays a fake
// input state. This is a test seam, not a second input path: the game always
// runs on the default table.
struct IO_InputReads {
  bool (*KeyDown)(int32_t key);
  bool (*KeyPressed)(int32_t key);
  bool (*KeyReleased)(int32_t key);
  bool (*AnyDownRecorded)();
  bool (*AnyPressedRecorded)();
  bool (*AnyReleasedRecorded)();
  bool (*ButtonDown)(int32_t button, int32_t device);
  bool (*ButtonPressed)(int32_t button, int32_t device);
  bool (*ButtonReleased)(int32_t button, int32_t device);
  bool (*WheelUp)(int32_t device);
  bool (*WheelDown)(int32_t device);
  int32_t (*MouseRoomX)(int32_t device);
  int32_t (*MouseRoomY)(int32_t device);
};
IO_InputReads IO_DefaultReads();
const IO_InputReads& IO_Reads();
// Installs a copy of `reads`; null puts the default table back (tests only).
void IO_SetTestReads(const IO_InputReads* reads);

// Clears the keyboard (the typed text too) and device 0's buttons on both
// sides; devices 1..9 keep their state.
void IO_Clear();
void IO_Init();
void IO_Shutdown();
// The window's message handling calls these between steps; they write the
// window side only. Key codes go through the key map first.
void IO_OnKeyDown(int32_t virtualKey, uint32_t modifiers, bool repeat);
void IO_OnKeyUp(int32_t virtualKey, uint32_t modifiers);
void IO_OnChar(uint32_t character);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnWheelUp();
void IO_OnWheelDown();
// On every activation change: keys and device 0's buttons are forgotten (the
// typed text stays).
void IO_ResetKeyboard();
void IO_ResetMouseDevice(int32_t device);

// The locked mouse (window_mouse_set_locked): movement in the last step.
int32_t MouseLock_GetDeltaX();
int32_t MouseLock_GetDeltaY();
// After a lock change the next 10 steps report no movement while the cursor
// settles at the client area's centre.
void MouseLock_StartCountDown();

// Gamepads (IO/Gamepad_Class.h): the rescans on a device change, and the
// discovered events for a restarted game.
void Gamepad_XInputRescan();
void Gamepad_DirectInputRescan();
void Gamepad_PostDiscovered();
// Gestures (IO/Gesture_Touch.h): everything freed at shutdown; at a game's
// start and end the recorder and player go idle and the gesture lists and
// settings start afresh.
void Gesture_FreeAll();
void Input_StaticInit();
void Input_StaticRelease();

// The input values scripts read and set as built-in variables: the current
// and last mouse button of a device, the current and last key, the last
// character typed (UTF-8, one character) and the typed text (UTF-8).
int32_t IO_GetMouseButton(int32_t device);
void IO_SetMouseButton(int32_t device, int32_t button);
int32_t IO_GetMouseLastButton(int32_t device);
void IO_SetMouseLastButton(int32_t device, int32_t button);
int32_t IO_GetKeyboardKey();
void IO_SetKeyboardKey(int32_t key);
int32_t IO_GetKeyboardLastKey();
void IO_SetKeyboardLastKey(int32_t key);
const char* IO_GetKeyboardLastChar();
void IO_SetKeyboardLastChar(uint32_t character);
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);

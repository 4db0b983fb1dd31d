// The input layer: the record the window code writes, keyboard, mouse,
// touch, gamepads and virtual keys. The pending-input record is real
// (IO_Input.cpp); the rest stands in (IO_Stubs.cpp) until the input layer lands.
#pragma once

#include <cstdint>

#include "IO/IO_Joystick.h"  // the legacy joystick pass and its refresh

struct IO_TouchRecord {
  uint32_t state;     // 0 free, 0x80000003 pressed, 0x80000002 held
  int32_t x, y;
  int32_t unused;
  int32_t pointerId;  // -1 free
};
constexpr int kIO_TouchRecordCount = 128;
constexpr int kIO_MouseDeviceCount = 10;
constexpr uint32_t kTouch_Pressed = 0x80000003u;
constexpr uint32_t kTouch_Held = 0x80000002u;

// The input record the window code writes and the input update takes over.
struct IO_PendingInputRecord {
  int32_t mouseX, mouseY;
  IO_TouchRecord touches[kIO_TouchRecordCount];
  int32_t deviceX[kIO_MouseDeviceCount];
  int32_t deviceY[kIO_MouseDeviceCount];
  bool deviceButtonDown[kIO_MouseDeviceCount];
};
IO_PendingInputRecord* IO_GetPendingInput();

// Window positions of mouse devices 0 to 9 as of the last input update.
int32_t IO_GetMouseDeviceX(int32_t device);
int32_t IO_GetMouseDeviceY(int32_t device);
void IO_Update();

// ---------------------------------------------------------------------------
// The input state of the current step as the frame's event passes read it
// (stand-ins in IO_Stubs.cpp report nothing held until the input layer lands).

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

// Stand-ins.
void IO_Clear();
void IO_Init();
void IO_Shutdown();
void IO_OnKeyDown(int32_t virtualKey, uint32_t modifiers, bool repeat);
void IO_OnKeyUp(int32_t virtualKey, uint32_t modifiers);
void IO_OnChar(uint32_t character);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnWheelUp();
void IO_OnWheelDown();
void IO_ResetKeyboard();
void IO_ResetMouseDevice(int32_t device);
void Gamepad_XInputRescan();
void Gamepad_DirectInputRescan();
void Gamepad_PostDiscovered();
void VirtualKey_Draw();
void VirtualKey_ClearAll();

// The locked mouse (window_mouse_set_locked): movement since the last update.
int32_t MouseLock_GetDeltaX();
int32_t MouseLock_GetDeltaY();

// Starts the input code's count-down of 10 after a lock change.
void MouseLock_StartCountDown();
void Gesture_FreeAll();
void Input_StaticInit();           // recorder and player idle, gesture lists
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

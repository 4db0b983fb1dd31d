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

// Stand-ins for the IO calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "IO/IO_Input.h"

// Keyboard, mouse, gamepads and virtual keys: no state to keep or clear yet.
void IO_Clear() {}
void IO_Init() {}
void IO_Shutdown() {}
void IO_OnKeyDown(int32_t, uint32_t, bool) {}
void IO_OnKeyUp(int32_t, uint32_t) {}
void IO_OnChar(uint32_t) {}
void IO_OnMouseDown(int32_t, int32_t, int32_t) {}
void IO_OnMouseUp(int32_t, int32_t, int32_t) {}
void IO_OnWheelUp() {}
void IO_OnWheelDown() {}
void IO_ResetKeyboard() {}
void IO_ResetMouseDevice(int32_t) {}
void Gamepad_XInputRescan() {}
void Gamepad_DirectInputRescan() {}
void Gamepad_PostDiscovered() {}
void VirtualKey_Draw() {}
void VirtualKey_ClearAll() {}
void Gesture_FreeAll() {}
void Input_StaticInit() {}
void Input_StaticRelease() {}

// The locked mouse: no movement.
int32_t MouseLock_GetDeltaX() { return 0; }
int32_t MouseLock_GetDeltaY() { return 0; }
void MouseLock_StartCountDown() {}

// Input state of the step: nothing held, pressed, released or turned.
bool IO_Key_Down(int32_t) { return false; }
bool IO_Key_Pressed(int32_t) { return false; }
bool IO_Key_Released(int32_t) { return false; }
bool IO_Key_AnyDownRecorded() { return false; }
bool IO_Key_AnyPressedRecorded() { return false; }
bool IO_Key_AnyReleasedRecorded() { return false; }
bool IO_Button_Down(int32_t, int32_t) { return false; }
bool IO_Button_Pressed(int32_t, int32_t) { return false; }
bool IO_Button_Released(int32_t, int32_t) { return false; }
bool IO_Wheel_Up(int32_t) { return false; }
bool IO_Wheel_Down(int32_t) { return false; }
void Gesture_ProcessTouches() {}

// Input values: no button, no key, no text.
int32_t IO_GetMouseButton(int32_t) { return 0; }
void IO_SetMouseButton(int32_t, int32_t) {}
int32_t IO_GetMouseLastButton(int32_t) { return 0; }
void IO_SetMouseLastButton(int32_t, int32_t) {}
int32_t IO_GetKeyboardKey() { return 0; }
void IO_SetKeyboardKey(int32_t) {}
int32_t IO_GetKeyboardLastKey() { return 0; }
void IO_SetKeyboardLastKey(int32_t) {}
const char* IO_GetKeyboardLastChar() { return ""; }
void IO_SetKeyboardLastChar(uint32_t) {}
const char* IO_GetKeyboardString() { return ""; }
void IO_SetKeyboardString(const char*) {}

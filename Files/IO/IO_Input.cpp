// The keyboard, mouse and touch state (see IO_Input.h).
//
// Sections: the state; the window-side hooks; the step (IO_Update and
// IO_TakePendingState); clears and start-up; queries, key map and the system
// questions; the accessors behind the built-in variables; the event passes'
// read table.
#include "IO/IO_Input.h"

#include <cstring>

#include "Base/Base_CommandLine.h"
#include "Base/Base_EngineServices.h"
#include "Base/Base_UTF8.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "IO/Gamepad_Class.h"
#include "IO/IO_Record.h"
#include "Window/Window.h"

// ---------------------------------------------------------------------------
// The state.

IOState g_IOState;
PendingInput g_PendingInput;
int32_t g_KeyboardStringLength;
TouchRecord g_Touches[kIO_TouchCount];
TouchRecord g_TouchSnapshot[kIO_TouchCount];
int32_t g_TouchDown[kIO_DeviceCount];

namespace {

constexpr int kKeyLeftShift = 160;
constexpr int kKeyRightShift = 161;
constexpr int kKeyShift = 16;
constexpr int kLockSettleSteps = 10;

// The window side is brought over from the game side at the first step.
[[maybe_unused]] const bool s_stateReady = [] {
  IO_ResetState();
  return true;
}();

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }
int ButtonIndex(int32_t button, int32_t device) { return device * kIO_ButtonCount + button - 1; }

IWindowBackend* Backend() { return Window_GetBackend(); }

void TerminateString(uint32_t* text) { text[g_KeyboardStringLength] = 0; }

// The mouse's own touch record among records 0..9: pointer id 0 and active.
int FindMouseTouch() {
  for (int i = 0; i < kIO_DeviceCount; ++i) {
    if (g_Touches[i].pointerId == 0 && TouchRecord_IsActive(g_Touches[i])) return i;
  }
  return -1;
}

void ClearDeviceButtons(int32_t device) {
  for (int b = 1; b <= kIO_ButtonCount; ++b) {
    const int i = ButtonIndex(b, device);
    g_IOState.buttonDown[i] = g_IOState.buttonPressed[i] = g_IOState.buttonReleased[i] = 0;
  }
}

void ClearPendingMouse() {
  PendingInput& p = g_PendingInput;
  p.lastButton = p.currentButton = 0;
  std::memset(p.buttonDown, 0, sizeof p.buttonDown);
  std::memset(p.buttonPressed, 0, sizeof p.buttonPressed);
  std::memset(p.buttonReleased, 0, sizeof p.buttonReleased);
  p.wheelUp = p.wheelDown = 0;
}

void ClearKeyboardBothSides() {
  IOState& s = g_IOState;
  PendingInput& p = g_PendingInput;
  s.lastKey = s.currentKey = s.lastChar = 0;
  s.anyKeyPressed = s.anyKeyReleased = s.anyKeyHeld = 0;
  p.lastKey = p.currentKey = p.lastChar = 0;
  std::memset(s.keyDown, 0, sizeof s.keyDown);
  std::memset(s.keyPressed, 0, sizeof s.keyPressed);
  std::memset(s.keyReleased, 0, sizeof s.keyReleased);
  std::memset(p.keyDown, 0, sizeof p.keyDown);
  std::memset(p.keyPressed, 0, sizeof p.keyPressed);
  std::memset(p.keyReleased, 0, sizeof p.keyReleased);
}

}  // namespace

// ---------------------------------------------------------------------------
// The window-side hooks: called by the window's message handling between steps.

void IO_OnKeyDown(int32_t virtualKey, uint32_t, bool repeat) {
  const int32_t key = IO_GetKeyMap(virtualKey);
  if (!InRange(key, 0, kIO_KeyCount - 1)) return;
  PendingInput& p = g_PendingInput;
  p.previousKey = p.currentKey;
  p.currentKey = p.lastKey = key;
  if (!p.keyDown[key] && !repeat) p.keyPressed[key] = 1;
  p.keyDown[key] = 1;
}

void IO_OnKeyUp(int32_t virtualKey, uint32_t) {
  const int32_t key = IO_GetKeyMap(virtualKey);
  if (!InRange(key, 0, kIO_KeyCount - 1)) return;
  PendingInput& p = g_PendingInput;
  // Releasing the current key hands "current" back to the key held before it.
  if (p.currentKey == key) {
    const int32_t back = p.previousKey;
    p.currentKey = InRange(back, 0, kIO_KeyCount - 1) && back != key && p.keyDown[back] ? back : 0;
  }
  p.keyDown[key] = 0;
  p.keyReleased[key] = 1;
}

void IO_OnChar(uint32_t character) {
  Run_Services().DebugOverlay_OnChar(character);
  PendingInput& p = g_PendingInput;
  p.lastChar = static_cast<int32_t>(character);
  int32_t& length = g_KeyboardStringLength;
  // A full string starts again from its last character.
  if (length >= kIO_KeyboardStringMax - 1) {
    p.keyboardString[0] = p.keyboardString[length - 1];
    length = 1;
  }
  if (character == 8) {
    if (length > 0) --length;
  } else if (character >= 32) {
    p.keyboardString[length++] = character;
  }
  TerminateString(p.keyboardString);
}

void IO_OnMouseDown(int32_t button, int32_t x, int32_t y) {
  if (!InRange(button, 1, kIO_ButtonCount)) return;
  PendingInput& p = g_PendingInput;
  p.lastButton = p.currentButton = button;
  if (!p.buttonDown[button - 1]) p.buttonPressed[button - 1] = 1;
  p.buttonDown[button - 1] = 1;
  if (button != 1) return;
  // The left button is also a touch point, in the first free record of 0..9.
  for (int i = 0; i < kIO_DeviceCount; ++i) {
    TouchRecord& t = g_Touches[i];
    if (TouchRecord_IsActive(t)) continue;
    t.x = x;
    t.y = y;
    t.pointerId = 0;
    t.state = kTouchState_Began;
    IO_SetTouchDown(i, true);
    return;
  }
}

void IO_OnMouseUp(int32_t button, int32_t x, int32_t y) {
  if (!InRange(button, 1, kIO_ButtonCount)) return;
  PendingInput& p = g_PendingInput;
  p.currentButton = 0;
  // A press earlier in this step stays pending: the next step reports both.
  p.buttonDown[button - 1] = 0;
  p.buttonReleased[button - 1] = 1;
  if (button != 1) return;
  const int i = FindMouseTouch();
  if (i < 0) return;
  TouchRecord& t = g_Touches[i];
  t.x = x;
  t.y = y;
  t.pointerId = 0;
  t.state = 0;
  IO_SetTouchDown(i, false);
}

void IO_SetTouchDown(int32_t device, bool down) {
  if (!InRange(device, 0, kIO_DeviceCount - 1)) return;
  int32_t& flags = g_TouchDown[device];
  if (!down) {
    flags &= ~1;
  } else if (!(flags & 1)) {
    flags = 3;
  }
}

void IO_OnWheelUp() { g_PendingInput.wheelUp = 1; }
void IO_OnWheelDown() { g_PendingInput.wheelDown = 1; }

void IO_ResetKeyboard() { ClearKeyboardBothSides(); }

void IO_ResetMouseDevice(int32_t device) {
  if (!InRange(device, 0, kIO_DeviceCount - 1)) return;
  IOState& s = g_IOState;
  s.lastButton[device] = s.currentButton[device] = 0;
  ClearDeviceButtons(device);
  s.wheelUp[device] = s.wheelDown[device] = 0;
  if (device == 0) ClearPendingMouse();
}

// ---------------------------------------------------------------------------
// The step.

void IO_TakePendingState() {
  IOState& s = g_IOState;
  PendingInput& p = g_PendingInput;

  // The first step starts the window side from the game side, so whatever was
  // set before the first step (by start-up code) is not lost.
  if (p.initialSync) {
    p.lastChar = s.lastChar;
    std::memcpy(p.keyboardString, s.keyboardString, sizeof p.keyboardString);
    p.lastKey = s.lastKey;
    p.currentKey = s.currentKey;
    std::memcpy(p.keyDown, s.keyDown, sizeof p.keyDown);
    std::memcpy(p.keyPressed, s.keyPressed, sizeof p.keyPressed);
    std::memcpy(p.keyReleased, s.keyReleased, sizeof p.keyReleased);
    p.lastButton = s.lastButton[0];
    p.currentButton = s.currentButton[0];
    std::memcpy(p.buttonDown, s.buttonDown, sizeof p.buttonDown);
    std::memcpy(p.buttonPressed, s.buttonPressed, sizeof p.buttonPressed);
    std::memcpy(p.buttonReleased, s.buttonReleased, sizeof p.buttonReleased);
    p.wheelUp = s.wheelUp[0];
    p.wheelDown = s.wheelDown[0];
    p.initialSync = 0;
  }

  // Both shift keys arrive as key 16: the two side codes come from the
  // window's key table.
  IWindowBackend* window = Backend();
  for (int key : {kKeyLeftShift, kKeyRightShift}) {
    const bool held = window && window->IsKeyDown(key);
    if (held && p.keyDown[kKeyShift]) {
      p.keyDown[key] = 1;
      p.keyReleased[key] = 0;
      p.keyPressed[key] = s.keyDown[key] ? 0 : 1;
    } else {
      p.keyDown[key] = 0;
      p.keyPressed[key] = 0;
      p.keyReleased[key] = held != (s.keyDown[key] != 0) ? 1 : 0;
    }
  }

  s.lastChar = p.lastChar;
  std::memcpy(s.keyboardString, p.keyboardString, (g_KeyboardStringLength + 1) * sizeof(uint32_t));
  s.lastKey = p.lastKey;
  s.currentKey = p.currentKey;
  std::memcpy(s.keyDown, p.keyDown, sizeof s.keyDown);
  for (int k = 0; k < kIO_KeyCount; ++k) {
    s.keyPressed[k] |= p.keyPressed[k];
    s.keyReleased[k] |= p.keyReleased[k];
  }
  s.lastButton[0] = p.lastButton;
  s.currentButton[0] = p.currentButton;
  std::memcpy(s.buttonDown, p.buttonDown, sizeof p.buttonDown);
  s.wheelUp[0] = p.wheelUp;
  s.wheelDown[0] = p.wheelDown;

  if (window) window->GetGlobalMousePosition(&s.cursorScreenX, &s.cursorScreenY);
  s.mouseX = p.mouseX;
  s.mouseY = p.mouseY;

  // Which device the mouse is this step, and from which device on the touch
  // flags drive the left buttons.
  int mouseDevice = 0;
  int firstTouchDevice = 1;
  bool applyMouse = true;
  const int h = FindMouseTouch();
  if (h >= 0) {
    g_Touches[h].x = s.mouseX;
    g_Touches[h].y = s.mouseY;
    g_Touches[h].state = kTouchState_Moved;
    mouseDevice = h;
    firstTouchDevice = 0;
  } else if (TouchRecord_IsActive(g_Touches[0]) && g_Touches[0].pointerId != 0) {
    // A screen pointer holds device 0 and the mouse holds no touch record.
    applyMouse = false;
    firstTouchDevice = 0;
  }
  if (applyMouse) {
    s.deviceX[mouseDevice] = s.mouseX;
    s.deviceY[mouseDevice] = s.mouseY;
    for (int b = 1; b <= kIO_ButtonCount; ++b) {
      if (p.buttonPressed[b - 1]) s.buttonPressed[ButtonIndex(b, mouseDevice)] = 1;
      if (p.buttonReleased[b - 1]) s.buttonReleased[ButtonIndex(b, mouseDevice)] = 1;
    }
  }
  // Record 0 tapped since the last step (by a screen pointer, or by the mouse,
  // whose buttons already said so) leaves the mouse device 0, but the tap is
  // still its left button's.
  if (firstTouchDevice == 1 && g_TouchDown[0] == 2) {
    s.buttonPressed[ButtonIndex(1, 0)] = 1;
    s.buttonReleased[ButtonIndex(1, 0)] = 1;
  }
  for (int d = firstTouchDevice; d < kIO_DeviceCount; ++d) {
    const bool down = (g_TouchDown[d] & 1) != 0;
    const bool wasDown = (p.previousTouchDown[d] & 1) != 0;
    const bool wentDown = (g_TouchDown[d] & 2) != 0;
    const int left = ButtonIndex(1, d);
    s.buttonDown[left] = down ? 1 : 0;
    // A touch that went down and up since the last step is pressed and released.
    if (!wasDown && (down || wentDown)) s.buttonPressed[left] = 1;
    if (!down && (wasDown || wentDown)) s.buttonReleased[left] = 1;
  }

  for (int d = 0; d < kIO_DeviceCount; ++d) {
    p.previousTouchDown[d] = g_TouchDown[d] & 1;
    g_TouchDown[d] &= 1;
  }
  std::memset(p.keyPressed, 0, sizeof p.keyPressed);
  std::memset(p.keyReleased, 0, sizeof p.keyReleased);
  std::memset(p.buttonPressed, 0, sizeof p.buttonPressed);
  std::memset(p.buttonReleased, 0, sizeof p.buttonReleased);
  p.wheelUp = p.wheelDown = 0;
}

void IO_Update() {
  IOState& s = g_IOState;
  std::memset(s.keyPressed, 0, sizeof s.keyPressed);
  std::memset(s.keyReleased, 0, sizeof s.keyReleased);
  std::memset(s.buttonPressed, 0, sizeof s.buttonPressed);
  std::memset(s.buttonReleased, 0, sizeof s.buttonReleased);
  std::memset(s.wheelUp, 0, sizeof s.wheelUp);
  std::memset(s.wheelDown, 0, sizeof s.wheelDown);

  // A frame file being played back replaces the window's input for the whole
  // step (nothing is recorded while it plays).
  if (IO_FrameFile_PlayStep()) return;
  IO_TakePendingState();

  // The mouse's movement this step. A locked mouse is brought back to the
  // client area's centre each step and its delta measured from there; for the
  // first steps after a lock change the delta stays 0 while the cursor settles.
  s.mouseLocked = Run_Services().Window_GetMouseLocked() ? 1 : 0;
  if (s.mouseLocked) {
    const int32_t halfWidth = Run_Services().Window_GetClientWidth() / 2;
    const int32_t halfHeight = Run_Services().Window_GetClientHeight() / 2;
    if (s.lockSettleCounter > 0) {
      --s.lockSettleCounter;
      s.mouseDeltaX = s.mouseDeltaY = 0;
    } else {
      s.mouseDeltaX = s.mouseX - halfWidth;
      s.mouseDeltaY = s.mouseY - halfHeight;
    }
    Run_Services().Window_SetMousePos(halfWidth, halfHeight);
  } else {
    s.mouseDeltaX = s.mouseX - s.previousMouseX;
    s.mouseDeltaY = s.mouseY - s.previousMouseY;
  }
  s.previousMouseX = s.mouseX;
  s.previousMouseY = s.mouseY;

  Gamepad_Poll();
  // Screen rectangles acting as keys turn this pass's touch points into key
  // and button state.
  VirtualKey_Update();

  InputRecorder_Step();
  IO_FrameFile_RecordStep();
}

int32_t MouseLock_GetDeltaX() { return g_IOState.mouseDeltaX; }
int32_t MouseLock_GetDeltaY() { return g_IOState.mouseDeltaY; }
void MouseLock_StartCountDown() { g_IOState.lockSettleCounter = kLockSettleSteps; }

int32_t IO_GetMouseDeviceX(int32_t device) {
  return InRange(device, 0, kIO_DeviceCount - 1) ? g_IOState.deviceX[device] : 0;
}

int32_t IO_GetMouseDeviceY(int32_t device) {
  return InRange(device, 0, kIO_DeviceCount - 1) ? g_IOState.deviceY[device] : 0;
}

// ---------------------------------------------------------------------------
// Clears and start-up.

void IO_Clear() {
  IOState& s = g_IOState;
  PendingInput& p = g_PendingInput;
  g_KeyboardStringLength = 0;
  s.keyboardString[0] = 0;
  p.keyboardString[0] = 0;
  ClearKeyboardBothSides();
  s.lastButton[0] = s.currentButton[0] = 0;
  ClearDeviceButtons(0);
  s.wheelUp[0] = s.wheelDown[0] = 0;
  ClearPendingMouse();
}

void IO_ResetState() {
  g_IOState = IOState{};
  g_PendingInput = PendingInput{};
  g_PendingInput.initialSync = 1;
  g_KeyboardStringLength = 0;
  std::memset(g_Touches, 0, sizeof g_Touches);
  std::memset(g_TouchSnapshot, 0, sizeof g_TouchSnapshot);
  std::memset(g_TouchDown, 0, sizeof g_TouchDown);
  IO_ResetKeyMap();
  VirtualKey_FreeTable();
}

void IO_Init() {
  std::memset(g_TouchSnapshot, 0, sizeof g_TouchSnapshot);
  IO_Clear();
  IO_ResetKeyMap();
  VirtualKey_CreateTable();
  IO_FrameFile_Open(g_CommandLine.record, g_CommandLine.playback,
                    g_CommandLine.recordFile ? g_CommandLine.recordFile->c_str() : nullptr);
}

void IO_Shutdown() {
  Gamepad_Shutdown();
  IO_FrameFile_Close();
  InputRecorder_Reset();
  VirtualKey_FreeTable();
}

// ---------------------------------------------------------------------------
// Queries, key map and the system questions.

bool IO_Key_Down(int32_t key) { return InRange(key, 0, kIO_KeyCount - 1) && g_IOState.keyDown[key]; }
bool IO_Key_Pressed(int32_t key) { return InRange(key, 0, kIO_KeyCount - 1) && g_IOState.keyPressed[key]; }
bool IO_Key_Released(int32_t key) { return InRange(key, 0, kIO_KeyCount - 1) && g_IOState.keyReleased[key]; }
bool IO_Key_AnyDownRecorded() { return g_IOState.anyKeyHeld != 0; }
bool IO_Key_AnyPressedRecorded() { return g_IOState.anyKeyPressed != 0; }
bool IO_Key_AnyReleasedRecorded() { return g_IOState.anyKeyReleased != 0; }

namespace {
bool ButtonArgsValid(int32_t button, int32_t device) {
  return InRange(button, 1, kIO_ButtonCount) && InRange(device, 0, kIO_DeviceCount - 1);
}

// Button 0: none of 1..5 is set; -1: any is; 1..5: that one; others false.
bool CheckButton(const uint8_t* table, int32_t button, int32_t device) {
  if (!InRange(device, 0, kIO_DeviceCount - 1)) return false;
  if (button == 0 || button == -1) {
    bool any = false;
    for (int b = 1; b <= kIO_ButtonCount; ++b) any = any || table[ButtonIndex(b, device)];
    return button == 0 ? !any : any;
  }
  return InRange(button, 1, kIO_ButtonCount) && table[ButtonIndex(button, device)];
}
}  // namespace

bool IO_Button_Down(int32_t button, int32_t device) {
  return ButtonArgsValid(button, device) && g_IOState.buttonDown[ButtonIndex(button, device)];
}
bool IO_Button_Pressed(int32_t button, int32_t device) {
  return ButtonArgsValid(button, device) && g_IOState.buttonPressed[ButtonIndex(button, device)];
}
bool IO_Button_Released(int32_t button, int32_t device) {
  return ButtonArgsValid(button, device) && g_IOState.buttonReleased[ButtonIndex(button, device)];
}
bool IO_Wheel_Up(int32_t device) { return InRange(device, 0, kIO_DeviceCount - 1) && g_IOState.wheelUp[device]; }
bool IO_Wheel_Down(int32_t device) {
  return InRange(device, 0, kIO_DeviceCount - 1) && g_IOState.wheelDown[device];
}

bool IO_CheckButtonDown(int32_t button, int32_t device) { return CheckButton(g_IOState.buttonDown, button, device); }
bool IO_CheckButtonPressed(int32_t button, int32_t device) {
  return CheckButton(g_IOState.buttonPressed, button, device);
}
bool IO_CheckButtonReleased(int32_t button, int32_t device) {
  return CheckButton(g_IOState.buttonReleased, button, device);
}

int32_t IO_GetKeyMap(int32_t code) { return InRange(code, 0, kIO_KeyCount - 1) ? g_IOState.keyMap[code] : code; }

void IO_SetKeyMap(int32_t code, int32_t value) {
  if (InRange(code, 0, kIO_KeyCount - 1)) g_IOState.keyMap[code] = value;
}

void IO_ResetKeyMap() {
  for (int i = 0; i < kIO_KeyCount; ++i) g_IOState.keyMap[i] = i;
}

void IO_ClearKey(int32_t key) {
  if (!InRange(key, 0, kIO_KeyCount - 1)) return;
  g_IOState.keyDown[key] = g_IOState.keyPressed[key] = g_IOState.keyReleased[key] = 0;
  g_PendingInput.keyDown[key] = g_PendingInput.keyPressed[key] = g_PendingInput.keyReleased[key] = 0;
}

void IO_ClearMouseButton(int32_t button, int32_t device) {
  if (!ButtonArgsValid(button, device)) return;
  const int i = ButtonIndex(button, device);
  g_IOState.buttonDown[i] = g_IOState.buttonPressed[i] = g_IOState.buttonReleased[i] = 0;
  if (device == 0) {
    g_PendingInput.buttonDown[button - 1] = 0;
    g_PendingInput.buttonPressed[button - 1] = 0;
    g_PendingInput.buttonReleased[button - 1] = 0;
  }
}

bool IO_KeyDownDirect(int32_t key) {
  IWindowBackend* window = Backend();
  if (!window) return false;
  if (key == 1) {
    for (int k = 8; k <= 254; ++k) {
      if (window->IsKeyDown(k)) return true;
    }
    return false;
  }
  return InRange(key, 2, kIO_KeyCount - 1) && window->IsKeyDown(key);
}

void IO_InjectKey(int32_t key, bool down) {
  if (!InRange(key, 1, kIO_KeyCount - 1)) return;
  if (IWindowBackend* window = Backend()) window->PostKeyEvent(key, down);
}

// On while toggled on and not held at this moment (the key's state is then
// "positive").
bool IO_GetNumLock() {
  IWindowBackend* window = Backend();
  return window && window->IsNumLockOn() && !window->IsKeyDown(VK_NUMLOCK);
}

void IO_SetNumLock(bool on) {
  if (IO_GetNumLock() == on) return;
  IO_InjectKey(VK_NUMLOCK, true);
  IO_InjectKey(VK_NUMLOCK, false);
}

// ---------------------------------------------------------------------------
// The accessors behind the built-in variables.

int32_t IO_GetMouseButton(int32_t device) {
  return InRange(device, 0, kIO_DeviceCount - 1) ? g_IOState.currentButton[device] : 0;
}

void IO_SetMouseButton(int32_t device, int32_t button) {
  if (InRange(device, 0, kIO_DeviceCount - 1) && InRange(button, 1, kIO_ButtonCount)) {
    g_IOState.currentButton[device] = button;
  }
}

int32_t IO_GetMouseLastButton(int32_t device) {
  return InRange(device, 0, kIO_DeviceCount - 1) ? g_IOState.lastButton[device] : 0;
}

void IO_SetMouseLastButton(int32_t device, int32_t button) {
  if (InRange(device, 0, kIO_DeviceCount - 1) && InRange(button, 1, kIO_ButtonCount)) {
    g_IOState.lastButton[device] = button;
  }
}

int32_t IO_GetKeyboardKey() { return g_IOState.currentKey; }

// The game side only: the next step takes the window side's key again.
void IO_SetKeyboardKey(int32_t key) {
  if (InRange(key, 0, kIO_KeyCount - 1)) g_IOState.currentKey = key;
}

int32_t IO_GetKeyboardLastKey() { return g_IOState.lastKey; }

void IO_SetKeyboardLastKey(int32_t key) {
  g_IOState.lastKey = key;
  g_PendingInput.lastKey = key;
  g_PendingInput.currentKey = 0;
}

const char* IO_GetKeyboardLastChar() {
  static char text[8];
  char* cursor = text;
  if (g_IOState.lastChar != 0) UTF8_WriteChar(&cursor, static_cast<uint32_t>(g_IOState.lastChar));
  *cursor = 0;
  return text;
}

void IO_SetKeyboardLastChar(uint32_t character) {
  g_IOState.lastChar = static_cast<int32_t>(character);
  g_PendingInput.lastChar = static_cast<int32_t>(character);
}

const char* IO_GetKeyboardString() {
  static char text[kIO_KeyboardStringMax * 4 + 1];
  char* cursor = text;
  for (const uint32_t* c = g_IOState.keyboardString; *c != 0; ++c) UTF8_WriteChar(&cursor, *c);
  *cursor = 0;
  return text;
}

void IO_SetKeyboardString(const char* text) {
  int32_t length = 0;
  if (text) {
    const char* cursor = text;
    while (length < kIO_KeyboardStringMax) {
      const uint32_t c = UTF8_ReadChar(&cursor);
      if (c == 0) break;
      g_IOState.keyboardString[length++] = c;
    }
  }
  g_KeyboardStringLength = length;
  TerminateString(g_IOState.keyboardString);
  std::memcpy(g_PendingInput.keyboardString, g_IOState.keyboardString, (length + 1) * sizeof(uint32_t));
}

// ---------------------------------------------------------------------------
// The event passes' read table.

namespace {

IO_InputReads& CurrentReads() {
  static IO_InputReads s_reads = IO_DefaultReads();
  return s_reads;
}

}  // namespace

IO_InputReads IO_DefaultReads() {
  IO_InputReads r{};
  r.KeyDown = IO_Key_Down;
  r.KeyPressed = IO_Key_Pressed;
  r.KeyReleased = IO_Key_Released;
  r.AnyDownRecorded = IO_Key_AnyDownRecorded;
  r.AnyPressedRecorded = IO_Key_AnyPressedRecorded;
  r.AnyReleasedRecorded = IO_Key_AnyReleasedRecorded;
  r.ButtonDown = IO_Button_Down;
  r.ButtonPressed = IO_Button_Pressed;
  r.ButtonReleased = IO_Button_Released;
  r.WheelUp = IO_Wheel_Up;
  r.WheelDown = IO_Wheel_Down;
  r.MouseRoomX = [](int32_t device) { return Run_Services().Mouse_GetRoomX(device); };
  r.MouseRoomY = [](int32_t device) { return Run_Services().Mouse_GetRoomY(device); };
  return r;
}

const IO_InputReads& IO_Reads() { return CurrentReads(); }

void IO_SetTestReads(const IO_InputReads* reads) { CurrentReads() = reads ? *reads : IO_DefaultReads(); }

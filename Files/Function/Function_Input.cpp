// The keyboard and mouse built-ins over the step's input state (IO_Input.h).
#include "Function/Function_Input.h"

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Builtin.h"
#include "IO/IO_Input.h"
#include "Base/Base_EngineServices.h"

namespace {

bool s_doubleClickEnabled = false;  // kept for device_mouse_dbclick_enable; nothing reads it

// Scripts get truth values as the numbers 1.0 and 0.0.
void SetFlag(RValue* result, bool value) { RValue_SetReal(result, value ? 1.0 : 0.0); }

// Key 0 asks "no key", 1 "any key" (both over all 256 entries, 0 and 1
// included), 2..255 one key; other codes are never set.
bool CheckKey(const uint8_t* table, int32_t key) {
  // Both special codes share one scan: with a single key set in the table, code 1 gives true and
  // code 0 false; with none set it is the reverse.
  if (key == 0 || key == 1) {
    bool any = false;
    for (int k = 0; k < kIO_KeyCount; ++k) any = any || table[k];
    return key == 0 ? !any : any;
  }
  // The range test stands before the lookup, so a code such as -5 or 300 gives false instead of
  // reading outside the table.
  return key >= 2 && key < kIO_KeyCount && table[key];
}

// The clearing built-ins first take in what the window has queued, so that a
// key or button already on its way cannot come back at the next step.
void PumpMessages() {
  // The hook is optional; without one, the clearing goes ahead on the state as it is.
  if (Run_Services().ProcessMessages) Run_Services().ProcessMessages();
}

// This and the next two differ only in the table they ask: keys held, keys that went down, or keys
// that went up. The special codes 0 and 1 work in all three.
void F_KeyboardCheck(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetFlag(result, CheckKey(g_IOState.keyDown, Arg_GetInt32(args, 0)));
}

void F_KeyboardCheckPressed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetFlag(result, CheckKey(g_IOState.keyPressed, Arg_GetInt32(args, 0)));
}

void F_KeyboardCheckReleased(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetFlag(result, CheckKey(g_IOState.keyReleased, Arg_GetInt32(args, 0)));
}

// Asks IO_KeyDownDirect instead of the step's key table, and so bypasses CheckKey and its meaning
// for codes 0 and 1.
void F_KeyboardCheckDirect(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetFlag(result, IO_KeyDownDirect(Arg_GetInt32(args, 0)));
}

// Injects the key as down; nothing here lets it go again, so a script pairs it with
// keyboard_key_release, which injects the same key as up.
void F_KeyboardKeyPress(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IO_InjectKey(Arg_GetInt32(args, 0), true);
}

void F_KeyboardKeyRelease(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IO_InjectKey(Arg_GetInt32(args, 0), false);
}

void F_KeyboardGetNumlock(BUILTIN_PARAMS) { SetFlag(result, IO_GetNumLock()); }

void F_KeyboardSetNumlock(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IO_SetNumLock(Arg_GetBool(args, 0));
}

void F_KeyboardSetMap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Read into a local first, because C++ does not fix the order in which two arguments of one call
  // are evaluated.
  const int32_t key = Arg_GetInt32(args, 0);
  IO_SetKeyMap(key, Arg_GetInt32(args, 1));
}

void F_KeyboardGetMap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, IO_GetKeyMap(Arg_GetInt32(args, 0)));
}

void F_KeyboardUnsetMap(BUILTIN_PARAMS) { IO_ResetKeyMap(); }

void F_KeyboardClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t key = Arg_GetInt32(args, 0);
  // Pumping must come before the clear: a press still queued would otherwise be taken in
  // afterwards and show up as new.
  PumpMessages();
  IO_ClearKey(key);
}

void F_MouseCheckButton(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetFlag(result, IO_CheckButtonDown(Arg_GetInt32(args, 0), 0));
}

void F_MouseCheckButtonPressed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetFlag(result, IO_CheckButtonPressed(Arg_GetInt32(args, 0), 0));
}

void F_MouseCheckButtonReleased(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetFlag(result, IO_CheckButtonReleased(Arg_GetInt32(args, 0), 0));
}

void F_MouseWheelUp(BUILTIN_PARAMS) { SetFlag(result, IO_Wheel_Up(0)); }
void F_MouseWheelDown(BUILTIN_PARAMS) { SetFlag(result, IO_Wheel_Down(0)); }

// -1 clears buttons 1 to 5 of the mouse; other values outside 1..5 do nothing.
void F_MouseClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t button = Arg_GetInt32(args, 0);
  PumpMessages();
  // The loop makes -1 the "all buttons" code; any other value is passed on as it is, and
  // IO_ClearMouseButton deals with its range.
  if (button == -1) {
    for (int32_t b = 1; b <= kIO_ButtonCount; ++b) IO_ClearMouseButton(b, 0);
  } else {
    IO_ClearMouseButton(button, 0);
  }
}

void F_IoClear(BUILTIN_PARAMS) {
  // Same order as in the single-key clear: queued input is taken in first, then everything is
  // wiped together.
  PumpMessages();
  IO_Clear();
}

void F_DeviceMouseDbclickEnable(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  s_doubleClickEnabled = Arg_GetBool(args, 0);
}

// No browser and no on-screen keyboard on this platform.
void F_Nothing(BUILTIN_PARAMS) {}

}  // namespace

// Each row gives the script name, the function and its argument count. For functions that use
// BUILTIN_ARGS, the count must agree with the number given there. The F_Nothing rows keep their
// names callable on this platform while doing nothing and leaving the result untouched, whatever
// their argument count.
static const BuiltinFunctionEntry kKeyboardMouseBuiltins[] = {
    {"keyboard_check", F_KeyboardCheck, 1},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
    {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_clear", F_KeyboardClear, 1},
    {"mouse_check_button", F_MouseCheckButton, 1},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IoClear, 0},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 1},
    {"browser_input_capture", F_Nothing, 1},
    {"keyboard_virtual_show", F_Nothing, 4},
    {"keyboard_virtual_hide", F_Nothing, 0},
    {"keyboard_virtual_status", F_Nothing, 0},
    {"keyboard_virtual_height", F_Nothing, 0},
};

void Input_RegisterKeyboardMouseFunctions() { Function_AddTable(kKeyboardMouseBuiltins); }

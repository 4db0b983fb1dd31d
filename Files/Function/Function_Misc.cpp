// Registration of the miscellaneous family, in the family's fixed order: the
// event built-ins, external_define / external_call / external_free (left out
// when native calls are switched off), window_handle and window_device, the
// debug messages and overlay, debug_get_callstack, the gif built-ins,
// alarm_set and alarm_get, the variable and struct reflection built-ins, the
// collector built-ins, the clipboard, the date built-ins, game_set_speed and
// game_get_speed, then the extension queries.
#include "Function/Function_Misc.h"

#include "Code/Code_Runtime.h"
#include "Function/Function_Date.h"
#include "Function/Function_Debug.h"
#include "Function/Function_Event.h"
#include "Function/Function_Extension.h"
#include "Function/Function_Reflection.h"
#include "Function/Function_Window.h"
#include "Graphics/Graphics_Gif.h"

void Misc_RegisterFunctions(bool noExternalCalls) {
  Event_RegisterFunctions();
  if (!noExternalCalls) External_RegisterFunctions();
  WindowHandle_RegisterFunctions();
  DebugMessage_RegisterFunctions();
  Runtime_RegisterFunctions();  // debug_get_callstack
  Gif_RegisterFunctions();
  Alarm_RegisterFunctions();
  Reflection_RegisterFunctions();
  GCBuiltins_RegisterFunctions();
  Clipboard_RegisterFunctions();
  Date_RegisterFunctions();
  GameSpeed_RegisterFunctions();
  Extension_RegisterFunctions();
}

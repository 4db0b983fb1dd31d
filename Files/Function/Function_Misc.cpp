// Registration of the miscellaneous family. The family's order is: the event
// built-ins, external_define / external_call / external_free (left out when
// native calls are switched off), window_handle and window_device, the debug
// messages and overlay, debug_get_callstack, the gif built-ins, alarm_set and
// alarm_get, the variable and struct reflection built-ins, the collector
// built-ins, the clipboard, the date built-ins, game_set_speed and
// game_get_speed, then the extension queries. Each group is registered here at
// its place once its bodies exist; the date built-ins are the first.
#include "Function/Function_Misc.h"

#include "Function/Function_Date.h"

void Misc_RegisterFunctions([[maybe_unused]] bool noExternalCalls) {
  Date_RegisterFunctions();
}

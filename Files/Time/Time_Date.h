// The scripts' time zone and the present moment in it. The date built-ins
// (Function/Function_Date.h) read and write calendar fields in this zone, and
// the current_* built-in variables read the present moment through it.
#pragma once

#include <ctime>

// True: calendar fields in local time (script value 0); false: UTC (1).
extern bool Date_TimezoneLocal;

// Calendar fields of the present moment (whole seconds) in the current zone,
// in a per-thread record valid until the next call on the thread.
struct tm* Date_GetCurrentTime();

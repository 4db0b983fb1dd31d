// The scripts' time zone and the present moment in it (see Time_Date.h).
#include "Time/Time_Date.h"

bool Date_TimezoneLocal = true;

struct tm* Date_GetCurrentTime() {
  static thread_local struct tm fields;
  const time_t now = time(nullptr);
  if (Date_TimezoneLocal) {
    localtime_r(&now, &fields);
  } else {
    gmtime_r(&now, &fields);
  }
  return &fields;
}

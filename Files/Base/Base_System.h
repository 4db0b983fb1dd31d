// What the runner tells games about the system it runs on.
#pragma once

#include <cstdint>

// The platform games see in os_type and reports name: 0, the desktop target
// games are written for (this runner maps its services onto that target).
inline int32_t OS_GetType() { return 0; }

// What the runner tells games about the system it runs on.
#pragma once

#include <cstdint>
#include <string>

// The platform games see in os_type and reports name: 0, the desktop target
// games are written for (this runner maps its services onto that target).
inline int32_t OS_GetType() { return 0; }

// major * 65536 + minor of a kernel release text ("6.1.0-13-amd64" gives
// 393217); -1 when it does not start with "<major>.<minor>".
double Platform_ParseKernelVersion(const char* release);

// The executable's full path (asked of the file system once, then kept).
const std::string& Platform_GetExecutablePath();

// Moved to Debug/Debug_ProfilerScope.h; this forwarding header goes once every caller includes the new path.
#pragma once
#include "Debug/Debug_ProfilerScope.h"

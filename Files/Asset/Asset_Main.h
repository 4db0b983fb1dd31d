// Asset names by index and kind.
// Stand-ins (Asset_Stubs.cpp) until the asset tables land.
#pragma once

#include <cstdint>

// Asset name by index and kind (resources); null when there is none.
const char* Asset_GetName(int32_t index, int32_t kind);

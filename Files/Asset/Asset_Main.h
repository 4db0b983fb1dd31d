// Asset names by index and kind.
#pragma once

#include <cstdint>

// Asset name by index and kind (resources); null when there is none.
const char* Asset_GetName(int32_t index, int32_t kind);

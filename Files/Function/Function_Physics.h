// The physics built-ins (Function_Physics.cpp) and the instance resolution
// their joint family shares.
#pragma once

#include <cstdint>

class CInstance;

// -1 self, -2 other, an id of 100000 and up that instance, any other value an
// object index whose first own instance is taken (children not looked at); no
// flag is tested. Null when nothing matches.
CInstance* Physics_FindInstance(int32_t value, CInstance* self, CInstance* other);

// The global struct that holds the game's global variables.
#pragma once

#include <cstdint>

// The global object: the method prototype, the global struct with `slots`
// slots, its "@@ObjectContainer@@" and, with the collector on, its root
// entry and the collector thread. The struct is remembered as a root of every
// collection: without it nothing the engine keeps (instances, layers) has a
// root and the collector frees it under the running game.
void Variable_Global_CreateObject(int32_t slots);

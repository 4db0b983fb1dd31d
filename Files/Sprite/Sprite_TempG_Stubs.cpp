// Temporary definitions of the event calls the sprites use, until their own
// definitions land; this file goes then.
#include "Sprite/Sprite_Internal.h"

void* CreateAsyncEventWithDSMap(int32_t, int32_t) { return nullptr; }

// Stand-ins for the Sprite calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sprite/Sprite_Class.h"

// Messages: none are queued.
void Sprite_DispatchMessageEvents() {}
void Sprite_ResetMessageQueue() {}
void Sprites_StaticRelease() {}

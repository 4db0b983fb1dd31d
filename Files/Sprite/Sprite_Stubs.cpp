// Stand-ins for the Sprite calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sprite/Sprite_Class.h"

void Sprites_StaticRelease() {}

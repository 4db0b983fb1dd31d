// Temporary definitions of state that room drawing owns, until it lands.
#include "Graphics/Graphics_Draw.h"

CullRect g_CurrentViewRect;

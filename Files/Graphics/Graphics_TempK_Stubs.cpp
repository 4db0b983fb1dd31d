// Temporary definitions of state that room drawing owns, until it lands.
#include "Graphics/Graphics_Layers.h"

LayerViewRect g_CurrentViewRect;

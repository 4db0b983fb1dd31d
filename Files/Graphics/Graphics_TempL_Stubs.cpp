// Temporary stand-ins for layer drawing until it lands: no layer is drawn
// and no draw event runs.
#include "Graphics/Graphics_Layers.h"

void DrawLayers(const LayerViewRect&) {}
void HandleDrawEvent(const LayerViewRect&, int32_t, int32_t) {}
bool HandlePreDrawEvent(const LayerViewRect&, int32_t, int32_t, bool) { return false; }

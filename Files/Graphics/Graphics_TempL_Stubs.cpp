// Temporary stand-ins for layer drawing and game shader use until their
// owners land: no layer is drawn, no event runs, no game shader is used.
#include "Graphics/Graphics_Layers.h"

class CShader;

void DrawLayers(const LayerViewRect&) {}
void HandleDrawEvent(const LayerViewRect&, int32_t, int32_t) {}
bool HandlePreDrawEvent(const LayerViewRect&, int32_t, int32_t, bool) { return false; }

CShader* g_PendingShader = nullptr;
void Shader_SetPending(CShader*) {}
void Shader_ApplyCurrent() {}

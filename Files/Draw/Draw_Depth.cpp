// The current draw depth (see Draw_Depth.h).
#include "Draw/Draw_Depth.h"

namespace {
// Shapes copy this into their vertices as they are written, so a change leaves earlier ones alone.
float s_drawDepth = 0;
}

// NaN fails both comparisons and comes back unchanged.
float ClampDepth(float depth) { return depth < -16000.0f ? -16000.0f : (depth > 16000.0f ? 16000.0f : depth); }

void Graphics_SetDrawDepth(float depth) { s_drawDepth = ClampDepth(depth); }
void Graphics_SetDrawDepthUnclamped(float depth) { s_drawDepth = depth; }
float Graphics_GetDrawDepth() { return s_drawDepth; }

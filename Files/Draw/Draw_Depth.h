// The renderer's current draw depth, kept here until the renderer lands.
#pragma once

// A depth clamped to [-16000, 16000], the range of draw depths.
float ClampDepth(float depth);
// Sets the current draw depth, clamped as ClampDepth does.
void Graphics_SetDrawDepth(float depth);
// Sets it as given, without the clamp (gpu_set_depth).
void Graphics_SetDrawDepthUnclamped(float depth);
float Graphics_GetDrawDepth();

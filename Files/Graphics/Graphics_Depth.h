// The renderer's current draw depth, kept here until the renderer lands.
#pragma once

// Sets the current draw depth, clamped to [-16000, 16000].
void Graphics_SetDrawDepth(float depth);
float Graphics_GetDrawDepth();

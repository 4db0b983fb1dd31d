// The game data's three distance-field text shaders (plain, effect and blur),
// found by name by the runner after loading and switched around each text
// pass of a distance-field font. GLSL 330 for the OpenGL back end.
//
// The field is read from the glyph texture's alpha: 0.5 on the outline, more
// inside. The uniforms are the thresholds and colours the runner computes
// from a font's effect settings:
//   effect: cv_SDF_DrawGlow, cv_SDF_Glow_MinMax (vec2), cv_SDF_Glow_Col,
//           cv_SDF_DrawOutline, cv_SDF_Outline_Thresh, cv_SDF_Outline_Col,
//           cv_SDF_Core_Thresh, cv_SDF_Core_Col (colours vec4 0 .. 1);
//   blur:   cv_SDF_Blur_MinMax (vec2), cv_SDF_Blur_Col.
#pragma once

#include "DataFile/ShaderChunk.h"

// Appends the three shaders under their runner names.
void addSDFShaders(ShaderChunkFields& fields);

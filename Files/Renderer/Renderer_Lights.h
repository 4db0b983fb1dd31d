// The eight fixed lights of 3D drawing, the ambient colour and the lighting
// switch, as the light built-ins define them.
//
// The state is kept twice. The script copy holds what the built-ins read
// back and what game shaders receive in their built-in light uniforms: a
// directional light's direction negated with 1 as fourth value, a point
// light's position and range, colours as floats, the ambient colour packed as
// it was given. The shader copy (GRLightSet, Renderer_StateObjects.h) holds what
// the lit built-in shader's constant buffer is built from: the direction as
// given (normalised), the ambient colour opaque. Every change of the shader
// copy marks the lights dirty, so the next draw rebuilds that buffer.
//
// Defining a light never enables it and enabling never redefines it. Nothing
// resets the lights between rooms. Main thread only.
#pragma once

#include <cstdint>

constexpr int kLightCount = 8;

struct ScriptLight {
  float enabled = 0.0f;  // 0 or 1
  int32_t kind = 0;      // 0 directional, 1 point
  float direction[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // directional: -n, 1; point: zeros
  float posRange[4] = {0.0f, 0.0f, 0.0f, 0.0f};   // point: x, y, z, range; directional: zeros
  float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};     // red, green, blue, alpha (each byte / 255)
};
struct ScriptLightSet {
  ScriptLight lights[kLightCount];
  uint8_t lighting = 0;           // draw_set_lighting's flag
  uint32_t ambient = 0xFFFFFFFFu;  // as last defined
};
const ScriptLightSet& Lights_GetScriptCopy();

// Both copies, the ambient colours and the lighting flag to their start
// values (for tests; the game never resets its lights).
void Lights_Reset();

// The built-ins' operations on both copies. The index setters return false
// (nothing changed) for an index outside 0..7.
bool Lights_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour);
bool Lights_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour);
bool Lights_Enable(int32_t index, bool on);
void Lights_DefineAmbient(uint32_t colour);
// The flag that draw_get_lighting reads, and render state 21.
void Lights_SetLighting(bool on);
// A light's colour packed 0xAABBGGRR from its float channels (each truncated
// after x 255); 0 for an index outside 0..7.
uint32_t Lights_GetPackedColour(int32_t index);

// Shader-copy writers: each ignores an index outside 0..7 and marks the
// lights dirty. A directional light keeps the range a point light left.
void Light_SetDirectional(int32_t index, float nx, float ny, float nz, uint32_t colour);
void Light_SetPoint(int32_t index, float x, float y, float z, float range, uint32_t colour);
void Light_SetEnabled(int32_t index, uint8_t enabled);
void Light_SetAmbient(uint32_t colour);

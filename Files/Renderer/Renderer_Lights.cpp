// The lights' script copy and shader copy (see Renderer_Lights.h).
#include "Renderer/Renderer_Lights.h"

#include <cmath>

#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_StateObjects.h"

namespace {

// Keeps the script copy and the shader copy of the lights in step. A Lights_ definer writes
// s_scriptLights and then hands the same values to its Light_ writer, which fills the set from
// GR_GetLightSet() and marks the lights dirty. Calling a Light_ writer directly changes the shader
// copy alone, so Lights_GetPackedColour would go on returning the old script colour. The lighting
// switch goes through GR_SetLighting instead.
ScriptLightSet s_scriptLights;

// The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
// rejects both ends of the range.
bool LightIndexValid(int32_t index) { return uint32_t(index) < uint32_t(kLightCount); }

// Channel 0 is the lowest byte: 0x0000FF80 gives 128 / 255, about 0.502, for channel 0 and 1.0 for
// channel 1.
float LightChannel(uint32_t colour, int channel) { return float((colour >> (8 * channel)) & 0xFFu) / 255.0f; }

// Red, green, blue of a packed colour and an opaque alpha.
void LightOpaqueColour(uint32_t colour, float out[4]) {
  for (int c = 0; c < 3; ++c) out[c] = LightChannel(colour, c);
  out[3] = 1.0f;
}

void LightSetShaderColour(GRLight& light, uint32_t colour) {
  float rgba[4];
  LightOpaqueColour(colour, rgba);
  light.r = rgba[0];
  light.g = rgba[1];
  light.b = rgba[2];
  light.a = rgba[3];
}

}  // namespace

const ScriptLightSet& Lights_GetScriptCopy() { return s_scriptLights; }

void Lights_Reset() {
  s_scriptLights = ScriptLightSet{};
  GR_GetLightSet() = GRLightSet{};
  StateManager::MarkDirty(kDirty_Lights);
}

bool Lights_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour) {
  if (!LightIndexValid(index)) return false;
  // A zero direction stays zero rather than dividing by zero: the light then
  // lights nothing instead of filling the lit shader with NaNs.
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  float nx = 0.0f, ny = 0.0f, nz = 0.0f;
  if (length > 0.0f) {
    nx = dx / length;
    ny = dy / length;
    nz = dz / length;
  }
  ScriptLight& light = s_scriptLights.lights[index];
  light.kind = 0;
  // The two copies hold opposite signs: a given (0, 3, 4) has length 5, so the script copy gets
  // (0, -0.6, -0.8, 1) and Light_SetDirectional below gets (0, 0.6, 0.8).
  const float direction[4] = {-nx, -ny, -nz, 1.0f};
  for (int i = 0; i < 4; ++i) {
    light.direction[i] = direction[i];
    light.posRange[i] = 0.0f;
  }
  LightOpaqueColour(colour, light.colour);
  Light_SetDirectional(index, nx, ny, nz, colour);
  return true;
}

bool Lights_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour) {
  if (!LightIndexValid(index)) return false;
  ScriptLight& light = s_scriptLights.lights[index];
  light.kind = 1;
  const float posRange[4] = {x, y, z, range};
  for (int i = 0; i < 4; ++i) {
    // Clearing the direction keeps a slot that was directional before from showing its old vector
    // beside kind 1.
    light.direction[i] = 0.0f;
    light.posRange[i] = posRange[i];
  }
  LightOpaqueColour(colour, light.colour);
  Light_SetPoint(index, x, y, z, range, colour);
  return true;
}

bool Lights_Enable(int32_t index, bool on) {
  if (!LightIndexValid(index)) return false;
  s_scriptLights.lights[index].enabled = on ? 1.0f : 0.0f;
  Light_SetEnabled(index, on ? 1 : 0);
  return true;
}

void Lights_DefineAmbient(uint32_t colour) {
  s_scriptLights.ambient = colour;
  Light_SetAmbient(colour);
}

void Lights_SetLighting(bool on) {
  s_scriptLights.lighting = on ? 1 : 0;
  GR_SetLighting(on ? 1 : 0);
}

// A defined light comes back with alpha 255 whatever alpha byte it was given, since
// LightOpaqueColour stored 1.0: 0x000000FF returns as 0xFF0000FF. A light never defined has zero
// channels and gives 0, the same as a bad index.
uint32_t Lights_GetPackedColour(int32_t index) {
  if (!LightIndexValid(index)) return 0;
  const float* c = s_scriptLights.lights[index].colour;
  const auto byte = [](float channel) { return uint32_t(int32_t(channel * 255.0f)) & 0xFFu; };
  return (byte(c[3]) << 24) | (byte(c[2]) << 16) | (byte(c[1]) << 8) | byte(c[0]);
}

void Light_SetDirectional(int32_t index, float nx, float ny, float nz, uint32_t colour) {
  if (!LightIndexValid(index)) return;
  GRLight& light = GR_GetLightSet().lights[index];
  light.kind = 0;
  light.x = nx;
  light.y = ny;
  light.z = nz;
  LightSetShaderColour(light, colour);
  StateManager::MarkDirty(kDirty_Lights);
}

void Light_SetPoint(int32_t index, float x, float y, float z, float range, uint32_t colour) {
  if (!LightIndexValid(index)) return;
  GRLight& light = GR_GetLightSet().lights[index];
  light.kind = 1;
  light.x = x;
  light.y = y;
  light.z = z;
  light.range = range;
  LightSetShaderColour(light, colour);
  StateManager::MarkDirty(kDirty_Lights);
}

void Light_SetEnabled(int32_t index, uint8_t enabled) {
  if (!LightIndexValid(index)) return;
  GR_GetLightSet().lights[index].on = enabled != 0;
  StateManager::MarkDirty(kDirty_Lights);
}

void Light_SetAmbient(uint32_t colour) {
  LightOpaqueColour(colour, GR_GetLightSet().ambient);
  StateManager::MarkDirty(kDirty_Lights);
}

// Temporary stand-ins for the shader table and the script texture values,
// whose owners land separately: an empty shader table, no programs, and
// script texture values that name nothing but -1 and negatives (no texture).
// This file goes when the real definitions arrive.
#include <cstdint>

#include "Graphics_API/DirectX11/D3D_Shader.h"
#include "Graphics_API/DirectX11/D3D_Stages.h"

CShader* Shader_Get(int) { return nullptr; }
int Shader_Count() { return 0; }
const char* Shader_GetName(int) { return "<undefined>"; }
ShaderProgram* ShaderProgram_Get(int) { return nullptr; }
void ShaderProgram_SetCurrent(int) {}

bool GR_Texture_ResolveScriptValue(int64_t value, D3DTexture** texture, int32_t* slot) {
  if (texture) *texture = nullptr;
  if (slot) *slot = -1;
  return value < 0;
}
float GR_Texture_GetTexelWidth(int64_t) { return 1.0f; }
float GR_Texture_GetTexelHeight(int64_t) { return 1.0f; }

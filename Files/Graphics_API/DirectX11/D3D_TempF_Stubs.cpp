// Temporary stand-ins for the shader table, whose owner lands separately: an
// empty shader table and no programs.
// This file goes when the real definitions arrive.
#include <cstdint>

#include "Graphics_API/DirectX11/D3D_Shader.h"

CShader* Shader_Get(int) { return nullptr; }
int Shader_Count() { return 0; }
const char* Shader_GetName(int) { return "<undefined>"; }
ShaderProgram* ShaderProgram_Get(int) { return nullptr; }
void ShaderProgram_SetCurrent(int) {}

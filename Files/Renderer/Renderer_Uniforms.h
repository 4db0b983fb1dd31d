// Game shader use: the shader the next batch draws with, its uniforms and the
// engine's built-in uniforms.
//
// A draw uses at most one game shader. Engine code and scripts ask for one
// with Shader_SetPending; the request costs nothing until the vertex builder
// is about to start a batch, which then makes the pending shader current
// (Shader_ApplyCurrent): the queued batch is drawn first, then the engine's
// built-in uniforms (five matrices, ambient colour, eight lights, the
// lighting switch) are written into the new shader. Requests that end at the
// current shader before the next draw change nothing.
//
// Uniform handles are positions in the merged uniform list of a shader's
// program (Renderer_Shader.h); sampler indices are texture stages. Lookups by name
// also accept the names shader compilers make of them ("_" + name for a
// uniform, "sampler__" + name for a sampler).
//
// Writes go into the program's CPU copy of the uniform's constant buffer,
// packed as constant buffers pack them (vector array elements each take a
// 16-byte register), and mark the buffer dirty; the buffer reaches the device
// at the next draw with the program. Setters act on the current shader and
// return false, writing nothing, for a negative or out-of-range handle, no
// current shader, or a current shader without a program.
//
// Main thread only.
#pragma once

#include <cstdint>

class CShader;
struct ShaderProgram;

// The shader requested for the next batch (null: the built-in shaders).
extern CShader* g_PendingShader;
// The shader applied to the device (null: none).
extern CShader* g_CurrentShader;
// The pending shader differs from the current one and is applied before the
// next batch.
extern bool g_ShaderDirty;

// Makes the shader pending; the dirty flag then says whether it differs from
// the current one. Nothing when it already is the pending one.
void Shader_SetPending(CShader* shader);
// Draws the queued batch, then makes the pending shader current: its
// built-in uniforms are written and the base texture stage follows its
// cv_BaseTexture sampler (0 without a shader). A shader with an error text
// raises that text as a script error under the shader compilation heading.
void Shader_ApplyCurrent();
// Shader_ApplyCurrent when a change is pending.
inline void Shader_ApplyPending() {
  if (g_ShaderDirty) Shader_ApplyCurrent();
}
// The current shader's program, null without one.
ShaderProgram* Shader_CurrentProgram();
// Forgets the pending and current shader (the shader table is being replaced).
void Shader_ResetUse();

// A uniform's handle in the shader's program (the name, or "_" + name), or -1
// for a null shader or name, a shader without a program, or no such uniform.
int Shader_GetUniformIndex(const CShader* shader, const char* name);
// A sampler's texture stage (the name, or "sampler__" + name), else -1.
int Shader_GetSamplerIndex(const CShader* shader, const char* name);

// `count` (1 to 4) values as 32-bit floats, respectively int32s truncated
// toward zero; the uniform's other components keep their values.
bool Shader_SetUniformF(int handle, int count, const double* values);
bool Shader_SetUniformI(int handle, int count, const double* values);
// `count` values. More than the uniform holds (rows x columns x elements)
// raises "shader_set_uniform_f_array: Array too large for shader"
// (respectively "shader_set_uniform_i_array: ...").
bool Shader_SetUniformFArray(int handle, int count, const float* values);
bool Shader_SetUniformIArray(int handle, int count, const int32_t* values);
// `count` matrices of 16 floats (row-major); a shader of kind 1 receives each
// 4 x 4 float matrix transposed.
bool Shader_SetUniformMatrix(int handle, int count, const float* values);
// Writes `bytes` bytes of `data` into a uniform of the program with the
// packing rules above; false when nothing was written.
bool ShaderProgram_WriteUniform(ShaderProgram* program, int handle, const void* data, uint32_t bytes);

// Writes the current matrices into the current shader's cv_Matrices (the
// matrix setters call it after every change).
void Shader_WriteMatrices();

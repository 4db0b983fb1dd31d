// The shader built-ins: choosing the game shader, its uniforms and samplers,
// and the texture stages a shader samples.
//
// Each changes nothing that queued vertices were drawn with: the batch is
// drawn first where a change would reach it, and a pending shader is applied
// before a uniform is written, so uniforms set right after shader_set land in
// that shader.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace {

// What a uniform write waits for: the queued batch drawn under the old
// values, and a requested shader made current.
void ShaderPrepareUniformWrite() {
  VertexBuilder_Flush();
  Shader_ApplyPending();
}

// A shader argument inside the table, else null after `message` (an index of
// -1 gives null without a message when `allowNone`). *ok is false after a
// message.
CShader* ShaderIndexArg(const RValue* args, int32_t i, const char* message, bool allowNone, bool* ok) {
  const int32_t index = Arg_GetInt32(args, i);
  *ok = true;
  if (allowNone && index == -1) return nullptr;
  if (index < 0 || index >= Shader_Count()) {
    Runtime_Error(message, index);
    *ok = false;
    return nullptr;
  }
  return Shader_Get(index);
}

// The array argument i (*array null for an array without elements); false
// after "Illegal argument type" for any other value.
bool ShaderArrayArg(const RValue* args, int32_t i, const RefArray** array) {
  *array = nullptr;
  if (RValue_GetKind(&args[i]) != VALUE_ARRAY) {
    Runtime_Error("Illegal argument type");
    return false;
  }
  *array = args[i].pRefArray;
  return true;
}

int32_t ShaderArrayLength(const RefArray* array) { return array ? array->m_length : 0; }

void F_ShaderSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  bool ok = false;
  CShader* shader = ShaderIndexArg(args, 0, "Illegal shader handle", true, &ok);
  if (!ok) return;
  Shader_SetPending(shader);
  if (g_PendingShader != g_CurrentShader) Shader_ApplyCurrent();
}

void F_ShaderReset(BUILTIN_PARAMS) {
  VertexBuilder_Flush();
  Shader_SetPending(nullptr);
  if (g_PendingShader != g_CurrentShader) Shader_ApplyCurrent();
}

void F_ShaderCurrent(BUILTIN_PARAMS) { RValue_SetReal(result, g_PendingShader ? g_PendingShader->m_id : -1); }

void F_ShaderGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  bool ok = false;
  ShaderIndexArg(args, 0, "Illegal shader index %d", false, &ok);
  if (!ok) return;
  const char* name = Shader_GetName(Arg_GetInt32(args, 0));
  Builtin_SetText(result, name, int64_t(std::strlen(name)));
}

void F_ShaderIsCompiled(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  bool ok = false;
  const CShader* shader = ShaderIndexArg(args, 0, "Illegal shader handle", false, &ok);
  if (!ok) return;
  RValue_SetBool(result, shader && !shader->ErrorText());
}

void F_ShadersAreSupported(BUILTIN_PARAMS) { RValue_SetBool(result, true); }

void F_ShaderGetUniform(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  bool ok = false;
  const CShader* shader = ShaderIndexArg(args, 0, "Illegal shader handle", false, &ok);
  if (!ok) return;
  RValue_SetReal(result, Shader_GetUniformIndex(shader, Arg_GetString(args, 1)));
}

void F_ShaderGetSamplerIndex(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  bool ok = false;
  const CShader* shader = ShaderIndexArg(args, 0, "Illegal shader handle", false, &ok);
  if (!ok) return;
  RValue_SetReal(result, Shader_GetSamplerIndex(shader, Arg_GetString(args, 1)));
}

// shader_set_uniform_f and _i: the uniform, then up to four values (further
// arguments are ignored).
template <bool (*Setter)(int, int, const double*)>
void F_ShaderSetUniformValues(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ShaderPrepareUniformWrite();
  const int handle = Arg_GetInt32(args, 0);
  const int count = argc - 1 < 4 ? argc - 1 : 4;
  double values[4] = {};
  for (int i = 0; i < count; ++i) values[i] = Arg_GetReal(args, 1 + i);
  Setter(handle, count, values);
}

// The uniform array built-ins: the array argument's elements read with
// `Read` and handed to `Set`; an empty array is refused.
template <class T, T (*Read)(const RValue*), bool (*Set)(int, int, const T*)>
void SetUniformArray(RValue* args) {
  const RefArray* array = nullptr;
  if (!ShaderArrayArg(args, 1, &array)) return;
  ShaderPrepareUniformWrite();
  const int32_t n = ShaderArrayLength(array);
  if (n == 0) {
    Runtime_Error("Illegal array count");
    return;
  }
  std::vector<T> values(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) values[size_t(i)] = Read(&array->m_pElements[i]);
  Set(Arg_GetInt32(args, 0), n, values.data());
}

float ElementAsFloat(const RValue* v) { return float(RValue_ToReal(v)); }

void F_ShaderSetUniformFArray(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SetUniformArray<float, ElementAsFloat, Shader_SetUniformFArray>(args);
}

void F_ShaderSetUniformIArray(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SetUniformArray<int32_t, RValue_ToInt32, Shader_SetUniformIArray>(args);
}

void F_ShaderSetUniformFBuffer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t index =
      Arg_GetRefInRange(args, 1, REFTYPE_BUFFER, BufferManager_GetTableLength(), nullptr, true, false);
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) {
    Runtime_Error("Illegal Buffer Index %d", index);
    return;
  }
  const int32_t offset = Arg_GetInt32(args, 2);
  if (offset < 0) {
    Runtime_Error("Illegal Buffer Offset %d", offset);
    return;
  }
  const int32_t count = Arg_GetInt32(args, 3);
  if (count <= 0 || int64_t(offset) + int64_t(count) * 4 > buffer->GetSize()) {
    Runtime_Error("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
    return;
  }
  ShaderPrepareUniformWrite();
  std::vector<float> values(static_cast<size_t>(count));
  RValue v;
  RValue_InitUndefined(&v);
  for (int32_t i = 0; i < count; ++i) {
    buffer->Peek(offset + 4 * i, eBuffer_F32, &v);
    values[size_t(i)] = float(RValue_ToReal(&v));
  }
  RValue_Free(&v);
  Shader_SetUniformFArray(Arg_GetInt32(args, 0), count, values.data());
}

void F_ShaderSetUniformMatrix(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ShaderPrepareUniformWrite();
  Shader_SetUniformMatrix(Arg_GetInt32(args, 0), 1, GR_D3D_GetMatrixPtr(eMatrix_World));
}

void F_ShaderSetUniformMatrixArray(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const RefArray* array = nullptr;
  if (!ShaderArrayArg(args, 1, &array)) return;
  ShaderPrepareUniformWrite();
  const int32_t n = ShaderArrayLength(array);
  if (n < 16) {
    Runtime_Error("Illegal array count");
    return;
  }
  const int32_t used = n / 16 * 16;
  std::vector<float> values(static_cast<size_t>(used));
  for (int32_t i = 0; i < used; ++i) values[size_t(i)] = float(RValue_ToReal(&array->m_pElements[i]));
  Shader_SetUniformMatrix(Arg_GetInt32(args, 0), used / 16, values.data());
}

void F_TextureSetStage(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  VertexBuilder_Flush();
  const int32_t stage = Arg_GetInt32(args, 0);
  D3DTexture* texture = nullptr;
  // A value naming nothing leaves the stage as it is.
  if (!GR_Texture_ResolveScriptValue(Arg_GetPtrOrNumber(args, 1), &texture, nullptr)) return;
  if (stage < 0 || stage >= kTextureStages) return;
  GR_Texture_SetStage(stage, texture);
}

void F_TextureGetTexelWidth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, GR_Texture_GetTexelWidth(Arg_GetPtrOrNumber(args, 0)));
}

void F_TextureGetTexelHeight(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, GR_Texture_GetTexelHeight(Arg_GetPtrOrNumber(args, 0)));
}

const BuiltinFunctionEntry kShaderBuiltins[] = {
    {"shader_set", F_ShaderSet, 1},
    {"shader_get_name", F_ShaderGetName, 1},
    {"shader_reset", F_ShaderReset, 1},
    {"shader_current", F_ShaderCurrent, 0},
    {"shader_get_uniform", F_ShaderGetUniform, 2},
    {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
    {"shader_set_uniform_i", F_ShaderSetUniformValues<Shader_SetUniformI>, -1},
    {"shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2},
    {"shader_set_uniform_f", F_ShaderSetUniformValues<Shader_SetUniformF>, -1},
    {"shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2},
    {"shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4},
    {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2},
    {"shader_is_compiled", F_ShaderIsCompiled, 1},
    {"shaders_are_supported", F_ShadersAreSupported, 0},
    {"texture_set_stage", F_TextureSetStage, 2},
    {"texture_get_texel_width", F_TextureGetTexelWidth, 1},
    {"texture_get_texel_height", F_TextureGetTexelHeight, 1},
};

}  // namespace

void Shader_RegisterFunctions() { Function_AddTable(kShaderBuiltins); }

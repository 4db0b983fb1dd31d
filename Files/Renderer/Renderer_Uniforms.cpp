// Game shader use (see Renderer_Uniforms.h).
//
// Sections: the pending and current shader; lookups by name; value setters;
// the uniform writer.
#include "Renderer/Renderer_Uniforms.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_ErrorReport.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Renderer/Renderer_Lights.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_VertexBuilder.h"

// Tracks which game shader is requested and which is in use, and copies values into the current
// shader's uniforms. A request only changes the pending pointer and the dirty flag; applying it
// flushes the queued batch, switches the program and then fills in the engine's own uniforms. The
// setters resolve a handle against the current program and end in one writer, which lays the bytes
// out in the uniform's CPU storage and marks its buffer dirty. A handle is a position in one
// program's list, so it must be used while the shader it was looked up in is current.
CShader* g_PendingShader = nullptr;
CShader* g_CurrentShader = nullptr;
bool g_ShaderDirty = false;

namespace {

// A register of a constant buffer.
constexpr uint32_t kUniformRegisterBytes = 16;

// Writes the engine's state into the built-in uniforms of the current shader
// (those it lacks have handle -1 and are skipped by the setters).
void UniformWriteBuiltins(const CShader* shader) {
  // Works on g_CurrentShader, as do the setters below, so `shader` must already be the current one
  // here.
  Shader_WriteMatrices();

  // The lights as the light built-ins read them back (the script copy): the
  // ambient colour's four bytes (its top byte as alpha), a directional
  // light's negated direction, a point light's position and range, and each
  // colour times its light's enabled value.
  const ScriptLightSet& lights = Lights_GetScriptCopy();
  float ambient[4];
  // Lowest byte first: an ambient of 0xFF804020 gives about 0.125, 0.251, 0.502 and 1.0.
  for (int c = 0; c < 4; ++c) ambient[c] = float((lights.ambient >> (8 * c)) & 0xFFu) / 255.0f;
  Shader_SetUniformFArray(shader->m_ambientColourIndex, 4, ambient);

  // Room for eight lights of four floats, light i at 4 * i; kLightCount has to agree with this
  // size and with the counts of 32 passed below.
  float direction[32], colour[32], posRange[32];
  for (int i = 0; i < kLightCount; ++i) {
    const ScriptLight& l = lights.lights[i];
    for (int c = 0; c < 4; ++c) {
      direction[4 * i + c] = l.direction[c];
      posRange[4 * i + c] = l.posRange[c];
      // An enabled value of 0 zeroes all four components, so a light that is off stays in its
      // place in the array as black.
      colour[4 * i + c] = l.colour[c] * l.enabled;
    }
  }
  Shader_SetUniformFArray(shader->m_lightsDirectionIndex, 32, direction);
  Shader_SetUniformFArray(shader->m_lightsColourIndex, 32, colour);
  Shader_SetUniformFArray(shader->m_lightsPosRangeIndex, 32, posRange);

  const double lighting = lights.lighting ? 1.0 : 0.0;
  Shader_SetUniformI(shader->m_lightingEnabledIndex, 1, &lighting);
}

// The current program's uniform of a handle, or null (the setters' refusals).
ShaderUniform* UniformOfCurrent(int handle, ShaderProgram** programOut) {
  // Tested before the casts to size_t, which would turn -1 into a huge index. A uniform the shader
  // lacks is thus refused without an error.
  if (handle < 0) return nullptr;
  ShaderProgram* program = Shader_CurrentProgram();
  if (!program || size_t(handle) >= program->uniforms.size()) return nullptr;
  *programOut = program;
  return &program->uniforms[size_t(handle)];
}

// Whether `count` values fit the uniform; raises `tooLarge` when not.
bool UniformArrayFits(const ShaderUniform& u, int count, const char* tooLarge) {
  // Counted in single values and in 64 bits, so the product cannot wrap. An element count of 0 is
  // a plain uniform and counts as one: a 3-column array of 4 elements takes 12 values, and 13
  // raise the error.
  const int64_t capacity = int64_t(u.rows) * u.columns * std::max(1, u.elements);
  if (capacity < count) {
    Runtime_ErrorText(tooLarge);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The pending and current shader.

void Shader_SetPending(CShader* shader) {
  if (shader == g_PendingShader) return;
  g_PendingShader = shader;
  // Asking for B and then for A again while A is current clears the flag, so the batch is not
  // broken.
  g_ShaderDirty = shader != g_CurrentShader;
}

ShaderProgram* Shader_CurrentProgram() {
  return g_CurrentShader && g_CurrentShader->m_nativeIndex >= 0 ? ShaderProgram_Get(g_CurrentShader->m_nativeIndex)
                                                                : nullptr;
}

void Shader_ApplyCurrent() {
  // Must come before the switch: the flush draws with the program, uniforms and base texture stage
  // still set for the old shader.
  VertexBuilder_Flush();
  g_CurrentShader = g_PendingShader;
  g_ShaderDirty = false;
  CShader* shader = g_CurrentShader;
  ShaderProgram_SetCurrent(shader ? shader->m_nativeIndex : -1);
  if (shader && shader->ErrorText()) {
    // The report names the shader and its failing stage; the event context
    // is put back afterwards so that later errors are not reported as
    // shader errors.
    struct Restore {
      // Saved on construction and put back when the enclosing block ends, before the built-in
      // uniforms are written below.
      ErrorEventContext saved = ErrorContext_Get();
      ~Restore() {
        ErrorContext_SetShader(saved.shaderName, saved.fragmentShader);
        ErrorContext_SetEvent(saved.eventType, saved.eventNumber, saved.eventObject);
      }
    } restore;
    ErrorContext_SetShader(shader->m_pName, shader->m_errorStage == 1);
    Runtime_ErrorText(shader->ErrorText());
  }
  if (!shader) {
    VertexBuilder_SetBaseTextureStage(0);
    return;
  }
  VertexBuilder_SetBaseTextureStage(shader->m_baseTextureStage >= 0 ? shader->m_baseTextureStage : 0);
  // Last, because the setters look their handles up in the program made current above.
  UniformWriteBuiltins(shader);
}

// Nothing is flushed and the old shaders are not dereferenced; vertices still queued would be
// drawn later without the game shader.
void Shader_ResetUse() {
  g_PendingShader = nullptr;
  g_CurrentShader = nullptr;
  g_ShaderDirty = false;
  ShaderProgram_SetCurrent(-1);
  VertexBuilder_SetBaseTextureStage(0);
}

void Shader_WriteMatrices() {
  if (!g_CurrentShader || g_CurrentShader->m_matricesIndex < 0) return;
  float matrices[eMatrix_Count * 16];
  for (int i = 0; i < eMatrix_Count; ++i) GR_D3D_GetMatrix(i, matrices + 16 * i);
  Shader_SetUniformMatrix(g_CurrentShader->m_matricesIndex, eMatrix_Count, matrices);
}

// ---------------------------------------------------------------------------
// Lookups by name.

int Shader_GetUniformIndex(const CShader* shader, const char* name) {
  if (!shader || !name || shader->m_nativeIndex < 0) return -1;
  const ShaderProgram* program = ShaderProgram_Get(shader->m_nativeIndex);
  if (!program) return -1;
  const std::string prefixed = std::string("_") + name;
  // The first uniform matching either spelling wins, in list order.
  for (size_t i = 0; i < program->uniforms.size(); ++i) {
    const std::string& n = program->uniforms[i].name;
    if (n == name || n == prefixed) return int(i);
  }
  return -1;
}

int Shader_GetSamplerIndex(const CShader* shader, const char* name) {
  if (!shader || !name || shader->m_nativeIndex < 0) return -1;
  const ShaderProgram* program = ShaderProgram_Get(shader->m_nativeIndex);
  if (!program) return -1;
  const std::string prefixed = std::string("sampler__") + name;
  for (const ShaderSampler& s : program->samplers) {
    // Gives the sampler's slot, not its position in the list as the uniform lookup does.
    if (s.name == name || s.name == prefixed) return s.slot;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Value setters.

bool Shader_SetUniformF(int handle, int count, const double* values) {
  // Keeps the loop within the four scratch values.
  if (count < 1 || count > 4) return false;
  float scratch[4] = {};
  for (int i = 0; i < count; ++i) scratch[i] = float(values[i]);
  ShaderProgram* program = nullptr;
  if (!UniformOfCurrent(handle, &program)) return false;
  return ShaderProgram_WriteUniform(program, handle, scratch, uint32_t(count) * 4);
}

bool Shader_SetUniformI(int handle, int count, const double* values) {
  if (count < 1 || count > 4) return false;
  int32_t scratch[4] = {};
  for (int i = 0; i < count; ++i) scratch[i] = Double_TruncToInt32(values[i]);
  ShaderProgram* program = nullptr;
  if (!UniformOfCurrent(handle, &program)) return false;
  return ShaderProgram_WriteUniform(program, handle, scratch, uint32_t(count) * 4);
}

bool Shader_SetUniformFArray(int handle, int count, const float* values) {
  ShaderProgram* program = nullptr;
  const ShaderUniform* u = UniformOfCurrent(handle, &program);
  // Refusing counts of 0 or less also keeps the byte count below from wrapping to a huge unsigned
  // number.
  if (!u || count <= 0) return false;
  if (!UniformArrayFits(*u, count, "shader_set_uniform_f_array: Array too large for shader")) return false;
  return ShaderProgram_WriteUniform(program, handle, values, uint32_t(count) * 4);
}

bool Shader_SetUniformIArray(int handle, int count, const int32_t* values) {
  ShaderProgram* program = nullptr;
  const ShaderUniform* u = UniformOfCurrent(handle, &program);
  if (!u || count <= 0) return false;
  if (!UniformArrayFits(*u, count, "shader_set_uniform_i_array: Array too large for shader")) return false;
  // The bits are copied as they are, with no conversion to the uniform's own type.
  return ShaderProgram_WriteUniform(program, handle, values, uint32_t(count) * 4);
}

bool Shader_SetUniformMatrix(int handle, int count, const float* values) {
  ShaderProgram* program = nullptr;
  if (!UniformOfCurrent(handle, &program) || count <= 0) return false;
  // No capacity error here: five matrices (320 bytes) sent to a uniform of 256 bytes are cut to
  // four by the writer.
  return ShaderProgram_WriteUniform(program, handle, values, uint32_t(count) * 64);
}

// ---------------------------------------------------------------------------
// The uniform writer.

bool ShaderProgram_WriteUniform(ShaderProgram* program, int handle, const void* data, uint32_t n) {
  if (!program || handle < 0 || size_t(handle) >= program->uniforms.size() || !data) return false;
  ShaderUniform& u = program->uniforms[size_t(handle)];
  if (!u.data || u.buffer < 0 || size_t(u.buffer) >= program->buffers.size()) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  uint8_t* out = u.data;

  // Four-column elements fill their register exactly, so packed data already fits them and they
  // skip this branch.
  if (u.rows == 1 && u.elements != 0 && u.columns >= 1 && u.columns <= 3) {
    // A vector array: each element starts a 16-byte register, so the data's
    // packed elements are spread out.
    const uint32_t e = uint32_t(u.columns) * 4;
    const uint32_t k = n / e;
    if (k < 1) {
      g_pOutputConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
      return false;
    }
    // The last element needs no padding: three 2-column elements take 2 * 16 + 8 = 40 bytes. Too
    // much data is refused whole, not cut.
    if (uint64_t(k) * kUniformRegisterBytes - kUniformRegisterBytes + e > u.size) {
      g_pOutputConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
      return false;
    }
    // With 3 columns, source bytes 12 to 23 land at 16 to 27, and the padding at 12 to 15 is left
    // alone.
    for (uint32_t i = 0; i < k; ++i) std::memcpy(out + kUniformRegisterBytes * i, in + e * i, e);
    const uint32_t end = (k - 1) * kUniformRegisterBytes + e;
    // The size check above guarantees end <= u.size, so this unsigned subtraction cannot wrap.
    const uint32_t rest = std::min(n - k * e, u.size - end);
    if (rest > 0) std::memcpy(out + end, in + k * e, rest);
  } else if (g_CurrentShader && g_CurrentShader->m_kind == 1 && u.columns == 4 && u.rows == 4 &&
             u.type == kShaderType_FloatMatrix) {
    // Shaders of kind 1 read their matrices the other way round.
    const uint32_t matrices = std::min(n / 64, u.size / 64);
    if (matrices == 0) return false;
    for (uint32_t m = 0; m < matrices; ++m) {
      float src[16], dst[16];
      std::memcpy(src, in + 64 * m, 64);
      // Swaps rows and columns: the value at index 12 (row 3, column 0) moves to index 3.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) dst[c * 4 + r] = src[r * 4 + c];
      std::memcpy(out + 64 * m, dst, 64);
    }
  } else {
    // Data beyond the uniform's size is dropped silently, and shorter data leaves the remaining
    // bytes as they were.
    const uint32_t bytes = std::min(n, u.size);
    if (bytes == 0) return false;
    std::memcpy(out, in, bytes);
  }
  // Reached only after a copy; the refusals above leave the flag untouched.
  program->buffers[size_t(u.buffer)].dirty = true;
  return true;
}

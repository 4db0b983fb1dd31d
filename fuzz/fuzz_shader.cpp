// Fuzz target: game shaders. The first byte picks the input's form:
//   0: a data file whose shader chunk ("SHDR") is read, its programs made on
//      the null graphics device, then looked up, laid out for every vertex
//      format and given their constants, as drawing does;
//   1: one shader blob alone, parsed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DataFile/DataFile_GameFile.h"
#include "GPU/GPU.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Shader.h"
#include "fuzz/FuzzSupport.h"

namespace {
bool s_verbose = false;

void ReadChunk(const uint8_t* data, size_t size) {
  GameImage image;
  GameFileError error;
  if (!image.LoadBytes(data, size, "fuzz.win", &error)) return;
  GameChunkWalker walker(image);
  GameChunk chunk;
  bool read = false, ok = true;
  while (!read && walker.Next(&chunk)) {
    if (!chunk.Is("SHDR")) continue;
    ok = Shader_LoadChunk(image, chunk, &error);
    read = true;
  }
  std::vector<int> indices;
  Shader_ListIndices(&indices);
  for (int i : indices) {
    const CShader* shader = Shader_Get(i);
    Shader_Find(Shader_GetName(i));
    ShaderProgram* program = ShaderProgram_Get(shader->m_nativeIndex);
    if (!program) continue;
    for (int32_t format : {16, 24, 36, 0x1000001}) ShaderProgram_GetInputLayout(program, format);
    ShaderProgram_ApplyConstants(program);
  }
  // Device loss and back, with the shadow copies kept.
  ShaderProgram_ReleaseAll();
  ShaderProgram_RecreateAll();
  if (s_verbose) {
    std::fprintf(stderr, "%s %s (%d shaders, %d programs)\n", ok ? "read" : "refused",
                 ok ? "" : error.Text().c_str(), Shader_Count(), ShaderProgram_Count());
  }
  Shader_FreeAll();
}

void ParseBlob(const uint8_t* data, size_t size) {
  // A copy of its own size, so a read past the end is caught.
  std::vector<uint8_t> blob(data, data + size);
  ShaderReflection reflection;
  std::string error;
  const bool ok = ShaderBlob_Parse(blob.data(), blob.data() + blob.size(), &reflection, &error);
  if (s_verbose) std::fprintf(stderr, "%s %s\n", ok ? "parsed" : "refused", error.c_str());
  ShaderBlob_Free(&reflection);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_verbose = std::getenv("CORVID_FUZZ_VERBOSE") != nullptr;
  if (!s_verbose) fuzzsupport::QuietConsoles();
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0) {
    ReadChunk(data + 1, size - 1);
  } else if (data[0] == 1) {
    ParseBlob(data + 1, size - 1);
  }
  return 0;
}

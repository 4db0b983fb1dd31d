// Temporary definitions of calls whose owners' bodies are not on this branch
// yet (the device state objects, the built-in shaders, the device report and
// multisampling, the viewport). Neutral answers; this file
// goes when the real bodies arrive.
#include "GPU/GPU.h"
#include "Graphics_API/DirectX11/D3D_BuiltinShaders.h"
#include "Graphics_API/DirectX11/D3D_Device.h"
#include "Graphics_API/DirectX11/D3D_Display.h"
#include "Graphics_API/DirectX11/D3D_StateObjects.h"
#include "MemoryManager/MemoryManager.h"

void StateManager::SetRenderState(uint32_t, uint32_t) {}
void StateManager::SetSamplerState(uint32_t, uint32_t, uint32_t) {}
void StateManager::Apply(bool) {}
void StateManager::Save() {}
void StateManager::Restore() {}
void StateManager::MarkDirty(uint32_t) {}
const DeviceStateBlock& StateManager::GetBlock() {
  static const DeviceStateBlock kBlock;
  return kBlock;
}

// One placeholder program per kind, so draws reach the device: vertices in
// pixels of a 1280 x 720 target (no matrices reach a program yet), the
// textured one sampling stage 0.
namespace {
GPUShaderId s_tempEShaders[int(BuiltinShader::Count)];
}
bool BuiltinShaders_Create() {
  BuiltinShaders_Release();
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return false;
  static const GPUAttributeBinding kBindings[] = {{"in_Position", GPUSemantic::Position, 0},
                                                  {"in_Colour", GPUSemantic::Colour, 0},
                                                  {"in_TexCoord", GPUSemantic::TexCoord, 0}};
  GPUShaderDesc desc;
  desc.vertexSource =
      "#version 330 core\nin vec3 in_Position;\nin vec4 in_Colour;\nin vec2 in_TexCoord;\nout vec4 v_c;\n"
      "out vec2 v_t;\nvoid main() { gl_Position = vec4(in_Position.x / 640.0 - 1.0, 1.0 - in_Position.y / 360.0, "
      "0.5, 1.0); v_c = in_Colour; v_t = in_TexCoord; }\n";
  desc.fragmentSource =
      "#version 330 core\nuniform sampler2D tex;\nin vec4 v_c;\nin vec2 v_t;\nout vec4 c;\n"
      "void main() { c = texture(tex, v_t) * v_c; }\n";
  desc.attributes = kBindings;
  desc.attributeCount = 3;
  for (GPUShaderId& id : s_tempEShaders) id = device->CreateShader(desc, nullptr);
  return true;
}
void BuiltinShaders_Release() {
  IGPUDevice* device = GR_D3D_GetDevice();
  for (GPUShaderId& id : s_tempEShaders) {
    if (device && id) device->DestroyShader(id);
    id = GPUShaderId{};
  }
}
GPUShaderId BuiltinShaders_Get(BuiltinShader kind) { return s_tempEShaders[int(kind)]; }
BuiltinShader BuiltinShaders_ForFormat(int, bool lighting) { return lighting ? BuiltinShader::Lit : BuiltinShader::Unlit; }

GRRect g_DeviceViewport;
int GR_D3D_GetMSAALevel() { return 0; }
void GR_D3D_CheckResult(GRResult, const char*, const char*, int) {}


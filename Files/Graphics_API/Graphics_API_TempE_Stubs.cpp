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

// One placeholder program per kind, so draws reach the device.
namespace {
GPUShaderId s_tempEShaders[int(BuiltinShader::Count)];
}
bool BuiltinShaders_Create() {
  BuiltinShaders_Release();
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return false;
  GPUShaderDesc desc;
  desc.vertexSource = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  desc.fragmentSource = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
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


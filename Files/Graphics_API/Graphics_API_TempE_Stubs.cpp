// Temporary definitions of calls whose owners' bodies are not on this branch
// yet (the device state objects, the built-in shaders, the device report and
// multisampling, the viewport, the image decoders). Neutral answers; this file
// goes when the real bodies arrive.
#include "GPU/GPU.h"
#include "Graphics_API/DirectX11/D3D_BuiltinShaders.h"
#include "Graphics_API/DirectX11/D3D_Device.h"
#include "Graphics_API/DirectX11/D3D_Display.h"
#include "Graphics_API/DirectX11/D3D_StateObjects.h"
#include "Graphics_API/Image_Decode.h"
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

#include <cstring>
ImageFormat Image_DetectFormat(const void* image, size_t length) {
  const auto* b = static_cast<const uint8_t*>(image);
  if (!b || length < 4) return ImageFormat::Unknown;
  if (std::memcmp(b, "RAW ", 4) == 0) return ImageFormat::Raw;
  if (std::memcmp(b, "\x89PNG", 4) == 0) return ImageFormat::PNG;
  return ImageFormat::Unknown;
}
bool Image_ReadSize(const void*, int32_t, int32_t*, int32_t*) { return false; }
DecodedImage Image_Decode(const void*, int32_t, uint32_t) { return {}; }
void ImagePixelsFree::operator()(uint8_t* pixels) const { MemoryManager_Free(pixels); }
bool RAW_ReadHeader(const void* image, int32_t length, RawImageView* view) {
  const auto* b = static_cast<const uint8_t*>(image);
  if (!b || length < 16 || std::memcmp(b, "RAW ", 4) != 0) return false;
  uint32_t w, h, f;
  std::memcpy(&w, b + 4, 4);
  std::memcpy(&h, b + 8, 4);
  std::memcpy(&f, b + 12, 4);
  const int64_t bpp = f == kRawFormatRGBA4 ? 2 : 4;
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || 16 + int64_t(w) * h * bpp > length) return false;
  *view = RawImageView{b + 16, int32_t(w), int32_t(h), f, int32_t(bpp)};
  return true;
}

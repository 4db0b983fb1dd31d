// Graphics device choice and the checks shared by the back ends.
#include "GPU/GPU.h"

#include <cstdlib>
#include <cstring>

#include "Base/Base_Console.h"

int GPU_BytesPerPixel(GPUFormat format) {
  switch (format) {
    case GPUFormat::RGBA8: return 4;
    case GPUFormat::RGBA4: return 2;
    case GPUFormat::R8: return 1;
    case GPUFormat::RG8: return 2;
    case GPUFormat::R16F: return 2;
    case GPUFormat::R32F: return 4;
    case GPUFormat::RGBA16F: return 8;
    case GPUFormat::RGBA32F: return 16;
  }
  return 0;
}

int GPU_ElementSize(GPUElementType type) {
  switch (type) {
    case GPUElementType::Float1: return 4;
    case GPUElementType::Float2: return 8;
    case GPUElementType::Float3: return 12;
    case GPUElementType::Float4: return 16;
    case GPUElementType::Colour: return 4;
    case GPUElementType::UByte4: return 4;
  }
  return 0;
}

int GPU_FullMipCount(int width, int height) {
  if (width < 1 || height < 1) return 0;
  int size = width > height ? width : height;
  int levels = 1;
  while (size > 1) {
    size /= 2;
    ++levels;
  }
  return levels;
}

bool GPU_IsValidTextureDesc(const GPUTextureDesc& desc, int maxTextureSize) {
  if (GPU_BytesPerPixel(desc.format) == 0) return false;
  if (desc.width < 1 || desc.height < 1 || desc.width > maxTextureSize || desc.height > maxTextureSize) return false;
  if (desc.mipLevels < 1 || desc.mipLevels > GPU_FullMipCount(desc.width, desc.height)) return false;
  if (desc.depth && !desc.renderTarget) return false;
  const int s = desc.samples;
  if (s != 1 && s != 2 && s != 4 && s != 8 && s != 16) return false;
  if (s > 1 && (!desc.renderTarget || desc.mipLevels != 1)) return false;
  return true;
}

bool GPU_IsValidLayoutDesc(const GPUVertexLayoutDesc& desc) {
  if (!desc.elements || desc.count < 1 || desc.count > 16 || desc.stride < 1 || desc.stride > 2048) return false;
  for (int i = 0; i < desc.count; ++i) {
    const int size = GPU_ElementSize(desc.elements[i].type);
    if (size == 0 || desc.elements[i].offset + size > desc.stride) return false;
  }
  return true;
}

bool GPU_RectInside(int x, int y, int width, int height, int areaWidth, int areaHeight) {
  return width > 0 && height > 0 && x >= 0 && y >= 0 && x <= areaWidth - width && y <= areaHeight - height;
}

std::unique_ptr<IGPUDevice> GPU_CreateDevice(GPUBackendKind wanted) {
  if (wanted == GPUBackendKind::Null) return GPU_CreateNullDevice();
  if (const char* env = std::getenv("CORVID_GPU"); env && *env && std::strcmp(env, "null") != 0) {
    g_pDebugConsole->Output("CORVID_GPU=%s is not a graphics back end; choosing by itself\n", env);
  }
  // The null device is the only one built so far.
  return GPU_CreateNullDevice();
}

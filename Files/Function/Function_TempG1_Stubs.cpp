// Temporary stand-in until the surface built-ins land: the 8-bit unsigned
// formats only.
#include <cstring>

#include "Code/Code_RValue.h"
#include "Function/Function_Graphics.h"
#include "Graphics_API/DirectX11/D3D_Texture.h"

// Turns one pixel into a real for the script, first byte lowest, and returns 0; a format outside
// the three cases sets 0.0 and returns -1.
int32_t Surface_DecodePixel(int32_t format, const void* pixel, RValue* result) {
  const auto* b = static_cast<const uint8_t*>(pixel);
  uint32_t value = 0;
  switch (format) {
    case eSurfaceFormat_RGBA8: std::memcpy(&value, b, 4); break;
    case eSurfaceFormat_R8: value = b[0]; break;
    // Bytes 0x34, 0x12 give 0x1234.
    case eSurfaceFormat_RG8: value = b[0] | (uint32_t{b[1]} << 8); break;
    default: RValue_SetReal(result, 0.0); return -1;
  }
  RValue_SetReal(result, double(value));
  return 0;
}

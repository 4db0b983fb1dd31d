// What the image decoders share among themselves (not for other areas).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/Image_Decode.h"

// A zeroed buffer of width x height x 4 bytes, or null when either side is
// below 1 or above kImageMaxDimension.
uint8_t* Image_AllocPixels(int32_t width, int32_t height, const char* file, int line);

// Halves the image in place while `factor` >= 2 and it is at least 2 x 2;
// width and height follow.
void Image_HalveBy(uint8_t* pixels, int32_t* width, int32_t* height, int32_t factor);

// The decode a job runs: the pixels (or null) with their size.
using ImageJobDecoder = uint8_t* (*)(const uint8_t* image, int32_t length, int32_t* width, int32_t* height,
                                     bool applyGlobalScale);
// Queues `decoder` on a worker; the shared rules of the *_DecodeAsync forms.
bool Image_QueueDecodeJob(ImageJobDecoder decoder, const void* image, int32_t length, ImageDecodeCallback callback,
                          void* userData, int32_t taskToken, bool applyGlobalScale);

inline uint16_t Image_ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Image_ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The video frame's colour conversion: YUYV 4:2:2 samples (bytes Y0 U Y1 V,
// two pixels sharing U and V) to RGBA bytes by the integer BT.601 studio-range
// formulas, A always 255.
#pragma once

#include <cstdint>

// Converts `height` rows of `width` pixels (rows `stride` bytes apart in the
// sample) into `out` (rows width × 4 bytes apart). Stops at the first pixel
// pair whose four sample bytes would pass `sampleBytes` or whose eight output
// bytes would pass `outBytes`: neither side is read or written past its end,
// and what was not reached keeps its bytes. An odd width's last pixel has no
// pair and is left as it is. Returns the pixel pairs converted.
int64_t Video_ConvertYUYVToRGBA(const uint8_t* sample, int64_t sampleBytes, int32_t stride, int32_t width,
                                int32_t height, uint8_t* out, int64_t outBytes);

// One pixel: the bytes R, G, B, A for luma y and chroma u, v.
void Video_YUVToRGBA(int32_t y, int32_t u, int32_t v, uint8_t rgba[4]);

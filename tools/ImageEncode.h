// Encoders of the engine's page image formats, for the data-file tools, the
// tests and the fuzz seeds: "fioq" (run/index/difference ops), "2zoq" (the
// same inside one bzip2 stream) and "RAW " (uncompressed).
//
// Input pixels are width x height x 4 bytes R, G, B, A, rows top to bottom.
// Every encoder checks the size (1 to 16384 on each side, and "fioq" sizes fit
// 16 bits) and throws std::invalid_argument on bad input.
#pragma once

#include <cstdint>
#include <vector>

// "fioq": picks, pixel by pixel, the shortest op: a run (or long run) of the
// current pixel, an index into the 64-entry table, a small, medium or large
// difference, or explicit channels. A run whose pixel is not in the table yet
// starts with the zero-channel explicit op, which stores it for later indexing.
std::vector<uint8_t> ImageEncode_Fioq(const uint8_t* pixels, int32_t width, int32_t height);
// "2zoq": the "fioq" bytes compressed with bzip2 (block size 9).
std::vector<uint8_t> ImageEncode_2zoq(const uint8_t* pixels, int32_t width, int32_t height);
// "RAW ": pixelFormat 1 packs each channel to 4 bits (rounded; B in bits 0-3,
// G 4-7, R 8-11, A 12-15); any other value stores the 32-bit pixels.
std::vector<uint8_t> ImageEncode_Raw(const uint8_t* pixels, int32_t width, int32_t height, uint32_t pixelFormat);

// JPEG through libjpeg, for tests and fuzz seeds: `samples` are width x height
// x components bytes in `colourSpace` (a J_COLOR_SPACE: JCS_GRAYSCALE, JCS_RGB,
// JCS_CMYK ...), quality 1 to 100, baseline or progressive.
std::vector<uint8_t> ImageEncode_Jpeg(const uint8_t* samples, int width, int height, int components, int colourSpace,
                                      int quality, bool progressive = false);

// Op counts of the last ImageEncode_Fioq call on this thread (for tests that
// check every op kind is used).
struct FioqOpCounts {
  uint32_t index = 0, run = 0, longRun = 0, small = 0, medium = 0, large = 0, explicitOps = 0, explicitNone = 0;
};
FioqOpCounts ImageEncode_LastFioqCounts();

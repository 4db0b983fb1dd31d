// Writing 32-bit pixels as PNG files (screen, surface and sprite saving).
#pragma once

#include <cstdint>
#include <vector>

// Saves width x height pixels (R, G, B, A bytes, pitch width x 4) as an 8-bit
// RGBA PNG named `fileName` in the save area (its folders are made). The file
// is written beside the target and renamed over it only when complete, so a
// failed write keeps the old file. True when the whole file was written.
bool write_png_file(const char* fileName, const void* pixels, int32_t width, int32_t height);
// The same to a full path, outside the save-area rules (tools and tests).
bool PNG_WriteFileAtPath(const char* path, const void* pixels, int32_t width, int32_t height);
// The PNG bytes of the pixels in memory; false (and `out` empty) on failure.
bool PNG_EncodeToMemory(const void* pixels, int32_t width, int32_t height, std::vector<uint8_t>* out);

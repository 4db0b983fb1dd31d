// The texture-page packer of the data-file tools: sprite frames in, texture
// pages out.
//
// Each frame is trimmed to the bounding box of its pixels with non-zero alpha
// (a fully transparent frame keeps one transparent pixel at its top left), the
// trimmed images are placed on shelves of pages of at most maxPageSize
// pixels a side with `padding` transparent pixels around each, and every page
// shrinks to the smallest power of two that holds what was placed on it.
// Entries keep the frames' order and carry what a texture-page entry holds:
// page index, the rectangle on the page, the trimmed rectangle inside the
// untrimmed frame and the untrimmed (bounding) size.
#pragma once

#include <cstdint>
#include <vector>

struct PackFrame {
  const uint8_t* pixels = nullptr;  // width x height x 4 bytes R, G, B, A
  int32_t width = 0;
  int32_t height = 0;
  bool keepWhole = false;  // never trimmed (a glyph sheet: its rectangles are measured from its corner)
};

struct PackedEntry {
  int32_t page = 0;
  // Where the trimmed image lies on the page.
  int32_t x = 0, y = 0, width = 0, height = 0;
  // Where it lies inside the untrimmed frame, and that frame's size.
  int32_t xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
  int32_t untrimmedWidth = 0, untrimmedHeight = 0;
};

struct PackedPage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4, transparent where nothing lies
};

struct PackOptions {
  int32_t maxPageSize = 2048;  // a power of two up to 16384
  int32_t padding = 2;
  bool trim = true;
};

struct PackResult {
  std::vector<PackedEntry> entries;  // one per frame, in the frames' order
  std::vector<PackedPage> pages;
};

// Throws std::invalid_argument for a frame without pixels, a frame larger
// than a page (with its padding), or bad options.
PackResult PagePacker_Pack(const std::vector<PackFrame>& frames, const PackOptions& options = PackOptions());

/*
 * Places trimmed frames on shelves, left to right and top to bottom, and copies their pixels onto
 * power-of-two pages. The work runs in passes: check and trim every frame, sort a list of indices,
 * assign positions, size the pages, then copy. Copying comes last because a page's width, and with
 * it the row stride, is known only once everything is placed. Results are stored under the input
 * index, so the sorting does not disturb the order of the entries.
 */
#include "PagePacker.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

struct Trimmed {
  int32_t left = 0, top = 0, width = 1, height = 1;
};

Trimmed TrimFrame(const PackFrame& f, bool trim) {
  if (!trim) return {0, 0, f.width, f.height};
  // The box starts inside out, so the first visible pixel sets all four edges; right still at -1
  // afterwards means no pixel had alpha.
  int32_t left = f.width, top = f.height, right = -1, bottom = -1;
  for (int32_t y = 0; y < f.height; ++y) {
    const uint8_t* row = f.pixels + static_cast<size_t>(y) * f.width * 4;
    for (int32_t x = 0; x < f.width; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {0, 0, 1, 1};
  return {left, top, right - left + 1, bottom - top + 1};
}

int32_t PowerOfTwoAtLeast(int32_t n) {
  int32_t p = 1;
  while (p < n) p *= 2;
  return p;
}

}  // namespace

PackResult PagePacker_Pack(const std::vector<PackFrame>& frames, const PackOptions& options) {
  const int32_t size = options.maxPageSize, pad = options.padding;
  // A power of two shares no bits with itself minus one, which the mask test uses.
  if (size < 1 || size > 16384 || (size & (size - 1)) != 0 || pad < 0 || pad >= size / 2)
    throw std::invalid_argument("page packer: bad page size or padding");
  std::vector<Trimmed> trimmed(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const PackFrame& f = frames[i];
    if (f.pixels == nullptr || f.width < 1 || f.height < 1 || f.width > 32767 || f.height > 32767)
      throw std::invalid_argument("page packer: frame " + std::to_string(i) + " has no pixels");
    trimmed[i] = TrimFrame(f, options.trim && !f.keepWhole);
    if (trimmed[i].width + 2 * pad > size || trimmed[i].height + 2 * pad > size)
      throw std::invalid_argument("page packer: frame " + std::to_string(i) + " (" + std::to_string(trimmed[i].width) +
                                  " x " + std::to_string(trimmed[i].height) + ") does not fit a page");
  }

  // Tallest first (then widest, then in order), so shelves waste little.
  std::vector<size_t> order(frames.size());
  std::iota(order.begin(), order.end(), 0);
  // Frames of equal size compare as neither first and the stable sort keeps their input order, so
  // the same input gives the same layout.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (trimmed[a].height != trimmed[b].height) return trimmed[a].height > trimmed[b].height;
    return trimmed[a].width > trimmed[b].width;
  });

  PackResult result;
  result.entries.resize(frames.size());
  struct Extent {
    int32_t usedWidth = 0, usedHeight = 0;
  };
  std::vector<Extent> extents;
  int32_t page = -1, shelfY = 0, shelfHeight = 0, cursorX = 0;
  for (size_t i : order) {
    const int32_t w = trimmed[i].width + 2 * pad, h = trimmed[i].height + 2 * pad;
    // With pages of 256 and padding 2, frames 100 wide take 104 each: two end at 208 and a third
    // would reach 312, so it opens a new shelf. This test must run before the page test, which
    // depends on the moved shelfY.
    if (page >= 0 && cursorX + w > size) {  // next shelf
      shelfY += shelfHeight;
      shelfHeight = 0;
      cursorX = 0;
    }
    if (page < 0 || shelfY + h > size) {  // next page
      ++page;
      extents.emplace_back();
      shelfY = shelfHeight = cursorX = 0;
    }
    PackedEntry& e = result.entries[i];
    e.page = page;
    e.x = cursorX + pad;
    e.y = shelfY + pad;
    e.width = e.cropWidth = trimmed[i].width;
    e.height = e.cropHeight = trimmed[i].height;
    e.xOffset = trimmed[i].left;
    e.yOffset = trimmed[i].top;
    e.untrimmedWidth = frames[i].width;
    e.untrimmedHeight = frames[i].height;
    cursorX += w;
    shelfHeight = std::max(shelfHeight, h);
    // The extents include the padding on the right and bottom, so shrinking the page cannot cut it
    // off.
    extents[page].usedWidth = std::max(extents[page].usedWidth, cursorX);
    extents[page].usedHeight = std::max(extents[page].usedHeight, shelfY + h);
  }

  result.pages.resize(extents.size());
  for (size_t p = 0; p < extents.size(); ++p) {
    PackedPage& out = result.pages[p];
    out.width = std::min(size, PowerOfTwoAtLeast(extents[p].usedWidth));
    out.height = std::min(size, PowerOfTwoAtLeast(extents[p].usedHeight));
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const PackedEntry& e = result.entries[i];
    PackedPage& out = result.pages[e.page];
    for (int32_t row = 0; row < e.height; ++row) {
      // Source and page have different row lengths, so the rows are copied one by one.
      const uint8_t* src = frames[i].pixels + (static_cast<size_t>(e.yOffset + row) * frames[i].width + e.xOffset) * 4;
      uint8_t* dst = &out.pixels[(static_cast<size_t>(e.y + row) * out.width + e.x) * 4];
      std::memcpy(dst, src, static_cast<size_t>(e.width) * 4);
    }
  }
  return result;
}

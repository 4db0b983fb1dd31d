// Fuzz target: vector sprite data as a ".tgs" file holds it. Each input is
// read into a sprite; when it loads, every index the drawing follows (items,
// styles, triangles, edges, offsets, bitmap items) must name something that
// exists, every colour term lies within its range, and the gradients and
// masks are read through.
#include <cstdint>
#include <cstdlib>

#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Vector.h"
#include "fuzz/FuzzSupport.h"

namespace {

void Within(size_t index, size_t count) {
  if (index >= count) std::abort();
}

uint32_t Walk(const CSprite& s) {
  uint32_t sum = 0;
  const std::vector<VectorItem>& items = s.m_pVectorShapes->items;
  for (const VectorItem& item : items) {
    for (const VectorStyleGroup& g : item.styleGroups) {
      for (const VectorFillStyle& f : g.fillStyles) {
        sum += VectorGradient_ColourAt(&f, int32_t(sum & 0x1FF) - 100);
        if (f.bitmapItem >= 0) Within(size_t(f.bitmapItem), items.size());
      }
      for (const VectorSubShape& sub : g.subShapes) {
        const size_t points = sub.fillPoints.size() / 2, linePoints = sub.linePoints.size() / 2;
        if (sub.fillStyle >= 0) Within(size_t(sub.fillStyle), g.fillStyles.size());
        if (sub.lineStyle >= 0) Within(size_t(sub.lineStyle), g.lineStyles.size());
        for (uint16_t i : sub.fillTriangles) Within(i, points);
        for (uint16_t i : sub.fillEdges) Within(i, points);
        for (uint16_t i : sub.lineTriangles) Within(i, linePoints);
        for (uint16_t i : sub.lineEdges) Within(i, linePoints);
        if (!sub.fillOffsets.empty() && sub.fillOffsets.size() != sub.fillPoints.size()) std::abort();
        if (!sub.lineOffsets.empty() && sub.lineOffsets.size() != sub.linePoints.size()) std::abort();
      }
    }
  }
  for (const VectorFrame& f : s.m_pVectorBounds->frames) {
    for (const VectorDisplayEntry& e : f.entries) {
      Within(size_t(e.item), items.size());
      // Colour terms that load are within the range drawing multiplies by.
      for (int k = 0; k < 4; ++k)
        if (e.mult[k] < -65536 || e.mult[k] > 65536 || e.add[k] < -65536 || e.add[k] > 65536) std::abort();
    }
  }
  const size_t maskSize = size_t(s.m_height) * ((size_t(s.m_width) + 7) / 8);
  for (const std::vector<uint8_t>& m : s.m_ownMasks) {
    if (m.size() != maskSize) std::abort();
    for (uint8_t b : m) sum += b;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CSprite sprite;
  if (!sprite.LoadVectorData(data, size, 1, 2)) return 0;
  volatile uint32_t sink = Walk(sprite);
  (void)sink;
  return 0;
}

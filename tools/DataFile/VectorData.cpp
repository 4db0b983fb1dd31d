/*
 * Serialises a vector sprite description into one growing byte buffer. makeVectorData appends the
 * header and shared block, then the items, the frame header, the frames and the mask runs; no
 * earlier byte is patched, so the order of the calls is the format. For a shape item, WriteShape
 * has Build turn each polygon into point, index and offset arrays, drops those the data version
 * has no room for, and writes the counts ahead of the arrays. Input is in pixels and scaled to
 * twips on the way out, except for matrices, which are written as given.
 */
#include "DataFile/VectorData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Twips per pixel: a point at 10 pixels is stored as 200.
constexpr float kTwips = 20.0f;

// Byte sink for little-endian words. Words are four bytes long, so a pad after each raw block is
// enough to keep all later words aligned.
struct Out {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void f32(float f) {
    uint32_t bits;
    // Copies the bit pattern, so the float is stored bit for bit and not converted to an integer.
    std::memcpy(&bits, &f, 4);
    u32(bits);
  }
  void raw(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  // Adds zero bytes up to the next multiple of four: 5 bytes become 8, while 8 stay 8.
  void pad() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  void matrix(const std::array<float, 9>& m) {
    for (float v : m) f32(v);
  }
};

// One sub-shape's arrays.
struct SubShape {
  // Points and offsets are flat x, y pairs. Triangles hold three point indices each and edges two,
  // counted from the start of this sub-shape's own points.
  std::vector<float> fillPoints, linePoints, fillOffsets, lineOffsets;
  std::vector<uint32_t> fillTriangles, lineTriangles, fillEdges, lineEdges;
};

// The unit outward normal of side a -> b for a polygon of that winding.
void Normal(float ax, float ay, float bx, float by, float winding, float* nx, float* ny) {
  // With winding 1, the side (0, 0) to (200, 0) gives (0, -1), which points away from a body at
  // larger y. A side of zero length gives (0, 0) instead of a division by zero.
  const float dx = bx - ax, dy = by - ay;
  const float len = std::sqrt(dx * dx + dy * dy);
  *nx = len > 0 ? winding * dy / len : 0;
  *ny = len > 0 ? -winding * dx / len : 0;
}

SubShape Build(const VectorPolygonSpec& p) {
  SubShape s;
  const size_t n = p.points.size() / 2;
  std::vector<float> x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = p.points[2 * i] * kTwips;
    y[i] = p.points[2 * i + 1] * kTwips;
  }
  // Twice the signed area by the shoelace sum. Its sign tells the winding, which Normal needs to
  // point outward whichever way round the corners are listed.
  float area = 0;
  for (size_t i = 0; i < n; ++i) area += x[i] * y[(i + 1) % n] - x[(i + 1) % n] * y[i];
  const float winding = area >= 0 ? 1.0f : -1.0f;
  for (size_t i = 0; i < n; ++i) {
    s.fillPoints.push_back(x[i]);
    s.fillPoints.push_back(y[i]);
  }
  // A fan around corner 0, which is why the polygon must be convex: four corners give 0, 1, 2 and
  // 0, 2, 3. Fewer than three corners give no triangle.
  for (size_t i = 1; i + 1 < n; ++i) {
    s.fillTriangles.push_back(0);
    s.fillTriangles.push_back(uint32_t(i));
    s.fillTriangles.push_back(uint32_t(i + 1));
  }
  if (p.fringe) {
    for (size_t i = 0; i < n; ++i) {
      s.fillEdges.push_back(uint32_t(i));
      s.fillEdges.push_back(uint32_t((i + 1) % n));
      // The corner's offset: the mean of its two sides' normals, unit length.
      float n1x, n1y, n2x, n2y;
      // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at corner
      // 0.
      const size_t prev = (i + n - 1) % n, next = (i + 1) % n;
      Normal(x[prev], y[prev], x[i], y[i], winding, &n1x, &n1y);
      Normal(x[i], y[i], x[next], y[next], winding, &n2x, &n2y);
      float ox = n1x + n2x, oy = n1y + n2y;
      const float len = std::sqrt(ox * ox + oy * oy);
      // Two opposite normals cancel out; the offset then stays (0, 0).
      if (len > 0) {
        ox /= len;
        oy /= len;
      }
      s.fillOffsets.push_back(ox);
      s.fillOffsets.push_back(oy);
    }
  }
  if (p.lineStyle >= 0) {
    // Half the stroke goes to each side of the outline: a width of 1 pixel is 20 twips, so 10 each
    // way.
    const float half = p.lineWidth * kTwips * 0.5f;
    for (size_t i = 0; i < n; ++i) {
      const size_t j = (i + 1) % n;
      float nx, ny;
      Normal(x[i], y[i], x[j], y[j], winding, &nx, &ny);
      // Index of this quad's first point. Quads share no points, so side 2 starts at 8.
      const uint32_t base = uint32_t(s.linePoints.size() / 2);
      // Points 0 and 1 lie on the outer long edge, 2 and 3 on the inner one. The triangle and edge
      // indices below rely on this order.
      const float pts[4][2] = {{x[i] + nx * half, y[i] + ny * half},
                               {x[j] + nx * half, y[j] + ny * half},
                               {x[j] - nx * half, y[j] - ny * half},
                               {x[i] - nx * half, y[i] - ny * half}};
      const float offs[4][2] = {{nx, ny}, {nx, ny}, {-nx, -ny}, {-nx, -ny}};
      for (int k = 0; k < 4; ++k) {
        s.linePoints.push_back(pts[k][0]);
        s.linePoints.push_back(pts[k][1]);
        s.lineOffsets.push_back(offs[k][0]);
        s.lineOffsets.push_back(offs[k][1]);
      }
      for (uint32_t t : {0u, 1u, 2u, 0u, 2u, 3u}) s.lineTriangles.push_back(base + t);
      if (p.fringe) {
        for (uint32_t e : {0u, 1u, 2u, 3u}) s.lineEdges.push_back(base + e);
      }
    }
    // The loop collects offsets in either case; without a fringe they are dropped, so that their
    // count is written as 0.
    if (!p.fringe) s.lineOffsets.clear();
  }
  return s;
}

void WriteShape(Out& o, int32_t version, const VectorShapeSpec& shape) {
  o.i32(shape.id);
  for (int i = 0; i < 4; ++i) o.u32(0);
  o.u32(1);  // one style group
  o.u32(uint32_t(shape.fills.size()));
  o.u32(uint32_t(shape.lineColours.size()));
  o.u32(uint32_t(shape.polygons.size()));
  for (const VectorFillSpec& f : shape.fills) {
    o.i32(f.kind);
    if (f.kind == 1) {
      o.u32(f.colour);
    } else if (f.kind == 2) {
      o.i32(f.gradientType);
      if (version >= 8) o.i32(f.pageEntry);
      o.matrix(f.matrix);
      o.u32(uint32_t(f.entries.size()));
      for (const auto& e : f.entries) {
        o.i32(e.first);
        o.u32(e.second);
      }
    } else if (f.kind == 3) {
      o.i32(f.mode);
      o.i32(f.bitmapId);
      o.matrix(f.matrix);
    }
  }
  for (uint32_t c : shape.lineColours) o.u32(c);
  for (const VectorPolygonSpec& p : shape.polygons) {
    SubShape s = Build(p);
    // Older versions have no count fields for these arrays. They must be empty here, or the loops
    // at the end would write data that no count announces.
    if (version < 5) {
      s.fillEdges.clear();
      s.fillOffsets.clear();
    }
    if (version < 6) {
      s.lineEdges.clear();
      s.lineOffsets.clear();
    }
    o.u32(0);
    o.i32(p.fillStyle);
    o.i32(p.lineStyle);
    o.u32(uint32_t(s.fillPoints.size() / 2));
    o.u32(0);  // no index pairs
    o.u32(uint32_t(s.fillTriangles.size() / 3));
    o.u32(uint32_t(s.linePoints.size() / 2));
    o.u32(uint32_t(s.lineTriangles.size() / 3));
    if (version >= 5) {
      o.u32(uint32_t(s.fillEdges.size() / 2));
      o.u32(uint32_t(s.fillOffsets.size() / 2));
    }
    if (version >= 6) {
      o.u32(uint32_t(s.lineEdges.size() / 2));
      o.u32(uint32_t(s.lineOffsets.size() / 2));
    }
    // The arrays follow in the order of their counts above.
    for (float v : s.fillPoints) o.f32(v);
    for (uint32_t v : s.fillTriangles) o.u32(v);
    for (float v : s.linePoints) o.f32(v);
    for (uint32_t v : s.lineTriangles) o.u32(v);
    for (uint32_t v : s.fillEdges) o.u32(v);
    for (float v : s.fillOffsets) o.f32(v);
    for (uint32_t v : s.lineEdges) o.u32(v);
    for (float v : s.lineOffsets) o.f32(v);
  }
}

void WriteBitmap(Out& o, int32_t version, const VectorBitmapSpec& b) {
  o.i32(b.id);
  o.i32(b.format);
  o.i32(b.width);
  o.i32(b.height);
  // From version 8 on, a page entry takes the place of the pixel data, and image, alpha and
  // palette are not written.
  if (version >= 8) {
    o.i32(b.pageEntry);
    return;
  }
  // All three sizes come before the first block, and only the end of the last block is padded.
  o.u32(uint32_t(b.image.size()));
  o.u32(uint32_t(b.alpha.size()));
  o.u32(uint32_t(b.palette.size()));
  o.raw(b.image);
  o.raw(b.alpha);
  o.raw(b.palette);
  o.pad();
}

}  // namespace

std::vector<uint8_t> makeVectorData(const VectorDataSpec& spec) {
  Out o;
  // The top bit of the first word says that a version word follows. Version 8 with 16 shared bytes
  // writes 0x80000010, then 8; version 4 writes just 16.
  if (spec.version == 4) {
    o.u32(uint32_t(spec.shared.size()));
  } else {
    o.u32(uint32_t(spec.shared.size()) | 0x80000000u);
    o.i32(spec.version);
  }
  o.raw(spec.shared);
  // The size written above leaves the padding out.
  o.pad();
  o.u32(uint32_t(spec.items.size()));
  // Starts inside out, so that the first point replaces all four values.
  float bounds[4] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                     std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
  bool any = false;
  for (const VectorItemSpec& item : spec.items) {
    o.i32(item.kind);
    if (item.kind == 1) {
      WriteShape(o, spec.version, item.shape);
      for (const VectorPolygonSpec& p : item.shape.polygons) {
        for (size_t i = 0; i + 1 < p.points.size(); i += 2) {
          any = true;
          bounds[0] = std::min(bounds[0], p.points[i]);
          bounds[1] = std::max(bounds[1], p.points[i]);
          bounds[2] = std::min(bounds[2], p.points[i + 1]);
          bounds[3] = std::max(bounds[3], p.points[i + 1]);
        }
      }
    } else if (item.kind == 2) {
      WriteBitmap(o, spec.version, item.bitmap);
    }
  }
  // Given bounds win over the collected ones. With neither, the extremes above must not reach the
  // output, so the box becomes zero.
  if (spec.boundsGiven) {
    std::copy(spec.bounds, spec.bounds + 4, bounds);
  } else if (!any) {
    std::fill(bounds, bounds + 4, 0.0f);
  }
  o.u32(0);
  o.i32(int32_t(spec.frames.size()));
  for (float b : bounds) o.f32(b * kTwips);
  o.i32(int32_t(spec.maskRuns.size()));
  o.i32(spec.maskWidth);
  o.i32(spec.maskHeight);
  for (const VectorFrameSpec& f : spec.frames) {
    o.i32(int32_t(f.entries.size()));
    // Every frame repeats the overall box; it is not narrowed to the frame's own entries.
    for (float b : bounds) o.f32(b * kTwips);
    for (const VectorEntrySpec& e : f.entries) {
      o.i32(e.drawable);
      o.i32(e.item);
      o.i32(e.depth);
      o.i32(e.clipDepth);
      // Stored blue, green, red, alpha.
      for (int k : {2, 1, 0, 3}) o.i32(e.mult[size_t(k)]);
      for (int k : {2, 1, 0, 3}) o.i32(e.add[size_t(k)]);
      for (int k = 0; k < 4; ++k) o.f32(0);
      o.matrix(e.matrix);
    }
  }
  for (const std::vector<uint8_t>& runs : spec.maskRuns) {
    o.u32(uint32_t(runs.size()));
    o.raw(runs);
    o.pad();
  }
  return o.bytes;
}

std::vector<uint8_t> encodeVectorMask(const std::vector<bool>& solid) {
  std::vector<uint8_t> runs;
  size_t i = 0;
  while (i < solid.size()) {
    // One byte per run: the top bit holds the value, the low seven bits the length less one, hence
    // the limit of 128. Three solid pixels give 0x82; 130 clear ones give 0x7F, 0x01. Runs may
    // cross row ends, as the width is not known here.
    const bool v = solid[i];
    size_t n = 1;
    while (i + n < solid.size() && solid[i + n] == v && n < 128) ++n;
    runs.push_back(uint8_t((v ? 0x80 : 0) | (n - 1)));
    i += n;
  }
  return runs;
}

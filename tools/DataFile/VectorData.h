// Writes vector sprite data (the body of a type-1 sprite entry, and the whole
// of a ".tgs" file) from convex polygons: each polygon's fill becomes a fan of
// triangles with its outline as fringe edges and a unit outward offset per
// corner; its stroke becomes one quad per side, fringed on both long edges.
// The layout is the one Files/Sprite/Sprite_Vector.h describes.
//
//   VectorDataSpec spec;
//   VectorShapeSpec& square = spec.shape(1);
//   square.fills.push_back(VectorFillSpec::Solid(0xFF0000FF));
//   square.polygons.push_back({{0, 0, 10, 0, 10, 10, 0, 10}, 0});
//   spec.frames.push_back({{VectorEntrySpec{.item = 0}}});
//   std::vector<uint8_t> bytes = makeVectorData(spec);
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

struct VectorFillSpec {
  int32_t kind = 1;  // 1 solid, 2 gradient, 3 bitmap, anything else written as a bare kind
  uint32_t colour = 0;
  int32_t gradientType = 0;
  int32_t pageEntry = -1;  // written for data version 8 and up
  std::array<float, 9> matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<std::pair<int32_t, uint32_t>> entries;  // gradient: ratio, colour
  int32_t mode = 0;       // bitmap
  int32_t bitmapId = 0;

  static VectorFillSpec Solid(uint32_t colour) {
    VectorFillSpec f;
    f.colour = colour;
    return f;
  }
};

struct VectorPolygonSpec {
  std::vector<float> points;  // x, y pairs in pixels, convex, either winding
  int32_t fillStyle = 0;      // -1 none
  int32_t lineStyle = -1;     // -1 none
  float lineWidth = 1.0f;     // pixels
  bool fringe = true;         // write fringe edges and offsets (data version 5 and 6 up)
};

struct VectorShapeSpec {
  int32_t id = 0;
  std::vector<VectorFillSpec> fills;
  std::vector<uint32_t> lineColours;
  // One sub-shape per polygon, all in one style group.
  std::vector<VectorPolygonSpec> polygons;
};

struct VectorBitmapSpec {
  int32_t id = 0;
  int32_t format = 3;
  int32_t width = 0, height = 0;
  int32_t pageEntry = 0;  // data version 8 and up
  std::vector<uint8_t> image, alpha, palette;
};

struct VectorEntrySpec {
  int32_t drawable = 1;
  int32_t item = 0;
  int32_t depth = 1;
  int32_t clipDepth = 0;
  std::array<int32_t, 4> mult = {256, 256, 256, 256};  // red, green, blue, alpha
  std::array<int32_t, 4> add = {0, 0, 0, 0};
  std::array<float, 9> matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // twips
};

struct VectorFrameSpec {
  std::vector<VectorEntrySpec> entries;
};

struct VectorItemSpec {
  int32_t kind = 1;  // 1 shape, 2 bitmap, other: an empty item
  VectorShapeSpec shape;
  VectorBitmapSpec bitmap;
};

struct VectorDataSpec {
  int32_t version = 8;     // 4 writes the unversioned header
  std::vector<uint8_t> shared;  // the shared image block
  std::vector<VectorItemSpec> items;
  std::vector<VectorFrameSpec> frames;
  // Overall bounds in pixels (left, right, top, bottom); by default those of
  // every polygon's points.
  bool boundsGiven = false;
  float bounds[4] = {0, 0, 0, 0};
  int32_t maskWidth = 0, maskHeight = 0;
  std::vector<std::vector<uint8_t>> maskRuns;  // run-length bytes per mask

  VectorShapeSpec& shape(int32_t id) {
    items.emplace_back();
    items.back().shape.id = id;
    return items.back().shape;
  }
  VectorBitmapSpec& bitmap(int32_t id) {
    items.emplace_back();
    items.back().kind = 2;
    items.back().bitmap.id = id;
    return items.back().bitmap;
  }
};

// The data's bytes.
std::vector<uint8_t> makeVectorData(const VectorDataSpec& spec);
// The run-length bytes of a mask given as one bool per pixel, row by row.
std::vector<uint8_t> encodeVectorMask(const std::vector<bool>& solid);

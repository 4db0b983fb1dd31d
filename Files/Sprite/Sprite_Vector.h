// Vector sprites: shapes converted offline from SWF artwork, already
// triangulated with their anti-aliasing edges and offsets, placed frame by
// frame through a display list that can also mask.
//
// The records here are built by CSprite::LoadVectorData from the vector data
// format (below) and drawn by CSprite::DrawVector (Sprite_VectorDraw.cpp).
//
// Units: shape coordinates, matrices and display transforms are in twips
// (1/20 pixel); bounds are converted to pixels (x 0.05) when read. Colour
// words hold red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
//
// Data format (little-endian, 32-bit words; each 16-bit index sits in the low
// half of a word of its own):
//   header: word A (bit 31 set: versioned, bits 0-30 the shared block length
//     L, then version V; else L = A and V = 4); L bytes of shared JPEG tables
//     padded to a multiple of 4; item count N; N items; the frames section.
//   item: kind, id; kind 1 shape: 4 words kept, style group count G, then G
//     groups; kind 2 bitmap: format, width, height, then (V >= 8) a page-entry
//     index, or (V < 8) image, alpha and palette lengths and their bytes
//     padded to a multiple of 4; any other kind: nothing more.
//   style group: fill style count F, line style count Ls, sub-shape count S;
//     F fill styles (kind 1: colour; kind 2: gradient type, page entry when
//     V >= 8, 9 floats, entry count C, C {ratio, colour}; kind 3: mode,
//     bitmap id, 9 floats; other kinds: nothing), Ls colours, S sub-shapes.
//   sub-shape: kept word, fill style, line style, P, K, T, LP, LT, then FE and
//     FO (V >= 5), LE and LO (V >= 6); then P point pairs, K index pairs,
//     T index triples, LP point pairs, LT index triples, FE index pairs, FO
//     offset pairs, LE index pairs, LO offset pairs.
//   frames: kept word, frame count, bounds left, right, top, bottom (twips),
//     mask count M, mask width, mask height; each frame: entry count, bounds,
//     then 25-word entries (drawable, item, depth, clip depth, multipliers
//     and additions in blue, green, red, alpha order, 4 kept floats, 9-float
//     matrix); then M masks: byte length, run-length bytes (each a run of
//     (b & 0x7F) + 1 pixels of bit 7), padded to a multiple of 4.
//
// Unlike the format's first readers, the loader checks everything: every
// count against the bytes left, every index against what it names (points,
// styles, items, page entries, palette entries), image sizes against their
// bytes and mask runs against the mask. Data that breaks any of these is
// refused whole with a message naming the first fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct D3DTexture;

struct VectorGradientEntry {
  int32_t ratio;    // 0 to 255, ascending
  uint32_t colour;
};

enum : int32_t {
  eVectorFill_Solid = 1,
  eVectorFill_Gradient = 2,
  eVectorFill_Bitmap = 3,
};

struct VectorFillStyle {
  int32_t kind = 0;          // 0: an unknown kind, which draws nothing
  uint32_t colour = 0;       // solid
  int32_t gradientType = 0;  // gradient: 0 linear, 1 radial
  int32_t pageEntry = -1;    // gradient: the sprite's page entry, -1 its own texture
  std::vector<VectorGradientEntry> entries;
  int32_t textureSlot = -1;  // gradient: its own texture, -1 none
  D3DTexture* texture = nullptr;
  int32_t mode = 0;          // bitmap: repeats when (mode & ~2) is 0
  int32_t bitmapId = 0;
  int32_t bitmapItem = -1;   // the first earlier item with that id, -1 none
  float transform[16] = {};  // shape coordinates to gradient space or bitmap pixels
};

struct VectorSubShape {
  uint32_t kept = 0;
  int32_t fillStyle = -1;
  int32_t lineStyle = -1;
  std::vector<float> fillPoints;      // x, y pairs
  std::vector<uint16_t> indexPairs;   // stored, unused
  std::vector<uint16_t> fillTriangles;
  std::vector<float> linePoints;
  std::vector<uint16_t> lineTriangles;
  std::vector<uint16_t> fillEdges;
  std::vector<float> fillOffsets;     // one pair per fill point, or none
  std::vector<uint16_t> lineEdges;
  std::vector<float> lineOffsets;     // one pair per line point, or none
};

struct VectorStyleGroup {
  std::vector<VectorSubShape> subShapes;
  std::vector<VectorFillStyle> fillStyles;
  std::vector<uint32_t> lineStyles;  // colours
};

enum : int32_t {
  eVectorItem_Empty = 0,
  eVectorItem_Shape = 1,
  eVectorItem_Bitmap = 2,
};

struct VectorItem {
  int32_t kind = eVectorItem_Empty;
  int32_t id = 0;
  // Shape.
  uint32_t kept[4] = {};
  std::vector<VectorStyleGroup> styleGroups;
  // Bitmap.
  int32_t textureSlot = -1;
  D3DTexture* texture = nullptr;
  int32_t pageEntry = -1;  // -1: the image came with the data
  int32_t width = 0;       // of the decoded image
  int32_t height = 0;
};

struct VectorDisplayEntry {
  int32_t drawable = 0;
  int32_t item = 0;
  int32_t depth = 0;
  int32_t clipDepth = 0;  // above 0: a mask over the entries up to this depth
  int32_t mult[4] = {256, 256, 256, 256};  // red, green, blue, alpha
  int32_t add[4] = {};
  int32_t fringeAdd[4] = {};  // 0, then the green, blue and alpha additions
  float kept[4] = {};
  float transform[16] = {};
};

struct VectorFrame {
  std::vector<VectorDisplayEntry> entries;
  float left = 0, right = 0, top = 0, bottom = 0;
};

struct VectorFrames {
  std::vector<VectorFrame> frames;
  uint32_t kept = 0;
  float left = 0, right = 0, top = 0, bottom = 0;
};

// The item list of a vector sprite.
struct VectorShapes {
  std::vector<VectorItem> items;
};

// The colour at a ratio (clamped to 0..255) between the gradient's entries.
uint32_t VectorGradient_ColourAt(const VectorFillStyle* gradient, int32_t ratio);

// Why the last LoadVectorData refused its data ("" after a success).
const std::string& Sprite_VectorLoadError();

// Frees a vector sprite's textures and records.
void VectorShapes_Free(VectorShapes* shapes);

// The largest number of points a sub-shape part may bring to a draw.
constexpr int32_t kVectorMaxPoints = 65536;

// Tilemap drawing on the recording device: the cells a view rectangle keeps,
// which image tile a cell shows and how mirror, flip and rotate turn it, the
// masks and the animation frame, tilesets that cannot be drawn, the chunked
// vertex reservations, the cropped page entry drawn tile by tile, single
// tiles in the draw colour, and draw_tilemap / draw_tile called by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "Function/Function_Layer.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Graphics/Graphics_Tilemap.h"
#include "Renderer/Renderer_Matrix.h"
#include "RecordedFrame.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Tiles.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "functions/BuiltinFixture.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace tilemap_draw_test {

struct TileVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(TileVertex) == 24);

constexpr int32_t kTileset = 0;
constexpr uint32_t kMirror = 0x10000000, kFlip = 0x20000000, kRotate = 0x40000000;
constexpr float kPage = 256.0f;

// Screen corners of a quad.
enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };
const char* const kCornerNames[] = {"top-left", "top-right", "bottom-left", "bottom-right"};

// A 256 x 256 page holding a 64 x 64 tileset image at (32, 64): 4 x 4 tiles
// of 16 pixels, two animation frames. Frame 0 of tile t shows image tile t,
// frame 1 shows image tile 16 - t; tile 3's frame 0 shows nothing.
class TilemapDraw : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    std::vector<uint8_t> pixels(256 * 256 * 4, 0xFF);
    page = Texture_CreateFromPixels(256, 256, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    entry = TexturePageEntry{32, 64, 64, 64, 0, 0, 64, 64, 64, 64, int16_t(page)};
    for (uint32_t t = 0; t < 16; ++t) {
      frames[2 * t] = t == 3 ? 0 : t;
      frames[2 * t + 1] = t == 0 ? 0 : 16 - t;
    }
    tileset.m_width = 64;
    tileset.m_height = 64;
    tileset.m_pTPE = &entry;
    tileset.m_tileWidth = 16;
    tileset.m_tileHeight = 16;
    tileset.m_tileColumns = 4;
    tileset.m_frameCount = 2;
    tileset.m_tileCount = 16;
    tileset.m_pFrames = frames;
    Background_SetSlot(kTileset, &tileset);
    g_TileGlobalMask = 0x7FFFFFFF;
    Graphics_SetDrawDepth(0);
    Fill(10, 10, 1);
  }
  void TearDown() override {
    VertexBuilder_Flush();
    Background_SetSlot(kTileset, nullptr);
    Texture_Free(page);
    g_TileGlobalMask = 0x7FFFFFFF;
    GR_Draw_Set_Alpha(1);
    GR_Draw_Set_Colour(0xFFFFFF);
    RecordedFrame::TearDown();
  }

  // The element as a width x height map of `cell` at (0, 0).
  void Fill(int32_t width, int32_t height, uint32_t cell) {
    cells.assign(size_t(width) * size_t(height), cell);
    map.tileset_index = kTileset;
    map.width = width;
    map.height = height;
    map.tiles = cells.data();
  }

  // Draws the map without a layer at (x, y) through `rect`.
  void Draw(CullRect rect, float x = 0, float y = 0, float depth = 0) {
    DrawTilemapElement(rect, nullptr, &map, x, y, depth);
  }

  // Every vertex drawn so far, in order (the batch is flushed first).
  std::vector<TileVertex> Drawn() {
    VertexBuilder_Flush();
    std::vector<TileVertex> out;
    for (const GPURecordedDraw& d : rec->Draws()) {
      EXPECT_EQ(d.stride, 24);
      const size_t start = out.size();
      out.resize(start + d.count);
      std::memcpy(out.data() + start, d.vertices.data(), size_t(d.count) * 24);
    }
    return out;
  }
  static CullRect Everything() { return CullRect{-1e6f, -1e6f, 1e6f, 1e6f}; }

  int32_t page = -1;
  TexturePageEntry entry{};
  uint32_t frames[32] = {};
  CBackground tileset;
  CLayerTilemapElement map;
  std::vector<uint32_t> cells;
};

// The screen corner of the quad at which the texture corner (u, v) is shown.
int CornerShowing(const std::vector<TileVertex>& quad, float u, float v) {
  float minX = quad[0].x, minY = quad[0].y;
  for (const TileVertex& p : quad) minX = std::min(minX, p.x), minY = std::min(minY, p.y);
  for (const TileVertex& p : quad) {
    if (std::fabs(p.u - u) < 1e-6f && std::fabs(p.v - v) < 1e-6f) {
      const bool left = std::fabs(p.x - minX) < 1e-3f, top = std::fabs(p.y - minY) < 1e-3f;
      return top ? (left ? TopLeft : TopRight) : (left ? BottomLeft : BottomRight);
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Culling and placement

TEST_F(TilemapDraw, OnlyTheCellsMeetingTheViewRectangleAreDrawn) {
  struct Case {
    const char* name;
    CullRect rect;
    float x, y;
    int32_t firstColumn, endColumn, firstRow, endRow;
  };
  const Case cases[] = {
      // int((60 - 0 + 16) / 16) = 4 ends the range: columns and rows 1 .. 3.
      {"view inside the map", {20, 20, 60, 60}, 0, 0, 1, 4, 1, 4},
      {"map moved left by 8", {20, 20, 60, 60}, -8, 0, 1, 5, 1, 4},
      {"view wider than the map", {-100, -100, 1000, 1000}, 0, 0, 0, 10, 0, 10},
      {"view beyond the right edge", {170, 0, 200, 20}, 0, 0, 10, 10, 0, 2},
      {"view left of the map", {-100, 0, -40, 20}, 0, 0, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    Draw(c.rect, c.x, c.y);
    const std::vector<TileVertex> v = Drawn();
    std::vector<std::pair<float, float>> seen, want;
    for (size_t q = 0; q + 6 <= v.size(); q += 6) seen.emplace_back(v[q].x, v[q].y);
    for (int32_t row = c.firstRow; row < c.endRow; ++row)
      for (int32_t column = c.firstColumn; column < c.endColumn; ++column)
        want.emplace_back(c.x + 16.0f * float(column), c.y + 16.0f * float(row));
    EXPECT_EQ(v.size() % 6, 0u);
    EXPECT_EQ(seen, want);
  }
}

TEST_F(TilemapDraw, ALayerPlacesTheMapAtItsOffsetAndTheCurrentDepth) {
  CLayer layer;
  layer.xoffset = 3;
  layer.yoffset = 5;
  Fill(1, 1, 1);
  map.x = 10;
  map.y = 20;
  Graphics_SetDrawDepth(7);
  DrawTilemapElement(Everything(), &layer, &map, 500, 500, 99);
  // Without a layer the arguments give the place and depth.
  DrawTilemapElement(Everything(), nullptr, &map, 500, 600, 99);
  const std::vector<TileVertex> v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  // top-left, top-right, bottom-left, bottom-left, top-right, bottom-right
  const float wantX[6] = {13, 29, 13, 13, 29, 29}, wantY[6] = {25, 25, 41, 41, 25, 41};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].x, wantX[i]) << i;
    EXPECT_EQ(v[i].y, wantY[i]) << i;
    EXPECT_EQ(v[i].z, 7.0f) << i;
    EXPECT_EQ(v[i].colour, 0xFFFFFFFFu) << i;
    EXPECT_EQ(v[6 + i].x, wantX[i] + 487) << i;
    EXPECT_EQ(v[6 + i].y, wantY[i] + 575) << i;
    EXPECT_EQ(v[6 + i].z, 99.0f) << i;
  }
}

// ---------------------------------------------------------------------------
// Which image a cell shows

// The image tile's top-left and top-right texture corners land on these
// screen corners: mirror and flip first, then a quarter turn clockwise.
struct TurnCase {
  const char* name;
  uint32_t bits;
  Corner imageTopLeft, imageTopRight;
};
const TurnCase kTurnCases[] = {
    {"plain", 0, TopLeft, TopRight},
    {"mirror", kMirror, TopRight, TopLeft},
    {"flip", kFlip, BottomLeft, BottomRight},
    {"mirror and flip", kMirror | kFlip, BottomRight, BottomLeft},
    {"rotate", kRotate, TopRight, BottomRight},
    {"mirror, rotate", kMirror | kRotate, BottomRight, TopRight},
    {"flip, rotate", kFlip | kRotate, TopLeft, BottomLeft},
    {"mirror, flip, rotate", kMirror | kFlip | kRotate, BottomLeft, TopLeft},
};

TEST_F(TilemapDraw, MirrorFlipAndRotateTurnTheTileImage) {
  // Tile 6: image column 2, row 1 of the entry at (32, 64) on the page.
  const float L = (32 + 2 * 16) / kPage, M = L + 16 / kPage;
  const float N = (64 + 16) / kPage;
  Fill(1, 1, 0);
  for (const TurnCase& c : kTurnCases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    cells[0] = 6 | c.bits;
    Draw(Everything());
    const std::vector<TileVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(CornerShowing(v, L, N), c.imageTopLeft) << kCornerNames[c.imageTopLeft];
    EXPECT_EQ(CornerShowing(v, M, N), c.imageTopRight) << kCornerNames[c.imageTopRight];
    // Whatever the turn, the quad covers its cell.
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[0].y, 0.0f);
    EXPECT_EQ(v[5].x, 16.0f);
    EXPECT_EQ(v[5].y, 16.0f);
  }
}

TEST_F(TilemapDraw, SeparatorsAndTheAnimationFramePickTheImageTile) {
  struct Case {
    const char* name;
    int32_t separator;
    float frame;
    uint32_t imageTile;
  };
  const Case cases[] = {
      {"frame 0", 0, 0, 6},
      {"frame 1.7 shows frame 1", 0, 1.7f, 10},
      {"a counter beyond the frames shows frame 0", 0, 7, 6},
      {"a counter that is not a number shows frame 0", 0, std::nanf(""), 6},
      {"separators of 2 around every tile", 2, 0, 6},
  };
  Fill(1, 1, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    tileset.m_tileHSeparator = c.separator;
    tileset.m_tileVSeparator = c.separator;
    map.frame = c.frame;
    Draw(Everything());
    const std::vector<TileVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    const float step = float(16 + 2 * c.separator);
    const float wantU = (32 + float(c.imageTile % 4) * step + float(c.separator)) / kPage;
    const float wantV = (64 + float(c.imageTile / 4) * step + float(c.separator)) / kPage;
    EXPECT_FLOAT_EQ(v[0].u, wantU);
    EXPECT_FLOAT_EQ(v[0].v, wantV);
    EXPECT_FLOAT_EQ(v[5].u - v[0].u, 16 / kPage);
  }
}

TEST_F(TilemapDraw, EmptyAndMaskedCellsDrawNothing) {
  struct Case {
    const char* name;
    uint32_t cell, dataMask, globalMask;
    size_t quads;
  };
  const Case cases[] = {
      {"tile index 0", 0, 0x7FFFFFFF, 0x7FFFFFFF, 0},
      {"bits above the index only", 0x70000000, 0x7FFFFFFF, 0x7FFFFFFF, 0},
      {"frame table entry 0 (tile 3)", 3, 0x7FFFFFFF, 0x7FFFFFFF, 0},
      {"an index beyond the tileset's 16 tiles", 16, 0x7FFFFFFF, 0x7FFFFFFF, 0},
      {"the largest index", 0x7FFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0},
      {"bit 31 falls to the default masks", 0x80000001, 0x7FFFFFFF, 0x7FFFFFFF, 1},
      {"tile 5 under the map's mask 0x7FFFFFF0", 5, 0x7FFFFFF0, 0x7FFFFFFF, 0},
      {"tile 5 under the global mask 0x7FFFFFF0", 5, 0x7FFFFFFF, 0x7FFFFFF0, 0},
      {"tile 0x15 masked to 5 by the map's mask", 0x15, 0x7FFFFF0F, 0x7FFFFFFF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    Fill(3, 3, c.cell);
    map.data_mask = c.dataMask;
    g_TileGlobalMask = c.globalMask;
    Draw(Everything());
    EXPECT_EQ(Drawn().size(), c.quads * 9 * 6);
  }
}

TEST_F(TilemapDraw, TilesetsThatCannotBeCutDrawNothing) {
  struct Case {
    const char* name;
    void (*spoil)(CBackground* tileset, TexturePageEntry* entry);
  };
  const Case cases[] = {
      {"no tile columns", [](CBackground* t, TexturePageEntry*) { t->m_tileColumns = 0; }},
      {"tile width 0", [](CBackground* t, TexturePageEntry*) { t->m_tileWidth = 0; }},
      {"tile height 0", [](CBackground* t, TexturePageEntry*) { t->m_tileHeight = 0; }},
      {"negative tile width", [](CBackground* t, TexturePageEntry*) { t->m_tileWidth = -16; }},
      {"no animation frames", [](CBackground* t, TexturePageEntry*) { t->m_frameCount = 0; }},
      {"no frame table", [](CBackground* t, TexturePageEntry*) { t->m_pFrames = nullptr; }},
      {"no image", [](CBackground* t, TexturePageEntry*) { t->m_pTPE = nullptr; }},
      {"an entry of untrimmed width 0", [](CBackground*, TexturePageEntry* e) { e->untrimmedWidth = 0; }},
      {"a raw texture that does not exist", [](CBackground* t, TexturePageEntry*) { t->m_texture = 4000; }},
  };
  CBackground saved = tileset;
  const TexturePageEntry savedEntry = entry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    c.spoil(&tileset, &entry);
    Draw(CullRect{20, 20, 60, 60});
    Tilemap_DrawTile(CullRect{}, &tileset, 1, 0, 0, 0, 0);
    EXPECT_EQ(Drawn().size(), 0u);
    tileset = saved;
    entry = savedEntry;
  }
  // A missing tileset, and a map without cells.
  map.tileset_index = 7;
  Draw(Everything());
  map.tileset_index = kTileset;
  map.tiles = nullptr;
  Draw(Everything());
  EXPECT_EQ(Drawn().size(), 0u);
}

TEST_F(TilemapDraw, FarAwayPositionsAndViewsDoNotOverflowTheCellRange) {
  struct Case {
    const char* name;
    CullRect rect;
    float x;
    size_t quads;
  };
  const float huge = 1e30f, nan = std::nanf("");
  const Case cases[] = {
      {"map far right", {20, 20, 60, 60}, huge, 0},
      {"map far left", {20, 20, 60, 60}, -huge, 0},
      {"view far right", {huge, 0, huge, 60}, 0, 0},
      {"view over everything", {-huge, -huge, huge, huge}, 0, 100},
      {"view not a number", {nan, nan, nan, nan}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    Draw(c.rect, c.x, c.x);
    EXPECT_EQ(Drawn().size(), c.quads * 6);
  }
}

// ---------------------------------------------------------------------------
// Vertex reservations

TEST_F(TilemapDraw, LargeViewsAreReservedInChunksAndUnusedVerticesHandedBack) {
  // 100 x 100 cells, every other one empty: 5,000 quads, more than one
  // reservation of at most VertexBuilder_MaxVerts() / 6 quads holds.
  Fill(100, 100, 0);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = (i + i / 100) % 2 ? 1 : 0;
  const uint32_t before = g_VertexBuilderStats.allocCalls;
  Draw(Everything());
  const uint32_t reservations = g_VertexBuilderStats.allocCalls - before;
  const std::vector<TileVertex> v = Drawn();
  EXPECT_EQ(v.size(), 5000u * 6u);  // nothing reserved and left unwritten
  const uint32_t perChunk = uint32_t(VertexBuilder_MaxVerts() / 6);
  EXPECT_EQ(reservations, (5000 + perChunk - 1) / perChunk);
  for (const GPURecordedDraw& d : rec->Draws()) EXPECT_LE(d.count, uint32_t(VertexBuilder_MaxVerts()));
  for (size_t q = 0; q < v.size(); q += 6) ASSERT_NE(v[q].colour, 0u) << "quad " << q / 6;

  // A view of empty cells reserves nothing.
  Fill(10, 10, 0);
  const uint32_t emptyBefore = g_VertexBuilderStats.allocCalls;
  Draw(Everything());
  EXPECT_EQ(g_VertexBuilderStats.allocCalls, emptyBefore);
}

// ---------------------------------------------------------------------------
// A cropped page entry: tile by tile

// The image keeps its top 48 rows on the page (rows 48 .. 63 were empty and
// cropped away): the entry's height is 48 of 64 untrimmed.
class CroppedTilemapDraw : public TilemapDraw {
 protected:
  void SetUp() override {
    TilemapDraw::SetUp();
    entry.height = 48;
    entry.cropHeight = 48;
  }
};

TEST_F(CroppedTilemapDraw, EveryTileIsDrawnOnItsCellWithTheCornerCorrections) {
  // Tile 6 as above; the entry's 48 page rows stand for 64 image rows, so a
  // tile is 12 page rows high: row 1 starts at page row 64 + 12.
  const float L = (32 + 2 * 16) / kPage, M = L + 16 / kPage;
  const float N = (64 + 12) / kPage;
  Fill(2, 1, 0);
  for (const TurnCase& c : kTurnCases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    cells[0] = 0;
    cells[1] = 6 | c.bits;
    Draw(CullRect{0, 0, 1, 1}, 100, 200, 5);  // no culling on this path
    const std::vector<TileVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    float minX = v[0].x, maxX = v[0].x, minY = v[0].y, maxY = v[0].y;
    for (const TileVertex& p : v) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
      EXPECT_EQ(p.z, 5.0f);
      EXPECT_EQ(p.colour, 0xFFFFFFFFu);
    }
    EXPECT_NEAR(minX, 116, 1e-3);
    EXPECT_NEAR(maxX, 132, 1e-3);
    EXPECT_NEAR(minY, 200, 1e-3);
    EXPECT_NEAR(maxY, 216, 1e-3);
    EXPECT_EQ(CornerShowing(v, L, N), c.imageTopLeft) << kCornerNames[c.imageTopLeft];
    EXPECT_EQ(CornerShowing(v, M, N), c.imageTopRight) << kCornerNames[c.imageTopRight];
  }
  // The draw depth is put back.
  EXPECT_EQ(Graphics_GetDrawDepth(), 0.0f);
}

// ---------------------------------------------------------------------------
// The general quad under CBackground::DrawGeneral

TEST_F(TilemapDraw, GeneralQuadsOfARawTextureAreScaledTurnedAndColouredPerCorner) {
  struct Case {
    const char* name;
    float angle;          // degrees
    float corners[4][2];  // top-left, top-right, bottom-right, bottom-left
  };
  // A 16 x 8 part scaled by 2 x 1 at (10, 20).
  const Case cases[] = {
      {"not turned", 0, {{10, 20}, {42, 20}, {42, 28}, {10, 28}}},
      // 90 degrees turns counter-clockwise on screen about (10, 20).
      {"a quarter turn", 90, {{10, 20}, {10, -12}, {18, -12}, {18, 20}}},
  };
  CBackground raw;
  raw.m_texture = page;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    raw.DrawGeneral(16, 32, 16, 8, 10, 20, 2, 1, c.angle, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0.5f);
    const std::vector<TileVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    const int corner[6] = {0, 1, 2, 2, 3, 0};  // the vertices' corners
    const uint32_t colours[4] = {0x7F0000FF, 0x7F00FF00, 0x7FFF0000, 0x7F123456};  // alpha 0.5 truncated
    const float us[4] = {16 / kPage, 32 / kPage, 32 / kPage, 16 / kPage};
    const float vs[4] = {32 / kPage, 32 / kPage, 40 / kPage, 40 / kPage};
    for (int i = 0; i < 6; ++i) {
      const int k = corner[i];
      EXPECT_NEAR(v[i].x, c.corners[k][0], 1e-4) << i;
      EXPECT_NEAR(v[i].y, c.corners[k][1], 1e-4) << i;
      EXPECT_EQ(v[i].colour, colours[k]) << i;
      EXPECT_EQ(v[i].u, us[k]) << i;
      EXPECT_EQ(v[i].v, vs[k]) << i;
    }
  }
  // A slot that does not exist draws nothing.
  rec->ClearRecording();
  raw.m_texture = 4000;
  raw.DrawGeneral(0, 0, 16, 16, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
  EXPECT_EQ(Drawn().size(), 0u);
}

TEST_F(TilemapDraw, GeneralQuadsOfAPageEntryAreCutToItsCropRectangle) {
  // The entry's image lost a 4-pixel margin on the left: 60 of 64 columns
  // kept, starting at page x 32.
  entry.xOffset = 4;
  entry.width = 60;
  entry.cropWidth = 60;
  struct Case {
    const char* name;
    float left, width;
    size_t vertices;
    float x0, x1, ul, ur;  // quad's left and right edge, their texture u
  };
  const Case cases[] = {
      {"inside the kept part", 8, 16, 6, 100, 132, (32 + 4) / kPage, (32 + 20) / kPage},
      {"starting in the margin moves the quad right", 0, 16, 6, 108, 132, 32 / kPage, (32 + 12) / kPage},
      {"past the right edge is shortened", 56, 16, 6, 100, 116, (32 + 52) / kPage, (32 + 60) / kPage},
      {"wholly in the margin draws nothing", 0, 4, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    tileset.DrawGeneral(c.left, 0, c.width, 16, 100, 0, 2, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0.5f);
    const std::vector<TileVertex> v = Drawn();
    ASSERT_EQ(v.size(), c.vertices);
    if (v.empty()) continue;
    EXPECT_EQ(v[0].x, c.x0);
    EXPECT_EQ(v[1].x, c.x1);
    EXPECT_EQ(v[0].u, c.ul);
    EXPECT_EQ(v[1].u, c.ur);
    EXPECT_EQ(v[0].colour, 0x80FFFFFFu);  // alpha 0.5 rounded
  }
}

// ---------------------------------------------------------------------------
// One tile

TEST_F(TilemapDraw, ASingleTileTakesTheDrawColourTheFrameModuloAndNoMasks) {
  struct Case {
    const char* name;
    int32_t frame;
    uint32_t imageTile;  // of tile 6: frame 0 shows 6, frame 1 shows 10
  };
  const Case cases[] = {
      {"frame 0", 0, 6},         {"frame 1", 1, 10}, {"frame 3 is frame 1", 3, 10},
      {"frame -1 is frame 1", -1, 10}, {"frame -2 is frame 0", -2, 6},
  };
  GR_Draw_Set_Colour(0x123456);
  GR_Draw_Set_Alpha(0.5f);
  g_TileGlobalMask = 0;  // not applied to single tiles
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    Tilemap_DrawTile(CullRect{0, 0, 1, 1}, &tileset, 6, c.frame, 300, 400, 9);
    const std::vector<TileVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].u, (32 + float(c.imageTile % 4) * 16) / kPage);
    EXPECT_FLOAT_EQ(v[0].v, (64 + float(c.imageTile / 4) * 16) / kPage);
    for (const TileVertex& p : v) {
      EXPECT_EQ(p.colour, 0x7F123456u);  // alpha 0.5 is the byte 127
      EXPECT_EQ(p.z, 9.0f);
    }
    EXPECT_EQ(v[0].x, 300.0f);
    EXPECT_EQ(v[5].y, 416.0f);
  }
}

TEST_F(CroppedTilemapDraw, ASingleTileOfACroppedEntryTakesTheColourAndTheGlobalMask) {
  GR_Draw_Set_Colour(0x123456);
  GR_Draw_Set_Alpha(0.5f);
  Tilemap_DrawTile(CullRect{}, &tileset, 6 | kMirror, 0, 300, 400, 9);
  const std::vector<TileVertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // The current alpha (127 / 255) gives the byte 127 again.
  for (const TileVertex& p : v) EXPECT_EQ(p.colour, 0x7F123456u);
  EXPECT_EQ(CornerShowing(v, (32 + 2 * 16) / kPage, (64 + 12) / kPage), TopRight);

  // The global mask without bit 28 takes the mirror off.
  rec->ClearRecording();
  g_TileGlobalMask = 0x6FFFFFFF;
  Tilemap_DrawTile(CullRect{}, &tileset, 6 | kMirror, 0, 300, 400, 9);
  EXPECT_EQ(CornerShowing(Drawn(), (32 + 2 * 16) / kPage, (64 + 12) / kPage), TopLeft);
}

// ---------------------------------------------------------------------------
// draw_tilemap and draw_tile by name

class TilemapDrawBuiltins : public TilemapDraw {
 protected:
  void SetUp() override {
    TilemapDraw::SetUp();
    int32_t index = -1;
    if (!Function_Find("draw_tilemap", &index)) LayerTilemap_RegisterFunctions();
    savedRoom = g_CurrentRoom;
    g_CurrentRoom = &room;
    g_LayerTargetRoom = -1;
    layer = Layer_Create(&room, 100, "Tiles");
    savedCull = g_CullRect;
    g_CullRect = CullRect{20, 20, 60, 60};
  }
  void TearDown() override {
    while (room.m_Layers.first) Layer_Destroy(&room, room.m_Layers.first->id);
    g_CurrentRoom = savedRoom;
    g_CullRect = savedCull;
    g_ForceDrawDepth = false;
    g_ForcedDrawDepth = 0;
    TilemapDraw::TearDown();
  }
  static builtintest::CallOutcome Call(const char* name, const std::vector<builtintest::Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }

  CRoom room;
  CRoom* savedRoom = nullptr;
  CLayer* layer = nullptr;
  CullRect savedCull;
};

TEST_F(TilemapDrawBuiltins, DrawTilemapDrawsTheCellsInTheCullingRectangleAtTheGivenPlace) {
  builtintest::CallOutcome made = Call("layer_tilemap_create", {layer->id, 500, 500, kTileset, 10, 10});
  ASSERT_EQ(made.errors + made.console, "");
  const int32_t id = RValue_RefIndex(made.result.Raw());
  ASSERT_EQ(Call("tilemap_clear", {id, 1}).errors, "");
  layer->xoffset = 1000;  // neither the element's place nor the offset counts

  g_ForceDrawDepth = true;
  g_ForcedDrawDepth = -40;
  builtintest::CallOutcome out = Call("draw_tilemap", {id, 0, 0});
  EXPECT_EQ(out.errors + out.console, "");
  EXPECT_EQ(out.result.Number(), -1);
  const std::vector<TileVertex> v = Drawn();
  ASSERT_EQ(v.size(), 9u * 6u);
  EXPECT_EQ(v[0].x, 16.0f);
  EXPECT_EQ(v[0].y, 16.0f);
  EXPECT_EQ(v[0].z, -40.0f);

  struct Case {
    const char* name;
    std::vector<builtintest::Value> args;
    std::string errors, console;
  };
  const Case cases[] = {
      {"no such tilemap", {id + 100, 0, 0}, "", "draw_tilemap() - couldn't find specified tilemap\n"},
      {"two arguments", {id, 0}, "draw_tilemap() - wrong number of arguments", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    out = Call("draw_tilemap", c.args);
    // The run-time error report wraps the text.
    EXPECT_EQ(out.errors.empty(), c.errors.empty()) << out.errors;
    EXPECT_NE(out.errors.find(c.errors), std::string::npos) << out.errors;
    EXPECT_EQ(out.console, c.console);
    EXPECT_EQ(Drawn().size(), 0u);
  }
}

TEST_F(TilemapDrawBuiltins, DrawTileChecksTheTilesetAndTheUnmaskedIndex) {
  struct Case {
    const char* name;
    std::vector<builtintest::Value> args;
    std::string console;
    size_t vertices;
  };
  const Case cases[] = {
      {"tile 6, frame 1", {kTileset, 6, 1, 300, 400}, "", 6},
      // The index check ignores the masks: bit 31 is not part of the index.
      {"tile 6 with bit 31", {kTileset, double(0x80000006u), 0, 300, 400}, "", 6},
      {"tile 16 of 16", {kTileset, 16, 0, 0, 0}, "draw_tile() - tile index outside tile set count\n", 0},
      {"no such tileset", {9, 1, 0, 0, 0}, "draw_tile() - couldn't find specified tilemap\n", 0},
  };
  g_ForceDrawDepth = true;
  g_ForcedDrawDepth = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    builtintest::CallOutcome out = Call("draw_tile", c.args);
    EXPECT_EQ(out.errors, "");
    EXPECT_EQ(out.console, c.console);
    const std::vector<TileVertex> v = Drawn();
    ASSERT_EQ(v.size(), c.vertices);
    if (!v.empty()) {
      EXPECT_EQ(v[0].x, 300.0f);
      EXPECT_EQ(v[0].z, 12.0f);
    }
  }
  EXPECT_NE(Call("draw_tile", {kTileset, 6, 1, 300}).errors.find("draw_tile() - wrong number of arguments\n"),
            std::string::npos);
}

}  // namespace tilemap_draw_test

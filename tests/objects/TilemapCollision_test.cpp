// Tilemap collision: which cells a query reaches, tiles tested by their
// mirrored, flipped and turned pixels against an independent model, the
// coarse and precise forms, animation, the instance placed and put back,
// the run-time error of a missing tileset, and a randomized run of broken
// tables and sizes through every test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "Background/Background_Main.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_TilemapCollision.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Tiles.h"
#include "Support/Support_Data_Structures.h"
#include "objects/InstanceFixtures.h"

namespace {

using objtest::InstanceTest;

constexpr int32_t kMapId = 4000;
constexpr int32_t kTilesetIndex = 2;
constexpr int32_t kTileSprite = 7;
constexpr int32_t kInstanceSprite = 8;
constexpr int kTile = 16;
constexpr int kMapColumns = 4;
constexpr int kMapRows = 3;
// The collision sprite holds 4 x 2 tile blocks (ids 0 to 7).
constexpr int kSheetWidth = 64;
constexpr int kSheetHeight = 32;
constexpr int kSheetStride = kSheetWidth / 8;

constexpr uint32_t kMirror = 0x10000000;
constexpr uint32_t kFlip = 0x20000000;
constexpr uint32_t Turns(uint32_t n) { return n << 30; }

// Tile ids and their pixels (u, v inside the 16 x 16 tile).
enum TileId : uint32_t { kFull = 1, kLeftHalf = 2, kBar = 3, kBlank = 4 };
bool TilePixel(uint32_t id, int u, int v) {
  switch (id) {
    case kFull:
      return true;
    case kLeftHalf:
      return u < 8;
    case kBar:  // a 6 x 2 bar in the top-left corner: each turn and mirror moves it apart
      return u < 6 && v < 2;
    default:
      return false;
  }
}

// Tile indices of the tileset (cell words name these): index i shows id i,
// except index 5, which shows a full tile on animation frame 0 and nothing on
// frame 1.
constexpr uint32_t kAnimated = 5;
constexpr int32_t kTileCount = 6;
constexpr int32_t kFramesPerTile = 2;

// The texture pixel a cell pixel (lx, ly) shows under the word's transform:
// each quarter turn shows the pixel a quarter turn back, then the flip, then
// the mirror reverse their axis.
void ModelTexel(uint32_t word, int lx, int ly, int* u, int* v) {
  for (uint32_t k = 0; k < (word >> 30); ++k) {
    const int turnedX = ly, turnedY = kTile - 1 - lx;
    lx = turnedX;
    ly = turnedY;
  }
  if (word & kFlip) ly = kTile - 1 - ly;
  if (word & kMirror) lx = kTile - 1 - lx;
  *u = lx;
  *v = ly;
}

class TilemapTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    ObjectChunkFields objects;
    objects.add("o_block");
    LoadObjects(objects);
    m_errors.Clear();  // the object lists' timing lines
    BuildMap();
  }

  void TearDown() override {
    Tilemap_SetTestElement(nullptr, nullptr);
    Background_ClearSlots();
    Sprite_ClearSlots();
    g_TileGlobalMask = 0x7FFFFFFF;
    InstanceTest::TearDown();
  }

  // The map, its tileset and sprites as every test starts with them, all
  // cells empty.
  void BuildMap() {
    // The sheet: tile id k at block (k mod 4, k div 4).
    std::memset(sheet, 0, sizeof sheet);
    for (uint32_t id = 0; id < 8; ++id) {
      for (int v = 0; v < kTile; ++v) {
        for (int u = 0; u < kTile; ++u) {
          if (!TilePixel(id, u, v)) continue;
          const int px = static_cast<int>(id % 4) * kTile + u, py = static_cast<int>(id / 4) * kTile + v;
          sheet[py * kSheetStride + px / 8] |= static_cast<uint8_t>(0x80 >> (px % 8));
        }
      }
    }
    sheetMasks[0] = sheet;
    tileSprite = CSprite{};
    tileSprite.m_width = kSheetWidth;
    tileSprite.m_height = kSheetHeight;
    tileSprite.m_bboxRight = kSheetWidth - 1;
    tileSprite.m_bboxBottom = kSheetHeight - 1;
    tileSprite.m_collisionKind = SPRITE_COLLISION_PRECISE;
    tileSprite.m_maskCount = 1;
    tileSprite.m_ppMasks = sheetMasks;
    Sprite_SetSlot(kTileSprite, &tileSprite);

    tileset = CBackground{};
    for (uint32_t i = 0; i < static_cast<uint32_t>(kTileCount); ++i) {
      frames[i * kFramesPerTile] = frames[i * kFramesPerTile + 1] = i;
    }
    frames[kAnimated * kFramesPerTile] = kFull;
    frames[kAnimated * kFramesPerTile + 1] = 0;
    tileset.m_tileWidth = tileset.m_tileHeight = kTile;
    tileset.m_tileCount = kTileCount;
    tileset.m_frameCount = kFramesPerTile;
    tileset.m_pFrames = frames;
    tileset.m_collisionSprite = kTileSprite;
    Background_SetSlot(kTilesetIndex, &tileset);

    std::memset(cells, 0, sizeof cells);
    map = CLayerTilemapElement{};
    layer = CLayer{};
    map.id = kMapId;
    map.tileset_index = kTilesetIndex;
    map.width = kMapColumns;
    map.height = kMapRows;
    map.tiles = cells;
    map.layer = &layer;
    Tilemap_SetTestElement(&map, &layer);

    // An 8 x 8 box sprite without a mask, origin at its top-left.
    blockSprite = CSprite{};
    blockSprite.m_width = blockSprite.m_height = 8;
    blockSprite.m_bboxRight = blockSprite.m_bboxBottom = 7;
    Sprite_SetSlot(kInstanceSprite, &blockSprite);
  }

  void Put(int c, int r, uint32_t word) { cells[r * kMapColumns + c] = word; }
  void Fill(uint32_t word) {
    for (uint32_t& cell : cells) cell = word;
  }
  // An instance with the 8 x 8 block sprite, its box up to date.
  CInstance* Block(float x, float y) {
    CInstance* i = Make(0, x, y);
    i->SetSpriteIndex(kInstanceSprite);
    Compute_BoundingBox(i, true);
    return i;
  }

  uint8_t sheet[kSheetHeight * kSheetStride];
  const uint8_t* sheetMasks[1];
  CSprite tileSprite;
  CSprite blockSprite;
  uint32_t frames[kTileCount * kFramesPerTile];
  CBackground tileset;
  uint32_t cells[kMapColumns * kMapRows];
  CLayer layer;
  CLayerTilemapElement map;
};

// ---------------------------------------------------------------------------
// Cells a query reaches.

// The rectangle (0, 0)-(32, 16) reaches columns 0 to 2 and rows 0 to 1 (its
// right and bottom edges lie on the first pixels of column 2 and row 1).
// Precisely it covers no pixel of those, so only the coarse test sees them.
TEST_F(TilemapTest, RectangleReachesTheCellsItsEdgesTouch) {
  struct Case {
    int c, r;
    bool coarse, precise;
  };
  const Case cases[] = {
      {0, 0, true, true},  {1, 0, true, true},   {2, 0, true, false},  {0, 1, true, false},
      {2, 1, true, false}, {3, 0, false, false}, {0, 2, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "cell " << k.c << "," << k.r);
    Fill(0);
    Put(k.c, k.r, kFull);
    EXPECT_EQ(Tilemap_CollisionRect(0, 0, 32, 16, kMapId, nullptr, false), k.coarse);
    EXPECT_EQ(Tilemap_CollisionRect(32, 16, 0, 0, kMapId, nullptr, false), k.coarse);
    EXPECT_EQ(Tilemap_CollisionRect(32, 0, 0, 16, kMapId, nullptr, false), k.coarse);
    EXPECT_EQ(Tilemap_CollisionRect(0, 0, 32, 16, kMapId, nullptr, true), k.precise);
    EXPECT_EQ(Tilemap_CollisionRect(32, 16, 0, 0, kMapId, nullptr, true), k.precise);
    EXPECT_EQ(Tilemap_CollisionRect(0, 16, 32, 0, kMapId, nullptr, true), k.precise);
  }
}

TEST_F(TilemapTest, QueriesOutsideTheMapFindNothing) {
  Fill(kFull);
  const float w = kMapColumns * kTile, h = kMapRows * kTile;
  struct Box {
    float x1, y1, x2, y2;
  };
  const Box outside[] = {
      {w, 0, w + 20, 10},        // right of the map, left edge on its end
      {w + 5, 5, w + 40, h},     // right
      {0, h, 10, h + 30},        // below
      {-30, -30, -0.5f, -0.5f},  // above and left
  };
  for (const Box& b : outside) {
    SCOPED_TRACE(testing::Message() << b.x1 << "," << b.y1 << " " << b.x2 << "," << b.y2);
    for (bool precise : {false, true}) {
      EXPECT_FALSE(Tilemap_CollisionRect(b.x1, b.y1, b.x2, b.y2, kMapId, nullptr, precise));
      EXPECT_FALSE(Tilemap_CollisionEllipse(b.x1, b.y1, b.x2, b.y2, kMapId, nullptr, precise));
      EXPECT_FALSE(Tilemap_CollisionLine(b.x1, b.y1, b.x2, b.y2, kMapId, nullptr, precise));
    }
  }
  const float points[][2] = {{-0.5f, 5}, {-1, 0}, {5, -0.01f}, {w, 5}, {5, h}};
  for (const auto& p : points) EXPECT_FALSE(Tilemap_PointPlace(p[0], p[1], kMapId, nullptr)) << p[0] << "," << p[1];
  EXPECT_TRUE(Tilemap_PointPlace(0, 0, kMapId, nullptr));
  EXPECT_TRUE(Tilemap_PointPlace(w - 1, h - 1, kMapId, nullptr));
}

TEST_F(TilemapTest, LayerOffsetMovesTheMap) {
  Put(0, 0, kFull);
  layer.xoffset = 100;
  layer.yoffset = -8;
  map.x = 4;
  EXPECT_FALSE(Tilemap_PointPlace(5, 5, kMapId, nullptr));
  EXPECT_TRUE(Tilemap_PointPlace(104, -8, kMapId, nullptr));
  EXPECT_FALSE(Tilemap_PointPlace(120, -8, kMapId, nullptr));
  EXPECT_TRUE(Tilemap_CollisionRect(110, 0, 111, 1, kMapId, nullptr, true));
}

TEST_F(TilemapTest, NonFiniteCoordinatesFindNothing) {
  Fill(kFull);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    EXPECT_FALSE(Tilemap_PointPlace(bad, 5, kMapId, nullptr));
    EXPECT_FALSE(Tilemap_PointPlace(5, bad, kMapId, nullptr));
    for (bool precise : {false, true}) {
      EXPECT_FALSE(Tilemap_CollisionRect(0, 0, bad, 10, kMapId, nullptr, precise));
      EXPECT_FALSE(Tilemap_CollisionEllipse(bad, 0, 10, 10, kMapId, nullptr, precise));
      EXPECT_FALSE(Tilemap_CollisionLine(0, 0, 10, bad, kMapId, nullptr, precise));
    }
    CInstance* block = Block(5, 5);
    EXPECT_FALSE(Tilemap_InstancePlace(block, bad, 5, kMapId, nullptr, false));
    EXPECT_EQ(block->x, 5);
  }
  // Finite but far beyond the int range.
  EXPECT_TRUE(Tilemap_CollisionRect(-3e38f, -3e38f, 3e38f, 3e38f, kMapId, nullptr, false));
  EXPECT_FALSE(Tilemap_CollisionLine(3e38f, 1, 3.1e38f, 2, kMapId, nullptr, true));
}

// ---------------------------------------------------------------------------
// Tile pixels.

// Every pixel of a cell against the model, for each of the 16 transforms of
// the bar tile (both masks let bit 31 through): the point test, and a
// one-pixel rectangle.
TEST_F(TilemapTest, TransformedTilesAreTestedAgainstTheirTransformedPixels) {
  map.data_mask = g_TileGlobalMask = 0xFFFFFFFF;
  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t word = kBar | (t & 1 ? kMirror : 0) | (t & 2 ? kFlip : 0) | Turns(t >> 2);
    SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << word);
    Put(1, 2, word);
    int mismatches = 0;
    for (int ly = 0; ly < kTile; ++ly) {
      for (int lx = 0; lx < kTile; ++lx) {
        int u = 0, v = 0;
        ModelTexel(word, lx, ly, &u, &v);
        const bool want = TilePixel(kBar, u, v);
        const float x = kTile + lx, y = 2 * kTile + ly;
        if (Tilemap_PointPlace(x, y, kMapId, nullptr) != want) ++mismatches;
        if (Tilemap_CollisionRect(x, y, x + 1, y + 1, kMapId, nullptr, true) != want) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// A half turn is a rotation count of 2, bit 31: only with masks that let it through.
TEST_F(TilemapTest, MirroredAndHalfTurnedTilesShowTheirPixelsMoved) {
  map.data_mask = g_TileGlobalMask = 0xFFFFFFFF;
  struct Case {
    uint32_t word;
    float x, y;  // inside cell (0, 0)
    bool hit;
  };
  const Case cases[] = {
      {kLeftHalf, 3, 8, true},
      {kLeftHalf, 12, 8, false},
      {kLeftHalf | kMirror, 3, 8, false},
      {kLeftHalf | kMirror, 12, 8, true},
      {kBar, 0, 0, true},
      {kBar | Turns(2), 0, 0, false},
      {kBar | Turns(2), 15, 15, true},
      {kBar | Turns(2), 10, 14, true},
      {kBar | Turns(2), 9, 14, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << k.word << std::dec << " at " << k.x << "," << k.y);
    Put(0, 0, k.word);
    EXPECT_EQ(Tilemap_PointPlace(k.x, k.y, kMapId, nullptr), k.hit);
    EXPECT_EQ(Tilemap_CollisionRect(k.x, k.y, k.x + 0.5f, k.y + 0.5f, kMapId, nullptr, true), k.hit);
  }
}

TEST_F(TilemapTest, TextureQuadTakesTheCornersOfTheTransformedBlock) {
  TileQuad q;
  EXPECT_EQ(TileCell_BuildTextureQuad(&q, 1, 2, 16, 8, 0), 0);
  EXPECT_EQ(std::vector<float>(q.x, q.x + 4), (std::vector<float>{32, 48, 48, 32}));
  EXPECT_EQ(std::vector<float>(q.y, q.y + 4), (std::vector<float>{8, 8, 16, 16}));
  EXPECT_EQ(TileCell_BuildTextureQuad(&q, 0, 0, 16, 16, kMirror | kFlip), 0);
  EXPECT_EQ(std::vector<float>(q.x, q.x + 4), (std::vector<float>{16, 0, 0, 16}));
  EXPECT_EQ(std::vector<float>(q.y, q.y + 4), (std::vector<float>{16, 16, 0, 0}));
  EXPECT_EQ(TileCell_BuildTextureQuad(&q, 0, 0, 16, 16, Turns(1)), 1);
  EXPECT_EQ(std::vector<float>(q.x, q.x + 4), (std::vector<float>{0, 0, 16, 16}));
  EXPECT_EQ(std::vector<float>(q.y, q.y + 4), (std::vector<float>{16, 0, 0, 16}));
  EXPECT_EQ(TileCell_BuildTextureQuad(&q, 0, 0, 16, 16, Turns(3)), 3);
  EXPECT_EQ(std::vector<float>(q.x, q.x + 4), (std::vector<float>{16, 16, 0, 0}));
}

// A blank tile (no pixels) and a half tile: the coarse test counts every
// non-empty cell as solid, even over a precise collision sprite; the precise
// one sees the pixels, unless the collision sprite is not precise.
TEST_F(TilemapTest, CoarseCountsCellsAndPreciseCountsPixels) {
  Put(0, 0, kBlank);
  Put(1, 0, kLeftHalf);
  struct Case {
    float x1, y1, x2, y2;
    bool coarse, precise;
  };
  const Case cases[] = {
      {2, 2, 10, 10, true, false},     // blank
      {24, 2, 30, 10, true, false},    // right half of the half tile
      {20, 2, 30, 10, true, true},     // reaches its left half
      {40, 20, 50, 30, false, false},  // empty cells
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2);
    EXPECT_EQ(Tilemap_CollisionRect(k.x1, k.y1, k.x2, k.y2, kMapId, nullptr, false), k.coarse);
    EXPECT_EQ(Tilemap_CollisionEllipse(k.x1, k.y1, k.x2, k.y2, kMapId, nullptr, false), k.coarse);
    EXPECT_EQ(Tilemap_CollisionLine(k.x1, k.y1, k.x2, k.y2, kMapId, nullptr, false), k.coarse);
    EXPECT_EQ(Tilemap_CollisionRect(k.x1, k.y1, k.x2, k.y2, kMapId, nullptr, true), k.precise);
    EXPECT_EQ(Tilemap_CollisionEllipse(k.x1, k.y1, k.x2, k.y2, kMapId, nullptr, true), k.precise);
    EXPECT_EQ(Tilemap_CollisionLine(k.x1, k.y1, k.x2, k.y2, kMapId, nullptr, true), k.precise);
  }
  EXPECT_FALSE(Tilemap_PointPlace(4, 4, kMapId, nullptr));
  EXPECT_TRUE(Tilemap_PointPlace(20, 4, kMapId, nullptr));
  EXPECT_FALSE(Tilemap_PointPlace(28, 4, kMapId, nullptr));

  tileSprite.m_collisionKind = SPRITE_COLLISION_BOX;
  EXPECT_TRUE(Tilemap_CollisionRect(2, 2, 10, 10, kMapId, nullptr, true));
  EXPECT_TRUE(Tilemap_CollisionLine(24, 2, 30, 10, kMapId, nullptr, true));
  EXPECT_TRUE(Tilemap_PointPlace(4, 4, kMapId, nullptr));
}

// A line through the half tile: the precise test clips it to the cell's
// columns and walks its pixels; steep and flat lines, and a vertical one.
TEST_F(TilemapTest, LinesHitTheSolidPixelsTheyCross) {
  Put(1, 1, kLeftHalf);  // solid: x 16..23, y 16..31
  struct Case {
    float x1, y1, x2, y2;
    bool precise;
  };
  const Case cases[] = {
      {0, 20, 60, 20, true},    // flat, across the solid half
      {60, 20, 0, 20, true},    // the same, end points reversed
      {26, 0, 30, 40, false},   // steep, in the blank half
      {20, 0, 20, 47, true},    // vertical in the solid half
      {28, 10, 28, 40, false},  // vertical in the blank half
      {0, 0, 40, 36, true},     // diagonal
      {24, 17, 24, 17, false},  // a point in the blank half
      {18, 17, 18, 17, true},   // a point in the solid half
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2);
    EXPECT_TRUE(Tilemap_CollisionLine(k.x1, k.y1, k.x2, k.y2, kMapId, nullptr, false));
    EXPECT_EQ(Tilemap_CollisionLine(k.x1, k.y1, k.x2, k.y2, kMapId, nullptr, true), k.precise);
  }
  EXPECT_FALSE(Tilemap_CollisionLine(0, 0, 60, 8, kMapId, nullptr, false));  // above the cell
}

TEST_F(TilemapTest, EllipseCornersOutsideTheCurveMissTheCell) {
  Put(1, 1, kFull);  // x 16..31, y 16..31
  // The rectangle (0, 0)-(18, 18) overlaps the cell, but its inscribed
  // ellipse does not reach the cell's top-left corner.
  EXPECT_TRUE(Tilemap_CollisionRect(0, 0, 18, 18, kMapId, nullptr, false));
  EXPECT_FALSE(Tilemap_CollisionEllipse(0, 0, 18, 18, kMapId, nullptr, false));
  EXPECT_FALSE(Tilemap_CollisionEllipse(0, 0, 18, 18, kMapId, nullptr, true));
  EXPECT_TRUE(Tilemap_CollisionEllipse(10, 10, 30, 30, kMapId, nullptr, false));
  EXPECT_TRUE(Tilemap_CollisionEllipse(30, 30, 10, 10, kMapId, nullptr, true));
}

// ---------------------------------------------------------------------------
// Cell words and tables.

TEST_F(TilemapTest, AnimatedCellIsEmptyOnAFrameWithoutATile) {
  Put(0, 0, kAnimated);
  struct Case {
    float frame;
    bool hit;
  };
  // Frame 1 shows nothing; a frame outside the tile's frames shows nothing.
  const Case cases[] = {{0, true}, {0.9f, true}, {1, false}, {1.5f, false}, {2, false}, {-1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.frame);
    map.frame = k.frame;
    EXPECT_EQ(Tilemap_PointPlace(4, 4, kMapId, nullptr), k.hit);
    EXPECT_EQ(Tilemap_CollisionRect(0, 0, 10, 10, kMapId, nullptr, false), k.hit);
    EXPECT_EQ(Tilemap_CollisionRect(0, 0, 10, 10, kMapId, nullptr, true), k.hit);
    EXPECT_EQ(Tilemap_InstancePlace(Block(0, 0), 2, 2, kMapId, nullptr, false), k.hit);
  }
}

// Index bits outside the tile table, and tile ids whose block lies below the
// collision sprite's mask, are empty cells; the masks hide bits of the word.
TEST_F(TilemapTest, CellsNamingNothingInTheTablesAreEmpty) {
  Put(0, 0, kTileCount);               // index past the tile count
  Put(1, 0, 0x7FFFF);                  // the largest index
  frames[kFull * kFramesPerTile] = 9;  // id 9: block row 2 of a 2-row sheet
  Put(2, 0, kFull);
  frames[kLeftHalf * kFramesPerTile] = 0xFFFFFFFF;
  Put(3, 0, kLeftHalf);
  for (bool precise : {false, true}) EXPECT_FALSE(Tilemap_CollisionRect(0, 0, 63, 15, kMapId, nullptr, precise));
  for (int c = 0; c < 4; ++c) EXPECT_FALSE(Tilemap_PointPlace(c * 16 + 4.0f, 4, kMapId, nullptr)) << c;

  frames[kFull * kFramesPerTile] = 7;  // the last block: inside, but blank
  EXPECT_TRUE(Tilemap_CollisionRect(32, 0, 40, 8, kMapId, nullptr, false));
  EXPECT_FALSE(Tilemap_CollisionRect(32, 0, 40, 8, kMapId, nullptr, true));
}

TEST_F(TilemapTest, MasksHideBitsOfTheCellWord) {
  Put(0, 0, kLeftHalf | kMirror);
  EXPECT_TRUE(Tilemap_PointPlace(12, 4, kMapId, nullptr));
  g_TileGlobalMask = 0x7FFFFFFF & ~kMirror;  // mirroring ignored
  EXPECT_FALSE(Tilemap_PointPlace(12, 4, kMapId, nullptr));
  EXPECT_TRUE(Tilemap_PointPlace(4, 4, kMapId, nullptr));
  g_TileGlobalMask = 0x7FFFFFFF;
  map.data_mask = ~0x7FFFFu;  // index bits hidden: an empty cell
  EXPECT_FALSE(Tilemap_CollisionRect(0, 0, 15, 15, kMapId, nullptr, false));
  // Bit 31 let through: bits 30 and 31 count three quarter turns.
  map.data_mask = g_TileGlobalMask = 0xFFFFFFFF;
  Put(0, 0, kBar | Turns(3));
  EXPECT_TRUE(Tilemap_PointPlace(0, 15, kMapId, nullptr));
  EXPECT_FALSE(Tilemap_PointPlace(0, 0, kMapId, nullptr));
}

// ---------------------------------------------------------------------------
// Lookups and failures.

TEST_F(TilemapTest, HitsAppendTheTilemapHandle) {
  Put(0, 0, kFull);
  CDS_List list;
  EXPECT_TRUE(Tilemap_PointPlace(1, 1, kMapId, &list));
  EXPECT_TRUE(Tilemap_CollisionRect(0, 0, 4, 4, kMapId, &list, true));
  EXPECT_TRUE(Tilemap_CollisionEllipse(0, 0, 4, 4, kMapId, &list, true));
  EXPECT_TRUE(Tilemap_CollisionLine(0, 0, 4, 4, kMapId, &list, true));
  EXPECT_TRUE(Tilemap_InstancePlace(Block(30, 30), 1, 1, kMapId, &list, true));
  EXPECT_FALSE(Tilemap_PointPlace(40, 40, kMapId, &list));
  ASSERT_EQ(list.Size(), 5);
  for (int32_t i = 0; i < list.Size(); ++i) {
    const RValue* v = list.GetItem(i);
    EXPECT_EQ(RValue_GetKind(v), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(RValue_RefType(v), REFTYPE_TILEMAP);
    EXPECT_EQ(RValue_RefIndex(v), kMapId);
  }
}

// What the tests need of the element and the tileset; each missing part makes
// every test false without a message.
TEST_F(TilemapTest, IncompleteTilemapsFindNothingSilently) {
  Fill(kFull);
  struct Case {
    const char* what;
    std::function<void()> breakIt;
  };
  const Case cases[] = {
      {"another id", [&] { map.id = kMapId + 1; }},
      {"not a tilemap", [&] { map.type = LAYER_ELEMENT_SPRITE; }},
      {"no layer",
       [&] {
         map.layer = nullptr;
         Tilemap_SetTestElement(&map, nullptr);
       }},
      {"no cells", [&] { map.tiles = nullptr; }},
      {"no columns", [&] { map.width = 0; }},
      {"negative rows", [&] { map.height = -3; }},
      {"no collision sprite", [&] { tileset.m_collisionSprite = -1; }},
      {"collision sprite without frames", [&] { tileSprite.m_numb = 0; }},
      {"zero tile width", [&] { tileset.m_tileWidth = 0; }},
      {"negative tile height", [&] { tileset.m_tileHeight = -16; }},
      {"sprite narrower than a tile", [&] { tileSprite.m_width = 15; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BuildMap();
    Fill(kFull);
    ASSERT_TRUE(Tilemap_PointPlace(4, 4, kMapId, nullptr));
    k.breakIt();
    CInstance* block = Block(40, 40);
    for (bool precise : {false, true}) {
      EXPECT_FALSE(Tilemap_CollisionRect(0, 0, 60, 40, kMapId, nullptr, precise));
      EXPECT_FALSE(Tilemap_CollisionEllipse(0, 0, 60, 40, kMapId, nullptr, precise));
      EXPECT_FALSE(Tilemap_CollisionLine(0, 0, 60, 40, kMapId, nullptr, precise));
      EXPECT_FALSE(Tilemap_InstancePlace(block, 4, 4, kMapId, nullptr, precise));
    }
    EXPECT_FALSE(Tilemap_PointPlace(4, 4, kMapId, nullptr));
    EXPECT_EQ(m_errors.Text(), "");
  }
}

TEST_F(TilemapTest, MissingTilesetRaisesTheTestsError) {
  Fill(kFull);
  map.tileset_index = 9;
  CInstance* block = Block(40, 40);
  const CollisionBox before{block->bbox_left, block->bbox_top, block->bbox_right, block->bbox_bottom};
  struct Case {
    std::function<bool()> test;
    const char* text;
  };
  const Case cases[] = {
      {[] { return Tilemap_PointPlace(4, 4, kMapId, nullptr); },
       "Tilemap_PointPlace() - could not find tileset for this map"},
      {[] { return Tilemap_CollisionRect(0, 0, 9, 9, kMapId, nullptr, true); },
       "Tilemap_CollisionRect() - could not find tileset for this map"},
      {[] { return Tilemap_CollisionEllipse(0, 0, 9, 9, kMapId, nullptr, false); },
       "Tilemap_CollisionRect() - could not find tileset for this map"},
      {[] { return Tilemap_CollisionLine(0, 0, 9, 9, kMapId, nullptr, true); },
       "Tilemap_CollisionLine() - could not find tileset for this map"},
      {[&] { return Tilemap_InstancePlace(block, 4, 4, kMapId, nullptr, true); },
       "Tilemap_InstancePlace() - could not find tileset for this map"},
  };
  for (const Case& k : cases) {
    m_errors.Clear();
    EXPECT_FALSE(k.test());
    EXPECT_TRUE(m_errors.Contains(k.text)) << m_errors.Text();
  }
  EXPECT_EQ(block->x, 40);
  EXPECT_EQ(block->bbox_left, before.left);
  EXPECT_EQ(block->bbox_bottom, before.bottom);
}

// ---------------------------------------------------------------------------
// An instance placed on the map.

TEST_F(TilemapTest, InstancePlaceTestsTheBoxAtThePositionAndPutsItBack) {
  Put(1, 1, kLeftHalf);  // solid x 16..23, y 16..31; cell x 16..31
  struct Case {
    float x, y;
    bool coarse, precise;
  };
  const Case cases[] = {
      {18, 18, true, true},     // on the solid half
      {24, 18, true, false},    // on the blank half only
      {10, 20, true, true},     // half off the cell to the left
      {8, 20, false, false},    // box ends on the cell's left edge
      {8.5f, 20, true, false},  // 0.5 in: the box reaches pixel 16's centre, the mask does not
      {9, 20, true, true},      // one pixel in
      {40, 40, false, false},   // empty cells
  };
  CInstance* block = Block(50, 2);
  const float beforeLeft = block->bbox_left, beforeTop = block->bbox_top;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
    EXPECT_EQ(Tilemap_InstancePlace(block, k.x, k.y, kMapId, nullptr, false), k.coarse);
    EXPECT_EQ(Tilemap_InstancePlace(block, k.x, k.y, kMapId, nullptr, true), k.precise);
    EXPECT_EQ(block->x, 50);
    EXPECT_EQ(block->y, 2);
    EXPECT_EQ(block->bbox_left, beforeLeft);
    EXPECT_EQ(block->bbox_top, beforeTop);
    EXPECT_EQ(block->bbox_right, beforeLeft + 8);
    EXPECT_EQ(block->bbox_bottom, beforeTop + 8);
  }
}

// A precise instance mask against tiles of a collision sprite that is not
// precise: the tile is a whole solid cell and the instance's pixels decide.
TEST_F(TilemapTest, PreciseInstanceMaskAgainstWholeCellTiles) {
  uint8_t corner[8] = {0, 0, 0, 0, 0, 0, 0, 0x01};  // only pixel (7, 7) is solid
  const uint8_t* cornerMasks[1] = {corner};
  blockSprite.m_collisionKind = SPRITE_COLLISION_PRECISE;
  blockSprite.m_maskCount = 1;
  blockSprite.m_ppMasks = cornerMasks;
  tileSprite.m_collisionKind = SPRITE_COLLISION_BOX;
  Put(0, 0, kBlank);  // x and y 0..15
  CInstance* block = Block(50, 50);
  struct Case {
    float xscale, x, y;
    bool coarse, precise;
  };
  const Case cases[] = {
      {1, 12, 12, true, false},  // pixels 0..3 of the mask over the cell
      {1, 8, 8, true, true},     // the whole mask over the cell
      {1, 12, 8, true, false},   // columns 0..3
      {-1, 20, 8, true, true},   // mirrored, the box again x 12..20: columns 7..4
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.xscale << " at " << k.x << "," << k.y);
    block->SetImageXScale(k.xscale);
    EXPECT_EQ(Tilemap_InstancePlace(block, k.x, k.y, kMapId, nullptr, false), k.coarse);
    EXPECT_EQ(Tilemap_InstancePlace(block, k.x, k.y, kMapId, nullptr, true), k.precise);
  }
}

// ---------------------------------------------------------------------------
// Randomized: broken cell words, tables, tile and sprite sizes, frames and
// coordinates through every test. Nothing may read outside the tables (the
// sanitizer build watches), a hit appends exactly one handle, the instance
// always comes back, and a precise rectangle or ellipse hit implies the
// coarse one.
TEST_F(TilemapTest, RandomTablesAndSizesStayInsideTheirData) {
  std::mt19937 rng(0x7113u);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto real = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  // Mostly a usable value, one time in eight a broken one.
  auto mostly = [&](int lo, int hi, int brokenLo, int brokenHi) {
    return pick(0, 7) == 0 ? pick(brokenLo, brokenHi) : pick(lo, hi);
  };
  const float specials[] = {
      0.0f, -0.0f, 1e9f, -1e9f, 3e38f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  auto coordinate = [&](float extent) {
    if (pick(0, 40) == 0) return specials[pick(0, 6)];
    if (pick(0, 3) == 0) return static_cast<float>(pick(-10, static_cast<int>(extent) + 10));
    return real(-10, extent + 10);
  };

  CDS_List list;
  CInstance* block = Block(0, 0);
  std::vector<uint32_t> words, table;
  std::vector<uint8_t> sheetBytes, instanceBytes;
  int hits = 0;
  for (int iteration = 0; iteration < 4000; ++iteration) {
    SCOPED_TRACE(iteration);
    // The tileset: sizes including 0 and negative.
    tileset.m_tileWidth = mostly(1, 24, -3, 0);
    tileset.m_tileHeight = mostly(1, 24, -3, 0);
    tileset.m_tileCount = mostly(1, 10, -1, 0);
    tileset.m_frameCount = mostly(1, 3, -1, 0);
    // The collision sprite: broken, narrower or lower than one tile; its mask
    // exactly as large as the size asks.
    const int tileW = std::max(1, tileset.m_tileWidth), tileH = std::max(1, tileset.m_tileHeight);
    tileSprite.m_width = mostly(tileW, 90, -2, tileW - 1);
    tileSprite.m_height = mostly(tileH, 70, -2, tileH - 1);
    tileSprite.m_numb = mostly(1, 1, -1, 0);
    tileSprite.m_collisionKind = pick(0, 2) == 0 ? SPRITE_COLLISION_BOX : SPRITE_COLLISION_PRECISE;
    const int sheetStride = (std::max(0, tileSprite.m_width) + 7) / 8;
    sheetBytes.assign(static_cast<size_t>(sheetStride * std::max(0, tileSprite.m_height)), 0);
    for (uint8_t& b : sheetBytes) b = static_cast<uint8_t>(rng());
    sheetMasks[0] = sheetBytes.empty() ? nullptr : sheetBytes.data();
    tileSprite.m_maskCount = pick(0, 4) == 0 || sheetBytes.empty() ? 0 : 1;
    // The frame table: mostly ids of blocks inside the sheet, else any id.
    const int blocks = std::max(1, tileSprite.m_width / tileW * (tileSprite.m_height / tileH));
    const int entries = std::max(0, tileset.m_tileCount) * std::max(0, tileset.m_frameCount);
    table.resize(static_cast<size_t>(entries) + 1);
    for (uint32_t& id : table) {
      id = pick(0, 7) == 0 ? static_cast<uint32_t>(pick(0, 1) ? rng() : pick(blocks, blocks + 40))
                           : static_cast<uint32_t>(pick(0, blocks - 1));
    }
    tileset.m_pFrames = pick(0, 20) == 0 ? nullptr : table.data();
    // The map: cell words mostly naming tiles of the table under any
    // transform, else anything.
    map.width = pick(1, 5);
    map.height = pick(1, 4);
    words.resize(static_cast<size_t>(map.width * map.height));
    for (uint32_t& w : words) {
      const int kind = pick(0, 7);
      const uint32_t index = static_cast<uint32_t>(pick(1, std::max(1, tileset.m_tileCount)));
      w = kind == 0   ? 0
          : kind == 1 ? static_cast<uint32_t>(rng())
                      : (static_cast<uint32_t>(rng()) & 0xF0000000u) | index;
    }
    map.tiles = words.data();
    map.data_mask = pick(0, 3) == 0 ? 0xFFFFFFFFu : 0x7FFFFFFFu;
    map.frame = pick(0, 10) == 0 ? specials[pick(0, 6)] : real(-0.5f, static_cast<float>(tileset.m_frameCount));
    map.x = real(-30, 30);
    layer.xoffset = real(-5, 5);
    // The instance's mask sprite.
    blockSprite.m_width = pick(1, 20);
    blockSprite.m_height = pick(1, 20);
    blockSprite.m_xOrigin = pick(-5, 10);
    blockSprite.m_bboxLeft = static_cast<float>(pick(-3, blockSprite.m_width));
    blockSprite.m_bboxRight = blockSprite.m_bboxLeft + static_cast<float>(pick(0, blockSprite.m_width + 3));
    blockSprite.m_bboxTop = static_cast<float>(pick(-3, blockSprite.m_height));
    blockSprite.m_bboxBottom = blockSprite.m_bboxTop + static_cast<float>(pick(0, blockSprite.m_height + 3));
    blockSprite.m_collisionKind = pick(0, 1) ? SPRITE_COLLISION_PRECISE : SPRITE_COLLISION_BOX;
    instanceBytes.assign(static_cast<size_t>((blockSprite.m_width + 7) / 8 * blockSprite.m_height), 0);
    for (uint8_t& b : instanceBytes) b = static_cast<uint8_t>(rng());
    const uint8_t* instanceMasks[1] = {instanceBytes.data()};
    blockSprite.m_maskCount = pick(0, 1);
    blockSprite.m_ppMasks = instanceMasks;

    const float extentX = static_cast<float>(tileW * map.width), extentY = static_cast<float>(tileH * map.height);
    const float x1 = coordinate(extentX), y1 = coordinate(extentY);
    const float x2 = coordinate(extentX), y2 = coordinate(extentY);
    const bool precise = pick(0, 1) == 1;
    auto counted = [&](bool hit) {
      EXPECT_EQ(list.Size(), hit ? 1 : 0);
      list.Clear();
      hits += hit;
      return hit;
    };
    counted(Tilemap_PointPlace(x1, y1, kMapId, &list));
    const bool rectPrecise = counted(Tilemap_CollisionRect(x1, y1, x2, y2, kMapId, &list, true));
    const bool rectCoarse = counted(Tilemap_CollisionRect(x1, y1, x2, y2, kMapId, &list, false));
    EXPECT_TRUE(!rectPrecise || rectCoarse);
    const bool ellipsePrecise = counted(Tilemap_CollisionEllipse(x1, y1, x2, y2, kMapId, &list, true));
    const bool ellipseCoarse = counted(Tilemap_CollisionEllipse(x1, y1, x2, y2, kMapId, &list, false));
    EXPECT_TRUE(!ellipsePrecise || ellipseCoarse);
    counted(Tilemap_CollisionLine(x1, y1, x2, y2, kMapId, &list, precise));

    block->SetPosition(real(-10, 60), real(-10, 60));
    block->SetImageXScale(pick(0, 3) == 0 ? real(-3, 3) : 1.0f);
    block->SetImageYScale(pick(0, 3) == 0 ? real(-3, 3) : 1.0f);
    block->SetImageAngle(pick(0, 3) == 0 ? real(-360, 360) : 0.0f);
    block->image_index = pick(0, 10) == 0 ? specials[pick(0, 6)] : real(-3, 3);
    const float bx = block->x, by = block->y;
    Compute_BoundingBox(block, true);
    const CollisionBox box{block->bbox_left, block->bbox_top, block->bbox_right, block->bbox_bottom};
    counted(Tilemap_InstancePlace(block, x1, y1, kMapId, &list, precise));
    EXPECT_EQ(block->x, bx);
    EXPECT_EQ(block->y, by);
    EXPECT_EQ(std::memcmp(&box.left, &block->bbox_left, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&box.bottom, &block->bbox_bottom, sizeof(float)), 0);
    blockSprite.m_ppMasks = nullptr;
    blockSprite.m_maskCount = 0;
    if (HasFailure()) break;
  }
  // The run reached hits, not only early outs (2235 with this seed).
  EXPECT_GT(hits, 1500) << hits;
  EXPECT_EQ(m_errors.Text(), "");
}

}  // namespace

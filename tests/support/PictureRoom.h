// Test support: a room with something to see, written with the data-file
// writers and read back by the runner's chunk readers. One 64 x 32 "RAW " page
// whose every texel differs holds a tileset of four 16-pixel tiles (its left
// half) and a sprite's trimmed frame; the room shows its background colour,
// a tilemap layer, an asset layer with the sprite and, when asked, an
// instance layer holding an instance of an object that draws the sprite by
// default. Pixel says what every pixel of the room must show, so
// pixel tests compare whole images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DataFile/BackgroundChunk.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/RoomChunk.h"
#include "DataFile/SpriteChunk.h"
#include "DataFile/TextureChunks.h"
#include "ImageEncode.h"
#include "Background/Background_Main.h"
#include "DataFile/DataFile_GameFile.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Object/Object_Class.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_Class.h"

namespace pictureroom {

constexpr int32_t kPageWidth = 64, kPageHeight = 32;
constexpr int32_t kTile = 16;
// The room's background colour as the room stores it (0xBBGGRR).
constexpr uint32_t kRoomColour = 0xCC6633;

// Page texel (x, y) as a read-back pixel (0xAABBGGRR): red 3 + 4x, green
// 3 + 8y, blue 0x9F, opaque.
inline uint32_t Texel(int32_t x, int32_t y) {
  return 0xFF9F0000u | uint32_t(3 + 8 * y) << 8 | uint32_t(3 + 4 * x);
}

// The tilemap: 3 x 2 cells at the layer's offset; cell words hold the tile
// (1 to 3; 0 is empty) and the mirror bit (0x10000000).
constexpr int32_t kMapX = 8, kMapY = 16, kMapColumns = 3, kMapRows = 2;
constexpr uint32_t kMirror = 0x10000000u;
constexpr uint32_t kCells[kMapRows][kMapColumns] = {{1, 2, 0}, {3, 1 | kMirror, 2}};

// The sprite: a 16 x 16 image with origin (4, 2) whose frame is trimmed to
// the 12 x 10 page area at (40, 2), shown from (2, 3) of the image.
constexpr int32_t kSpriteSize = 16, kSpriteOriginX = 4, kSpriteOriginY = 2;
constexpr int32_t kTrimX = 40, kTrimY = 2, kTrimW = 12, kTrimH = 10, kTrimLeft = 2, kTrimTop = 3;
// The asset layer's sprite element and the instance, at room positions.
constexpr int32_t kElementX = 44, kElementY = 4;
constexpr int32_t kInstanceX = 20, kInstanceY = 30;

// Indices the chunks give: sprite 0, tileset 0.
constexpr int32_t kSpriteIndex = 0, kTilesetIndex = 0;

// What pixel (x, y) of the room shows (as read back, 0xAABBGGRR).
inline uint32_t Pixel(int32_t x, int32_t y, bool withInstance) {
  // The room's 0xBBGGRR is already the read-back byte order; it is opaque.
  uint32_t out = 0xFF000000u | kRoomColour;
  // Tilemap (deepest layer).
  const int32_t mx = x - kMapX, my = y - kMapY;
  if (mx >= 0 && my >= 0 && mx < kMapColumns * kTile && my < kMapRows * kTile) {
    const uint32_t cell = kCells[my / kTile][mx / kTile];
    const uint32_t tile = cell & 0xFFFFu;
    if (tile != 0) {
      int32_t tx = mx % kTile;
      const int32_t ty = my % kTile;
      if (cell & kMirror) tx = kTile - 1 - tx;
      out = Texel(int32_t(tile % 2) * kTile + tx, int32_t(tile / 2) * kTile + ty);
    }
  }
  // The sprite's image covers (left, top) .. + 16; its trimmed texels
  // only the part the page entry keeps.
  auto sprite = [&](int32_t px, int32_t py) {
    const int32_t ix = x - (px - kSpriteOriginX) - kTrimLeft, iy = y - (py - kSpriteOriginY) - kTrimTop;
    if (ix >= 0 && iy >= 0 && ix < kTrimW && iy < kTrimH) out = Texel(kTrimX + ix, kTrimY + iy);
  };
  sprite(kElementX, kElementY);                      // asset layer, above the tiles
  if (withInstance) sprite(kInstanceX, kInstanceY);  // instance layer, on top
  return out;
}

// The page as a "RAW " image (32-bit pixels).
inline std::vector<uint8_t> PageImage() {
  std::vector<uint8_t> rgba(size_t(kPageWidth) * kPageHeight * 4);
  for (int32_t y = 0; y < kPageHeight; ++y) {
    for (int32_t x = 0; x < kPageWidth; ++x) {
      const uint32_t t = Texel(x, y);
      for (int i = 0; i < 4; ++i) rgba[(size_t(y) * kPageWidth + size_t(x)) * 4 + size_t(i)] = uint8_t(t >> (8 * i));
    }
  }
  return ImageEncode_Raw(rgba.data(), kPageWidth, kPageHeight, 0);
}

// Appends "TPAG", "SPRT", "BGND" and "TXTR" (the pages after the entries, as
// the loader rewrites the entries' page numbers when it meets the pages).
inline void WriteArt(DataFileWriter& w) {
  TexturePageFields tiles = texturePageFor(0, 0, 2 * kTile, 2 * kTile, 0);
  TexturePageFields frame;
  frame.x = kTrimX;
  frame.y = kTrimY;
  frame.width = frame.cropWidth = kTrimW;
  frame.height = frame.cropHeight = kTrimH;
  frame.xOffset = kTrimLeft;
  frame.yOffset = kTrimTop;
  frame.untrimmedWidth = frame.untrimmedHeight = kSpriteSize;
  std::vector<DataFileLabel> entries;
  writeTexturePages(w, {tiles, frame}, &entries);

  SpriteChunkFields sprites;
  SpriteEntryFields& s = sprites.add("spr_picture");
  s.width = s.height = kSpriteSize;
  s.bboxRight = s.bboxBottom = kSpriteSize - 1;
  s.xOrigin = kSpriteOriginX;
  s.yOrigin = kSpriteOriginY;
  s.frames = {entries[1]};
  s.masks = {std::vector<uint8_t>(size_t(kSpriteSize) * 2, 0xFF)};
  writeSpriteChunk(w, sprites);

  BackgroundChunkFields tilesets;
  BackgroundEntryFields& ts = tilesets.add("ts_picture");
  ts.pageEntry = entries[0];
  ts.tileWidth = ts.tileHeight = kTile;
  ts.tileColumns = 2;
  ts.tileCount = 4;
  ts.frameCount = 1;
  ts.frames = {0, 1, 2, 3};
  writeBackgroundChunk(w, tilesets);

  TextureFields page;
  page.width = kPageWidth;
  page.height = kPageHeight;
  page.bytes = PageImage();
  writeTextures(w, {page});
}

// The room's layers: the tilemap (depth 200), the sprite element (100) and,
// when `instanceId` is given, an instance layer (0) holding it.
inline void AddLayers(RoomEntryFields* room, int32_t instanceId = 0) {
  room->colour = kRoomColour;
  room->showColour = true;
  std::vector<uint32_t> cells;
  for (const auto& row : kCells) cells.insert(cells.end(), row, row + kMapColumns);
  RoomLayerFields map =
      RoomLayerFields::Tilemap("Tiles", 901, 200, kTilesetIndex, kMapColumns, kMapRows, encodeTileRuns(cells));
  map.xoffset = kMapX;
  map.yoffset = kMapY;
  RoomLayerFields assets = RoomLayerFields::OfType("Assets", 902, 3, 100);
  RoomSpriteAssetFields sprite;
  sprite.name = "picture";
  sprite.sprite = kSpriteIndex;
  sprite.x = kElementX;
  sprite.y = kElementY;
  sprite.imageSpeed = 0;
  assets.sprites = {sprite};
  room->layers.push_back(map);
  room->layers.push_back(assets);
  if (instanceId != 0) room->layers.push_back(RoomLayerFields::Instances("Pictures", 903, 0, {instanceId}));
}

// Reads the art, object and room chunks of a loaded image through their
// readers, in file order, as start-up does. "" when all load, else the
// failing chunk's tag and error.
inline std::string LoadChunks(const GameImage& image) {
  GameFileError error;
  GameChunkWalker walker(image);
  GameChunk chunk, tpag;
  const GameChunk* entries = nullptr;
  while (walker.Next(&chunk)) {
    bool ok = true;
    if (chunk.Is("TPAG")) {
      ok = TPAG_Load(image, chunk, &error);
      tpag = chunk;
      entries = &tpag;
    } else if (chunk.Is("SPRT")) {
      ok = Sprite_LoadChunk(image, chunk, &error);
    } else if (chunk.Is("BGND")) {
      ok = Background_Load(image, chunk, &error);
    } else if (chunk.Is("TXTR")) {
      ok = TXTR_Load(image, chunk, entries, &error);
    } else if (chunk.Is("OBJT")) {
      Object_InitTable();
      ok = Object_Load(image, chunk, 15, &error);
    } else if (chunk.Is("ROOM")) {
      ok = Room_LoadChunk(image, chunk, 15, &error);
    }
    if (!ok) return std::string(chunk.tag, 4) + ": " + error.Text();
  }
  return "";
}

// Frees what LoadChunks and the drawing made: backgrounds, sprites, surfaces,
// textures, texture groups and page entries, the image link and the camera
// manager (rooms and instances are the caller's).
inline void FreeArt() {
  Background_FreeAll();
  Sprite_ResetTable();
  Surface_ResetTargets();
  Surface_FreeAll();
  Texture_FreeAll();
  TextureGroup_FreeAll();
  TextureEntry_ClearRegistry();
  g_PageTextures.clear();
  WAD_SetImage(nullptr);
  g_CameraManager.StaticRelease();
}

}  // namespace pictureroom

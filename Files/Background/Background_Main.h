// Backgrounds (tilesets): the table of CBackground records the rooms, the
// tilemaps and the tilemap collision tests read, filled from the data file's
// "BGND" chunk (Background_Load); tests may also fill it through
// Background_SetSlot.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TexturePageEntry;
class GameImage;
struct GameChunk;
struct GameFileError;

// A background resource: an image on a texture page, optionally cut into a
// grid of equally sized tiles with per-tile animation.
//
// Tile geometry: tile id t lies in column t mod m_tileColumns and row
// t div m_tileColumns of the image. Frame table entry i * m_frameCount + f is
// the tile id shown for tile i in animation frame f (0 shows nothing).
class CBackground {
 public:
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  // Releases the raw texture (when there is one) and sets it to -1.
  void FreeTexture();
  // FreeTexture, then every field back to its default.
  void Clear();
  // Where tile id `tile` starts in the image: column tile mod m_tileColumns,
  // row tile div m_tileColumns, each tile with its separators on every side.
  // False (nothing to draw) when the tileset has no columns or the place lies
  // outside the int32 range.
  bool TileOrigin(uint32_t tile, int32_t* x, int32_t* y) const;
  // Frame table word i (i below m_tileCount * m_frameCount). The table lies in
  // the data file where the entry put it, not always on a 4-byte boundary, so
  // it is read byte-wise.
  // Draws the part (left, top, width, height) of the image at (x, y), scaled,
  // turned by `angle` degrees (counter-clockwise on screen) about (x, y), with
  // the corner colours top-left, top-right, bottom-right, bottom-left and
  // alpha: through the page entry when there is one, else the raw texture.
  void DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                   float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const;
  // The image as scripts hold a texture: the page entry's handle, else the
  // raw texture's slot (-1 none).
  int64_t GetTexture() const;
  uint32_t FrameAt(uint64_t i) const {
    uint32_t v;
    std::memcpy(&v, m_pFrames + i, sizeof v);
    return v;
  }

  int32_t m_width = 0;  // image size: the texture page entry's original size
  int32_t m_height = 0;
  bool m_transparent = false;
  bool m_smooth = false;
  bool m_preload = false;
  int32_t m_texture = -1;                    // raw texture used when there is no page entry
  const TexturePageEntry* m_pTPE = nullptr;  // points into the game data
  int32_t m_tileWidth = 0;
  int32_t m_tileHeight = 0;
  int32_t m_tileHSeparator = 0;  // margin around each tile, on each side
  int32_t m_tileVSeparator = 0;
  int32_t m_tileColumns = 0;
  int32_t m_frameCount = 0;  // animation frames per tile
  int32_t m_tileCount = 0;
  // Sprite whose frame-0 collision mask holds the tiles' pixels side by side;
  // -1 none.
  int32_t m_collisionSprite = -1;
  uint64_t m_frameLength = 0;  // one animation frame, in microseconds
  // m_tileCount * m_frameCount tile ids, tile by tile; points into the game
  // data (read it through FrameAt).
  const uint32_t* m_pFrames = nullptr;
};

// The background, or null outside 0 .. count - 1 (the slot may itself be empty).
CBackground* Background_Get(int32_t index);
// True when the index is inside the table and its slot holds a background.
bool Background_Exists(int32_t index);
// Image size; 0 for a missing background.
int32_t Background_GetWidth(int32_t index);
int32_t Background_GetHeight(int32_t index);

// The name; "<undefined>" outside the table or for an empty slot ("" for a
// background whose entry names no text).
const char* Background_GetName(int32_t index);
// First index of a set slot whose name equals `name` byte for byte; -1 none.
int32_t Background_FindByName(const char* name);
// Appends the index of every set slot, in order.
void Background_GetIds(std::vector<int32_t>* ids);

// The table as tests fill it: slot `index` holds `background` (null empties
// it; the record is not owned and has no name); and emptying the whole table.
void Background_SetSlot(int32_t index, CBackground* background);
void Background_ClearSlots();

// Reads the "BGND" chunk into the table (emptied first). Every offset and
// count is checked against the image; the frame tables and page entries stay
// in the image, which must outlive the table. A damaged chunk fills `error`
// ("tileset N: ..." with the byte offset of the fault), leaves the table
// empty and gives false.
bool Background_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);

// Graphics start-up: backgrounds of the game data keep their page entries,
// their raw textures stay -1.
void Background_InitTextures();
// Destroys every background the table owns and empties the table and names
// (start of reading the game data).
void Background_FreeAll();
void Background_ResetAll();
// Program end: releases every owned background's texture, then FreeAll and
// the table's memory.
void Background_Shutdown();

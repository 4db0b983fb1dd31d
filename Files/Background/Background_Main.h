// Backgrounds (tilesets): the table of CBackground records the rooms, the
// tilemaps and the tilemap collision tests read. Loading the BGND chunk,
// textures and freeing are stand-ins (Background_Stubs.cpp) until they land;
// tests fill the table through Background_SetSlot.
#pragma once

#include <cstdint>

struct TexturePageEntry;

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
  // m_tileCount * m_frameCount tile ids, tile by tile; points into the game data.
  const uint32_t* m_pFrames = nullptr;
};

// The background, or null outside 0 .. count - 1 (the slot may itself be empty).
CBackground* Background_Get(int32_t index);
// True when the index is inside the table and its slot holds a background.
bool Background_Exists(int32_t index);
// Image size; 0 for a missing background.
int32_t Background_GetWidth(int32_t index);
int32_t Background_GetHeight(int32_t index);

// The table as tests fill it: slot `index` holds `background` (null empties
// it; the record is not owned); and emptying the whole table.
void Background_SetSlot(int32_t index, CBackground* background);
void Background_ClearSlots();

void Background_InitTextures();
void Background_ResetAll();
void Background_FreeAll();

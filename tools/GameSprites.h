// The game's placeholder sprite art: the sprites of the game's resource table
// (game/GameResources.h) with their size, origin, frame count, bounding box
// and collision kind, and deterministic generated frames for each.
//
// The frames are outlined flat shapes in the sprite's colour with readable
// labels set in DejaVu Sans Bold where the table gives one; the composed
// pictures (the heroines, the stage pictures over the stage grids, the HUD
// panels, the help pages, the dialogs' windows) are tools/GameArtPictures.h's.
// The same table always gives the same pixels: nothing depends on time or on
// a random seed. Indices the game
// leaves unused hold a 1 x 1 transparent placeholder named "spr_unused_<n>".
// The bounding box is that of the generated frames' opaque pixels
// (inclusive), over all frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GameResources.h"

// The sprite record's collision kinds used here.
constexpr int32_t kGameSpriteCollisionRectangle = kGameCollisionRectangle;
constexpr int32_t kGameSpriteCollisionPrecise = kGameCollisionPrecise;

struct GameSpriteInfo {
  int32_t index = 0;
  std::string name;
  int32_t width = 1, height = 1;
  int32_t originX = 0, originY = 0;
  int32_t frameCount = 1;
  int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
  int32_t collisionKind = kGameSpriteCollisionRectangle;
  GameSpriteArt art = GameSpriteArt::Empty;
  uint32_t colour = 0xFFFFFF;  // base colour 0xBBGGRR
  std::string label;           // drawn on the frames; empty: none
};

// Every sprite, indexed by its index (the vector's position).
const std::vector<GameSpriteInfo>& GameSprites_Table();
// The sprite of that name, or null.
const GameSpriteInfo* GameSprites_Find(const std::string& name);
// Frame `frame` (0 to frameCount - 1) as width x height x 4 bytes R, G, B, A.
// Throws std::out_of_range for a frame outside the sprite.
std::vector<uint8_t> GameSprites_MakeFrame(const GameSpriteInfo& sprite, int32_t frame);

// The game's placeholder sprite art: the sprite table the game's code refers
// to by index (paddle parts and paddles, balls and their trail, items,
// backgrounds, hint and info panels, stage illustrations, the block, UI
// pieces), each with its size, origin, frame count, bounding box and collision
// kind, and deterministic generated frames for it.
//
// The table runs from index 0 to the highest index the game refers to; the
// indices the game leaves unnamed hold a 1 x 1 transparent placeholder named
// "spr_unused_<n>". Sizes and origins are this table's own choice where the
// game leaves them open; the bounding box is that of the generated frames'
// opaque pixels (inclusive), over all frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sprite record's collision kinds used here.
constexpr int32_t kGameSpriteCollisionRectangle = 0;
constexpr int32_t kGameSpriteCollisionPrecise = 1;

// What the generated frames look like.
enum class GameSpriteShape : int32_t {
  Empty,         // one transparent pixel (unused indices)
  Block,         // filled square with a darker edge
  PaddlePart,    // a segment of the paddle; the outermost ones rounded
  Paddle,        // the paddle's own outline
  Ball,          // a filled circle with a highlight
  Item,          // a capsule with a band
  Panel,         // a rounded panel with stripes
  Picture,       // a full-bleed illustration: gradients and shapes
  Bar,           // a long bar with a frame
  Dot,           // a small dot; frame 1 is ringed
};

struct GameSpriteInfo {
  int32_t index = 0;
  std::string name;
  int32_t width = 1, height = 1;
  int32_t originX = 0, originY = 0;
  int32_t frameCount = 1;
  int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
  int32_t collisionKind = kGameSpriteCollisionRectangle;
  GameSpriteShape shape = GameSpriteShape::Empty;
  uint32_t colour = 0xFFFFFF;  // base colour 0xBBGGRR
};

// Every sprite, indexed by its index (the vector's position).
const std::vector<GameSpriteInfo>& GameSprites_Table();
// The sprite of that name, or null.
const GameSpriteInfo* GameSprites_Find(const std::string& name);
// Frame `frame` (0 to frameCount - 1) as width x height x 4 bytes R, G, B, A.
// Throws std::out_of_range for a frame outside the sprite.
std::vector<uint8_t> GameSprites_MakeFrame(const GameSpriteInfo& sprite, int32_t frame);

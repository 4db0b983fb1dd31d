#include "GameSprites.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The game's numbered sprites; every index not listed is an unused placeholder.
struct Row {
  int32_t index;
  const char* name;
  int32_t width, height;
  int32_t originX, originY;
  int32_t frames;
  int32_t collision;
  GameSpriteShape shape;
  uint32_t colour;  // 0xBBGGRR
};

constexpr int32_t R = kGameSpriteCollisionRectangle;
constexpr int32_t P = kGameSpriteCollisionPrecise;
using S = GameSpriteShape;

// Paddle parts: long (2-6), normal (7-11) and short (12-16), centre part
// first, then outwards; 16, 12 and 8 pixels wide, 12 high, origin at the top
// of the middle column. Paddles 59 (long), 60 (normal), 61 (short): nine
// parts wide. Balls 12 x 12 with the origin at the centre. The stage's
// illustrations cover the block field (42 x 60 cells of 12 pixels).
const Row kRows[] = {
    {1, "spr_mask_block", 12, 12, 0, 0, 1, R, S::Block, 0x3C8CDC},
    {2, "spr_paddle_long_center", 16, 12, 8, 0, 1, R, S::PaddlePart, 0xE0C040},
    {3, "spr_paddle_long_side1", 16, 12, 8, 0, 1, R, S::PaddlePart, 0xD0B040},
    {4, "spr_paddle_long_side2", 16, 12, 8, 0, 1, R, S::PaddlePart, 0xC0A040},
    {5, "spr_paddle_long_side3", 16, 12, 8, 0, 1, R, S::PaddlePart, 0xB09040},
    {6, "spr_paddle_long_end", 16, 12, 8, 0, 1, P, S::PaddlePart, 0xA08040},
    {7, "spr_paddle_normal_center", 12, 12, 6, 0, 1, R, S::PaddlePart, 0x40C0E0},
    {8, "spr_paddle_normal_side1", 12, 12, 6, 0, 1, R, S::PaddlePart, 0x40B0D0},
    {9, "spr_paddle_normal_side2", 12, 12, 6, 0, 1, R, S::PaddlePart, 0x40A0C0},
    {10, "spr_paddle_normal_side3", 12, 12, 6, 0, 1, R, S::PaddlePart, 0x4090B0},
    {11, "spr_paddle_normal_end", 12, 12, 6, 0, 1, P, S::PaddlePart, 0x4080A0},
    {12, "spr_paddle_short_center", 8, 12, 4, 0, 1, R, S::PaddlePart, 0x6060E0},
    {13, "spr_paddle_short_side1", 8, 12, 4, 0, 1, R, S::PaddlePart, 0x6060D0},
    {14, "spr_paddle_short_side2", 8, 12, 4, 0, 1, R, S::PaddlePart, 0x6060C0},
    {15, "spr_paddle_short_side3", 8, 12, 4, 0, 1, R, S::PaddlePart, 0x6060B0},
    {16, "spr_paddle_short_end", 8, 12, 4, 0, 1, P, S::PaddlePart, 0x6060A0},
    {19, "spr_stage_cleared_mark", 48, 48, 0, 0, 1, R, S::Dot, 0x30D0F0},
    {26, "spr_ball_fireworks", 12, 12, 6, 6, 1, P, S::Ball, 0x2080FF},
    {27, "spr_ball_penetrate", 12, 12, 6, 6, 1, P, S::Ball, 0xFF4040},
    {28, "spr_ball", 12, 12, 6, 6, 1, P, S::Ball, 0xF0F0F0},
    {29, "spr_game_bg_ren", 1280, 960, 0, 0, 1, R, S::Picture, 0x7050C0},
    {30, "spr_game_bg_kotone", 1280, 960, 0, 0, 1, R, S::Picture, 0xC07050},
    {37, "spr_hint_all_clear", 320, 160, 0, 0, 1, R, S::Panel, 0x50A0F0},
    {38, "spr_hint_3", 320, 160, 0, 0, 1, R, S::Panel, 0x80C060},
    {39, "spr_hint_2", 320, 160, 0, 0, 1, R, S::Panel, 0x60C080},
    {40, "spr_hint_illustration", 320, 160, 0, 0, 1, R, S::Panel, 0xC080F0},
    {41, "spr_hint_1", 320, 160, 0, 0, 1, R, S::Panel, 0x60A0C0},
    {42, "spr_hint_launch", 320, 160, 0, 0, 1, R, S::Panel, 0x4080E0},
    {45, "spr_game_info_ren", 380, 960, 0, 0, 1, R, S::Panel, 0x8B7BE0},
    {46, "spr_game_info_kotone", 380, 960, 0, 0, 1, R, S::Panel, 0x987520},
    {47, "spr_item_divball", 24, 12, 12, 6, 1, P, S::Item, 0x30C030},
    {48, "spr_item_fireworks", 24, 12, 12, 6, 1, P, S::Item, 0x2080FF},
    {49, "spr_item_long", 24, 12, 12, 6, 1, P, S::Item, 0xE0A030},
    {50, "spr_item_short", 24, 12, 12, 6, 1, P, S::Item, 0x3030E0},
    {51, "spr_item_shot", 24, 12, 12, 6, 1, P, S::Item, 0xE030E0},
    {59, "spr_paddle_long", 144, 12, 72, 0, 1, P, S::Paddle, 0xE0C040},
    {60, "spr_paddle_normal", 108, 12, 54, 0, 1, P, S::Paddle, 0x40C0E0},
    {61, "spr_paddle_short", 72, 12, 36, 0, 1, P, S::Paddle, 0x6060E0},
    {73, "spr_ball_penetrate_trail", 12, 12, 6, 6, 1, R, S::Ball, 0x8080FF},
    {89, "spr_option_volume_frame", 240, 24, 0, 0, 1, R, S::Bar, 0x909090},
    {90, "spr_option_volume_bar", 240, 24, 0, 0, 1, R, S::Bar, 0x40C0F0},
    {91, "spr_gallery_indicator", 16, 16, 8, 8, 2, R, S::Dot, 0xF0F0F0},
    {114, "spr_cloth_ren_0", 504, 720, 0, 0, 1, R, S::Picture, 0x9060D0},
    {115, "spr_cloth_ren_1", 504, 720, 0, 0, 1, R, S::Picture, 0x8070C0},
    {116, "spr_cloth_ren_2", 504, 720, 0, 0, 1, R, S::Picture, 0x7080B0},
    {118, "spr_cloth_kotone_0", 504, 720, 0, 0, 1, R, S::Picture, 0xD09060},
    {119, "spr_cloth_kotone_1", 504, 720, 0, 0, 1, R, S::Picture, 0xC08070},
    {120, "spr_cloth_kotone_2", 504, 720, 0, 0, 1, R, S::Picture, 0xB07080},
};

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

uint8_t Channel(uint32_t colour, int k) { return static_cast<uint8_t>(colour >> (8 * k)); }
uint8_t Scale(uint8_t c, int percent) { return static_cast<uint8_t>(std::clamp(c * percent / 100, 0, 255)); }

void Put(std::vector<uint8_t>& out, int32_t width, int32_t x, int32_t y, uint32_t colour, int percent, uint8_t alpha) {
  uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
  for (int k = 0; k < 3; ++k) p[k] = Scale(Channel(colour, k), percent);
  p[3] = alpha;
}

// Inside an ellipse filling the w x h box (pixel centres).
bool InEllipse(int32_t x, int32_t y, int32_t w, int32_t h) {
  const double dx = (x + 0.5) / w * 2 - 1, dy = (y + 0.5) / h * 2 - 1;
  return dx * dx + dy * dy <= 1.0;
}

std::vector<uint8_t> Draw(const GameSpriteInfo& s, int32_t frame) {
  const int32_t w = s.width, h = s.height;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      switch (s.shape) {
        case S::Empty: break;
        case S::Block: Put(out, w, x, y, s.colour, edge ? 60 : 100, 255); break;
        case S::PaddlePart: {
          // The end parts are rounded on their outer side (the left; the
          // right end uses the same sprite).
          const bool end = s.collisionKind == P;
          if (end && x < h / 2 && !InEllipse(x, y, h, h)) break;
          Put(out, w, x, y, s.colour, y < 3 ? 120 : (edge ? 70 : 100), 255);
          break;
        }
        case S::Paddle:
          if (!InEllipse(x, y, w, h) && (x < h / 2 || x >= w - h / 2)) break;
          Put(out, w, x, y, s.colour, y < 3 ? 120 : 100, 255);
          break;
        case S::Ball:
          if (!InEllipse(x, y, w, h)) break;
          Put(out, w, x, y, s.colour, (x < w / 2 && y < h / 2) ? 130 : 90, 255);
          break;
        case S::Item: {
          // A capsule: a band between two half discs of the height's diameter.
          const double r = h / 2.0, cy = y + 0.5 - r;
          const double cx = x + 0.5 < r ? x + 0.5 - r : (x + 0.5 > w - r ? x + 0.5 - (w - r) : 0.0);
          if (cx * cx + cy * cy > r * r) break;
          Put(out, w, x, y, (x > w / 3 && x < 2 * w / 3) ? 0xFFFFFF : s.colour, 100, 255);
          break;
        }
        case S::Panel: {
          const int32_t r = std::min(12, std::min(w, h) / 4);
          const int32_t cx = x < r ? r : (x >= w - r ? w - r - 1 : x), cy = y < r ? r : (y >= h - r ? h - r - 1 : y);
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) break;
          Put(out, w, x, y, s.colour, ((x + y) / 8) % 2 ? 100 : 90, edge ? 255 : 230);
          break;
        }
        case S::Picture: {
          // Gradients with a soft circle and a checker of faint diamonds.
          const int shade = 60 + 60 * y / std::max(1, h - 1);
          const int32_t dx = x - w / 2, dy = y - h / 3;
          const bool circle = dx * dx + dy * dy < (w / 4) * (w / 4);
          const bool diamond = (std::abs((x % 64) - 32) + std::abs((y % 64) - 32)) < 10;
          Put(out, w, x, y, s.colour, circle ? shade + 40 : (diamond ? shade + 15 : shade), 255);
          break;
        }
        case S::Bar:
          Put(out, w, x, y, s.colour, edge ? 50 : 100, 255);
          break;
        case S::Dot: {
          if (!InEllipse(x, y, w, h)) break;
          const double dx = (x + 0.5) / w * 2 - 1, dy = (y + 0.5) / h * 2 - 1;
          const bool ring = frame == 1 && dx * dx + dy * dy > 0.5;
          Put(out, w, x, y, ring ? 0x2020F0 : s.colour, 100, 255);
          break;
        }
      }
    }
  }
  // One marker pixel per frame past the first, so frames differ.
  if (frame > 0 && s.shape != S::Empty) {
    const uint32_t spot = Hash(static_cast<uint32_t>(s.index * 131 + frame));
    const int32_t x = static_cast<int32_t>(spot % static_cast<uint32_t>(w)), y = h / 2;
    if (out[(static_cast<size_t>(y) * w + x) * 4 + 3] != 0) Put(out, w, x, y, 0x000000, 100, 255);
  }
  return out;
}

std::vector<GameSpriteInfo> BuildTable() {
  int32_t highest = 0;
  for (const Row& r : kRows) highest = std::max(highest, r.index);
  std::vector<GameSpriteInfo> table(static_cast<size_t>(highest) + 1);
  for (int32_t i = 0; i <= highest; ++i) {
    table[i].index = i;
    table[i].name = "spr_unused_" + std::to_string(i);
  }
  for (const Row& r : kRows) {
    GameSpriteInfo& s = table[r.index];
    s.name = r.name;
    s.width = r.width;
    s.height = r.height;
    s.originX = r.originX;
    s.originY = r.originY;
    s.frameCount = r.frames;
    s.collisionKind = r.collision;
    s.shape = r.shape;
    s.colour = r.colour;
  }
  for (GameSpriteInfo& s : table) {
    int32_t left = s.width, top = s.height, right = -1, bottom = -1;
    for (int32_t f = 0; f < s.frameCount; ++f) {
      const std::vector<uint8_t> pixels = Draw(s, f);
      for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
          if (pixels[(static_cast<size_t>(y) * s.width + x) * 4 + 3] != 0) {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
    }
    if (right < 0) left = top = right = bottom = 0;
    s.bboxLeft = left;
    s.bboxTop = top;
    s.bboxRight = right;
    s.bboxBottom = bottom;
  }
  return table;
}

}  // namespace

const std::vector<GameSpriteInfo>& GameSprites_Table() {
  static const std::vector<GameSpriteInfo> table = BuildTable();
  return table;
}

const GameSpriteInfo* GameSprites_Find(const std::string& name) {
  for (const GameSpriteInfo& s : GameSprites_Table())
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<uint8_t> GameSprites_MakeFrame(const GameSpriteInfo& sprite, int32_t frame) {
  if (frame < 0 || frame >= sprite.frameCount)
    throw std::out_of_range("sprite " + sprite.name + " has no frame " + std::to_string(frame));
  return Draw(sprite, frame);
}

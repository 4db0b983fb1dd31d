// Test support for the collision tests: sprites with hand-drawn masks put in
// the sprite table, and instances of one plain object that wear them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Object/Object_BoundingBox.h"
#include "Object/Object_Precise.h"
#include "objects/InstanceFixtures.h"

namespace objtest {

// A sprite whose box is its whole frame, with the masks it owns.
struct MaskedSprite {
  MaskedSprite(int32_t width, int32_t height, int32_t kind, int32_t xOrigin = 0, int32_t yOrigin = 0) {
    sprite.m_width = width;
    sprite.m_height = height;
    sprite.m_xOrigin = xOrigin;
    sprite.m_yOrigin = yOrigin;
    sprite.m_bboxRight = static_cast<float>(width - 1);
    sprite.m_bboxBottom = static_cast<float>(height - 1);
    sprite.m_collisionKind = kind;
  }
  MaskedSprite(const MaskedSprite&) = delete;
  MaskedSprite& operator=(const MaskedSprite&) = delete;

  // One more mask, drawn one text per row: '#' solid, anything else clear.
  MaskedSprite& Mask(const std::vector<std::string>& rows) {
    const size_t stride = (static_cast<size_t>(sprite.m_width) + 7) / 8;
    std::vector<uint8_t> bytes(stride * static_cast<size_t>(sprite.m_height), 0);
    for (size_t y = 0; y < rows.size() && y < static_cast<size_t>(sprite.m_height); ++y) {
      for (size_t x = 0; x < rows[y].size() && x < static_cast<size_t>(sprite.m_width); ++x) {
        if (rows[y][x] == '#') bytes[y * stride + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
    }
    masks.push_back(std::move(bytes));
    pointers.clear();
    for (const auto& m : masks) pointers.push_back(m.data());
    sprite.m_maskCount = static_cast<int32_t>(masks.size());
    sprite.m_ppMasks = pointers.data();
    return *this;
  }
  // A mask solid everywhere.
  MaskedSprite& FullMask() {
    return Mask(std::vector<std::string>(static_cast<size_t>(sprite.m_height),
                                         std::string(static_cast<size_t>(sprite.m_width), '#')));
  }

  CSprite sprite;
  std::vector<std::vector<uint8_t>> masks;
  std::vector<const uint8_t*> pointers;
};

class MaskedInstanceTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    ObjectChunkFields objects;
    objects.add("o_thing");
    LoadObjects(objects);
  }

  // The sprite in table slot `index`.
  static void Slot(int32_t index, MaskedSprite& sprite) { Sprite_SetSlot(index, &sprite.sprite); }

  // An instance at (x, y) wearing the sprite of `spriteIndex` (-1: none).
  CInstance* Place(int32_t spriteIndex, float x, float y) {
    CInstance* instance = Make(0, x, y);
    instance->SetSpriteIndex(spriteIndex);
    return instance;
  }
};

}  // namespace objtest

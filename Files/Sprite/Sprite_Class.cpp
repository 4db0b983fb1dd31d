// The sprite table (see Sprite_Class.h).
#include "Sprite/Sprite_Class.h"

#include <cstddef>
#include <vector>

namespace {
std::vector<CSprite*>& Table() {
  static std::vector<CSprite*> s_table;
  return s_table;
}
}  // namespace

void Sprite_SetSlot(int32_t index, CSprite* sprite) {
  if (index < 0) return;
  auto& t = Table();
  if (static_cast<size_t>(index) >= t.size()) t.resize(static_cast<size_t>(index) + 1, nullptr);
  t[static_cast<size_t>(index)] = sprite;
}

void Sprite_ClearSlots() { Table().clear(); }

CSprite* Sprite_Get(int32_t index) {
  const auto& t = Table();
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return nullptr;
  return t[static_cast<size_t>(index)];
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

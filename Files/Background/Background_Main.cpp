// The table of backgrounds (see Background_Main.h).
#include "Background/Background_Main.h"

#include <cstddef>
#include <vector>

namespace {

// g_Backgrounds: one pointer per background index; an empty slot is null.
std::vector<CBackground*>& Table() {
  static std::vector<CBackground*> s_backgrounds;
  return s_backgrounds;
}

}  // namespace

CBackground* Background_Get(int32_t index) {
  const auto& t = Table();
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return nullptr;
  return t[static_cast<size_t>(index)];
}

bool Background_Exists(int32_t index) { return Background_Get(index) != nullptr; }

int32_t Background_GetWidth(int32_t index) {
  const CBackground* background = Background_Get(index);
  return background ? background->GetWidth() : 0;
}

int32_t Background_GetHeight(int32_t index) {
  const CBackground* background = Background_Get(index);
  return background ? background->GetHeight() : 0;
}

void Background_SetSlot(int32_t index, CBackground* background) {
  if (index < 0) return;
  auto& t = Table();
  if (static_cast<size_t>(index) >= t.size()) t.resize(static_cast<size_t>(index) + 1, nullptr);
  t[static_cast<size_t>(index)] = background;
}

void Background_ClearSlots() { Table().clear(); }

/*
 * Keeps a growable list of borrowed sprite pointers that Sprite_Get and Sprite_Exists read by
 * index, and answers the skeleton calls with nothing. Gaps and out-of-range indices read as null,
 * and clearing drops the pointers without deleting the sprites, so whoever set them still owns
 * them.
 */
#include "Sprite/Sprite_Stub.h"

#include <cstddef>
#include <vector>

namespace {
std::vector<CSprite*>& Table() {
  static std::vector<CSprite*> s_table;
  return s_table;
}
}  // namespace

void Sprite_StubSet(int32_t index, CSprite* sprite) {
  if (index < 0) return;
  auto& t = Table();
  // Grows just far enough, so setting index 5 in an empty table leaves 0 to 4 null.
  if (static_cast<size_t>(index) >= t.size()) t.resize(static_cast<size_t>(index) + 1, nullptr);
  t[static_cast<size_t>(index)] = sprite;
}

void Sprite_StubClear() { Table().clear(); }

CSprite* Sprite_Get(int32_t index) {
  const auto& t = Table();
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return nullptr;
  return t[static_cast<size_t>(index)];
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

CSkeletonInstance* SkeletonInstance_Create(CSprite*) { return nullptr; }
void SkeletonInstance_Free(CSkeletonInstance*) {}
CSkeletonInstance* SkeletonInstance_Copy(const CSkeletonInstance*) { return nullptr; }
float SkeletonInstance_GetAnimationFrameCount(CSkeletonInstance*, CSprite* sprite) {
  return sprite ? static_cast<float>(sprite->m_numb) : 0.0f;
}
void SkeletonInstance_ScaleFrame(CSkeletonInstance*, float) {}

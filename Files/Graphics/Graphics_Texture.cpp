// Texture slots (see Graphics_Texture.h). Until textures are decoded a slot is
// only its number.
#include "Graphics/Graphics_Texture.h"

int32_t Texture_CreateSlot(const uint8_t*, uint32_t, uint32_t) {
  // Slots are numbered in creation order.
  static int32_t s_next = 0;
  return s_next++;
}

std::vector<TexturePageRecord> g_PageTextures;

/*
 * Turns a part of an image into six vertices in the shared vertex batch. Both draw functions fetch
 * the texture, pack alpha and colours, let PlaceCorners work out the screen corners and hand these
 * to Texture_DrawCorners with normalised texture coordinates. The texture-page path first trims
 * the part, moving the quad's origin to match, so that the visible pixels stay where the untrimmed
 * image would put them. The draw depth is read when the vertices are written, so it must be set
 * before the call.
 */
#include "Graphics/Graphics_Quad.h"

#include <cmath>

#include "Graphics/Graphics_Colour.h"
#include "Graphics/Graphics_Depth.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/DirectX11/D3D_VertexBuilder.h"

namespace graphics_quad {

struct QuadVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// The batch memory is written through this struct, so its field order and size must stay in step
// with eVertexFormat_TexColour.
static_assert(sizeof(QuadVertex) == 24);

constexpr float kTurnThreshold = 0.0001f;

// The corners (0, 0), (w, 0), (w, h), (0, h) relative to (x, y), turned by
// `angle` about (x, y), into corners[8] as top-left, top-right, bottom-right,
// bottom-left.
void PlaceCorners(float x, float y, float w, float h, float angle, float corners[8]) {
  const float dx[4] = {0, w, w, 0};
  const float dy[4] = {0, 0, h, h};
  const bool turn = std::fabs(angle) >= kTurnThreshold;
  const float s = turn ? std::sin(angle) : 0.0f;
  const float c = turn ? std::cos(angle) : 1.0f;
  for (int i = 0; i < 4; ++i) {
    // Screen y grows downwards, hence the minus on the sine term of y: at a quarter turn the
    // corner (w, 0) lands at (x, y - w), straight up.
    if (turn) {
      corners[2 * i] = x + dx[i] * c + dy[i] * s;
      corners[2 * i + 1] = y - dx[i] * s + dy[i] * c;
    } else {
      corners[2 * i] = x + dx[i];
      corners[2 * i + 1] = y + dy[i];
    }
  }
}

// Rounds down, so alpha 0.5 gives 127.5 and then 127, where RoundedAlphaByte gives 128. The
// negated test also sends NaN to 0.
uint32_t TruncatedAlphaByte(float alpha) {
  const float a = alpha * 255.0f;
  // Compared as floats first: an out-of-range conversion is undefined.
  if (!(a > 0.0f)) return 0;
  if (a >= 255.0f) return 255;
  return uint32_t(a);
}

uint32_t RoundedAlphaByte(float alpha) {
  float a = alpha * 255.0f;
  if (!(a > 0.0f)) a = 0.0f;
  if (a > 255.0f) a = 255.0f;
  return uint32_t(std::nearbyint(double(a)));
}

}  // namespace graphics_quad

using namespace graphics_quad;

void Texture_DrawCorners(D3DTexture* texture, const float corners[8], float ul, float vt, float ur, float vb,
                         const uint32_t colours[4]) {
  auto* v = reinterpret_cast<QuadVertex*>(VertexBuilder_AllocVerts(ePrim_TriangleList, texture, eVertexFormat_TexColour, 6));
  if (!v) return;
  const float z = Graphics_GetDrawDepth();
  // top-left, top-right, bottom-right, bottom-right, bottom-left, top-left
  const int corner[6] = {0, 1, 2, 2, 3, 0};
  const float us[4] = {ul, ur, ur, ul};
  const float vs[4] = {vt, vt, vb, vb};
  for (int i = 0; i < 6; ++i) {
    // Corners 0 and 2 lie on the shared diagonal and are used by both triangles.
    const int k = corner[i];
    v[i] = QuadVertex{us[k], vs[k], colours[k], corners[2 * k], corners[2 * k + 1], z};
  }
}

bool Texture_DrawGeneral(int32_t slot, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha) {
  if (!Texture_EnsureLoaded(slot, false, false, false, true)) return false;
  const CTexture* t = Texture_GetForDraw(slot, false, false, false, true);
  if (!t) return false;
  const uint32_t a = TruncatedAlphaByte(alpha) << 24;
  const uint32_t colours[4] = {a | (c1 & 0xFFFFFF), a | (c2 & 0xFFFFFF), a | (c3 & 0xFFFFFF), a | (c4 & 0xFFFFFF)};
  float corners[8];
  PlaceCorners(x, y, width * xscale, height * yscale, angle, corners);
  Texture_DrawCorners(t->texture, corners, left * t->invGpuWidth, top * t->invGpuHeight,
                      (left + width) * t->invGpuWidth, (top + height) * t->invGpuHeight, colours);
  return true;
}

bool TPE_DrawGeneral(const TexturePageEntry* entry, float left, float top, float width, float height, float x,
                     float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                     uint32_t c4, float alpha) {
  if (!entry) return false;
  const CTexture* t = Texture_GetForDraw(entry->texture);
  if (!t) return false;

  const uint32_t a = RoundedAlphaByte(alpha) << 24;
  uint32_t colours[4] = {a | (c1 & 0xFFFFFF), a | (c2 & 0xFFFFFF), a | (c3 & 0xFFFFFF), a | (c4 & 0xFFFFFF)};
  if (g_ShaderCornerIds) {
    // Bits 0 and 16 of each colour are given up to hold the corner number: neither for top-left,
    // bit 0 for top-right, bit 16 for bottom-right, both for bottom-left.
    const uint32_t code[4] = {0, 1, 0x10000, 0x10001};
    for (int i = 0; i < 4; ++i) colours[i] = (colours[i] & 0xFFFEFFFE) | code[i];
  }

  // Cut the part to the crop rectangle; a cut on the left or top moves the
  // quad's corner along the turned edges.
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  float partLeft;
  // With xOffset 4, left 0, width 10, xscale 2 and no turn, d is 4: the width becomes 6 and x
  // moves right by 8.
  if (float(entry->xOffset) > left) {
    const float d = float(entry->xOffset) - left;
    partLeft = 0;
    width -= d;
    x += d * c * xscale;
    y -= d * s * yscale;
  } else {
    partLeft = left - float(entry->xOffset);
  }
  float partTop;
  if (float(entry->yOffset) > top) {
    const float d = float(entry->yOffset) - top;
    partTop = 0;
    height -= d;
    x += d * s * xscale;
    y += d * c * yscale;
  } else {
    partTop = top - float(entry->yOffset);
  }
  // Limits the far edge after the near one, since partLeft is now relative to the crop: partLeft
  // 3, width 10 and cropWidth 8 leave 5.
  if (partLeft + width > float(entry->cropWidth)) width = float(entry->cropWidth) - partLeft;
  if (partTop + height > float(entry->cropHeight)) height = float(entry->cropHeight) - partTop;
  // Tested before scaling, so a negative scale still draws, mirrored.
  if (!(width > 0) || !(height > 0)) return true;

  float corners[8];
  PlaceCorners(x, y, width * xscale, height * yscale, angle, corners);
  const float ul = (float(entry->x) + partLeft) * t->invGpuWidth;
  const float ur = (float(entry->x) + partLeft + width) * t->invGpuWidth;
  const float vt = (float(entry->y) + partTop) * t->invGpuHeight;
  const float vb = (float(entry->y) + partTop + height) * t->invGpuHeight;
  Texture_DrawCorners(t->texture, corners, ul, vt, ur, vb, colours);
  return true;
}

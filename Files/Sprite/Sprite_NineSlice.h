// Nine-slice drawing: a frame cut by four border lines into nine patches
// (four corners, four edges, the centre). Corners keep their pixel size;
// edges and the centre are stretched or tiled to fill the destination.
//
// The settings are a script object (CNineSliceData, class "NineSlice") that a
// sprite references. With every tile mode "stretch" a draw writes its 54
// vertices straight into the batch; tiled layouts build their geometry once
// per (size, frame, sprite) and replay it.
//
// A sprite keeps its nine-slice object alive under the collector through a
// rooted Sprite_GCProxy while the object is attached (CSprite::SetNineSlice).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Code/Code_ValueProxy.h"

class CSprite;

// Tile mode of one patch (NineSliceTileMode).
constexpr int32_t NINESLICE_STRETCH = 0;
constexpr int32_t NINESLICE_REPEAT = 1;
constexpr int32_t NINESLICE_MIRROR = 2;   // repeat, every other tile flipped
constexpr int32_t NINESLICE_SINGLE = 3;   // one tile at pixel size, the rest empty
constexpr int32_t NINESLICE_HIDDEN = 4;   // the patch is not drawn
constexpr int32_t NINESLICE_MODE_COUNT = 5;

// Index of a tile mode: the left, top, right and bottom edges, the centre.
constexpr int32_t NINESLICE_LEFT = 0;
constexpr int32_t NINESLICE_TOP = 1;
constexpr int32_t NINESLICE_RIGHT = 2;
constexpr int32_t NINESLICE_BOTTOM = 3;
constexpr int32_t NINESLICE_CENTRE = 4;

struct NineSlicePoint {
  float x;
  float y;
};

// The settings object (kind 20). Border and tile-mode writes set m_rebuild;
// "enabled" does not, since the layout does not depend on it.
class CNineSliceData : public TGObjectBase {
 public:
  // Everything zero except m_rebuild; registered with the collector and bound
  // to the "NineSlice" class.
  CNineSliceData();
  // Left, top, right, bottom, enabled and the five tile modes; rebuild set.
  CNineSliceData(int32_t left, int32_t top, int32_t right, int32_t bottom, bool enabled, const int32_t* tileModes);
  ~CNineSliceData() override;
  // Never recycled through the per-kind free lists: both free now.
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;

  // True when any tile mode is not stretch (the cached path).
  bool IsTiled() const;

  int32_t m_left = 0;
  int32_t m_top = 0;
  int32_t m_right = 0;
  int32_t m_bottom = 0;
  bool m_enabled = false;
  int32_t m_tileModes[NINESLICE_MODE_COUNT] = {};
  bool m_rebuild = true;
  // The cache's key: destination size (signed), sprite index and frame.
  float m_cachedWidth = 0;
  float m_cachedHeight = 0;
  int32_t m_cachedSprite = 0;
  int32_t m_cachedFrame = 0;
  // The sprite origin scaled to the cached size, with the sign of the size.
  float m_originX = 0;
  float m_originY = 0;
  int32_t m_vertexCount = 0;
  int32_t m_vertexCapacity = 0;
  NineSlicePoint* m_pPositions = nullptr;  // relative to the scaled origin
  NineSlicePoint* m_pTexCoords = nullptr;  // u, v

 private:
  void Bind();
};

// The collector object (kind 7) through which a sprite keeps its nine-slice
// object alive: rooted while attached; marking it marks the sprite's
// nine-slice object. The sprite clears m_pSprite when it lets go.
class Sprite_GCProxy : public ScriptValuesProxy {
 public:
  explicit Sprite_GCProxy(CSprite* sprite) : m_pSprite(sprite) {}

  CSprite* m_pSprite;

 protected:
  void MarkValues() override;
};

// Rebuilds the cache of a tiled layout for (width, height, frame, sprite).
void NineSlice_BuildGeometry(CNineSliceData* data, float width, float height, int32_t frame, CSprite* sprite);
// Replays the cache at (x, y) turned by `angle` degrees; `stretched` places
// the layout's top-left corner, not the scaled origin, at (x, y).
void NineSlice_DrawCached(CNineSliceData* data, float x, float y, float angle, uint32_t colour, float alpha,
                          CSprite* sprite, bool stretched);
// Appends one vertex to the cache (capacity doubles when full, from 1).
void NineSlice_AddVertex(CNineSliceData* data, float x, float y, float u, float v);

// Temporary stand-ins for the box tests, tilemap and layer calls the
// collision queries make, until their owners' code lands (each goes in the
// same change as its real definition). Every test here is the box test
// (right and bottom edges exclusive).
#include <algorithm>

#include "Object/Object_BoundingBox.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Object/Object_TilemapCollision.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"

CSprite* Instance_GetMaskSprite(const CInstance* instance) {
  return Sprite_Get(instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index);
}

bool Collision_Instance(CInstance* a, CInstance* b, bool refresh) {
  if (a == b || !a || !b) return false;
  if ((a->m_instFlags | b->m_instFlags) & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY)) return false;
  if (refresh && (a->m_instFlags & INSTANCE_BBOX_DIRTY)) Compute_BoundingBox(a, true);
  if (refresh && (b->m_instFlags & INSTANCE_BBOX_DIRTY)) Compute_BoundingBox(b, true);
  if (!Instance_GetMaskSprite(a) || !Instance_GetMaskSprite(b)) return false;
  return a->bbox_left < b->bbox_right && b->bbox_left < a->bbox_right && a->bbox_top < b->bbox_bottom &&
         b->bbox_top < a->bbox_bottom;
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool) {
  if (m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(this, true);
  if (!Instance_GetMaskSprite(this)) return false;
  return std::min(x1, x2) < bbox_right && bbox_left <= std::max(x1, x2) && std::min(y1, y2) < bbox_bottom &&
         bbox_top <= std::max(y1, y2);
}

bool CInstance::CollisionPoint(float px, float py, bool precise) {
  return CollisionRectangle(px, py, px, py, precise);
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
  return CollisionRectangle(x1, y1, x2, y2, precise);
}

// The segment clipped to the box's columns, then its rows compared.
bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
  if (!CollisionRectangle(x1, y1, x2, y2, precise)) return false;
  if (x1 == x2) return true;
  const float left = std::max(std::min(x1, x2), bbox_left);
  const float right = std::min(std::max(x1, x2), bbox_right);
  const float ya = y1 + (left - x1) * (y2 - y1) / (x2 - x1);
  const float yb = y1 + (right - x1) * (y2 - y1) / (x2 - x1);
  return std::min(ya, yb) < bbox_bottom && std::max(ya, yb) >= bbox_top;
}

// Tilemaps: no room holds one yet, so nothing is hit.
bool Tilemap_PointPlace(float, float, int32_t, CDS_List*) { return false; }
bool Tilemap_CollisionRect(float, float, float, float, int32_t, CDS_List*, bool) { return false; }
bool Tilemap_CollisionEllipse(float, float, float, float, int32_t, CDS_List*, bool) { return false; }
bool Tilemap_CollisionLine(float, float, float, float, int32_t, CDS_List*, bool) { return false; }
bool Tilemap_InstancePlace(CInstance*, float, float, int32_t, CDS_List*, bool) { return false; }

// Layers: no element exists.
CRoom* Layer_GetTargetRoom() { return nullptr; }
CLayerElement* Layer_FindElement(CRoom*, int32_t, CLayer** layerOut) {
  if (layerOut) *layerOut = nullptr;
  return nullptr;
}

// Temporary stand-ins for the tilemap and layer calls the collision queries
// make, until their owners' code lands (each goes in the same change as its
// real definition).
#include "Object/Object_TilemapCollision.h"
#include "Room/Room_Layer.h"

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

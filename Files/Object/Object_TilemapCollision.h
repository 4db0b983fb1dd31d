// Tilemap collision: a point, a rectangle, an ellipse, a segment or an
// instance placed at a position, tested against the non-empty cells of a
// tilemap, coarsely (a non-empty cell is solid) or precisely (against the
// pixels of the tile in the tileset's collision sprite, with the tile's
// mirror, flip and rotation).
//
// A tilemap is named by the element id of its layer element (the low 32 bits
// of its handle, a reference of type REFTYPE_TILEMAP). On a hit the handle is
// appended to the list when one is given. Every test is false for an element
// that is missing, not a tilemap, without a layer or without cells; a missing
// tileset raises the test's run-time error and gives false.
#pragma once

#include <cstdint>

#include "Object/Object_BoundingBox.h"

class CDS_List;
class CInstance;
class CSprite;
class CLayer;
struct CLayerTilemapElement;

// Reference type code of a tilemap element handle.
constexpr int32_t REFTYPE_TILEMAP = 0x1000004;

bool Tilemap_PointPlace(float x, float y, int32_t tilemap, CDS_List* list);
// The rectangle (and the ellipse inscribed in it) by two corners in any order.
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t tilemap, CDS_List* list, bool precise);
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t tilemap, CDS_List* list, bool precise);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t tilemap, CDS_List* list, bool precise);
// The instance's mask as if it stood at (x, y); the instance is always left
// where it was, with its box.
bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int32_t tilemap, CDS_List* list, bool precise);

// Four corners: top-left, top-right, bottom-right, bottom-left.
struct TileQuad {
  float x[4];
  float y[4];
};

// The tile's block in the collision sprite (row and column of the block),
// mirrored, flipped and turned by the cell word; returns the rotation count.
int32_t TileCell_BuildTextureQuad(TileQuad* out, int32_t row, int32_t column, int32_t tileWidth, int32_t tileHeight,
                                  uint32_t cell);

// Test seam: the tilemap element (with its layer) the tests find under its
// id until rooms hold real layer elements; null forgets it.
void Tilemap_SetTestElement(CLayerTilemapElement* element, CLayer* layer);

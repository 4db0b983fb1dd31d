// Bounding boxes and the instance collision tests.
//
// Every instance carries an axis-aligned box in room pixels (bbox_left,
// bbox_top, bbox_right, bbox_bottom), computed lazily from its collision mask
// sprite (mask_index, else sprite_index), its scales, its angle and, for a
// skeleton mask, the posed skeleton. Two conventions exist, chosen once for the
// game by the options chunk (g_IntegerBBoxes, Sprite_Class.h): fractional boxes with exclusive
// right and bottom edges (the usual case), or whole-number boxes whose right
// and bottom are the last column and row covered.
//
// The tests (point, rectangle, line, ellipse, instance against instance)
// compare boxes first, then by the mask's collision kind an oriented box, a
// skeleton's bounding-box attachments or the per-pixel masks
// (Object_Precise.h). The CInstance members are declared with the instance
// (Object_Instance.h) and defined in Object_BoundingBox.cpp.
#pragma once

#include <cstdint>

class CInstance;
class CSprite;

// An instance's box in room pixels.
struct CollisionBox {
  float left;
  float top;
  float right;
  float bottom;
};

// A rotated rectangle: the images of (left, top), (right, top),
// (right, bottom), (left, bottom), in that order.
struct OrientedBox {
  float x[4];
  float y[4];

  // Separating-axis tests in 32-bit floats; touching shapes do not meet and
  // points on the edge are outside.
  bool Overlaps(const OrientedBox& other) const;
  bool ContainsPoint(float px, float py) const;
  bool IntersectsSegment(float x1, float y1, float x2, float y2) const;
  bool IntersectsEllipse(float cx, float cy, float rx, float ry) const;
};

// The instance's collision mask sprite: mask_index when 0 or more, else
// sprite_index; null when that sprite does not exist.
CSprite* Instance_GetMaskSprite(const CInstance* instance);

// Recomputes the box, sets or clears the precise flag and clears bbox dirty;
// with `updateTree`, and when the box came from a sprite or a skeleton with
// bounds, moves the instance's collision-tree entry (CollisionTree_UpdateInstance).
void Compute_BoundingBox(CInstance* instance, bool updateTree);

// Instance against instance; with `refresh` dirty boxes are recomputed first.
// False for the same instance and for destroyed or pending-destroy ones
// (deactivated instances are the callers' to filter).
bool Collision_Instance(CInstance* a, CInstance* b, bool refresh);

// Profiler sections of the collision category.
constexpr int kProfilerCategory_Collision = 6;
constexpr int kProfilerId_HandleCollision = 0;
constexpr int kProfilerId_CollisionInstance = 1;
constexpr int kProfilerId_ComputeBoundingBox = 2;
constexpr int kProfilerId_PreciseCollision = 3;

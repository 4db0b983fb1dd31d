// Fixture definitions: free-standing records (no world, no room) holding a
// shape and the material and body settings that a binding copies into a new
// library fixture. Ids from 1 in a global table of 1024 buckets, never reused.
// The shape is kept as plain numbers in metres (the points of a polygon or
// chain, a circle's radius, a box's half extents, an edge's two ends); the
// physics adapter builds the library's shape from them at each binding.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

enum class PhysicsShapeKind : int32_t { None = -1, Circle = 0, Edge = 1, Polygon = 2, Chain = 3 };

struct PhysicsPoint {
  float x;
  float y;
};

class CPhysicsFixture {
 public:
  // Body settings, used when a binding makes the body.
  float linearDamping = 0;
  float angularDamping = 0;
  bool awake = true;
  bool kinematic = false;
  // Shape.
  PhysicsShapeKind kind = PhysicsShapeKind::None;
  bool box = false;   // a polygon set as a box: half extents, no point list
  bool loop = false;  // a chain closes into a loop
  float radius = 0;
  float halfWidth = 0, halfHeight = 0;
  std::vector<PhysicsPoint> points;
  int32_t pointCapacity = 0;  // room the list has, as it grows: 8, 12, 18, 27, ...
  // Material and filter.
  float friction = 0.2f;
  float restitution = 0;
  float density = 0;
  bool sensor = false;
  uint32_t categoryBits = 1;
  uint32_t maskBits = 0xffff;
  int16_t groupIndex = 0;
  int32_t id = 0;
};

constexpr int32_t kPhysicsPolygonMaxPoints = 8;

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
// Frees every definition (program exit); ids keep counting.
void PhysicsFixture_DeleteAll();

// Each drops the previous shape and points first.
void PhysicsFixture_SetCircleShape(CPhysicsFixture* f, float radius);
void PhysicsFixture_SetBoxShape(CPhysicsFixture* f, float halfWidth, float halfHeight);
void PhysicsFixture_SetEdgeShape(CPhysicsFixture* f, float x1, float y1, float x2, float y2);
void PhysicsFixture_SetPolygonShape(CPhysicsFixture* f);
void PhysicsFixture_SetChainShape(CPhysicsFixture* f, bool loop);
// Appends a point (metres) to a polygon or chain. A polygon takes at most 8,
// each from the third on checked for convexity and clockwise order ("the
// polygon ... is concave" error, the point kept); no shape is an error; a
// circle, edge or box takes none. True when the point was taken.
bool PhysicsFixture_AddPoint(CPhysicsFixture* f, float x, float y);
// Before a binding: false, after the error naming the instance's object, for
// a polygon of fewer than 3 points (the binding then makes nothing).
bool PhysicsFixture_BuildShape(CPhysicsFixture* f, CInstance* instance);

// Fixture definitions: the table, the shape setters and the point list.
#include "Physics/Physics_Fixture.h"

#include <cmath>

#include "Code/Code_Runtime.h"
#include "Hash/ChainedHash.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"

namespace Physics_Fixture {
namespace {

// Keeps physics fixtures in a hash table keyed by a running id and edits the one shape each
// fixture holds. Setting a shape first wipes the previous one, then records the new kind. Circles,
// boxes and edges are complete at once, while polygons and chains start empty and grow by adding
// points. The build step comes last and rejects a polygon that has too few points.
constexpr int32_t kFixtureBuckets = 1024;
ChainedHash<CPhysicsFixture> s_fixtures;
// Incremented before use, so the first fixture gets id 1. Deleting fixtures doesn't wind it back.
int32_t s_lastId = 0;

void ClearShape(CPhysicsFixture* f) {
  f->kind = PhysicsShapeKind::None;
  f->box = false;
  f->radius = 0;
  f->halfWidth = f->halfHeight = 0;
  f->points.clear();
  // clear() alone keeps the allocation, so this asks the vector to give it back.
  f->points.shrink_to_fit();
  f->pointCapacity = 0;
}

void StartList(CPhysicsFixture* f, int32_t capacity) {
  f->points.clear();
  f->points.reserve(static_cast<size_t>(capacity));
  f->pointCapacity = capacity;
}

// Every edge of the polygon keeps every other point on its right (the y axis
// points down, so clockwise on screen), with a little tolerance.
bool Convex(const std::vector<PhysicsPoint>& p) {
  // Takes the cross product of each edge with every other point, so the cost grows with the square
  // of the count. For (0,0), (1,0), (1,1) the first edge gives 1*1 - 1*0 = 1 and passes; with the
  // last two points swapped it gives 0*1 - 1*1 = -1 and fails.
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    const size_t next = (i + 1) % n;
    const float ex = p[next].x - p[i].x;
    const float ey = p[next].y - p[i].y;
    for (size_t j = 0; j < n; ++j) {
      if (j == i || j == next) continue;
      const float c = (p[j].y - p[i].y) * ex - (p[j].x - p[i].x) * ey;
      // Written as a negated test so that a NaN coordinate also fails.
      if (!(c > -0.00001f)) return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace Physics_Fixture

using namespace Physics_Fixture;

CPhysicsFixture* PhysicsFixture_Create() {
  // The table is set up on first use, which is why lookups check for it too.
  if (!s_fixtures.IsInitialised()) s_fixtures.InitExact(kFixtureBuckets);
  auto* f = new CPhysicsFixture();
  f->id = ++s_lastId;
  s_fixtures.Insert(f->id, f);
  return f;
}

CPhysicsFixture* PhysicsFixture_Find(int32_t id) { return s_fixtures.IsInitialised() ? s_fixtures.Find(id) : nullptr; }

bool PhysicsFixture_Delete(int32_t id) {
  CPhysicsFixture* f = PhysicsFixture_Find(id);
  if (!f) return false;
  // Unlink before deleting, or the table would keep a dangling pointer.
  s_fixtures.Remove(id, f);
  delete f;
  return true;
}

void PhysicsFixture_DeleteAll() {
  if (s_fixtures.IsInitialised()) s_fixtures.Free(ChainedHashFree::kDelete);
}

void PhysicsFixture_SetCircleShape(CPhysicsFixture* f, float radius) {
  ClearShape(f);
  f->kind = PhysicsShapeKind::Circle;
  f->radius = radius;
}

void PhysicsFixture_SetBoxShape(CPhysicsFixture* f, float halfWidth, float halfHeight) {
  ClearShape(f);
  f->kind = PhysicsShapeKind::Polygon;
  f->box = true;
  f->halfWidth = halfWidth;
  f->halfHeight = halfHeight;
}

void PhysicsFixture_SetEdgeShape(CPhysicsFixture* f, float x1, float y1, float x2, float y2) {
  ClearShape(f);
  f->kind = PhysicsShapeKind::Edge;
  StartList(f, 2);
  f->points.push_back({x1, y1});
  f->points.push_back({x2, y2});
}

void PhysicsFixture_SetPolygonShape(CPhysicsFixture* f) {
  ClearShape(f);
  f->kind = PhysicsShapeKind::Polygon;
  StartList(f, 8);
}

void PhysicsFixture_SetChainShape(CPhysicsFixture* f, bool loop) {
  ClearShape(f);
  f->kind = PhysicsShapeKind::Chain;
  f->loop = loop;
  StartList(f, 8);
}

bool PhysicsFixture_AddPoint(CPhysicsFixture* f, float x, float y) {
  switch (f->kind) {
    case PhysicsShapeKind::None:
      Runtime_Error("physics_fixture_add_point called without shape having been set");
      return false;
    case PhysicsShapeKind::Polygon:
      // A box has its vertices already and no list to add to.
      if (f->box) return false;
      if (static_cast<int32_t>(f->points.size()) >= kPhysicsPolygonMaxPoints) return false;
      f->points.push_back({x, y});
      // One or two points have no winding to test, so checking starts at the third.
      if (f->points.size() >= 3 && !Convex(f->points)) {
        Runtime_Error("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", f->id);
        return false;
      }
      return true;
    case PhysicsShapeKind::Chain:
      if (static_cast<int32_t>(f->points.size()) >= f->pointCapacity) {
        // Grows by half, so 8 becomes 12, then 18. The next line covers capacities of 0 or 1,
        // which this rounding leaves unchanged.
        f->pointCapacity = f->pointCapacity * 3 / 2;
        if (f->pointCapacity <= static_cast<int32_t>(f->points.size())) f->pointCapacity = static_cast<int32_t>(f->points.size()) + 1;
        f->points.reserve(static_cast<size_t>(f->pointCapacity));
      }
      f->points.push_back({x, y});
      return true;
    default:
      return false;
  }
}

bool PhysicsFixture_BuildShape(CPhysicsFixture* f, CInstance* instance) {
  // Boxes are polygons with an empty point list, so they must skip the count below.
  if (f->kind != PhysicsShapeKind::Polygon || f->box) return true;
  if (f->points.size() > 2) return true;
  const char* name = instance && instance->m_pObject ? instance->m_pObject->GetName() : nullptr;
  Runtime_Error("Too few vertices in polygon shape fixture for %s", name ? name : "<undefined>");
  return false;
}

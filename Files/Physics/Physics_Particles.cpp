// The particle system of a physics world: buffers, groups, deferred removal
// and the step (see Physics_Particles.h for what it simulates).
#include "Physics/Physics_Particles.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Physics_Particles {
namespace {

using namespace ParticleTuning;

// The most lattice points one group fill looks at.
constexpr double kMaxLatticePoints = kPhysicsMaxGroupLattice;

b2Vec2 Rotate(float angle, const b2Vec2& v) {
  const float c = std::cos(angle), s = std::sin(angle);
  return b2Vec2(c * v.x - s * v.y, s * v.x + c * v.y);
}

// A cell coordinate, kept within a range whose keys stay ordered.
int32_t CellOf(float v) {
  if (!(v > -1.0e9f)) return -1000000000;
  if (!(v < 1.0e9f)) return 1000000000;
  return static_cast<int32_t>(std::floor(v));
}

uint64_t Key(int32_t cx, int32_t cy) {
  return (uint64_t(uint32_t(cy) ^ 0x80000000u) << 32) | uint64_t(uint32_t(cx) ^ 0x80000000u);
}

b2Vec2 ClosestOnSegment(const b2Vec2& p, const b2Vec2& a, const b2Vec2& b) {
  const b2Vec2 e = b - a;
  const float l2 = b2Dot(e, e);
  float t = l2 > 0.0f ? b2Dot(p - a, e) / l2 : 0.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return a + t * e;
}

// Distance from a point to a segment, with the way out; an edge has no
// inside, so a point on it leaves along the edge's normal. Beside the
// segment's length the way out is its normal, measured across it: the
// difference from the nearest point rounds (a point on a wall's line 15 m
// from its end was a micrometre off it, along the wall, and was moved along
// the wall instead of off it).
void SegmentDistance(const b2Vec2& p, const b2Vec2& a, const b2Vec2& b, float* dist, b2Vec2* normal) {
  const b2Vec2 e = b - a;
  const float l2 = b2Dot(e, e);
  const float t = l2 > 0.0f ? b2Dot(p - a, e) / l2 : 0.0f;
  if (t > 0.0f && t < 1.0f && std::isfinite(l2)) {
    const b2Vec2 n = (1.0f / std::sqrt(l2)) * b2Vec2(e.y, -e.x);
    const float across = b2Dot(p - a, n);
    *normal = across < 0.0f ? -n : n;
    *dist = std::fabs(across);
    return;
  }
  const b2Vec2 q = ClosestOnSegment(p, a, b);
  const b2Vec2 d = p - q;
  const float len = d.Length();
  if (len > b2_epsilon) {
    *normal = (1.0f / len) * d;
  } else {
    b2Vec2 n(e.y, -e.x);
    const float nl = n.Length();
    *normal = nl > b2_epsilon ? (1.0f / nl) * n : b2Vec2(0.0f, -1.0f);
  }
  *dist = len;
}

// Signed distance (negative inside) from a point to one child of a shape at
// a transform, and the outward direction, in world axes. False for a shape
// the particles ignore.
bool ShapeDistance(const b2Shape* shape, int32_t child, const b2Transform& xf, const b2Vec2& p, float* dist,
                   b2Vec2* normal) {
  const b2Vec2 local = b2MulT(xf, p);
  b2Vec2 n(0.0f, -1.0f);
  switch (shape->GetType()) {
    case b2Shape::e_circle: {
      const auto* c = static_cast<const b2CircleShape*>(shape);
      const b2Vec2 d = local - c->m_p;
      const float len = d.Length();
      if (len > b2_epsilon) n = (1.0f / len) * d;
      *dist = len - c->m_radius;
      break;
    }
    case b2Shape::e_polygon: {
      const auto* poly = static_cast<const b2PolygonShape*>(shape);
      if (poly->m_count < 3) return false;
      float best = -FLT_MAX;
      int32_t side = 0;
      for (int32_t i = 0; i < poly->m_count; ++i) {
        const float s = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
        if (s > best) {
          best = s;
          side = i;
        }
      }
      if (best <= 0.0f) {
        n = poly->m_normals[side];
        *dist = best - poly->m_radius;
        break;
      }
      float nearest = FLT_MAX;
      for (int32_t i = 0; i < poly->m_count; ++i) {
        float d;
        b2Vec2 dn;
        SegmentDistance(local, poly->m_vertices[i], poly->m_vertices[i + 1 < poly->m_count ? i + 1 : 0], &d, &dn);
        if (d < nearest) {
          nearest = d;
          n = dn;
        }
      }
      *dist = nearest - poly->m_radius;
      break;
    }
    case b2Shape::e_edge: {
      const auto* e = static_cast<const b2EdgeShape*>(shape);
      SegmentDistance(local, e->m_vertex1, e->m_vertex2, dist, &n);
      break;
    }
    case b2Shape::e_chain: {
      b2EdgeShape e;
      static_cast<const b2ChainShape*>(shape)->GetChildEdge(&e, child);
      SegmentDistance(local, e.m_vertex1, e.m_vertex2, dist, &n);
      break;
    }
    default: return false;
  }
  *normal = b2Mul(xf.q, n);
  return true;
}

// The ends of a line (an edge, or one of a chain's) at a transform; false
// for a closed shape.
bool LineOf(const b2Shape* shape, int32_t child, const b2Transform& xf, b2Vec2* a, b2Vec2* b) {
  b2EdgeShape edge;
  if (shape->GetType() == b2Shape::e_chain) {
    static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, child);
  } else if (shape->GetType() == b2Shape::e_edge) {
    edge = *static_cast<const b2EdgeShape*>(shape);
  } else {
    return false;
  }
  *a = b2Mul(xf, edge.m_vertex1);
  *b = b2Mul(xf, edge.m_vertex2);
  return true;
}

// An impulse from the particles on a body: dynamic bodies take it, and never
// one that is not a number (extreme settings may overflow a product).
void PushBody(b2Body* body, const b2Vec2& impulse, const b2Vec2& point) {
  if (body->GetType() == b2_dynamicBody && impulse.IsValid()) body->ApplyLinearImpulse(impulse, point, true);
}

// Grains are never stacked in exact columns: a powder group's lattice point
// (row, column) moves by up to kPowderJitter of the spacing each way, the
// same for the same point. On the exact lattice a block of frictional
// grains stood as it was made until rounding tipped it, seconds later or
// never; so it falls into a heap at once, wherever it lands.
b2Vec2 GrainOffset(int32_t row, int32_t column, float stride) {
  uint32_t h = uint32_t(row) * 73856093u ^ uint32_t(column) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  const float scale = 2.0f * kPowderJitter * stride;
  return b2Vec2((float(h & 0xffffu) / 65535.0f - 0.5f) * scale, (float(h >> 16) / 65535.0f - 0.5f) * scale);
}

// The water a fill's lattice point stands for is its cell, a spacing square
// round it. Beside a fixture only part of the cell lies on the water's side:
// its share, from the point's distance to the surface (positive on the
// water's side), is 1/2 on the surface and 0 or 1 half a spacing off it. A
// point is made when its share passes its threshold, a number in [0, 1)
// fixed by its place on the lattice that spreads evenly along any line of
// points (a Weyl sequence in each lattice direction), so that the points
// made along a wall hold the water of their cells' shares, whatever the
// wall's slope and wherever the lattice meets it. (Made when inside the
// group's shape, a tank whose walls fell between the lattice's lines got a
// column too few or too many: 7.3 m wide, 7.2 % less water than its area,
// 19.7 m, 4.1 % more.)
float CellShare(double distance, double stride) {
  const double share = 0.5 + distance / stride;
  return share <= 0.0 ? 0.0f : (share >= 1.0 ? 1.0f : float(share));
}

float LatticeThreshold(double column, double row) {
  const double t = column * 0.6180339887498949 + row * 0.4142135623730950;
  const double f = t - std::floor(t);
  return std::isfinite(f) ? float(f) : 0.5f;
}

// The mean of `count` vectors (0 for none).
b2Vec2 Mean(const b2Vec2* values, int32_t count) {
  if (count <= 0) return b2Vec2(0.0f, 0.0f);
  b2Vec2 sum(0.0f, 0.0f);
  for (int32_t i = 0; i < count; ++i) sum += values[i];
  return (1.0f / float(count)) * sum;
}

// A particle of a group being filled, made at `position`: the group's flags,
// colour and category, and the velocity of that point of the group.
ParticleDef MemberOf(const ParticleGroupDef& def, const b2Vec2& position) {
  ParticleDef p;
  p.flags = def.flags;
  p.position = position;
  p.velocity = def.linearVelocity + b2Cross(def.angularVelocity, position - def.position);
  p.colour = def.colour;
  p.category = def.category;
  return p;
}

// A lattice point (column, row) as one key; both within the 32-bit range.
uint64_t LatticeKey(int64_t column, int64_t row) {
  return (uint64_t(uint32_t(int32_t(row))) << 32) | uint64_t(uint32_t(int32_t(column)));
}
bool OnKeyLattice(double index) { return index > -2147483648.0 && index < 2147483647.0; }

// Whether a particle keeps its place in its group's shape (a rigid or solid
// group's, or a wall, spring, elastic or barrier particle): a group of water
// drawn over it yields to it, and it does not yield to another group.
bool KeepsShape(uint32_t flags, uint32_t groupFlags) {
  return (flags & (kParticleWall | kParticleSpring | kParticleElastic | kParticleBarrier)) != 0 ||
         (groupFlags & (kParticleGroupRigid | kParticleGroupSolid)) != 0;
}

// Whether the segments a-b and p-q cross (touching counts).
bool SegmentsCross(const b2Vec2& a, const b2Vec2& b, const b2Vec2& p, const b2Vec2& q) {
  const float d1 = b2Cross(b - a, p - a), d2 = b2Cross(b - a, q - a);
  const float d3 = b2Cross(q - p, a - p), d4 = b2Cross(q - p, b - p);
  return ((d1 <= 0.0f && d2 >= 0.0f) || (d1 >= 0.0f && d2 <= 0.0f)) &&
         ((d3 <= 0.0f && d4 >= 0.0f) || (d3 >= 0.0f && d4 <= 0.0f));
}

// A shape of water drawn, at its place in the world, and its box grown by
// half a spacing.
struct DrawnShape {
  const b2Shape* shape;
  b2Transform xf;
  b2AABB box;
};

// The share of a point's cell inside the union of shapes of water drawn
// (circles and polygons), as CellShare gives it for one shape: outside them
// all, from its distance to the nearest; inside one, from its depth to the
// nearest part of their outlines that no other shape covers, since a seam
// between two shapes is no outline of their union. (Summed, the shares
// filled a seam as one shape does but counted a point beside the outlines
// of overlapping shapes once for each: a box with twenty circles over its
// top held 7 % more water than drawn. The outlines are looked at within
// half a spacing of the point, at eight points each way from the one
// nearest it: at that nearest point alone, a point beside two outlines'
// crossing took none of them, and a box with circles over its top held two
// particles more than drawn at any radius.)
float UnionShare(const std::vector<DrawnShape>& drawn, const b2Vec2& at, float stride) {
  const float half = 0.5f * stride;
  // Only the shapes whose boxes (grown by half a spacing) hold the point
  // meet its cell, and only those can cover a part of an outline within
  // half a spacing of it: the first kMaxSharedBeside of them (the shape
  // being filled, then the newest).
  static thread_local std::vector<DrawnShape> shapes;
  shapes.clear();
  for (const DrawnShape& s : drawn) {
    if (at.x >= s.box.lowerBound.x && at.x <= s.box.upperBound.x && at.y >= s.box.lowerBound.y &&
        at.y <= s.box.upperBound.y) {
      shapes.push_back(s);
      if (int32_t(shapes.size()) == kMaxSharedBeside) break;
    }
  }
  // A gap or overlap of a hundredth of a spacing between two outlines is a
  // seam.
  const float nudge = 0.01f * stride;
  auto near = [&](const DrawnShape& s, const b2Vec2& p) {
    return p.x >= s.box.lowerBound.x && p.x <= s.box.upperBound.x && p.y >= s.box.lowerBound.y &&
           p.y <= s.box.upperBound.y;
  };
  auto covered = [&](size_t self, const b2Vec2& p) {
    for (size_t k = 0; k < shapes.size(); ++k) {
      if (k != self && near(shapes[k], p) && shapes[k].shape->TestPoint(shapes[k].xf, p)) return true;
    }
    return false;
  };
  bool inside = false;
  for (const DrawnShape& s : shapes) inside = inside || (near(s, at) && s.shape->TestPoint(s.xf, at));
  // Inside: the depth to the nearest uncovered outline (half a spacing at
  // most); outside, the distance to the nearest shape, negative.
  float depth = inside ? half : -half;
  constexpr int32_t kSamples = 8;
  for (size_t k = 0; k < shapes.size(); ++k) {
    const DrawnShape& s = shapes[k];
    if (!near(s, at)) continue;
    const b2Vec2 local = b2MulT(s.xf, at);
    if (s.shape->GetType() == b2Shape::e_circle) {
      const auto* circle = static_cast<const b2CircleShape*>(s.shape);
      const float r = circle->m_radius;
      const b2Vec2 d = local - circle->m_p;
      const float rho = d.Length();
      const float off = std::fabs(rho - r);
      if (!inside) {
        if (rho > r) depth = std::max(depth, -off);
        continue;
      }
      if (!(off < depth)) continue;
      // The outline's points within `depth`, from the nearest one each way.
      const float facing = rho > b2_epsilon ? std::atan2(d.y, d.x) : 0.0f;
      const float cosMost =
          rho > b2_epsilon && r > 0.0f ? (rho * rho + r * r - depth * depth) / (2.0f * rho * r) : -1.0f;
      const float most = std::acos(std::max(-1.0f, std::min(1.0f, cosMost)));
      for (int32_t step = 0; step <= kSamples; ++step) {
        bool found = false;
        for (const float sign : {1.0f, -1.0f}) {
          const float angle = facing + sign * most * float(step) / float(kSamples);
          const b2Vec2 out(std::cos(angle), std::sin(angle));
          const float dist = (local - (circle->m_p + r * out)).Length();
          if (dist < depth && !covered(k, b2Mul(s.xf, circle->m_p + (r + nudge) * out))) {
            depth = dist;
            found = true;
          }
          if (step == 0) break;
        }
        if (found) break;
      }
    } else if (s.shape->GetType() == b2Shape::e_polygon) {
      const auto* poly = static_cast<const b2PolygonShape*>(s.shape);
      const int32_t n = poly->m_count;
      if (n < 3) continue;
      if (!inside) {
        float dist;
        b2Vec2 unused;
        if (ShapeDistance(s.shape, 0, s.xf, at, &dist, &unused)) depth = std::max(depth, -(dist + poly->m_radius));
        continue;
      }
      for (int32_t i = 0; i < n; ++i) {
        const b2Vec2 a = poly->m_vertices[i], b = poly->m_vertices[i + 1 < n ? i + 1 : 0];
        b2Vec2 along = b - a;
        const float length = along.Normalize();
        if (!(length > 0.0f)) continue;
        const float t0 = std::max(0.0f, std::min(length, b2Dot(local - a, along)));
        const float d0 = (local - (a + t0 * along)).Length();
        if (!(d0 < depth)) continue;
        // The edge's points within `depth`, from the nearest one each way.
        const float reach = std::sqrt(std::max(0.0f, depth * depth - d0 * d0));
        for (int32_t step = 0; step <= kSamples; ++step) {
          bool found = false;
          for (const float sign : {1.0f, -1.0f}) {
            const float t = std::max(0.0f, std::min(length, t0 + sign * reach * float(step) / float(kSamples)));
            const b2Vec2 on = a + t * along;
            const float dist = (local - on).Length();
            // Just outside the edge, and a nudge along it each way: where
            // the edge meets a seam across it (tiles' corners), the point
            // beside it may fall in the seam's gap of a rounding.
            const b2Vec2 out = on + nudge * poly->m_normals[i];
            if (dist < depth && !covered(k, b2Mul(s.xf, out)) && !covered(k, b2Mul(s.xf, out + nudge * along)) &&
                !covered(k, b2Mul(s.xf, out - nudge * along))) {
              depth = dist;
              found = true;
            }
            if (step == 0) break;
          }
          if (found) break;
        }
      }
    }
  }
  return CellShare(depth, stride);
}

// Area of a shape (no mass for an edge or a chain), in double.
double ShapeArea(const b2Shape* shape) {
  if (shape->GetType() == b2Shape::e_circle) return b2_pi * double(shape->m_radius) * double(shape->m_radius);
  if (shape->GetType() != b2Shape::e_polygon) return 0.0;
  const auto* poly = static_cast<const b2PolygonShape*>(shape);
  double twice = 0;
  for (int32_t i = 0; i < poly->m_count; ++i) {
    const b2Vec2 a = poly->m_vertices[i], b = poly->m_vertices[i + 1 < poly->m_count ? i + 1 : 0];
    twice += double(a.x) * double(b.y) - double(b.x) * double(a.y);
  }
  return 0.5 * std::fabs(twice);
}

// Calls visit(fixture, shape, xf, child, box) for each child of each solid
// fixture (not a sensor, not a chain's twin) of the world's enabled bodies,
// with the child's box grown by `margin` on every side.
template <typename Visit>
void ForEachSolidChild(const b2World* world, float margin, Visit&& visit) {
  for (const b2Body* body = world ? world->GetBodyList() : nullptr; body; body = body->GetNext()) {
    if (!body->IsEnabled()) continue;
    const b2Transform xf = body->GetTransform();
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
      if (f->IsSensor() || Physics_IsChainTwin(f)) continue;
      const b2Shape* shape = f->GetShape();
      for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
        b2AABB box;
        shape->ComputeAABB(&box, xf, child);
        box.lowerBound -= b2Vec2(margin, margin);
        box.upperBound += b2Vec2(margin, margin);
        visit(f, shape, xf, child, box);
      }
    }
  }
}

}  // namespace
}  // namespace Physics_Particles

using namespace Physics_Particles;

// ---------------------------------------------------------------------------
// Groups

void PhysicsParticleGroup::SetGroupFlags(uint32_t flags) {
  if ((flags ^ m_groupFlags) & kParticleGroupRigid) m_rigidLocal.clear();
  if ((flags ^ m_groupFlags) & kParticleGroupSolid) m_depthDirty = true;
  m_groupFlags = flags;
}

float PhysicsParticleGroup::GetMass() const { return float(m_count) * m_system->GetParticleMass(); }

b2Vec2 PhysicsParticleGroup::GetCenter() const { return Mean(m_system->GetPositions() + m_first, m_count); }

b2Vec2 PhysicsParticleGroup::GetLinearVelocity() const { return Mean(m_system->GetVelocities() + m_first, m_count); }

float PhysicsParticleGroup::GetInertia() const {
  const b2Vec2 c = GetCenter();
  const b2Vec2* p = m_system->GetPositions() + m_first;
  float sum = 0;
  for (int32_t i = 0; i < m_count; ++i) sum += (p[i] - c).LengthSquared();
  return sum * m_system->GetParticleMass();
}

float PhysicsParticleGroup::GetAngularVelocity() const {
  const b2Vec2 c = GetCenter();
  const b2Vec2 lv = GetLinearVelocity();
  const b2Vec2* p = m_system->GetPositions() + m_first;
  const b2Vec2* v = m_system->GetVelocities() + m_first;
  float moment = 0, spread = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    const b2Vec2 r = p[i] - c;
    moment += b2Cross(r, v[i] - lv);
    spread += r.LengthSquared();
  }
  return spread > 0.0f ? moment / spread : 0.0f;
}

// ---------------------------------------------------------------------------
// Settings and single particles

PhysicsParticleSystem::PhysicsParticleSystem() = default;
PhysicsParticleSystem::~PhysicsParticleSystem() = default;

void PhysicsParticleSystem::SetGroupGoneListener(GroupGone listener, void* context) {
  m_groupGone = listener;
  m_groupGoneContext = context;
}

void PhysicsParticleSystem::SetMaxCount(int32_t count) {
  if (count >= 0) m_maxCount = count;
}
void PhysicsParticleSystem::SetRadius(float radius) {
  if (!(radius >= kMinRadius && radius <= kMaxRadius)) return;
  // The water owed is counted in particles of the spacing it was drawn at.
  if (radius != m_radius) m_owedWater = 0;
  m_radius = radius;
  m_searchStale = true;
  for (auto& g : m_groups) g->m_depthDirty = true;
}
void PhysicsParticleSystem::SetDensity(float density) {
  if (density >= kPhysicsParticleMinDensity && density <= kPhysicsParticleMaxDensity) m_density = density;
}
void PhysicsParticleSystem::SetDamping(float damping) {
  if (std::isfinite(damping)) m_damping = damping;
}
void PhysicsParticleSystem::SetGravityScale(float scale) {
  if (std::fabs(scale) <= kPhysicsMaxGravityScale) m_gravityScale = scale;
}
float PhysicsParticleSystem::GetParticleMass() const {
  const float stride = GetParticleStride();
  return m_density * stride * stride;
}

void PhysicsParticleSystem::SetFlags(int32_t index, uint32_t flags) {
  if (index < 0 || index >= GetCount()) return;
  m_flags[size_t(index)] = flags;
  m_searchStale = true;
}

bool PhysicsParticleSystem::Full() const {
  const int32_t count = GetCount();
  return count >= kCeiling || (m_maxCount > 0 && count >= m_maxCount);
}

int32_t PhysicsParticleSystem::Append(const ParticleDef& def, PhysicsParticleGroup* group) {
  if (Full()) return -1;
  m_searchStale = true;
  m_flags.push_back(def.flags);
  m_position.push_back(def.position);
  m_velocity.push_back(def.velocity);
  m_colour.push_back(def.colour);
  m_category.push_back(def.category);
  m_groupOf.push_back(group);
  m_depth.push_back(0.0f);
  m_staticPressure.push_back(0.0f);
  m_force.push_back(b2Vec2(0.0f, 0.0f));
  return GetCount() - 1;
}

int32_t PhysicsParticleSystem::CreateParticle(const ParticleDef& def) { return Append(def, nullptr); }

void PhysicsParticleSystem::DestroyParticle(int32_t index) {
  if (index >= 0 && index < GetCount()) m_flags[size_t(index)] |= kParticleZombie;
}

int32_t PhysicsParticleSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf) {
  int32_t n = 0;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (m_flags[size_t(i)] & kParticleZombie) continue;
    if (shape.TestPoint(xf, m_position[size_t(i)])) {
      m_flags[size_t(i)] |= kParticleZombie;
      ++n;
    }
  }
  return n;
}

void PhysicsParticleSystem::SeparateFromFixtures(const b2World* world, int32_t first, int32_t count, bool fill) {
  // A group's fill, even of one particle (a piece smaller than the spacing
  // drawn beside others: moved a radius off a wall, it landed on the point
  // its neighbour piece made there).
  fill = fill || count > 1;
  if (!world || first < 0 || count <= 0 || first + count > GetCount()) return;
  // The box round the new particles, and their middle.
  b2AABB made;
  made.lowerBound = made.upperBound = m_position[size_t(first)];
  double sx = 0, sy = 0;
  for (int32_t i = first; i < first + count; ++i) {
    const b2Vec2 p = m_position[size_t(i)];
    made.lowerBound = b2Min(made.lowerBound, p);
    made.upperBound = b2Max(made.upperBound, p);
    sx += p.x;
    sy += p.y;
  }
  if (!made.IsValid()) return;
  const b2Vec2 middle(float(sx / count), float(sy / count));
  const float radius = m_radius;
  const float stride = GetParticleStride();
  // Where each was made, to tell afterwards whether a move crossed a fixture.
  std::vector<b2Vec2> madeAt(m_position.begin() + first, m_position.begin() + first + count);
  // A fill has made its points by their cells' share on the water's side of
  // the fixtures (CreateParticleGroup): those within half a spacing across a
  // surface are moved out here.
  const float reachOf = fill ? std::max(0.5f * stride, kLinearSlop) : kLinearSlop;
  // How far off the surface a particle made `across` it goes: a radius; but
  // a fill's made across by more than the slop goes half way to where its
  // lattice neighbour on the water's side stands (a spacing beyond where it
  // was made), not onto it. (Moved a radius in, one made a third of a
  // spacing across landed on that neighbour, and the pair threw water 2.6 m
  // above the top of blocks drawn side by side to a tank's walls, radius
  // 0.5.)
  auto OffSurface = [&](bool made, float across) {
    return made && across > kLinearSlop ? 0.5f * (stride - across) : radius;
  };
  // The lines' sides the fill of these particles found, when it was the last.
  const bool sides = fill && first == m_lineSidesFirst && !m_lineSides.empty() &&
                     m_lineSides.back().index < first + count;
  ForEachSolidChild(world, reachOf, [&](const b2Fixture* f, const b2Shape* shape, const b2Transform& xf, int32_t child,
                                        const b2AABB& box) {
    if (!b2TestOverlap(box, made)) return;
    const bool closed = shape->GetType() == b2Shape::e_circle || shape->GetType() == b2Shape::e_polygon;
    for (int32_t i = first; i < first + count; ++i) {
      if (m_flags[size_t(i)] & kParticleZombie) continue;
      b2Vec2& p = m_position[size_t(i)];
      if (p.x < box.lowerBound.x || p.x > box.upperBound.x || p.y < box.lowerBound.y || p.y > box.upperBound.y) {
        continue;
      }
      float dist;
      b2Vec2 n;
      if (!ShapeDistance(shape, child, xf, p, &dist, &n) || !(dist < reachOf)) continue;
      if (closed) {
        // Inside, half a spacing beyond the shape's skin: a particle of
        // a group is not made there. (Moved out, it landed on its
        // lattice neighbours: a shallow group across a tank's walls and
        // floor threw particles 38 m up.)
        const float skin = shape->GetType() == b2Shape::e_polygon ? shape->m_radius : 0.0f;
        if (dist < -(skin + reachOf) && fill) {
          m_flags[size_t(i)] |= kParticleZombie;
          continue;
        }
        if (!(dist < kLinearSlop)) continue;
        // On the surface: out where the line from the middle of those
        // made with it meets the surface, when that middle lies outside;
        // else, and from inside, by the nearest way out.
        float middleDist;
        b2Vec2 middleNormal;
        b2RayCastOutput out;
        const b2RayCastInput in{middle, p, 1.0f};
        if (count > 1 && dist > -kLinearSlop &&
            ShapeDistance(shape, child, xf, middle, &middleDist, &middleNormal) && middleDist > 0.0f &&
            f->RayCast(&out, in, child)) {
          p = middle + out.fraction * (p - middle) + radius * out.normal;
        } else {
          p += (OffSurface(fill, -(dist + skin)) - dist) * n;
        }
        continue;
      }
      // On a line: off it to the water's side the fill found for it, else
      // to the side of the middle of those made with it, or (made alone)
      // the side it comes from.
      const LineSide* found = sides ? FindLineSide(shape, child, i) : nullptr;
      const b2Vec2 side = found ? found->water : count > 1 ? middle - p : -m_velocity[size_t(i)];
      const b2Vec2 onLine = p - dist * n;
      const bool across = b2Dot(side, n) < 0.0f;
      if (!(dist < kLinearSlop) && !(across && dist < reachOf)) continue;
      if (across) n = -n;
      p = onLine + (across ? OffSurface(fill, dist) : radius) * n;
    }
  });
  if (fill) DropCrossed(world, first, madeAt, middle, sides);
  m_lineSides.clear();
  m_lineSidesFirst = -1;
}

const PhysicsParticleSystem::LineSide* PhysicsParticleSystem::FindLineSide(const b2Shape* shape, int32_t child,
                                                                            int32_t index) const {
  const LineSide key{shape, child, index, b2Vec2(0.0f, 0.0f)};
  auto it = std::lower_bound(m_lineSides.begin(), m_lineSides.end(), key, LineSideBefore);
  return it != m_lineSides.end() && it->shape == shape && it->child == child && it->index == index ? &*it : nullptr;
}

// A fill's particle moved off one fixture may have landed across another:
// in a corner sharper than a right angle (a jar's floor and leaning wall),
// the point made on both lines went a radius up off the floor, outside the
// wall, and left the tank. A particle that ends inside a closed fixture, or
// on or across a line from the middle of the group where it was made on the
// middle's side or near the line, straddles the two and is not made.
void PhysicsParticleSystem::DropCrossed(const b2World* world, int32_t first, const std::vector<b2Vec2>& madeAt,
                                        const b2Vec2& middle, bool sides) {
  const int32_t count = int32_t(madeAt.size());
  // A particle made across a line by less than half a spacing was moved off
  // it; one farther across was made there.
  const float half = 0.5f * GetParticleStride();
  ForEachSolidChild(world, m_radius, [&](const b2Fixture*, const b2Shape* shape, const b2Transform& xf, int32_t child,
                                         const b2AABB& box) {
    const bool closed = shape->GetType() == b2Shape::e_circle || shape->GetType() == b2Shape::e_polygon;
    b2Vec2 a(0.0f, 0.0f), b(0.0f, 0.0f);
    if (!closed && !LineOf(shape, child, xf, &a, &b)) return;
    for (int32_t k = 0; k < count; ++k) {
      const size_t i = size_t(first + k);
      const b2Vec2 p = m_position[i];
      if ((m_flags[i] & kParticleZombie) || p.x < box.lowerBound.x || p.x > box.upperBound.x ||
          p.y < box.lowerBound.y || p.y > box.upperBound.y) {
        continue;
      }
      const b2Vec2 from = madeAt[size_t(k)];
      if (from.x == p.x && from.y == p.y) continue;
      bool crossed = false;
      if (closed) {
        float dist;
        b2Vec2 n;
        crossed = ShapeDistance(shape, child, xf, p, &dist, &n) && dist < -kLinearSlop;
      } else {
        const b2Vec2 e = b - a;
        const float l2 = b2Dot(e, e);
        const float t = l2 > 0.0f ? b2Dot(p - a, e) / l2 : -1.0f;
        if (t > 0.0f && t < 1.0f) {
          const b2Vec2 n = (1.0f / std::sqrt(l2)) * b2Vec2(e.y, -e.x);
          const LineSide* found = sides ? FindLineSide(shape, child, first + k) : nullptr;
          const float inner = b2Dot(found ? found->water : middle - a, n) < 0.0f ? -1.0f : 1.0f;
          crossed = inner * b2Dot(p - a, n) < kLinearSlop && inner * b2Dot(from - a, n) > -half;
        }
      }
      if (crossed) m_flags[i] |= kParticleZombie;
    }
  });
}

// Groups: creation, joining, removal

PhysicsParticleGroup* PhysicsParticleSystem::CreateParticleGroup(const ParticleGroupDef& def, const b2World* world) {
  auto owned = std::unique_ptr<PhysicsParticleGroup>(new PhysicsParticleGroup(this));
  PhysicsParticleGroup* g = owned.get();
  g->m_first = GetCount();
  g->m_groupFlags = def.groupFlags;
  g->m_strength = def.strength;
  g->m_category = def.category;
  g->m_destroyAutomatically = def.destroyAutomatically;
  g->m_position = def.position;
  g->m_angle = def.angle;
  m_groups.push_back(std::move(owned));

  const b2Shape* shape = def.shape;
  if (!shape || !std::isfinite(def.angle) || !def.position.IsValid()) return g;
  const float stride = GetParticleStride();
  const b2Transform identity(b2Vec2(0.0f, 0.0f), b2Rot(0.0f));
  const b2Transform frame(def.position, b2Rot(def.angle));
  const float half = 0.5f * stride;
  // Water drawn as several shapes: a group of water (or powder) makes no
  // point closer than the spacing to a particle already there, as if the
  // water it meets were one more wall. Made on its own lattice, a group
  // drawn touching another put its rows anywhere from on top of the other's
  // to a spacing off, and the pressure of the crowded seam threw particles
  // out: a 1 m layer drawn over 9 m of water threw one 8 m above its top, a
  // bottle's neck water drawn apart from its body's spurted out of the neck.
  // A group that keeps its shape (rigid, solid, wall, spring, elastic,
  // barrier) is made whole, as the library makes it, and the water in its
  // way moves out (MakeRoomFor).
  const bool yields = !KeepsShape(def.flags, def.groupFlags);
  // And the seams of water drawn before the world steps again are filled
  // as one shape would be: the groups drawn with one angle share the first
  // one's lattice, a point one of them made is not made again, and beside
  // the others' shapes a point is made by its cell's share in their union
  // (UnionShare). Each on its own lattice, kept a spacing from the others'
  // particles, a seam lost up to a row of water, and the loss added up: 20
  // boxes stacked in a tank (radius 0.5) held 38 % fewer particles than one
  // box of their union, and a box with overlapping circles 7 to 11 % less
  // water than their area.
  const b2Shape::Type type = shape->GetType();
  bool shared = false;
  double originX = 0, originY = 0;  // the shared lattice's point (0, 0) in the group's frame
  bool turned = false;              // the shared lattice is at another angle than the group
  b2Transform toLattice = identity;  // then, from the group's frame to the lattice's
  bool firstPiece = false;  // the first water drawn on the shared lattice since the last step
  // (Not powder: its grains stray from the lattice, so its groups keep the
  // spacing from each other's.)
  if (yields && !(def.flags & kParticlePowder) && (type == b2Shape::e_circle || type == b2Shape::e_polygon)) {
    if (m_shared.set && m_shared.stride != stride) EndSharedLattice();
    if (!m_shared.set) {
      firstPiece = true;
      m_shared.set = true;
      m_shared.angle = def.angle;
      m_shared.stride = stride;
      m_shared.origin = def.position;
    }
    const double c = std::cos(double(def.angle)), sn = std::sin(double(def.angle));
    const double dx = double(m_shared.origin.x) - double(def.position.x);
    const double dy = double(m_shared.origin.y) - double(def.position.y);
    originX = c * dx + sn * dy;
    originY = c * dy - sn * dx;
    b2AABB box;
    if (m_shared.angle == def.angle) {
      shape->ComputeAABB(&box, identity, 0);
      box.lowerBound -= b2Vec2(float(originX), float(originY));
      box.upperBound -= b2Vec2(float(originX), float(originY));
    } else {
      // A group drawn at another angle takes the shared lattice turned
      // into its frame: its points are filled where they fall in its shape.
      turned = true;
      toLattice = b2MulT(b2Transform(b2Vec2(float(originX), float(originY)), b2Rot(m_shared.angle - def.angle)),
                         identity);
      shape->ComputeAABB(&box, toLattice, 0);
    }
    shared = OnKeyLattice(double(box.lowerBound.x) / stride - 2.0) &&
             OnKeyLattice(double(box.upperBound.x) / stride + 2.0) &&
             OnKeyLattice(double(box.lowerBound.y) / stride - 2.0) &&
             OnKeyLattice(double(box.upperBound.y) / stride + 2.0);
    if (!shared) {
      originX = originY = 0;
      turned = false;
    }
  }
  // The lattice's frame in the world: its point (c, r) is at this frame x
  // (c, r) spacings.
  const b2Transform latticeFrame = shared ? b2Transform(m_shared.origin, b2Rot(m_shared.angle)) : frame;
  // Water drawn where water was before the last step (a tap drawing a box
  // each frame where the last one fell, a grid of boxes drawn one a frame)
  // adds its volume: a point of its fill that another particle is too close
  // to is made at the nearest free point of its lattice (FindFreePlaces), the
  // lowest it reaches under gravity. (Left out, a tap made 9 particles in
  // 200 frames at radius 0.5.) Powder, whose grains stray from the
  // lattice, yields.
  const bool relocates = yields && !(def.flags & kParticlePowder);
  m_lineSides.clear();
  m_lineSidesFirst = g->m_first;
  m_fillNear.clear();
  if (yields && GetCount() > 0) {
    b2AABB reach;
    reach.lowerBound.Set(FLT_MAX, FLT_MAX);
    reach.upperBound.Set(-FLT_MAX, -FLT_MAX);
    for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
      b2AABB box;
      shape->ComputeAABB(&box, frame, child);
      reach.Combine(box);
    }
    reach.lowerBound -= b2Vec2(2.0f * stride, 2.0f * stride);
    reach.upperBound += b2Vec2(2.0f * stride, 2.0f * stride);
    const float inv = 1.0f / stride;
    for (int32_t i = 0; i < GetCount(); ++i) {
      const b2Vec2 p = m_position[size_t(i)];
      if ((m_flags[size_t(i)] & kParticleZombie) || !(p.x >= reach.lowerBound.x && p.x <= reach.upperBound.x &&
                                                      p.y >= reach.lowerBound.y && p.y <= reach.upperBound.y)) {
        continue;
      }
      // The particles of the groups on the shared lattice are its points
      // (m_shared.made), wherever a fixture moved them.
      const PhysicsParticleGroup* of = m_groupOf[size_t(i)];
      if (shared && of && of->m_sharedRound == m_sharedRound) continue;
      m_fillNear.push_back(Proxy{Key(CellOf(p.x * inv), CellOf(p.y * inv)), i, 0, p});
    }
    std::sort(m_fillNear.begin(), m_fillNear.end(), [](const Proxy& a, const Proxy& b) { return a.key < b.key; });
  }
  // Less a thousandth, so that a group drawn in line with another's lattice
  // keeps the row its rounding puts a hair closer.
  const float apart = stride * (1.0f - 1.0e-3f);
  for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
    b2AABB box;
    shape->ComputeAABB(&box, identity, child);
    if (!box.IsValid()) continue;
    // The fixtures near the shape: beside them a point is made by its
    // cell's share on the water's side (CellShare), and the points half a
    // spacing round the shape are looked at too.
    const b2Vec2 middle = b2Mul(frame, box.GetCenter());
    b2AABB reach;
    shape->ComputeAABB(&reach, frame, child);
    reach.lowerBound -= b2Vec2(2.0f * stride, 2.0f * stride);
    reach.upperBound += b2Vec2(2.0f * stride, 2.0f * stride);
    m_fillFixtures.clear();
    ForEachSolidChild(world, half, [&](const b2Fixture*, const b2Shape* wall, const b2Transform& xf, int32_t k,
                                       const b2AABB& box) {
      if (b2TestOverlap(box, reach)) m_fillFixtures.push_back(FillFixture{wall, k, xf, box});
    });
    // The shapes of the shared lattice beside this one (the last
    // kMaxSharedBeside of them, which bounds a point's work); beside one
    // made by its cells' shares this one is made so too.
    std::vector<const SharedPiece*> pieces;
    bool byShare = !m_fillFixtures.empty();
    if (shared) {
      std::vector<int32_t> near;
      m_shared.seen.resize(m_shared.pieces.size(), 0);
      if (++m_shared.fill == 0) {
        std::fill(m_shared.seen.begin(), m_shared.seen.end(), 0);
        m_shared.fill = 1;
      }
      auto consider = [&](int32_t k) {
        if (m_shared.seen[size_t(k)] == m_shared.fill) return;
        m_shared.seen[size_t(k)] = m_shared.fill;
        if (b2TestOverlap(m_shared.pieces[size_t(k)].box, reach)) near.push_back(k);
      };
      for (const int32_t k : m_shared.wide) consider(k);
      const float inv = 1.0f / (kPieceCell * stride);
      const int32_t x0 = CellOf(reach.lowerBound.x * inv), x1 = CellOf(reach.upperBound.x * inv);
      const int32_t y0 = CellOf(reach.lowerBound.y * inv), y1 = CellOf(reach.upperBound.y * inv);
      if (int64_t(x1 - x0 + 1) * int64_t(y1 - y0 + 1) <= int64_t(m_shared.byCell.size())) {
        for (int32_t y = y0; y <= y1; ++y) {
          for (int32_t x = x0; x <= x1; ++x) {
            const auto at = m_shared.byCell.find(Key(x, y));
            if (at != m_shared.byCell.end()) {
              for (const int32_t k : at->second) consider(k);
            }
          }
        }
      } else {
        for (const auto& [key, list] : m_shared.byCell) {
          for (const int32_t k : list) consider(k);
        }
      }
      // Newest first.
      std::sort(near.begin(), near.end(), std::greater<int32_t>());
      for (const int32_t k : near) {
        pieces.push_back(&m_shared.pieces[size_t(k)]);
        byShare = byShare || m_shared.pieces[size_t(k)].byShare;
      }
    }
    // This shape and those beside it, for a point's share in their union.
    std::vector<DrawnShape> drawn;
    if (!pieces.empty()) {
      b2AABB own;
      shape->ComputeAABB(&own, frame, child);
      own.lowerBound -= b2Vec2(half, half);
      own.upperBound += b2Vec2(half, half);
      drawn.push_back(DrawnShape{shape, frame, own});
      for (const SharedPiece* piece : pieces) drawn.push_back(DrawnShape{piece->Shape(), piece->frame, piece->box});
    }
    // The share of a point's cell on the water's side of every fixture
    // beside it (none inside a closed one, deeper than half a spacing), and
    // the water's side of each line within half a spacing.
    std::vector<LineSide> sides;
    auto fixtureShare = [&](const b2Vec2& at) {
      float share = 1.0f;
      sides.clear();
      for (const int32_t k : m_rowFixtures) {
        const FillFixture& near = m_fillFixtures[size_t(k)];
        if (at.x < near.box.lowerBound.x || at.x > near.box.upperBound.x || at.y < near.box.lowerBound.y ||
            at.y > near.box.upperBound.y) {
          continue;
        }
        float dist;
        b2Vec2 n;
        if (!ShapeDistance(near.shape, near.child, near.xf, at, &dist, &n)) continue;
        const b2Shape::Type type = near.shape->GetType();
        if (type == b2Shape::e_polygon) {
          dist += near.shape->m_radius;
        } else if (b2Vec2 a, b; dist < half && LineOf(near.shape, near.child, near.xf, &a, &b)) {
          // A line: the water is on the side where the group's shape is,
          // probed a quarter spacing off the line on each side of the
          // point's foot on it; with the shape on both (a divider across the
          // group) the line takes no water from the point's cell, and the
          // point keeps its own side. (Taken from the group's middle, the
          // points on both sides of a divider above the middle counted as
          // across it: a tank divided down to near its floor held 5.8 %
          // less water than drawn.)
          b2Vec2 across(b.y - a.y, a.x - b.x);
          if (!(across.Normalize() > 0.0f)) continue;
          const float off = b2Dot(at - a, across);
          const b2Vec2 foot = at - off * across;
          if (off < 0.0f) across = -across;  // towards the point
          float own, other;
          b2Vec2 unused;
          if (ShapeDistance(shape, child, frame, foot + (0.25f * stride) * across, &own, &unused) &&
              ShapeDistance(shape, child, frame, foot - (0.25f * stride) * across, &other, &unused)) {
            if (own < 0.0f && other < 0.0f) {
              sides.push_back(LineSide{near.shape, near.child, 0, across});
              continue;
            }
            if (other < own) across = -across;
          } else if (b2Dot(middle - at, across) < 0.0f) {
            across = -across;
          }
          if (b2Dot(at - a, across) < 0.0f) dist = -dist;
          sides.push_back(LineSide{near.shape, near.child, 0, across});
        }
        if (!(std::fabs(dist) < half)) {
          if (dist < 0.0f && type != b2Shape::e_edge && type != b2Shape::e_chain) share = 0.0f;
          continue;
        }
        share = std::min(share, CellShare(dist, stride));
      }
      return share;
    };
    // Away from fixtures a point is made inside the shape, the box's upper
    // sides left out (so that a box on the lattice's lines holds its area);
    // beside them, by its cell's share inside the shape too.
    const b2AABB shapeBox = box;
    if (byShare) {
      box.lowerBound -= b2Vec2(half, half);
      box.upperBound += b2Vec2(half, half);
    }
    const float skin = shape->GetType() == b2Shape::e_polygon ? shape->m_radius : 0.0f;
    // The lattice: the group's own, or the shared one, whose point (0, 0)
    // lies at (originX, originY) in the group's frame.
    // Turned, the lattice's points over the box as the lattice sees it.
    b2AABB turnedBox = box;
    if (turned) {
      shape->ComputeAABB(&turnedBox, toLattice, child);
      if (byShare) {
        turnedBox.lowerBound -= b2Vec2(half, half);
        turnedBox.upperBound += b2Vec2(half, half);
      }
    }
    const double column0 = turned ? std::floor(double(turnedBox.lowerBound.x) / stride)
                                  : std::floor((double(box.lowerBound.x) - originX) / stride);
    const double row0 = turned ? std::floor(double(turnedBox.lowerBound.y) / stride)
                               : std::floor((double(box.lowerBound.y) - originY) / stride);
    const double x0 = originX + column0 * stride;
    const double y0 = originY + row0 * stride;
    const double cols = turned ? std::floor(double(turnedBox.upperBound.x) / stride) - column0 + 1
                               : std::ceil((double(box.upperBound.x) - x0) / stride);
    const double rows = turned ? std::floor(double(turnedBox.upperBound.y) / stride) - row0 + 1
                               : std::ceil((double(box.upperBound.y) - y0) / stride);
    if (!(cols * rows <= kMaxLatticePoints)) continue;  // also NaN: nothing is filled
    const b2Transform fromLattice = b2MulT(toLattice, identity);
    // The points another particle was too close to (lattice column, row).
    std::vector<std::pair<int64_t, int64_t>> crowded;
    // The water the shape stands for, in particles: its area, or beside
    // fixtures the sum of its points' shares.
    double expected = byShare ? 0.0 : ShapeArea(shape) / (double(stride) * double(stride));
    // Which particle each lattice point became (-1: none), for the springs
    // and triangles between neighbours.
    const int32_t columns = int32_t(cols);
    const int32_t start = GetCount();
    std::vector<int32_t> lattice(size_t(cols * rows), -1);
    bool full = false;
    for (int32_t r = 0; r < int32_t(rows) && !full; ++r) {
      const float y = float(y0 + double(r) * stride);
      if (!turned && !(y < box.upperBound.y)) break;
      // The fixtures beside this row, so that a point looks only at those
      // (a wall of a thousand links costs each point two or three).
      m_rowFixtures.clear();
      if (turned) {
        for (size_t k = 0; k < m_fillFixtures.size(); ++k) m_rowFixtures.push_back(int32_t(k));
      } else if (!m_fillFixtures.empty()) {
        b2AABB row;
        row.lowerBound = b2Min(b2Mul(frame, b2Vec2(float(x0), y)), b2Mul(frame, b2Vec2(box.upperBound.x, y)));
        row.upperBound = b2Max(b2Mul(frame, b2Vec2(float(x0), y)), b2Mul(frame, b2Vec2(box.upperBound.x, y)));
        for (size_t k = 0; k < m_fillFixtures.size(); ++k) {
          if (b2TestOverlap(row, m_fillFixtures[k].box)) m_rowFixtures.push_back(int32_t(k));
        }
      }
      for (int32_t c = 0; c < columns; ++c) {
        const b2Vec2 local =
            turned ? b2Mul(fromLattice, b2Vec2(float((column0 + c) * stride), float((row0 + r) * stride)))
                   : b2Vec2(float(x0 + double(c) * stride), y);
        if (turned ? !(local.x >= box.lowerBound.x && local.x < box.upperBound.x && local.y >= box.lowerBound.y &&
                       local.y < box.upperBound.y)
                   : !(local.x < box.upperBound.x)) {
          if (turned) continue;
          break;
        }
        const bool inside = local.x < shapeBox.upperBound.x && local.y < shapeBox.upperBound.y &&
                            shape->TestPoint(identity, local);
        const b2Vec2 at = b2Mul(frame, local);
        sides.clear();
        if (byShare) {
          // Its share inside the shape (with those beside it on the shared
          // lattice) and on the water's side of the fixtures.
          float share = fixtureShare(at);
          float dist;
          b2Vec2 n;
          float own = inside ? 1.0f : 0.0f;
          if (ShapeDistance(shape, child, identity, local, &dist, &n)) own = CellShare(-double(dist + skin), stride);
          if (own > 0.0f && own < 1.0f && !drawn.empty()) own = UnionShare(drawn, at, stride);
          share = std::min(share, own);
          if (share > 0.0f) expected += share;
          if (!(share > 0.0f) || (share < 1.0f && !(share > LatticeThreshold(column0 + c, row0 + r)))) continue;
        } else if (!inside) {
          continue;
        }
        uint64_t key = 0;
        if (shared) {
          key = LatticeKey(int64_t(column0) + c, int64_t(row0) + r);
          const auto made = m_shared.made.find(key);
          if (made != m_shared.made.end() && made->second < GetCount() &&
              !(m_flags[size_t(made->second)] & kParticleZombie)) {
            continue;
          }
        }
        const b2Vec2 position =
            (def.flags & kParticlePowder) ? b2Mul(frame, local + GrainOffset(r, c, stride)) : at;
        if (AnyCloser(m_fillNear, position, apart, 1.0f / stride)) {
          if (relocates) crowded.emplace_back(int64_t(column0) + c, int64_t(row0) + r);
          continue;
        }
        const int32_t index = Append(MemberOf(def, position), g);
        if (index < 0) {
          full = true;
          break;
        }
        if (shared) m_shared.made[key] = index;
        for (LineSide side : sides) {
          side.index = index;
          m_lineSides.push_back(side);
        }
        lattice[size_t(r) * size_t(columns) + size_t(c)] = index;
        ++g->m_count;
      }
    }
    MakeConnections(start, lattice, columns, g, def.flags);
    // What the lattice makes of a shape is its area give or take the points
    // along its outline (a 1 m box at radius 0.5 is one particle for 1.78
    // particles of area, at 0.25 nine for 7.1), so water drawn a shape at a
    // time would hold more or less than drawn. The first shape of water drawn
    // since the last step (the others are filled as their union) owes the
    // difference to the next: the water owed, m_owedWater, is made up at the
    // next first shape, by whole particles, at free places beside it (or
    // taken from its top), so that a tap drawing a box a frame, or a grid
    // drawn a box a frame, holds what was drawn within a particle.
    const bool owes = firstPiece && child == 0 && std::isfinite(expected);
    int32_t owedNow = 0;
    const size_t relocating = crowded.size();
    if (owes && std::fabs(m_owedWater) >= 1.0) {
      owedNow = int32_t(std::max(-1.0e6, std::min(1.0e6, std::trunc(m_owedWater))));
      for (int32_t k = 0; k < int32_t(lattice.size()) && owedNow > 0; ++k) {
        if (lattice[size_t(k)] >= 0) crowded.emplace_back(int64_t(column0) + k % columns, int64_t(row0) + k / columns);
      }
      if (owedNow > 0 && crowded.empty()) {
        const b2Vec2 centre = b2MulT(latticeFrame, b2Mul(frame, shapeBox.GetCenter()));
        const double c = std::nearbyint(double(centre.x) / stride), r = std::nearbyint(double(centre.y) / stride);
        if (OnKeyLattice(c) && OnKeyLattice(r)) crowded.emplace_back(int64_t(c), int64_t(r));
      }
    }
    int32_t natural = g->m_count;
    if (!crowded.empty() && !full) {
      m_notBlocking.clear();
      std::vector<FreePlace> places;
      FindFreePlaces(world, latticeFrame, crowded, relocating + size_t(std::max(0, owedNow)), &places);
      for (size_t k = 0; k < places.size(); ++k) {
        const FreePlace& place = places[k];
        const int32_t index = Append(MemberOf(def, place.at), g);
        if (index < 0) {
          full = true;
          break;
        }
        if (shared && OnKeyLattice(double(place.c)) && OnKeyLattice(double(place.r))) {
          m_shared.made[LatticeKey(place.c, place.r)] = index;
        }
        ++g->m_count;
        if (k < relocating) natural = g->m_count;
      }
    }
    int32_t applied = owedNow > 0 ? g->m_count - natural : 0;
    if (owedNow < 0) {
      // Taken from its top (against gravity; without it, its last made).
      b2Vec2 up = world ? -m_gravityScale * world->GetGravity() : b2Vec2(0.0f, 0.0f);
      if (!up.IsValid()) up.SetZero();
      std::vector<std::pair<float, int32_t>> top;
      for (int32_t i = start; i < g->m_first + g->m_count; ++i) top.emplace_back(-b2Dot(m_position[size_t(i)], up), -i);
      const size_t take = std::min(top.size(), size_t(-owedNow));
      std::partial_sort(top.begin(), top.begin() + ptrdiff_t(take), top.end());
      for (size_t k = 0; k < take; ++k) m_flags[size_t(-top[k].second)] |= kParticleZombie;
      applied = -int32_t(take);
    }
    if (owes && !full) m_owedWater += expected - double(natural - (start - g->m_first)) - double(applied);
    if (shared && int32_t(m_shared.pieces.size()) < kMaxSharedPieces) {
      SharedPiece piece;
      piece.circular = type == b2Shape::e_circle;
      if (piece.circular) {
        piece.circle = *static_cast<const b2CircleShape*>(shape);
      } else {
        piece.polygon = *static_cast<const b2PolygonShape*>(shape);
      }
      piece.frame = frame;
      shape->ComputeAABB(&piece.box, frame, child);
      piece.box.lowerBound -= b2Vec2(half, half);
      piece.box.upperBound += b2Vec2(half, half);
      piece.byShare = byShare;
      const int32_t index = int32_t(m_shared.pieces.size());
      m_shared.pieces.push_back(piece);
      const float inv = 1.0f / (kPieceCell * stride);
      const int32_t x0 = CellOf(piece.box.lowerBound.x * inv), x1 = CellOf(piece.box.upperBound.x * inv);
      const int32_t y0 = CellOf(piece.box.lowerBound.y * inv), y1 = CellOf(piece.box.upperBound.y * inv);
      if (int64_t(x1 - x0 + 1) * int64_t(y1 - y0 + 1) > kWidePiece) {
        m_shared.wide.push_back(index);
      } else {
        for (int32_t y = y0; y <= y1; ++y) {
          for (int32_t x = x0; x <= x1; ++x) m_shared.byCell[Key(x, y)].push_back(index);
        }
      }
    }
    if (full) break;
  }
  if (shared) g->m_sharedRound = m_sharedRound;
  g->m_depthDirty = true;
  std::sort(m_lineSides.begin(), m_lineSides.end(), LineSideBefore);
  return g;
}

bool PhysicsParticleSystem::AnyCloser(const std::vector<Proxy>& byCell, const b2Vec2& at, float distance,
                                      float inv) {
  if (byCell.empty()) return false;
  const int32_t cx = CellOf(at.x * inv), cy = CellOf(at.y * inv);
  for (int32_t y = cy - 1; y <= cy + 1; ++y) {
    const uint64_t lo = Key(cx - 1, y), hi = Key(cx + 1, y);
    auto it = std::lower_bound(byCell.begin(), byCell.end(), lo, [](const Proxy& p, uint64_t k) { return p.key < k; });
    for (; it != byCell.end() && it->key <= hi; ++it) {
      if ((it->position - at).LengthSquared() < distance * distance) return true;
    }
  }
  return false;
}

// Water in the way of a group that keeps its shape. Made over the water, such
// a group's particles and the water's crowded each other down to no distance
// at all, and the pressure threw the water out: a wall group 2 x 8 m drawn
// through water of radius 0.5 threw it 37 to 40 m up, a rigid and solid box
// drawn in it one 11.8 m over its top. So the water closer to the group than
// its fill would put it moves to free points of the group's lattice: a flood
// from the points where that water is, through the points a particle could
// move between without crossing a fixture, takes the lowest free points it
// reaches first (without gravity, the fewest steps away); the highest of
// the water takes the first. In water at rest those lie on its top, which
// rises by the group's area in a layer as wide as the water. (Taken by the
// fewest steps, the moved water stood in a heap beside the group, and a
// second later particles of it rose 0.54 to 0.84 m over the water's top, a
// row and a half to two rows, beside a slab drawn through it at radius
// 0.25.)
PhysicsParticleSystem::Displaced PhysicsParticleSystem::MakeRoomFor(const b2World* world,
                                                                     const PhysicsParticleGroup* group) {
  Displaced result;
  if (!group || group->m_count <= 0 || group->m_first + group->m_count > GetCount()) return result;
  const int32_t first = group->m_first, end = first + group->m_count;
  const float stride = GetParticleStride();
  const float inv = 1.0f / stride;
  const float apart = stride * (1.0f - 1.0e-3f);
  // The group's particles, by cell.
  std::vector<Proxy> own;
  b2AABB box;
  box.lowerBound.Set(FLT_MAX, FLT_MAX);
  box.upperBound.Set(-FLT_MAX, -FLT_MAX);
  for (int32_t i = first; i < end; ++i) {
    const b2Vec2 p = m_position[size_t(i)];
    if ((m_flags[size_t(i)] & kParticleZombie) || !KeepsShape(m_flags[size_t(i)], group->m_groupFlags) ||
        !p.IsValid()) {
      continue;
    }
    own.push_back(Proxy{Key(CellOf(p.x * inv), CellOf(p.y * inv)), i, 0, p});
    box.lowerBound = b2Min(box.lowerBound, p);
    box.upperBound = b2Max(box.upperBound, p);
  }
  if (own.empty()) return result;
  std::sort(own.begin(), own.end(), [](const Proxy& a, const Proxy& b) { return a.key < b.key; });
  box.lowerBound -= b2Vec2(stride, stride);
  box.upperBound += b2Vec2(stride, stride);
  // The water in its way, and the points of the group's lattice it is at.
  const b2Transform frame(group->m_position, b2Rot(group->m_angle));
  std::vector<int32_t> moving;
  std::vector<std::pair<int64_t, int64_t>> seeds;  // lattice points (column, row)
  m_notBlocking.assign(size_t(GetCount()), 0);
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i >= first && i < end) continue;
    const b2Vec2 p = m_position[size_t(i)];
    const PhysicsParticleGroup* of = m_groupOf[size_t(i)];
    if ((m_flags[size_t(i)] & kParticleZombie) || KeepsShape(m_flags[size_t(i)], of ? of->m_groupFlags : 0) ||
        !(p.x >= box.lowerBound.x && p.x <= box.upperBound.x && p.y >= box.lowerBound.y &&
          p.y <= box.upperBound.y) ||
        !AnyCloser(own, p, apart, inv)) {
      continue;
    }
    moving.push_back(i);
    m_notBlocking[size_t(i)] = 1;
    const b2Vec2 local = b2MulT(frame, p);
    const double c = std::nearbyint(double(local.x) / stride), r = std::nearbyint(double(local.y) / stride);
    if (OnKeyLattice(c) && OnKeyLattice(r)) seeds.emplace_back(int64_t(c), int64_t(r));
  }
  if (moving.empty()) return result;
  b2Vec2 up = world ? -m_gravityScale * world->GetGravity() : b2Vec2(0.0f, 0.0f);
  const bool byHeight = up.IsValid() && up.Normalize() > 0.0f;
  std::vector<FreePlace> found;
  FindFreePlaces(world, frame, seeds, moving.size(), &found);
  std::vector<b2Vec2> places;
  places.reserve(found.size());
  for (const FreePlace& f : found) places.push_back(f.at);
  // The highest water (against gravity; without it, the farthest from the
  // group) takes the first places; what finds none goes.
  const b2Vec2 centre = box.GetCenter();
  std::vector<std::pair<float, int32_t>> order;
  order.reserve(moving.size());
  for (const int32_t i : moving) {
    const b2Vec2 p = m_position[size_t(i)];
    order.emplace_back(byHeight ? -b2Dot(p, up) : -(p - centre).LengthSquared(), i);
  }
  std::sort(order.begin(), order.end());
  const bool connected = !m_pairs.empty() || !m_triads.empty();
  if (connected) {
    m_remap.resize(size_t(GetCount()));
    for (int32_t i = 0; i < GetCount(); ++i) m_remap[size_t(i)] = i;
  }
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = size_t(order[k].second);
    if (k < places.size()) {
      m_position[i] = places[k];
      ++result.moved;
    } else {
      m_flags[i] |= kParticleZombie;
      ++result.removed;
    }
    if (connected) m_remap[i] = -1;
  }
  // Moved, a particle is no longer beside its lattice neighbours.
  if (connected) RemapConnections(m_remap);
  m_searchStale = true;
  return result;
}

// Free places for water on a lattice (its point (c, r) at frame x (c, r)
// spacings), flooded from the seeds through the points a particle could
// move between without crossing a fixture: with gravity the lowest first,
// without it the fewest steps away. A point is free with no particle that
// blocks (m_notBlocking) within the spacing and half a spacing off every
// fixture. The flood goes as far as the water round the seeds reaches (the
// particles within kRoomReach points of them), and as many points past it
// as the places could need, so that only water whose whole body has no free
// place (a closed box full of it) finds none. It looks at each point of
// that window once: a grid of bytes over it says which points a particle
// blocks, which the flood has reached and which lie beside a fixture. (With
// a hash of the points reached and a search of the particles at each, a
// group of 961 particles drawn into 40,000 took 20 to 25 ms; bounded at
// 160 rows round the water moved, a crate drawn 212 rows under the top of
// deep water removed 74 particles.)
void PhysicsParticleSystem::FindFreePlaces(const b2World* world, const b2Transform& frame,
                                           const std::vector<std::pair<int64_t, int64_t>>& seeds, size_t count,
                                           std::vector<FreePlace>* places) {
  places->clear();
  if (seeds.empty() || count == 0) return;
  const float stride = GetParticleStride();
  const float half = 0.5f * stride;
  const double inv = 1.0 / double(stride);
  const float apart = stride * (1.0f - 1.0e-3f);
  const double reach = apart / double(stride);
  // The seeds' box, and the blocking particles' within kRoomReach of it.
  int64_t lowC = INT64_MAX, lowR = INT64_MAX, highC = INT64_MIN, highR = INT64_MIN;
  for (const auto& [c, r] : seeds) {
    lowC = std::min(lowC, c);
    highC = std::max(highC, c);
    lowR = std::min(lowR, r);
    highR = std::max(highR, r);
  }
  const double nearC0 = double(lowC - kRoomReach), nearC1 = double(highC + kRoomReach);
  const double nearR0 = double(lowR - kRoomReach), nearR1 = double(highR + kRoomReach);
  const b2Rot q = frame.q;
  auto latticeOf = [&](const b2Vec2& p, double* u, double* v) {
    const double dx = double(p.x) - double(frame.p.x), dy = double(p.y) - double(frame.p.y);
    *u = (double(q.c) * dx + double(q.s) * dy) * inv;
    *v = (-double(q.s) * dx + double(q.c) * dy) * inv;
    return *u >= nearC0 && *u <= nearC1 && *v >= nearR0 && *v <= nearR1;
  };
  const bool skipSome = m_notBlocking.size() == size_t(GetCount());
  int64_t c0 = lowC, c1 = highC, r0 = lowR, r1 = highR;
  // The blocking particles near, on the lattice.
  m_roomBlockers.clear();
  for (int32_t i = 0; i < GetCount(); ++i) {
    double u, v;
    if ((m_flags[size_t(i)] & kParticleZombie) || (skipSome && m_notBlocking[size_t(i)]) ||
        !latticeOf(m_position[size_t(i)], &u, &v)) {
      continue;
    }
    m_roomBlockers.emplace_back(u, v);
    c0 = std::min(c0, int64_t(std::floor(u)));
    c1 = std::max(c1, int64_t(std::ceil(u)));
    r0 = std::min(r0, int64_t(std::floor(v)));
    r1 = std::max(r1, int64_t(std::ceil(v)));
  }
  // Room round it for the places: rows enough for them all across its
  // narrower side, and two more.
  const int64_t narrow = std::max<int64_t>(1, std::min(c1 - c0, r1 - r0) + 1);
  const int64_t margin = 2 + std::min<int64_t>(kRoomReach, (int64_t(count) + narrow - 1) / narrow);
  c0 -= margin;
  r0 -= margin;
  c1 += margin;
  r1 += margin;
  // At most kMaxRoomPoints points, kept round the seeds.
  auto clip = [](int64_t* a0, int64_t* a1, int64_t s0, int64_t s1, int64_t most) {
    if (*a1 - *a0 + 1 <= most) return;
    const int64_t mid = s0 / 2 + s1 / 2;
    *a0 = std::max(*a0, mid - most / 2);
    *a1 = std::min(*a1, *a0 + most - 1);
  };
  const int64_t side = int64_t(std::sqrt(double(kMaxRoomPoints)));
  if ((c1 - c0 + 1) * (r1 - r0 + 1) > kMaxRoomPoints) {
    clip(&c0, &c1, lowC, highC, side);
    clip(&r0, &r1, lowR, highR, side);
  }
  if (!OnKeyLattice(double(c0)) || !OnKeyLattice(double(c1)) || !OnKeyLattice(double(r0)) ||
      !OnKeyLattice(double(r1))) {
    return;
  }
  const int64_t cols = c1 - c0 + 1, rows = r1 - r0 + 1;
  enum : uint8_t { kBlocked = 1, kSeen = 2, kLooked = 4, kBesideFixture = 8, kNearFixture = 16 };
  m_roomGrid.assign(size_t(cols * rows), 0);
  uint8_t* grid = m_roomGrid.data();
  auto indexOf = [&](int64_t c, int64_t r) { return size_t((r - r0) * cols + (c - c0)); };
  for (const auto& [u, v] : m_roomBlockers) {
    for (int64_t r = std::max(r0, int64_t(std::ceil(v - reach))); r <= std::min(r1, int64_t(std::floor(v + reach)));
         ++r) {
      for (int64_t c = std::max(c0, int64_t(std::ceil(u - reach)));
           c <= std::min(c1, int64_t(std::floor(u + reach))); ++c) {
        const double du = double(c) - u, dv = double(r) - v;
        if (du * du + dv * dv < reach * reach) grid[indexOf(c, r)] |= kBlocked;
      }
    }
  }
  auto point = [&](int64_t c, int64_t r) {
    return b2Mul(frame, b2Vec2(float(double(c) * stride), float(double(r) * stride)));
  };
  b2AABB region;
  region.lowerBound = region.upperBound = point(c0, r0);
  for (const b2Vec2& corner : {point(c1, r0), point(c0, r1), point(c1, r1)}) {
    region.lowerBound = b2Min(region.lowerBound, corner);
    region.upperBound = b2Max(region.upperBound, corner);
  }
  region.lowerBound -= b2Vec2(stride, stride);
  region.upperBound += b2Vec2(stride, stride);
  // The fixtures over the window, and the points within a spacing of their
  // boxes (grown by half a spacing): only those look at them.
  m_fillFixtures.clear();
  ForEachSolidChild(world, half, [&](const b2Fixture*, const b2Shape* shape, const b2Transform& xf, int32_t child,
                                     const b2AABB& b) {
    if (!b2TestOverlap(b, region)) return;
    m_fillFixtures.push_back(FillFixture{shape, child, xf, b});
    double lowU = DBL_MAX, lowV = DBL_MAX, highU = -DBL_MAX, highV = -DBL_MAX;
    for (const b2Vec2& corner : {b.lowerBound, b.upperBound, b2Vec2(b.lowerBound.x, b.upperBound.y),
                                 b2Vec2(b.upperBound.x, b.lowerBound.y)}) {
      double u, v;
      latticeOf(corner, &u, &v);
      lowU = std::min(lowU, u);
      lowV = std::min(lowV, v);
      highU = std::max(highU, u);
      highV = std::max(highV, v);
    }
    const double fc0 = std::max(double(c0), std::floor(lowU) - 1), fc1 = std::min(double(c1), std::ceil(highU) + 1);
    const double fr0 = std::max(double(r0), std::floor(lowV) - 1), fr1 = std::min(double(r1), std::ceil(highV) + 1);
    for (double r = fr0; r <= fr1; ++r) {
      for (double c = fc0; c <= fc1; ++c) grid[indexOf(int64_t(c), int64_t(r))] |= kNearFixture;
    }
  });
  constexpr int32_t kGrid = 64;
  const b2Vec2 extent = region.upperBound - region.lowerBound;
  const float cell = std::max(stride, std::max(extent.x, extent.y) / float(kGrid));
  const int32_t nx = std::min(kGrid + 1, int32_t(extent.x / cell) + 1);
  const int32_t ny = std::min(kGrid + 1, int32_t(extent.y / cell) + 1);
  auto cellIndex = [&](float v, float low, int32_t n) {
    const float k = std::floor((v - low) / cell);
    return k < 0.0f ? 0 : (k >= float(n - 1) ? n - 1 : int32_t(k));
  };
  std::vector<int32_t> cellStart(size_t(nx * ny + 1), 0), cellList;
  for (int32_t pass = 0; pass < 2; ++pass) {
    std::vector<int32_t> fill;
    if (pass == 1) {
      for (size_t k = 1; k < cellStart.size(); ++k) cellStart[k] += cellStart[k - 1];
      cellList.resize(size_t(cellStart.back()));
      fill.assign(cellStart.begin(), cellStart.end() - 1);
    }
    for (size_t f = 0; f < m_fillFixtures.size(); ++f) {
      const b2AABB& b = m_fillFixtures[f].box;
      const int32_t x0 = cellIndex(b.lowerBound.x, region.lowerBound.x, nx);
      const int32_t x1 = cellIndex(b.upperBound.x, region.lowerBound.x, nx);
      const int32_t y0 = cellIndex(b.lowerBound.y, region.lowerBound.y, ny);
      const int32_t y1 = cellIndex(b.upperBound.y, region.lowerBound.y, ny);
      for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
          const size_t at = size_t(y * nx + x);
          if (pass == 0) {
            ++cellStart[at + 1];
          } else {
            cellList[size_t(fill[at]++)] = int32_t(f);
          }
        }
      }
    }
  }
  auto fixturesAt = [&](const b2Vec2& p, auto&& visit) {
    const size_t at = size_t(cellIndex(p.y, region.lowerBound.y, ny) * nx + cellIndex(p.x, region.lowerBound.x, nx));
    for (int32_t k = cellStart[at]; k < cellStart[at + 1]; ++k) {
      if (!visit(m_fillFixtures[size_t(cellList[size_t(k)])])) return false;
    }
    return true;
  };
  // Free: no blocking particle within the spacing, and half a spacing off
  // every fixture.
  auto isFree = [&](size_t at, int64_t c, int64_t r) {
    if (grid[at] & kBlocked) return false;
    if ((grid[at] & kNearFixture) && !(grid[at] & kLooked)) {
      grid[at] |= kLooked;
      const b2Vec2 p = point(c, r);
      const bool clear = fixturesAt(p, [&](const FillFixture& near) {
        if (p.x < near.box.lowerBound.x || p.x > near.box.upperBound.x || p.y < near.box.lowerBound.y ||
            p.y > near.box.upperBound.y) {
          return true;
        }
        float dist;
        b2Vec2 n;
        return !ShapeDistance(near.shape, near.child, near.xf, p, &dist, &n) || !(dist < half);
      });
      if (!clear) grid[at] |= kBesideFixture;
    }
    return !(grid[at] & kBesideFixture);
  };
  // A step between neighbouring points: not into a closed fixture (nor
  // through one by its middle), nor across a line.
  auto passable = [&](const b2Vec2& from, const b2Vec2& to) {
    b2AABB step;
    step.lowerBound = b2Min(from, to);
    step.upperBound = b2Max(from, to);
    auto clear = [&](const FillFixture& near) {
      if (!b2TestOverlap(step, near.box)) return true;
      b2Vec2 a, b;
      if (LineOf(near.shape, near.child, near.xf, &a, &b)) return !SegmentsCross(from, to, a, b);
      float dist;
      b2Vec2 n;
      for (const b2Vec2& p : {to, 0.5f * (from + to)}) {
        if (ShapeDistance(near.shape, near.child, near.xf, p, &dist, &n) && dist < 0.0f) return false;
      }
      return true;
    };
    return fixturesAt(from, clear) && fixturesAt(to, clear);
  };
  // The flood: with gravity, the lowest point reached first (the water it
  // places rises as little as it can: it ends as a layer over the whole top
  // it reaches, where it would flow); without, the fewest steps from the
  // seeds first. Points wait in buckets of a sixteenth of a spacing of
  // height, each in the order it came.
  b2Vec2 up = world ? -m_gravityScale * world->GetGravity() : b2Vec2(0.0f, 0.0f);
  const bool byHeight = up.IsValid() && up.Normalize() > 0.0f;
  const double alongC = byHeight ? double(b2Dot(b2Mul(frame.q, b2Vec2(stride, 0.0f)), up)) : 0.0;
  const double alongR = byHeight ? double(b2Dot(b2Mul(frame.q, b2Vec2(0.0f, stride)), up)) : 0.0;
  const double lowest = std::min(0.0, alongC * double(cols - 1)) + std::min(0.0, alongR * double(rows - 1));
  const double highest = std::max(0.0, alongC * double(cols - 1)) + std::max(0.0, alongR * double(rows - 1));
  const double bucketHeight = double(stride) / 16.0;
  const size_t buckets = size_t(std::min(double(1 << 22), std::ceil((highest - lowest) / bucketHeight))) + 1;
  auto bucketOf = [&](int64_t c, int64_t r) {
    const double h = (alongC * double(c - c0) + alongR * double(r - r0) - lowest) / bucketHeight;
    return h <= 0.0 ? size_t(0) : std::min(buckets - 1, size_t(h));
  };
  m_roomHead.assign(buckets, -1);
  m_roomTail.assign(buckets, -1);
  m_roomNodes.clear();
  size_t current = buckets;
  auto push = [&](size_t at, int64_t c, int64_t r) {
    grid[at] |= kSeen;
    const size_t b = bucketOf(c, r);
    const int32_t node = int32_t(m_roomNodes.size());
    m_roomNodes.push_back(RoomNode{int32_t(at), -1});
    if (m_roomTail[b] >= 0) {
      m_roomNodes[size_t(m_roomTail[b])].next = node;
    } else {
      m_roomHead[b] = node;
    }
    m_roomTail[b] = node;
    current = std::min(current, b);
  };
  for (const auto& [c, r] : seeds) {
    if (c < c0 || c > c1 || r < r0 || r > r1 || (grid[indexOf(c, r)] & kSeen)) continue;
    push(indexOf(c, r), c, r);
  }
  while (places->size() < count && m_roomNodes.size() < size_t(INT32_MAX)) {
    while (current < buckets && m_roomHead[current] < 0) ++current;
    if (current >= buckets) break;
    const int32_t node = m_roomHead[current];
    m_roomHead[current] = m_roomNodes[size_t(node)].next;
    if (m_roomHead[current] < 0) m_roomTail[current] = -1;
    const size_t at = size_t(m_roomNodes[size_t(node)].at);
    const int64_t c = c0 + int64_t(at % size_t(cols)), r = r0 + int64_t(at / size_t(cols));
    if (isFree(at, c, r)) places->push_back(FreePlace{point(c, r), c, r});
    const bool nearFixture = grid[at] & kNearFixture;
    const int64_t dc[4] = {1, -1, 0, 0}, dr[4] = {0, 0, 1, -1};
    for (int32_t k = 0; k < 4; ++k) {
      const int64_t nc = c + dc[k], nr = r + dr[k];
      if (nc < c0 || nc > c1 || nr < r0 || nr > r1) continue;
      const size_t next = indexOf(nc, nr);
      if (grid[next] & kSeen) continue;
      if ((nearFixture || (grid[next] & kNearFixture)) && !passable(point(c, r), point(nc, nr))) continue;
      push(next, nc, nr);
    }
  }
}

void PhysicsParticleSystem::EndSharedLattice() {
  if (!m_shared.set) return;
  m_shared.set = false;
  m_shared.pieces.clear();
  m_shared.made.clear();
  m_shared.byCell.clear();
  m_shared.wide.clear();
  ++m_sharedRound;
  if (m_sharedRound == 0) m_sharedRound = 1;
}

void PhysicsParticleSystem::Reorder(const std::vector<int32_t>& order) {
  auto permute = [&order](auto& buffer) {
    std::remove_reference_t<decltype(buffer)> out;
    out.reserve(order.size());
    for (int32_t i : order) out.push_back(buffer[size_t(i)]);
    buffer.swap(out);
  };
  permute(m_flags);
  permute(m_position);
  permute(m_velocity);
  permute(m_colour);
  permute(m_category);
  permute(m_groupOf);
  permute(m_depth);
  permute(m_staticPressure);
  permute(m_force);
  m_searchStale = true;
  m_remap.assign(order.size(), -1);
  for (size_t k = 0; k < order.size(); ++k) m_remap[size_t(order[k])] = int32_t(k);
  RemapConnections(m_remap);
}

// Pairs and triads follow their particles to new indices; those that lost
// one (-1) go.
void PhysicsParticleSystem::RemapConnections(const std::vector<int32_t>& newIndex) {
  size_t out = 0;
  for (const Pair& p : m_pairs) {
    const int32_t a = newIndex[size_t(p.a)], b = newIndex[size_t(p.b)];
    if (a >= 0 && b >= 0) m_pairs[out++] = Pair{a, b, p.strength, p.distance};
  }
  m_pairs.resize(out);
  out = 0;
  for (const Triad& t : m_triads) {
    const int32_t a = newIndex[size_t(t.a)], b = newIndex[size_t(t.b)], c = newIndex[size_t(t.c)];
    if (a >= 0 && b >= 0 && c >= 0) m_triads[out++] = Triad{a, b, c, t.strength, t.pa, t.pb, t.pc};
  }
  m_triads.resize(out);
}

// Springs between lattice neighbours (right and below) and the two
// triangles of each lattice square, at their shape as filled: the pairs for
// particles filled with a flag a pair solver reads (spring, barrier), the
// triads for the elastic flag. Water, the most drawn, needs neither (made for
// it, they were most of the time of drawing a pool, and 112 bytes a particle
// against its own 52); each solver still looks at the flags of the moment.
void PhysicsParticleSystem::MakeConnections(int32_t first, const std::vector<int32_t>& lattice, int32_t columns,
                                            const PhysicsParticleGroup* group, uint32_t flags) {
  const bool pairs = (flags & (kParticleSpring | kParticleBarrier)) != 0;
  const bool triads = (flags & kParticleElastic) != 0;
  if (columns <= 0 || GetCount() == first || !(pairs || triads)) return;
  const float strength = group->m_strength;
  const size_t rows = lattice.size() / size_t(columns);
  auto at = [&](size_t r, size_t c) { return r < rows && c < size_t(columns) ? lattice[r * size_t(columns) + c] : -1; };
  auto pair = [&](int32_t a, int32_t b) {
    if (a < 0 || b < 0) return;
    m_pairs.push_back(Pair{a, b, strength, (m_position[size_t(b)] - m_position[size_t(a)]).Length()});
  };
  auto triad = [&](int32_t a, int32_t b, int32_t c) {
    if (a < 0 || b < 0 || c < 0) return;
    const b2Vec2 pa = m_position[size_t(a)], pb = m_position[size_t(b)], pc = m_position[size_t(c)];
    const b2Vec2 mid = (1.0f / 3.0f) * (pa + pb + pc);
    m_triads.push_back(Triad{a, b, c, strength, pa - mid, pb - mid, pc - mid});
  };
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < size_t(columns); ++c) {
      const int32_t i = at(r, c);
      if (i < 0) continue;
      if (pairs) {
        pair(i, at(r, c + 1));
        pair(i, at(r + 1, c));
      }
      if (triads) {
        triad(i, at(r, c + 1), at(r + 1, c));
        triad(at(r, c + 1), at(r + 1, c + 1), at(r + 1, c));
      }
    }
  }
}

void PhysicsParticleSystem::RecomputeRanges() {
  for (auto& g : m_groups) {
    g->m_first = 0;
    g->m_count = 0;
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    PhysicsParticleGroup* g = m_groupOf[size_t(i)];
    if (!g) continue;
    if (g->m_count == 0) g->m_first = i;
    ++g->m_count;
  }
}

void PhysicsParticleSystem::JoinParticleGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b) {
  if (!a || !b || a == b) return;
  // The particles move to other indices: the water drawn so far is no
  // longer told apart by its lattice points.
  EndSharedLattice();
  // b's range moves to follow a's; everything else keeps its order. An
  // empty a takes b's particles where they are.
  if (a->m_count > 0) {
    std::vector<int32_t> order;
    order.reserve(size_t(GetCount()));
    const int32_t aLast = a->m_first + a->m_count - 1;
    for (int32_t i = 0; i < GetCount(); ++i) {
      if (m_groupOf[size_t(i)] != b) order.push_back(i);
      if (i == aLast) {
        for (int32_t k = 0; k < b->m_count; ++k) order.push_back(b->m_first + k);
      }
    }
    Reorder(order);
  }
  for (auto& g : m_groupOf) {
    if (g == b) g = a;
  }
  a->m_groupFlags |= b->m_groupFlags;
  a->m_rigidLocal.clear();
  a->m_depthDirty = true;
  for (size_t i = 0; i < m_groups.size(); ++i) {
    if (m_groups[i].get() == b) {
      m_groups.erase(m_groups.begin() + std::ptrdiff_t(i));
      break;
    }
  }
  RecomputeRanges();
}

void PhysicsParticleSystem::DestroyParticlesInGroup(PhysicsParticleGroup* group) {
  if (!group) return;
  for (int32_t k = 0; k < group->m_count; ++k) m_flags[size_t(group->m_first + k)] |= kParticleZombie;
}

void PhysicsParticleSystem::RemoveZombies() {
  size_t out = 0;
  const size_t n = m_flags.size();
  bool any = false;
  for (size_t i = 0; i < n && !any; ++i) any = (m_flags[i] & kParticleZombie) != 0;
  if (any) {
    m_remap.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
      if (m_flags[i] & kParticleZombie) {
        if (PhysicsParticleGroup* g = m_groupOf[i]) {
          g->m_rigidLocal.clear();
          g->m_depthDirty = true;
        }
        continue;
      }
      if (out != i) {
        m_flags[out] = m_flags[i];
        m_position[out] = m_position[i];
        m_velocity[out] = m_velocity[i];
        m_colour[out] = m_colour[i];
        m_category[out] = m_category[i];
        m_groupOf[out] = m_groupOf[i];
        m_depth[out] = m_depth[i];
        m_staticPressure[out] = m_staticPressure[i];
        m_force[out] = m_force[i];
      }
      m_remap[i] = int32_t(out);
      ++out;
    }
    m_flags.resize(out);
    m_position.resize(out);
    m_velocity.resize(out);
    m_colour.resize(out);
    m_category.resize(out);
    m_groupOf.resize(out);
    m_depth.resize(out);
    m_staticPressure.resize(out);
    m_force.resize(out);
    m_searchStale = true;
    RemapConnections(m_remap);
    RecomputeRanges();
  }
  // Emptied groups that destroy automatically go now; the owner hears of
  // each before it is freed.
  for (size_t i = 0; i < m_groups.size();) {
    PhysicsParticleGroup* g = m_groups[i].get();
    if (g->m_count == 0 && g->m_destroyAutomatically && !(g->m_groupFlags & kParticleGroupCanBeEmpty)) {
      if (m_groupGone) m_groupGone(m_groupGoneContext, g);
      m_groups.erase(m_groups.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------
// The step: neighbours and fixture contacts

uint64_t PhysicsParticleSystem::CellKey(const b2Vec2& p) const {
  const float inv = 1.0f / CellSize();
  return Key(CellOf(p.x * inv), CellOf(p.y * inv));
}

// The proxies sorted by cell (then index), with each particle's position
// and flags. The proxies hold each index once, so while the count stands
// they are the same particles, mostly where they were: re-keyed and put back
// in order by insertion, which costs little while they move little (water
// at rest); past a budget of moves they are sorted anew. Either way the
// order is the same.
void PhysicsParticleSystem::BuildProxies() {
  const size_t n = size_t(GetCount());
  m_proxyDrift = 0.0f;
  auto before = [](const Proxy& a, const Proxy& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); };
  const float inv = 1.0f / CellSize();
  auto cellKey = [inv](const b2Vec2& p) { return Key(CellOf(p.x * inv), CellOf(p.y * inv)); };
  if (m_proxies.size() != n) {
    m_proxies.resize(n);
    for (size_t i = 0; i < n; ++i) {
      m_proxies[i] = Proxy{cellKey(m_position[i]), int32_t(i), m_flags[i], m_position[i]};
    }
    std::sort(m_proxies.begin(), m_proxies.end(), before);
    return;
  }
  for (Proxy& p : m_proxies) {
    p.position = m_position[size_t(p.index)];
    p.flags = m_flags[size_t(p.index)];
    p.key = cellKey(p.position);
  }
  size_t moves = 0;
  const size_t budget = 4 * n + 64;
  for (size_t i = 1; i < n; ++i) {
    if (!before(m_proxies[i], m_proxies[i - 1])) continue;
    const Proxy moving = m_proxies[i];
    size_t j = i;
    for (; j > 0 && before(moving, m_proxies[j - 1]); --j) m_proxies[j] = m_proxies[j - 1];
    m_proxies[j] = moving;
    moves += i - j;
    if (moves > budget) {
      std::sort(m_proxies.begin(), m_proxies.end(), before);
      return;
    }
  }
}

// Every pair closer than a cell (a diameter and the skin), each tested
// once; a particle stops taking pairs at its cap (so it never has more
// than that), and stops looking after the candidate cap. A particle's pairs
// with those after it are found together, so they follow each other in
// the list.
void PhysicsParticleSystem::FindNearPairs() {
  const float reach = CellSize();
  const float reach2 = reach * reach;
  const size_t n = m_proxies.size();
  m_contactCount.assign(n, 0);  // by proxy
  uint16_t* count = m_contactCount.data();
  const Proxy* proxy = m_proxies.data();
  size_t found = 0;
  // Room for another `more` pairs at `found`: the list only grows, its
  // size is the most it held, and m_nearPairCount says how many it holds.
  auto room = [&](size_t more) {
    if (found + more > m_nearPairs.size()) m_nearPairs.resize(std::max(2 * m_nearPairs.size(), found + more + 64));
  };
  // One candidate as the caps allow: none past a particle's cap, none
  // after the candidate cap.
  auto test = [&](size_t i, size_t j) {
    if (count[j] >= kMaxContactsPerParticle) return;
    const Proxy& pa = proxy[i];
    const Proxy& pb = proxy[j];
    if (pa.flags & pb.flags & kParticleWall) return;
    const b2Vec2 d = pb.position - pa.position;
    const float l2 = b2Dot(d, d);
    if (!(l2 < reach2)) return;
    room(1);
    m_nearPairs[found++] = NearPair{pa.index, pb.index};
    ++count[i];
    ++count[j];
  };
  // The same, without a branch, for a particle whose candidates are too
  // few for it to reach either cap: whether a candidate is near enough is
  // about as likely as not.
  auto sift = [&](size_t i, size_t first, size_t last) {
    const Proxy& pa = proxy[i];
    NearPair* out = m_nearPairs.data() + found;
    size_t taken = 0;
    for (size_t j = first; j < last; ++j) {
      const Proxy& pb = proxy[j];
      const b2Vec2 d = pb.position - pa.position;
      const float l2 = b2Dot(d, d);
      const uint32_t near = uint32_t(l2 < reach2) & uint32_t(count[j] < kMaxContactsPerParticle) &
                            uint32_t((pa.flags & pb.flags & kParticleWall) == 0);
      out[taken] = NearPair{pa.index, pb.index};
      taken += near;
      count[j] = uint16_t(count[j] + near);
    }
    count[i] = uint16_t(count[i] + taken);
    found += taken;
  };
  size_t below = 0;  // the first proxy of the row below that may neighbour
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = proxy[i].key;
    const uint32_t cx = uint32_t(key), cy = uint32_t(key >> 32);
    // The same cell and the next one on its row, then the three cells of
    // the row below: at most as many candidates as the cap looks at.
    const uint64_t rowEnd = (uint64_t(cy) << 32) | uint64_t(cx + 1);
    size_t sameEnd = i + 1;
    while (sameEnd < n && sameEnd - i <= size_t(kMaxCandidatesPerParticle) && proxy[sameEnd].key <= rowEnd) ++sameEnd;
    const uint64_t lo = (uint64_t(cy + 1) << 32) | uint64_t(cx - 1);
    const uint64_t hi = (uint64_t(cy + 1) << 32) | uint64_t(cx + 1);
    while (below < n && proxy[below].key < lo) ++below;
    size_t belowEnd = below;
    while (belowEnd < n && belowEnd - below <= size_t(kMaxCandidatesPerParticle) && proxy[belowEnd].key <= hi) {
      ++belowEnd;
    }
    const size_t candidates = (sameEnd - i - 1) + (belowEnd - below);
    if (candidates <= size_t(kMaxCandidatesPerParticle) &&
        count[i] + candidates < size_t(kMaxContactsPerParticle)) {
      room(candidates);
      sift(i, i + 1, sameEnd);
      sift(i, below, belowEnd);
      continue;
    }
    int32_t looked = 0;
    for (size_t j = i + 1; j < n && proxy[j].key <= rowEnd; ++j) {
      if (count[i] >= kMaxContactsPerParticle || ++looked > kMaxCandidatesPerParticle) break;
      test(i, j);
    }
    for (size_t j = below; j < n && proxy[j].key <= hi; ++j) {
      if (count[i] >= kMaxContactsPerParticle || ++looked > kMaxCandidatesPerParticle) break;
      test(i, j);
    }
  }
  m_nearPairCount = found;
}

// The contacts of this iteration: the pairs of the list closer than a
// diameter, in the order of the list, and each particle's weight from them.
// The pairs are taken a block at a time: sifted without a branch into
// those that touch (as likely as not), then each of those made a contact,
// its weight added to both. From the near pairs, those closer than the
// close reach are kept as the close pairs, in the same order.
void PhysicsParticleSystem::FindContacts(const NearPair* list, size_t total, bool keepClose) {
  m_contacts.clear();
  const float diameter = 2.0f * m_radius;
  const float d2 = diameter * diameter;
  const float invDiameter = 1.0f / diameter;
  const float closeReach = diameter * (1.0f + kCloseSkin);
  const float closeReach2 = closeReach * closeReach;
  m_weight.assign(m_flags.size(), 0.0f);
  const b2Vec2* position = m_position.data();
  const uint32_t* flags = m_flags.data();
  float* weight = m_weight.data();
  if (keepClose && m_closePairs.size() < total) m_closePairs.resize(total);
  NearPair* close = m_closePairs.data();
  size_t closeCount = 0;
  constexpr size_t kBlock = 256;
  uint32_t touching[kBlock];  // a block's touching pairs, by their place in it
  // A particle's contacts with those after it follow each other, so its
  // weight is held through them.
  int32_t held = -1;
  float heldWeight = 0.0f;
  for (size_t first = 0; first < total; first += kBlock) {
    const NearPair* pairs = list + first;
    const uint32_t size = uint32_t(std::min(kBlock, total - first));
    size_t count = 0;
    if (keepClose) {
      for (uint32_t k = 0; k < size; ++k) {
        const b2Vec2 d = position[size_t(pairs[k].b)] - position[size_t(pairs[k].a)];
        const float l2 = b2Dot(d, d);
        touching[count] = k;
        count += l2 < d2 ? 1 : 0;
        close[closeCount] = pairs[k];
        closeCount += l2 < closeReach2 ? 1 : 0;
      }
    } else {
      for (uint32_t k = 0; k < size; ++k) {
        const b2Vec2 d = position[size_t(pairs[k].b)] - position[size_t(pairs[k].a)];
        touching[count] = k;
        count += b2Dot(d, d) < d2 ? 1 : 0;
      }
    }
    for (size_t t = 0; t < count; ++t) {
      const NearPair pair = pairs[touching[t]];
      const b2Vec2 d = position[size_t(pair.b)] - position[size_t(pair.a)];
      const float len = std::sqrt(b2Dot(d, d));
      const b2Vec2 normal = len > b2_epsilon ? (1.0f / len) * d : b2Vec2(0.0f, 1.0f);
      const float w = 1.0f - len * invDiameter;
      if (pair.a != held) {
        if (held >= 0) weight[size_t(held)] = heldWeight;
        held = pair.a;
        heldWeight = weight[size_t(held)];
      }
      m_contacts.push_back(Contact{pair.a, pair.b, w, normal, flags[size_t(pair.a)] | flags[size_t(pair.b)]});
      heldWeight += w;
      weight[size_t(pair.b)] += w;
    }
  }
  if (held >= 0) weight[size_t(held)] = heldWeight;
  if (keepClose) {
    m_closePairCount = closeCount;
    m_closeAt.assign(m_position.begin(), m_position.end());
  }
}

// How far the particle farthest from its proxy's position has moved since
// the proxies were made (infinite for a position that is not a number).
float PhysicsParticleSystem::ProxyDrift() const {
  float most = 0.0f;
  for (const Proxy& p : m_proxies) {
    const b2Vec2 d = m_position[size_t(p.index)] - p.position;
    const float d2 = b2Dot(d, d);
    if (!(d2 <= FLT_MAX)) return FLT_MAX;
    most = std::max(most, d2);
  }
  return std::sqrt(most);
}

// How far the particle farthest from where the close pairs were kept has
// moved since (infinite for a position that is not a number).
float PhysicsParticleSystem::CloseDrift() const {
  if (m_closeAt.size() != m_position.size()) return FLT_MAX;
  float most = 0.0f;
  for (size_t i = 0; i < m_position.size(); ++i) {
    const b2Vec2 d = m_position[i] - m_closeAt[i];
    const float d2 = b2Dot(d, d);
    if (!(d2 <= FLT_MAX)) return FLT_MAX;
    most = std::max(most, d2);
  }
  return std::sqrt(most);
}

void PhysicsParticleSystem::SearchNeighbours() {
  const float diameter = 2.0f * m_radius;
  m_proxyDrift = m_proxies.size() == m_flags.size() ? ProxyDrift() : FLT_MAX;
  if (m_searchStale || !(m_proxyDrift <= 0.5f * diameter * kNeighbourSkin)) {
    BuildProxies();
    FindNearPairs();
    m_searchStale = false;
    FindContacts(m_nearPairs.data(), m_nearPairCount, true);
  } else if (!(CloseDrift() <= 0.5f * diameter * kCloseSkin)) {
    FindContacts(m_nearPairs.data(), m_nearPairCount, true);
  } else {
    FindContacts(m_closePairs.data(), m_closePairCount, false);
  }
}

void PhysicsParticleSystem::ForEachInBox(const b2AABB& box, void (*visit)(void*, int32_t), void* context,
                                         int32_t limit) const {
  // The proxies stand where their particles were when they were made: grown
  // by the farthest any has moved since, the box holds every particle in it
  // now.
  const float inv = 1.0f / CellSize();
  const float drift = m_proxyDrift > 0.0f ? m_proxyDrift * 1.001f + 1.0e-6f : 0.0f;
  const int32_t x0 = CellOf((box.lowerBound.x - drift) * inv), x1 = CellOf((box.upperBound.x + drift) * inv);
  const int32_t y0 = CellOf((box.lowerBound.y - drift) * inv), y1 = CellOf((box.upperBound.y + drift) * inv);
  int32_t left = limit;
  if (int64_t(y1) - y0 > int64_t(m_proxies.size())) {
    // Taller than there are particles: walk them all instead of the rows.
    for (const Proxy& p : m_proxies) {
      const uint32_t cx = uint32_t(p.key) ^ 0x80000000u, cy = uint32_t(p.key >> 32) ^ 0x80000000u;
      if (int32_t(cx) >= x0 && int32_t(cx) <= x1 && int32_t(cy) >= y0 && int32_t(cy) <= y1) {
        if (left-- == 0) return;
        visit(context, p.index);
      }
    }
    return;
  }
  for (int32_t y = y0; y <= y1; ++y) {
    const uint64_t lo = Key(x0, y), hi = Key(x1, y);
    auto it = std::lower_bound(m_proxies.begin(), m_proxies.end(), lo,
                               [](const Proxy& p, uint64_t k) { return p.key < k; });
    for (; it != m_proxies.end() && it->key <= hi; ++it) {
      if (left-- == 0) return;
      visit(context, it->index);
    }
  }
}

// Every fixture (sensors and a chain's reversed half aside) of every
// enabled body, and the particles in its box grown by a diameter: a contact
// for each closer than a diameter to a fixed body, as the library has it,
// but closer than kDynamicBodyReach of a diameter to a dynamic one, its
// weight as if the body were a row of particles mirrored across its
// surface. At the library's reach every body rides on a cushion of water a
// stride thick (a box of density 0.3 floated 3 % under the surface, one of
// 0.05 was flung up); at a radius, on one a quarter of a metre thick (0.3
// floated 12 % under); at this one a body displaces its own area (measured:
// 3 to 10 % under for 0.05, 21 to 31 % for 0.3).
void PhysicsParticleSystem::FindBodyContacts(b2World* world) {
  m_bodyContacts.clear();
  if (!world) return;
  const float diameter = 2.0f * m_radius;
  struct Visit {
    PhysicsParticleSystem* self;
    b2Body* body;
    const b2Shape* shape;
    int32_t child;
    b2Transform xf;
    b2Vec2 centre;
    float invBm, invBI, invAm, diameter, friction;
    bool dynamic;
  } v{this, nullptr, nullptr, 0, b2Transform(), b2Vec2(0, 0), 0, 0, 0, diameter, 0, false};
  v.invAm = 1.0f / GetParticleMass();
  auto visit = [](void* context, int32_t index) {
    auto* c = static_cast<Visit*>(context);
    PhysicsParticleSystem* s = c->self;
    const b2Vec2 p = s->m_position[size_t(index)];
    float dist;
    b2Vec2 n;
    if (!ShapeDistance(c->shape, c->child, c->xf, p, &dist, &n)) return;
    const float reach = (c->dynamic ? kDynamicBodyReach : kFixedBodyReach) * c->diameter;
    if (!(dist < reach)) return;
    const float invAm = (s->m_flags[size_t(index)] & kParticleWall) ? 0.0f : c->invAm;
    const float rpn = b2Cross(p - c->centre, n);
    const float invM = invAm + c->invBm + c->invBI * rpn * rpn;
    s->m_bodyContacts.push_back(
        BodyContact{index, c->body, 1.0f - dist / reach, -n, invM > 0.0f ? 1.0f / invM : 0.0f, c->friction});
  };
  for (b2Body* body = world->GetBodyList(); body; body = body->GetNext()) {
    if (!body->IsEnabled()) continue;
    v.body = body;
    v.xf = body->GetTransform();
    v.centre = body->GetWorldCenter();
    const float bm = body->GetMass();
    const float bI = body->GetInertia() - bm * body->GetLocalCenter().LengthSquared();
    v.invBm = bm > 0.0f ? 1.0f / bm : 0.0f;
    v.invBI = bI > 0.0f ? 1.0f / bI : 0.0f;
    v.dynamic = body->GetType() == b2_dynamicBody;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
      if (f->IsSensor() || Physics_IsChainTwin(f)) continue;
      v.shape = f->GetShape();
      v.friction = f->GetFriction();
      for (int32_t child = 0; child < v.shape->GetChildCount(); ++child) {
        v.child = child;
        b2AABB box;
        v.shape->ComputeAABB(&box, v.xf, child);
        box.lowerBound -= b2Vec2(diameter, diameter);
        box.upperBound += b2Vec2(diameter, diameter);
        ForEachInBox(box, visit, &v);
      }
    }
  }
}

// The contacts' weights are summed as they are found (FindContacts); the
// fixtures' are added here.
void PhysicsParticleSystem::ComputeWeight() {
  for (const BodyContact& c : m_bodyContacts) m_weight[size_t(c.index)] += std::min(c.weight, kMaxFixtureWeight);
}

// A solid group's particles learn how deep inside the group they are: 0 at
// its surface, growing by a diameter a neighbour inwards.
void PhysicsParticleSystem::ComputeDepth() {
  bool any = false;
  for (auto& g : m_groups) any = any || g->m_depthDirty;
  if (!any) return;
  // Measured now: the particles of the solid groups that changed.
  std::vector<uint8_t> measure(size_t(GetCount()), 0);
  any = false;
  for (auto& g : m_groups) {
    if (!g->m_depthDirty) continue;
    g->m_depthDirty = false;
    if (!(g->m_groupFlags & kParticleGroupSolid)) continue;
    any = true;
    for (int32_t k = 0; k < g->m_count; ++k) measure[size_t(g->m_first + k)] = 1;
  }
  if (!any) return;
  auto measured = [&](int32_t i) { return measure[size_t(i)] != 0; };
  // Weights inside each group alone.
  std::vector<float> inside(size_t(GetCount()), 0.0f);
  for (const Contact& c : m_contacts) {
    if (m_groupOf[size_t(c.a)] != m_groupOf[size_t(c.b)] || !measured(c.a)) continue;
    inside[size_t(c.a)] += c.weight;
    inside[size_t(c.b)] += c.weight;
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (measured(i)) m_depth[size_t(i)] = inside[size_t(i)] < 0.8f ? 0.0f : FLT_MAX;
  }
  const int32_t iterations = int32_t(std::sqrt(float(GetCount()))) + 1;
  for (int32_t t = 0; t < iterations; ++t) {
    bool updated = false;
    for (const Contact& c : m_contacts) {
      if (m_groupOf[size_t(c.a)] != m_groupOf[size_t(c.b)] || !measured(c.a)) continue;
      const float r = 1.0f - c.weight;
      float& da = m_depth[size_t(c.a)];
      float& db = m_depth[size_t(c.b)];
      const float a1 = db + r, b1 = da + r;
      if (da > a1) {
        da = a1;
        updated = true;
      }
      if (db > b1) {
        db = b1;
        updated = true;
      }
    }
    if (!updated) break;
  }
  const float diameter = 2.0f * m_radius;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (!measured(i)) continue;
    m_depth[size_t(i)] = m_depth[size_t(i)] < FLT_MAX ? m_depth[size_t(i)] * diameter : 0.0f;
  }
}

uint32_t PhysicsParticleSystem::AllFlags() const {
  uint32_t all = 0;
  for (uint32_t f : m_flags) all |= f;
  return all;
}

uint32_t PhysicsParticleSystem::AllGroupFlags() const {
  uint32_t all = 0;
  for (const auto& g : m_groups) all |= g->m_groupFlags;
  return all;
}

// ---------------------------------------------------------------------------
// The step: iterations for deep water, bodies denser than the water,
// reactive particles

int32_t PhysicsParticleSystem::IterationsForDepth(float dt, const b2Vec2& gravity) {
  // The water's depth: the extent along gravity of the particles that take
  // pressure, from the 1st to the 99th percentile (a splash aside), and the
  // water a particle stands for.
  const float g = gravity.Length();
  if (!(g > 0.0f) || !std::isfinite(g)) return 1;
  const b2Vec2 up = (-1.0f / g) * gravity;
  constexpr uint32_t kNoPressure = kParticlePowder | kParticleTensile | kParticleWall;
  m_heights.clear();
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (!(m_flags[size_t(i)] & kNoPressure)) m_heights.push_back(b2Dot(m_position[size_t(i)], up));
  }
  m_waterDepth = 0;
  if (m_heights.size() < 2) return 1;
  const auto low = m_heights.begin() + std::ptrdiff_t(m_heights.size() / 100);
  std::nth_element(m_heights.begin(), low, m_heights.end());
  const float bottom = *low;
  const auto high = m_heights.begin() + std::ptrdiff_t(m_heights.size() * 99 / 100);
  std::nth_element(low, high, m_heights.end());
  const double depth = double(*high) - double(bottom) + double(GetParticleStride());
  m_waterDepth = std::isfinite(depth) ? float(depth) : 0.0f;
  // The crowding that holds a column of that depth at n iterations:
  // g depth dt^2 / (kPressureStrength diameter^2 n^2).
  const double diameter = 2.0 * double(m_radius);
  const double squared = double(g) * depth * double(dt) * double(dt) /
                         (double(kPressureStrength) * diameter * diameter * double(kMaxWeightExcess));
  if (!std::isfinite(squared)) return kMaxDepthIterations;
  const int32_t current = m_depthIterations;
  const int32_t wanted = int32_t(std::min(std::ceil(std::sqrt(squared)), double(kMaxDepthIterations)));
  // One more a step (all at once, a 150 m block of water landing on its
  // floor at 6 threw drops 19 m above itself, at most 4: 4.6 m); fewer only
  // once the depth has fallen well below what asked for them, so that water
  // at rest never changes its count.
  if (wanted > current) return std::max(1, std::min(wanted, current + 1));
  if (wanted == current) return std::max(1, wanted);
  if (std::ceil(std::sqrt(squared / 0.64)) < double(current)) return current - 1;
  return current;
}

void PhysicsParticleSystem::NoteBodies(b2World* world, float dt) {
  m_floaters.clear();
  if (!world) return;
  // Without the velocities from before the library's step (the first step
  // with particles), gravity alone is taken to have acted in it.
  const b2Vec2 fall = dt * world->GetGravity();
  size_t k = 0;
  for (b2Body* body = world->GetBodyList(); body; body = body->GetNext(), ++k) {
    if (body->GetType() != b2_dynamicBody || !body->IsEnabled() || !(body->GetMass() > 0.0f)) continue;
    const b2Vec2 v = body->GetLinearVelocity();
    const float w = body->GetAngularVelocity();
    const BodyVelocity before =
        k < m_bodyV0.size() ? m_bodyV0[k] : BodyVelocity{v - body->GetGravityScale() * fall, w};
    m_floaters.push_back(Floater{body, v, w, 0.0f, before.linear, before.angular});
  }
}

// The water's surface beside a body (height along `up`), from the highest
// particle with neighbours in a strip of kSurfaceStrip diameters on each
// side of it, raised by half a spacing (the water a particle stands for);
// false when neither strip holds water at the body's height or above. A
// particle with neighbours weighs more than a quarter (a lattice neighbour
// weighs one): at a half, a top row spread a little thinner than the
// lattice did not count, the surface was taken a row lower, and a 1 m box
// of density 0.5 floated 0.57 under the water beside it.
bool PhysicsParticleSystem::SurfaceBeside(float across0, float across1, float bottom, float highest,
                                          const b2Vec2& up, float* level) const {
  const b2Vec2 side(up.y, -up.x);
  const float diameter = 2.0f * m_radius;
  constexpr int32_t kColumns = int32_t(kSurfaceStrip);
  struct Visit {
    const PhysicsParticleSystem* self;
    b2Vec2 up, side;
    float lo, bottom, invDiameter;
    float* tops;
  } v{this, up, side, 0, bottom - diameter, 1.0f / diameter, nullptr};
  auto visit = [](void* context, int32_t index) {
    auto* c = static_cast<Visit*>(context);
    const size_t i = size_t(index);
    const PhysicsParticleSystem* s = c->self;
    if (s->m_flags[i] & (kParticleWall | kParticleZombie) || !(s->m_weight[i] > kSurfaceWeight)) return;
    const float column = (b2Dot(s->m_position[i], c->side) - c->lo) * c->invDiameter;
    if (!(column >= 0.0f && column < float(kColumns))) return;
    const float h = b2Dot(s->m_position[i], c->up);
    if (!(h > c->bottom)) return;
    float& top = c->tops[int32_t(column)];
    if (h > top) top = h;
  };
  // A diameter off each side (the water a body pushes aside heaps against
  // it), columns a diameter wide; each strip as a box in world axes (gravity
  // need not be along one).
  float tops[2 * kColumns];
  for (float& t : tops) t = -FLT_MAX;
  for (int32_t k = 0; k < 2; ++k) {
    v.lo = k == 0 ? across0 - (1.0f + float(kColumns)) * diameter : across1 + diameter;
    v.tops = tops + k * kColumns;
    b2AABB box;
    box.lowerBound.Set(FLT_MAX, FLT_MAX);
    box.upperBound.Set(-FLT_MAX, -FLT_MAX);
    for (const float a : {v.lo, v.lo + float(kColumns) * diameter}) {
      for (const float h : {v.bottom, highest}) {
        const b2Vec2 corner = a * side + h * up;
        box.lowerBound = b2Min(box.lowerBound, corner);
        box.upperBound = b2Max(box.upperBound, corner);
      }
    }
    if (!box.IsValid()) return false;
    ForEachInBox(box, visit, &v);
  }
  // The mean of the columns' tops.
  double sum = 0;
  int32_t found = 0;
  for (const float t : tops) {
    if (t == -FLT_MAX) continue;
    sum += t;
    ++found;
  }
  if (found == 0) return false;
  *level = float(sum / found) + 0.5f * GetParticleStride();
  return true;
}

namespace Physics_Particles {
namespace {

// The area of one shape at a transform below the height `level` along `up`,
// and that part's centroid across (along `side`).
void AreaBelow(const b2Shape* shape, const b2Transform& xf, const b2Vec2& up, float level, double* area,
               double* moment) {
  const b2Vec2 side(up.y, -up.x);
  if (shape->GetType() == b2Shape::e_circle) {
    const auto* c = static_cast<const b2CircleShape*>(shape);
    const b2Vec2 centre = b2Mul(xf, c->m_p);
    const double r = c->m_radius;
    const double h = std::min(std::max(double(level) - (double(b2Dot(centre, up)) - r), 0.0), 2.0 * r);
    const double under = r * r * std::acos((r - h) / r) - (r - h) * std::sqrt(std::max(2.0 * r * h - h * h, 0.0));
    *area += under;
    *moment += under * double(b2Dot(centre, side));
    return;
  }
  if (shape->GetType() != b2Shape::e_polygon) return;
  const auto* poly = static_cast<const b2PolygonShape*>(shape);
  // The polygon clipped to the half plane below the level.
  b2Vec2 clipped[2 * b2_maxPolygonVertices];
  int32_t n = 0;
  for (int32_t k = 0; k < poly->m_count; ++k) {
    const b2Vec2 p = b2Mul(xf, poly->m_vertices[k]);
    const b2Vec2 q = b2Mul(xf, poly->m_vertices[k + 1 < poly->m_count ? k + 1 : 0]);
    const float hp = b2Dot(p, up) - level, hq = b2Dot(q, up) - level;
    if (hp <= 0.0f) clipped[n++] = p;
    if ((hp <= 0.0f) != (hq <= 0.0f)) clipped[n++] = p + (hp / (hp - hq)) * (q - p);
  }
  if (n < 3) return;
  double twice = 0, mx = 0, my = 0;
  const b2Vec2 o = clipped[0];
  for (int32_t k = 1; k + 1 < n; ++k) {
    const b2Vec2 e1 = clipped[k] - o, e2 = clipped[k + 1] - o;
    const double t = double(b2Cross(e1, e2));
    twice += t;
    mx += t * (double(o.x) + (double(e1.x) + double(e2.x)) / 3.0);
    my += t * (double(o.y) + (double(e1.y) + double(e2.y)) / 3.0);
  }
  if (twice == 0.0) return;
  const double under = 0.5 * std::fabs(twice);
  *area += under;
  *moment += under * ((mx / twice) * double(side.x) + (my / twice) * double(side.y));
}

}  // namespace
}  // namespace Physics_Particles

void PhysicsParticleSystem::Buoy(const b2World* world, float dt) {
  m_afloatNow.clear();
  BuoyBodies(world, dt);
  m_afloat.swap(m_afloatNow);
  std::sort(m_afloat.begin(), m_afloat.end(), std::less<const b2Body*>());
}

void PhysicsParticleSystem::BuoyBodies(const b2World* world, float dt) {
  if (m_floaters.empty() || !world) return;
  const b2Vec2 gravity = world->GetGravity();
  const float g = gravity.Length();
  if (!(g > 0.0f) || !std::isfinite(g)) return;
  const b2Vec2 up = (-1.0f / g) * gravity;
  const b2Vec2 side(up.y, -up.x);
  // The weight of a square metre of water, pulled by the particles' gravity.
  const double water = double(m_density) * double(std::max(m_gravityScale, 0.0f)) * double(g);
  float highest = -FLT_MAX;
  for (const b2Vec2& p : m_position) highest = std::max(highest, b2Dot(p, up));
  // The fastest particle touching each body (a body's contacts are found
  // together).
  size_t at = 0;
  for (const BodyContact& c : m_bodyContacts) {
    if (at >= m_floaters.size() || m_floaters[at].body != c.body) {
      at = 0;
      while (at < m_floaters.size() && m_floaters[at].body != c.body) ++at;
      if (at == m_floaters.size()) continue;
    }
    m_floaters[at].fastest = std::max(m_floaters[at].fastest, m_velocity[size_t(c.index)].Length());
  }
  // The particles carry a body at most as fast as the fastest of them or as
  // it went: a light body among heavy particles (a box of density 0.5 in
  // water of 1000) was flung through the tank's walls.
  auto carried = [](const Floater& f, const b2Vec2& v, const b2Vec2& axis) {
    const float was = std::fabs(b2Dot(f.velocity, axis)), now = b2Dot(v, axis);
    const float most = std::max(was, f.fastest);
    return std::fabs(now) > most ? v - (now - std::copysign(most, now)) * axis : v;
  };
  for (const Floater& f : m_floaters) {
    b2Body* body = f.body;
    // Untouched by the particles in this step (in any of its iterations)
    // and not afloat at the last: out of the water, or in none. Afloat, it
    // is lifted whether or not a particle reached it: lifted only when one
    // did, a 2 m box of density 0.3 in water of radius 0.8 m floated 41 %
    // under.
    if (body->GetLinearVelocity() == f.velocity && body->GetAngularVelocity() == f.angularVelocity &&
        !std::binary_search(m_afloat.begin(), m_afloat.end(), body, std::less<const b2Body*>())) {
      continue;
    }
    // The body's extent across and its lowest point.
    float across0 = FLT_MAX, across1 = -FLT_MAX, bottom = FLT_MAX;
    const b2Transform xf = body->GetTransform();
    for (const b2Fixture* fx = body->GetFixtureList(); fx; fx = fx->GetNext()) {
      if (fx->IsSensor()) continue;
      for (int32_t child = 0; child < fx->GetShape()->GetChildCount(); ++child) {
        b2AABB box;
        fx->GetShape()->ComputeAABB(&box, xf, child);
        for (const b2Vec2 corner : {box.lowerBound, box.upperBound, b2Vec2(box.lowerBound.x, box.upperBound.y),
                                    b2Vec2(box.upperBound.x, box.lowerBound.y)}) {
          across0 = std::min(across0, b2Dot(corner, side));
          across1 = std::max(across1, b2Dot(corner, side));
          bottom = std::min(bottom, b2Dot(corner, up));
        }
      }
    }
    double whole = 0;
    for (const b2Fixture* fx = body->GetFixtureList(); fx; fx = fx->GetNext()) {
      if (!fx->IsSensor()) whole += ShapeArea(fx->GetShape());
    }
    const double mass = body->GetMass();
    const b2Vec2 dv = body->GetLinearVelocity() - f.velocity;
    const float vUp = b2Dot(f.velocity, up);
    const float dvUp = b2Dot(dv, up);
    // What the particles did to the body across gravity stays.
    const b2Vec2 across = carried(f, f.velocity + (dv - dvUp * up), side);
    float level;
    if (!(across0 <= across1) || !SurfaceBeside(across0, across1, bottom, highest, up, &level)) {
      // No water beside it (particles under a body that fills its tank, or
      // a splash): they lift it at most by the buoyancy of its whole area
      // and a drag, and only slow its turn, so that they hold it up as water
      // would, never as a solid lattice (a box of density 3 came to rest
      // 3 m above a tank's floor) nor flung about (a box of density 0.1 on
      // a few particles rang at 500 m/s).
      const float cap = float(water * whole / mass) * dt + kWaterDrag * dt * std::fabs(vUp);
      const float turn = kWaterDrag * dt * std::fabs(f.angularVelocity);
      const float dw = body->GetAngularVelocity() - f.angularVelocity;
      const b2Vec2 v = carried(f, across + std::min(std::max(dvUp, -cap), cap) * up, up);
      const float w = f.angularVelocity + std::min(std::max(dw, -turn), turn);
      if (!v.IsValid() || !std::isfinite(w)) continue;
      body->SetLinearVelocity(v);
      body->SetAngularVelocity(w);
      continue;
    }
    double area = 0, moment = 0;
    for (const b2Fixture* fx = body->GetFixtureList(); fx; fx = fx->GetNext()) {
      if (!fx->IsSensor()) AreaBelow(fx->GetShape(), xf, up, level, &area, &moment);
    }
    if (area > 0.0) m_afloatNow.push_back(body);
    const b2Vec2 centre = body->GetWorldCenter();
    // Along gravity and in its turn, Archimedes' lift of the area under the
    // surface and a drag of the share under it.
    // The water the body moves with it (as much as it displaces) slows
    // its rise and its turn, not where it comes to rest: without it a box
    // of density 0.1 pushed under rose at nine times gravity and left the
    // tank.
    const double added = double(m_density) * area;
    // The drag: a force by the water displaced, so that a light body
    // follows the water and a dense one sinks through it.
    const float drag = float(std::min(double(kWaterDrag) * dt * added / (mass + added), 1.0));
    // Along gravity, a body afloat is damped at least kHeaveDamping of
    // critical for its bobbing on the water: the water it pushes aside
    // heaps beside it and lifts it as it rises again, and a light body's
    // drag alone (by the little water it displaces) let that keep it
    // bobbing (a 1 m box of density 0.1 in water of radius 0.1 m rose out
    // of the water and fell back 0.4 m into it every second, for as long as
    // it was watched).
    // Its stiffness: the weight of the water a rise of its waterline's
    // width displaces.
    float heaveDrag = drag;
    {
      const float rise = 0.1f * m_radius;
      double above = 0, unused = 0;
      for (const b2Fixture* fx = body->GetFixtureList(); fx; fx = fx->GetNext()) {
        if (!fx->IsSensor()) AreaBelow(fx->GetShape(), xf, up, level + rise, &above, &unused);
      }
      const double width = std::max(above - area, 0.0) / double(rise);
      const double omega = std::sqrt(water * width / (mass + added));
      heaveDrag = std::max(heaveDrag, float(std::min(2.0 * double(kHeaveDamping) * omega * double(dt), 1.0)));
    }
    // What the library's step did to the body (gravity, and whatever rests
    // on it or holds it) moves the added water too, as the lift does:
    // counted at the body's mass alone, a load pressed a raft as if the
    // water beside it were not there, and a 4 m raft of density 0.5 under a
    // 1 m box of 0.5 floated 84 % under rather than 62.5 %.
    const float up0 = b2Dot(f.velocity0, up);
    const double pushed = mass * double(vUp - up0);
    const double rise = (pushed + water * area * double(dt)) / (mass + added);
    // (`across` holds the velocity along gravity the library's step left.)
    const b2Vec2 v = across + (up0 - vUp + float(rise) - heaveDrag * vUp) * up;
    const double inertia = double(body->GetInertia()) - mass * double(body->GetLocalCenter().LengthSquared());
    const float turned = f.angularVelocity - f.angularVelocity0;
    float w = (f.angularVelocity0 + float(double(turned) / (1.0 + added / mass))) * (1.0f - drag);
    if (area > 0.0 && inertia > 0.0) {
      // The lift acts at the centroid of the part under the surface.
      const double lever = moment / area - double(b2Dot(centre, side));
      // side x up = 1: a lift right of the centre (along side) turns it
      // towards up, counter-clockwise in the library's axes when up is +y.
      w += float(b2Cross(side, up) * lever * water * area / (inertia * (1.0 + added / mass))) * dt;
    }
    if (!v.IsValid() || !std::isfinite(w)) continue;
    body->SetLinearVelocity(v);
    body->SetAngularVelocity(w);
  }
}

// As the library: a reactive particle's contacts at this step make spring
// pairs (when either particle has a pair flag) and elastic triads (when one
// of the three has the elastic flag) with particles that can be connected,
// then the flag is spent. Triads: the particles a reactive one touches, in
// turn round it, two neighbours less than half a turn apart and within
// kMaxTriadDistance diameters of each other (the library triangulates; this
// is its triangulation about each reactive particle).
void PhysicsParticleSystem::ConnectReactive() {
  constexpr uint32_t kPairFlags = kParticleSpring | kParticleBarrier;
  auto connectable = [this](int32_t i) {
    const PhysicsParticleGroup* g = m_groupOf[size_t(i)];
    return (m_flags[size_t(i)] & (kParticleWall | kParticleSpring | kParticleElastic)) != 0 ||
           (g && (g->m_groupFlags & kParticleGroupRigid));
  };
  auto strength = [this](int32_t i) {
    const PhysicsParticleGroup* g = m_groupOf[size_t(i)];
    return g ? g->m_strength : 1.0f;
  };
  m_spokes.clear();
  for (const Contact& c : m_contacts) {
    const uint32_t fa = m_flags[size_t(c.a)], fb = m_flags[size_t(c.b)];
    if (!((fa | fb) & kParticleReactive) || ((fa | fb) & kParticleZombie) || !connectable(c.a) || !connectable(c.b)) {
      continue;
    }
    if ((fa | fb) & kPairFlags) {
      const float distance = (m_position[size_t(c.b)] - m_position[size_t(c.a)]).Length();
      m_pairs.push_back(Pair{std::min(c.a, c.b), std::max(c.a, c.b), std::min(strength(c.a), strength(c.b)), distance});
    }
    const float angle = std::atan2(c.normal.y, c.normal.x);
    if (fa & kParticleReactive) m_spokes.push_back(Spoke{c.a, c.b, angle});
    if (fb & kParticleReactive) m_spokes.push_back(Spoke{c.b, c.a, angle > 0.0f ? angle - b2_pi : angle + b2_pi});
  }
  std::sort(m_spokes.begin(), m_spokes.end(), [](const Spoke& x, const Spoke& y) {
    return x.centre < y.centre || (x.centre == y.centre && x.angle < y.angle);
  });
  const float reach2 = (kMaxTriadDistance * 2.0f * m_radius) * (kMaxTriadDistance * 2.0f * m_radius);
  for (size_t first = 0; first < m_spokes.size();) {
    size_t end = first;
    while (end < m_spokes.size() && m_spokes[end].centre == m_spokes[first].centre) ++end;
    const size_t count = end - first;
    for (size_t k = first; count >= 2 && k < end; ++k) {
      const Spoke& p = m_spokes[k];
      const Spoke& q = m_spokes[k + 1 < end ? k + 1 : first];
      float turn = q.angle - p.angle;
      if (turn <= 0.0f) turn += 2.0f * b2_pi;
      const int32_t a = p.centre, b = p.other, c = q.other;
      if (b == c || !(turn < b2_pi)) continue;
      if (!((m_flags[size_t(a)] | m_flags[size_t(b)] | m_flags[size_t(c)]) & kParticleElastic)) continue;
      if (!(b2DistanceSquared(m_position[size_t(b)], m_position[size_t(c)]) < reach2)) continue;
      int32_t t[3] = {a, b, c};
      std::sort(t, t + 3);
      const b2Vec2 pa = m_position[size_t(t[0])], pb = m_position[size_t(t[1])], pc = m_position[size_t(t[2])];
      const b2Vec2 mid = (1.0f / 3.0f) * (pa + pb + pc);
      const float s = std::min(strength(t[0]), std::min(strength(t[1]), strength(t[2])));
      m_triads.push_back(Triad{t[0], t[1], t[2], s, pa - mid, pb - mid, pc - mid});
    }
    first = end;
  }
  DedupeConnections();
  for (uint32_t& f : m_flags) f &= ~kParticleReactive;
}

// One pair for each two particles and one triad for each three, the first
// made kept.
void PhysicsParticleSystem::DedupeConnections() {
  auto ends = [](const Pair& p) { return std::pair<int32_t, int32_t>(std::min(p.a, p.b), std::max(p.a, p.b)); };
  std::stable_sort(m_pairs.begin(), m_pairs.end(), [&](const Pair& x, const Pair& y) { return ends(x) < ends(y); });
  m_pairs.erase(
      std::unique(m_pairs.begin(), m_pairs.end(), [&](const Pair& x, const Pair& y) { return ends(x) == ends(y); }),
      m_pairs.end());
  auto key = [](const Triad& t) {
    int32_t k[3] = {t.a, t.b, t.c};
    std::sort(k, k + 3);
    return std::array<int32_t, 3>{k[0], k[1], k[2]};
  };
  std::stable_sort(m_triads.begin(), m_triads.end(), [&](const Triad& x, const Triad& y) { return key(x) < key(y); });
  m_triads.erase(std::unique(m_triads.begin(), m_triads.end(),
                             [&](const Triad& x, const Triad& y) { return key(x) == key(y); }),
                 m_triads.end());
}

// ---------------------------------------------------------------------------
// The step: the solvers, each as the particle library's

void PhysicsParticleSystem::SolveForce(float dt) {
  const float k = dt / GetParticleMass();
  for (int32_t i = 0; i < GetCount(); ++i) {
    m_velocity[size_t(i)] += k * m_force[size_t(i)];
    m_force[size_t(i)].SetZero();
  }
  m_hasForce = false;
}

void PhysicsParticleSystem::SolveViscous() {
  const float invMass = 1.0f / GetParticleMass();
  for (const BodyContact& c : m_bodyContacts) {
    if (!(m_flags[size_t(c.index)] & kParticleViscous)) continue;
    const b2Vec2 p = m_position[size_t(c.index)];
    const b2Vec2 v = c.body->GetLinearVelocityFromWorldPoint(p) - m_velocity[size_t(c.index)];
    const b2Vec2 f = (kViscousStrength * c.mass * c.weight) * v;
    m_velocity[size_t(c.index)] += invMass * f;
    PushBody(c.body, -f, p);
  }
  for (const Contact& c : m_contacts) {
    if (!(c.flags & kParticleViscous)) continue;
    const b2Vec2 f = (kViscousStrength * c.weight) * (m_velocity[size_t(c.b)] - m_velocity[size_t(c.a)]);
    m_velocity[size_t(c.a)] += f;
    m_velocity[size_t(c.b)] -= f;
  }
}

void PhysicsParticleSystem::SolveRepulsive(float dt) {
  const float strength = kRepulsiveStrength * CriticalVelocity(dt);
  for (const Contact& c : m_contacts) {
    if (!(c.flags & kParticleRepulsive) || m_groupOf[size_t(c.a)] == m_groupOf[size_t(c.b)]) continue;
    const b2Vec2 f = (strength * c.weight) * c.normal;
    m_velocity[size_t(c.a)] -= f;
    m_velocity[size_t(c.b)] += f;
  }
}

// Powder grains closer than the lattice spacing are pushed apart, with the
// library's push; but a pair already parting at the push's speed gets no
// more (the library's push adds up over the iterations and throws grains
// that land together far apart).
void PhysicsParticleSystem::SolvePowder(float dt) {
  const float strength = kPowderStrength * CriticalVelocity(dt);
  const float minWeight = 1.0f - kParticleStride;
  const float invMass = 1.0f / GetParticleMass();
  // Each contact's push is kept for the grains' friction after gravity.
  const size_t bodies = m_bodyContacts.size();
  m_powderPush.assign(bodies + m_contacts.size(), 0.0f);
  for (size_t k = 0; k < bodies; ++k) {
    const BodyContact& c = m_bodyContacts[k];
    const size_t a = size_t(c.index);
    if (!(m_flags[a] & kParticlePowder) || !(c.weight > minWeight)) continue;
    const b2Vec2 p = m_position[a];
    // The grain's speed into the fixture (the normal points into it).
    const float into = b2Dot(m_velocity[a] - c.body->GetLinearVelocityFromWorldPoint(p), c.normal);
    const float push = std::max(0.0f, strength * (c.weight - minWeight) + into);
    m_powderPush[k] = push;
    const b2Vec2 f = (c.mass * push) * c.normal;
    m_velocity[a] -= invMass * f;
    PushBody(c.body, f, p);
  }
  for (size_t k = 0; k < m_contacts.size(); ++k) {
    const Contact& c = m_contacts[k];
    if (!(c.flags & kParticlePowder) || !(c.weight > minWeight)) continue;
    b2Vec2& va = m_velocity[size_t(c.a)];
    b2Vec2& vb = m_velocity[size_t(c.b)];
    // Each grain takes half of the change.
    const float push = std::max(0.0f, strength * (c.weight - minWeight) - 0.5f * b2Dot(vb - va, c.normal));
    m_powderPush[bodies + k] = push;
    va -= push * c.normal;
    vb += push * c.normal;
  }
}

// Grains in contact that slide on each other or on a fixture rub
// (kPowderFriction): the sliding they lose is at most the friction times
// the push that held them apart in this iteration (Coulomb's law: the
// normal impulse). (Counted from their overlap and their approach after
// gravity, it was twice that at rest, and grains stayed on a ramp steeper
// than their friction angle.)
void PhysicsParticleSystem::SolvePowderFriction(float /*dt*/) {
  const float invMass = 1.0f / GetParticleMass();
  const size_t bodies = m_bodyContacts.size();
  if (m_powderPush.size() != bodies + m_contacts.size()) return;
  for (size_t k = 0; k < bodies; ++k) {
    const BodyContact& c = m_bodyContacts[k];
    const size_t a = size_t(c.index);
    if (!(m_flags[a] & kParticlePowder) || !(m_powderPush[k] > 0.0f)) continue;
    const b2Vec2 p = m_position[a];
    const b2Vec2 rel = m_velocity[a] - c.body->GetLinearVelocityFromWorldPoint(p);
    const b2Vec2 slide = rel - b2Dot(rel, c.normal) * c.normal;
    const float speed = slide.Length();
    if (!(speed > 0.0f)) continue;
    const float friction = std::sqrt(std::max(c.friction, 0.0f) * kPowderFriction);
    const b2Vec2 f = (c.mass * std::min(speed, friction * m_powderPush[k]) / speed) * slide;
    m_velocity[a] -= invMass * f;
    PushBody(c.body, f, p);
  }
  for (size_t k = 0; k < m_contacts.size(); ++k) {
    const Contact& c = m_contacts[k];
    const float push = m_powderPush[bodies + k];
    if (!(c.flags & kParticlePowder) || !(push > 0.0f)) continue;
    b2Vec2& va = m_velocity[size_t(c.a)];
    b2Vec2& vb = m_velocity[size_t(c.b)];
    const b2Vec2 rel = vb - va;
    const b2Vec2 slide = rel - b2Dot(rel, c.normal) * c.normal;
    const float speed = slide.Length();
    if (!(speed > 0.0f)) continue;
    const b2Vec2 f = (std::min(0.5f * speed, kPowderFriction * push) / speed) * slide;
    va += f;
    vb -= f;
  }
}

void PhysicsParticleSystem::SolveTensile(float dt) {
  m_accumulation2.assign(size_t(GetCount()), b2Vec2(0.0f, 0.0f));
  for (const Contact& c : m_contacts) {
    if (!(c.flags & kParticleTensile)) continue;
    const b2Vec2 weighted = ((1.0f - c.weight) * c.weight) * c.normal;
    m_accumulation2[size_t(c.a)] -= weighted;
    m_accumulation2[size_t(c.b)] += weighted;
  }
  const float critical = CriticalVelocity(dt);
  const float pressureStrength = kSurfaceTensionPressureStrength * critical;
  const float normalStrength = kSurfaceTensionNormalStrength * critical;
  const float maxVariation = kMaxParticleForce * critical;
  for (const Contact& c : m_contacts) {
    if (!(c.flags & kParticleTensile)) continue;
    const float h = m_weight[size_t(c.a)] + m_weight[size_t(c.b)];
    const b2Vec2 s = m_accumulation2[size_t(c.b)] - m_accumulation2[size_t(c.a)];
    const float fn = std::min(pressureStrength * (h - 2.0f) + normalStrength * b2Dot(s, c.normal), maxVariation) *
                     c.weight;
    const b2Vec2 f = fn * c.normal;
    m_velocity[size_t(c.a)] -= f;
    m_velocity[size_t(c.b)] += f;
  }
}

void PhysicsParticleSystem::SolveSolid(float dt) {
  // Particles of two groups in contact are pushed apart by how deep they
  // are in their solid groups.
  const float strength = kEjectionStrength / dt;
  for (const Contact& c : m_contacts) {
    if (m_groupOf[size_t(c.a)] == m_groupOf[size_t(c.b)]) continue;
    const float h = m_depth[size_t(c.a)] + m_depth[size_t(c.b)];
    if (!(h > 0.0f)) continue;
    const b2Vec2 f = (strength * h * c.weight) * c.normal;
    m_velocity[size_t(c.a)] -= f;
    m_velocity[size_t(c.b)] += f;
  }
}

void PhysicsParticleSystem::SolveColourMixing() {
  constexpr int32_t strength = int32_t(128 * kColourMixingStrength);
  if (strength == 0) return;
  auto mix = [](uint8_t& a, uint8_t& b) {
    const int32_t d = (strength * (int32_t(b) - int32_t(a))) >> 8;
    a = uint8_t(int32_t(a) + d);
    b = uint8_t(int32_t(b) - d);
  };
  for (const Contact& c : m_contacts) {
    if (!(m_flags[size_t(c.a)] & m_flags[size_t(c.b)] & kParticleColourMixing)) continue;
    ParticleColour& a = m_colour[size_t(c.a)];
    ParticleColour& b = m_colour[size_t(c.b)];
    mix(a.r, b.r);
    mix(a.g, b.g);
    mix(a.b, b.b);
    mix(a.a, b.a);
  }
}

void PhysicsParticleSystem::SolveStaticPressure(float dt) {
  const float critical = CriticalVelocity(dt);
  const float criticalPressure = m_density * critical * critical;
  const float pressurePerWeight = kStaticPressureStrength * criticalPressure;
  const float maxPressure = kMaxParticlePressure * criticalPressure;
  const int32_t n = GetCount();
  for (int32_t t = 0; t < kStaticPressureIterations; ++t) {
    m_accumulation.assign(size_t(n), 0.0f);
    for (const Contact& c : m_contacts) {
      if (!(c.flags & kParticleStaticPressure)) continue;
      m_accumulation[size_t(c.a)] += c.weight * m_staticPressure[size_t(c.b)];
      m_accumulation[size_t(c.b)] += c.weight * m_staticPressure[size_t(c.a)];
    }
    for (int32_t i = 0; i < n; ++i) {
      if (m_flags[size_t(i)] & kParticleStaticPressure) {
        const float w = m_weight[size_t(i)];
        const float h = (m_accumulation[size_t(i)] + pressurePerWeight * (w - kMinParticleWeight)) /
                        (w + kStaticPressureRelaxation);
        m_staticPressure[size_t(i)] = b2Clamp(h, 0.0f, maxPressure);
      } else {
        m_staticPressure[size_t(i)] = 0.0f;
      }
    }
  }
}

void PhysicsParticleSystem::SolvePressure(float dt) {
  const float critical = CriticalVelocity(dt);
  const float criticalPressure = m_density * critical * critical;
  const float pressurePerWeight = m_pressureScale * kPressureStrength * criticalPressure;
  const float maxPressure = kMaxParticlePressure * criticalPressure;
  const int32_t n = GetCount();
  m_accumulation.resize(size_t(n));
  constexpr uint32_t kNoPressure = kParticlePowder | kParticleTensile;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t f = m_flags[size_t(i)];
    float h = (f & kNoPressure) ? 0.0f
                                : std::min(pressurePerWeight * std::max(0.0f, m_weight[size_t(i)] - kMinParticleWeight),
                                           maxPressure);
    if (f & kParticleStaticPressure) h += m_staticPressure[size_t(i)];
    m_accumulation[size_t(i)] = h;
  }
  const float velocityPerPressure = dt / (m_density * 2.0f * m_radius);
  const float invMass = 1.0f / GetParticleMass();
  for (const BodyContact& c : m_bodyContacts) {
    const size_t a = size_t(c.index);
    // Ours: powder meets fixtures with its own push alone. The library
    // presses it off them as water, which holds a grain on a cushion of
    // pressure that throws it back up as it lands: a heap shivers flat.
    if (m_flags[a] & kParticlePowder) continue;
    const float w = std::min(c.weight, kMaxFixtureWeight);
    const float h = m_accumulation[a] + pressurePerWeight * w;
    const b2Vec2 f = (velocityPerPressure * w * c.mass * h) * c.normal;
    m_velocity[a] -= invMass * f;
    PushBody(c.body, f, m_position[a]);
  }
  // A particle's run of contacts with those after it, its velocity held
  // through the run (as in SolveDamping).
  const size_t total = m_contacts.size();
  for (size_t k = 0; k < total;) {
    const int32_t a = m_contacts[k].a;
    b2Vec2 va = m_velocity[size_t(a)];
    const float ha = m_accumulation[size_t(a)];
    for (; k < total && m_contacts[k].a == a; ++k) {
      const Contact& c = m_contacts[k];
      const float h = ha + m_accumulation[size_t(c.b)];
      const b2Vec2 f = (velocityPerPressure * c.weight * h) * c.normal;
      va -= f;
      m_velocity[size_t(c.b)] += f;
    }
    m_velocity[size_t(a)] = va;
  }
}

void PhysicsParticleSystem::SolveDamping(float dt) {
  // The approach along each contact's normal is damped: linearly by the
  // weight, and quadratically for fast approaches, at most by half.
  const float linear = m_damping;
  const float quadratic = 1.0f / CriticalVelocity(dt);
  const float invMass = 1.0f / GetParticleMass();
  for (const BodyContact& c : m_bodyContacts) {
    const size_t a = size_t(c.index);
    const b2Vec2 p = m_position[a];
    const b2Vec2 v = c.body->GetLinearVelocityFromWorldPoint(p) - m_velocity[a];
    const float vn = b2Dot(v, c.normal);
    // Ours: the fixture's friction takes a share of the sliding, by the
    // contact's weight (none at friction 0; the library has no friction).
    // Powder rubs by Coulomb's law instead (SolvePowderFriction): this drag
    // held grains on a ramp steeper than their friction angle, creeping.
    const b2Vec2 vt = v - vn * c.normal;
    const float friction = (m_flags[a] & kParticlePowder) ? 0.0f : c.friction;
    const float slide = std::min(friction * std::min(c.weight, 1.0f), 1.0f) * kFrictionShare;
    b2Vec2 f = (slide * c.mass) * vt;
    if (vn < 0.0f) {
      const float damping = std::max(linear * c.weight, std::min(-quadratic * vn, 0.5f));
      f += (damping * c.mass * vn) * c.normal;
    }
    if (!(f.x != 0.0f || f.y != 0.0f) || !f.IsValid()) continue;
    m_velocity[a] += invMass * f;
    PushBody(c.body, -f, p);
  }
  // A pair parting gets nothing, and is passed over: the velocity of a
  // particle that one of its pairs left as it was need not wait for that
  // pair's sums, which made the loop about a tenth slower without the
  // branch, though a pair approaches about as often as not in water at
  // rest. (The constant goes first in each min and max so that the
  // compiler picks the processor's instruction, not a branch.) A
  // particle's contacts with those after it follow each other in the list,
  // so its velocity is held through them and written once (no other of
  // them touches it).
  const size_t total = m_contacts.size();
  for (size_t k = 0; k < total;) {
    const int32_t a = m_contacts[k].a;
    b2Vec2 va = m_velocity[size_t(a)];
    for (; k < total && m_contacts[k].a == a; ++k) {
      const Contact& c = m_contacts[k];
      b2Vec2& vb = m_velocity[size_t(c.b)];
      const float vn = b2Dot(vb - va, c.normal);
      if (!(vn < 0.0f)) continue;
      const float damping = std::max(std::min(0.5f, -quadratic * vn), linear * c.weight);
      const b2Vec2 f = (damping * vn) * c.normal;
      va += f;
      vb -= f;
    }
    m_velocity[size_t(a)] = va;
  }
}

void PhysicsParticleSystem::SolveElastic(float dt) {
  const float elasticStrength = kElasticStrength / dt;
  for (const Triad& t : m_triads) {
    const uint32_t flags = m_flags[size_t(t.a)] | m_flags[size_t(t.b)] | m_flags[size_t(t.c)];
    if (!(flags & kParticleElastic)) continue;
    b2Vec2& va = m_velocity[size_t(t.a)];
    b2Vec2& vb = m_velocity[size_t(t.b)];
    b2Vec2& vc = m_velocity[size_t(t.c)];
    b2Vec2 pa = m_position[size_t(t.a)] + dt * va;
    b2Vec2 pb = m_position[size_t(t.b)] + dt * vb;
    b2Vec2 pc = m_position[size_t(t.c)] + dt * vc;
    const b2Vec2 mid = (1.0f / 3.0f) * (pa + pb + pc);
    pa -= mid;
    pb -= mid;
    pc -= mid;
    // The rotation that best carries the rest shape onto the present one.
    b2Rot r;
    r.s = b2Cross(t.pa, pa) + b2Cross(t.pb, pb) + b2Cross(t.pc, pc);
    r.c = b2Dot(t.pa, pa) + b2Dot(t.pb, pb) + b2Dot(t.pc, pc);
    const float r2 = r.s * r.s + r.c * r.c;
    if (!(r2 > 0.0f) || !std::isfinite(r2)) continue;
    const float invR = 1.0f / std::sqrt(r2);
    r.s *= invR;
    r.c *= invR;
    const float strength = elasticStrength * t.strength;
    va += strength * (b2Mul(r, t.pa) - pa);
    vb += strength * (b2Mul(r, t.pb) - pb);
    vc += strength * (b2Mul(r, t.pc) - pc);
  }
}

void PhysicsParticleSystem::SolveSpring(float dt) {
  const float springStrength = kSpringStrength / dt;
  for (const Pair& p : m_pairs) {
    if (!((m_flags[size_t(p.a)] | m_flags[size_t(p.b)]) & kParticleSpring)) continue;
    b2Vec2& va = m_velocity[size_t(p.a)];
    b2Vec2& vb = m_velocity[size_t(p.b)];
    const b2Vec2 d = (m_position[size_t(p.b)] + dt * vb) - (m_position[size_t(p.a)] + dt * va);
    const float r1 = d.Length();
    if (!(r1 > b2_epsilon)) continue;
    const b2Vec2 f = (springStrength * p.strength * (p.distance - r1) / r1) * d;
    va -= f;
    vb += f;
  }
}

void PhysicsParticleSystem::LimitVelocity(float dt) {
  // No particle moves more than a diameter a step; a velocity that is not a
  // number (a script's doing) stops.
  const float critical = CriticalVelocity(dt);
  const float critical2 = critical * critical;
  for (b2Vec2& v : m_velocity) {
    const float v2 = b2Dot(v, v);
    if (!std::isfinite(v2)) {
      v.SetZero();
    } else if (v2 > critical2) {
      v *= std::sqrt(critical2 / v2);
    }
  }
}

// Ours: the water's pressure and the pushes of its neighbours and fixtures
// speed a particle up to at most the speed of water falling from the
// water's top above it to where it is (Torricelli's: the fastest the weight
// of the water over it drives it); faster ones (falling, thrown) are not
// sped up further. The solver's pressure is not bound by the water's
// weight: where a wave met a wall it squeezed the water against it and
// threw a jet up it, a block of water let go beside a wall threw drops to
// four times its height. Bound by the whole water's depth instead, a
// particle made into a pool on top of another was pushed off it as fast as
// the pool's depth allowed: a fountain of particles made a metre under the
// top of 60 m of water (radius 0.5) threw them at up to 44 m/s, 42 m over
// the top and out of the tank (over 10 m of water, 27 m/s); bound by the
// water over them, 7.5 and 6.9 m/s. In the same pass as LimitVelocity's
// cap, which comes first.
void PhysicsParticleSystem::LimitPushedSpeed(float dt) {
  if (m_speed0.size() != m_velocity.size() || m_pushBound2.size() != m_velocity.size()) {
    LimitVelocity(dt);
    return;
  }
  const float critical = CriticalVelocity(dt);
  const float critical2 = critical * critical;
  constexpr uint32_t kFree = kParticleWall | kParticleSpring | kParticleElastic | kParticlePowder | kParticleTensile;
  const size_t n = m_velocity.size();
  for (size_t i = 0; i < n; ++i) {
    b2Vec2& v = m_velocity[i];
    float v2 = b2Dot(v, v);
    if (!std::isfinite(v2)) {
      v.SetZero();
      continue;
    }
    if (v2 > critical2) {
      v *= std::sqrt(critical2 / v2);
      v2 = b2Dot(v, v);
    }
    if (m_flags[i] & kFree) continue;
    const float most = std::max(m_pushBound2[i], m_speed0[i]);
    if (!(v2 > most)) continue;
    const PhysicsParticleGroup* group = m_groupOf[i];
    if (group && (group->m_groupFlags & kParticleGroupRigid)) continue;
    v *= std::sqrt(most / v2);
  }
}

// The bound of LimitPushedSpeed: the water's top in columns a diameter wide
// across gravity (the highest particle with neighbours, as SurfaceBeside
// takes it, of those that take pressure), taken half a spacing over it (the
// water a particle stands for), and each particle's depth under the top of
// its own column, at most the water's depth; a particle over it, or in a
// column of drops alone, is half a spacing deep. The columns are found by
// hashing, so that particles strewn over any distance cost no more.
void PhysicsParticleSystem::MeasurePushBounds(const b2Vec2& gravity) {
  m_pushBound2.clear();
  const float g = gravity.Length();
  if (!(g > 0.0f) || !std::isfinite(g) || !(m_waterDepth > 0.0f)) return;
  const b2Vec2 up = (-1.0f / g) * gravity;
  const b2Vec2 side(up.y, -up.x);
  const float invWidth = 1.0f / (2.0f * m_radius);
  const size_t n = m_position.size();
  // Each particle's place across, in columns, kept in the bounds' buffer
  // until its bound replaces it.
  m_pushBound2.resize(n);
  float lowest = FLT_MAX, highest = -FLT_MAX;
  for (size_t i = 0; i < n; ++i) {
    const float across = b2Dot(m_position[i], side) * invWidth;
    m_pushBound2[i] = across;
    if (!std::isfinite(across)) continue;
    lowest = std::min(lowest, across);
    highest = std::max(highest, across);
  }
  if (!(lowest <= highest)) {
    m_pushBound2.clear();
    return;
  }
  // Columns from the lowest one's (a rounding may make one more than their
  // span): a table at least twice as long as the columns or the particles,
  // whichever are fewer, each column in its own place when they fit, else
  // hashed.
  const float first = std::floor(lowest);
  const double columns = double(std::floor(highest)) - double(first) + 2.0;
  size_t size = 16;
  while (double(size) < 2.0 * std::min(double(n), columns)) size *= 2;
  const bool direct = columns <= double(size);
  const size_t mask = size - 1;
  constexpr int64_t kEmpty = -1;
  m_columnTops.assign(size, ColumnTop{kEmpty, -FLT_MAX});
  m_columnOf.resize(n);
  constexpr uint32_t kNoPressure = kParticlePowder | kParticleTensile | kParticleWall;
  for (size_t i = 0; i < n; ++i) {
    const float across = m_pushBound2[i];
    if (!std::isfinite(across)) {
      m_columnOf[i] = -1;
      continue;
    }
    const int64_t column = int64_t(std::min(across - first, 1e18f));  // not below 0
    size_t k = (direct ? size_t(column) : size_t((uint64_t(column) * 0x9E3779B97F4A7C15ull) >> 32)) & mask;
    while (m_columnTops[k].column != column && m_columnTops[k].column != kEmpty) k = (k + 1) & mask;
    ColumnTop& c = m_columnTops[k];
    c.column = column;
    m_columnOf[i] = int32_t(k);
    if (!(m_flags[i] & kNoPressure) && m_weight[i] > kSurfaceWeight) c.top = std::max(c.top, b2Dot(m_position[i], up));
  }
  const float half = 0.5f * GetParticleStride();
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = m_columnOf[i];
    const float under = k >= 0 ? m_columnTops[size_t(k)].top - b2Dot(m_position[i], up) : 0.0f;
    m_pushBound2[i] = 2.0f * g * std::min((under > 0.0f ? under : 0.0f) + half, m_waterDepth);
  }
}

// A particle of another group about to pass between the two of a barrier
// pair within the next few steps takes the velocity the line has where it
// would cross; a force for the next step gives it back, so that momentum is
// kept while the particle stays on its side.
void PhysicsParticleSystem::SolveBarrier(float dt) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if ((m_flags[size_t(i)] & (kParticleBarrier | kParticleWall)) == (kParticleBarrier | kParticleWall)) {
      m_velocity[size_t(i)].SetZero();
    }
  }
  const float tmax = kBarrierCollisionTime * dt;
  const float mass = GetParticleMass();
  struct Visit {
    PhysicsParticleSystem* self;
    int32_t a, b;
    float tmax, mass, dt;
  } v{this, 0, 0, tmax, mass, dt};
  auto visit = [](void* context, int32_t c) {
    auto* x = static_cast<Visit*>(context);
    PhysicsParticleSystem* s = x->self;
    ++s->m_barrierVisits;
    const PhysicsParticleGroup* cg = s->m_groupOf[size_t(c)];
    if (cg == s->m_groupOf[size_t(x->a)] || cg == s->m_groupOf[size_t(x->b)] || c == x->a || c == x->b) return;
    const b2Vec2 pa = s->m_position[size_t(x->a)], pb = s->m_position[size_t(x->b)];
    const b2Vec2 va = s->m_velocity[size_t(x->a)], vb = s->m_velocity[size_t(x->b)];
    const b2Vec2 pba = pb - pa, vba = vb - va;
    const b2Vec2 pc = s->m_position[size_t(c)], vc = s->m_velocity[size_t(c)];
    const b2Vec2 pca = pc - pa, vca = vc - va;
    // When (1 - s) (pa + t va) + s (pb + t vb) = pc + t vc with s in 0..1,
    // c crosses the segment at time t.
    const float e2 = b2Cross(vba, vca);
    const float e1 = b2Cross(pba, vca) - b2Cross(pca, vba);
    const float e0 = b2Cross(pba, pca);
    auto along = [&](float t, float* sOut) {
      const b2Vec2 qba = pba + t * vba, qca = pca + t * vca;
      const float l2 = b2Dot(qba, qba);
      if (!(l2 > 0.0f)) return false;
      *sOut = b2Dot(qba, qca) / l2;
      return *sOut >= 0.0f && *sOut <= 1.0f;
    };
    float t = 0, sAt = 0;
    if (e2 == 0.0f) {
      if (e1 == 0.0f) return;
      t = -e0 / e1;
      if (!(t >= 0.0f && t < x->tmax) || !along(t, &sAt)) return;
    } else {
      const float det = e1 * e1 - 4.0f * e0 * e2;
      if (!(det >= 0.0f)) return;
      const float root = std::sqrt(det);
      float t1 = (-e1 - root) / (2.0f * e2), t2 = (-e1 + root) / (2.0f * e2);
      if (t1 > t2) std::swap(t1, t2);
      t = t1;
      if (!(t >= 0.0f && t < x->tmax && along(t, &sAt))) {
        t = t2;
        if (!(t >= 0.0f && t < x->tmax) || !along(t, &sAt)) return;
      }
    }
    const b2Vec2 dv = va + sAt * vba - vc;
    s->m_velocity[size_t(c)] += dv;
    s->m_force[size_t(c)] -= (x->mass / x->dt) * dv;
    s->m_hasForce = true;
  };
  for (const Pair& p : m_pairs) {
    if (!((m_flags[size_t(p.a)] | m_flags[size_t(p.b)]) & kParticleBarrier)) continue;
    const b2Vec2 pa = m_position[size_t(p.a)], pb = m_position[size_t(p.b)];
    // Grown by how far a particle, its speed capped, goes in one iteration:
    // one that would cross the line in this iteration is in the box, and
    // one further off is looked at in a later one, when it is nearer. (Grown
    // by all the time looked ahead, the boxes of a crowd of barrier pairs
    // held twenty times as many particles.)
    const float ahead = 2.0f * m_radius;
    b2AABB box;
    box.lowerBound = b2Min(pa, pb) - b2Vec2(ahead, ahead);
    box.upperBound = b2Max(pa, pb) + b2Vec2(ahead, ahead);
    v.a = p.a;
    v.b = p.b;
    // As a particle's neighbour search, a pair looks at a bounded number of
    // particles, however many crowd round it.
    ForEachInBox(box, visit, &v, kMaxContactsPerParticle);
  }
}

// The swept test: each particle's path this step, from where it stood on
// each fixture before the library's step to where its velocity takes it, is
// cast against the fixture; a particle that would cross stops just in front
// of it, and a dynamic body takes the momentum it lost.
void PhysicsParticleSystem::SolveCollision(b2World* world, float dt, bool firstIteration) {
  if (!world) return;
  const float diameter = 2.0f * m_radius;
  // Velocities are capped at a diameter a step: a box grown by two holds
  // every particle that can reach the fixture.
  const float reach = 2.0f * diameter;
  struct Visit {
    PhysicsParticleSystem* self;
    b2Body* body;
    b2Fixture* fixture;
    int32_t child;
    b2Transform xf, xf0;
    bool circle, first;
    float dt, mass;
  } v{this, nullptr, nullptr, 0, b2Transform(), b2Transform(), false, firstIteration, dt, GetParticleMass()};
  auto visit = [](void* context, int32_t index) {
    auto* c = static_cast<Visit*>(context);
    PhysicsParticleSystem* s = c->self;
    const size_t a = size_t(index);
    if (s->m_flags[a] & kParticleWall) return;
    const b2Vec2 ap = s->m_position[a], av = s->m_velocity[a];
    b2RayCastInput input;
    if (c->first) {
      // Where the particle stood on the body before the body moved.
      b2Vec2 p1 = b2MulT(c->xf0, ap);
      if (c->circle) {
        // A circle's turn does not carry the particle round with it.
        const b2Vec2 lc = c->body->GetLocalCenter();
        p1 = b2MulT(c->xf.q, b2Mul(c->xf0.q, p1 - lc)) + lc;
      }
      input.p1 = b2Mul(c->xf, p1);
    } else {
      input.p1 = ap;
    }
    input.p2 = ap + c->dt * av;
    input.maxFraction = 1.0f;
    b2RayCastOutput output;
    // Paths far beyond any room (a script's doing) are not cast: their sums
    // would overflow inside the library's test.
    constexpr float kFar = 1.0e18f;
    auto near = [](const b2Vec2& p) { return std::fabs(p.x) < kFar && std::fabs(p.y) < kFar; };
    if (!near(input.p1) || !near(input.p2) || !c->fixture->RayCast(&output, input, c->child)) return;
    const b2Vec2 p = (1.0f - output.fraction) * input.p1 + output.fraction * input.p2 + kLinearSlop * output.normal;
    const b2Vec2 nv = (1.0f / c->dt) * (p - ap);
    s->m_velocity[a] = nv;
    PushBody(c->body, c->mass * (av - nv), p);
  };
  size_t k = 0;
  for (b2Body* body = world->GetBodyList(); body; body = body->GetNext(), ++k) {
    if (!body->IsEnabled()) continue;
    v.body = body;
    v.xf = body->GetTransform();
    v.xf0 = k < m_bodyXf0.size() ? m_bodyXf0[k] : v.xf;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
      if (f->IsSensor()) continue;
      v.fixture = f;
      const b2Shape* shape = f->GetShape();
      v.circle = shape->GetType() == b2Shape::e_circle;
      for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
        v.child = child;
        b2AABB box, before;
        shape->ComputeAABB(&box, v.xf, child);
        shape->ComputeAABB(&before, v.xf0, child);
        box.Combine(before);
        box.lowerBound -= b2Vec2(reach, reach);
        box.upperBound += b2Vec2(reach, reach);
        ForEachInBox(box, visit, &v);
      }
    }
  }
}

void PhysicsParticleSystem::SolveRigidVelocities() {
  for (auto& owned : m_groups) {
    PhysicsParticleGroup* g = owned.get();
    if (!(g->m_groupFlags & kParticleGroupRigid) || g->m_count == 0) continue;
    const b2Vec2 c = g->GetCenter();
    const b2Vec2 lv = g->GetLinearVelocity();
    const float w = g->GetAngularVelocity();
    for (int32_t k = 0; k < g->m_count; ++k) {
      const size_t i = size_t(g->m_first + k);
      m_velocity[i] = lv + b2Cross(w, m_position[i] - c);
    }
  }
}

void PhysicsParticleSystem::Integrate(float dt) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    const PhysicsParticleGroup* g = m_groupOf[size_t(i)];
    if (g && (g->m_groupFlags & kParticleGroupRigid) && int32_t(g->m_rigidLocal.size()) == g->m_count) continue;
    if (m_flags[size_t(i)] & kParticleWall) {
      m_velocity[size_t(i)].SetZero();
      continue;
    }
    m_position[size_t(i)] += dt * m_velocity[size_t(i)];
  }
  // Rigid groups turn about their centre and move with it, their particles
  // kept where the group's frame puts them.
  for (auto& owned : m_groups) {
    PhysicsParticleGroup* g = owned.get();
    if (!(g->m_groupFlags & kParticleGroupRigid) || g->m_count == 0) continue;
    if (int32_t(g->m_rigidLocal.size()) != g->m_count) continue;
    const b2Vec2 c = g->GetCenter();
    const b2Vec2 lv = g->GetLinearVelocity();
    const float w = g->GetAngularVelocity();
    const float turn = w * dt;
    g->m_position = c + dt * lv + Rotate(turn, g->m_position - c);
    g->m_angle += turn;
    const b2Rot q(g->m_angle);
    for (int32_t k = 0; k < g->m_count; ++k) {
      const size_t i = size_t(g->m_first + k);
      m_position[i] = g->m_position + b2Mul(q, g->m_rigidLocal[size_t(k)]);
    }
  }
}

// A rigid group moves as one, so the swept test of its particles alone does
// not keep it out of a fixture: the deepest particle inside one moves the
// whole group out.
void PhysicsParticleSystem::PushRigidGroupsOut(b2World* world) {
  if (!world) return;
  const float radius = m_radius;
  struct Visit {
    PhysicsParticleSystem* self;
    const b2Shape* shape;
    int32_t child;
    b2Transform xf;
    float radius;
  } v{this, nullptr, 0, b2Transform(), radius};
  auto visit = [](void* context, int32_t index) {
    auto* c = static_cast<Visit*>(context);
    PhysicsParticleSystem* s = c->self;
    PhysicsParticleGroup* g = s->m_groupOf[size_t(index)];
    if (!g || !(g->m_groupFlags & kParticleGroupRigid)) return;
    float dist;
    b2Vec2 n;
    if (!ShapeDistance(c->shape, c->child, c->xf, s->m_position[size_t(index)], &dist, &n) || !(dist < c->radius)) {
      return;
    }
    const b2Vec2 push = (c->radius - dist) * n;
    if (push.LengthSquared() > g->m_push.LengthSquared()) g->m_push = push;
  };
  // Made again where the particles stand: the neighbour pairs are then
  // searched again too.
  BuildProxies();
  m_searchStale = true;
  for (b2Body* body = world->GetBodyList(); body; body = body->GetNext()) {
    if (!body->IsEnabled() || body->GetType() == b2_dynamicBody) continue;
    v.xf = body->GetTransform();
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
      if (f->IsSensor() || Physics_IsChainTwin(f)) continue;
      v.shape = f->GetShape();
      for (int32_t child = 0; child < v.shape->GetChildCount(); ++child) {
        v.child = child;
        b2AABB box;
        v.shape->ComputeAABB(&box, v.xf, child);
        box.lowerBound -= b2Vec2(radius, radius);
        box.upperBound += b2Vec2(radius, radius);
        ForEachInBox(box, visit, &v);
      }
    }
  }
  for (auto& owned : m_groups) {
    PhysicsParticleGroup* g = owned.get();
    if (g->m_push.x == 0.0f && g->m_push.y == 0.0f) continue;
    g->m_position += g->m_push;
    // Its speed into the fixture goes too: kept, gravity added to it at
    // every iteration while the push held the group where it was, and it
    // never came to rest.
    const b2Vec2 n = (1.0f / g->m_push.Length()) * g->m_push;
    for (int32_t k = 0; k < g->m_count; ++k) {
      const size_t i = size_t(g->m_first + k);
      m_position[i] += g->m_push;
      const float into = b2Dot(m_velocity[i], n);
      if (into < 0.0f) m_velocity[i] -= into * n;
    }
    g->m_push.SetZero();
  }
}

// A particle deeper than kDeepInside of a radius inside a dynamic body's
// fixture did not come in through its surface (the body was made or put in
// the water): it moves out to the surface by the nearest way, keeping no
// speed into the body, instead of being pushed out by pressure over the
// iterations it takes, which threw it out at tens of metres a second.
bool PhysicsParticleSystem::MoveOutOfDynamicBodies(b2World* world) {
  if (!world) return false;
  const float depth = kDeepInside * m_radius;
  struct Visit {
    PhysicsParticleSystem* self;
    const b2Body* body;
    const b2Shape* shape;
    int32_t child;
    b2Transform xf;
    float depth;
    bool moved;
  } v{this, nullptr, nullptr, 0, b2Transform(), depth, false};
  auto visit = [](void* context, int32_t index) {
    auto* c = static_cast<Visit*>(context);
    PhysicsParticleSystem* s = c->self;
    const size_t i = size_t(index);
    if (s->m_flags[i] & (kParticleWall | kParticleZombie)) return;
    b2Vec2& p = s->m_position[i];
    float dist;
    b2Vec2 n;
    if (!ShapeDistance(c->shape, c->child, c->xf, p, &dist, &n) || !(dist < -c->depth)) return;
    p -= (dist - kLinearSlop) * n;
    b2Vec2& vel = s->m_velocity[i];
    const float into = b2Dot(vel - c->body->GetLinearVelocityFromWorldPoint(p), n);
    if (into < 0.0f) vel -= into * n;
    c->moved = true;
  };
  for (b2Body* body = world->GetBodyList(); body; body = body->GetNext()) {
    if (!body->IsEnabled() || body->GetType() != b2_dynamicBody) continue;
    v.body = body;
    v.xf = body->GetTransform();
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
      if (f->IsSensor()) continue;
      v.shape = f->GetShape();
      if (v.shape->GetType() != b2Shape::e_circle && v.shape->GetType() != b2Shape::e_polygon) continue;
      for (int32_t child = 0; child < v.shape->GetChildCount(); ++child) {
        v.child = child;
        b2AABB box;
        v.shape->ComputeAABB(&box, v.xf, child);
        ForEachInBox(box, visit, &v);
      }
    }
  }
  return v.moved;
}

void PhysicsParticleSystem::BeforeWorldStep(b2World* world) {
  m_bodyXf0.clear();
  m_bodyV0.clear();
  if (!world || GetCount() == 0) return;
  for (b2Body* body = world->GetBodyList(); body; body = body->GetNext()) {
    m_bodyXf0.push_back(body->GetTransform());
    m_bodyV0.push_back(BodyVelocity{body->GetLinearVelocity(), body->GetAngularVelocity()});
  }
}

void PhysicsParticleSystem::Step(b2World* world, float dt, int64_t budget) {
  m_stepWork = 0;
  // The water drawn since the last step moves from its lattice now, and the
  // particles removed take their indices.
  EndSharedLattice();
  RemoveZombies();
  if (!(dt > 0.0f) || GetCount() == 0) return;
  // Rigid groups take their shape as it stands when it changed.
  for (auto& owned : m_groups) {
    PhysicsParticleGroup* g = owned.get();
    if (!(g->m_groupFlags & kParticleGroupRigid) || int32_t(g->m_rigidLocal.size()) == g->m_count) continue;
    g->m_rigidLocal.resize(size_t(g->m_count));
    const b2Rot q(g->m_angle);
    for (int32_t k = 0; k < g->m_count; ++k) {
      g->m_rigidLocal[size_t(k)] = b2MulT(q, m_position[size_t(g->m_first + k)] - g->m_position);
    }
  }
  const b2Vec2 gravity = world ? m_gravityScale * world->GetGravity() : b2Vec2(0.0f, 0.0f);
  // Iterations enough that a particle falls less than a share of its radius
  // in one, as the library recommends, within its cap; more while the water
  // is deep.
  const float g = gravity.Length();
  int32_t iterations = 1;
  if (std::isfinite(g) && g > 0.0f) {
    const float wanted = std::ceil(std::sqrt(g / (kRadiusThreshold * m_radius)) * dt);
    iterations = wanted >= float(kMaxParticleIterations) ? kMaxParticleIterations : std::max(1, int32_t(wanted));
  }
  // Deep water: past kLeastStiffIterations, fewer iterations than its depth
  // asks, down to half, each with its pressure stiffer by the square of the
  // share they fall short by (ParticleTuning, kMaxPressureScale, says why).
  m_pressureScale = 1.0f;
  if (m_depthIterations > iterations) {
    const int32_t asked = m_depthIterations;
    const int32_t stiff = int32_t(std::ceil(double(asked) / std::sqrt(double(kMaxPressureScale))));
    iterations = std::max(iterations, std::min(asked, std::max(kLeastStiffIterations, stiff)));
    const float share = float(asked) / float(iterations);
    m_pressureScale = share * share;
  }
  // The first iteration's neighbours are found before the iterations are
  // counted: they are held to the budget by that iteration's own work, not
  // only by the last step's (the first step after a script made 262,144
  // particles at one spot made two iterations of 4.5 million units each).
  auto search = [&] {
    SearchNeighbours();
    FindBodyContacts(world);
  };
  search();
  if (MoveOutOfDynamicBodies(world)) search();
  const uint32_t all0 = AllFlags();
  const int64_t firstWork = int64_t(GetCount()) + int64_t(m_contacts.size()) + int64_t(m_bodyContacts.size()) +
                            ((all0 & (kParticleSpring | kParticleBarrier)) ? int64_t(m_pairs.size()) : 0) +
                            ((all0 & kParticleElastic) ? int64_t(m_triads.size()) : 0);
  const int64_t perIteration = std::max(m_iterationWork, firstWork);
  if (perIteration > 0) iterations = int32_t(std::max<int64_t>(1, std::min<int64_t>(iterations, budget / perIteration)));
  m_lastIterations = iterations;
  NoteBodies(world, dt);
  const float subDt = dt / float(iterations);
  // The flags change within the step only where reactive particles spend
  // theirs.
  uint32_t all = all0;
  for (int32_t iteration = 0; iteration < iterations; ++iteration) {
    const uint32_t allGroups = AllGroupFlags();
    if (iteration > 0) search();
    ComputeWeight();
    if (iteration == 0) MeasurePushBounds(gravity);
    m_accumulation.resize(size_t(GetCount()));
    ComputeDepth();
    if (all & kParticleReactive) {
      ConnectReactive();
      all = AllFlags();
    }
    if (m_hasForce) SolveForce(subDt);
    if (all & kParticleViscous) SolveViscous();
    if (all & kParticleRepulsive) SolveRepulsive(subDt);
    if (all & kParticlePowder) SolvePowder(subDt);
    if (all & kParticleTensile) SolveTensile(subDt);
    if (allGroups & kParticleGroupSolid) SolveSolid(subDt);
    if (all & kParticleColourMixing) SolveColourMixing();
    const b2Vec2 dv = subDt * gravity;
    const b2Vec2 fall = dv.IsValid() ? dv : b2Vec2(0.0f, 0.0f);
    if (m_waterDepth > 0.0f) {
      // Each particle's speed before the pushes, for LimitPushedSpeed.
      m_speed0.resize(m_velocity.size());
      for (size_t i = 0; i < m_velocity.size(); ++i) {
        m_velocity[i] += fall;
        m_speed0[i] = b2Dot(m_velocity[i], m_velocity[i]);
      }
    } else {
      for (b2Vec2& v : m_velocity) v += fall;
    }
    if (all & kParticleStaticPressure) SolveStaticPressure(subDt);
    SolvePressure(subDt);
    SolveDamping(subDt);
    if (all & kParticlePowder) SolvePowderFriction(subDt);
    if (all & kParticleElastic) SolveElastic(subDt);
    if (all & kParticleSpring) SolveSpring(subDt);
    if (m_waterDepth > 0.0f) {
      LimitPushedSpeed(subDt);
    } else {
      LimitVelocity(subDt);
    }
    if (allGroups & kParticleGroupRigid) SolveRigidVelocities();
    m_barrierVisits = 0;
    if (all & kParticleBarrier) SolveBarrier(subDt);
    SolveCollision(world, subDt, iteration == 0);
    Integrate(subDt);
    if (allGroups & kParticleGroupRigid) PushRigidGroupsOut(world);
    m_iterationWork = int64_t(GetCount()) + int64_t(m_contacts.size()) + int64_t(m_bodyContacts.size()) +
                      ((all & (kParticleSpring | kParticleBarrier)) ? int64_t(m_pairs.size()) : 0) +
                      ((all & kParticleElastic) ? int64_t(m_triads.size()) : 0) + m_barrierVisits;
    m_stepWork += m_iterationWork;
  }
  if (!m_floaters.empty()) m_proxyDrift = ProxyDrift();
  Buoy(world, dt);
  m_depthIterations = IterationsForDepth(dt, gravity);
}

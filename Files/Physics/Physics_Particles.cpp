// The particle system of a physics world: buffers, groups, deferred removal
// and the step (see Physics_Particles.h for what it simulates).
#include "Physics/Physics_Particles.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Physics_Particles {
namespace {

// Neighbours closer than the stride are moved apart by this fraction of
// the difference in one step; a particle with more than kMaxShare pairs
// takes its corrections scaled down to that many.
constexpr float kSeparation = 0.5f;
constexpr float kMaxShare = 2.0f;
constexpr int32_t kSeparationPasses = 4;
// The most lattice points one group fill looks at.
constexpr double kMaxLatticePoints = double(1 << 24);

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
// inside, so a point on it leaves along the edge's normal.
void SegmentDistance(const b2Vec2& p, const b2Vec2& a, const b2Vec2& b, float* dist, b2Vec2* normal) {
  const b2Vec2 q = ClosestOnSegment(p, a, b);
  const b2Vec2 d = p - q;
  const float len = d.Length();
  if (len > b2_epsilon) {
    *normal = (1.0f / len) * d;
  } else {
    b2Vec2 n(b.y - a.y, a.x - b.x);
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

}  // namespace
}  // namespace Physics_Particles

using namespace Physics_Particles;

// ---------------------------------------------------------------------------
// Groups

void PhysicsParticleGroup::SetGroupFlags(uint32_t flags) {
  if ((flags ^ m_groupFlags) & kParticleGroupRigid) m_rigidLocal.clear();
  m_groupFlags = flags;
}

float PhysicsParticleGroup::GetMass() const { return float(m_count) * m_system->GetParticleMass(); }

b2Vec2 PhysicsParticleGroup::GetCenter() const {
  if (m_count <= 0) return b2Vec2(0.0f, 0.0f);
  b2Vec2 sum(0.0f, 0.0f);
  const b2Vec2* p = m_system->GetPositions() + m_first;
  for (int32_t i = 0; i < m_count; ++i) sum += p[i];
  return (1.0f / float(m_count)) * sum;
}

b2Vec2 PhysicsParticleGroup::GetLinearVelocity() const {
  if (m_count <= 0) return b2Vec2(0.0f, 0.0f);
  b2Vec2 sum(0.0f, 0.0f);
  const b2Vec2* v = m_system->GetVelocities() + m_first;
  for (int32_t i = 0; i < m_count; ++i) sum += v[i];
  return (1.0f / float(m_count)) * sum;
}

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
  if (std::isfinite(radius) && radius > 0.0f) m_radius = radius;
}
void PhysicsParticleSystem::SetDensity(float density) {
  if (std::isfinite(density)) m_density = density;
}
void PhysicsParticleSystem::SetDamping(float damping) {
  if (std::isfinite(damping)) m_damping = damping;
}
void PhysicsParticleSystem::SetGravityScale(float scale) {
  if (std::isfinite(scale)) m_gravityScale = scale;
}
float PhysicsParticleSystem::GetParticleMass() const {
  const float stride = GetParticleStride();
  return m_density * stride * stride;
}

void PhysicsParticleSystem::SetFlags(int32_t index, uint32_t flags) {
  if (index >= 0 && index < GetCount()) m_flags[size_t(index)] = flags;
}

bool PhysicsParticleSystem::Full() const {
  const int32_t count = GetCount();
  return count >= kCeiling || (m_maxCount > 0 && count >= m_maxCount);
}

int32_t PhysicsParticleSystem::Append(const ParticleDef& def, PhysicsParticleGroup* group) {
  if (Full()) return -1;
  m_flags.push_back(def.flags);
  m_position.push_back(def.position);
  m_velocity.push_back(def.velocity);
  m_colour.push_back(def.colour);
  m_category.push_back(def.category);
  m_groupOf.push_back(group);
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

// ---------------------------------------------------------------------------
// Groups: creation, joining, removal

PhysicsParticleGroup* PhysicsParticleSystem::CreateParticleGroup(const ParticleGroupDef& def) {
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
  for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
    b2AABB box;
    shape->ComputeAABB(&box, identity, child);
    if (!box.IsValid()) continue;
    const double x0 = std::floor(double(box.lowerBound.x) / stride) * stride;
    const double y0 = std::floor(double(box.lowerBound.y) / stride) * stride;
    const double cols = std::ceil((double(box.upperBound.x) - x0) / stride);
    const double rows = std::ceil((double(box.upperBound.y) - y0) / stride);
    if (!(cols * rows <= kMaxLatticePoints)) continue;  // also NaN: nothing is filled
    for (int32_t r = 0; r < int32_t(rows); ++r) {
      const float y = float(y0 + double(r) * stride);
      if (!(y < box.upperBound.y)) break;
      for (int32_t c = 0; c < int32_t(cols); ++c) {
        const b2Vec2 local(float(x0 + double(c) * stride), y);
        if (!(local.x < box.upperBound.x)) break;
        if (!shape->TestPoint(identity, local)) continue;
        ParticleDef p;
        p.flags = def.flags;
        p.position = b2Mul(frame, local);
        p.velocity = def.linearVelocity + b2Cross(def.angularVelocity, p.position - def.position);
        p.colour = def.colour;
        p.category = def.category;
        if (Append(p, g) < 0) return g;
        ++g->m_count;
      }
    }
  }
  return g;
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
  for (size_t i = 0; i < n; ++i) {
    if (m_flags[i] & kParticleZombie) {
      any = true;
      if (PhysicsParticleGroup* g = m_groupOf[i]) g->m_rigidLocal.clear();
      continue;
    }
    if (out != i) {
      m_flags[out] = m_flags[i];
      m_position[out] = m_position[i];
      m_velocity[out] = m_velocity[i];
      m_colour[out] = m_colour[i];
      m_category[out] = m_category[i];
      m_groupOf[out] = m_groupOf[i];
    }
    ++out;
  }
  if (any) {
    m_flags.resize(out);
    m_position.resize(out);
    m_velocity.resize(out);
    m_colour.resize(out);
    m_category.resize(out);
    m_groupOf.resize(out);
    RecomputeRanges();
  }
  // Emptied groups that destroy automatically go now; the owner hears of
  // each before it is freed.
  for (size_t i = 0; i < m_groups.size();) {
    PhysicsParticleGroup* g = m_groups[i].get();
    if (g->m_count == 0 && g->m_destroyAutomatically) {
      if (m_groupGone) m_groupGone(m_groupGoneContext, g);
      m_groups.erase(m_groups.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------
// The step

uint64_t PhysicsParticleSystem::CellKey(const b2Vec2& p) const {
  const float inv = 1.0f / (2.0f * m_radius);
  return Key(CellOf(p.x * inv), CellOf(p.y * inv));
}

void PhysicsParticleSystem::BuildProxies() {
  const int32_t n = GetCount();
  m_proxies.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) m_proxies[size_t(i)] = Proxy{CellKey(m_position[size_t(i)]), i};
  std::sort(m_proxies.begin(), m_proxies.end(),
            [](const Proxy& a, const Proxy& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); });
}

void PhysicsParticleSystem::FindContacts() {
  m_contacts.clear();
  const float diameter = 2.0f * m_radius;
  const float d2 = diameter * diameter;
  const float invDiameter = 1.0f / diameter;
  const size_t n = m_proxies.size();
  auto test = [&](int32_t a, int32_t b) {
    const uint32_t fa = m_flags[size_t(a)], fb = m_flags[size_t(b)];
    if ((fa & kParticleWall) && (fb & kParticleWall)) return;
    const b2Vec2 d = m_position[size_t(b)] - m_position[size_t(a)];
    const float l2 = b2Dot(d, d);
    if (!(l2 < d2)) return;
    const float len = std::sqrt(l2);
    const b2Vec2 normal = len > b2_epsilon ? (1.0f / len) * d : b2Vec2(0.0f, 1.0f);
    m_contacts.push_back(Contact{a, b, 1.0f - len * invDiameter, normal});
  };
  size_t below = 0;  // the first proxy of the row below that may neighbour
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = m_proxies[i].key;
    const uint32_t cx = uint32_t(key), cy = uint32_t(key >> 32);
    // The same cell and the next one on its row.
    const uint64_t rowEnd = (uint64_t(cy) << 32) | uint64_t(cx + 1);
    for (size_t j = i + 1; j < n && m_proxies[j].key <= rowEnd; ++j) test(m_proxies[i].index, m_proxies[j].index);
    // The three cells of the row below.
    const uint64_t lo = (uint64_t(cy + 1) << 32) | uint64_t(cx - 1);
    const uint64_t hi = (uint64_t(cy + 1) << 32) | uint64_t(cx + 1);
    while (below < n && m_proxies[below].key < lo) ++below;
    for (size_t j = below; j < n && m_proxies[j].key <= hi; ++j) test(m_proxies[i].index, m_proxies[j].index);
  }
}

// How a particle takes a push between neighbours: a wall particle or one of
// a rigid group not at all (its partner takes the whole push), others half.
float PhysicsParticleSystem::Mobility(int32_t i) const {
  if (m_flags[size_t(i)] & kParticleWall) return 0.0f;
  const PhysicsParticleGroup* g = m_groupOf[size_t(i)];
  return g && (g->m_groupFlags & kParticleGroupRigid) ? 0.0f : 1.0f;
}

void PhysicsParticleSystem::SolveSeparation() {
  const int32_t n = GetCount();
  // Particles rest a stride apart, as groups are filled.
  const float stride = GetParticleStride();
  for (int32_t pass = 0; pass < kSeparationPasses; ++pass) {
    m_correction.assign(size_t(n), b2Vec2(0.0f, 0.0f));
    m_weight.assign(size_t(n), 0.0f);
    for (const Contact& c : m_contacts) {
      const float ma = Mobility(c.a), mb = Mobility(c.b);
      if (ma + mb == 0.0f) continue;
      const b2Vec2 d = m_position[size_t(c.b)] - m_position[size_t(c.a)];
      const float l2 = b2Dot(d, d);
      if (!(l2 < stride * stride)) continue;
      const float distance = std::sqrt(l2);
      const b2Vec2 normal = distance > b2_epsilon ? (1.0f / distance) * d : c.normal;
      // The pairs of a particle are solved together: each takes a part of
      // its overlap, and a crowded particle's sum is scaled down.
      const float overlap = (stride - distance) * kSeparation;
      m_correction[size_t(c.a)] -= (overlap * ma / (ma + mb)) * normal;
      m_correction[size_t(c.b)] += (overlap * mb / (ma + mb)) * normal;
      m_weight[size_t(c.a)] += 1.0f;
      m_weight[size_t(c.b)] += 1.0f;
    }
    for (int32_t i = 0; i < n; ++i) {
      const float k = m_weight[size_t(i)];
      if (k > 0.0f) m_position[size_t(i)] += (k > kMaxShare ? kMaxShare / k : 1.0f) * m_correction[size_t(i)];
    }
  }
}

void PhysicsParticleSystem::SolveDamping() {
  // Velocities of rigid groups' particles change here too: the group takes
  // their mean motion at the next step, so water moves a rigid group.
  for (const Contact& c : m_contacts) {
    const float ma = (m_flags[size_t(c.a)] & kParticleWall) ? 0.0f : 1.0f;
    const float mb = (m_flags[size_t(c.b)] & kParticleWall) ? 0.0f : 1.0f;
    if (ma + mb == 0.0f) continue;
    b2Vec2& va = m_velocity[size_t(c.a)];
    b2Vec2& vb = m_velocity[size_t(c.b)];
    const float vn = b2Dot(vb - va, c.normal);
    if (!(vn < 0.0f)) continue;
    // Shares that add up to 1: at most the whole approach is taken away.
    float damping = m_damping * c.weight;
    damping = damping < 0.0f ? 0.0f : (damping > 1.0f ? 1.0f : damping);
    const b2Vec2 f = (damping * vn) * c.normal;
    va += (ma / (ma + mb)) * f;
    vb -= (mb / (ma + mb)) * f;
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

void PhysicsParticleSystem::ForEachInBox(const b2AABB& box, void (*visit)(void*, int32_t), void* context) const {
  const float inv = 1.0f / (2.0f * m_radius);
  const int32_t x0 = CellOf(box.lowerBound.x * inv), x1 = CellOf(box.upperBound.x * inv);
  const int32_t y0 = CellOf(box.lowerBound.y * inv), y1 = CellOf(box.upperBound.y * inv);
  if (int64_t(y1) - y0 > int64_t(m_proxies.size())) {
    // Taller than there are particles: walk them all instead of the rows.
    for (const Proxy& p : m_proxies) {
      const uint32_t cx = uint32_t(p.key) ^ 0x80000000u, cy = uint32_t(p.key >> 32) ^ 0x80000000u;
      if (int32_t(cx) >= x0 && int32_t(cx) <= x1 && int32_t(cy) >= y0 && int32_t(cy) <= y1) visit(context, p.index);
    }
    return;
  }
  for (int32_t y = y0; y <= y1; ++y) {
    const uint64_t lo = Key(x0, y), hi = Key(x1, y);
    auto it = std::lower_bound(m_proxies.begin(), m_proxies.end(), lo,
                               [](const Proxy& p, uint64_t k) { return p.key < k; });
    for (; it != m_proxies.end() && it->key <= hi; ++it) visit(context, it->index);
  }
}

void PhysicsParticleSystem::CollideWithBodies(b2World* world) {
  const float radius = m_radius;
  const float mass = GetParticleMass();
  // The proxies hold the positions before the separation, which moves a
  // particle by at most a diameter: boxes grow by that too.
  const float reach = 3.0f * radius;
  struct Visit {
    PhysicsParticleSystem* self;
    b2Body* body;
    const b2Shape* shape;
    int32_t child;
    b2Transform xf;
    float radius, mass;
  } v{this, nullptr, nullptr, 0, b2Transform(), radius, mass};
  auto visit = [](void* context, int32_t index) {
    auto* c = static_cast<Visit*>(context);
    PhysicsParticleSystem* s = c->self;
    const size_t i = size_t(index);
    if (s->m_flags[i] & kParticleWall) return;
    float dist;
    b2Vec2 n;
    if (!ShapeDistance(c->shape, c->child, c->xf, s->m_position[i], &dist, &n) || !(dist < c->radius)) return;
    const b2Vec2 push = (c->radius - dist) * n;
    PhysicsParticleGroup* g = s->m_groupOf[i];
    if (g && (g->m_groupFlags & kParticleGroupRigid)) {
      if (push.LengthSquared() > g->m_push.LengthSquared()) g->m_push = push;
    } else {
      s->m_position[i] += push;
    }
    const b2Vec2 p = s->m_position[i];
    const float vn = b2Dot(s->m_velocity[i] - c->body->GetLinearVelocityFromWorldPoint(p), n);
    if (vn < 0.0f) {
      s->m_velocity[i] -= vn * n;
      if (c->body->GetType() == b2_dynamicBody) c->body->ApplyLinearImpulse((c->mass * vn) * n, p, true);
    }
  };
  for (b2Body* body = world->GetBodyList(); body; body = body->GetNext()) {
    if (!body->IsEnabled()) continue;
    v.body = body;
    v.xf = body->GetTransform();
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
      if (f->IsSensor()) continue;
      v.shape = f->GetShape();
      for (int32_t child = 0; child < v.shape->GetChildCount(); ++child) {
        v.child = child;
        b2AABB box;
        v.shape->ComputeAABB(&box, v.xf, child);
        box.lowerBound -= b2Vec2(reach, reach);
        box.upperBound += b2Vec2(reach, reach);
        ForEachInBox(box, visit, &v);
      }
    }
  }
  for (auto& owned : m_groups) {
    PhysicsParticleGroup* g = owned.get();
    if (g->m_push.x == 0.0f && g->m_push.y == 0.0f) continue;
    g->m_position += g->m_push;
    for (int32_t k = 0; k < g->m_count; ++k) m_position[size_t(g->m_first + k)] += g->m_push;
    g->m_push.SetZero();
  }
}

void PhysicsParticleSystem::Step(b2World* world, float dt) {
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
  if (world) {
    const b2Vec2 gravity = (dt * m_gravityScale) * world->GetGravity();
    for (int32_t i = 0; i < GetCount(); ++i) {
      if (!(m_flags[size_t(i)] & kParticleWall)) m_velocity[size_t(i)] += gravity;
    }
  }
  SolveRigidVelocities();
  m_previous = m_position;
  Integrate(dt);
  // Where the particles went: neighbours apart, fixtures left; the
  // velocity is then what the step moved each free particle.
  BuildProxies();
  FindContacts();
  SolveSeparation();
  if (world) CollideWithBodies(world);
  const float invDt = 1.0f / dt;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (Mobility(i) == 0.0f) continue;
    m_velocity[size_t(i)] = invDt * (m_position[size_t(i)] - m_previous[size_t(i)]);
  }
  SolveDamping();
}

// The physics adapter: every call into Box2D 2.4.1 is made here, but for the
// particle layer's shape tests, ray casts and body impulses
// (Physics_Particles.cpp).
//
// Sections:
//   Checks        what the library asserts on, tested before each call
//   Records       the world, the physics object, the joint record, fixture data
//   Filter        32-bit categories and masks through a contact filter
//   Contacts      the listener, the contact stack with its pair index, queries
//   World         creation, copy, gravity, destruction, the frame's step
//   Bodies        binding, categories, body operations, destruction
//   Joints        the creators, the joint table, values by code
//   Drawing       the library's debug pass and one body's drawing
//
// Debian builds the library with its assertions on, and a failed assertion
// aborts the process; scripts and data files must never do that. So before
// each call whatever the library asserts that a script or a data file can
// break (a locked world, finite values, non-negative dampings and densities,
// a polygon hull of 3 or more points, chain spacing, lower <= upper limits,
// two distinct bodies of one world, ...) is checked here first, never by
// calling library code that itself asserts (a body's mass is summed again
// in double); a failed check goes to Physics_AssertHandler with the
// expression and the call is skipped or, for a polygon, replaced by the
// library's own fallback (a box of 1 metre). A shape or mass single
// precision cannot hold (a shape far from its body's origin collapses, a
// mass overflows) is refused with kPhysicsBindOutOfRange for the built-in
// to report.
//
// The library's filter holds 16-bit categories; the engine uses 32: each
// fixture's user data holds {category, mask, group} and the world's contact
// filter applies the rule on them. Chains are one-sided in this library: a
// chain fixture is a forward and a reversed chain bound as one fixture (one
// id, one contact record). Joints keep their frequency and damping ratio and
// give the library stiffness and damping.
#include <box2d/box2d.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Runtime.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Primitive.h"
#include "Hash/ChainedHash.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Physics/Physics_Fixture.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

// ---------------------------------------------------------------------------
// Records

// Named (not anonymous): the world record holds these types.
namespace Physics_Box2D {

constexpr float kPi = 3.1415927f;
constexpr int32_t kCategorySlots = 32;
constexpr int32_t kMaxManifolds = 8;

// What each library fixture carries: the engine's filter, and for the two
// halves of a chain the fixture that stands for both (the forward one).
struct FixtureData {
  uint32_t category = 0;
  uint32_t mask = 0;
  int16_t group = 0;
  b2Fixture* primary = nullptr;  // itself, or the forward half of a chain
  b2Fixture* twin = nullptr;     // the reversed half of a chain, or null
};

FixtureData* DataOf(const b2Fixture* f) {
  return reinterpret_cast<FixtureData*>(const_cast<b2Fixture*>(f)->GetUserData().pointer);
}
b2Fixture* PrimaryOf(b2Fixture* f) {
  FixtureData* d = f ? DataOf(f) : nullptr;
  return d && d->primary ? d->primary : f;
}
CInstance* InstanceOf(const b2Body* b) {
  return b ? reinterpret_cast<CInstance*>(const_cast<b2Body*>(b)->GetUserData().pointer) : nullptr;
}

struct WorldManifoldRecord {
  b2Vec2 normal;
  b2Vec2 points[2];
};

// One fixture pair's reports of a frame, one per solved sub-step, up to 8.
struct ContactEntry {
  int32_t manifoldCount = 0;
  b2Fixture* fixtureA = nullptr;
  b2Fixture* fixtureB = nullptr;
  b2Manifold manifolds[kMaxManifolds];
  WorldManifoldRecord world[kMaxManifolds];
};

struct PairKey {
  const void* a;
  const void* b;
  bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};
struct PairHash {
  size_t operator()(const PairKey& k) const {
    const uint64_t x = reinterpret_cast<uintptr_t>(k.a) * 0x9E3779B97F4A7C15ull;
    const uint64_t y = reinterpret_cast<uintptr_t>(k.b) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>((x ^ (y >> 7) ^ (y << 13)) >> 3);
  }
};
PairKey KeyOf(const b2Fixture* a, const b2Fixture* b) {
  return a < b ? PairKey{a, b} : PairKey{b, a};
}

class RunnerContactListener;
class RunnerContactFilter;
class PhysicsDebugRender;

}  // namespace Physics_Box2D

using namespace Physics_Box2D;

class CPhysicsWorld {
 public:
  std::vector<ContactEntry> contacts;  // the stack: pushed during the step, popped after it
  std::unordered_map<PairKey, int32_t, PairHash> contactIndex;  // fixture pair -> stack index
  ContactEntry currentEntry;
  ContactEntry* current = nullptr;  // the entry whose Collision events run
  b2World* world = nullptr;
  PhysicsDebugRender* drawer = nullptr;
  RunnerContactListener* listener = nullptr;
  RunnerContactFilter* filter = nullptr;
  int32_t updateSpeed = 0;
  int32_t iterations = 10;
  float scale = 1;
  bool paused = false;
  PhysicsCategorySlot categories[kCategorySlots];
  std::vector<float> lastSteps;
  std::vector<float> lastParticleSteps;
  std::vector<int64_t> lastParticleWork;
  bool warnedSubSteps = false;  // the cap on sub-steps was told for this update speed
  uint32_t toldLimits = 0;       // PhysicsLimit bits already told on the debug console
  std::unique_ptr<PhysicsParticleWorld> particles;  // stepped after each library sub-step
};

class CPhysicsObject {
 public:
  CPhysicsWorld* world = nullptr;
  b2Body* body = nullptr;
  float offsetX = 0, offsetY = 0;      // pixels, body frame
  float previousX = 0, previousY = 0;  // metres
  int32_t category = -1;
  int32_t nextFixtureId = 0;
  ChainedHash<b2Fixture> fixtures;  // bound-fixture id -> library fixture
};

struct CPhysicsJoint {
  CPhysicsWorld* world = nullptr;
  b2Joint* joint = nullptr;
  int32_t id = 0;
  int32_t kind = 0;  // the engine's kind: the library's, but 10 for a rope
  float frequency = 0;
  float dampingRatio = 0;
  CPhysicsJoint* gear1 = nullptr;  // a gear joint's two joints
  CPhysicsJoint* gear2 = nullptr;
};

// ---------------------------------------------------------------------------
// Checks

namespace Physics_Box2D {
namespace {

bool Check(bool condition, const wchar_t* expression) {
  if (!condition) Physics_AssertHandler(false, expression);
  return condition;
}
bool Finite(float v) { return std::isfinite(v); }
template <typename... T>
bool Finite(float v, T... rest) {
  return std::isfinite(v) && Finite(rest...);
}
bool Unlocked(const CPhysicsWorld* w) { return Check(w && w->world && !w->world->IsLocked(), L"IsLocked() == false"); }

// The library's polygon construction, step by step, to learn whether it
// would assert: points welded closer than half the linear slop, a hull of 3
// or more, edges longer than epsilon and an area above epsilon. The hull's
// points, when asked for, go to `hull` (room for b2_maxPolygonVertices).
bool PolygonBuilds(const b2Vec2* vertices, int32_t count, b2Vec2* hullOut = nullptr, int32_t* hullCount = nullptr) {
  if (count < 3 || count > b2_maxPolygonVertices) return false;
  b2Vec2 ps[b2_maxPolygonVertices];
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!Finite(vertices[i].x, vertices[i].y)) return false;
    bool unique = true;
    for (int32_t j = 0; j < n; ++j) {
      if (b2DistanceSquared(vertices[i], ps[j]) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop)) {
        unique = false;
        break;
      }
    }
    if (unique) ps[n++] = vertices[i];
  }
  if (n < 3) return false;
  int32_t i0 = 0;
  float x0 = ps[0].x;
  for (int32_t i = 1; i < n; ++i) {
    if (ps[i].x > x0 || (ps[i].x == x0 && ps[i].y < ps[i0].y)) {
      i0 = i;
      x0 = ps[i].x;
    }
  }
  int32_t hull[b2_maxPolygonVertices];
  int32_t m = 0;
  int32_t ih = i0;
  for (;;) {
    if (m >= n) return false;
    hull[m] = ih;
    int32_t ie = 0;
    for (int32_t j = 1; j < n; ++j) {
      if (ie == ih) {
        ie = j;
        continue;
      }
      const b2Vec2 r = ps[ie] - ps[hull[m]];
      const b2Vec2 v = ps[j] - ps[hull[m]];
      const float c = b2Cross(r, v);
      if (c < 0.0f) ie = j;
      if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
    }
    ++m;
    ih = ie;
    if (ie == i0) break;
  }
  if (m < 3) return false;
  b2Vec2 vs[b2_maxPolygonVertices];
  for (int32_t i = 0; i < m; ++i) vs[i] = ps[hull[i]];
  for (int32_t i = 0; i < m; ++i) {
    const b2Vec2 e = vs[i + 1 < m ? i + 1 : 0] - vs[i];
    if (!(e.LengthSquared() > b2_epsilon * b2_epsilon)) return false;
  }
  float area = 0;
  for (int32_t i = 0; i < m; ++i) {
    const b2Vec2 e1 = vs[i] - vs[0];
    const b2Vec2 e2 = (i + 1 < m ? vs[i + 1] : vs[0]) - vs[0];
    area += 0.5f * b2Cross(e1, e2);
  }
  if (hullOut) {
    for (int32_t i = 0; i < m; ++i) hullOut[i] = vs[i];
    *hullCount = m;
  }
  return area > b2_epsilon;
}

// Chain points: enough of them, finite, and no two neighbours closer than the
// linear slop (a loop's last and first too). The expression the library
// would assert on, or null.
const wchar_t* ChainFault(const std::vector<b2Vec2>& v, bool loop) {
  if (static_cast<int32_t>(v.size()) < (loop ? 3 : 2)) return loop ? L"count >= 3" : L"count >= 2";
  for (const b2Vec2& p : v) {
    if (!Finite(p.x, p.y)) return L"vertices[i].IsValid()";
  }
  const size_t n = v.size();
  for (size_t i = 1; i <= n; ++i) {
    if (i == n && !loop) break;
    if (!(b2DistanceSquared(v[i - 1], v[i % n]) > b2_linearSlop * b2_linearSlop)) {
      return L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop";
    }
  }
  return nullptr;
}

// Why a shape or a body's mass is refused. Refused: the assertion handler
// was told, as for any value the library asserts on. Out of range: single
// precision cannot hold it (a shape far from its body's origin collapses, a
// mass or inertia overflows, the inertia about the centre is lost to
// rounding); the caller reports it as the script's error.
enum class Fit { kOk, kRefused, kOutOfRange };

struct DVec {
  double x, y;
};

// Whether each of the n points the library holds (placed, single precision)
// lies within a hundredth of the shape's size of where it belongs (its
// local point moved by the exact shift).
bool PlacedFaithfully(const b2Vec2* placed, const b2Vec2* local, int32_t n, DVec shift, double size) {
  const double tolerance = 0.01 * std::max(size, double(b2_linearSlop));
  for (int32_t i = 0; i < n; ++i) {
    const double dx = double(placed[i].x) - (double(local[i].x) + shift.x);
    const double dy = double(placed[i].y) - (double(local[i].y) + shift.y);
    if (!(dx * dx + dy * dy <= tolerance * tolerance)) return false;
  }
  return true;
}

// A polygon's size for that test: twice its area over its perimeter (the
// thickness of a thin one), in double.
double PolygonSize(const b2Vec2* v, int32_t n) {
  double area = 0, perimeter = 0;
  for (int32_t i = 0; i < n; ++i) {
    const b2Vec2 a = v[i], b = v[i + 1 < n ? i + 1 : 0];
    area += double(a.x) * double(b.y) - double(b.x) * double(a.y);
    perimeter += std::hypot(double(b.x) - double(a.x), double(b.y) - double(a.y));
  }
  return perimeter > 0.0 ? std::fabs(area) / perimeter : 0.0;
}

// A body's mass as the library sums it from its fixtures, in double: the
// mass, its first moment and the rotational inertia about the body's origin.
struct MassSums {
  double mass = 0, mx = 0, my = 0, inertia = 0;
};

void AddMass(const b2Shape* shape, double density, MassSums* s) {
  if (density == 0.0) return;
  if (shape->GetType() == b2Shape::e_circle) {
    const auto* c = static_cast<const b2CircleShape*>(shape);
    const double r2 = double(c->m_radius) * double(c->m_radius);
    const double px = c->m_p.x, py = c->m_p.y;
    const double m = density * b2_pi * r2;
    s->mass += m;
    s->mx += m * px;
    s->my += m * py;
    s->inertia += m * (0.5 * r2 + px * px + py * py);
    return;
  }
  if (shape->GetType() != b2Shape::e_polygon) return;  // edges and chains have no mass
  // Triangles from the first vertex, as the library forms them.
  const auto* poly = static_cast<const b2PolygonShape*>(shape);
  const int32_t n = poly->m_count;
  if (n < 3) return;
  const double sx = poly->m_vertices[0].x, sy = poly->m_vertices[0].y;
  double area = 0, cx = 0, cy = 0, inertia = 0;
  for (int32_t i = 0; i < n; ++i) {
    const b2Vec2 a = poly->m_vertices[i], b = poly->m_vertices[i + 1 < n ? i + 1 : 0];
    const double e1x = a.x - sx, e1y = a.y - sy, e2x = b.x - sx, e2y = b.y - sy;
    const double d = e1x * e2y - e1y * e2x;
    area += 0.5 * d;
    cx += 0.5 * d * (e1x + e2x) / 3.0;
    cy += 0.5 * d * (e1y + e2y) / 3.0;
    const double intx2 = e1x * e1x + e2x * e1x + e2x * e2x;
    const double inty2 = e1y * e1y + e2y * e1y + e2y * e2y;
    inertia += (0.25 / 3.0) * d * (intx2 + inty2);
  }
  if (!(area > 0.0)) return;
  cx /= area;
  cy /= area;
  const double m = density * area;
  // About the first vertex, then about the body's origin.
  const double ox = cx + sx, oy = cy + sy;
  s->mass += m;
  s->mx += m * ox;
  s->my += m * oy;
  s->inertia += density * inertia + m * (ox * ox + oy * oy - cx * cx - cy * cy);
}

// The library recomputes a body's mass from its fixtures in single
// precision and asserts that the rotational inertia about the centre stays
// above 0. These are the same sums, in double, for the body's fixtures plus
// one more shape of the given density, with the room single precision needs.
Fit MassFits(const b2Body* body, b2BodyType type, bool fixedRotation, const b2Shape* extra, float extraDensity) {
  if (type != b2_dynamicBody) return Fit::kOk;
  MassSums s;
  if (body) {
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) AddMass(f->GetShape(), f->GetDensity(), &s);
  }
  if (extra) AddMass(extra, extraDensity, &s);
  // Room for the library's products of these sums.
  constexpr double kRoom = double(FLT_MAX) / 64.0;
  if (!(s.mass < kRoom && s.inertia < kRoom && std::fabs(s.mx) < kRoom && std::fabs(s.my) < kRoom)) {
    return Fit::kOutOfRange;
  }
  if (s.inertia > 0.0 && !fixedRotation) {
    const double m = s.mass > 0.0 ? s.mass : 1.0;
    const double cx = s.mass > 0.0 ? s.mx / s.mass : s.mx, cy = s.mass > 0.0 ? s.my / s.mass : s.my;
    const double centred = s.inertia - m * (cx * cx + cy * cy);
    if (!(centred > 0.0)) {
      Check(false, L"m_I > 0.0f");
      return Fit::kRefused;
    }
    // The library takes the centre's share off in single precision: what is
    // left must stand well above that subtraction's rounding.
    if (!(centred > s.inertia * 0x1p-20)) return Fit::kOutOfRange;
  }
  return Fit::kOk;
}

}  // namespace
}  // namespace Physics_Box2D

using namespace Physics_Box2D;

// ---------------------------------------------------------------------------
// Filter

namespace Physics_Box2D {

class RunnerContactFilter : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
    const FixtureData* da = DataOf(a);
    const FixtureData* db = DataOf(b);
    if (!da || !db) return false;
    if (da->group == db->group && da->group != 0) return da->group > 0;
    return (da->mask & db->category) != 0 && (da->category & db->mask) != 0;
  }
};

}  // namespace Physics_Box2D

namespace {

void SetFilter(b2Fixture* f, uint32_t category, uint32_t mask, int16_t group) {
  FixtureData* d = DataOf(f);
  d->category = category;
  d->mask = mask;
  d->group = group;
  f->Refilter();
  if (d->twin) {
    FixtureData* t = DataOf(d->twin);
    t->category = category;
    t->mask = mask;
    t->group = group;
    d->twin->Refilter();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Contacts

namespace {

void PushContact(CPhysicsWorld* w, b2Contact* contact) {
  b2Fixture* fa = PrimaryOf(contact->GetFixtureA());
  b2Fixture* fb = PrimaryOf(contact->GetFixtureB());
  b2WorldManifold wm;
  contact->GetWorldManifold(&wm);
  const PairKey key = KeyOf(fa, fb);
  auto found = w->contactIndex.find(key);
  if (found != w->contactIndex.end()) {
    ContactEntry& e = w->contacts[static_cast<size_t>(found->second)];
    if (e.manifoldCount >= kMaxManifolds) {
      g_pDebugConsole->Output("WARNING: Too many manifolds in collision\n");
      return;
    }
    const int32_t k = e.manifoldCount++;
    e.manifolds[k] = *contact->GetManifold();
    e.world[k] = {wm.normal, {wm.points[0], wm.points[1]}};
    return;
  }
  if (w->contacts.size() == w->contacts.capacity()) w->contacts.reserve(w->contacts.size() * 2 + 10);
  w->contacts.emplace_back();
  ContactEntry& e = w->contacts.back();
  e.manifoldCount = 1;
  e.fixtureA = fa;
  e.fixtureB = fb;
  e.manifolds[0] = *contact->GetManifold();
  e.world[0] = {wm.normal, {wm.points[0], wm.points[1]}};
  w->contactIndex.emplace(key, static_cast<int32_t>(w->contacts.size() - 1));
}

}  // namespace

namespace Physics_Box2D {

class RunnerContactListener : public b2ContactListener {
 public:
  explicit RunnerContactListener(CPhysicsWorld* w) : m_world(w) {}
  void BeginContact(b2Contact* contact) override {
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) PushContact(m_world, contact);
  }
  void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { PushContact(m_world, contact); }

 private:
  CPhysicsWorld* m_world;
};

}  // namespace Physics_Box2D

namespace {

// Pending contacts that name the fixture forget it (it is about to go).
void ForgetFixture(CPhysicsWorld* w, const b2Fixture* f) {
  if (!w) return;
  for (ContactEntry& e : w->contacts) {
    if (e.fixtureA == f) e.fixtureA = nullptr;
    if (e.fixtureB == f) e.fixtureB = nullptr;
  }
  if (w->current) {
    if (w->current->fixtureA == f) w->current->fixtureA = nullptr;
    if (w->current->fixtureB == f) w->current->fixtureB = nullptr;
  }
}

// The current contact when the instance is one of its two, else null.
const ContactEntry* ContactFor(CPhysicsWorld* w, CInstance* instance) {
  if (!w || !w->current || !instance) return nullptr;
  const ContactEntry* e = w->current;
  if (!e->fixtureA || !e->fixtureB) return nullptr;
  if (InstanceOf(e->fixtureA->GetBody()) != instance && InstanceOf(e->fixtureB->GetBody()) != instance) return nullptr;
  return e;
}

// The report holding point i and the point's index within it.
bool LocatePoint(const ContactEntry* e, int32_t i, int32_t* report, int32_t* point) {
  if (i < 0) return false;
  int32_t before = 0;
  for (int32_t k = 0; k < e->manifoldCount; ++k) {
    const int32_t n = e->manifolds[k].pointCount;
    if (i < before + n) {
      *report = k;
      *point = i - before;
      return true;
    }
    before += n;
  }
  return false;
}

}  // namespace

int32_t PhysicsWorld_GetContactPointCount(CPhysicsWorld* world, CInstance* instance) {
  const ContactEntry* e = ContactFor(world, instance);
  if (!e) return 0;
  int32_t n = 0;
  for (int32_t k = 0; k < e->manifoldCount; ++k) n += e->manifolds[k].pointCount;
  return n;
}

bool PhysicsWorld_GetContactPoint(CPhysicsWorld* world, CInstance* instance, int32_t i, float* x, float* y) {
  const ContactEntry* e = ContactFor(world, instance);
  int32_t report = 0, point = 0;
  if (!e || !LocatePoint(e, i, &report, &point)) return false;
  const float inv = 1.0f / world->scale;
  *x = e->world[report].points[point].x * inv;
  *y = e->world[report].points[point].y * inv;
  return true;
}

bool PhysicsWorld_GetContactNormal(CPhysicsWorld* world, CInstance* instance, int32_t i, float* x, float* y) {
  const ContactEntry* e = ContactFor(world, instance);
  int32_t report = 0, point = 0;
  if (!e || !LocatePoint(e, i, &report, &point)) return false;
  *x = e->world[report].normal.x;
  *y = e->world[report].normal.y;
  return true;
}

// ---------------------------------------------------------------------------
// Drawing sink and drawer (the passes are at the end)

namespace {

struct RendererSink final : PhysicsDrawSink {
  uint32_t GetColour() override { return GR_Draw_Get_Colour(); }
  void SetColour(uint32_t c) override { GR_Draw_Set_Colour(c); }
  void Line(float x1, float y1, float x2, float y2) override { GR_Draw_Line(x1, y1, x2, y2); }
  void Ellipse(float x1, float y1, float x2, float y2, bool outline) override {
    GR_Draw_Ellipse(x1, y1, x2, y2, outline ? 1 : 0);
  }
  void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) override {
    GR_Draw_Triangle(x1, y1, x2, y2, x3, y3, outline ? 1 : 0);
  }
};
RendererSink s_rendererSink;
PhysicsDrawSink* s_sink = &s_rendererSink;

// Keeps the current draw colour for the drawing in its scope.
class ColourScope {
 public:
  ColourScope() : m_saved(s_sink->GetColour()) {}
  ~ColourScope() { s_sink->SetColour(m_saved); }
  ColourScope(const ColourScope&) = delete;
  ColourScope& operator=(const ColourScope&) = delete;

 private:
  uint32_t m_saved;
};

}  // namespace

namespace Physics_Box2D {

class PhysicsDebugRender : public b2Draw {
 public:
  explicit PhysicsDebugRender(CPhysicsWorld* w) : m_world(w) {}
  void DrawPolygon(const b2Vec2* v, int32 count, const b2Color& c) override {
    ColourScope keep;
    s_sink->SetColour(Physics_ColourFromFloats(c.r, c.g, c.b));
    const float k = Inv();
    for (int32 i = 0; i < count; ++i) {
      const b2Vec2& a = v[i];
      const b2Vec2& b = v[(i + 1) % count];
      s_sink->Line(a.x * k, a.y * k, b.x * k, b.y * k);
    }
  }
  void DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& c) override {
    ColourScope keep;
    s_sink->SetColour(Physics_ColourFromFloats(c.r, c.g, c.b));
    const float k = Inv();
    for (int32 i = 1; i + 1 < count; ++i) {
      s_sink->Triangle(v[0].x * k, v[0].y * k, v[i].x * k, v[i].y * k, v[i + 1].x * k, v[i + 1].y * k, false);
    }
  }
  void DrawCircle(const b2Vec2& centre, float radius, const b2Color& c) override { Circle(centre, radius, c, true); }
  void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& c) override {
    Circle(centre, radius, c, false);
  }
  void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& c) override {
    ColourScope keep;
    s_sink->SetColour(Physics_ColourFromFloats(c.r, c.g, c.b));
    const float k = Inv();
    s_sink->Line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
  }
  void DrawTransform(const b2Transform& xf) override {
    ColourScope keep;
    const float k = Inv();
    const b2Vec2 p = xf.p;
    const b2Vec2 xa = p + 0.4f * xf.q.GetXAxis();
    const b2Vec2 ya = p + 0.4f * xf.q.GetYAxis();
    s_sink->SetColour(0x0000FF);
    s_sink->Line(p.x * k, p.y * k, xa.x * k, xa.y * k);
    s_sink->SetColour(0xFF0000);
    s_sink->Line(p.x * k, p.y * k, ya.x * k, ya.y * k);
  }
  // Points (the joints' anchors in this library) are not drawn.
  void DrawPoint(const b2Vec2&, float, const b2Color&) override {}
  // The world's particles, each a circle outline in its own colour (the
  // library's draw has no particles; the shape pass calls this).
  void DrawParticles(const b2Vec2* centres, float radius, const ParticleColour* colours, int32 count) {
    ColourScope keep;
    const float k = Inv();
    for (int32 i = 0; i < count; ++i) {
      const ParticleColour& c = colours[i];
      s_sink->SetColour(Colour_FromBytes(c.r, c.g, c.b));
      const b2Vec2& p = centres[i];
      s_sink->Ellipse((p.x - radius) * k, (p.y - radius) * k, (p.x + radius) * k, (p.y + radius) * k, true);
    }
  }

 private:
  float Inv() const { return 1.0f / m_world->scale; }
  void Circle(const b2Vec2& centre, float radius, const b2Color& c, bool outline) {
    ColourScope keep;
    s_sink->SetColour(Physics_ColourFromFloats(c.r, c.g, c.b));
    const float k = Inv();
    s_sink->Ellipse((centre.x - radius) * k, (centre.y - radius) * k, (centre.x + radius) * k,
                    (centre.y + radius) * k, outline);
  }
  CPhysicsWorld* m_world;
};

}  // namespace Physics_Box2D

void Physics_SetDrawSink(PhysicsDrawSink* sink) { s_sink = sink ? sink : &s_rendererSink; }

uint32_t Physics_ColourFromFloats(float r, float g, float b) {
  auto byte = [](float v) { return static_cast<int32_t>(static_cast<int64_t>(v * 256.0f) & 0xff); };
  return Colour_FromBytes(byte(r), byte(g), byte(b));
}

// ---------------------------------------------------------------------------
// World

namespace {

void CommonSetUp(CPhysicsWorld* w) {
  w->contacts.reserve(10);
  w->paused = false;
  w->current = nullptr;
  w->listener = new RunnerContactListener(w);
  w->filter = new RunnerContactFilter();
  w->drawer = new PhysicsDebugRender(w);
  w->world->SetContactListener(w->listener);
  w->world->SetContactFilter(w->filter);
  w->world->SetDebugDraw(w->drawer);
  for (PhysicsCategorySlot& s : w->categories) s = {-1, 0, 0};
  w->particles = std::make_unique<PhysicsParticleWorld>();
  w->particles->world = w->world;
  // A group the system removes on its own leaves its slot at once.
  w->particles->system.SetGroupGoneListener(
      [](void* context, PhysicsParticleGroup* group) {
        for (PhysicsParticleGroup*& slot : static_cast<PhysicsParticleWorld*>(context)->groups) {
          if (slot == group) slot = nullptr;
        }
      },
      w->particles.get());
}

void FreeFixtureData(b2Body* body) {
  for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
    delete DataOf(f);
    f->GetUserData().pointer = 0;
  }
}

void DeleteJointRecord(CPhysicsJoint* record, bool destroyInLibrary);

}  // namespace

CPhysicsWorld* PhysicsWorld_Init(float pixToMeters, int32_t updateSpeed, int32_t gravityX, int32_t gravityY) {
  auto* w = new CPhysicsWorld();
  w->iterations = 10;
  w->updateSpeed = updateSpeed;
  w->scale = pixToMeters;
  w->world = new b2World(b2Vec2(0.0f, 10.0f));
  CommonSetUp(w);
  PhysicsWorld_SetGravity(w, static_cast<float>(gravityX), static_cast<float>(gravityY));
  return w;
}

CPhysicsWorld* PhysicsWorld_Copy(const CPhysicsWorld* source) {
  if (!source) return nullptr;
  auto* w = new CPhysicsWorld();
  w->iterations = source->iterations;
  w->updateSpeed = source->updateSpeed;
  w->scale = source->scale;
  w->world = new b2World(source->world ? source->world->GetGravity() : b2Vec2(0.0f, 10.0f));
  CommonSetUp(w);
  return w;
}

void PhysicsWorld_SetGravity(CPhysicsWorld* w, float x, float y) {
  if (!w || !w->world || !Check(Finite(x, y), L"gravity.IsValid()")) return;
  w->world->SetGravity(b2Vec2(x, y));
  if (x == 0.0f && y == 0.0f) return;
  for (b2Body* b = w->world->GetBodyList(); b; b = b->GetNext()) {
    if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
  }
}

void PhysicsWorld_GetGravity(const CPhysicsWorld* w, float* x, float* y) {
  const b2Vec2 g = w && w->world ? w->world->GetGravity() : b2Vec2(0, 0);
  *x = g.x;
  *y = g.y;
}

void PhysicsWorld_Destroy(CPhysicsWorld* w) {
  if (!w) return;
  if (w->world) {
    w->world->SetContactListener(nullptr);
    // Joint records go first (the library frees the joints with the world),
    // then every body is detached from its instance, wherever that instance
    // is (deactivated, or in another room), so that nothing keeps a body the
    // world's destructor frees.
    for (b2Joint* j = w->world->GetJointList(); j;) {
      b2Joint* next = j->GetNext();
      if (auto* record = reinterpret_cast<CPhysicsJoint*>(j->GetUserData().pointer)) DeleteJointRecord(record, false);
      j = next;
    }
    for (b2Body* b = w->world->GetBodyList(); b; b = b->GetNext()) {
      FreeFixtureData(b);
      CInstance* instance = InstanceOf(b);
      CPhysicsObject* object = instance ? instance->m_pPhysicsObject : nullptr;
      if (object && object->body == b) {
        object->fixtures.Free(ChainedHashFree::kLeave);
        delete object;
        instance->m_pPhysicsObject = nullptr;
      }
    }
    w->particles.reset();
    delete w->world;
    w->world = nullptr;
  }
  delete w->listener;
  delete w->filter;
  delete w->drawer;
  delete w;
}

float PhysicsWorld_GetPixelToMetres(const CPhysicsWorld* w) { return w ? w->scale : 1.0f; }
void PhysicsWorld_SetPixelToMetres(CPhysicsWorld* w, float scale) {
  if (w) w->scale = scale;
}
int32_t PhysicsWorld_GetUpdateSpeed(const CPhysicsWorld* w) { return w ? w->updateSpeed : 0; }
void PhysicsWorld_SetUpdateSpeed(CPhysicsWorld* w, int32_t v) {
  if (!w) return;
  if (v != w->updateSpeed) w->warnedSubSteps = false;
  w->updateSpeed = v;
}
int32_t PhysicsWorld_GetIterations(const CPhysicsWorld* w) { return w ? w->iterations : 0; }
void PhysicsWorld_SetIterations(CPhysicsWorld* w, int32_t v) {
  if (w) w->iterations = v;
}
bool PhysicsWorld_IsPaused(const CPhysicsWorld* w) { return w && w->paused; }
bool PhysicsWorld_FirstNotice(CPhysicsWorld* w, PhysicsLimit limit) {
  const uint32_t bit = 1u << static_cast<uint32_t>(limit);
  if (!w || (w->toldLimits & bit)) return false;
  w->toldLimits |= bit;
  return true;
}
void PhysicsWorld_SetPaused(CPhysicsWorld* w, bool paused) {
  if (w) w->paused = paused;
}
const std::vector<float>& PhysicsWorld_LastStepTimes(const CPhysicsWorld* w) {
  static const std::vector<float> s_none;
  return w ? w->lastSteps : s_none;
}
const std::vector<float>& PhysicsWorld_LastParticleStepTimes(const CPhysicsWorld* w) {
  static const std::vector<float> s_none;
  return w ? w->lastParticleSteps : s_none;
}
const std::vector<int64_t>& PhysicsWorld_LastParticleStepWork(const CPhysicsWorld* w) {
  static const std::vector<int64_t> s_none;
  return w ? w->lastParticleWork : s_none;
}
int32_t PhysicsWorld_BodyCount(const CPhysicsWorld* w) { return w && w->world ? w->world->GetBodyCount() : 0; }

void PhysicsWorld_StepLibraryOnly(CPhysicsWorld* w, float dt) {
  if (!w || !w->world || w->world->IsLocked() || !Finite(dt)) return;
  const int32_t iterations = w->iterations > 0 ? w->iterations : 1;
  w->world->SetContactListener(nullptr);
  w->world->Step(dt, iterations, iterations);
  w->world->ClearForces();
  w->world->SetContactListener(w->listener);
}

void PhysicsWorldUpdate(CRoom* room, int32_t roomSpeed, bool anyOnPath) {
  ProfilerScope profiler(kProfilerCategory_Engine, kProfilerSection_PhysicsWorldUpdate);
  CPhysicsWorld* w = Room_GetPhysicsWorld(room);
  if (!w || !w->world) return;
  w->lastSteps.clear();
  w->lastParticleSteps.clear();
  w->lastParticleWork.clear();
  if (roomSpeed <= 0) return;

  // Paths move their instances; a body that the simulation does not move
  // (static or kinematic) is carried along.
  if (anyOnPath) {
    for (CInstance* i = room->m_Active.m_pFirst; i;) {
      CInstance* next = i->m_pNext;
      if (i->m_pPathTimeline) {
        if (i->AdvancePath()) PerformInstanceEvent(i, i, EVENT_OTHER, EVENT_OTHER_END_OF_PATH);
        CPhysicsObject* o = i->m_pPhysicsObject;
        if (o && o->body && o->body->GetType() != b2_dynamicBody) {
          PhysicsObject_SetPosition(o, i->x * w->scale, i->y * w->scale);
        }
      }
      i = next;
    }
  }
  if (w->paused) return;

  // Bodies of destroyed instances go before the simulation; the others
  // remember where they were.
  for (b2Body* b = w->world->GetBodyList(); b;) {
    b2Body* next = b->GetNext();
    CInstance* i = InstanceOf(b);
    if (i && i->m_pPhysicsObject && i->m_pPhysicsObject->body == b) {
      if (i->m_instFlags & INSTANCE_DESTROYED) {
        PhysicsObject_Destroy(i->m_pPhysicsObject);
        PhysicsObject_Free(i->m_pPhysicsObject);
        i->m_pPhysicsObject = nullptr;
      } else {
        i->m_pPhysicsObject->previousX = b->GetPosition().x;
        i->m_pPhysicsObject->previousY = b->GetPosition().y;
      }
    }
    b = next;
  }

  // Sub-steps: the update speed's steps that fall in one frame, counted as a
  // whole number (a float count stops shrinking past 2^24) and capped.
  w->contactIndex.clear();
  if (w->updateSpeed > 0) {
    const float ratio = static_cast<float>(w->updateSpeed) / static_cast<float>(roomSpeed);
    const float dt = 1.0f / static_cast<float>(w->updateSpeed);
    const int32_t iterations = w->iterations > 0 ? w->iterations : 1;
    const double wanted = std::ceil(static_cast<double>(ratio));
    int32_t count = static_cast<int32_t>(wanted);
    if (wanted > static_cast<double>(kPhysicsMaxSubSteps)) {
      count = kPhysicsMaxSubSteps;
      if (!w->warnedSubSteps) {
        w->warnedSubSteps = true;
        g_pDebugConsole->Output("physics: update speed %d at room speed %d asks %.0f steps a frame; %d are made\n",
                                w->updateSpeed, roomSpeed, wanted, kPhysicsMaxSubSteps);
      }
    }
    // The particles step after each sub-step while the frame's particle
    // work stays below its bound; then once more, at the end, for the rest
    // of the frame's time.
    PhysicsParticleSystem& particles = w->particles->system;
    int64_t spent = 0;
    float particleTime = 0;
    for (int32_t k = 0; k < count; ++k) {
      const float remaining = ratio - static_cast<float>(k);
      const float step = remaining > 1.0f ? dt : remaining * dt;
      w->lastSteps.push_back(step);
      if (particleTime == 0.0f) particles.BeforeWorldStep(w->world);
      w->world->Step(step, iterations, iterations);
      particleTime += step;
      if (spent < kPhysicsMaxParticleWork || k + 1 == count) {
        particles.Step(w->world, particleTime, kPhysicsMaxParticleWork - spent);
        if (particles.GetCount() > 0) {
          w->lastParticleSteps.push_back(particleTime);
          w->lastParticleWork.push_back(particles.GetStepWork());
        }
        spent += particles.GetStepWork();
        particleTime = 0;
      }
    }
  }
  w->world->ClearForces();
  w->contactIndex.clear();

  // Instances follow their bodies.
  const float inv = 1.0f / w->scale;
  for (b2Body* b = w->world->GetBodyList(); b; b = b->GetNext()) {
    CInstance* i = InstanceOf(b);
    CPhysicsObject* o = i ? i->m_pPhysicsObject : nullptr;
    if (!o || o->body != b) continue;
    const float a = b->GetAngle();
    float ox = o->offsetX, oy = o->offsetY;
    if (ox != 0.0f || oy != 0.0f) {
      const float c = std::cos(a), s = std::sin(a);
      const float rx = ox * c - oy * s;
      const float ry = ox * s + oy * c;
      ox = rx;
      oy = ry;
    }
    i->x = b->GetPosition().x * inv + ox;
    i->y = b->GetPosition().y * inv + oy;
    i->SetImageAngle(-a * 180.0f / kPi);
    i->m_instFlags |= INSTANCE_BBOX_DIRTY;
    i->MarkCollisionDirty();
  }

  // Collision events, the last pushed pair first.
  while (!w->contacts.empty()) {
    w->currentEntry = w->contacts.back();
    w->contacts.pop_back();
    ContactEntry* e = &w->currentEntry;
    if (!e->fixtureA || !e->fixtureB) continue;
    CInstance* a = InstanceOf(e->fixtureA->GetBody());
    CInstance* b = InstanceOf(e->fixtureB->GetBody());
    w->current = e;
    constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY;
    if (a && b && !(a->m_instFlags & kGone) && !(b->m_instFlags & kGone)) {
      const int32_t aObject = a->object_index;
      const int32_t bObject = b->object_index;
      PerformInstanceEvent(a, b, EVENT_COLLISION, bObject);
      PerformInstanceEvent(b, a, EVENT_COLLISION, aObject);
    }
    w->current = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Bodies

namespace {

constexpr int32_t kBodyFixtureBuckets = 16;

// The library shape(s) of a definition shifted by (dx, dy) metres: one, or
// two for a chain (forward and reversed). False, after the assertion
// handler, when the library would refuse them.
struct BuiltShape {
  b2CircleShape circle;
  b2EdgeShape edge;
  b2PolygonShape polygon;
  b2ChainShape chain;
  b2ChainShape reversed;
  b2Shape* first = nullptr;
  b2Shape* second = nullptr;
};

// The offset of a binding: as the library gets it (single precision) and as
// it was asked for (double), so that a shape it would collapse is told.
struct Shift {
  b2Vec2 placed{0.0f, 0.0f};
  DVec exact{0.0, 0.0};
};

// Whether every point of the shape, placed at the offset, lies within
// kPhysicsMaxLength of the origin (NaN is left to the shape's own checks).
// Past it the library's distance and time-of-impact sums on a moving body
// overflow and it aborts the process.
bool WithinWorld(const CPhysicsFixture& f, const Shift& shift) {
  const double reach = double(kPhysicsMaxLength);
  auto far = [reach](double v) { return std::fabs(v) > reach; };
  if (far(shift.exact.x) || far(shift.exact.y) || far(f.radius) || far(f.halfWidth) || far(f.halfHeight)) return false;
  for (const PhysicsPoint& p : f.points) {
    if (far(p.x) || far(p.y) || far(p.x + shift.exact.x) || far(p.y + shift.exact.y)) return false;
  }
  return !far(std::fabs(shift.exact.x) + f.radius + f.halfWidth + f.halfHeight) &&
         !far(std::fabs(shift.exact.y) + f.radius + f.halfWidth + f.halfHeight);
}

Fit BuildLibraryShape(const CPhysicsFixture& f, const Shift& shift, BuiltShape* out) {
  if (!WithinWorld(f, shift)) return Fit::kOutOfRange;
  const b2Vec2 s = shift.placed;
  switch (f.kind) {
    case PhysicsShapeKind::Circle: {
      if (!Check(Finite(f.radius) && f.radius >= 0.0f, L"m_radius >= 0.0f")) return Fit::kRefused;
      out->circle.m_radius = f.radius;
      out->circle.m_p = s;
      out->first = &out->circle;
      const b2Vec2 centre(0.0f, 0.0f);
      return PlacedFaithfully(&s, &centre, 1, shift.exact, f.radius) ? Fit::kOk : Fit::kOutOfRange;
    }
    case PhysicsShapeKind::Edge: {
      if (f.points.size() != 2) return Fit::kRefused;
      const b2Vec2 local[2] = {b2Vec2(f.points[0].x, f.points[0].y), b2Vec2(f.points[1].x, f.points[1].y)};
      const b2Vec2 placed[2] = {local[0] + s, local[1] + s};
      if (!Check(Finite(placed[0].x, placed[0].y, placed[1].x, placed[1].y), L"v1.IsValid() && v2.IsValid()")) {
        return Fit::kRefused;
      }
      out->edge.SetTwoSided(placed[0], placed[1]);
      out->first = &out->edge;
      const double length = std::hypot(double(local[1].x) - local[0].x, double(local[1].y) - local[0].y);
      return PlacedFaithfully(placed, local, 2, shift.exact, length) ? Fit::kOk : Fit::kOutOfRange;
    }
    case PhysicsShapeKind::Polygon: {
      if (f.box) {
        // The library computes a box's mass from its area and asserts that
        // the area is above epsilon.
        if (!Check(Finite(f.halfWidth, f.halfHeight) && f.halfWidth > 0.0f && f.halfHeight > 0.0f &&
                       4.0f * f.halfWidth * f.halfHeight > b2_epsilon,
                   L"area > b2_epsilon")) {
          return Fit::kRefused;
        }
        b2PolygonShape local;
        local.SetAsBox(f.halfWidth, f.halfHeight);
        out->polygon.SetAsBox(f.halfWidth, f.halfHeight, s, 0.0f);
        out->first = &out->polygon;
        return PlacedFaithfully(out->polygon.m_vertices, local.m_vertices, 4, shift.exact,
                                PolygonSize(local.m_vertices, 4))
                   ? Fit::kOk
                   : Fit::kOutOfRange;
      }
      b2Vec2 local[b2_maxPolygonVertices], placed[b2_maxPolygonVertices];
      const int32_t n = static_cast<int32_t>(std::min<size_t>(f.points.size(), b2_maxPolygonVertices));
      for (int32_t i = 0; i < n; ++i) {
        local[i].Set(f.points[static_cast<size_t>(i)].x, f.points[static_cast<size_t>(i)].y);
        placed[i] = local[i] + s;
      }
      out->first = &out->polygon;
      b2Vec2 hull[b2_maxPolygonVertices];
      int32_t hullCount = 0;
      const bool placedBuilds = PolygonBuilds(placed, n);
      if (PolygonBuilds(local, n, hull, &hullCount) &&
          (!placedBuilds || !PlacedFaithfully(placed, local, n, shift.exact, PolygonSize(hull, hullCount)))) {
        return Fit::kOutOfRange;
      }
      if (Check(placedBuilds, L"polygon hull has 3 or more points")) {
        out->polygon.Set(placed, n);
      } else {
        out->polygon.SetAsBox(1.0f, 1.0f);  // the library's own fallback
      }
      return Fit::kOk;
    }
    case PhysicsShapeKind::Chain: {
      std::vector<b2Vec2> local, v;
      local.reserve(f.points.size());
      v.reserve(f.points.size());
      for (const PhysicsPoint& p : f.points) {
        local.emplace_back(p.x, p.y);
        v.push_back(local.back() + s);
      }
      if (const wchar_t* fault = ChainFault(local, f.loop)) {
        Check(false, fault);
        return Fit::kRefused;
      }
      double shortest = DBL_MAX;
      for (size_t i = 1; i < local.size(); ++i) {
        shortest = std::min(shortest, std::hypot(double(local[i].x) - local[i - 1].x, double(local[i].y) - local[i - 1].y));
      }
      if (ChainFault(v, f.loop) ||
          !PlacedFaithfully(v.data(), local.data(), static_cast<int32_t>(v.size()), shift.exact, shortest)) {
        return Fit::kOutOfRange;
      }
      std::vector<b2Vec2> r(v.rbegin(), v.rend());
      if (f.loop) {
        out->chain.CreateLoop(v.data(), static_cast<int32>(v.size()));
        out->reversed.CreateLoop(r.data(), static_cast<int32>(r.size()));
      } else {
        // Ghost vertices continue the end segments straight on.
        auto ghosts = [](const std::vector<b2Vec2>& p, b2Vec2* prev, b2Vec2* next) {
          const size_t n = p.size();
          *prev = 2.0f * p[0] - p[1];
          *next = 2.0f * p[n - 1] - p[n - 2];
        };
        b2Vec2 prev, next;
        ghosts(v, &prev, &next);
        out->chain.CreateChain(v.data(), static_cast<int32>(v.size()), prev, next);
        ghosts(r, &prev, &next);
        out->reversed.CreateChain(r.data(), static_cast<int32>(r.size()), prev, next);
      }
      out->first = &out->chain;
      out->second = &out->reversed;
      return Fit::kOk;
    }
    default:
      return Fit::kRefused;
  }
}

// Whether the body's mass may be recomputed as it stands (the assertion
// handler told when not).
bool MassAccepted(const b2Body* body, bool fixedRotation) {
  const Fit fit = MassFits(body, body->GetType(), fixedRotation, nullptr, 0);
  if (fit == Fit::kOutOfRange) Check(false, L"mass data within single precision");
  return fit == Fit::kOk;
}

// Builds the definition's shape(s) at the offset and checks what the library
// asserts on when it makes the fixture on a body of that type.
Fit PrepareFixture(const CPhysicsFixture& f, const Shift& shift, const b2Body* body, b2BodyType type,
                   bool fixedRotation, BuiltShape* shape) {
  if (!Check(Finite(f.density) && f.density >= 0.0f, L"density >= 0.0f") ||
      !Check(Finite(f.friction, f.restitution) && f.friction >= 0.0f, L"friction >= 0.0f")) {
    return Fit::kRefused;
  }
  const Fit fit = BuildLibraryShape(f, shift, shape);
  if (fit != Fit::kOk) return fit;
  return MassFits(body, type, fixedRotation, shape->first, f.density);
}

// Makes the library fixture(s) on the body from a prepared shape; returns the
// forward one.
b2Fixture* CreateFixtures(b2Body* body, const CPhysicsFixture& f, const BuiltShape& shape, uint32_t category,
                          uint32_t mask) {
  b2FixtureDef def;
  def.friction = f.friction;
  def.restitution = f.restitution;
  def.density = f.density;
  def.isSensor = f.sensor;
  def.shape = shape.first;
  auto* data = new FixtureData{category, mask, f.groupIndex, nullptr, nullptr};
  def.userData.pointer = reinterpret_cast<uintptr_t>(data);
  b2Fixture* fixture = body->CreateFixture(&def);
  data->primary = fixture;
  if (shape.second) {
    auto* twinData = new FixtureData{category, mask, f.groupIndex, fixture, nullptr};
    def.shape = shape.second;
    def.userData.pointer = reinterpret_cast<uintptr_t>(twinData);
    data->twin = body->CreateFixture(&def);
  }
  return fixture;
}

void DestroyFixture(CPhysicsObject* o, b2Fixture* f) {
  FixtureData* d = DataOf(f);
  b2Fixture* twin = d ? d->twin : nullptr;
  ForgetFixture(o->world, f);
  if (twin) {
    delete DataOf(twin);
    o->body->DestroyFixture(twin);
  }
  delete d;
  o->body->DestroyFixture(f);
}

int32_t AddFixture(CPhysicsObject* o, b2Fixture* f) {
  const int32_t id = o->nextFixtureId++;
  if (f) o->fixtures.Insert(id, f);
  return id;
}

// The collision pair set's partners of an object, with repeats.
std::vector<int32_t> PartnersOf(int32_t o) {
  std::vector<int32_t> partners;
  g_CollisionPairSet.ForEach([&](auto& e) {
    const int32_t a = static_cast<int32_t>(e.key >> 32);
    const int32_t b = static_cast<int32_t>(e.key & 0xffffffffu);
    if (a == o) {
      partners.push_back(b);
    } else if (b == o) {
      partners.push_back(a);
    }
  });
  return partners;
}

b2BodyType TypeFor(const CPhysicsFixture& f) {
  if (f.density > 0.0f) return b2_dynamicBody;
  return f.kinematic ? b2_kinematicBody : b2_staticBody;
}

b2Vec2 Rotated(float x, float y, float r) {
  if (x == 0.0f && y == 0.0f) return b2Vec2(0, 0);
  const float c = std::cos(r), s = std::sin(r);
  return b2Vec2(x * c - y * s, x * s + y * c);
}

// A binding's offset (pixels) in metres, turned by the body's angle.
Shift OffsetShift(float ox, float oy, float scale, float r) {
  Shift s;
  s.placed = Rotated(ox * scale, oy * scale, r);
  const double x = double(ox) * scale, y = double(oy) * scale;
  s.exact = {x * std::cos(double(r)) - y * std::sin(double(r)), x * std::sin(double(r)) + y * std::cos(double(r))};
  return s;
}

const char* ObjectNameOf(const CInstance* i) {
  const char* name = i && i->m_pObject ? i->m_pObject->GetName() : nullptr;
  return name ? name : "<undefined>";
}

bool Usable(const CPhysicsObject* o) { return o && o->body && o->world && o->world->world; }

}  // namespace

int32_t PhysicsWorld_GetCollisionCategory(CPhysicsWorld* w, int32_t objectIndex) {
  if (!w) return -1;
  const std::vector<int32_t> partners = PartnersOf(objectIndex);
  if (partners.empty()) return -1;
  const int32_t n = static_cast<int32_t>(partners.size());
  int32_t current = objectIndex;
  for (int32_t guard = 0; guard < 100000; ++guard) {
    CObject* o = Object_Get(current);
    const int32_t parent = o ? o->m_parentIndex : -1;
    if (parent < 0 || !Object_Get(parent)) break;
    if (static_cast<int32_t>(PartnersOf(parent).size()) != n) break;
    current = parent;
  }
  int32_t slot = -1;
  for (int32_t k = 0; k < kCategorySlots && slot < 0; ++k) {
    if (w->categories[k].objectIndex == current) slot = k;
  }
  if (slot < 0) {
    for (int32_t k = 0; k < kCategorySlots && slot < 0; ++k) {
      if (w->categories[k].objectIndex == -1) {
        slot = k;
        w->categories[k] = {current, 1u << k, 0};
      }
    }
  }
  if (slot < 0) {
    const char* name = Object_GetName(current);
    Runtime_Error(
        "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision overheads "
        "where possible.",
        name ? name : "<undefined>");
    return -1;
  }
  for (int32_t partner : partners) {
    for (int32_t k = 0; k < kCategorySlots; ++k) {
      if (w->categories[k].objectIndex != partner) continue;
      w->categories[slot].maskBits |= w->categories[k].categoryBits;
      w->categories[k].maskBits |= w->categories[slot].categoryBits;
    }
  }
  return slot;
}

PhysicsCategorySlot PhysicsWorld_GetCategorySlot(const CPhysicsWorld* w, int32_t slot) {
  if (!w || slot < 0 || slot >= kCategorySlots) return {-1, 0, 0};
  return w->categories[slot];
}

int32_t PhysicsWorld_BindFixture(CPhysicsWorld* w, CPhysicsFixture* f, CInstance* instance, float ox, float oy,
                                 bool offsetMovesBody) {
  if (!w || !w->world || !f || !instance) return -1;
  if (!PhysicsFixture_BuildShape(f, instance)) return -1;
  if (f->kind == PhysicsShapeKind::None) {
    Runtime_Error("No fixture shape data present for %s\n", ObjectNameOf(instance));
    return -1;
  }
  // A body left without its world (the world went first) is dropped.
  if (instance->m_pPhysicsObject && !Usable(instance->m_pPhysicsObject)) {
    PhysicsObject_Destroy(instance->m_pPhysicsObject);
    PhysicsObject_Free(instance->m_pPhysicsObject);
    instance->m_pPhysicsObject = nullptr;
  }
  const int32_t c = PhysicsWorld_GetCollisionCategory(w, instance->object_index);
  const uint32_t category = c >= 0 ? w->categories[c].categoryBits : 0;
  const uint32_t mask = c >= 0 ? w->categories[c].maskBits : 0;
  const b2BodyType type = TypeFor(*f);
  const float r = -instance->image_angle * kPi / 180.0f;

  if (CPhysicsObject* o = instance->m_pPhysicsObject) {
    CPhysicsWorld* ow = o->world;
    if (!Unlocked(ow)) return -1;
    const b2BodyType bodyType = o->body->GetFixtureList() ? o->body->GetType() : type;
    BuiltShape shape;
    const Fit fit = PrepareFixture(*f, OffsetShift(ox, oy, ow->scale, r), o->body, bodyType,
                                   o->body->IsFixedRotation(), &shape);
    if (fit != Fit::kOk) return fit == Fit::kOutOfRange ? kPhysicsBindOutOfRange : -1;
    if (bodyType != o->body->GetType()) o->body->SetType(bodyType);
    return AddFixture(o, CreateFixtures(o->body, *f, shape, category, mask));
  }

  if (!Unlocked(w)) return -1;
  b2Vec2 d(0, 0);
  if (offsetMovesBody) d = Rotated(ox, oy, r);
  b2BodyDef def;
  def.type = type;
  def.position.Set((instance->x - d.x) * w->scale, (instance->y - d.y) * w->scale);
  def.angle = r;
  def.linearDamping = f->linearDamping;
  def.angularDamping = f->angularDamping;
  def.allowSleep = true;
  def.awake = f->awake;
  def.fixedRotation = false;
  def.bullet = false;
  def.enabled = true;
  def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
  def.gravityScale = 1.0f;
  if (!Check(Finite(def.position.x, def.position.y, def.angle), L"bd->position.IsValid() && b2IsValid(bd->angle)") ||
      !Check(Finite(def.linearDamping) && def.linearDamping >= 0.0f,
             L"b2IsValid(bd->linearDamping) && bd->linearDamping >= 0.0f") ||
      !Check(Finite(def.angularDamping) && def.angularDamping >= 0.0f,
             L"b2IsValid(bd->angularDamping) && bd->angularDamping >= 0.0f")) {
    return -1;
  }
  // The shape is checked before the body is made, so a refused shape makes
  // no body either.
  BuiltShape shape;
  const Fit fit =
      PrepareFixture(*f, offsetMovesBody ? Shift() : OffsetShift(ox, oy, w->scale, r), nullptr, type, false, &shape);
  if (fit != Fit::kOk) return fit == Fit::kOutOfRange ? kPhysicsBindOutOfRange : -1;
  b2Body* body = w->world->CreateBody(&def);
  b2Fixture* fixture = CreateFixtures(body, *f, shape, category, mask);
  auto* o = new CPhysicsObject();
  o->world = w;
  o->body = body;
  o->fixtures.InitExact(kBodyFixtureBuckets);
  if (offsetMovesBody) {
    o->offsetX = ox;
    o->offsetY = oy;
  }
  o->previousX = body->GetPosition().x;
  o->previousY = body->GetPosition().y;
  o->category = c;
  instance->m_pPhysicsObject = o;
  const int32_t id = AddFixture(o, fixture);

  // Every body with a category takes its slot's present bits.
  for (b2Body* b = w->world->GetBodyList(); b; b = b->GetNext()) {
    CInstance* i = InstanceOf(b);
    CPhysicsObject* other = i ? i->m_pPhysicsObject : nullptr;
    if (!other || other->body != b || other->category < 0) continue;
    const PhysicsCategorySlot& slot = w->categories[other->category];
    for (b2Fixture* fx = b->GetFixtureList(); fx; fx = fx->GetNext()) {
      FixtureData* data = DataOf(fx);
      if (!data || data->primary != fx) continue;
      // Only a changed filter is handed on: refiltering makes the library
      // look for the fixture's pairs again at the next step.
      if (data->category == slot.categoryBits && data->mask == slot.maskBits) continue;
      SetFilter(fx, slot.categoryBits, slot.maskBits, data->group);
    }
  }
  return id;
}

void PhysicsObject_Destroy(CPhysicsObject* o) {
  if (!o) return;
  if (Usable(o) && Unlocked(o->world)) {
    for (b2JointEdge* e = o->body->GetJointList(); e;) {
      b2JointEdge* next = e->next;
      if (auto* record = reinterpret_cast<CPhysicsJoint*>(e->joint->GetUserData().pointer)) {
        DeleteJointRecord(record, true);
        // Deleting a joint may have deleted gear joints on this body too:
        // start again from the body's list.
        next = o->body->GetJointList();
      }
      e = next;
    }
    for (b2Fixture* f = o->body->GetFixtureList(); f; f = f->GetNext()) ForgetFixture(o->world, f);
    FreeFixtureData(o->body);
    o->world->world->DestroyBody(o->body);
  }
  o->body = nullptr;
  o->world = nullptr;
  o->fixtures.Free(ChainedHashFree::kLeave);
}

void PhysicsObject_Free(CPhysicsObject* o) { delete o; }

void PhysicsWorld_DestroyBody(CPhysicsWorld*, CPhysicsObject* o) { PhysicsObject_Destroy(o); }

void PhysicsObject_DestroyForInstance(TGObjectBase* object) {
  auto* instance = reinterpret_cast<CInstance*>(object);
  if (!instance || !instance->m_pPhysicsObject) return;
  PhysicsObject_Destroy(instance->m_pPhysicsObject);
  PhysicsObject_Free(instance->m_pPhysicsObject);
  instance->m_pPhysicsObject = nullptr;
}

bool PhysicsObject_GetBodyState(const CPhysicsObject* o, PhysicsBodyState* out) {
  if (!o || !o->body) return false;
  const b2Body* b = o->body;
  out->angle = b->GetAngle();
  out->x = b->GetPosition().x;
  out->y = b->GetPosition().y;
  out->angularVelocity = b->GetAngularVelocity();
  out->vx = b->GetLinearVelocity().x;
  out->vy = b->GetLinearVelocity().y;
  out->angularDamping = b->GetAngularDamping();
  out->linearDamping = b->GetLinearDamping();
  out->bullet = b->IsBullet();
  out->fixedRotation = b->IsFixedRotation();
  out->active = b->IsEnabled();
  out->awake = b->IsAwake();
  out->mass = b->GetMass();
  out->inertia = b->GetInertia() - b->GetMass() * b2Dot(b->GetLocalCenter(), b->GetLocalCenter());
  out->localCentreX = b->GetLocalCenter().x;
  out->localCentreY = b->GetLocalCenter().y;
  out->worldCentreX = b->GetWorldCenter().x;
  out->worldCentreY = b->GetWorldCenter().y;
  out->type = b->GetType() == b2_dynamicBody ? 2 : b->GetType() == b2_kinematicBody ? 1 : 0;
  out->previousX = o->previousX;
  out->previousY = o->previousY;
  return true;
}

void PhysicsObject_SetPosition(CPhysicsObject* o, float x, float y) {
  if (!Usable(o) || !Unlocked(o->world) || !Check(Finite(x, y), L"position.IsValid()")) return;
  o->body->SetTransform(b2Vec2(x, y), o->body->GetAngle());
  o->body->SetAwake(true);
}

void PhysicsObject_SetRotation(CPhysicsObject* o, float degrees) {
  if (!Usable(o) || !Unlocked(o->world) || !Check(Finite(degrees), L"b2IsValid(angle)")) return;
  o->body->SetTransform(o->body->GetPosition(), degrees * kPi / 180.0f);
  o->body->SetAwake(true);
}

void PhysicsObject_SetLinearVelocity(CPhysicsObject* o, float vx, float vy) {
  if (!Usable(o) || !Check(Finite(vx, vy), L"v.IsValid()")) return;
  if (vx * vx + vy * vy > 0.0f && o->body->GetType() == b2_staticBody) {
    if (!Unlocked(o->world)) return;
    o->body->SetType(b2_kinematicBody);
  }
  if (o->body->GetType() != b2_staticBody) o->body->SetLinearVelocity(b2Vec2(vx, vy));
  o->body->SetAwake(true);
}

void PhysicsObject_SetAngularVelocity(CPhysicsObject* o, float degreesPerSecond) {
  if (!Usable(o) || !Check(Finite(degreesPerSecond), L"b2IsValid(w)")) return;
  const float w = degreesPerSecond * kPi / 180.0f;
  if (o->body->GetType() != b2_staticBody) o->body->SetAngularVelocity(w);
  o->body->SetAwake(true);
}

void PhysicsObject_SetAngularDamping(CPhysicsObject* o, float d) {
  if (Usable(o) && Check(Finite(d) && d >= 0.0f, L"angularDamping >= 0.0f")) o->body->SetAngularDamping(d);
}
void PhysicsObject_SetLinearDamping(CPhysicsObject* o, float d) {
  if (Usable(o) && Check(Finite(d) && d >= 0.0f, L"linearDamping >= 0.0f")) o->body->SetLinearDamping(d);
}
void PhysicsObject_SetBullet(CPhysicsObject* o, bool on) {
  if (Usable(o)) o->body->SetBullet(on);
}
void PhysicsObject_SetFixedRotation(CPhysicsObject* o, bool on) {
  if (!Usable(o) || !Unlocked(o->world)) return;
  if (!MassAccepted(o->body, on)) return;
  o->body->SetFixedRotation(on);
}
void PhysicsObject_SetActive(CPhysicsObject* o, bool on) {
  if (Usable(o) && Unlocked(o->world)) o->body->SetEnabled(on);
}

bool PhysicsObject_SetMassData(CPhysicsObject* o, float mass, float cx, float cy, float inertia) {
  if (!Usable(o) || !Unlocked(o->world)) return true;
  if (!Check(Finite(mass, cx, cy, inertia), L"massData valid")) return false;
  if (o->body->GetType() == b2_dynamicBody && inertia > 0.0f && !o->body->IsFixedRotation()) {
    // In double: the centre's share overflows single precision first.
    const double m = mass > 0.0f ? mass : 1.0;
    const double centred = double(inertia) - m * (double(cx) * cx + double(cy) * cy);
    if (!Check(centred > 0.0 && centred > double(inertia) * 0x1p-20, L"m_I > 0.0f")) return false;
  }
  b2MassData md;
  md.mass = mass;
  md.center.Set(cx, cy);
  md.I = inertia;
  o->body->SetMassData(&md);
  return true;
}

// Forces act on dynamic bodies alone (the library ignores the others) and
// wake them; non-finite values are refused, not handed on, and so is a push
// whose change of speed (per second for a force) leaves single precision's
// safe range: the library would carry it into every product of the step.
namespace {
b2Body* PushableBody(CPhysicsObject* o) { return Usable(o) ? o->body : nullptr; }

// The body's inverse mass and inverse rotational inertia about its centre,
// in double (0 for a body that does not move or turn).
void InverseMass(const b2Body* b, double* invMass, double* invInertia) {
  const double mass = b->GetMass();
  const b2Vec2 c = b->GetLocalCenter();
  const double centred = double(b->GetInertia()) - mass * (double(c.x) * c.x + double(c.y) * c.y);
  *invMass = b->GetType() == b2_dynamicBody && mass > 0.0 ? 1.0 / mass : 0.0;
  *invInertia = b->GetType() == b2_dynamicBody && !b->IsFixedRotation() && centred > 0.0 ? 1.0 / centred : 0.0;
}

// Whether a push of (fx, fy) at the world point p (or a turn of `torque`
// alone) changes the body's speeds by no more than kPhysicsMaxSpeedChange.
bool PushFits(const b2Body* b, double px, double py, double fx, double fy, double torque) {
  double invMass = 0, invInertia = 0;
  InverseMass(b, &invMass, &invInertia);
  const b2Vec2 c = b->GetWorldCenter();
  const double turn = torque + (px - c.x) * fy - (py - c.y) * fx;
  const double linear = invMass * std::sqrt(fx * fx + fy * fy);
  const double angular = invInertia * std::fabs(turn);
  return linear <= double(kPhysicsMaxSpeedChange) && angular <= double(kPhysicsMaxSpeedChange);
}
}  // namespace

bool PhysicsObject_ApplyForce(CPhysicsObject* o, float px, float py, float fx, float fy) {
  b2Body* b = PushableBody(o);
  if (!b) return true;
  if (!Check(Finite(px, py, fx, fy), L"b2IsValid(force)") || !PushFits(b, px, py, fx, fy, 0)) return false;
  b->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
  return true;
}
bool PhysicsObject_ApplyImpulse(CPhysicsObject* o, float px, float py, float ix, float iy) {
  b2Body* b = PushableBody(o);
  if (!b) return true;
  if (!Check(Finite(px, py, ix, iy), L"b2IsValid(impulse)") || !PushFits(b, px, py, ix, iy, 0)) return false;
  b->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
  return true;
}
bool PhysicsObject_ApplyLocalForce(CPhysicsObject* o, float lx, float ly, float fx, float fy) {
  b2Body* b = PushableBody(o);
  if (!b) return true;
  if (!Check(Finite(lx, ly, fx, fy), L"b2IsValid(force)")) return false;
  const b2Vec2 f = b->GetWorldVector(b2Vec2(fx, fy)), p = b->GetWorldPoint(b2Vec2(lx, ly));
  if (!Finite(f.x, f.y, p.x, p.y) || !PushFits(b, p.x, p.y, f.x, f.y, 0)) return false;
  b->ApplyForce(f, p, true);
  return true;
}
bool PhysicsObject_ApplyLocalImpulse(CPhysicsObject* o, float lx, float ly, float ix, float iy) {
  b2Body* b = PushableBody(o);
  if (!b) return true;
  if (!Check(Finite(lx, ly, ix, iy), L"b2IsValid(impulse)")) return false;
  const b2Vec2 i = b->GetWorldVector(b2Vec2(ix, iy)), p = b->GetWorldPoint(b2Vec2(lx, ly));
  if (!Finite(i.x, i.y, p.x, p.y) || !PushFits(b, p.x, p.y, i.x, i.y, 0)) return false;
  b->ApplyLinearImpulse(i, p, true);
  return true;
}
bool PhysicsObject_ApplyAngularImpulse(CPhysicsObject* o, float impulse) {
  b2Body* b = PushableBody(o);
  if (!b) return true;
  if (!Check(Finite(impulse), L"b2IsValid(impulse)") || !PushFits(b, 0, 0, 0, 0, impulse)) return false;
  b->ApplyAngularImpulse(impulse, true);
  return true;
}
bool PhysicsObject_ApplyTorque(CPhysicsObject* o, float torque) {
  b2Body* b = PushableBody(o);
  if (!b) return true;
  if (!Check(Finite(torque), L"b2IsValid(torque)") || !PushFits(b, 0, 0, 0, 0, torque)) return false;
  b->ApplyTorque(torque, true);
  return true;
}

bool PhysicsWorld_TestOverlap(CPhysicsWorld*, CPhysicsObject* self, float x, float y, float angle,
                              CPhysicsObject* other) {
  if (!Usable(self) || !Usable(other) || !Finite(x, y, angle)) return false;
  const b2Transform at(b2Vec2(x, y), b2Rot(angle));
  const b2Transform there = other->body->GetTransform();
  for (b2Fixture* a = self->body->GetFixtureList(); a; a = a->GetNext()) {
    for (b2Fixture* b = other->body->GetFixtureList(); b; b = b->GetNext()) {
      if (b2TestOverlap(a->GetShape(), 0, b->GetShape(), 0, at, there)) return true;
    }
  }
  return false;
}

namespace {
b2Fixture* BoundFixture(const CPhysicsObject* o, int32_t id) {
  return Usable(o) && o->fixtures.IsInitialised() ? o->fixtures.Find(id) : nullptr;
}
}  // namespace

float PhysicsObject_GetDensity(const CPhysicsObject* o, int32_t id) {
  const b2Fixture* f = BoundFixture(o, id);
  return f ? f->GetDensity() : 0.0f;
}
float PhysicsObject_GetFriction(const CPhysicsObject* o, int32_t id) {
  const b2Fixture* f = BoundFixture(o, id);
  return f ? f->GetFriction() : 0.0f;
}
float PhysicsObject_GetRestitution(const CPhysicsObject* o, int32_t id) {
  const b2Fixture* f = BoundFixture(o, id);
  return f ? f->GetRestitution() : 0.0f;
}

void PhysicsObject_SetDensity(CPhysicsObject* o, int32_t id, float density) {
  b2Fixture* f = BoundFixture(o, id);
  if (!f || !Unlocked(o->world) || !Check(Finite(density) && density >= 0.0f, L"b2IsValid(density) && density >= 0.0f")) {
    return;
  }
  const float old = f->GetDensity();
  f->SetDensity(density);
  b2Fixture* twin = DataOf(f)->twin;
  if (twin) twin->SetDensity(density);
  if (!MassAccepted(o->body, o->body->IsFixedRotation())) {
    f->SetDensity(old);
    if (twin) twin->SetDensity(old);
    return;
  }
  o->body->ResetMassData();
}

void PhysicsObject_SetFriction(CPhysicsObject* o, int32_t id, float friction) {
  b2Fixture* f = BoundFixture(o, id);
  if (!f || !Check(Finite(friction), L"b2IsValid(friction)")) return;
  f->SetFriction(friction);
  if (b2Fixture* twin = DataOf(f)->twin) twin->SetFriction(friction);
}

void PhysicsObject_SetRestitution(CPhysicsObject* o, int32_t id, float restitution) {
  b2Fixture* f = BoundFixture(o, id);
  if (!f || !Check(Finite(restitution), L"b2IsValid(restitution)")) return;
  f->SetRestitution(restitution);
  if (b2Fixture* twin = DataOf(f)->twin) twin->SetRestitution(restitution);
}

bool PhysicsObject_RemoveFixture(CPhysicsObject* o, int32_t id) {
  b2Fixture* f = BoundFixture(o, id);
  if (!f || !Unlocked(o->world)) return false;
  DestroyFixture(o, f);
  o->fixtures.Remove(id, f);
  return true;
}

bool PhysicsObject_GetFixtureFilter(const CPhysicsObject* o, int32_t id, PhysicsFilter* out) {
  const b2Fixture* f = BoundFixture(o, id);
  if (!f) return false;
  const FixtureData* d = DataOf(f);
  *out = {d->category, d->mask, d->group};
  return true;
}

int32_t PhysicsObject_GetCategory(const CPhysicsObject* o) { return o ? o->category : -1; }

int32_t PhysicsObject_LibraryFixtureCount(const CPhysicsObject* o, int32_t id) {
  const b2Fixture* f = BoundFixture(o, id);
  if (!f) return 0;
  return DataOf(f)->twin ? 2 : 1;
}

void PhysicsObject_GetOffset(const CPhysicsObject* o, float* x, float* y) {
  *x = o ? o->offsetX : 0.0f;
  *y = o ? o->offsetY : 0.0f;
}

// ---------------------------------------------------------------------------
// Joints

namespace {

constexpr int32_t kJointBuckets = 512;
ChainedHash<CPhysicsJoint> s_joints;
int32_t s_lastJointId = 0;
std::vector<CPhysicsJoint*> s_gears;  // gear joints: they go before the joints they use

// Bodies that can be joined: both there, distinct, of one live world.
bool Joinable(CPhysicsWorld* w, const CPhysicsObject* a, const CPhysicsObject* b) {
  if (!Usable(a) || !Usable(b)) return false;
  if (!Check(a->world == b->world && a->world == w, L"bodies of one world")) return false;
  if (!Check(a->body != b->body, L"def->bodyA != def->bodyB")) return false;
  return Unlocked(w);
}

int32_t Register(CPhysicsWorld* w, b2JointDef* def, int32_t kind) {
  if (!s_joints.IsInitialised()) s_joints.InitExact(kJointBuckets);
  auto* record = new CPhysicsJoint();
  record->world = w;
  record->id = ++s_lastJointId;
  record->kind = kind;
  def->userData.pointer = reinterpret_cast<uintptr_t>(record);
  record->joint = w->world->CreateJoint(def);
  s_joints.Insert(record->id, record);
  return record->id;
}

void WakeBoth(const CPhysicsObject* a, const CPhysicsObject* b) {
  a->body->SetAwake(true);
  b->body->SetAwake(true);
}

void DeleteJointRecord(CPhysicsJoint* record, bool destroyInLibrary) {
  // A gear joint keeps pointers to its two joints: it goes first.
  for (size_t k = 0; k < s_gears.size();) {
    CPhysicsJoint* gear = s_gears[k];
    if (gear != record && (gear->gear1 == record || gear->gear2 == record)) {
      DeleteJointRecord(gear, destroyInLibrary);
      k = 0;
      continue;
    }
    ++k;
  }
  for (size_t k = 0; k < s_gears.size(); ++k) {
    if (s_gears[k] == record) {
      s_gears.erase(s_gears.begin() + static_cast<std::ptrdiff_t>(k));
      break;
    }
  }
  s_joints.Remove(record->id, record);
  if (destroyInLibrary && record->joint && record->world && record->world->world) {
    record->world->world->DestroyJoint(record->joint);
  }
  delete record;
}

// A rigid distance joint: its least and greatest lengths are its length. The
// library clamps each against the other, so the range opens first.
void RigidAt(b2DistanceJoint* j, float length) {
  j->SetMinLength(0.0f);
  j->SetMaxLength(length);
  j->SetMinLength(length);
}

void DistanceStiffness(CPhysicsJoint* r) {
  auto* j = static_cast<b2DistanceJoint*>(r->joint);
  float stiffness = 0, damping = 0;
  if (r->frequency > 0.0f) b2LinearStiffness(stiffness, damping, r->frequency, r->dampingRatio, j->GetBodyA(), j->GetBodyB());
  j->SetStiffness(stiffness);
  j->SetDamping(damping);
  if (r->kind != 3) return;
  // Rigid at its length without a spring; a spring acts about the length.
  if (r->frequency > 0.0f) {
    j->SetMinLength(0.0f);
    j->SetMaxLength(FLT_MAX);
  } else {
    RigidAt(j, j->GetLength());
  }
}

void WheelStiffness(CPhysicsJoint* r) {
  auto* j = static_cast<b2WheelJoint*>(r->joint);
  float stiffness = 0, damping = 0;
  b2LinearStiffness(stiffness, damping, r->frequency, r->dampingRatio, j->GetBodyA(), j->GetBodyB());
  j->SetStiffness(stiffness);
  j->SetDamping(damping);
}

void WeldStiffness(CPhysicsJoint* r) {
  auto* j = static_cast<b2WeldJoint*>(r->joint);
  float stiffness = 0, damping = 0;
  if (r->frequency > 0.0f) b2AngularStiffness(stiffness, damping, r->frequency, r->dampingRatio, j->GetBodyA(), j->GetBodyB());
  j->SetStiffness(stiffness);
  j->SetDamping(damping);
}

}  // namespace

int32_t PhysicsWorld_CreateDistanceJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float ax, float ay,
                                         float bx, float by, bool collide) {
  if (!Joinable(w, a, b) || !Check(Finite(ax, ay, bx, by), L"anchors valid")) return -1;
  WakeBoth(a, b);
  b2DistanceJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(ax * w->scale, ay * w->scale), b2Vec2(bx * w->scale, by * w->scale));
  def.minLength = def.maxLength = def.length;
  def.collideConnected = collide;
  const int32_t id = Register(w, &def, 3);
  DistanceStiffness(PhysicsJoint_Find(id));
  return id;
}

int32_t PhysicsWorld_CreateRopeJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float ax, float ay,
                                     float bx, float by, float maxLength, bool collide) {
  if (!Joinable(w, a, b) || !Check(Finite(ax, ay, bx, by, maxLength), L"anchors valid")) return -1;
  WakeBoth(a, b);
  // A rope: a distance joint free between the least length and its maximum.
  b2DistanceJointDef def;
  def.bodyA = a->body;
  def.bodyB = b->body;
  def.localAnchorA = a->body->GetLocalPoint(b2Vec2(ax * w->scale, ay * w->scale));
  def.localAnchorB = b->body->GetLocalPoint(b2Vec2(bx * w->scale, by * w->scale));
  def.maxLength = maxLength * w->scale;
  def.minLength = 0.0f;
  def.length = def.maxLength;
  def.stiffness = 0.0f;
  def.damping = 0.0f;
  def.collideConnected = collide;
  return Register(w, &def, 10);
}

int32_t PhysicsWorld_CreateRevoluteJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                         float lower, float upper, bool limit, float maxTorque, float speed,
                                         bool motor, bool collide) {
  // The library makes and steps a revolute joint whose lower limit is above
  // its upper one (only SetLimits asserts on that): so is it made here.
  if (!Joinable(w, a, b) || !Check(Finite(x, y, lower, upper, maxTorque, speed), L"values valid")) return -1;
  WakeBoth(a, b);
  b2RevoluteJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * w->scale, y * w->scale));
  def.lowerAngle = lower;
  def.upperAngle = upper;
  def.enableLimit = limit;
  def.maxMotorTorque = maxTorque;
  def.motorSpeed = speed;
  def.enableMotor = motor;
  def.collideConnected = collide;
  return Register(w, &def, 1);
}

int32_t PhysicsWorld_CreatePrismaticJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                          float axisX, float axisY, float lower, float upper, bool limit,
                                          float maxForce, float speed, bool motor, bool collide) {
  if (!Joinable(w, a, b) || !Check(Finite(x, y, axisX, axisY, lower, upper, maxForce, speed), L"values valid") ||
      !Check(lower <= upper, L"lower <= upper")) {
    return -1;
  }
  WakeBoth(a, b);
  b2PrismaticJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * w->scale, y * w->scale), b2Vec2(axisX, axisY));
  def.lowerTranslation = lower * w->scale;
  def.upperTranslation = upper * w->scale;
  def.enableLimit = limit;
  def.maxMotorForce = maxForce;
  def.motorSpeed = speed;
  def.enableMotor = motor;
  def.collideConnected = collide;
  return Register(w, &def, 2);
}

int32_t PhysicsWorld_CreatePulleyJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float gax, float gay,
                                       float gbx, float gby, float lax, float lay, float lbx, float lby, float ratio,
                                       bool collide) {
  if (!Joinable(w, a, b) || !Check(Finite(gax, gay, gbx, gby, lax, lay, lbx, lby, ratio), L"values valid") ||
      !Check(ratio > b2_epsilon, L"ratio > b2_epsilon")) {
    return -1;
  }
  const b2Vec2 ga(gax * w->scale, gay * w->scale), gb(gbx * w->scale, gby * w->scale);
  const b2Vec2 pa = a->body->GetWorldPoint(b2Vec2(lax, lay));
  const b2Vec2 pb = b->body->GetWorldPoint(b2Vec2(lbx, lby));
  WakeBoth(a, b);
  b2PulleyJointDef def;
  def.Initialize(a->body, b->body, ga, gb, pa, pb, ratio);
  def.collideConnected = collide;
  return Register(w, &def, 4);
}

int32_t PhysicsWorld_CreateWheelJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                      float axisX, float axisY, bool motor, float maxTorque, float speed,
                                      float frequency, float dampingRatio, bool collide) {
  if (!Joinable(w, a, b) ||
      !Check(Finite(x, y, axisX, axisY, maxTorque, speed, frequency, dampingRatio), L"values valid")) {
    return -1;
  }
  WakeBoth(a, b);
  b2WheelJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * w->scale, y * w->scale), b2Vec2(axisX, axisY));
  def.enableMotor = motor;
  def.maxMotorTorque = maxTorque;
  def.motorSpeed = speed;
  def.collideConnected = collide;
  const int32_t id = Register(w, &def, 7);
  CPhysicsJoint* r = PhysicsJoint_Find(id);
  r->frequency = frequency;
  r->dampingRatio = dampingRatio;
  WheelStiffness(r);
  return id;
}

int32_t PhysicsWorld_CreateWeldJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                     float referenceDegrees, float frequency, float dampingRatio, bool collide) {
  if (!Joinable(w, a, b) || !Check(Finite(x, y, referenceDegrees, frequency, dampingRatio), L"values valid")) {
    return -1;
  }
  WakeBoth(a, b);
  b2WeldJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * w->scale, y * w->scale));
  def.referenceAngle = -referenceDegrees * kPi / 180.0f;
  def.collideConnected = collide;
  const int32_t id = Register(w, &def, 8);
  CPhysicsJoint* r = PhysicsJoint_Find(id);
  r->frequency = frequency;
  r->dampingRatio = dampingRatio;
  WeldStiffness(r);
  return id;
}

int32_t PhysicsWorld_CreateFrictionJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                         float maxForce, float maxTorque, bool collide) {
  if (!Joinable(w, a, b) || !Check(Finite(x, y), L"anchor valid") ||
      !Check(Finite(maxForce) && maxForce >= 0.0f, L"b2IsValid(force) && force >= 0.0f") ||
      !Check(Finite(maxTorque) && maxTorque >= 0.0f, L"b2IsValid(torque) && torque >= 0.0f")) {
    return -1;
  }
  WakeBoth(a, b);
  b2FrictionJointDef def;
  def.Initialize(a->body, b->body, b2Vec2(x * w->scale, y * w->scale));
  def.maxForce = maxForce;
  def.maxTorque = maxTorque;
  def.collideConnected = collide;
  return Register(w, &def, 9);
}

int32_t PhysicsWorld_CreateGearJoint(CPhysicsWorld* w, CPhysicsObject*, CPhysicsObject*, CPhysicsJoint* j1,
                                     CPhysicsJoint* j2, float ratio) {
  auto gearable = [](const CPhysicsJoint* j) { return j && j->joint && (j->kind == 1 || j->kind == 2); };
  if (!gearable(j1) || !gearable(j2)) return -1;
  if (!w || !w->world || !Check(j1->world == w && j2->world == w, L"joints of one world") ||
      !Check(Finite(ratio), L"b2IsValid(ratio)") || !Unlocked(w)) {
    return -1;
  }
  // The library moves the gear's bodies to the two joints' second bodies and
  // keeps its contact edges on the bodies given here: they must agree.
  b2Body* ba = j1->joint->GetBodyB();
  b2Body* bb = j2->joint->GetBodyB();
  if (!Check(ba != bb, L"def->bodyA != def->bodyB")) return -1;
  ba->SetAwake(true);
  bb->SetAwake(true);
  b2GearJointDef def;
  def.bodyA = ba;
  def.bodyB = bb;
  def.joint1 = j1->joint;
  def.joint2 = j2->joint;
  def.ratio = ratio;
  def.collideConnected = false;
  const int32_t id = Register(w, &def, 6);
  CPhysicsJoint* r = PhysicsJoint_Find(id);
  r->gear1 = j1;
  r->gear2 = j2;
  s_gears.push_back(r);
  return id;
}

CPhysicsJoint* PhysicsJoint_Find(int32_t id) { return s_joints.IsInitialised() ? s_joints.Find(id) : nullptr; }

bool PhysicsJoint_Delete(int32_t id) {
  CPhysicsJoint* r = PhysicsJoint_Find(id);
  if (!r) return false;
  if (r->world && !Unlocked(r->world)) return false;
  DeleteJointRecord(r, true);
  return true;
}

int32_t PhysicsJoint_GetKind(const CPhysicsJoint* j) { return j ? j->kind : -1; }

void PhysicsJoint_EnableMotor(CPhysicsJoint* r, bool enabled) {
  if (!r || !r->joint) return;
  switch (r->kind) {
    case 1:
    case 2:
    case 7:
      r->joint->GetBodyA()->SetAwake(true);
      r->joint->GetBodyB()->SetAwake(true);
      if (r->kind == 1) static_cast<b2RevoluteJoint*>(r->joint)->EnableMotor(enabled);
      if (r->kind == 2) static_cast<b2PrismaticJoint*>(r->joint)->EnableMotor(enabled);
      if (r->kind == 7) static_cast<b2WheelJoint*>(r->joint)->EnableMotor(enabled);
      break;
    default:
      break;
  }
}

float PhysicsJoint_GetValue(CPhysicsJoint* r, int32_t code) {
  if (!r || !r->joint || !r->world) return 0.0f;
  b2Joint* j = r->joint;
  const float scale = r->world->scale;
  const float inv = 1.0f / scale;
  const float invDt = r->world->updateSpeed != 0 ? 1.0f / static_cast<float>(r->world->updateSpeed) : 0.0f;
  const int32_t k = r->kind;
  switch (code) {
    case 0: return j->GetAnchorA().x * inv;
    case 1: return j->GetAnchorA().y * inv;
    case 2: return j->GetAnchorB().x * inv;
    case 3: return j->GetAnchorB().y * inv;
    case 4: return j->GetReactionForce(invDt).x;
    case 5: return j->GetReactionForce(invDt).y;
    case 6: return j->GetReactionTorque(invDt);
    case 7:
      if (k == 1) return static_cast<b2RevoluteJoint*>(j)->GetMotorSpeed();
      if (k == 2) return static_cast<b2PrismaticJoint*>(j)->GetMotorSpeed();
      if (k == 7) return static_cast<b2WheelJoint*>(j)->GetMotorSpeed();
      return 0.0f;
    case 8:
      if (k == 1) return static_cast<b2RevoluteJoint*>(j)->GetJointAngle();
      if (k == 8) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
      return 0.0f;
    case 9:
      if (k == 1) return static_cast<b2RevoluteJoint*>(j)->GetMotorTorque(invDt);
      if (k == 7) return static_cast<b2WheelJoint*>(j)->GetMotorTorque(invDt);
      return 0.0f;
    case 10:
      if (k == 1) return static_cast<b2RevoluteJoint*>(j)->GetMaxMotorTorque();
      if (k == 7) return static_cast<b2WheelJoint*>(j)->GetMaxMotorTorque();
      return 0.0f;
    case 11:
      if (k == 2) return static_cast<b2PrismaticJoint*>(j)->GetJointTranslation() * inv;
      if (k == 7) return static_cast<b2WheelJoint*>(j)->GetJointTranslation() * inv;
      return 0.0f;
    case 12:
      if (k == 2) return static_cast<b2PrismaticJoint*>(j)->GetJointSpeed();
      if (k == 7) return static_cast<b2WheelJoint*>(j)->GetJointAngularSpeed();
      return 0.0f;
    case 13: return k == 2 ? static_cast<b2PrismaticJoint*>(j)->GetMotorForce(invDt) : 0.0f;
    case 14: return k == 2 ? static_cast<b2PrismaticJoint*>(j)->GetMaxMotorForce() : 0.0f;
    case 15:
      if (k == 3) return static_cast<b2DistanceJoint*>(j)->GetLength() * inv;
      if (k == 4) return static_cast<b2PulleyJoint*>(j)->GetLengthA() * inv;
      return 0.0f;
    case 16: return k == 4 ? static_cast<b2PulleyJoint*>(j)->GetLengthB() * inv : 0.0f;
    case 17: return k == 3 || k == 7 || k == 8 ? r->dampingRatio : 0.0f;
    case 18: return k == 3 || k == 7 || k == 8 ? r->frequency : 0.0f;
    case 19: return k == 1 ? static_cast<b2RevoluteJoint*>(j)->GetLowerLimit() * 180.0f / kPi : 0.0f;
    case 20: return k == 1 ? static_cast<b2RevoluteJoint*>(j)->GetUpperLimit() * 180.0f / kPi : 0.0f;
    case 21: return k == 1 && static_cast<b2RevoluteJoint*>(j)->IsLimitEnabled() ? 1.0f : 0.0f;
    case 22: return k == 10 ? static_cast<b2DistanceJoint*>(j)->GetMaxLength() * inv : 0.0f;
    case 23: return k == 9 ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0.0f;
    case 24: return k == 9 ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0.0f;
    default: return 0.0f;
  }
}

namespace {

// A value the library's setter asserts on is stored all the same, as a build
// without assertions would: the setters' fields are reached through members
// of classes derived from the joints (never made), which C++ lets a derived
// class name.
struct RevoluteFields : b2RevoluteJoint {
  static constexpr float b2RevoluteJoint::*kLower = &RevoluteFields::m_lowerAngle;
  static constexpr float b2RevoluteJoint::*kUpper = &RevoluteFields::m_upperAngle;
  static constexpr float b2RevoluteJoint::*kLowerImpulse = &RevoluteFields::m_lowerImpulse;
  static constexpr float b2RevoluteJoint::*kUpperImpulse = &RevoluteFields::m_upperImpulse;
};
struct FrictionFields : b2FrictionJoint {
  static constexpr float b2FrictionJoint::*kMaxForce = &FrictionFields::m_maxForce;
  static constexpr float b2FrictionJoint::*kMaxTorque = &FrictionFields::m_maxTorque;
};

struct JointFields {
  using FrictionField = float b2FrictionJoint::*;
  static constexpr FrictionField MaxForce = FrictionFields::kMaxForce;
  static constexpr FrictionField MaxTorque = FrictionFields::kMaxTorque;
  // What SetLimits does, without its lower <= upper assertion.
  static void StoreLimits(b2RevoluteJoint* j, float lower, float upper) {
    if (lower == j->GetLowerLimit() && upper == j->GetUpperLimit()) return;
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
    j->*RevoluteFields::kLowerImpulse = 0.0f;
    j->*RevoluteFields::kUpperImpulse = 0.0f;
    j->*RevoluteFields::kLower = lower;
    j->*RevoluteFields::kUpper = upper;
  }
  static void StoreFriction(b2FrictionJoint* j, FrictionField field, float value) { j->*field = value; }
};

}  // namespace

void PhysicsJoint_SetValue(CPhysicsJoint* r, int32_t code, float value) {
  if (!r || !r->joint || !r->world || !Check(Finite(value), L"b2IsValid(value)")) return;
  b2Joint* j = r->joint;
  const int32_t k = r->kind;
  switch (code) {
    case 7:
      if (k != 1 && k != 2 && k != 7) return;
      j->GetBodyA()->SetAwake(true);
      j->GetBodyB()->SetAwake(true);
      if (k == 1) static_cast<b2RevoluteJoint*>(j)->SetMotorSpeed(value);
      if (k == 2) static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(value);
      if (k == 7) static_cast<b2WheelJoint*>(j)->SetMotorSpeed(value);
      return;
    case 10:
      if (k == 1) static_cast<b2RevoluteJoint*>(j)->SetMaxMotorTorque(value);
      if (k == 7) static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(value);
      return;
    case 14:
      if (k == 2) static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(value);
      return;
    case 15:
      if (k == 3) {
        auto* d = static_cast<b2DistanceJoint*>(j);
        d->SetLength(value);
        if (r->frequency <= 0.0f) RigidAt(d, d->GetLength());
      }
      return;
    case 17:
    case 18:
      if (k != 3 && k != 7 && k != 8) return;
      (code == 17 ? r->dampingRatio : r->frequency) = value;
      if (k == 3) DistanceStiffness(r);
      if (k == 7) WheelStiffness(r);
      if (k == 8) WeldStiffness(r);
      return;
    case 19:
    case 20: {
      if (k != 1) return;
      auto* rj = static_cast<b2RevoluteJoint*>(j);
      const float lower = code == 19 ? value * kPi / 180.0f : rj->GetLowerLimit();
      const float upper = code == 20 ? value * kPi / 180.0f : rj->GetUpperLimit();
      if (Check(lower <= upper, L"lower <= upper")) {
        rj->SetLimits(lower, upper);
      } else {
        JointFields::StoreLimits(rj, lower, upper);
      }
      return;
    }
    case 21:
      if (k == 1) static_cast<b2RevoluteJoint*>(j)->EnableLimit(value > 0.5f);
      return;
    case 22:
      if (k == 10) static_cast<b2DistanceJoint*>(j)->SetMaxLength(value);
      return;
    case 23:
      if (k != 9) return;
      if (Check(value >= 0.0f, L"b2IsValid(torque) && torque >= 0.0f")) {
        static_cast<b2FrictionJoint*>(j)->SetMaxTorque(value);
      } else {
        JointFields::StoreFriction(static_cast<b2FrictionJoint*>(j), JointFields::MaxTorque, value);
      }
      return;
    case 24:
      if (k != 9) return;
      if (Check(value >= 0.0f, L"b2IsValid(force) && force >= 0.0f")) {
        static_cast<b2FrictionJoint*>(j)->SetMaxForce(value);
      } else {
        JointFields::StoreFriction(static_cast<b2FrictionJoint*>(j), JointFields::MaxForce, value);
      }
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Drawing

void PhysicsWorld_DrawDebug(CPhysicsWorld* w, uint32_t flags) {
  if (!w || !w->world || !w->drawer || w->world->IsLocked()) return;
  uint32 draw = 0;
  if (flags & 0x1) draw |= b2Draw::e_shapeBit;
  if (flags & 0x2) draw |= b2Draw::e_jointBit;
  if (flags & 0x4) draw |= b2Draw::e_centerOfMassBit;
  if (flags & 0x8) draw |= b2Draw::e_aabbBit;
  if (flags & 0x40) draw |= b2Draw::e_pairBit;
  w->drawer->SetFlags(draw);
  w->world->DebugDraw();
  if (draw & b2Draw::e_shapeBit) {
    const PhysicsParticleSystem& ps = w->particles->system;
    w->drawer->DrawParticles(ps.GetPositions(), ps.GetRadius(), ps.GetColours(), ps.GetCount());
  }
  w->drawer->SetFlags(0);
}

void PhysicsObject_DrawDebug(CPhysicsObject* o, float factor) {
  if (!Usable(o)) return;
  const b2Body* body = o->body;
  const b2Transform& xf = body->GetTransform();
  for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
    const FixtureData* d = DataOf(f);
    if (d && d->primary != f) continue;
    const b2Shape* shape = f->GetShape();
    if (shape->GetType() == b2Shape::e_circle) {
      const auto* c = static_cast<const b2CircleShape*>(shape);
      const b2Vec2 p = b2Mul(xf, c->m_p);
      const float r = c->m_radius;
      s_sink->Ellipse((p.x - r) * factor, (p.y - r) * factor, (p.x + r) * factor, (p.y + r) * factor, true);
    } else if (shape->GetType() == b2Shape::e_polygon) {
      const auto* poly = static_cast<const b2PolygonShape*>(shape);
      for (int32 i = 0; i < poly->m_count; ++i) {
        const b2Vec2 a = b2Mul(xf, poly->m_vertices[i]);
        const b2Vec2 b = b2Mul(xf, poly->m_vertices[(i + 1) % poly->m_count]);
        s_sink->Line(a.x * factor, a.y * factor, b.x * factor, b.y * factor);
      }
    }
  }
  for (const b2JointEdge* e = body->GetJointList(); e; e = e->next) {
    const b2Joint* j = e->joint;
    const auto* record = reinterpret_cast<const CPhysicsJoint*>(const_cast<b2Joint*>(j)->GetUserData().pointer);
    const int32_t kind = record ? record->kind : static_cast<int32_t>(j->GetType());
    const b2Vec2 a = factor * j->GetAnchorA();
    const b2Vec2 b = factor * j->GetAnchorB();
    switch (kind) {
      case 1:
        s_sink->Line(a.x - 2, a.y - 2, a.x + 2, a.y + 2);
        s_sink->Line(a.x - 2, a.y + 2, a.x + 2, a.y - 2);
        break;
      case 2: {
        const b2Vec2 p = factor * body->GetPosition();
        s_sink->Line(a.x, a.y, p.x, p.y);
        break;
      }
      case 3:
        s_sink->Line(a.x, a.y, b.x, b.y);
        break;
      case 4: {
        const auto* pj = static_cast<const b2PulleyJoint*>(j);
        const b2Vec2 ga = factor * pj->GetGroundAnchorA();
        const b2Vec2 gb = factor * pj->GetGroundAnchorB();
        if (const_cast<b2Joint*>(j)->GetBodyA() == body) {
          s_sink->Line(a.x, a.y, ga.x, ga.y);
        } else {
          s_sink->Line(b.x, b.y, gb.x, gb.y);
        }
        s_sink->Line(ga.x, ga.y, gb.x, gb.y);
        break;
      }
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Particles: the world's system for Physics_ParticleWorld.cpp

PhysicsParticleWorld* PhysicsWorld_Particles(CPhysicsWorld* w) { return w && w->world ? w->particles.get() : nullptr; }

bool Physics_PolygonBuilds(const b2Vec2* points, int32_t count) { return PolygonBuilds(points, count); }

bool Physics_IsChainTwin(const b2Fixture* fixture) {
  const FixtureData* d = DataOf(fixture);
  return d && d->primary && d->primary != fixture;
}

// ---------------------------------------------------------------------------
// Start and end of the run

void Physics_StaticInit() {
  if (!s_joints.IsInitialised()) s_joints.InitExact(kJointBuckets);
}

void Physics_StaticRelease() {
  PhysicsFixture_DeleteAll();
  // Joints live in their worlds, which the rooms free; what is left here are
  // records of worlds already gone.
  if (s_joints.IsInitialised()) {
    s_joints.ForEach([](int32_t, CPhysicsJoint* record) {
      if (record->joint) record->joint->GetUserData().pointer = 0;
    });
    s_joints.Free(ChainedHashFree::kDelete);
  }
  s_gears.clear();
}

// A world's particles as the scripts reach them: unit and colour
// conversions, the group definition filled step by step, the group table,
// the data writers and the two particle draws.
#include <cmath>
#include <cstring>

#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_World.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sprite/Sprite_Class.h"

namespace Physics_ParticleWorld {
namespace {

constexpr float kPiF = 3.1415927f;
// Below this angle (radians) the ext draw places its quads unturned.
constexpr float kTurnThreshold = 0.001f;

// One corner as the vertex batch receives it. EmitQuads casts the batch's memory to this type, so
// field order and size have to stay those of eVertexFormat_TexColour.
struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// 8 bytes of texture coordinates, 4 of colour and 12 of position: padding or an extra field would
// shift every later vertex in the batch.
static_assert(sizeof(Vertex) == 24);

// Null when the world has no particle state; the callers turn that into 0, -1 or doing nothing.
PhysicsParticleSystem* SystemOf(CPhysicsWorld* w) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  return p ? &p->system : nullptr;
}

// Metres per pixel: lengths from scripts are multiplied by it, lengths going back are divided. At
// 0.1, 50 pixels are 5 metres.
float Scale(CPhysicsWorld* w) { return PhysicsWorld_GetPixelToMetres(w); }

// The low 8 bits of alpha x 255 truncated toward zero (0 for a value no
// integer holds).
uint8_t AlphaLowByte(float alpha) {
  // The byte wraps instead of clamping: alpha 1.5 gives 382, whose low byte is 126, and -0.5 gives
  // -127, stored as 129.
  const double t = std::trunc(double(alpha) * 255.0);
  // Written as a negated test so that NaN fails it too; converting such a value to an integer
  // would be undefined.
  if (!(std::fabs(t) < 9.0e18)) return 0;
  return uint8_t(uint64_t(int64_t(t)) & 0xFF);
}

// alpha x 255 truncated, clamped to a byte.
uint32_t AlphaClampedByte(float alpha) {
  const float a = alpha * 255.0f;
  // The negated test sends NaN to 0 along with negative values.
  if (!(a > 0.0f)) return 0;
  if (a >= 255.0f) return 255;
  return uint32_t(a);
}

// Takes the colour apart from its lowest byte up: 0x102030 gives 0x30, 0x20, 0x10, followed by the
// alpha byte.
ParticleColour ColourBytes(int32_t colour, float alpha) {
  const auto c = uint32_t(colour);
  return ParticleColour{uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF), AlphaLowByte(alpha)};
}

// The one lookup from a script's slot number to a group. Null covers a slot outside the table as
// well as a free one, so callers need a single test.
PhysicsParticleGroup* GroupAt(CPhysicsWorld* w, int32_t slot) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  if (!p || slot < 0 || slot >= int32_t(p->groups.size())) return nullptr;
  return p->groups[size_t(slot)];
}

// A group's length (divided by the world's scale into pixels) or angle (in
// degrees) read by `read`; 0 for a slot without a group.
template <typename Read>
float GroupLength(CPhysicsWorld* w, int32_t slot, Read read) {
  const PhysicsParticleGroup* g = GroupAt(w, slot);
  return g ? read(*g) / Scale(w) : 0.0f;
}
template <typename Read>
float GroupDegrees(CPhysicsWorld* w, int32_t slot, Read read) {
  const PhysicsParticleGroup* g = GroupAt(w, slot);
  return g ? read(*g) * 180.0f / kPiF : 0.0f;
}

// The shape of up to 8 points; what the library would refuse goes to the
// assertion handler and becomes its own fallback, a box of 1 metre.
void BuildPolygon(b2PolygonShape* shape, const b2Vec2* points, int32_t count) {
  if (count > b2_maxPolygonVertices) count = b2_maxPolygonVertices;
  // Asked before Set, so that a bad outline never reaches the library's own assertion.
  if (Physics_PolygonBuilds(points, count)) {
    shape->Set(points, count);
  } else {
    Physics_AssertHandler(false, L"hull of 3 or more points");
    // These are half extents: the fallback reaches from -1 to 1 metre on both axes.
    shape->SetAsBox(1.0f, 1.0f);
  }
}

// Numbers travel as doubles, which hold every 32-bit integer exactly, so flag and colour words
// lose no bits on the way.
void WriteNumber(IBuffer* buffer, int32_t type, double value) {
  RValue v;
  RValue_InitReal(&v, value);
  buffer->Write(type, &v);
}

// Selection and frame shared by the two draws.
struct DrawSetUp {
  const PhysicsParticleSystem* system = nullptr;
  TexturePageEntry* entry = nullptr;
  CTexture* texture = nullptr;
  // Refers to the storage all draws share, so the indices last only until the next SetUpDraw.
  std::vector<int32_t>& selected;
};

// The selection's storage, kept between draws (main thread only).
std::vector<int32_t>& SelectionStore() {
  static std::vector<int32_t> s_selected;
  return s_selected;
}

// Resolves the sprite frame to a page entry and a texture, then lists the particles to draw. On
// false, `out` may be half filled and must not be used.
bool SetUpDraw(CPhysicsWorld* w, uint32_t typeMask, int32_t category, CSprite* sprite, int32_t frame,
               DrawSetUp* out) {
  out->system = SystemOf(w);
  if (!out->system || !sprite || sprite->m_numb <= 0 || sprite->m_ppTPE.empty()) return false;
  // Frames wrap both ways: with 4 images, frame 9 becomes 1, and frame -1 leaves a remainder of
  // -1, which the next line lifts to 3.
  int32_t f = frame % sprite->m_numb;
  if (f < 0) f += sprite->m_numb;
  // The entry table may be shorter than the image count, or have a gap.
  if (f >= int32_t(sprite->m_ppTPE.size()) || !sprite->m_ppTPE[size_t(f)]) return false;
  out->entry = sprite->m_ppTPE[size_t(f)];
  out->texture = Texture_GetForDraw(out->entry->texture);
  if (!out->texture || !out->texture->texture) return false;
  const int32_t n = out->system->GetCount();
  const uint32_t* flags = out->system->GetFlags();
  const int32_t* categories = out->system->GetCategories();
  // Clearing keeps the capacity, so repeated draws settle into no allocation.
  out->selected.clear();
  for (int32_t i = 0; i < n; ++i) {
    // A particle without flags passes whatever the mask is, since no mask bit could match it.
    // Category 0 selects all categories.
    if ((flags[i] == 0 || (flags[i] & typeMask) != 0) && (category == 0 || categories[i] == category)) {
      out->selected.push_back(i);
    }
  }
  // An empty crop would give a quad of no area. The page entry itself is changed, so the 1 stays
  // for later uses of it.
  if (out->entry->cropWidth == 0) out->entry->cropWidth = 1;
  if (out->entry->cropHeight == 0) out->entry->cropHeight = 1;
  return !out->selected.empty();
}

// Writes the selected particles in runs that fit one vertex batch; corner
// (dx, dy) offsets come from `corners`, the colour from `colourOf`.
template <typename Colour>
void EmitQuads(CPhysicsWorld* w, const DrawSetUp& d, const float dx[4], const float dy[4], Colour colourOf) {
  const TexturePageEntry& e = *d.entry;
  const CTexture& t = *d.texture;
  // Page pixels become texture coordinates: x 64 and width 32 with an inverse width of 1/256 run
  // from 0.25 to 0.375.
  const float ul = float(e.x) * t.invGpuWidth, vt = float(e.y) * t.invGpuHeight;
  const float ur = float(e.x + e.width) * t.invGpuWidth, vb = float(e.y + e.height) * t.invGpuHeight;
  const float z = Graphics_GetDrawDepth();
  const float inv = 1.0f / Scale(w);
  const b2Vec2* positions = d.system->GetPositions();
  // Corner order: (l, t), (r, t), (r, b), (r, b), (l, b), (l, t).
  static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
  // Indexed by corner in the same order as dx and dy: left top, right top, right bottom, left
  // bottom.
  const float us[4] = {ul, ur, ur, ul};
  const float vs[4] = {vt, vt, vb, vb};
  // Whole quads only, so no quad is split between batches: a limit of 1000 vertices gives 166
  // quads. The loop needs at least 1 here to advance.
  const int32_t perRun = VertexBuilder_MaxVerts() / 6;
  const int32_t total = int32_t(d.selected.size());
  for (int32_t start = 0; start < total; start += perRun) {
    // The last run takes what is left: 400 particles at 166 a run go out as 166, 166 and 68.
    const int32_t n = total - start < perRun ? total - start : perRun;
    // One draw takes at most a run's worth of vertices: the batch is sent
    // first when this run would take it past that.
    if (g_VertexBatch.count + uint32_t(n * 6) > uint32_t(VertexBuilder_MaxVerts())) VertexBuilder_Flush();
    auto* v = reinterpret_cast<Vertex*>(
        VertexBuilder_AllocVerts(ePrim_TriangleList, t.texture, eVertexFormat_TexColour, n * 6));
    // Without room the remaining particles are not drawn; the runs already written stay in the
    // batch.
    if (!v) return;
    for (int32_t k = 0; k < n; ++k) {
      // The selection holds buffer indices, which position and colour are both looked up by.
      const int32_t i = d.selected[size_t(start + k)];
      const float px = positions[i].x * inv, py = positions[i].y * inv;
      const uint32_t colour = colourOf(i);
      for (int c = 0; c < 6; ++c) {
        const int q = kCorner[c];
        *v++ = Vertex{us[q], vs[q], colour, px + dx[q], py + dy[q], z};
      }
    }
  }
}

}  // namespace
}  // namespace Physics_ParticleWorld

using namespace Physics_ParticleWorld;

// ---------------------------------------------------------------------------
// Single particles

int32_t PhysicsWorld_CreateParticle(CPhysicsWorld* w, uint32_t flags, float x, float y, float xSpeed, float ySpeed,
                                    int32_t colour, float alpha, int32_t category) {
  // Returns the new particle's buffer index, or -1 without a particle system or when the system is
  // full.
  PhysicsParticleSystem* s = SystemOf(w);
  if (!s) return -1;
  const float scale = Scale(w);
  ParticleDef def;
  def.flags = flags;
  def.position.Set(x * scale, y * scale);
  def.velocity.Set(xSpeed * scale, ySpeed * scale);
  def.colour = ColourBytes(colour, alpha);
  def.category = category;
  const int32_t index = s->CreateParticle(def);
  // Done after creation because it works on the stored particle: one made on a fixture's surface
  // is moved off it before the first step.
  if (index >= 0) s->SeparateFromFixtures(PhysicsWorld_Particles(w)->world, index, 1);
  // The index is not a lasting handle. Once particle 2 of 5 is removed by a step, particle 4
  // becomes 3; joining groups can renumber too.
  return index;
}

void PhysicsWorld_DeleteParticle(CPhysicsWorld* w, int32_t index) {
  // Only marks the particle. It keeps its index and is still counted until the next step removes
  // it; an index out of range is ignored.
  if (PhysicsParticleSystem* s = SystemOf(w)) s->DestroyParticle(index);
}

// Returns how many particles this call marked; those already marked are not counted again. The box
// is built round the origin and the transform carries it to (x, y).
int32_t PhysicsWorld_DeleteParticlesInBox(CPhysicsWorld* w, float x, float y, float halfWidth, float halfHeight) {
  PhysicsParticleSystem* s = SystemOf(w);
  if (!s) return 0;
  const float scale = Scale(w);
  b2PolygonShape box;
  box.SetAsBox(halfWidth * scale, halfHeight * scale);
  return s->DestroyParticlesInShape(box, b2Transform(b2Vec2(x * scale, y * scale), b2Rot(0.0f)));
}

int32_t PhysicsWorld_DeleteParticlesInCircle(CPhysicsWorld* w, float x, float y, float radius) {
  PhysicsParticleSystem* s = SystemOf(w);
  if (!s) return 0;
  const float scale = Scale(w);
  b2CircleShape circle;
  // The library's point test squares the radius, so its sign makes no difference here.
  circle.m_radius = radius * scale;
  return s->DestroyParticlesInShape(circle, b2Transform(b2Vec2(x * scale, y * scale), b2Rot(0.0f)));
}

// `points` holds x, y pairs, so it needs 2 x count floats. They are room positions already, hence
// the transform that moves nothing.
int32_t PhysicsWorld_DeleteParticlesInPolygon(CPhysicsWorld* w, const float* points, int32_t count) {
  PhysicsParticleSystem* s = SystemOf(w);
  if (!s) return 0;
  const float scale = Scale(w);
  // Points past the library's limit are left out, and a negative count is taken as none, which
  // keeps the writes inside `v`.
  const int32_t n = count < 0 ? 0 : (count > b2_maxPolygonVertices ? b2_maxPolygonVertices : count);
  b2Vec2 v[b2_maxPolygonVertices];
  for (int32_t i = 0; i < n; ++i) v[i].Set(points[2 * i] * scale, points[2 * i + 1] * scale);
  b2PolygonShape polygon;
  BuildPolygon(&polygon, v, n);
  return s->DestroyParticlesInShape(polygon, b2Transform(b2Vec2(0.0f, 0.0f), b2Rot(0.0f)));
}

void PhysicsWorld_SetParticleFlags(CPhysicsWorld* w, int32_t index, uint32_t flags) {
  // The whole flag word is replaced: a bit left out of `flags` is cleared.
  if (PhysicsParticleSystem* s = SystemOf(w)) s->SetFlags(index, flags);
}

void PhysicsWorld_SetCategoryFlags(CPhysicsWorld* w, int32_t category, uint32_t flags) {
  PhysicsParticleSystem* s = SystemOf(w);
  if (!s) return;
  // Fetched once: SetFlags changes no buffer's size, so the pointer holds through the loop.
  const int32_t* categories = s->GetCategories();
  for (int32_t i = 0; i < s->GetCount(); ++i) {
    if (category == 0 || categories[i] == category) s->SetFlags(i, flags);
  }
}

int32_t PhysicsWorld_GetParticleCount(CPhysicsWorld* w) {
  PhysicsParticleSystem* s = SystemOf(w);
  // Particles marked for deletion are included until the next step.
  return s ? s->GetCount() : 0;
}

// ---------------------------------------------------------------------------
// Building groups

void PhysicsWorld_BeginParticleGroup(CPhysicsWorld* w, uint32_t flags, uint32_t groupFlags, float x, float y,
                                     float angle, float xSpeed, float ySpeed, float angularSpeed, int32_t colour,
                                     float alpha, float strength, int32_t category) {
  // Only fills in the definition; particles appear at PhysicsWorld_EndParticleGroup. The shape
  // comes from the SetGroup calls, and these settings stay until the next Begin overwrites them.
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  if (!p) return;
  const float scale = Scale(w);
  ParticleGroupDef& d = p->groupDef;
  d.flags = flags;
  d.groupFlags = groupFlags;
  d.position.Set(x * scale, y * scale);
  // The sign turns because script angles run the other way: 90 degrees is stored as about -1.571
  // radians.
  d.angle = -(angle * kPiF / 180.0f);
  d.linearVelocity.Set(xSpeed * scale, ySpeed * scale);
  d.angularVelocity = angularSpeed * kPiF / 180.0f;
  d.colour = ColourBytes(colour, alpha);
  d.strength = strength;
  // Once its last particle is gone, a step frees the group, unless its flags allow it to be empty.
  d.destroyAutomatically = true;
  d.category = category;
}

void PhysicsWorld_SetGroupBox(CPhysicsWorld* w, float halfWidth, float halfHeight) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  if (!p) return;
  // A zero half extent becomes one pixel before scaling, since a box of no width has no area to
  // fill.
  if (halfWidth == 0.0f) halfWidth = 1.0f;
  if (halfHeight == 0.0f) halfHeight = 1.0f;
  const float scale = Scale(w);
  auto box = std::make_unique<b2PolygonShape>();
  box->SetAsBox(halfWidth * scale, halfHeight * scale);
  // The world owns the shape. A new one frees the one before it, so the last SetGroup call before
  // End decides.
  p->groupShape = std::move(box);
}

void PhysicsWorld_SetGroupCircle(CPhysicsWorld* w, float radius) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  if (!p) return;
  auto circle = std::make_unique<b2CircleShape>();
  // A negative radius would turn the bounding box inside out: -20 pixels at a scale of 0.1 is used
  // as 2 metres.
  circle->m_radius = std::fabs(radius * Scale(w));
  p->groupShape = std::move(circle);
}

void PhysicsWorld_SetGroupPolygon(CPhysicsWorld* w) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  if (!p) return;
  auto polygon = std::make_unique<b2PolygonShape>();
  // Starts without points; PhysicsWorld_AddGroupPoint appends them, and End makes the real outline
  // of them.
  polygon->m_count = 0;
  p->groupShape = std::move(polygon);
}

void PhysicsWorld_AddGroupPoint(CPhysicsWorld* w, float x, float y) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  // Ignored without a polygon to add to. A group box is a polygon of 4 points as well, so it
  // passes this test.
  if (!p || !p->groupShape || p->groupShape->GetType() != b2Shape::e_polygon) return;
  auto* polygon = static_cast<b2PolygonShape*>(p->groupShape.get());
  // A ninth point is dropped without an error.
  if (polygon->m_count >= b2_maxPolygonVertices) return;
  const float scale = Scale(w);
  // Only the vertex is written. Normals and centroid do not exist yet, so the shape must not be
  // used for distances or point tests before End has built it.
  polygon->m_vertices[polygon->m_count].Set(x * scale, y * scale);
  ++polygon->m_count;
}

// The number of lattice points a fill of the current shape would look at, so that its cost can be
// known before End. It is 0 when there is no shape or no point.
double PhysicsWorld_GroupLatticePoints(CPhysicsWorld* w) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  if (!p || !p->groupShape) return 0.0;
  const b2Shape* shape = p->groupShape.get();
  if (shape->GetType() == b2Shape::e_polygon && static_cast<const b2PolygonShape*>(shape)->m_count < 1) return 0.0;
  // The fill's own sums: the shape's box in strides.
  const double stride = p->system.GetParticleStride();
  const b2Transform identity(b2Vec2(0.0f, 0.0f), b2Rot(0.0f));
  b2AABB box;
  if (shape->GetType() == b2Shape::e_polygon) {
    const auto* polygon = static_cast<const b2PolygonShape*>(shape);
    // The points are measured directly, because this polygon has not been built yet.
    box.lowerBound = box.upperBound = polygon->m_vertices[0];
    for (int32_t i = 1; i < polygon->m_count; ++i) {
      box.lowerBound = b2Min(box.lowerBound, polygon->m_vertices[i]);
      box.upperBound = b2Max(box.upperBound, polygon->m_vertices[i]);
    }
  } else {
    shape->ComputeAABB(&box, identity, 0);
  }
  // The lower side is first moved down to a lattice line. From -1 to 1 with stride 0.75 it starts
  // at -1.5, and 2.5 / 0.75 rounds up to 4 columns.
  const double cols = std::ceil((double(box.upperBound.x) - std::floor(double(box.lowerBound.x) / stride) * stride) / stride);
  const double rows = std::ceil((double(box.upperBound.y) - std::floor(double(box.lowerBound.y) / stride) * stride) / stride);
  // Multiplied as doubles, so a huge shape gives a huge number where an integer would overflow.
  return cols * rows;
}

// Turns the definition and shape into particles and returns the group's slot, or -1 without
// particle state. Without a shape the group is still made, with no particles, and takes a slot.
int32_t PhysicsWorld_EndParticleGroup(CPhysicsWorld* w) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  if (!p) return -1;
  if (p->groupShape && p->groupShape->GetType() == b2Shape::e_polygon) {
    auto* polygon = static_cast<b2PolygonShape*>(p->groupShape.get());
    // Building writes into the polygon's own vertices, so its input has to be a copy.
    b2Vec2 points[b2_maxPolygonVertices];
    const int32_t n = polygon->m_count;
    std::memcpy(points, polygon->m_vertices, sizeof(b2Vec2) * size_t(n));
    BuildPolygon(polygon, points, n);
  }
  // Lent for this one call and cleared after it, so that the definition never points at a shape a
  // later SetGroup call frees. The shape itself stays, and another End would use it again.
  p->groupDef.shape = p->groupShape.get();
  PhysicsParticleGroup* group = p->system.CreateParticleGroup(p->groupDef, p->world);
  p->groupDef.shape = nullptr;
  // The last argument marks a group's fill even when it made one particle, which is moved off
  // surfaces differently from a particle made alone.
  p->system.SeparateFromFixtures(p->world, group->GetBufferIndex(), group->GetParticleCount(), true);
  // Comes after the move off the fixtures, because water is cleared away from where the group's
  // particles finally stand.
  p->lastDisplaced = p->system.MakeRoomFor(p->world, group);
  for (size_t i = 0; i < p->groups.size(); ++i) {
    // The lowest free slot is reused, so a number kept after its group is gone may come to mean
    // another group.
    if (!p->groups[i]) {
      p->groups[i] = group;
      return int32_t(i);
    }
  }
  const size_t slot = p->groups.size();
  // Grows by half to save reallocations: the sizes run 1, 3, 6, 10, and the spare slots stay null
  // until used.
  p->groups.resize((slot + 1) * 3 / 2, nullptr);
  p->groups[slot] = group;
  return int32_t(slot);
}

void PhysicsWorld_LastGroupDisplaced(CPhysicsWorld* w, int32_t* moved, int32_t* removed) {
  const PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  *moved = p ? p->lastDisplaced.moved : 0;
  *removed = p ? p->lastDisplaced.removed : 0;
}

void PhysicsWorld_JoinParticleGroups(CPhysicsWorld* w, int32_t slotA, int32_t slotB) {
  PhysicsParticleGroup* a = GroupAt(w, slotA);
  PhysicsParticleGroup* b = GroupAt(w, slotB);
  // Joining a group to itself would free the group being kept.
  if (!a || !b || a == b) return;
  PhysicsWorld_Particles(w)->system.JoinParticleGroups(a, b);
  // The join has freed group b, so its slot must not keep the pointer. Slot a now stands for both.
  PhysicsWorld_Particles(w)->groups[size_t(slotB)] = nullptr;
}

void PhysicsWorld_DeleteParticleGroup(CPhysicsWorld* w, int32_t slot) {
  PhysicsParticleGroup* g = GroupAt(w, slot);
  if (!g) return;
  PhysicsWorld_Particles(w)->system.DestroyParticlesInGroup(g);
  // The particles are only marked and leave at the next step, but the slot is free for a new group
  // at once.
  PhysicsWorld_Particles(w)->groups[size_t(slot)] = nullptr;
}

void PhysicsWorld_SetGroupFlags(CPhysicsWorld* w, int32_t slot, uint32_t flags) {
  // Replaces all the group's flags. Switching rigid on or off also drops the stored rest shape,
  // which the next step takes afresh.
  if (PhysicsParticleGroup* g = GroupAt(w, slot)) g->SetGroupFlags(flags);
}

// The table's length with its free slots, meant as a bound for going through them; it is not the
// number of groups.
int32_t PhysicsWorld_GetGroupTableCapacity(CPhysicsWorld* w) {
  PhysicsParticleWorld* p = PhysicsWorld_Particles(w);
  return p ? int32_t(p->groups.size()) : 0;
}

// ---------------------------------------------------------------------------
// Group queries

int32_t PhysicsWorld_GetGroupCount(CPhysicsWorld* w, int32_t slot) {
  const PhysicsParticleGroup* g = GroupAt(w, slot);
  return g ? g->GetParticleCount() : 0;
}
uint32_t PhysicsWorld_GetGroupFlags(CPhysicsWorld* w, int32_t slot) {
  const PhysicsParticleGroup* g = GroupAt(w, slot);
  return g ? g->GetGroupFlags() : 0;
}
float PhysicsWorld_GetGroupMass(CPhysicsWorld* w, int32_t slot) {
  const PhysicsParticleGroup* g = GroupAt(w, slot);
  // Mass and inertia are left in the library's units; only lengths, speeds and angles are
  // converted.
  return g ? g->GetMass() : 0.0f;
}
float PhysicsWorld_GetGroupInertia(CPhysicsWorld* w, int32_t slot) {
  const PhysicsParticleGroup* g = GroupAt(w, slot);
  return g ? g->GetInertia() : 0.0f;
}
float PhysicsWorld_GetGroupCentreX(CPhysicsWorld* w, int32_t slot) {
  // The mean of the particles' positions, so it follows them as they spread.
  return GroupLength(w, slot, [](const PhysicsParticleGroup& g) { return g.GetCenter().x; });
}
float PhysicsWorld_GetGroupCentreY(CPhysicsWorld* w, int32_t slot) {
  return GroupLength(w, slot, [](const PhysicsParticleGroup& g) { return g.GetCenter().y; });
}
float PhysicsWorld_GetGroupVelX(CPhysicsWorld* w, int32_t slot) {
  // The mean of the members' velocities, in pixels per second.
  return GroupLength(w, slot, [](const PhysicsParticleGroup& g) { return g.GetLinearVelocity().x; });
}
float PhysicsWorld_GetGroupVelY(CPhysicsWorld* w, int32_t slot) {
  return GroupLength(w, slot, [](const PhysicsParticleGroup& g) { return g.GetLinearVelocity().y; });
}
float PhysicsWorld_GetGroupAngularVelocity(CPhysicsWorld* w, int32_t slot) {
  return GroupDegrees(w, slot, [](const PhysicsParticleGroup& g) { return g.GetAngularVelocity(); });
}
float PhysicsWorld_GetGroupX(CPhysicsWorld* w, int32_t slot) {
  // The origin of the group's frame, not its centre: the step moves it only for rigid groups.
  return GroupLength(w, slot, [](const PhysicsParticleGroup& g) { return g.GetPosition().x; });
}
float PhysicsWorld_GetGroupY(CPhysicsWorld* w, int32_t slot) {
  return GroupLength(w, slot, [](const PhysicsParticleGroup& g) { return g.GetPosition().y; });
}
float PhysicsWorld_GetGroupAngle(CPhysicsWorld* w, int32_t slot) {
  return GroupDegrees(w, slot, [](const PhysicsParticleGroup& g) { return g.GetAngle(); });
}

// ---------------------------------------------------------------------------
// Particle data into buffers

void PhysicsWorld_WriteParticleData(CPhysicsWorld* w, IBuffer* buffer, uint32_t mask, int32_t first, int32_t end) {
  const PhysicsParticleSystem* s = SystemOf(w);
  if (!s || !buffer) return;
  const int32_t count = s->GetCount();
  // A bad range is refused whole, not clipped. With no particles, `first` can never be below the
  // count, so nothing is written.
  if (first < 0 || first >= count || end < first || end > count) return;
  const int32_t position = buffer->GetPosition();
  const float inv = 1.0f / Scale(w);
  for (int32_t i = first; i < end; ++i) {
    if (mask & 0x1) WriteNumber(buffer, eBuffer_U32, double(s->GetFlags()[i]));
    if (mask & 0x2) {
      WriteNumber(buffer, eBuffer_F32, double(s->GetPositions()[i].x * inv));
      WriteNumber(buffer, eBuffer_F32, double(s->GetPositions()[i].y * inv));
    }
    if (mask & 0x4) {
      WriteNumber(buffer, eBuffer_F32, double(s->GetVelocities()[i].x * inv));
      WriteNumber(buffer, eBuffer_F32, double(s->GetVelocities()[i].y * inv));
    }
    if (mask & 0x8) {
      const ParticleColour& c = s->GetColours()[i];
      // Red sits in bits 16 to 23 and blue lowest, the reverse of the draw's colour word: opaque
      // red is 0xFFFF0000 here and 0xFF0000FF there.
      const uint32_t word = (uint32_t(c.a) << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | uint32_t(c.b);
      WriteNumber(buffer, eBuffer_U32, double(word));
    }
    if (mask & 0x10) WriteNumber(buffer, eBuffer_S32, double(s->GetCategories()[i]));
  }
  // Goes back to where writing began, so the caller can read the data at once; a second write
  // there replaces it.
  buffer->Seek(eBufferSeek_Start, position);
}

void PhysicsWorld_GetParticleData(CPhysicsWorld* w, IBuffer* buffer, uint32_t mask) {
  PhysicsWorld_WriteParticleData(w, buffer, mask, 0, PhysicsWorld_GetParticleCount(w));
}

void PhysicsWorld_GetGroupParticleData(CPhysicsWorld* w, int32_t slot, IBuffer* buffer, uint32_t mask) {
  const PhysicsParticleGroup* g = GroupAt(w, slot);
  if (!g) return;
  // A group's particles lie side by side in the buffers, so one range covers them.
  PhysicsWorld_WriteParticleData(w, buffer, mask, g->GetBufferIndex(), g->GetBufferIndex() + g->GetParticleCount());
}

void PhysicsWorld_GetOneParticleData(CPhysicsWorld* w, int32_t index, IBuffer* buffer, uint32_t mask) {
  // Adding 1 to the largest index would overflow.
  if (index == INT32_MAX) return;
  PhysicsWorld_WriteParticleData(w, buffer, mask, index, index + 1);
}

// ---------------------------------------------------------------------------
// Drawing

void PhysicsWorld_DrawParticles(CPhysicsWorld* w, uint32_t typeMask, int32_t category, CSprite* sprite,
                                int32_t frame) {
  DrawSetUp d{nullptr, nullptr, nullptr, SelectionStore()};
  if (SetUpDraw(w, typeMask, category, sprite, frame, &d)) {
    const TexturePageEntry& e = *d.entry;
    // Corner offsets from the sprite's origin: offset 2 with origin 16 puts the left side at -14,
    // and a crop width of 30 the right side at 16.
    const float left = float(e.xOffset - sprite->m_xOrigin), top = float(e.yOffset - sprite->m_yOrigin);
    const float right = left + float(e.cropWidth), bottom = top + float(e.cropHeight);
    const float dx[4] = {left, right, right, left};
    const float dy[4] = {top, top, bottom, bottom};
    const ParticleColour* colours = d.system->GetColours();
    EmitQuads(w, d, dx, dy, [colours](int32_t i) {
      const ParticleColour& c = colours[i];
      // Red goes lowest, the layout the vertex colour uses.
      return (uint32_t(c.a) << 24) | (uint32_t(c.b) << 16) | (uint32_t(c.g) << 8) | uint32_t(c.r);
    });
  }
}

void PhysicsWorld_DrawParticlesExt(CPhysicsWorld* w, uint32_t typeMask, int32_t category, CSprite* sprite,
                                   int32_t frame, float xScale, float yScale, float angle, int32_t colour,
                                   float alpha) {
  DrawSetUp d{nullptr, nullptr, nullptr, SelectionStore()};
  if (SetUpDraw(w, typeMask, category, sprite, frame, &d)) {
    const TexturePageEntry& e = *d.entry;
    // Scaled about the origin, so the particle's position stays fixed; a negative scale mirrors
    // the quad.
    const float left = float(e.xOffset - sprite->m_xOrigin) * xScale;
    const float top = float(e.yOffset - sprite->m_yOrigin) * yScale;
    const float right = left + float(e.cropWidth) * xScale, bottom = top + float(e.cropHeight) * yScale;
    float dx[4] = {left, right, right, left};
    float dy[4] = {top, top, bottom, bottom};
    if (std::fabs(angle) >= kTurnThreshold) {
      const float c = std::cos(angle), s = std::sin(angle);
      for (int k = 0; k < 4; ++k) {
        const float x = dx[k], y = dy[k];
        // `angle` is in radians. With y pointing down, a positive one turns counter-clockwise: at
        // a quarter turn the corner (10, 0) goes to (0, -10), straight up.
        dx[k] = x * c + y * s;
        dy[k] = -x * s + y * c;
      }
    }
    // One colour for all particles, whose own colours are ignored. Alpha is clamped here, where a
    // particle's own alpha wraps.
    const uint32_t word = (AlphaClampedByte(alpha) << 24) | (uint32_t(colour) & 0xFFFFFF);
    EmitQuads(w, d, dx, dy, [word](int32_t) { return word; });
  }
}

// ---------------------------------------------------------------------------
// Settings

int32_t PhysicsWorld_GetParticleMaxCount(CPhysicsWorld* w) {
  PhysicsParticleSystem* s = SystemOf(w);
  // 0 also means that no limit has been set.
  return s ? s->GetMaxCount() : 0;
}
float PhysicsWorld_GetParticleRadius(CPhysicsWorld* w) {
  PhysicsParticleSystem* s = SystemOf(w);
  // In metres, as SetParticleRadius takes it; the world's scale is not applied.
  return s ? s->GetRadius() : 0.0f;
}
float PhysicsWorld_GetParticleDensity(CPhysicsWorld* w) {
  PhysicsParticleSystem* s = SystemOf(w);
  return s ? s->GetDensity() : 0.0f;
}
float PhysicsWorld_GetParticleDamping(CPhysicsWorld* w) {
  PhysicsParticleSystem* s = SystemOf(w);
  return s ? s->GetDamping() : 0.0f;
}
float PhysicsWorld_GetParticleGravityScale(CPhysicsWorld* w) {
  PhysicsParticleSystem* s = SystemOf(w);
  return s ? s->GetGravityScale() : 0.0f;
}

void PhysicsWorld_SetParticleMaxCount(CPhysicsWorld* w, int32_t count) {
  PhysicsParticleSystem* s = SystemOf(w);
  if (!s) return;
  // A limit below the present count is refused, leaving the old one: with 100 particles, 50 fails
  // and 100 passes. 0 lifts the limit.
  if (count < 0 || (count > 0 && count < s->GetCount())) {
    Physics_AssertHandler(false, L"count == 0 || GetParticleCount() <= count");
    return;
  }
  s->SetMaxCount(count);
}
void PhysicsWorld_SetParticleRadius(CPhysicsWorld* w, float radius) {
  PhysicsParticleSystem* s = SystemOf(w);
  if (!s) return;
  // Written so that NaN and infinity fail as well as zero and negatives. The system also ignores
  // radii outside its own range, without an error.
  if (!(std::isfinite(radius) && radius > 0.0f)) {
    Physics_AssertHandler(false, L"radius > 0.0f");
    return;
  }
  s->SetRadius(radius);
}

namespace Physics_ParticleWorld {
namespace {
// Shared by the three setters below: NaN and infinity go to the assertion handler with
// `expression` as its text, and the old value stays.
template <void (PhysicsParticleSystem::*Set)(float)>
void SetFinite(CPhysicsWorld* w, float value, const wchar_t* expression) {
  PhysicsParticleSystem* s = SystemOf(w);
  if (!s) return;
  if (!std::isfinite(value)) {
    Physics_AssertHandler(false, expression);
    return;
  }
  (s->*Set)(value);
}
}  // namespace
}  // namespace Physics_ParticleWorld

void PhysicsWorld_SetParticleDensity(CPhysicsWorld* w, float density) {
  // A finite density can still change nothing, since the system ignores one outside its own
  // limits.
  SetFinite<&PhysicsParticleSystem::SetDensity>(w, density, L"b2IsValid(density)");
}
void PhysicsWorld_SetParticleDamping(CPhysicsWorld* w, float damping) {
  SetFinite<&PhysicsParticleSystem::SetDamping>(w, damping, L"b2IsValid(damping)");
}
void PhysicsWorld_SetParticleGravityScale(CPhysicsWorld* w, float scale) {
  // The system keeps its old scale when the new one's size is over its limit, whatever the sign.
  SetFinite<&PhysicsParticleSystem::SetGravityScale>(w, scale, L"b2IsValid(gravityScale)");
}

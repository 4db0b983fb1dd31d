// Particle types, systems and emitters, the per-step update and emission.
//
// Sections: [Tables] the slot tables and lookups; [Types] the type table and
// setters; [Systems] creation, clearing, layers and depth; [Emitters] emitter
// records and their setters; [Emission] particle creation, bursts, regions,
// distributions and countdowns; [Update] ageing, spawning, movement, colour
// and timers; [Counts] the resource counts and the whole-state reset.
//
// Counts that scripts and data give (numbers of particles, relative areas)
// are saturated to 32 bits before they are used and capacities are worked
// out in 64 bits, so a huge or NaN count makes no overflowed allocation.
#include "Particle/Particle_Main.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Random.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Colour.h"
#include "MemoryManager/MemoryManager.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Object/Object_Pending.h"
#include "Time/Time_Frame.h"

// Simulates particles from three kinds of record: types are recipes, systems own emitters, and
// emitters own the particles, which name their type by id. Types and systems sit in global tables
// where a null entry is a free slot, so an id stays put while others come and go and must be
// looked up again before use. Emission runs from ParticleEmitter_Burst through
// ParticleEmitter_Emit, which picks points, to Particle_Create, which fills the records.
// ParticleSystem_Update then takes an emitter through ageing and spawning, movement, size and
// colour, and last its timers. A system's particle_total has to follow its emitters'
// particle_count, because the limit is checked against it.
ParticleType** g_ParticleTypes = nullptr;
int32_t g_ParticleTypeCount = 0;
ParticleSystem** g_ParticleSystems = nullptr;
int32_t g_ParticleSystemCount = 0;
// Counts in-use emitters across all systems. A destroyed emitter leaves the count at once, even
// while its last particles are still being updated.
int32_t g_ParticleEmitterCount = 0;
cOwningArrayFree g_ParticleLayerNames;

namespace particle_main {
namespace {

constexpr int kProfilerCategory_Update = 6;
constexpr int kProfilerId_Particles = 11;
constexpr float kPi = 3.1415927f;
constexpr const char* kSelfSpawnError = "Error: a particle cannot spawn another of the same type";

// What a system has told on the debug console (ParticleSystem::told).
enum ParticleNotice : uint8_t {
  kNoticeFull = 1,   // a burst or spawn was cut at the system's limit
  kNoticeChain = 2,  // a chain of same-step spawns went on in the next step
};

// True the first time a system meets `notice`.
bool FirstNotice(ParticleSystem* s, ParticleNotice notice) {
  // The bits in told are not cleared by ResetSystemFields, so a notice appears once in a system's
  // lifetime, even if the system is cleared in between.
  if (!s || (s->told & notice)) return false;
  s->told |= notice;
  return true;
}

// How many of `wanted` particles the system has room for; the first time it
// has less, says so.
int32_t RoomFor(int32_t id, ParticleSystem* s, int64_t wanted) {
  // A total at or above the limit gives room 0 rather than a negative number. The result never
  // exceeds wanted or the limit, so the narrowing to 32 bits loses nothing.
  const int64_t room = std::max<int64_t>(0, int64_t(kParticleSystem_MaxParticles) - s->particle_total);
  if (wanted <= room) return int32_t(wanted);
  if (FirstNotice(s, kNoticeFull))
    g_pDebugConsole->Output("particle system %d holds %d particles, its limit; further particles are not made until "
                            "some die\n",
                            id, kParticleSystem_MaxParticles);
  return int32_t(room);
}

// A float count toward zero, saturated to 32 bits (NaN gives 0).
int32_t SaturateCount(double n) {
  // NaN is the one value not equal to itself. It has to be caught first, since it would fail both
  // range tests below and reach the cast.
  if (!(n == n)) return 0;
  // Converting a double outside the 32-bit range to an int is undefined in C++, so both ends are
  // tested before the cast. In range the cast drops the fraction: 2.7 gives 2 and -2.7 gives -2.
  if (n >= double(INT32_MAX)) return INT32_MAX;
  if (n <= double(INT32_MIN)) return INT32_MIN;
  return int32_t(n);
}

// Takes the lowest free slot of a table, growing it by one slot when full;
// -1 when memory ran out.
template <class T>
int32_t TakeSlot(T*** table, int32_t* count) {
  // Filling the lowest gap means the id of a destroyed entry is handed out again. Whoever still
  // holds the old id then reaches the new entry.
  for (int32_t i = 0; i < *count; ++i)
    if (!(*table)[i]) return i;
  const int32_t n = *count + 1;
  // The table pointer and the count change only after the reallocation succeeded, so a failure
  // leaves the old table usable.
  auto* grown = static_cast<T**>(MemoryManager_Realloc(*table, sizeof(T*) * size_t(n), __FILE__, __LINE__));
  if (!grown) return -1;
  // The slot is handed out still null. If the caller then fails to allocate its record, the slot
  // simply stays free for the next call.
  grown[n - 1] = nullptr;
  *table = grown;
  *count = n;
  return n - 1;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Makes room for `n` more particles when the capacity is not greater than
// count + n: at least count + n + 100, and half as much again as before, so
// particles made one death at a time grow the table a bounded number of
// times (a fixed step of 100 copied the table every 100 particles). False
// when it cannot be had.
bool ReserveParticles(ParticleEmitter* e, int32_t n) {
  const int64_t needed = int64_t(e->particle_count) + int64_t(n);
  // The capacity must be strictly greater, so a table with 101 slots and 100 particles already
  // grows when one more is asked for.
  if (int64_t(e->particle_capacity) > needed) return true;
  // An emitter's particles and their table within what one block a script
  // sizes may take: a burst of a billion is refused before anything is
  // allocated, not made a particle at a time until memory runs out.
  if (!MemoryManager_FitsScriptBound(needed + 100, sizeof(Particle) + sizeof(Particle*))) return false;
  const int64_t grown_by_half = int64_t(e->particle_capacity) * 3 / 2;
  // From an empty table, one particle gives max(1 + 100, 0) = 101 slots. With 399 particles in 400
  // slots, one more gives max(500, 600) = 600, so growth by half takes over once tables are larger
  // than about 200.
  const int64_t capacity = std::min<int64_t>(std::max(needed + 100, grown_by_half), INT32_MAX);
  if (capacity <= needed && needed > INT32_MAX - 1) return false;
  auto* grown = static_cast<Particle**>(
      MemoryManager_Realloc(e->particles, sizeof(Particle*) * size_t(capacity), __FILE__, __LINE__));
  if (!grown) return false;
  // New slots must be null, because Particle_Create takes a non-null slot as a record it can
  // reuse.
  for (int64_t i = e->particle_capacity; i < capacity; ++i) grown[i] = nullptr;
  e->particles = grown;
  e->particle_capacity = int32_t(capacity);
  return true;
}

// Frees the records and the table and leaves the emitter as if it had never held a particle; the
// emitter's settings are not touched.
void FreeParticles(ParticleSystem* s, ParticleEmitter* e) {
  // Taken off the system's total first, while particle_count still says how many there were.
  s->particle_total -= e->particle_count;
  // Runs to the capacity, not the count: slots past particle_count can hold records of dead
  // particles that were kept for reuse, and stopping at the count would leak them.
  for (int32_t i = 0; i < e->particle_capacity; ++i) MemoryManager_Free(e->particles[i]);
  MemoryManager_Free(e->particles);
  e->particles = nullptr;
  e->particle_capacity = 0;
  e->particle_count = 0;
}

// Puts the settings back to their defaults but leaves in_use, the particles and their table alone,
// so a reused emitter starts with the table it already had. With number 0 it emits nothing until
// ParticleEmitter_Stream gives it a number.
void ResetEmitter(ParticleEmitter* e) {
  e->draining = false;
  e->name = nullptr;
  e->enabled = true;
  e->number = 0;
  e->relative = false;
  e->delay_min = e->delay_max = e->delay = 0;
  e->interval_min = e->interval_max = e->interval = 0;
  e->delay_unit = 1;
  e->interval_unit = 1;
  e->parttype = 0;
  e->xmin = e->xmax = e->ymin = e->ymax = 0;
  e->shape = 0;
  e->distribution = 0;
  // Timers compares mode with 1 alone; this value therefore lets the interval go on firing.
  e->mode = -1;
}

// An in-use emitter of a live system, else null.
ParticleEmitter* InUse(int32_t system, int32_t emitter) {
  ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
  return e && e->in_use ? e : nullptr;
}

// A live system, or null after "<built-in> :: particle system does not
// exist!" on the debug console.
ParticleSystem* SystemOrReport(int32_t system, const char* builtin) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (!s) g_pDebugConsole->Output("%s :: particle system does not exist!\n", builtin);
  return s;
}

// Leaves element, destroy_at_room_end, told and the emitters as they are. ParticleSystem_Create
// and ParticleSystem_Clear deal with those that need it.
void ResetSystemFields(ParticleSystem* s) {
  s->asset = -1;
  s->oldtonew = true;
  s->depth = 0;
  s->xorigin = s->yorigin = 0;
  s->automatic_update = true;
  s->automatic_draw = true;
  s->color = 0xFFFFFF;
  s->alpha = 1.0f;
  s->angle = 0;
  s->global_space = false;
  std::memcpy(s->matrix, kIdentity, sizeof kIdentity);
}

// The system's new element in the current room at `depth` on an
// auto-created layer (made when missing); linked both ways.
void PlaceAtDepth(int32_t id, ParticleSystem* s, int32_t depth) {
  CLayerParticleElement* element = Layer_NewParticleSystemElement();
  if (!element) return;
  element->systemID = id;
  // The system id is written into the element before it goes into the room, so the element never
  // sits on a layer without naming its system.
  const int32_t elementId = Layer_AddElementAtDepth(g_CurrentRoom, depth, element, true, true);
  if (elementId < 0) {
    // An element that found no layer still belongs to this code and has to be given back.
    Layer_Give(element);
    s->element = -1;
    return;
  }
  s->element = elementId;
}

// Layers have whole-number depths, so the fraction is dropped toward zero: 10.7 and 10.2 both land
// at depth 10, and -10.7 at -10.
int32_t DepthToInt(float depth) { return SaturateCount(double(depth)); }

}  // namespace
}  // namespace particle_main

using namespace particle_main;

// ---------------------------------------------------------------------------
// [Tables]

ParticleType* ParticleType_Get(int32_t id) {
  return id >= 0 && id < g_ParticleTypeCount ? g_ParticleTypes[id] : nullptr;
}

ParticleSystem* ParticleSystem_Get(int32_t id) {
  return id >= 0 && id < g_ParticleSystemCount ? g_ParticleSystems[id] : nullptr;
}

// Finds the record by slot alone, whether in use, draining or free. That lets the update go on
// with a destroyed emitter's particles; calls meant for live emitters go through InUse instead.
ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (!s || emitter < 0 || emitter >= s->emitter_count) return nullptr;
  return s->emitters[emitter];
}

// ---------------------------------------------------------------------------
// [Types]

int32_t ParticleType_Create() {
  const int32_t id = TakeSlot(&g_ParticleTypes, &g_ParticleTypeCount);
  if (id < 0) return -1;
  g_ParticleTypes[id] = static_cast<ParticleType*>(MemoryManager_Alloc(sizeof(ParticleType), __FILE__, __LINE__, true));
  if (!g_ParticleTypes[id]) return -1;
  // ParticleType_Clear looks the type up by id, so the slot must be filled first. It also carries
  // over the blend flag and three colours from the old contents, which is why the record has to
  // start out zeroed.
  ParticleType_Clear(id);
  return id;
}

// Living particles of this type are not touched. While the id names nothing they still age and
// die, but stop moving, changing and spawning; if a new type takes the slot, they follow that one
// from then on.
void ParticleType_Destroy(int32_t id) {
  if (!ParticleType_Get(id)) return;
  ParticleType_Clear(id);
  MemoryManager_Free(g_ParticleTypes[id]);
  g_ParticleTypes[id] = nullptr;
}

void ParticleType_DestroyAll() {
  for (int32_t i = 0; i < g_ParticleTypeCount; ++i) MemoryManager_Free(g_ParticleTypes[i]);
  MemoryManager_Free(g_ParticleTypes);
  g_ParticleTypes = nullptr;
  g_ParticleTypeCount = 0;
  g_EffectPresetsMade = false;
}

bool ParticleType_Exists(int32_t id) { return ParticleType_Get(id) != nullptr; }
// The length of the table, free slots included, and so one past the highest id that can exist.
// ParticleType_CountLive gives the number of live types.
int32_t ParticleType_GetCount() { return g_ParticleTypeCount; }

// Returns a type to its defaults under the same id, so living particles of the type go on with the
// new values. The blend flag and color4 to color6 survive the reset.
void ParticleType_Clear(int32_t id) {
  ParticleType* t = ParticleType_Get(id);
  if (!t) return;
  // Read out before the whole record is overwritten and put back at the end.
  const bool additive = t->additive;
  const uint32_t c4 = t->color4, c5 = t->color5, c6 = t->color6;
  *t = ParticleType{};
  t->sprite = -1;
  t->animate = true;
  t->size_xmin = t->size_xmax = t->size_ymin = t->size_ymax = 1.0f;
  t->xscale = t->yscale = 1.0f;
  t->life_min = t->life_max = 100;
  t->grav_dir = 270.0f;
  t->color1 = t->color2 = t->color3 = 0xFFFFFF;
  t->alpha1 = t->alpha2 = t->alpha3 = 1.0f;
  t->additive = additive;
  t->color4 = c4;
  t->color5 = c5;
  t->color6 = c6;
}

// Drops a sprite set earlier, so the later of the two calls decides. ParticleType_SetSprite, by
// contrast, leaves shape as it was.
void ParticleType_SetShape(int32_t id, int32_t shape) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->shape = shape;
    t->sprite = -1;
  }
}

void ParticleType_SetSprite(int32_t id, int32_t sprite, bool animate, bool stretch, bool random) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->sprite = sprite;
    t->animate = animate;
    t->stretch = stretch;
    t->random = random;
  }
}

// This frame goes to new particles unless the type's random flag is set; then Particle_Create
// draws a frame number instead.
void ParticleType_SetSubimage(int32_t id, int32_t frame) {
  if (ParticleType* t = ParticleType_Get(id)) t->frame = frame;
}

void ParticleType_SetSize(int32_t id, float min, float max, float incr, float wiggle) {
  ParticleType_SetSizeX(id, min, max, incr, wiggle);
  ParticleType_SetSizeY(id, min, max, incr, wiggle);
}

// The range is drawn from once, at creation, while the increment is read from the type in each
// update and so changes living particles too.
void ParticleType_SetSizeX(int32_t id, float min, float max, float incr, float wiggle) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->size_xmin = min;
    t->size_xmax = max;
    t->size_xincr = incr;
    t->size_xwiggle = wiggle;
  }
}

void ParticleType_SetSizeY(int32_t id, float min, float max, float incr, float wiggle) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->size_ymin = min;
    t->size_ymax = max;
    t->size_yincr = incr;
    t->size_ywiggle = wiggle;
  }
}

void ParticleType_SetScale(int32_t id, float xscale, float yscale) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->xscale = xscale;
    t->yscale = yscale;
  }
}

// Applied at creation: particles already alive keep the life they drew. A range with max at or
// below min gives min without a draw.
void ParticleType_SetLife(int32_t id, int32_t min, int32_t max) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->life_min = min;
    t->life_max = max;
  }
}

// The number follows SpawnCount: 3 makes three particles per step, 0 makes none, and -4 makes one
// with a chance of 1 in 4. A step type equal to the type itself is not spawned and raises an error
// once the update pass is over.
void ParticleType_SetStep(int32_t id, int32_t number, int32_t type) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->step_number = number;
    t->step_type = type;
  }
}

// Takes the same numbers as ParticleType_SetStep. Here the type may name itself; AgeAndSpawn
// limits how far such a chain runs within one step.
void ParticleType_SetDeath(int32_t id, int32_t number, int32_t type) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->death_number = number;
    t->death_type = type;
  }
}

// The range sets the starting speed. The increment is added in each step, and the wiggle swings
// around the stored speed without changing it.
void ParticleType_SetSpeed(int32_t id, float min, float max, float incr, float wiggle) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->speed_min = min;
    t->speed_max = max;
    t->speed_incr = incr;
    t->speed_wiggle = wiggle;
  }
}

void ParticleType_SetDirection(int32_t id, float min, float max, float incr, float wiggle) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->dir_min = min;
    t->dir_max = max;
    t->dir_incr = incr;
    t->dir_wiggle = wiggle;
  }
}

void ParticleType_SetOrientation(int32_t id, float min, float max, float incr, float wiggle, bool relative) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->ang_min = min;
    t->ang_max = max;
    t->ang_incr = incr;
    t->ang_wiggle = wiggle;
    t->ang_relative = relative;
  }
}

// The direction is in degrees, with 270 pointing down the screen. An amount of 0 makes Move skip
// the gravity work altogether.
void ParticleType_SetGravity(int32_t id, float amount, float direction) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->grav_amount = amount;
    t->grav_dir = direction;
  }
}

// Mode 0 gives the colour at birth and never recomputes it, so later calls change new particles
// but not living ones.
void ParticleType_SetColour1(int32_t id, uint32_t colour) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->color_mode = 0;
    t->color1 = colour;
  }
}

// Mode 1 blends from the first colour to the second over the particle's life. The blend is worked
// out anew in each update, so living particles take up changed colours.
void ParticleType_SetColour2(int32_t id, uint32_t colour1, uint32_t colour2) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->color_mode = 1;
    t->color1 = colour1;
    t->color2 = colour2;
  }
}

// Mode 2 blends from the first colour to the second in the first half of life and on to the third
// in the second half.
void ParticleType_SetColour3(int32_t id, uint32_t colour1, uint32_t colour2, uint32_t colour3) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->color_mode = 2;
    t->color1 = colour1;
    t->color2 = colour2;
    t->color3 = colour3;
  }
}

namespace particle_main {
namespace {
// The values go in as three pairs of low and high, one pair per channel. Negative values pass
// through the unsigned fields unharmed, because Particle_UpdateColour casts them back to signed.
void SetSixColours(int32_t id, int32_t mode, const int32_t v[6]) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->color_mode = mode;
    uint32_t* slots[6] = {&t->color1, &t->color2, &t->color3, &t->color4, &t->color5, &t->color6};
    for (int i = 0; i < 6; ++i) *slots[i] = uint32_t(v[i]);
  }
}
}  // namespace
}  // namespace particle_main

void ParticleType_SetColourRGB(int32_t id, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                               int32_t bmax) {
  const int32_t v[6] = {rmin, rmax, gmin, gmax, bmin, bmax};
  SetSixColours(id, 3, v);
}

void ParticleType_SetColourHSV(int32_t id, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                               int32_t vmax) {
  const int32_t v[6] = {hmin, hmax, smin, smax, vmin, vmax};
  SetSixColours(id, 4, v);
}

// Mode 5 picks one random point between the two colours at birth, and the particle keeps it.
void ParticleType_SetColourMix(int32_t id, uint32_t colour1, uint32_t colour2) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->color_mode = 5;
    t->color1 = colour1;
    t->color2 = colour2;
  }
}

void ParticleType_SetAlpha1(int32_t id, float alpha) { ParticleType_SetAlpha3(id, alpha, alpha, alpha); }

void ParticleType_SetAlpha2(int32_t id, float alpha1, float alpha2) {
  // SizeColourAlpha blends in two halves through the middle value. Putting the mean there makes
  // the two halves one straight fade: 1 and 0 give 1, 0.5, 0.
  ParticleType_SetAlpha3(id, alpha1, (alpha1 + alpha2) * 0.5f, alpha2);
}

void ParticleType_SetAlpha3(int32_t id, float alpha1, float alpha2, float alpha3) {
  if (ParticleType* t = ParticleType_Get(id)) {
    t->alpha1 = alpha1;
    t->alpha2 = alpha2;
    t->alpha3 = alpha3;
  }
}

void ParticleType_SetBlend(int32_t id, bool additive) {
  if (ParticleType* t = ParticleType_Get(id)) t->additive = additive;
}

// ---------------------------------------------------------------------------
// [Systems]

int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerParticleElement* element) {
  // The slot is reserved before the record is allocated. On failure it stays null and the next
  // call takes it again.
  const int32_t id = TakeSlot(&g_ParticleSystems, &g_ParticleSystemCount);
  if (id < 0) return -1;
  auto* s = static_cast<ParticleSystem*>(MemoryManager_Alloc(sizeof(ParticleSystem), __FILE__, __LINE__, true));
  if (!s) return -1;
  g_ParticleSystems[id] = s;
  // Set by hand because 0 is a valid element id here. ParticleSystem_Clear with relayer false does
  // not touch the field.
  s->element = -1;
  // Finds the system through the table, so the record must be stored first. It also walks
  // emitter_count and emitters, which works on a new record only because that starts out zeroed.
  ParticleSystem_Clear(id, false);
  if (element) {
    element->systemID = id;
    s->element = element->id;
  }
  s->destroy_at_room_end = !persistent;
  // Comes after the clear, which sets depth to 0. For a layer id of -1 that 0 is already right,
  // since ParticleSystem_CreateOnLayer asked for depth 0.
  if (layerId != -1 && element && element->layer) s->depth = float(element->layer->depth);
  return id;
}

// Builds the layer element first and the system second, so a missing layer or a failed insertion
// leaves no half-made system behind.
int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent) {
  CLayerParticleElement* element = nullptr;
  if (layerId == -1) {
    element = Layer_NewParticleSystemElement();
    if (!element) return -1;
    if (Layer_AddElementAtDepth(g_CurrentRoom, 0, element, true, true) < 0) {
      Layer_Give(element);
      return -1;
    }
  } else {
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return -1;
    CLayer* layer = Layer_FindByID(room, layerId);
    if (!layer) return -1;
    element = Layer_NewParticleSystemElement();
    if (!element) return -1;
    // The element is added to the named layer when the target room is the current one. Otherwise
    // the layer must still exist in the target room, but the element goes to depth 0 of the
    // current room.
    const int32_t added = room == g_CurrentRoom ? Layer_AddElement(room, layer, element, true)
                                                : Layer_AddElementAtDepth(g_CurrentRoom, 0, element, true, true);
    if (added < 0) {
      Layer_Give(element);
      return -1;
    }
  }
  return ParticleSystem_Create(layerId, persistent, element);
}

// Empties a system without giving up its id. With relayer false the layer element stays where it
// is; with true the system also returns to a layer at depth 0.
void ParticleSystem_Clear(int32_t id, bool relayer) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  ParticleSystem_ClearParticles(id);
  ParticleSystem_FreeEmitters(id);
  ResetSystemFields(s);
  if (!relayer) return;
  CLayer* layer = nullptr;
  CLayerElement* found = s->element >= 0 ? Layer_FindElement(g_CurrentRoom, s->element, &layer) : nullptr;
  // Already at depth 0, so the element is kept and a reference to its id stays good.
  if (found && layer && layer->depth == 0) return;
  if (found) Layer_DestroyElement(g_CurrentRoom, s->element, false, false);
  // Must be -1 before placing: PlaceAtDepth returns without touching the field when no element can
  // be made, and the old id would otherwise stay behind.
  s->element = -1;
  PlaceAtDepth(id, s, 0);
}

void ParticleSystem_Destroy(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  // Frees particles and emitters and corrects the global emitter count before the record that
  // leads to them goes.
  ParticleSystem_Clear(id, false);
  if (s->element >= 0) {
    CLayerElement* found = Layer_FindElement(g_CurrentRoom, s->element, nullptr);
    // Only an element still showing this system is removed.
    if (found && found->type == LAYER_ELEMENT_PARTICLE &&
        static_cast<CLayerParticleElement*>(found)->systemID == id) {
      Layer_DestroyElement(g_CurrentRoom, s->element, false, false);
    }
  }
  MemoryManager_Free(s);
  g_ParticleSystems[id] = nullptr;
}

void ParticleSystem_DestroyAll() {
  for (int32_t i = 0; i < g_ParticleSystemCount; ++i) ParticleSystem_Destroy(i);
  MemoryManager_Free(g_ParticleSystems);
  g_ParticleSystems = nullptr;
  g_ParticleSystemCount = 0;
}

bool ParticleSystem_Exists(int32_t id) { return ParticleSystem_Get(id) != nullptr; }
int32_t ParticleSystem_GetCount() { return g_ParticleSystemCount; }

// Stores the depth and queues the id. The element keeps its present layer until the system is
// placed again, as ParticleSystem_Relayer does from the stored depth.
void ParticleSystem_SetDepth(int32_t id, float depth) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  s->depth = depth;
  Run_AddPendingDepthChange(id);
}

// Swaps the element for a new one at the stored depth, so the element id changes while the system
// id, emitters and particles stay.
void ParticleSystem_Relayer(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  if (s->element >= 0) Layer_DestroyElement(g_CurrentRoom, s->element, true, false);
  s->element = -1;
  PlaceAtDepth(id, s, DepthToInt(s->depth));
}

void ParticleSystem_SetAngle(int32_t id, float angle) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->angle = angle;
}
void ParticleSystem_SetAutomaticDraw(int32_t id, bool on) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->automatic_draw = on;
}
void ParticleSystem_SetAutomaticUpdate(int32_t id, bool on) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->automatic_update = on;
}
void ParticleSystem_SetColour(int32_t id, uint32_t colour, float alpha) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) {
    s->color = colour;
    s->alpha = alpha;
  }
}
void ParticleSystem_SetDrawOrder(int32_t id, bool oldToNew) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->oldtonew = oldToNew;
}
void ParticleSystem_SetMatrix(int32_t id, const float matrix[16]) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) std::memcpy(s->matrix, matrix, sizeof s->matrix);
}
void ParticleSystem_SetPosition(int32_t id, float x, float y) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) {
    s->xorigin = x;
    s->yorigin = y;
  }
}
// Read at emission: the region is carried through the origin and matrix and the starting direction
// is turned. Particles already alive are not converted when the flag changes.
void ParticleSystem_SetGlobalSpace(int32_t id, bool on) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->global_space = on;
}
bool ParticleSystem_GetAutomaticDraw(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  return s && s->automatic_draw;
}
// Either pointer may be null when that value is not wanted. A missing system reads as 0, 0.
void ParticleSystem_GetPosition(int32_t id, float* x, float* y) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (x) *x = s ? s->xorigin : 0.0f;
  if (y) *y = s ? s->yorigin : 0.0f;
}
float ParticleSystem_GetAngle(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  return s ? s->angle : 0.0f;
}

void ParticleSystem_FreeEmitters(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  for (int32_t i = 0; i < s->emitter_count; ++i) {
    ParticleEmitter* e = s->emitters[i];
    if (!e) continue;
    // Draining emitters were counted out by ParticleEmitter_Destroy, so taking them off again here
    // would make the count too low.
    if (e->in_use) --g_ParticleEmitterCount;
    FreeParticles(s, e);
    MemoryManager_Free(e);
  }
  MemoryManager_Free(s->emitters);
  s->emitters = nullptr;
  s->emitter_count = 0;
}

// Gives -1 for a missing system, for one without an element, and when the element is not in the
// current room.
int32_t ParticleSystem_GetLayer(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s || s->element < 0) return -1;
  CLayer* layer = nullptr;
  if (!Layer_FindElement(g_CurrentRoom, s->element, &layer) || !layer) return -1;
  return layer->id;
}

// Moves the system to a named layer and takes over that layer's depth. When the layer cannot be
// used, the system keeps its own depth and goes to a layer made for it; without a target room it
// ends up with no element.
void ParticleSystem_SetLayer(int32_t id, int32_t layerId) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  if (s->element >= 0) Layer_DestroyElement(g_CurrentRoom, s->element, true, false);
  // The old element is gone: whatever happens below, the system no longer
  // names it.
  s->element = -1;
  CLayerParticleElement* element = Layer_NewParticleSystemElement();
  if (!element) return;
  element->systemID = id;
  CRoom* room = Layer_GetTargetRoom();
  if (!room) {
    Layer_Give(element);
    return;
  }
  CLayer* layer = Layer_FindByID(room, layerId);
  if (layer && room == g_CurrentRoom) {
    const int32_t added = Layer_AddElement(room, layer, element, true);
    if (added >= 0) {
      s->element = added;
      s->depth = float(layer->depth);
      return;
    }
  }
  const int32_t added = Layer_AddElementAtDepth(g_CurrentRoom, DepthToInt(s->depth), element, true, true);
  if (added < 0) {
    Layer_Give(element);
    return;
  }
  s->element = added;
}

// ---------------------------------------------------------------------------
// [Emitters]

int32_t ParticleEmitter_Create(int32_t system) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return -1;
  int32_t index = -1;
  for (int32_t i = 0; i < s->emitter_count; ++i) {
    // A draining slot is passed over, because its old particles still belong to the destroyed
    // emitter and would otherwise join the new one.
    if (s->emitters[i] && !s->emitters[i]->in_use && !s->emitters[i]->draining) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    const int32_t n = s->emitter_count + 1;
    auto* grown = static_cast<ParticleEmitter**>(
        MemoryManager_Realloc(s->emitters, sizeof(ParticleEmitter*) * size_t(n), __FILE__, __LINE__));
    if (!grown) return -1;
    s->emitters = grown;
    s->emitters[n - 1] =
        static_cast<ParticleEmitter*>(MemoryManager_Alloc(sizeof(ParticleEmitter), __FILE__, __LINE__, true));
    // Raised even if the record could not be allocated, which leaves a null slot inside the count.
    // Loops over emitters therefore test for null.
    s->emitter_count = n;
    if (!s->emitters[n - 1]) return -1;
    index = n - 1;
  }
  ParticleEmitter* e = s->emitters[index];
  e->in_use = true;
  ResetEmitter(e);
  ++g_ParticleEmitterCount;
  return index;
}

// Resets settings and countdowns but leaves the emitter's particles alive.
// ParticleSystem_ClearParticles is the call that removes particles.
void ParticleEmitter_Clear(int32_t system, int32_t emitter) {
  if (ParticleEmitter* e = InUse(system, emitter)) ResetEmitter(e);
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) { return InUse(system, emitter) != nullptr; }

// The particles outlive their emitter. The slot is marked as draining, so updates go on for it but
// bursts do not, and Timers releases it once the last particle is gone.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
  ParticleEmitter* e = InUse(system, emitter);
  if (!e) return;
  e->in_use = false;
  e->draining = true;
  --g_ParticleEmitterCount;
}

void ParticleEmitter_DestroyAll(int32_t system) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return;
  for (int32_t i = s->emitter_count - 1; i >= 0; --i) ParticleEmitter_Destroy(system, i);
}

void ParticleEmitter_SetEnabled(int32_t system, int32_t emitter, bool on) {
  if (ParticleEmitter* e = InUse(system, emitter)) e->enabled = on;
}

void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool on) {
  if (ParticleEmitter* e = InUse(system, emitter)) e->relative = on;
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution) {
  if (ParticleEmitter* e = InUse(system, emitter)) {
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
    e->shape = shape;
    e->distribution = distribution;
  }
}

// Starts the countdown again at once, even if one was running.
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, float min, float max, int32_t unit) {
  if (ParticleEmitter* e = InUse(system, emitter)) {
    // The unit and range must be stored before the roll, which reads them from the emitter.
    e->delay_unit = unit;
    e->delay_min = min;
    e->delay_max = max;
    ParticleEmitter_RollDelay(e);
  }
}

void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, float min, float max, int32_t unit) {
  if (ParticleEmitter* e = InUse(system, emitter)) {
    e->interval_unit = unit;
    e->interval_min = min;
    e->interval_max = max;
    ParticleEmitter_RollInterval(e);
  }
}

// Emits nothing itself. The values are kept for Timers, which bursts with them whenever the delay
// or interval runs out.
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number) {
  ParticleSystem* s = SystemOrReport(system, "part_emitter_stream");
  if (!s) return;
  if (emitter < 0 || emitter >= s->emitter_count || !s->emitters[emitter]) {
    g_pDebugConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
    return;
  }
  s->emitters[emitter]->number = number;
  s->emitters[emitter]->parttype = type;
}

// ---------------------------------------------------------------------------
// [Emission]

namespace particle_main {
namespace {

// A countdown from a range: whole steps for frames, a real for seconds. A
// frames range below one step counts from its low end without a draw.
double RollCountdown(double a, double b, int32_t unit) {
  // The two ends may come in either order; the lower one is the base of the draw.
  const double lo = std::min(a, b);
  const double r = std::max(a, b) - lo;
  if (r == 0) return lo;
  // The random part is a whole number but the base keeps its fraction. A result of 2.5 frames
  // takes three steps to reach zero or less: 1.5, 0.5, -0.5.
  if (unit == 1) return lo + double(Random_Int(SaturateCount(r)));
  return lo + Random_Real(r);
}

// A draw from a type range: min without a draw when the range is empty or
// reversed.
float RangeDraw(float min, float max) {
  const float r = max - min;
  // Written as a negated test so that a NaN range also returns min.
  if (!(r > 0)) return min;
  return float(Random_Real(1.0) * double(r) + double(min));
}

}  // namespace
}  // namespace particle_main

void ParticleEmitter_RollDelay(ParticleEmitter* e) {
  if (e) e->delay = RollCountdown(e->delay_min, e->delay_max, e->delay_unit);
}

void ParticleEmitter_RollInterval(ParticleEmitter* e) {
  if (e) e->interval = RollCountdown(e->interval_min, e->interval_max, e->interval_unit);
}

// Draws a value between low and high. Distribution 1 gathers values around the middle, 2 gathers
// them at both ends, and others spread them evenly. An empty or reversed range returns low without
// using the generator.
float Particle_RandomInRange(float low, float high, int32_t distribution) {
  const float r = high - low;
  if (!(r > 0)) return low;
  if (distribution == 1 || distribution == 2) {
    float t;
    for (;;) {
      t = float((Random_Real(1.0) - 0.5) * 6.0);
      // Rejection sampling: a candidate between -3 and 3 is kept with probability exp(-t * t / 2),
      // so the kept ones follow a bell curve. At t = 0 that is 1, at t = 2 about 0.14. The number
      // of draws therefore varies from call to call.
      if (std::exp(-t * t * 0.5f) > Random_Real(1.0)) break;
    }
    if (distribution == 1) return (t + 3.0f) * (1.0f / 6.0f) * r + low;
    // Cuts the bell in half and swaps the sides, which moves the peak to the two ends: t = 0.6
    // lands at 0.1 of the range and t = -0.6 becomes 5.4 and lands at 0.9.
    if (t < 0) t += 6.0f;
    return t * (1.0f / 6.0f) * r + low;
  }
  return float(Random_Real(1.0) * double(r) + double(low));
}

// Makes count particles at one point, with their starting values drawn from the type. The point is
// used as given; carrying it into global space is up to the caller, although the direction is
// turned here.
void Particle_Create(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t count, bool useColour,
                     uint32_t colour) {
  ParticleSystem* s = ParticleSystem_Get(system);
  ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
  if (!s || !e) return;
  // The count is cut to the system's limit before the table grows, so a huge request does not
  // reserve memory for particles that may not exist.
  if (count > 0) count = RoomFor(system, s, count);
  if (!ReserveParticles(e, std::max(count, 0))) return;
  if (count <= 0) return;
  const ParticleType* t = ParticleType_Get(type);
  if (!t) return;
  for (int32_t n = 0; n < count; ++n) {
    // A reference into the table, so a new record is stored in the slot directly. It holds because
    // the reservation above already made the room and the table does not move during the loop.
    Particle*& slot = e->particles[e->particle_count];
    if (!slot) {
      slot = static_cast<Particle*>(MemoryManager_Alloc(sizeof(Particle), __FILE__, __LINE__, true));
      // Particles made so far stay valid, since both counts are raised at the end of each round.
      if (!slot) return;
    }
    Particle* p = slot;
    p->x = p->xprevious = x;
    p->y = p->yprevious = y;
    p->alive = true;
    p->type = type;
    p->speed = RangeDraw(t->speed_min, t->speed_max);
    p->direction = RangeDraw(t->dir_min, t->dir_max);
    p->angle = RangeDraw(t->ang_min, t->ang_max);
    p->life = SaturateCount(double(RangeDraw(float(t->life_min), float(t->life_max))));
    p->age = 0;
    // Needs type and age set beforehand: age 0 selects the starting colour rather than the blend
    // over life.
    Particle_UpdateColour(p);
    p->alpha = t->alpha1;
    // One draw serves both axes, so width and height vary together. With x from 1 to 2 and y from
    // 2 to 4, a draw of 0.5 gives 1.5 by 3, and the proportions hold.
    const double h = Random_Real(1.0);
    p->xsize = float(double(t->size_xmax - t->size_xmin) * h + double(t->size_xmin));
    p->ysize = float(double(t->size_ymax - t->size_ymin) * h + double(t->size_ymin));
    p->frame = t->random ? int32_t(Random_Int(10000)) : t->frame;
    p->image = float(p->frame);
    // Turns the direction by the matrix's rotation; 57.295776 is 180 / pi, for radians to degrees.
    if (s->global_space) p->direction += std::atan2(s->matrix[4], s->matrix[0]) * 57.295776f;
    // Sets where this particle stands in the wiggle waves of Move, so particles born together do
    // not swing in step.
    p->seed = int32_t(Random_Int(100000));
    // Comes last to override the type's colour. With a life above 0 it lasts in modes 0, 3, 4 and
    // 5, but modes 1 and 2 replace it with their blend at the first update.
    if (useColour) p->color = colour;
    ++e->particle_count;
    ++s->particle_total;
  }
}

void ParticleEmitter_Emit(int32_t system, int32_t emitter, float x0, float y0, float w, float h, int32_t shape,
                          int32_t distribution, int32_t type, float number) {
  ParticleSystem* s = ParticleSystem_Get(system);
  ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
  if (!s || !e) return;
  // A relative number is a density that grows with the region's area. A region of 100 by 100 with
  // number 10 gives 100 * 100 * 10 * 0.00003, about 3 particles.
  float n = e->relative ? w * h * number * 2.9999999e-05f : number;
  if (!(n == n)) return;
  if (n < 0) {
    // -k: one particle with a chance of 1 in k (the generator takes |k|, so
    // the most negative count needs no negation).
    if (Random_Int(SaturateCount(double(n))) != 0) return;
    n = 1;
  }
  int32_t k = SaturateCount(double(n));
  const float f = n - std::trunc(n);
  // The fraction is the chance of one more particle: 2.4 makes two, and a third in about 40 of 100
  // calls, so the average comes out right. The test against INT32_MAX keeps the increment from
  // overflowing.
  if (f > 0 && Random_Real(1.0) <= double(f) && k < INT32_MAX) ++k;
  if (k == 0) return;
  // Only what the system has room for is placed (and drawn for).
  k = RoomFor(system, s, k);
  if (k == 0) return;
  // Room for the whole burst is reserved up front. A burst that cannot be held is refused as a
  // whole, and the single calls below do not have to grow the table.
  if (!ReserveParticles(e, k)) return;
  // A type that names nothing makes nothing: no point placing particles.
  if (!ParticleType_Exists(type)) return;
  // The region is a corner plus two edge vectors. Without global space these lie along the axes;
  // with it they are turned and scaled by the matrix, and the same formula places the points
  // either way.
  float ox = x0, oy = y0, wx = w, wy = 0, hx = 0, hy = h;
  if (s->global_space) {
    const float* m = s->matrix;
    const float px = x0 + s->xorigin, py = y0 + s->yorigin;
    ox = px * m[0] + py * m[4] + m[12];
    oy = px * m[1] + py * m[5] + m[13];
    wx = w * m[0];
    wy = w * m[1];
    hx = h * m[4];
    hy = h * m[5];
  }
  // Points are drawn in a unit square, and those outside the shape are rejected and drawn again.
  // The counter moves on even when Particle_Create could make nothing, so a lack of memory cannot
  // hold the loop.
  for (int32_t made = 0; made < k;) {
    float a = Particle_RandomInRange(0, 1, distribution);
    float b = Particle_RandomInRange(0, 1, distribution);
    // With both coordinates drawn toward the ends, points would pile up in the four corners.
    // Making one of them even, chosen at random, spreads them along the edges.
    if (distribution == 2 && shape != 3) {
      if (Random_Real(1.0) < 0.5) {
        a = float(Random_Real(1.0));
      } else {
        b = float(Random_Real(1.0));
      }
    }
    // Keeps the points within 0.5 of the centre of the unit square. Scaled by the edges, this
    // circle becomes an ellipse that fills the region.
    if (shape == 1 && !((a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f) <= 0.25f)) continue;
    // Keeps the diamond whose tips touch the middle of each side: (0.5, 0.1) has a sum of 0.4 and
    // stays, (0.1, 0.1) has 0.8 and is drawn again.
    if (shape == 2 && !(std::fabs(a - 0.5f) + std::fabs(b - 0.5f) <= 0.5f)) continue;
    // Shape 3 uses one value for both axes, which puts the points on the diagonal from the first
    // corner to the opposite one.
    const float v = shape == 3 ? a : b;
    Particle_Create(system, emitter, ox + a * wx + v * hx, oy + a * wy + v * hy, type, 1, false, 0);
    ++made;
  }
}

// Emits from the emitter's stored region. Going through InUse is what stops a draining emitter
// from making new particles when its timers run out.
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number) {
  ParticleEmitter* e = InUse(system, emitter);
  if (!e || !e->enabled) return;
  ParticleEmitter_Emit(system, emitter, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin, e->shape,
                       e->distribution, type, number);
}

namespace particle_main {
namespace {
// The holding emitter of particles made by code: the first enabled in-use
// emitter, else a new one.
int32_t HoldingEmitter(ParticleSystem* s, int32_t system) {
  for (int32_t i = 0; i < s->emitter_count; ++i)
    if (s->emitters[i] && s->emitters[i]->enabled && s->emitters[i]->in_use) return i;
  return ParticleEmitter_Create(system);
}

void CreateParticlesAt(int32_t system, float x, float y, int32_t type, bool useColour, uint32_t colour,
                       int32_t number) {
  ParticleSystem* s = SystemOrReport(system, "part_particles_create");
  if (!s) return;
  // Checked before an emitter is looked for, so a call with a bad type does not create a holding
  // emitter.
  if (!ParticleType_Exists(type)) {
    g_pDebugConsole->Output("part_particles_create :: particle type does not exist!\n");
    return;
  }
  const int32_t emitter = HoldingEmitter(s, system);
  if (emitter < 0) return;
  Particle_Create(system, emitter, x, y, type, number, useColour, colour);
}
}  // namespace
}  // namespace particle_main

void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number) {
  CreateParticlesAt(system, x, y, type, false, 0xFFFFFF, number);
}

void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour,
                                          int32_t number) {
  CreateParticlesAt(system, x, y, type, true, colour, number);
}

// Emits once from the definitions of an asset, shifted by x and y. The system's own emitters
// merely hold the particles; their stored regions, numbers and timers are neither read nor
// changed.
void ParticleSystem_BurstFromAsset(int32_t system, float x, float y, int32_t asset) {
  ParticleSystem* s = SystemOrReport(system, "part_particles_burst");
  if (!s) return;
  if (!ParticleSystemAsset_Exists(asset)) {
    g_pDebugConsole->Output("part_particles_burst :: particle system asset does not exist!\n");
    return;
  }
  const ParticleSystemAsset* a = g_ParticleSystemAssets[asset];
  const int32_t n = a->emitter_count;
  std::vector<int32_t> collected;
  for (int32_t i = 0; i < s->emitter_count; ++i)
    if (s->emitters[i] && s->emitters[i]->enabled) collected.push_back(i);
  // One holding emitter is needed for each definition in the asset, so missing ones are created. A
  // failure here returns before anything was emitted.
  while (int32_t(collected.size()) < n) {
    const int32_t made = ParticleEmitter_Create(system);
    if (made < 0) return;
    collected.push_back(made);
  }
  for (int32_t k = 0; k < n; ++k) {
    // Definitions are taken from last to first: with three of them, the first holding emitter gets
    // definition 2 and the third gets definition 0. A skipped definition leaves its emitter
    // without new particles.
    const int32_t def = a->emitters[n - 1 - k];
    if (def < 0 || def >= g_ParticleEmitterDefCount || !g_ParticleEmitterDefs[def]) continue;
    const ParticleEmitter* d = g_ParticleEmitterDefs[def];
    if (!d->enabled) continue;
    ParticleEmitter_Emit(system, collected[size_t(k)], d->xmin + x, d->ymin + y, d->xmax - d->xmin, d->ymax - d->ymin,
                         d->shape, d->distribution, d->parttype, d->number);
  }
}

void ParticleSystem_ClearParticles(int32_t system) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return;
  for (int32_t i = 0; i < s->emitter_count; ++i)
    if (s->emitters[i]) FreeParticles(s, s->emitters[i]);
}

int32_t ParticleSystem_CountParticles(int32_t system) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return 0;
  int64_t n = 0;
  for (int32_t i = 0; i < s->emitter_count; ++i)
    if (s->emitters[i]) n += s->emitters[i]->particle_count;
  return int32_t(std::min<int64_t>(n, INT32_MAX));
}

// ---------------------------------------------------------------------------
// [Update]

namespace particle_main {
namespace {

// Triangle wave in [-1, 1] from a phase in [0, 4).
float Fold(float t) {
  // A phase of 0 gives -1, 1 gives 0, 2 gives the peak of 1, and 3 is folded back to 1 and gives 0
  // again.
  if (t > 2) t = 4 - t;
  return t - 1;
}

// Whether a spawn rule fires: n < 0 is a 1-in--n chance (one draw).
int32_t SpawnCount(int32_t n) {
  if (n > 0) return n;
  if (n == 0) return 0;
  const double r = Random_Real(1.0);
  // For n = -4, a draw of 0.2 becomes 0.8 and is cut to 0, so the rule fires; 0.3 becomes 1.2 and
  // does not. The number is made a double before the sign changes, so the most negative value
  // cannot overflow.
  return int64_t(r * -double(n)) == 0 ? 1 : 0;
}

// What one ageing pass found that must be reported once it is done.
struct AgePass {
  bool selfSpawn = false;
  bool deferred = false;
};

// Ages one emitter's particles, makes what their deaths and steps spawn, then closes the gaps the
// dead left. New particles are appended to the same table, so one loop reaches them as well.
void AgeAndSpawn(int32_t system, int32_t emitter, AgePass* pass) {
  // Particles made in this pass are aged and may spawn in it too. A chain of
  // same-pass spawns longer than there are types has revisited a type (types
  // whose particles die at once and spawn each other, a type whose death
  // type is itself with a life of 1, step spawns that go round): it would
  // never end within the pass. Particles past that many generations are
  // aged, but their deaths and spawns wait for the next update, where the
  // chain goes on.
  int32_t generation = 0;
  // Marks the end of the present generation. With 3 particles at the start, indices 0 to 2 are
  // generation 0, and what those spawn, from index 3 on, is generation 1.
  int32_t generationEnd = ParticleEmitter_Get(system, emitter)->particle_count;
  for (int32_t i = 0;; ++i) {
    ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e || i >= e->particle_count) break;
    // The end moves to the present count, which takes in all that the finished generation spawned.
    // If it spawned nothing, the loop has already ended above.
    if (i == generationEnd) {
      ++generation;
      generationEnd = e->particle_count;
    }
    Particle* p = e->particles[i];
    const ParticleType* t = ParticleType_Get(p->type);
    ++p->age;
    if (generation > g_ParticleTypeCount) {
      // Noted only if a death or a step spawn was really put off. The particle stays alive with
      // its age kept, so the next update finds it due again.
      if (t && (p->age >= p->life || t->step_number != 0)) pass->deferred = true;
      continue;
    }
    if (p->age >= p->life) {
      p->alive = false;
      // Counted out at once: its death particles may take its place.
      --ParticleSystem_Get(system)->particle_total;
      if (t) {
        const int32_t n = SpawnCount(t->death_number);
        if (n > 0) {
          const float x = p->x, y = p->y;
          const int32_t type = t->death_type;
          Particle_Create(system, emitter, x, y, type, n, false, 0);
        }
      }
    }
    // The record may have moved when the spawn grew the array.
    e = ParticleEmitter_Get(system, emitter);
    p = e->particles[i];
    // A particle that died just now makes no step spawn, and one whose type no longer exists
    // spawns nothing at all.
    if (p->alive && t) {
      const int32_t n = SpawnCount(t->step_number);
      if (n > 0) {
        if (t->step_type == p->type) {
          pass->selfSpawn = true;
        } else {
          const float x = p->x, y = p->y;
          Particle_Create(system, emitter, x, y, t->step_type, n, false, 0);
        }
      }
    }
  }
  ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
  if (!e) return;
  int32_t w = 0;
  for (int32_t r = 0; r < e->particle_count; ++r) {
    if (!e->particles[r]->alive) continue;
    // Copies the contents, not the pointer, so each slot keeps a record of its own. Moving
    // pointers would leave two slots sharing one record, which FreeParticles would then free
    // twice.
    if (r != w) *e->particles[w] = *e->particles[r];
    ++w;
  }
  // The dead are dropped from the count, but their records stay in the slots past it for
  // Particle_Create to reuse. From here on the count agrees with the system's total again.
  e->particle_count = w;
}

// Applies the increments, then gravity, then the wiggle, and moves the particle one step.
// Directions are degrees counterclockwise while y grows downward, hence the negated sines.
void Move(ParticleEmitter* e) {
  for (int32_t i = 0; i < e->particle_count; ++i) {
    Particle* p = e->particles[i];
    const ParticleType* t = ParticleType_Get(p->type);
    if (!t) continue;
    p->xprevious = p->x;
    p->yprevious = p->y;
    p->speed += t->speed_incr;
    if (p->speed < 0) p->speed = 0;
    p->direction += t->dir_incr;
    p->angle += t->ang_incr;
    if (t->grav_amount != 0) {
      const float d = p->direction * kPi / 180.0f;
      const float g = t->grav_dir * kPi / 180.0f;
      // Speed and direction are turned into a velocity, gravity is added to it, and the sum is
      // turned back. With a gravity direction of 270 the sine is -1, so the amount is added to vy
      // and pulls downward.
      const float vx = std::cos(d) * p->speed + std::cos(g) * t->grav_amount;
      const float vy = -std::sin(d) * p->speed - std::sin(g) * t->grav_amount;
      if (vx != 0) {
        const float a = std::atan2(vy, vx) * 180.0f / kPi;
        // Turns the screen angle into a counterclockwise one: a velocity of (1, 1), right and
        // down, has an angle of 45 and becomes direction 315.
        p->direction = a <= 0 ? -a : 360.0f - a;
      } else if (vy > 0) {
        // Straight up or down is set directly. When both parts are 0 the particle has stopped and
        // keeps its old direction.
        p->direction = 270.0f;
      } else if (vy < 0) {
        p->direction = 90.0f;
      }
      p->direction -= std::floor(p->direction / 360.0f) * 360.0f;
      p->speed = std::sqrt(vx * vx + vy * vy);
    }
    // Widened to 64 bits so that the sums with the seed cannot overflow. The waves repeat every 24
    // steps for direction and every 20 for speed, so the two do not run in step.
    const int64_t age = p->age, seed = p->seed;
    const float wp = Fold(float((age + 3 * seed) % 24) / 6.0f);
    const float wq = Fold(float((age + 4 * seed) % 20) / 5.0f);
    // The wiggle goes into local values and not back into the particle. Stored, it would add up
    // from step to step and bend the path for good.
    const float D = (wp * t->dir_wiggle + p->direction) * kPi / 180.0f;
    const float S = wq * t->speed_wiggle + p->speed;
    p->x += std::cos(D) * S;
    p->y -= std::sin(D) * S;
  }
}

void SizeColourAlpha(ParticleEmitter* e) {
  for (int32_t i = 0; i < e->particle_count; ++i) {
    Particle* p = e->particles[i];
    const ParticleType* t = ParticleType_Get(p->type);
    if (!t) continue;
    p->xsize += t->size_xincr;
    if (p->xsize < 0) p->xsize = 0;
    p->ysize += t->size_yincr;
    if (p->ysize < 0) p->ysize = 0;
    Particle_UpdateColour(p);
    // Runs from 0 to 2 over the particle's life, with 1 at the middle. With a life of 100, age 25
    // gives 0.5, halfway from alpha1 to alpha2, and age 75 gives 1.5, halfway from alpha2 to
    // alpha3.
    const float f = p->life <= 0 ? 1.0f : 2.0f * float(p->age) / float(p->life);
    p->alpha = f < 1 ? (1 - f) * t->alpha1 + f * t->alpha2 : (f - 1) * t->alpha3 + (2 - f) * t->alpha2;
  }
}

// Runs the delay first and the interval after it. The step in which the delay ends bursts once and
// returns, so the interval starts counting in the step after.
void Timers(int32_t system, int32_t emitter) {
  ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
  // The frame time is scaled by one millionth, from microseconds to seconds, for countdowns whose
  // unit is not frames.
  const double seconds = double(float(double(Run_GetDeltaTime()) * 0.000001));
  if (e->delay > 0) {
    e->delay -= e->delay_unit == 1 ? 1.0 : seconds;
    if (e->delay <= 0) ParticleEmitter_Burst(system, emitter, e->parttype, e->number);
    return;
  }
  // In mode 1 the interval is skipped, which leaves the burst at the end of the delay as the one
  // timed emission.
  if (e->mode != 1) {
    e->interval -= e->interval_unit == 1 ? 1.0 : seconds;
    // The default interval of 0 drops below zero in each step, so the emitter bursts every step.
    // An interval of 3 frames bursts on every third.
    if (e->interval <= 0) {
      ParticleEmitter_Burst(system, emitter, e->parttype, e->number);
      e = ParticleEmitter_Get(system, emitter);
      ParticleEmitter_RollInterval(e);
    }
  }
  // The last particle of a destroyed emitter is gone, so ParticleEmitter_Create may hand out the
  // slot again.
  if (e->particle_count == 0) e->draining = false;
}

}  // namespace
}  // namespace particle_main

// Sets the starting colour of a new particle, or the blended colour of one that has begun to age.
// Randomly drawn colours are settled at birth, so an ageing particle does not flicker.
void Particle_UpdateColour(Particle* p) {
  const ParticleType* t = ParticleType_Get(p->type);
  if (!t) return;
  if (p->age > 0 && p->life > 0) {
    if (t->color_mode == 1) {
      // The fraction is held at 1 because a particle whose death was put off to the next step can
      // be as old as its life or older.
      p->color = Colour_Merge(t->color1, t->color2, std::min(1.0f, float(p->age) / float(p->life)));
    } else if (t->color_mode == 2) {
      const float f = std::min(2.0f, 2.0f * float(p->age) / float(p->life));
      p->color = f < 1 ? Colour_Merge(t->color1, t->color2, f) : Colour_Merge(t->color2, t->color3, f - 1);
    }
    // Modes 0, 3, 4 and 5 reach this without a change and keep the colour from birth.
    return;
  }
  switch (t->color_mode) {
    case 0:
    case 1:
    case 2: p->color = t->color1; break;
    case 3:
    case 4: {
      const float a = Particle_RandomInRange(float(int32_t(t->color1)), float(int32_t(t->color2)), 0);
      const float b = Particle_RandomInRange(float(int32_t(t->color3)), float(int32_t(t->color4)), 0);
      const float c = Particle_RandomInRange(float(int32_t(t->color5)), float(int32_t(t->color6)), 0);
      if (t->color_mode == 3) {
        // Each channel keeps its low 8 bits, so a value of 300 wraps to 44 and cannot spill into
        // the next channel. Red is the lowest byte: 255, 128, 0 gives 255 + 256 * 128 = 33023.
        const uint32_t r = uint32_t(SaturateCount(a)) & 0xFF, g = uint32_t(SaturateCount(b)) & 0xFF,
                       bl = uint32_t(SaturateCount(c)) & 0xFF;
        p->color = r + 256 * g + 65536 * bl;
      } else {
        p->color = ColourHSV_ToRGB(ColourHSV_Set(float(SaturateCount(a)), float(SaturateCount(b)),
                                                 float(SaturateCount(c))));
      }
      break;
    }
    case 5: p->color = Colour_Merge(t->color1, t->color2, float(Random_Real(1.0))); break;
    default: break;
  }
}

void ParticleSystem_Update(int32_t id) {
  if (!ParticleSystem_Get(id)) return;
  AgePass pass;
  for (int32_t i = 0;; ++i) {
    ParticleSystem* s = ParticleSystem_Get(id);
    if (!s || i >= s->emitter_count) break;
    ParticleEmitter* e = s->emitters[i];
    // A disabled emitter is skipped whole: its particles stand still without ageing and its
    // countdowns stop until it is enabled again.
    if (!e || !e->enabled || !(e->in_use || e->draining)) continue;
    AgeAndSpawn(id, i, &pass);
    e = ParticleEmitter_Get(id, i);
    // Runs after the dead were removed, so movement and colour handle survivors alone. Particles
    // born in the ageing pass take part and make their first move in the same step.
    Move(e);
    SizeColourAlpha(e);
    // Last on purpose: particles from a timed burst are made after ageing and movement, so they
    // keep their starting place and age until the next update.
    Timers(id, i);
  }
  if (pass.deferred && FirstNotice(ParticleSystem_Get(id), kNoticeChain))
    g_pDebugConsole->Output("particle system %d: particles whose deaths or steps spawn each other within one step; "
                            "the chain goes on in the next step\n",
                            id);
  // Reported once the pass has left every emitter in order.
  if (pass.selfSpawn) Runtime_Error("%s", kSelfSpawnError);
}

// Systems with automatic updates turned off are left out and change only when
// ParticleSystem_Update is called for them.
void ParticleSystem_UpdateAll() {
  ProfilerScope profiler(kProfilerCategory_Update, kProfilerId_Particles);
  for (int32_t i = 0; i < g_ParticleSystemCount; ++i) {
    ParticleSystem* s = g_ParticleSystems[i];
    if (s && s->automatic_update) ParticleSystem_Update(i);
  }
}

// ---------------------------------------------------------------------------
// [Counts]

namespace particle_main {
namespace {
// Counts the filled slots of a table. For a table holding an entry, a gap and an entry it returns
// 2, with a last index of 2 and 3 allocated; with nothing live the last index is -1. Both pointers
// may be null.
template <class T>
int32_t CountLive(T** table, int32_t count, int32_t* lastIndex, int32_t* allocated) {
  int32_t n = 0, last = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (!table[i]) continue;
    ++n;
    last = i;
  }
  if (lastIndex) *lastIndex = last;
  if (allocated) *allocated = count;
  return n;
}
}  // namespace
}  // namespace particle_main

int32_t ParticleSystem_CountLive(int32_t* lastIndex, int32_t* allocated) {
  return CountLive(g_ParticleSystems, g_ParticleSystemCount, lastIndex, allocated);
}

int32_t ParticleType_CountLive(int32_t* lastIndex, int32_t* allocated) {
  return CountLive(g_ParticleTypes, g_ParticleTypeCount, lastIndex, allocated);
}

// Returns the particle state to its start. Types can go before the systems that use them, because
// destroying a system frees its particles without looking at their types.
void Particle_Reset() {
  ParticleType_DestroyAll();
  ParticleSystem_DestroyAll();
  g_ParticleEmitterCount = 0;
  g_ParticleLayerNames.Clear();
  g_EffectSystemBelow = -1;
  g_EffectSystemAbove = -1;
}

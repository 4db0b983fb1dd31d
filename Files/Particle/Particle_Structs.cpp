// Particle-system assets: the "PSEM" (emitter definitions with their types)
// and "PSYS" (assets listing their definitions) chunk readers, live systems
// made from assets, what a room change does to live systems, and the freeing
// of the whole particle state at shutdown.
//
// The readers check every offset and count against the file and make
// nothing from a chunk they refuse; the definition indices of the assets are
// checked once both chunks are read (they may come in either order).
#include <climits>
#include <cstring>
#include <vector>

#include "DataFile/DataFile_EntryReader.h"
#include "DataFile/DataFile_GameFile.h"
#include "MemoryManager/MemoryManager.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"

// Both tables hold owned pointers whose slots can be null, so code walking them tests each entry
// as well as the count. An asset keeps indices into g_ParticleEmitterDefs rather than pointers,
// which lets either chunk be read first. Definitions reuse the ParticleEmitter struct of live
// emitters but belong to no system.
ParticleSystemAsset** g_ParticleSystemAssets = nullptr;
int32_t g_ParticleSystemAssetCount = 0;
ParticleEmitter** g_ParticleEmitterDefs = nullptr;
int32_t g_ParticleEmitterDefCount = 0;

namespace particle_structs {
namespace {

// The last field read lies at offset 232 and takes 4 bytes, so one check of 236 bytes covers every
// fixed read of a record. Reading a further field means raising this first.
constexpr uint32_t kEmitterRecordSize = 236;
// Six 4-byte fields, the last being the emitter count at offset 20; the list of definition indices
// starts right behind them.
constexpr uint32_t kSystemRecordHead = 24;

// Where the chunk's offset table starts and how many records it lists; false
// (error filled) when the table does not fit the chunk.
bool ReadTable(const GameImage& image, const GameChunk& chunk, const char* what, GameFileError* error,
               uint32_t* count) {
  GameEntryReader reader(image, error, std::string(what) + ": ");
  // Two 4-byte words come before the offsets, with the count in the second. This check also keeps
  // chunk.size / 4 - 2 in the message below from wrapping under zero.
  if (chunk.size < 8) {
    return reader.Fail(chunk.offset, GameFile_Format("%u bytes have no room for the record count", chunk.size));
  }
  const uint32_t n = image.U32(chunk.dataOffset + 4);
  // Widened to 64 bits because a huge count would wrap in 32 and pass. With n = 3 the table needs
  // (3 + 2) * 4 = 20 bytes, so a chunk of 16 is refused and told it holds at most 2 offsets.
  if ((uint64_t(n) + 2) * 4 > chunk.size) {
    return reader.Fail(chunk.dataOffset + 4, GameFile_Format("lists %u records but its %u bytes hold at most %u offsets",
                                                             n, chunk.size, chunk.size / 4 - 2));
  }
  *count = n;
  return true;
}

// No check of its own: i must be below the count ReadTable accepted. The result is a position in
// the whole image, not one relative to the chunk.
uint32_t RecordAt(const GameImage& image, const GameChunk& chunk, uint32_t i) {
  return image.U32(chunk.dataOffset + 8 + 4 * size_t(i));
}

// The particle types made along with the definitions are not freed here; they sit in the ordinary
// type table and go with ParticleType_DestroyAll. Live emitters made from a definition point at
// the name freed here, so their systems have to be gone first.
void FreeDefinitions() {
  for (int32_t i = 0; i < g_ParticleEmitterDefCount; ++i) {
    ParticleEmitter* d = g_ParticleEmitterDefs[i];
    if (!d) continue;
    MemoryManager_Free(const_cast<char*>(d->name));
    MemoryManager_Free(d);
  }
  MemoryManager_Free(g_ParticleEmitterDefs);
  g_ParticleEmitterDefs = nullptr;
  g_ParticleEmitterDefCount = 0;
}

// Leaves the table null and the count 0, so calling it again, or looking up an asset afterwards,
// finds an empty table.
void FreeAssets() {
  for (int32_t i = 0; i < g_ParticleSystemAssetCount; ++i) {
    ParticleSystemAsset* a = g_ParticleSystemAssets[i];
    if (!a) continue;
    MemoryManager_Free(a->name);
    MemoryManager_Free(a->emitters);
    MemoryManager_Free(a);
  }
  MemoryManager_Free(g_ParticleSystemAssets);
  g_ParticleSystemAssets = nullptr;
  g_ParticleSystemAssetCount = 0;
}

// A record without a name stays null. The copy is the table's own, which the Free functions above
// release.
char* CopyText(const char* text) { return text ? MemoryManager_StrDup(text) : nullptr; }

bool Flag(const GameEntryReader& r, uint64_t at) { return r.U32(at) != 0; }

// A float-to-int conversion that cannot overflow (NaN and out of range give
// the nearest end, NaN 0).
int32_t SafeTrunc(float f) {
  // NaN is the one value that differs from itself, and it would fail both range tests below.
  if (!(f == f)) return 0;
  // 2147483520 is the largest float under 2^31, so anything above it would not fit an int32_t. The
  // lower limit, -2^31, is exact as a float. Values in between lose their fraction toward zero:
  // 2.9 gives 2, -2.9 gives -2.
  if (f >= 2147483520.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return int32_t(f);
}

// The type of one "PSEM" record.
void ReadType(const GameEntryReader& r, uint64_t at, ParticleType* t) {
  t->sprite = r.S32(at + 72);
  t->shape = r.S32(at + 76);
  t->frame = SafeTrunc(r.F32(at + 80));
  t->animate = Flag(r, at + 84);
  t->stretch = Flag(r, at + 88);
  t->random = Flag(r, at + 92);
  t->color_mode = 2;
  uint32_t* colours[3] = {&t->color1, &t->color2, &t->color3};
  float* alphas[3] = {&t->alpha1, &t->alpha2, &t->alpha3};
  // The top byte of each colour word is its alpha: 0x80FFFFFF gives 128 / 255, about 0.50. The
  // colour field keeps the whole word, alpha byte included.
  for (int k = 0; k < 3; ++k) {
    *colours[k] = r.U32(at + 96 + 4 * uint64_t(k));
    *alphas[k] = float(*colours[k] >> 24) / 255.0f;
  }
  t->additive = Flag(r, at + 108);
  t->life_min = SafeTrunc(r.F32(at + 112));
  t->life_max = SafeTrunc(r.F32(at + 116));
  // The order of this list is the file's order: 24 consecutive floats from offset 120 up to 216,
  // where ang_relative follows. Moving, adding or dropping an entry shifts every field after it.
  float* floats[] = {&t->xscale,       &t->yscale,      &t->size_xmin,   &t->size_xmax,    &t->size_ymin,
                     &t->size_ymax,    &t->size_xincr,  &t->size_yincr,  &t->size_xwiggle, &t->size_ywiggle,
                     &t->speed_min,    &t->speed_max,   &t->speed_incr,  &t->speed_wiggle, &t->grav_amount,
                     &t->grav_dir,     &t->dir_min,     &t->dir_max,     &t->dir_incr,     &t->dir_wiggle,
                     &t->ang_min,      &t->ang_max,     &t->ang_incr,    &t->ang_wiggle};
  for (size_t k = 0; k < sizeof floats / sizeof floats[0]; ++k) *floats[k] = r.F32(at + 120 + 4 * k);
  t->ang_relative = Flag(r, at + 216);
  t->death_type = r.S32(at + 220);
  t->death_number = r.S32(at + 224);
  t->step_type = r.S32(at + 228);
  t->step_number = r.S32(at + 232);
}

}  // namespace
}  // namespace particle_structs

using namespace particle_structs;

// ---------------------------------------------------------------------------
// Readers

bool ParticleEmitter_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  // The old definitions go before the new chunk is looked at, so a refused chunk leaves the table
  // empty, not holding the previous data.
  FreeDefinitions();
  uint32_t n = 0;
  if (!ReadTable(image, chunk, "particle emitter chunk \"PSEM\"", error, &n)) return false;
  // Every record is checked before anything is made.
  std::vector<const char*> names(n, nullptr);
  // The names are gathered in this pass so that the second one has nothing left to refuse and can
  // read the fixed fields without checks.
  for (uint32_t i = 0; i < n; ++i) {
    GameEntryReader r(image, error, GameFile_Format("particle emitter chunk \"PSEM\" record %u: ", i));
    const uint32_t at = RecordAt(image, chunk, i);
    if (at == 0) return r.Fail(chunk.dataOffset + 8 + 4 * uint64_t(i), "its offset is 0");
    if (!r.Need(at, kEmitterRecordSize, "the emitter record")) return false;
    if (!r.OptionalName(at, &names[i])) return false;
  }
  if (n > 0) {
    g_ParticleEmitterDefs = static_cast<ParticleEmitter**>(
        MemoryManager_Alloc(sizeof(ParticleEmitter*) * n, __FILE__, __LINE__, true));
    if (!g_ParticleEmitterDefs) {
      GameEntryReader r(image, error);
      return r.Fail(chunk.offset, GameFile_Format("no memory for %u particle emitter definitions", n));
    }
  }
  // The cast cannot overflow: ReadTable limited n to less than a quarter of a 32-bit chunk size.
  g_ParticleEmitterDefCount = int32_t(n);
  for (uint32_t i = 0; i < n; ++i) {
    GameEntryReader r(image, error);
    const uint64_t at = RecordAt(image, chunk, i);
    // Each definition gets a type of its own, even when two records describe equal ones. Its id
    // goes into parttype below, and live emitters made from the definition share that type.
    const int32_t type = ParticleType_Create();
    if (ParticleType* t = ParticleType_Get(type)) ReadType(r, at, t);
    auto* d = static_cast<ParticleEmitter*>(MemoryManager_Alloc(sizeof(ParticleEmitter), __FILE__, __LINE__, true));
    // Running out of memory for one definition does not fail the load. An asset that names the
    // missing slot is caught later by ParticleSystemAsset_CheckDefinitions.
    if (!d) continue;
    d->name = CopyText(names[i]);
    d->enabled = Flag(r, at + 4);
    d->mode = r.S32(at + 8);
    d->number = r.F32(at + 12);
    d->relative = Flag(r, at + 16);
    d->delay_min = r.F32(at + 20);
    d->delay_max = r.F32(at + 24);
    d->delay_unit = r.S32(at + 28);
    d->interval_min = r.F32(at + 32);
    d->interval_max = r.F32(at + 36);
    d->interval_unit = r.S32(at + 40);
    d->distribution = r.S32(at + 44);
    d->shape = r.S32(at + 48);
    // The file gives a centre and a size, while emitters keep edges: x = 100 with w = 40 becomes
    // xmin 80 and xmax 120.
    const float x = r.F32(at + 52), y = r.F32(at + 56), w = r.F32(at + 60), h = r.F32(at + 64);
    d->xmin = x - 0.5f * w;
    d->xmax = x + 0.5f * w;
    d->ymin = y - 0.5f * h;
    d->ymax = y + 0.5f * h;
    d->parttype = type;
    g_ParticleEmitterDefs[i] = d;
  }
  return true;
}

bool ParticleSystem_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  FreeAssets();
  uint32_t n = 0;
  if (!ReadTable(image, chunk, "particle system chunk \"PSYS\"", error, &n)) return false;
  std::vector<const char*> names(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    GameEntryReader r(image, error, GameFile_Format("particle system chunk \"PSYS\" record %u: ", i));
    const uint32_t at = RecordAt(image, chunk, i);
    if (at == 0) return r.Fail(chunk.dataOffset + 8 + 4 * uint64_t(i), "its offset is 0");
    if (!r.Need(at, kSystemRecordHead, "the system record")) return false;
    if (!r.OptionalName(at, &names[i])) return false;
    const int32_t m = r.S32(at + 20);
    // Tested while still signed; converted to uint64_t for the next check, a negative count would
    // turn into an enormous length.
    if (m < 0) return r.Fail(at + 20, GameFile_Format("its emitter count %d is negative", m));
    if (!r.Need(at + kSystemRecordHead, uint64_t(m) * 4, "the emitter indices")) return false;
  }
  if (n > 0) {
    g_ParticleSystemAssets = static_cast<ParticleSystemAsset**>(
        MemoryManager_Alloc(sizeof(ParticleSystemAsset*) * n, __FILE__, __LINE__, true));
    if (!g_ParticleSystemAssets) {
      GameEntryReader r(image, error);
      return r.Fail(chunk.offset, GameFile_Format("no memory for %u particle systems", n));
    }
  }
  g_ParticleSystemAssetCount = int32_t(n);
  for (uint32_t i = 0; i < n; ++i) {
    GameEntryReader r(image, error);
    const uint64_t at = RecordAt(image, chunk, i);
    auto* a = static_cast<ParticleSystemAsset*>(
        MemoryManager_Alloc(sizeof(ParticleSystemAsset), __FILE__, __LINE__, true));
    if (!a) continue;
    a->name = CopyText(names[i]);
    a->xorigin = r.S32(at + 4);
    a->yorigin = r.S32(at + 8);
    a->draw_order = r.S32(at + 12);
    a->global_space = Flag(r, at + 16);
    a->index = int32_t(i);
    const int32_t m = r.S32(at + 20);
    if (m > 0) {
      a->emitters = static_cast<int32_t*>(MemoryManager_Alloc(sizeof(int32_t) * size_t(m), __FILE__, __LINE__, true));
      // The count is set only together with its array, so loops bounded by emitter_count do not
      // reach a null list.
      if (a->emitters) {
        for (int32_t k = 0; k < m; ++k) a->emitters[k] = r.S32(at + kSystemRecordHead + 4 * uint64_t(k));
        a->emitter_count = m;
      }
    }
    g_ParticleSystemAssets[i] = a;
  }
  return true;
}

// Stops at the first bad index. With 5 definitions, 0 to 4 pass if their slots are filled, while 5
// or -1 is refused. The error carries offset 0 and names the record in its text, since the assets
// do not keep their file positions.
bool ParticleSystemAsset_CheckDefinitions(const GameImage& image, GameFileError* error) {
  for (int32_t i = 0; i < g_ParticleSystemAssetCount; ++i) {
    const ParticleSystemAsset* a = g_ParticleSystemAssets[i];
    if (!a) continue;
    for (int32_t k = 0; k < a->emitter_count; ++k) {
      const int32_t d = a->emitters[k];
      if (d >= 0 && d < g_ParticleEmitterDefCount && g_ParticleEmitterDefs[d]) continue;
      GameEntryReader r(image, error);
      return r.Fail(0, GameFile_Format("particle system chunk \"PSYS\" record %d (\"%s\"): emitter %d names definition "
                                       "%d, but the particle emitter chunk \"PSEM\" holds %d",
                                       i, a->name ? a->name : "", k, d, g_ParticleEmitterDefCount));
    }
  }
  return true;
}

void ParticleSystemAsset_FreeAll() {
  FreeAssets();
  FreeDefinitions();
}

// ---------------------------------------------------------------------------
// Asset lookups

bool ParticleSystemAsset_Exists(int32_t index) {
  return index >= 0 && index < g_ParticleSystemAssetCount && g_ParticleSystemAssets[index] != nullptr;
}

const char* ParticleSystemAsset_GetName(int32_t index) {
  return ParticleSystemAsset_Exists(index) ? g_ParticleSystemAssets[index]->name : nullptr;
}

// An exact, case-sensitive match; when two assets share a name, the lower index wins. Unnamed
// assets are passed over.
int32_t ParticleSystemAsset_FindByName(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < g_ParticleSystemAssetCount; ++i) {
    const ParticleSystemAsset* a = g_ParticleSystemAssets[i];
    if (a && a->name && std::strcmp(a->name, name) == 0) return i;
  }
  return -1;
}

// Appends to the list without emptying it first.
void ParticleSystemAsset_ListIds(std::vector<int32_t>* ids) {
  for (int32_t i = 0; i < g_ParticleSystemAssetCount; ++i)
    if (g_ParticleSystemAssets[i]) ids->push_back(i);
}

// ---------------------------------------------------------------------------
// Live systems from assets

int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent,
                                       CLayerParticleElement* element) {
  if (!ParticleSystemAsset_Exists(asset)) return -1;
  // A given element takes priority over layerId, which is then not used. That case and
  // kParticleSystem_NoLayer both pass -1 on, so no layer's depth is taken over.
  const int32_t id =
      element || layerId == kParticleSystem_NoLayer ? ParticleSystem_Create(-1, persistent, element)
                                                     : ParticleSystem_CreateOnLayer(layerId, persistent);
  ParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return -1;
  const ParticleSystemAsset* a = g_ParticleSystemAssets[asset];
  s->asset = asset;
  s->oldtonew = a->draw_order == 0;
  s->global_space = a->global_space;
  // Emitters are made from the last listed to the first: a list of 4, 7, 9 creates 9, then 7, then
  // 4. The direction also fixes the order of the random rolls below, so reversing it would change
  // what a seeded run produces.
  for (int32_t k = a->emitter_count - 1; k >= 0; --k) {
    const int32_t def = a->emitters[k];
    if (def < 0 || def >= g_ParticleEmitterDefCount || !g_ParticleEmitterDefs[def]) continue;
    const ParticleEmitter* d = g_ParticleEmitterDefs[def];
    const int32_t index = ParticleEmitter_Create(id);
    ParticleEmitter* e = ParticleEmitter_Get(id, index);
    // The system is kept and returned with the emitters it has so far.
    if (!e) return id;
    // The pointer is shared, not copied: the string belongs to the definition, which must outlive
    // this emitter.
    e->name = d->name;
    e->enabled = d->enabled;
    e->mode = d->mode;
    e->number = d->number;
    e->relative = d->relative;
    e->distribution = d->distribution;
    e->shape = d->shape;
    e->xmin = d->xmin;
    e->xmax = d->xmax;
    e->ymin = d->ymin;
    e->ymax = d->ymax;
    e->parttype = d->parttype;
    e->delay_min = float(d->delay_min);
    e->delay_max = float(d->delay_max);
    e->delay_unit = d->delay_unit;
    // Rolled once the range and unit are in place, and before the interval, which keeps the random
    // sequence fixed. Disabled emitters roll too, as the enabled test comes afterwards.
    ParticleEmitter_RollDelay(e);
    e->interval_min = float(d->interval_min);
    e->interval_max = float(d->interval_max);
    e->interval_unit = d->interval_unit;
    ParticleEmitter_RollInterval(e);
    if (!e->enabled) continue;
    // Mode 0 streams; any other mode bursts at once unless a delay was rolled. Written as a
    // negated comparison, the test treats a NaN delay as none.
    if (e->mode == 0) {
      ParticleEmitter_Stream(id, index, e->parttype, e->number);
    } else if (!(e->delay > 0)) {
      ParticleEmitter_Burst(id, index, e->parttype, e->number);
    }
  }
  return id;
}

void ParticleSystem_CreateForElement(int32_t asset, CLayerParticleElement* element) {
  if (!element) return;
  ParticleSystem_CreateFromAsset(asset, element->layer ? element->layer->id : -1, false, element);
}

// ---------------------------------------------------------------------------
// Room changes

void ParticleSystem_RoomEnd() {
  g_ParticleLayerNames.SetLength(uint64_t(g_ParticleSystemCount));
  for (int32_t i = 0; i < g_ParticleSystemCount; ++i) {
    ParticleSystem* s = g_ParticleSystems[i];
    if (!s) continue;
    CLayer* layer = nullptr;
    CLayerElement* element = s->element >= 0 ? Layer_FindElement(g_CurrentRoom, s->element, &layer) : nullptr;
    if (s->destroy_at_room_end) {
      // The element of a room's own layer stays with the room, unlinked.
      if (layer && !layer->autoCreated && element && element->type == LAYER_ELEMENT_PARTICLE) {
        static_cast<CLayerParticleElement*>(element)->systemID = -1;
        s->element = -1;
      }
      ParticleSystem_Destroy(i);
      g_ParticleLayerNames.ClearItem(uint64_t(i));
      continue;
    }
    // Copied because the name has to outlast the layer. Automatically created layers are not
    // remembered; their systems get a null name and are placed by depth in the next room.
    char* name = layer && layer->name && !layer->autoCreated ? MemoryManager_StrDup(layer->name) : nullptr;
    if (element) Layer_DestroyElement(g_CurrentRoom, s->element, false, false);
    s->element = -1;
    g_ParticleLayerNames.ClearItem(uint64_t(i));
    g_ParticleLayerNames.Set(uint64_t(i), name);
  }
}

// Expects g_CurrentRoom to be the new room already. Systems that have an element, such as those
// made for the room's own particle elements, are left as they are.
void ParticleSystem_RoomStart() {
  // Systems created since the last room end lie past the end of the name table, so it is
  // lengthened before being indexed by system id.
  if (g_ParticleLayerNames.Length() < uint64_t(g_ParticleSystemCount)) {
    g_ParticleLayerNames.SetLength(uint64_t(g_ParticleSystemCount));
  }
  CRoom* room = g_CurrentRoom;
  for (int32_t i = 0; room && i < g_ParticleSystemCount; ++i) {
    ParticleSystem* s = g_ParticleSystems[i];
    if (!s || s->element != -1) continue;
    CLayerParticleElement* element = Layer_NewParticleSystemElement();
    if (!element) continue;
    element->systemID = i;
    const float d = s->depth;
    // The same clamping as SafeTrunc: NaN becomes 0, values out of range take the nearest end, and
    // -300.7 becomes -300.
    const int32_t depth = !(d == d) ? 0 : d >= 2147483520.0f ? INT32_MAX : d <= -2147483648.0f ? INT32_MIN : int32_t(d);
    // A remembered layer is found by name in the new room, or created there at the system's depth.
    // If that yields no element id, the same element goes on to the placement by depth below.
    if (const char* name = g_ParticleLayerNames.Get(uint64_t(i))) {
      CLayer* layer = Layer_FindByName(room, name);
      if (!layer) layer = Layer_Create(room, depth, name);
      const int32_t added = layer ? Layer_AddElement(room, layer, element, true) : -1;
      if (added >= 0) {
        s->element = added;
        continue;
      }
    }
    const int32_t added = Layer_AddElementAtDepth(room, depth, element, true, true);
    if (added < 0) {
      // Hands back the element that found no place. The system's element stays -1, so the next
      // room start tries again.
      Layer_Give(element);
      continue;
    }
    s->element = added;
  }
  // The names serve one room change only; this runs even without a current room, so stale names
  // cannot reach a later one.
  g_ParticleLayerNames.Clear();
}

// ---------------------------------------------------------------------------
// Shutdown

void Particle_FreeRecords() {
  // Rooms may be gone: systems are freed without touching layers.
  for (int32_t i = 0; i < g_ParticleSystemCount; ++i) {
    ParticleSystem* s = g_ParticleSystems[i];
    if (!s) continue;
    // Both calls look the system up by its id, so they must come before the record is freed and
    // its slot nulled.
    ParticleSystem_ClearParticles(i);
    ParticleSystem_FreeEmitters(i);
    MemoryManager_Free(s);
    g_ParticleSystems[i] = nullptr;
  }
  MemoryManager_Free(g_ParticleSystems);
  g_ParticleSystems = nullptr;
  g_ParticleSystemCount = 0;
  // Types and definitions go after the systems, whose emitters refer to types by id and to
  // definition names by pointer.
  ParticleType_DestroyAll();
  ParticleSystemAsset_FreeAll();
  g_ParticleLayerNames.Clear();
  g_ParticleEmitterCount = 0;
  // The effect systems were freed in the loop above, so their ids must stop naming slots that new
  // systems may take.
  g_EffectSystemBelow = -1;
  g_EffectSystemAbove = -1;
}

void Particle_FreeAll() {
  // The shape textures are freed only here, not by Particle_FreeRecords, so they survive the
  // loading of another data file.
  Particle_FreeRecords();
  Particle_FreeShapeTextures();
}

// The part_type_*, part_system_*, part_emitter_*, part_particles_*,
// particle_* and effect_* built-ins: thin readers of their arguments over the
// particle operations, the info structs, and the registration of the family.
//
// Argument readers: a "type", "system", "emitter" or "asset" argument is a
// typed reference of its kind or a plain number; an id that names nothing is
// reported. The "loose" readers make no range report and the "quiet" ones
// neither report (they give -1 for a value of another kind). When the error
// reporter returns after a report the built-in goes on with what was read,
// and the operations ignore ids that name nothing.
//
// Sections: Types; Info structs (part_system_get_info, particle_get_info,
// particle_exists); Systems; Particles; Emitters; Effects; then the table of
// the 78 built-ins in their registration order, and the layer argument.
#include <cmath>
#include <cstring>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"

namespace particle_functions {
namespace {

// These codes serve both to check an argument and to tag a result, so a created object and the
// readers that accept it must use the same one.
constexpr int32_t kRefSystem = 0x4000004;
constexpr int32_t kRefEmitter = 0x4000008;
constexpr int32_t kRefType = 0x4000010;
constexpr int32_t kRefAsset = 0x100000D;
constexpr int32_t kRefSprite = 0x1000001;

// Lets pointer tables of different element types pass through the one range reader.
void* const* Table(void* table) { return static_cast<void* const*>(table); }

// The last two arguments choose the loose and quiet behaviour; with both false each report can be
// made. Count and table are read at each call, so a table that has grown or moved is seen.
int32_t ArgType(const RValue* args, int32_t i) {
  return Arg_GetRefInRange(args, i, kRefType, g_ParticleTypeCount, Table(g_ParticleTypes), false, false);
}
// For ids that may well name nothing, such as the type a step or death setter is to spawn.
int32_t ArgLooseType(const RValue* args, int32_t i) {
  return Arg_GetRefInRange(args, i, kRefType, g_ParticleTypeCount, Table(g_ParticleTypes), true, false);
}
// For the existence test, where a stale id or a value of another kind is a question to answer and
// not an error.
int32_t ArgQuietType(const RValue* args, int32_t i) {
  return Arg_GetRefInRange(args, i, kRefType, g_ParticleTypeCount, Table(g_ParticleTypes), true, true);
}
int32_t ArgSystem(const RValue* args, int32_t i) {
  return Arg_GetRefInRange(args, i, kRefSystem, g_ParticleSystemCount, Table(g_ParticleSystems), false, false);
}
// Used by the destroy built-ins, so destroying something already gone makes no range report.
int32_t ArgLooseSystem(const RValue* args, int32_t i) {
  return Arg_GetRefInRange(args, i, kRefSystem, g_ParticleSystemCount, Table(g_ParticleSystems), true, false);
}
int32_t ArgQuietSystem(const RValue* args, int32_t i) {
  return Arg_GetRefInRange(args, i, kRefSystem, g_ParticleSystemCount, Table(g_ParticleSystems), true, true);
}
// An emitter of the (live) system read before it.
int32_t ArgEmitter(const RValue* args, int32_t i, int32_t system) {
  // The emitter limit belongs to the system, so the system has to be read first. A dead system
  // gives a count of 0 and no table.
  ParticleSystem* s = ParticleSystem_Get(system);
  return Arg_GetRefInRange(args, i, kRefEmitter, s ? s->emitter_count : 0, s ? Table(s->emitters) : nullptr, false,
                           false);
}
int32_t ArgAsset(const RValue* args, int32_t i) {
  // Assets are checked by a function instead of a table, so the reader needs no count.
  return Arg_GetRefValidated(args, i, kRefAsset, ParticleSystemAsset_Exists, false, false);
}
// A sprite that must exist (-1 is reported like any other).
int32_t ArgSprite(const RValue* args, int32_t i) {
  // The loose read keeps the general range report quiet, so that the existence test below makes
  // the one report. The id is returned even when it failed that test.
  const int32_t sprite = Arg_GetRefInRange(args, i, kRefSprite, Sprite_Count(), nullptr, true, false);
  if (!Sprite_Exists(sprite)) {
    // Arguments are counted from 0 in the code and from 1 in messages, hence i + 1.
    Runtime_Error("%s argument %d invalid reference to (%s) - requested %d max is %d", Arg_CurrentFunctionName(),
                  i + 1, "sprite", sprite, Sprite_Count());
  }
  return sprite;
}
// A burst or stream count: toward zero, kept as a float.
float ArgCount(const RValue* args, int32_t i) { return std::trunc(Arg_GetFloat(args, i)); }

void SetRef(RValue* result, int32_t code, int32_t index) { RValue_InitRef(result, code, index); }

// ---------------------------------------------------------------------------
// Types

void F_PartTypeCreate(BUILTIN_PARAMS) { SetRef(result, kRefType, ParticleType_Create()); }
// The strict reader reports an id that names no type. If the reporter returns, the same id still
// reaches the operation, which ignores it.
void F_PartTypeDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ParticleType_Destroy(ArgType(args, 0));
}
void F_PartTypeExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The result is the number 1 or 0, not a boolean value.
  RValue_SetReal(result, ParticleType_Exists(ArgQuietType(args, 0)) ? 1.0 : 0.0);
}
void F_PartTypeClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ParticleType_Clear(ArgType(args, 0));
}
void F_PartTypeShape(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The type is read into a local because C++ leaves the order of arguments within one call open.
  // Read this way, a bad type is reported before a bad shape.
  const int32_t t = ArgType(args, 0);
  ParticleType_SetShape(t, Arg_GetInt32(args, 1));
}
void F_PartTypeSprite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  // All five arguments are read before the type is changed, so an error that ends the built-in
  // leaves the type as it was.
  const int32_t t = ArgType(args, 0);
  const int32_t sprite = ArgSprite(args, 1);
  const bool animate = Arg_GetBool(args, 2);
  const bool stretch = Arg_GetBool(args, 3);
  const bool random = Arg_GetBool(args, 4);
  ParticleType_SetSprite(t, sprite, animate, stretch, random);
}
void F_PartTypeSubimage(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t t = ArgType(args, 0);
  ParticleType_SetSubimage(t, Arg_GetInt32(args, 1));
}

// A setter of four floats after the type.
template <void (*Op)(int32_t, float, float, float, float)>
void F_TypeFourFloats(BUILTIN_PARAMS) {
  // The operation is a template argument, so each setter becomes a plain function that fits the
  // table below. The same body serves the size, speed and direction built-ins.
  BUILTIN_ARGS(5);
  const int32_t t = ArgType(args, 0);
  const float a = Arg_GetFloat(args, 1), b = Arg_GetFloat(args, 2), c = Arg_GetFloat(args, 3),
              d = Arg_GetFloat(args, 4);
  Op(t, a, b, c, d);
}
void F_PartTypeScale(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t t = ArgType(args, 0);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  ParticleType_SetScale(t, x, y);
}
void F_PartTypeLife(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t t = ArgType(args, 0);
  // Lifetimes are whole steps, so they are read as integers, unlike the size and motion settings.
  const int32_t a = Arg_GetInt32(args, 1), b = Arg_GetInt32(args, 2);
  ParticleType_SetLife(t, a, b);
}
template <void (*Op)(int32_t, int32_t, int32_t)>
void F_TypeSpawn(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t t = ArgType(args, 0);
  const int32_t number = Arg_GetInt32(args, 1);
  // The spawned type is read loosely: an id that names no type is passed on without a range
  // report, while the type being changed is checked strictly.
  const int32_t spawned = ArgLooseType(args, 2);
  Op(t, number, spawned);
}
void F_PartTypeOrientation(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const int32_t t = ArgType(args, 0);
  const float a = Arg_GetFloat(args, 1), b = Arg_GetFloat(args, 2), c = Arg_GetFloat(args, 3),
              d = Arg_GetFloat(args, 4);
  // The relative flag comes last in the argument list and decides whether drawing adds the
  // particle's direction to its angle.
  const bool relative = Arg_GetBool(args, 5);
  ParticleType_SetOrientation(t, a, b, c, d, relative);
}
void F_PartTypeGravity(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t t = ArgType(args, 0);
  const float a = Arg_GetFloat(args, 1), d = Arg_GetFloat(args, 2);
  ParticleType_SetGravity(t, a, d);
}
void F_PartTypeColourMix(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t t = ArgType(args, 0);
  const int32_t a = Arg_GetInt32(args, 1), b = Arg_GetInt32(args, 2);
  // Colours are read as signed integers and then converted, which keeps the bits: -1 becomes
  // 0xFFFFFFFF.
  ParticleType_SetColourMix(t, uint32_t(a), uint32_t(b));
}
template <void (*Op)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>
void F_TypeSixInts(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  const int32_t t = ArgType(args, 0);
  int32_t v[6];
  // Argument 0 is the type, so value k comes from argument k + 1. The loop also fixes the reading
  // order from left to right.
  for (int32_t k = 0; k < 6; ++k) v[k] = Arg_GetInt32(args, k + 1);
  Op(t, v[0], v[1], v[2], v[3], v[4], v[5]);
}
void F_PartTypeColour1(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t t = ArgType(args, 0);
  // The American and British spellings of the colour built-ins share one function each, so a
  // change here reaches both names.
  ParticleType_SetColour1(t, uint32_t(Arg_GetInt32(args, 1)));
}
void F_PartTypeColour2(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t t = ArgType(args, 0);
  const int32_t a = Arg_GetInt32(args, 1), b = Arg_GetInt32(args, 2);
  ParticleType_SetColour2(t, uint32_t(a), uint32_t(b));
}
void F_PartTypeColour3(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t t = ArgType(args, 0);
  const int32_t a = Arg_GetInt32(args, 1), b = Arg_GetInt32(args, 2), c = Arg_GetInt32(args, 3);
  ParticleType_SetColour3(t, uint32_t(a), uint32_t(b), uint32_t(c));
}
void F_PartTypeAlpha1(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t t = ArgType(args, 0);
  ParticleType_SetAlpha1(t, Arg_GetFloat(args, 1));
}
void F_PartTypeAlpha2(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t t = ArgType(args, 0);
  const float a = Arg_GetFloat(args, 1), b = Arg_GetFloat(args, 2);
  ParticleType_SetAlpha2(t, a, b);
}
void F_PartTypeAlpha3(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t t = ArgType(args, 0);
  const float a = Arg_GetFloat(args, 1), b = Arg_GetFloat(args, 2), c = Arg_GetFloat(args, 3);
  ParticleType_SetAlpha3(t, a, b, c);
}
void F_PartTypeBlend(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t t = ArgType(args, 0);
  // True selects additive drawing, which ParticleEmitter_DrawParticles switches on and off between
  // particles.
  ParticleType_SetBlend(t, Arg_GetBool(args, 1));
}

// ---------------------------------------------------------------------------
// Info structs

void SetStruct(TGObjectBase* owner, const char* key, RValue* value) {
  owner->SetProp(key, value, 0);
  // The local value is released once the property is set, so callers must neither free it again
  // nor use it afterwards.
  RValue_Free(value);
}

void FillTypeStruct(RValue* out, int32_t id) {
  // Fills a value that holds nothing yet: out is overwritten without being freed. A type that no
  // longer exists gives undefined, so the caller has a defined value to store either way.
  const ParticleType* t = ParticleType_Get(id);
  if (!t) {
    RValue_InitUndefined(out);
    return;
  }
  // The caller's value is an uninitialised local, so its flags are cleared before the struct is
  // built in it.
  out->flags = 0;
  TGObjectBase* s = RValue_InitStruct(out);
  // The type is given as a plain number here, while part_type_create returns a typed reference.
  s->SetPropReal("ind", id, 0);
  s->SetPropReal("sprite", t->sprite, 0);
  s->SetPropReal("frame", t->frame, 0);
  s->SetPropBool("animate", t->animate, 0);
  s->SetPropBool("stretch", t->stretch, 0);
  s->SetPropBool("random", t->random, 0);
  s->SetPropReal("shape", t->shape, 0);
  // The keys are what game code reads, so renaming one changes the interface. Listing pairs keeps
  // each key beside its field.
  const struct {
    const char* key;
    float value;
  } reals[] = {
      {"size_xmin", t->size_xmin},     {"size_xmax", t->size_xmax},       {"size_ymin", t->size_ymin},
      {"size_ymax", t->size_ymax},     {"size_xincr", t->size_xincr},     {"size_yincr", t->size_yincr},
      {"size_xwiggle", t->size_xwiggle}, {"size_ywiggle", t->size_ywiggle}, {"xscale", t->xscale},
      {"yscale", t->yscale},
  };
  for (const auto& r : reals) s->SetPropReal(r.key, r.value, 0);
  s->SetPropReal("life_min", t->life_min, 0);
  s->SetPropReal("life_max", t->life_max, 0);
  // The spawned types are plain numbers as well and are not looked up, so they may name a type
  // that no longer exists.
  s->SetPropReal("death_type", t->death_type, 0);
  s->SetPropReal("death_number", t->death_number, 0);
  s->SetPropReal("step_type", t->step_type, 0);
  s->SetPropReal("step_number", t->step_number, 0);
  // A second list instead of one long one keeps the life and spawn keys between size and motion in
  // the order of insertion.
  const struct {
    const char* key;
    float value;
  } motion[] = {
      {"speed_min", t->speed_min},   {"speed_max", t->speed_max}, {"speed_incr", t->speed_incr},
      {"speed_wiggle", t->speed_wiggle}, {"dir_min", t->dir_min},   {"dir_max", t->dir_max},
      {"dir_incr", t->dir_incr},     {"dir_wiggle", t->dir_wiggle}, {"grav_amount", t->grav_amount},
      {"grav_dir", t->grav_dir},     {"ang_min", t->ang_min},     {"ang_max", t->ang_max},
      {"ang_incr", t->ang_incr},     {"ang_wiggle", t->ang_wiggle},
  };
  for (const auto& r : motion) s->SetPropReal(r.key, r.value, 0);
  s->SetPropBool("ang_relative", t->ang_relative, 0);
  s->SetPropReal("color1", t->color1, 0);
  s->SetPropReal("color2", t->color2, 0);
  s->SetPropReal("color3", t->color3, 0);
  s->SetPropReal("alpha1", t->alpha1, 0);
  s->SetPropReal("alpha2", t->alpha2, 0);
  s->SetPropReal("alpha3", t->alpha3, 0);
  s->SetPropBool("additive", t->additive, 0);
}

// Serves live emitters and the emitter definitions of an asset alike, since both are
// ParticleEmitter records. The value passed in must hold nothing that needs freeing.
void FillEmitterStruct(RValue* out, const ParticleEmitter* e) {
  out->flags = 0;
  TGObjectBase* s = RValue_InitStruct(out);
  // A record may have no name; the struct then carries an empty string, so the key is present in
  // both cases.
  s->SetPropString("name", e->name ? e->name : "", 0);
  s->SetPropReal("mode", e->mode, 0);
  s->SetPropReal("number", e->number, 0);
  s->SetPropBool("relative", e->relative, 0);
  s->SetPropReal("delay_min", e->delay_min, 0);
  s->SetPropReal("delay_max", e->delay_max, 0);
  s->SetPropReal("delay_unit", e->delay_unit, 0);
  s->SetPropReal("interval_min", e->interval_min, 0);
  s->SetPropReal("interval_max", e->interval_max, 0);
  s->SetPropReal("interval_unit", e->interval_unit, 0);
  s->SetPropReal("xmin", e->xmin, 0);
  s->SetPropReal("xmax", e->xmax, 0);
  s->SetPropReal("ymin", e->ymin, 0);
  s->SetPropReal("ymax", e->ymax, 0);
  s->SetPropReal("distribution", e->distribution, 0);
  s->SetPropReal("shape", e->shape, 0);
  s->SetPropBool("enabled", e->enabled, 0);
  RValue type;
  // The type is copied in as a nested struct of its present settings, so later changes to the type
  // do not show in it. A missing type leaves "parttype" undefined.
  FillTypeStruct(&type, e->parttype);
  SetStruct(s, "parttype", &type);
}

// The "emitters" value: an array of emitter structs, or the number 0.
void SetEmitters(TGObjectBase* info, const ParticleEmitter* const* records, int32_t count) {
  RValue emitters;
  // Given a defined value first, so whichever branch follows, SetStruct receives something it can
  // store and free.
  RValue_InitUndefined(&emitters);
  int32_t listed = 0;
  // Counts the records that exist, so the array can be sized once to its exact length.
  for (int32_t i = 0; i < count; ++i) listed += records[i] != nullptr;
  if (listed == 0) {
    RValue_SetReal(&emitters, 0.0);
  } else {
    RefArray* array = RValue_InitArray(&emitters);
    if (array && array->Resize(listed)) {
      int32_t k = 0;
      for (int32_t i = 0; i < count; ++i) {
        // Gaps close up: for the records A, null, B the array holds A at 0 and B at 1. An array
        // index is therefore not necessarily the emitter's index in the system.
        if (!records[i]) continue;
        RValue element;
        FillEmitterStruct(&element, records[i]);
        RValue_Assign(array->ElementAt(k++), &element);
        // The array element was assigned from this local, whose own hold on the struct must be
        // released at each turn or it would leak.
        RValue_Free(&element);
      }
    }
  }
  SetStruct(info, "emitters", &emitters);
}

// Builds the struct from the live system, so it shows changes made since the system was created
// from an asset.
void SystemInfo(RValue* result, int32_t id) {
  const ParticleSystem* s = ParticleSystem_Get(id);
  // Leaves before the result is touched, so for a dead system the built-in returns whatever result
  // held on entry.
  if (!s) return;
  // The old result is released before its flags are cleared and a struct is written over it;
  // clearing first would lose what the free needs to know.
  RValue_Free(result);
  result->flags = 0;
  TGObjectBase* info = RValue_InitStruct(result);
  const char* name = ParticleSystemAsset_GetName(s->asset);
  // A null name, from a system whose asset gives none, is shown as an empty string.
  info->SetPropString("name", name ? name : "", 0);
  info->SetPropReal("xorigin", s->xorigin, 0);
  info->SetPropReal("yorigin", s->yorigin, 0);
  info->SetPropBool("oldtonew", s->oldtonew, 0);
  info->SetPropBool("global_space", s->global_space, 0);
  SetEmitters(info, s->emitters, s->emitter_count);
}

void AssetInfo(RValue* result, int32_t index) {
  // The test must come before the table access below, as the index comes straight from game code.
  if (!ParticleSystemAsset_Exists(index)) return;
  const ParticleSystemAsset* a = g_ParticleSystemAssets[index];
  RValue_Free(result);
  result->flags = 0;
  TGObjectBase* info = RValue_InitStruct(result);
  info->SetPropString("name", a->name ? a->name : "", 0);
  info->SetPropReal("xorigin", a->xorigin, 0);
  info->SetPropReal("yorigin", a->yorigin, 0);
  // The asset stores the draw order as a number where 0 means old to new; it is turned into the
  // boolean that a live system has, so both structs read alike.
  info->SetPropBool("oldtonew", a->draw_order == 0, 0);
  info->SetPropBool("global_space", a->global_space, 0);
  std::vector<const ParticleEmitter*> records;
  for (int32_t k = 0; k < a->emitter_count; ++k) {
    // An asset lists its emitters as indices into the shared definition table. An index outside
    // the table, or one with an empty slot, is left out of the result.
    const int32_t d = a->emitters[k];
    if (d >= 0 && d < g_ParticleEmitterDefCount && g_ParticleEmitterDefs[d]) records.push_back(g_ParticleEmitterDefs[d]);
  }
  // With no usable definitions the count is 0, so the pointer is not read and "emitters" becomes
  // the number 0.
  SetEmitters(info, records.data(), int32_t(records.size()));
}

void F_PartSystemGetInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SystemInfo(result, ArgSystem(args, 0));
}
void F_ParticleGetInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Only a typed system reference selects a live system. A plain number is taken as an asset, even
  // when a system has the same number.
  if (args[0].kind == VALUE_REF && RValue_RefType(&args[0]) == kRefSystem) {
    SystemInfo(result, ArgSystem(args, 0));
  } else {
    AssetInfo(result, ArgAsset(args, 0));
  }
}
void F_ParticleExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Loose and quiet: a value of another kind reads as -1 and gives false instead of an error.
  // Unlike the other existence tests this one returns a boolean value.
  const int32_t index = Arg_GetRefValidated(args, 0, kRefAsset, ParticleSystemAsset_Exists, true, true);
  RValue_SetBool(result, ParticleSystemAsset_Exists(index));
}

// ---------------------------------------------------------------------------
// Systems

void F_PartSystemCreate(BUILTIN_PARAMS) {
  int32_t id = -1;
  // The table lists this built-in with a count of -1, so the number of arguments is looked at
  // here: none makes an empty system, one makes it from an asset.
  if (argc < 1) {
    id = ParticleSystem_CreateOnLayer(-1, true);
  } else {
    const int32_t asset = ArgAsset(args, 0);
    // When the asset is missing and the reporter returns, id is still -1 and the result is a
    // system reference that names nothing.
    if (ParticleSystemAsset_Exists(asset)) {
      id = ParticleSystem_CreateFromAsset(asset, -1, true, nullptr);
    } else {
      Runtime_Error("%s particle system resource %d does not exist", Arg_CurrentFunctionName(), asset);
    }
  }
  SetRef(result, kRefSystem, id);
}
void F_PartSystemCreateLayer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  CLayer* layer = Arg_GetLayer(args, 0);
  // Without the argument the system is not persistent, the opposite of part_system_create, which
  // passes true.
  const bool persistent = argc >= 2 ? Arg_GetBool(args, 1) : false;
  int32_t asset = -1;
  // Starts as true because leaving the asset out is allowed; only a given asset can make it false.
  bool assetValid = true;
  if (argc >= 3) {
    asset = ArgAsset(args, 2);
    assetValid = ParticleSystemAsset_Exists(asset);
    if (!assetValid) Runtime_Error("%s particle system resource %d does not exist", Arg_CurrentFunctionName(), asset);
  }
  int32_t id = -1;
  // A missing layer was already reported by Arg_GetLayer, so it just leads to the reference -1
  // here.
  if (layer && assetValid) {
    // The argument count decides, not the asset value, so the initial -1 is not passed on as an
    // asset.
    id = argc >= 3 ? ParticleSystem_CreateFromAsset(asset, layer->id, persistent, nullptr)
                   : ParticleSystem_CreateOnLayer(layer->id, persistent);
  }
  SetRef(result, kRefSystem, id);
}
void F_PartSystemDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Read loosely, so game code may destroy a system that has already gone without a range report.
  ParticleSystem_Destroy(ArgLooseSystem(args, 0));
}
void F_PartSystemExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, ParticleSystem_Exists(ArgQuietSystem(args, 0)) ? 1.0 : 0.0);
}
void F_PartSystemClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ParticleSystem_Clear(ArgSystem(args, 0), true);
}
// Serves the draw order, automatic update, automatic draw and global space settings. The system is
// read before the value, which fixes the order of reports.
template <void (*Op)(int32_t, bool)>
void F_SystemBool(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t s = ArgSystem(args, 0);
  Op(s, Arg_GetBool(args, 1));
}
template <void (*Op)(int32_t, float)>
void F_SystemFloat(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t s = ArgSystem(args, 0);
  Op(s, Arg_GetFloat(args, 1));
}
void F_PartSystemColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t s = ArgSystem(args, 0);
  const int32_t colour = Arg_GetInt32(args, 1);
  const float alpha = Arg_GetFloat(args, 2);
  // Colour and opacity are set together; ParticleSystem_Draw multiplies both into those of each
  // particle.
  ParticleSystem_SetColour(s, uint32_t(colour), alpha);
}
void F_PartSystemPosition(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t s = ArgSystem(args, 0);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  ParticleSystem_SetPosition(s, x, y);
}
void F_PartSystemUpdate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ParticleSystem_Update(ArgSystem(args, 0));
}
void F_PartSystemDrawit(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // White and an opacity of 1 are the neutral factors, so the system is drawn with just its own
  // colour and its particles' colours.
  ParticleSystem_Draw(ArgSystem(args, 0), 0xFFFFFF, 1.0f);
}
void F_PartSystemGetLayer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, ParticleSystem_GetLayer(ArgSystem(args, 0)));
}
void F_PartSystemLayer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t s = ArgSystem(args, 0);
  CLayer* layer = Arg_GetLayer(args, 1);
  // An unknown layer was reported while it was read; the system then stays on the layer it has.
  if (layer) ParticleSystem_SetLayer(s, layer->id);
}

// ---------------------------------------------------------------------------
// Particles

void F_PartParticlesCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const int32_t s = ArgSystem(args, 0);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  // The position stands before the type in the argument list, so the type is checked only after
  // both coordinates have been read.
  const int32_t t = ArgType(args, 3);
  const int32_t number = Arg_GetInt32(args, 4);
  ParticleSystem_CreateParticles(s, x, y, t, number);
}
void F_PartParticlesCreateColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const int32_t s = ArgSystem(args, 0);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const int32_t t = ArgType(args, 3);
  // The colour comes before the number of particles here, so the last argument is the number in
  // both create built-ins.
  const int32_t colour = Arg_GetInt32(args, 4);
  const int32_t number = Arg_GetInt32(args, 5);
  ParticleSystem_CreateParticlesColour(s, x, y, t, uint32_t(colour), number);
}
void F_PartParticlesBurst(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t s = ArgSystem(args, 0);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  // The asset takes the place of type and number. It is an asset index, not the id of a live
  // system.
  const int32_t asset = ArgAsset(args, 3);
  ParticleSystem_BurstFromAsset(s, x, y, asset);
}
void F_PartParticlesClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ParticleSystem_ClearParticles(ArgSystem(args, 0));
}
void F_PartParticlesCount(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // A count of the particles alive in one system, returned as a real number.
  RValue_SetReal(result, ParticleSystem_CountParticles(ArgSystem(args, 0)));
}

// ---------------------------------------------------------------------------
// Emitters

void F_PartEmitterCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The index counts within its own system, so the reference means something only together with
  // that system. That is why the emitter built-ins take both.
  SetRef(result, kRefEmitter, ParticleEmitter_Create(ArgSystem(args, 0)));
}
void F_PartEmitterDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t s = ArgLooseSystem(args, 0);
  // With no table and the loose flag only the kind of the value is checked, so an emitter that has
  // already gone makes no range report. ParticleEmitter_Destroy receives the index as read.
  const int32_t e = Arg_GetRefInRange(args, 1, kRefEmitter, 0, nullptr, true, false);
  ParticleEmitter_Destroy(s, e);
}
void F_PartEmitterDestroyAll(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ParticleEmitter_DestroyAll(ArgSystem(args, 0));
}
void F_PartEmitterExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t s = ArgQuietSystem(args, 0);
  // No limit is given, so ParticleEmitter_Exists decides from the pair of ids, and a wrong kind of
  // value gives 0.
  const int32_t e = Arg_GetRefInRange(args, 1, kRefEmitter, 0, nullptr, true, true);
  RValue_SetReal(result, ParticleEmitter_Exists(s, e) ? 1.0 : 0.0);
}

// Reads the system and, when it is live, the emitter; false when the system
// names nothing (the emitter is then not examined).
bool ArgSystemEmitter(const RValue* args, int32_t* system, int32_t* emitter) {
  *system = ArgSystem(args, 0);
  // The emitter's limit comes from the system, so a dead system ends the reading here. One report
  // is made for the system, not a second for an emitter that could not be judged.
  if (!ParticleSystem_Exists(*system)) return false;
  *emitter = ArgEmitter(args, 1, *system);
  return true;
}

void F_PartEmitterEnable(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  int32_t s, e;
  // On false the built-in ends without reading its remaining arguments, and e has not been set.
  if (!ArgSystemEmitter(args, &s, &e)) return;
  ParticleEmitter_SetEnabled(s, e, Arg_GetBool(args, 2));
}
void F_PartEmitterClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  int32_t s, e;
  if (!ArgSystemEmitter(args, &s, &e)) return;
  ParticleEmitter_Clear(s, e);
}
void F_PartEmitterRegion(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  int32_t s, e;
  if (!ArgSystemEmitter(args, &s, &e)) return;
  // The bounds come in pairs by axis, xmin and xmax before ymin and ymax, not as two corner
  // points.
  const float xmin = Arg_GetFloat(args, 2), xmax = Arg_GetFloat(args, 3), ymin = Arg_GetFloat(args, 4),
              ymax = Arg_GetFloat(args, 5);
  const int32_t shape = Arg_GetInt32(args, 6);
  // Shape comes before distribution in the argument list as well as in the call.
  const int32_t distribution = Arg_GetInt32(args, 7);
  ParticleEmitter_SetRegion(s, e, xmin, xmax, ymin, ymax, shape, distribution);
}
template <void (*Op)(int32_t, int32_t, int32_t, float)>
void F_EmitterEmit(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  int32_t s, e;
  if (!ArgSystemEmitter(args, &s, &e)) return;
  const int32_t t = ArgType(args, 2);
  // The count is cut to a whole number but stays a float, because that is what the operation
  // takes: 2.7 becomes 2 and -2.7 becomes -2.
  const float number = ArgCount(args, 3);
  Op(s, e, t, number);
}
template <void (*Op)(int32_t, int32_t, float, float, int32_t)>
void F_EmitterTime(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  int32_t s, e;
  if (!ArgSystemEmitter(args, &s, &e)) return;
  const float min = Arg_GetFloat(args, 2), max = Arg_GetFloat(args, 3);
  const int32_t unit = Arg_GetInt32(args, 4);
  // The unsigned comparison covers both sides at once: -1 turns into 4294967295 and is refused
  // like 2. The unit is argument 4 counted from 0, so the message says 5.
  if (uint32_t(unit) > 1) Runtime_Error("%s invalid argument %d expecting a time source unit", Arg_CurrentFunctionName(), 5);
  Op(s, e, min, max, unit);
}
void F_PartEmitterRelative(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  int32_t s, e;
  if (!ArgSystemEmitter(args, &s, &e)) return;
  ParticleEmitter_SetRelative(s, e, Arg_GetBool(args, 2));
}

// ---------------------------------------------------------------------------
// Effects

struct EffectArgs {
  // The colour stays signed as it was read; EffectOn converts it when the effect is created.
  int32_t kind, size, colour;
  float x, y;
};

// The five effect arguments stand together in each create built-in, starting at 0, or at 1 where a
// layer or a depth comes first.
EffectArgs ReadEffect(const RValue* args, int32_t first) {
  EffectArgs a;
  a.kind = Arg_GetInt32(args, first);
  a.x = Arg_GetFloat(args, first + 1);
  a.y = Arg_GetFloat(args, first + 2);
  a.size = Arg_GetInt32(args, first + 3);
  a.colour = Arg_GetInt32(args, first + 4);
  return a;
}

void EffectOn(int32_t system, const EffectArgs& a) {
  Effect_Create(system, a.kind, a.x, a.y, a.size, uint32_t(a.colour));
}

// The layer's own effect system, made when it names no live system.
void EffectOnLayer(CLayer* layer, const EffectArgs& a) {
  // The id stays in the layer, so later effects reuse the system, and a destroyed one is replaced
  // here. It is not persistent, unlike the two internal systems.
  if (!ParticleSystem_Exists(layer->effectSystem)) layer->effectSystem = ParticleSystem_CreateOnLayer(layer->id, false);
  // Tested again because the creation above may have failed; the effect is then dropped.
  if (ParticleSystem_Exists(layer->effectSystem)) EffectOn(layer->effectSystem, a);
}

void F_EffectCreateBelow(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const EffectArgs a = ReadEffect(args, 0);
  // The id is passed by value, so the system must exist before the call. Effect_Create would make
  // it too, but only after it had received -1.
  if (g_EffectSystemBelow == -1) Effect_EnsureSystems();
  EffectOn(g_EffectSystemBelow, a);
}
void F_EffectCreateAbove(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const EffectArgs a = ReadEffect(args, 0);
  // One call makes both internal systems, so the first effect on either side prepares the other as
  // well.
  if (g_EffectSystemAbove == -1) Effect_EnsureSystems();
  EffectOn(g_EffectSystemAbove, a);
}
void F_EffectCreateLayer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  CLayer* layer = Arg_GetLayer(args, 0);
  // The effect arguments are read even when the layer was not found, so any error in them is met
  // before the layer message below.
  const EffectArgs a = ReadEffect(args, 1);
  if (!layer) {
    Runtime_Error("Specified layer does not exist");
    return;
  }
  EffectOnLayer(layer, a);
}
void F_EffectCreateDepth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const int32_t depth = Arg_GetInt32(args, 0);
  const EffectArgs a = ReadEffect(args, 1);
  CRoom* room = Layer_GetTargetRoom();
  if (!room) return;
  // An existing layer at that depth is used before a new one is made, so repeated effects at one
  // depth share a layer and its effect system.
  CLayer* layer = Layer_FindAtDepth(room, depth, true);
  if (!layer) layer = Layer_CreateAutoLayer(room, depth);
  if (layer) EffectOnLayer(layer, a);
}
void F_EffectClear(BUILTIN_PARAMS) { Effect_Clear(); }

// Each row gives the name game code uses, the function and its argument count. The count is -1 for
// the two built-ins with optional arguments, which look at argc themselves.
const BuiltinFunctionEntry kBuiltins[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_subimage", F_PartTypeSubimage, 2},
    {"part_type_size", F_TypeFourFloats<ParticleType_SetSize>, 5},
    {"part_type_size_x", F_TypeFourFloats<ParticleType_SetSizeX>, 5},
    {"part_type_size_y", F_TypeFourFloats<ParticleType_SetSizeY>, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_TypeSpawn<ParticleType_SetStep>, 3},
    {"part_type_death", F_TypeSpawn<ParticleType_SetDeath>, 3},
    {"part_type_speed", F_TypeFourFloats<ParticleType_SetSpeed>, 5},
    {"part_type_direction", F_TypeFourFloats<ParticleType_SetDirection>, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_TypeSixInts<ParticleType_SetColourRGB>, 7},
    {"part_type_color_hsv", F_TypeSixInts<ParticleType_SetColourHSV>, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_TypeSixInts<ParticleType_SetColourRGB>, 7},
    {"part_type_colour_hsv", F_TypeSixInts<ParticleType_SetColourHSV>, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"particle_get_info", F_ParticleGetInfo, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"part_system_create", F_PartSystemCreate, -1},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_SystemBool<ParticleSystem_SetDrawOrder>, 2},
    {"part_system_depth", F_SystemFloat<ParticleSystem_SetDepth>, 2},
    {"part_system_color", F_PartSystemColour, 3},
    {"part_system_colour", F_PartSystemColour, 3},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_angle", F_SystemFloat<ParticleSystem_SetAngle>, 2},
    {"part_system_automatic_update", F_SystemBool<ParticleSystem_SetAutomaticUpdate>, 2},
    {"part_system_automatic_draw", F_SystemBool<ParticleSystem_SetAutomaticDraw>, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_create_layer", F_PartSystemCreateLayer, -1},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_system_global_space", F_SystemBool<ParticleSystem_SetGlobalSpace>, 2},
    {"part_system_get_info", F_PartSystemGetInfo, 1},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_burst", F_PartParticlesBurst, 4},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_enable", F_PartEmitterEnable, 3},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_EmitterEmit<ParticleEmitter_Burst>, 4},
    {"part_emitter_stream", F_EmitterEmit<ParticleEmitter_Stream>, 4},
    {"part_emitter_delay", F_EmitterTime<ParticleEmitter_SetDelay>, 5},
    {"part_emitter_interval", F_EmitterTime<ParticleEmitter_SetInterval>, 5},
    {"part_emitter_relative", F_PartEmitterRelative, 3},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_create_layer", F_EffectCreateLayer, 6},
    {"effect_create_depth", F_EffectCreateDepth, 6},
    {"effect_clear", F_EffectClear, 0},
};
// Stops the build when a row is added or lost without this number being changed. It does not
// notice two rows that have swapped places.
static_assert(sizeof kBuiltins / sizeof kBuiltins[0] == 78);

}  // namespace
}  // namespace particle_functions

using namespace particle_functions;

CLayer* Arg_GetLayer(const RValue* args, int32_t i) {
  CRoom* room = Layer_GetTargetRoom();
  // A string is taken as a layer name and anything else as a layer id, so the string "5" looks for
  // a layer named 5.
  if (args[i].kind == VALUE_STRING) {
    const char* name = Arg_GetString(args, i);
    CLayer* layer = Layer_FindByName(room, name);
    if (!layer) {
      Runtime_Error("%s invalid argument %d layer name (%s) does not exist", Arg_CurrentFunctionName(), i + 1, name);
    }
    return layer;
  }
  const int32_t id = Arg_GetInt32(args, i);
  CLayer* layer = Layer_FindByID(room, id);
  // As with a name, null is returned if the reporter comes back, so callers have to test the layer
  // before they use it.
  if (!layer) Runtime_Error("%s invalid argument %d layer ID (%d) does not exist", Arg_CurrentFunctionName(), i + 1, id);
  return layer;
}

// Adds the whole table in one call, so a new built-in needs just a row in kBuiltins and the new
// total in the assertion below it.
void Particle_RegisterFunctions() { Function_AddTable(kBuiltins); }

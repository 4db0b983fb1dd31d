// The script-side bus and effect structs and the interface operations that
// make and guard them.
//
// Sections: classes and property tables; bus structs; effect structs; the
// EQ; the interface operations.
#include "Sound/Sound_BusStructs.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Sound/Bus/Bus_Effects.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"

namespace Sound_BusStructs {
namespace {

// A native class's prototype and its slot in the collector's object table:
// a collector reset frees every object, the prototype with them, so it is
// trusted only while its slot still holds it.
struct ClassHolder {
  const char* className;
  const char* prototypeName;
  TGObjectBase* prototype = nullptr;
  // The slot seen at the last Remember; -1 stands for none recorded, and Live then reports the
  // prototype as gone.
  int32_t slot = -1;

  // Returns the address of the pointer, not the pointer itself. Callers pass it to BindNativeClass
  // and then call Remember, so a prototype set through it gets its slot recorded for the next
  // check.
  TGObjectBase** Live() {
    const GCObjectTable& t = g_GCObjectTable;
    // The order of these tests matters. The prototype may point at freed memory, so it is first
    // compared with the table entry and dereferenced only once they match. The class name is
    // compared as a pointer; that catches another object that came to sit at the same address in
    // the same slot.
    const bool alive = prototype && slot >= 0 && slot < t.m_capacity && t.m_pObjects &&
                       t.m_pObjects[slot] == prototype && prototype->m_pClassName == prototypeName;
    if (!alive) prototype = nullptr;
    return &prototype;
  }
  void Remember() { slot = prototype ? prototype->m_slot : -1; }
};

ClassHolder s_busClass{"AudioBus", "AudioBusPrototype"};
// Indexed by effect type, so the order must stay in step with kEffectRows below; Bind uses one
// index for both.
ClassHolder s_effectClasses[kEffectTypeCount] = {
    {"BitcrusherEffect", "BitcrusherEffectPrototype"}, {"DelayEffect", "DelayEffectPrototype"},
    {"GainEffect", "GainEffectPrototype"},             {"HPF2Effect", "HPF2EffectPrototype"},
    {"LPF2Effect", "LPF2EffectPrototype"},             {"Reverb1Effect", "Reverb1EffectPrototype"},
    {"TremoloEffect", "TremoloEffectPrototype"},       {"PeakEQEffect", "PeakEQEffectPrototype"},
    {"HiShelfEffect", "HiShelfEffectPrototype"},       {"LoShelfEffect", "LoShelfEffectPrototype"},
    {"EQEffect", "EQEffectPrototype"},                 {"CompressorEffect", "CompressorEffectPrototype"},
};

// Null until CreateMain, and again after ForgetAll or once the main bus struct releases its engine
// side. It is kept alive by a collector root, not by this pointer.
AudioBusStruct* s_mainBus = nullptr;
// Created buses by engine id, so that a bus id can be turned back into its struct. The pointers
// keep nothing alive: Audio_BusRelease removes a struct's entry before the struct goes. The main
// bus is not entered here, and Find checks it separately.
std::unordered_map<int32_t, AudioBusStruct*> s_busRegistry;

const char* const kBandNames[EQEffectStruct::kBands] = {"locut", "loshelf", "eq1",     "eq2",
                                                        "eq3",   "eq4",     "hishelf", "hicut"};
// Runs parallel to kBandNames and to the settings in AudioEffectStruct::Create: bands 0 and 7 are
// pass filters, 1 to 6 have a gain. Reordering one array means reordering all of them. None of the
// entries is an EQ, so Create recurses one level at most.
const int32_t kBandTypes[EQEffectStruct::kBands] = {kEffect_HPF2,   kEffect_LoShelf, kEffect_PeakEQ, kEffect_PeakEQ,
                                                    kEffect_PeakEQ, kEffect_PeakEQ,  kEffect_HiShelf, kEffect_LPF2};

// The types whose parameter 1 is a frequency, which SetParam limits by the device rate instead of
// by the table alone.
bool IsFilter(int32_t type) {
  return type == kEffect_HPF2 || type == kEffect_LPF2 || type == kEffect_PeakEQ || type == kEffect_HiShelf ||
         type == kEffect_LoShelf;
}

// The kind tag is checked before the cast, so a property accessor reached with a null or foreign
// self gets null and does nothing.
AudioEffectStruct* EffectSelf(TGObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_AUDIO_EFFECT ? static_cast<AudioEffectStruct*>(self) : nullptr;
}
AudioBusStruct* BusSelf(TGObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_AUDIO_BUS ? static_cast<AudioBusStruct*>(self) : nullptr;
}

// The old value is let go before the new one is written. A null object becomes undefined, which is
// how an empty effect slot reads to a script.
void SetObjectValue(RValue* out, TGObjectBase* object) {
  RValue_FreeChecked(out);
  if (object) {
    RValue_InitObject(out, object);
  } else {
    RValue_InitUndefined(out);
  }
}

// The property's value when the struct has it (along its prototypes).
const RValue* Property(TGObjectBase* object, const char* name) {
  return object && object->HasVar(name) ? object->FindVarByName(name) : nullptr;
}

// ---------------------------------------------------------------------------
// Effect properties

void GetType(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t) {
  if (AudioEffectStruct* e = EffectSelf(self)) {
    RValue_FreeChecked(out);
    // The full 64 bits are cleared first, so that the 32-bit write below leaves no stale upper
    // half behind.
    out->v64 = 0;
    out->v32 = e->GetType();
    out->kind = VALUE_INT32;
  }
}

// Bypass is parameter 0 of an effect, stored as a number: 0.0 is off and anything else is on.
// SetBypass writes 1.0 or 0.0.
void GetBypass(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t) {
  if (AudioEffectStruct* e = EffectSelf(self)) RValue_SetBool(out, e->GetValues()[0] != 0.0);
}
void SetBypass(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t) {
  if (AudioEffectStruct* e = EffectSelf(self)) e->SetParam(0, RValue_ToBool(value) ? 1.0f : 0.0f);
}

// A property row holds plain function pointers with no room for a parameter number, so the number
// is a template argument and each one gets its own function.
template <int I>
void GetParam(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t) {
  AudioEffectStruct* e = EffectSelf(self);
  if (e && static_cast<size_t>(I) < e->GetValues().size()) RValue_SetReal(out, e->GetValues()[I]);
}
template <int I>
void SetParam(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t) {
  if (AudioEffectStruct* e = EffectSelf(self)) e->SetParam(I, static_cast<float>(RValue_ToReal(value)));
}

// The cast is sound only after the type test, since an effect of type kEffect_EQ is built as an
// EQEffectStruct and other types have no bands.
template <int B>
void GetBand(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t) {
  AudioEffectStruct* e = EffectSelf(self);
  if (e && e->GetType() == kEffect_EQ) SetObjectValue(out, static_cast<EQEffectStruct*>(e)->GetBand(B));
}

using Row = TGObjectBase::NativeProperty;
// The number must be the parameter's position in the effect's parameter table, as it indexes the
// stored values directly: "mix" with 4 reads value 4. Value 0 is taken by bypass.
#define CORVID_PARAM(name, i) {name, GetParam<i>, SetParam<i>}
const Row kBitcrusherRows[] = {{"type", GetType, nullptr},  {"bypass", GetBypass, SetBypass},
                               CORVID_PARAM("gain", 1),     CORVID_PARAM("factor", 2),
                               CORVID_PARAM("resolution", 3), CORVID_PARAM("mix", 4)};
const Row kDelayRows[] = {{"type", GetType, nullptr}, {"bypass", GetBypass, SetBypass}, CORVID_PARAM("time", 1),
                          CORVID_PARAM("feedback", 2), CORVID_PARAM("mix", 3)};
const Row kGainRows[] = {{"type", GetType, nullptr}, {"bypass", GetBypass, SetBypass}, CORVID_PARAM("gain", 1)};
// Shared by the HPF2 and LPF2 types: q is parameter 2 and there is no gain.
const Row kPassRows[] = {{"type", GetType, nullptr}, {"bypass", GetBypass, SetBypass}, CORVID_PARAM("cutoff", 1),
                         CORVID_PARAM("q", 2)};
const Row kReverbRows[] = {{"type", GetType, nullptr}, {"bypass", GetBypass, SetBypass}, CORVID_PARAM("size", 1),
                           CORVID_PARAM("damp", 2), CORVID_PARAM("mix", 3)};
const Row kTremoloRows[] = {{"type", GetType, nullptr}, {"bypass", GetBypass, SetBypass}, CORVID_PARAM("rate", 1),
                            CORVID_PARAM("intensity", 2), CORVID_PARAM("offset", 3), CORVID_PARAM("shape", 4)};
// Shared by PeakEQ, HiShelf and LoShelf. Gain is parameter 3 here, which the band setup in
// AudioEffectStruct::Create relies on.
const Row kToneRows[] = {{"type", GetType, nullptr}, {"bypass", GetBypass, SetBypass}, CORVID_PARAM("freq", 1),
                         CORVID_PARAM("q", 2), CORVID_PARAM("gain", 3)};
// The bands have getters but no setters: a script changes a band through the struct that the
// getter hands out, and that struct's SetParam passes the value on to the engine.
const Row kEQRows[] = {{"type", GetType, nullptr}, {"bypass", GetBypass, SetBypass},
                       {"locut", GetBand<0>, nullptr}, {"loshelf", GetBand<1>, nullptr},
                       {"eq1", GetBand<2>, nullptr},   {"eq2", GetBand<3>, nullptr},
                       {"eq3", GetBand<4>, nullptr},   {"eq4", GetBand<5>, nullptr},
                       {"hishelf", GetBand<6>, nullptr}, {"hicut", GetBand<7>, nullptr}};
const Row kCompressorRows[] = {{"type", GetType, nullptr},  {"bypass", GetBypass, SetBypass},
                               CORVID_PARAM("ingain", 1),   CORVID_PARAM("threshold", 2),
                               CORVID_PARAM("ratio", 3),    CORVID_PARAM("attack", 4),
                               CORVID_PARAM("release", 5),  CORVID_PARAM("outgain", 6)};
#undef CORVID_PARAM

struct RowTable {
  const Row* rows;
  int32_t count;
};
template <size_t N>
constexpr RowTable Rows(const Row (&rows)[N]) {
  return {rows, static_cast<int32_t>(N)};
}
// Same order as s_effectClasses: entries 3 and 4 share the pass rows, entries 7 to 9 the tone
// rows.
const RowTable kEffectRows[kEffectTypeCount] = {
    Rows(kBitcrusherRows), Rows(kDelayRows), Rows(kGainRows), Rows(kPassRows), Rows(kPassRows), Rows(kReverbRows),
    Rows(kTremoloRows),    Rows(kToneRows),  Rows(kToneRows), Rows(kToneRows), Rows(kEQRows),   Rows(kCompressorRows),
};

// ---------------------------------------------------------------------------
// Bus properties

void GetBusBypass(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t) {
  // Reads go to the engine's bus rather than to the struct's stored values, so with audio off, or
  // for a bus the engine does not know, bypass reads as false and gain as 0.
  if (BusSelf(self)) RValue_SetBool(out, Audio_BusGetParam(self, 0) != 0.0);
}
void SetBusBypass(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t) {
  if (AudioBusStruct* b = BusSelf(self)) b->SetParam(0, RValue_ToBool(value) ? 1.0 : 0.0);
}
void GetBusGain(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t) {
  if (BusSelf(self)) RValue_SetReal(out, Audio_BusGetParam(self, 1));
}
void SetBusGain(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t) {
  if (AudioBusStruct* b = BusSelf(self)) b->SetParam(1, RValue_ToReal(value));
}

// Reading without an index gives all eight slots as an array; with an index it gives that one
// slot.
void GetBusEffects(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  AudioBusStruct* b = BusSelf(self);
  if (!b) return;
  if (index == ARRAY_INDEX_NO_INDEX) {
    // A new array: changing it leaves the bus alone.
    RValue_InitArray(out);
    // The elements are the bus's own effect structs, not copies: putting another value into the
    // array changes nothing, but setting a parameter on one of its effects is heard on the bus.
    for (int32_t i = 0; i < 8; ++i) {
      if (RValue* element = Array_GetWritableElement(out, i)) SetObjectValue(element, b->GetEffect(i));
    }
    return;
  }
  if (index >= 8) {
    Runtime_Error("Invalid index %d for array of size %d.", index, 8);
    return;
  }
  // A negative index that gets this far reads as undefined without an error, while 8 and above
  // raise one.
  SetObjectValue(out, index < 0 ? nullptr : b->GetEffect(index));
}

void SetBusEffects(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  AudioBusStruct* b = BusSelf(self);
  if (!b) return;
  if (index == ARRAY_INDEX_NO_INDEX) {
    Runtime_Error("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
    return;
  }
  if (index >= 8) {
    Runtime_Error("Invalid index %d for array of size %d.", index, 8);
    return;
  }
  // A negative index is ignored quietly in both accepted cases: SetEffect rejects it for an
  // effect, and the undefined case tests for it itself.
  if (AudioEffectStruct* e = EffectSelf(RValue_GetObject(value))) {
    b->SetEffect(index, e);
  } else if (RValue_GetKind(value) == VALUE_UNDEFINED) {
    if (index >= 0) b->SetEffect(index, nullptr);
  } else {
    Runtime_Error("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
  }
}

const Row kBusRows[] = {
    {"bypass", GetBusBypass, SetBusBypass}, {"gain", GetBusGain, SetBusGain}, {"effects", GetBusEffects, SetBusEffects}};

}  // namespace
}  // namespace Sound_BusStructs

using namespace Sound_BusStructs;

// ---------------------------------------------------------------------------
// [Bus structs]

AudioBusStruct::AudioBusStruct(int32_t busId) : TGObjectBase(0, VALUE_UNSET), m_busId(busId) {
  // Registration comes first and Remember directly after the binding, so that the holder records
  // the slot of the prototype now in use. The loop at the end fills only the struct's copy of the
  // parameters; nothing is sent to the engine.
  RegisterWithCollector(OBJECT_KIND_AUDIO_BUS);
  BindNativeClass(s_busClass.Live(), s_busClass.className, s_busClass.prototypeName, kBusRows,
                  static_cast<int32_t>(std::size(kBusRows)));
  s_busClass.Remember();
  int32_t count = 0;
  const AudioParamDesc* rows = AudioBus_ParamTable(&count);
  for (int32_t i = 0; i < count; ++i) m_values.push_back(rows[i].defaultValue);
}

AudioBusStruct* AudioBusStruct::Create() {
  // The engine bus is made first, so a failure returns null with no struct to undo.
  const int32_t id = Bus_Create();
  if (id < 0) return nullptr;
  auto* bus = new AudioBusStruct(id);
  s_busRegistry[id] = bus;
  return bus;
}

// Repeated calls give the same struct. It stands for engine bus 0, which is not created here, and
// it is rooted so that the collector keeps it when no script refers to it.
AudioBusStruct* AudioBusStruct::CreateMain() {
  if (s_mainBus) return s_mainBus;
  s_mainBus = new AudioBusStruct(0);
  GC_AddToRoot(s_mainBus);
  return s_mainBus;
}

AudioBusStruct* AudioBusStruct::GetMain() { return s_mainBus; }

// Cuts the structs off from their engine buses while scripts may still hold them. With m_released
// set, a later destructor finds nothing to release, so it sends no Bus_Destroy for an id the
// struct no longer owns.
void AudioBusStruct::ForgetAll() {
  for (auto& entry : s_busRegistry) {
    entry.second->m_released = true;
    entry.second->m_busId = -1;
  }
  s_busRegistry.clear();
  if (!s_mainBus) return;
  AudioBusStruct* main = s_mainBus;
  s_mainBus = nullptr;
  main->m_released = true;  // bus 0 is never destroyed
  main->m_busId = -1;
  GC_RemoveFromRoot(main);
}

// Null means that no struct stands for this bus id.
AudioBusStruct* AudioBusStruct::Find(int32_t busId) {
  if (s_mainBus && busId == s_mainBus->m_busId) return s_mainBus;
  auto it = s_busRegistry.find(busId);
  return it == s_busRegistry.end() ? nullptr : it->second;
}

// Reached from both ClearWeakRefs and the destructor. The flag is set before any work, so the
// engine bus is given up once, whichever comes first.
void AudioBusStruct::ReleaseEngine() {
  if (m_released) return;
  m_released = true;
  if (s_mainBus == this) s_mainBus = nullptr;
  Audio_BusRelease(this);
}

AudioBusStruct::~AudioBusStruct() {
  ReleaseEngine();
  // The collector's lists must drop the object before its slot is freed, or they would keep a
  // pointer to deleted memory.
  if (m_slot >= 0) {
    if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
    if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);
    GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
  }
}

void AudioBusStruct::ClearWeakRefs() {
  TGObjectBase::ClearWeakRefs();
  ReleaseEngine();
}

// When the base declines, the effects are not walked. Otherwise this marking is what keeps an
// effect alive while a bus slot alone refers to it, because m_effects is not a script variable.
bool AudioBusStruct::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TGObjectBase::Mark(bitmap, bitCount)) return false;
  for (AudioEffectStruct* e : m_effects)
    if (e) GC_MarkObject(e, false, this, false);
  return true;
}

void AudioBusStruct::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  delete this;
}

// Does not call ClearWeakRefs as FreeNow does; if the engine side is still held, the destructor
// releases it.
void AudioBusStruct::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

AudioEffectStruct* AudioBusStruct::GetEffect(int32_t index) const {
  // The unsigned cast folds both bounds into one test: -1 becomes 4294967295 and fails it.
  return static_cast<uint32_t>(index) < 8u ? m_effects[index] : nullptr;
}

// Each placement gets an engine effect of its own, built from the struct's current values. One
// struct can therefore sit in several slots or buses, and replacing it in one leaves the others
// running.
void AudioBusStruct::SetEffect(int32_t index, AudioEffectStruct* effect) {
  if (static_cast<uint32_t>(index) >= 8u) return;
  const int32_t old = Bus_TakeEffect(m_busId, index);
  // The engine effect has already been taken out of the bus here, so freeing it cannot pull it
  // from under a slot still running it. Only the id taken from this slot is detached.
  if (old != -1 && m_effects[index]) m_effects[index]->DetachEngineEffect(old);
  m_effects[index] = effect;
  if (!effect) return;
  // The bus may be older than the effect just stored in it, so the collector has to be told of the
  // new reference.
  GC_WriteBarrier(this, effect);
  Bus_SetEffect(m_busId, index, effect->CreateEngineEffect());
}

void AudioBusStruct::SetParam(int32_t index, double value) {
  int32_t count = 0;
  const AudioParamDesc* rows = AudioBus_ParamTable(&count);
  if (index < 0 || index >= count) return;
  // Clamped first, then rounded down for whole-number parameters: 2.7 within range is stored as 2.
  // The struct and the engine get the same final value.
  double v = AudioParam_Clamp(rows[index], static_cast<float>(value));
  if (rows[index].integer) v = std::floor(v);
  m_values[static_cast<size_t>(index)] = v;
  Audio_BusSetParam(this, index, v);
}

// ---------------------------------------------------------------------------
// [Effect structs]

AudioEffectStruct::AudioEffectStruct(int32_t type) : TGObjectBase(0, VALUE_UNSET), m_type(type) {}

// Must run before the first SetParam, which checks an index against the parameter table and not
// against m_values; the values get their size here. Create calls it for plain effects, and the
// EQ's constructor calls it for itself.
void AudioEffectStruct::Bind() {
  RegisterWithCollector(OBJECT_KIND_AUDIO_EFFECT);
  ClassHolder& holder = s_effectClasses[m_type];
  BindNativeClass(holder.Live(), holder.className, holder.prototypeName, kEffectRows[m_type].rows,
                  kEffectRows[m_type].count);
  holder.Remember();
  int32_t count = 0;
  const AudioParamDesc* rows = GetParamTable(&count);
  m_values.assign(static_cast<size_t>(count), 0.0);
  for (int32_t i = 0; i < count; ++i) m_values[static_cast<size_t>(i)] = rows[i].defaultValue;
}

// Gives null for an unknown type. An EQ is built with its eight bands, each made by a call back
// into this function; other types take each parameter from the given struct by name, or else its
// default.
AudioEffectStruct* AudioEffectStruct::Create(int32_t type, TGObjectBase* params) {
  if (type < 0 || type >= kEffectTypeCount) return nullptr;
  if (type == kEffect_EQ) {
    auto* eq = new EQEffectStruct();
    const RValue* bypass = Property(params, "bypass");
    eq->SetParam(0, bypass ? static_cast<float>(RValue_ToReal(bypass)) : 0.0f);
    AudioEffectStruct* bands[EQEffectStruct::kBands];
    for (int32_t i = 0; i < EQEffectStruct::kBands; ++i) {
      const RValue* given = Property(params, kBandNames[i]);
      TGObjectBase* bandParams = given ? RValue_GetObject(given) : nullptr;
      bands[i] = Create(kBandTypes[i], bandParams);
      // A band given as a struct keeps what Create made of it, table defaults for missing names
      // included; the EQ's own settings below are not mixed in.
      if (bandParams) continue;
      // Settings of a band without its own parameters; with no parameters
      // at all the EQ starts with a shape of its own, else it is flat.
      const bool shaped = params == nullptr;
      static const float kFrequencies[EQEffectStruct::kBands] = {10, 200, 500, 1000, 2000, 3000, 5000, 20000};
      // In decibels, converted before being stored. With no parameters, bands 1, 2 and 6 get 12,
      // -24 and 18; with a parameter struct that names no bands, all six gain bands get 0. Entries
      // 0 and 7 are not read, as those bands have no gain.
      static const float kShapedDb[EQEffectStruct::kBands] = {0, 12, -24, 0, 0, 0, 18, 0};
      // Parameter 1 is the frequency for all eight bands, called cutoff in the pass filters and
      // freq in the others.
      bands[i]->SetParam(1, kFrequencies[i]);
      if (i == 0 || i == 7) {
        bands[i]->SetParam(2, 1.0f);
      } else {
        bands[i]->SetParam(3, static_cast<float>(Sound_DbToLinear(shaped ? kShapedDb[i] : 0.0)));
      }
    }
    eq->SetBands(bands);
    return eq;
  }
  auto* effect = new AudioEffectStruct(type);
  effect->Bind();
  int32_t count = 0;
  const AudioParamDesc* rows = effect->GetParamTable(&count);
  // Defaults also go through SetParam, though Bind has stored them already, so that a default
  // frequency is held to the device's limit too.
  for (int32_t i = 0; i < count; ++i) {
    const RValue* given = Property(params, rows[i].name);
    effect->SetParam(i, given ? static_cast<float>(RValue_ToReal(given)) : rows[i].defaultValue);
  }
  return effect;
}

const AudioParamDesc* AudioEffectStruct::GetParamTable(int32_t* count) const {
  return AudioEffect_ParamTable(m_type, count);
}

void AudioEffectStruct::SetParam(int32_t index, float value) {
  int32_t count = 0;
  const AudioParamDesc* rows = GetParamTable(&count);
  if (index < 0 || index >= count) return;
  const AudioParamDesc& row = rows[index];
  double v;
  // Only the frequency takes this path; a filter's bypass, q and gain are clamped by their table
  // rows like any other parameter.
  if (IsFilter(m_type) && index == 1) {
    // The frequency stays below the device's Nyquist frequency (the minimum
    // wins when there is no device).
    const float bound = std::min(row.maximum, static_cast<float>(Sound_GetDeviceRate()) * 0.5f);
    // At a device rate of 32000 the bound is at most 16000, so a band asking for 20000 is cut to
    // that.
    float f = std::min(value, bound);
    // Written as a negated comparison so that a NaN, which fails every comparison, also ends up at
    // the minimum.
    if (!(f >= row.minimum)) f = row.minimum;
    v = f;
  } else {
    v = AudioParam_Clamp(row, value);
    if (row.integer) v = std::floor(v);
  }
  m_values[static_cast<size_t>(index)] = v;
  // The struct may be playing in several slots at once, so each of its engine effects gets the new
  // value.
  for (int32_t id : m_engineIds) Sound_SetEffectParam(id, index, v);
}

// Ids are remembered only when creation succeeds, so m_engineIds lists exactly the engine effects
// this struct has to free.
int32_t AudioEffectStruct::CreateEngineEffect() {
  const int32_t id = Sound_CreateEffect(m_type, m_values);
  if (id >= 0) m_engineIds.push_back(id);
  return id;
}

void AudioEffectStruct::DetachEngineEffect(int32_t engineId) {
  auto it = std::find(m_engineIds.begin(), m_engineIds.end(), engineId);
  // An id this struct did not make, or has already freed, is ignored, so callers may pass -1.
  if (it == m_engineIds.end()) return;
  Sound_FreeEffect(engineId);
  m_engineIds.erase(it);
}

// Frees whatever engine effects remain, once; the bus slots do not own them.
void AudioEffectStruct::ReleaseEngine() {
  if (m_released) return;
  m_released = true;
  for (int32_t id : m_engineIds) Sound_FreeEffect(id);
  m_engineIds.clear();
}

AudioEffectStruct::~AudioEffectStruct() {
  ReleaseEngine();
  if (m_slot >= 0) {
    if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
    if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);
    GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
  }
}

void AudioEffectStruct::ClearWeakRefs() {
  TGObjectBase::ClearWeakRefs();
  ReleaseEngine();
}

void AudioEffectStruct::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  delete this;
}

void AudioEffectStruct::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

// ---------------------------------------------------------------------------
// [The EQ]

EQEffectStruct::EQEffectStruct() : AudioEffectStruct(kEffect_EQ) { Bind(); }

// All eight entries must be set, since the barrier is given each one without a null test. Create
// meets this because every type in kBandTypes is valid.
void EQEffectStruct::SetBands(AudioEffectStruct* const bands[kBands]) {
  for (int32_t i = 0; i < kBands; ++i) {
    m_bands[i] = bands[i];
    GC_WriteBarrier(this, bands[i]);
  }
}

// The bands are held by m_bands alone unless a script has fetched one, so they live only as long
// as this marks them.
bool EQEffectStruct::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TGObjectBase::Mark(bitmap, bitCount)) return false;
  for (AudioEffectStruct* band : m_bands)
    if (band) GC_MarkObject(band, false, this, false);
  return true;
}

// One engine EQ needs an engine effect for each band, made by the band structs themselves, so that
// setting a parameter on a band reaches every EQ instance it belongs to.
int32_t EQEffectStruct::CreateEngineEffect() {
  const int32_t id = AudioEffectStruct::CreateEngineEffect();
  if (id < 0) return id;
  std::vector<int32_t>& bandIds = m_bandEngineIds[id];
  for (int32_t i = 0; i < kBands; ++i) {
    if (!m_bands[i]) continue;
    const int32_t bandId = m_bands[i]->CreateEngineEffect();
    // Stored even when creation failed with -1, because DetachEngineEffect matches ids to bands by
    // position; leaving one out would shift the rest.
    bandIds.push_back(bandId);
    Sound_LinkEqBand(id, i, bandId);
  }
  return id;
}

void EQEffectStruct::DetachEngineEffect(int32_t engineId) {
  // The EQ's engine effect is freed before the band effects linked to it.
  AudioEffectStruct::DetachEngineEffect(engineId);
  // The band effects made for it go with it: no slot runs them any more.
  auto it = m_bandEngineIds.find(engineId);
  // An engine id without a band list was not made by this EQ, or has already been detached.
  if (it == m_bandEngineIds.end()) return;
  for (int32_t i = 0; i < static_cast<int32_t>(it->second.size()) && i < kBands; ++i) {
    if (m_bands[i]) m_bands[i]->DetachEngineEffect(it->second[static_cast<size_t>(i)]);
  }
  m_bandEngineIds.erase(it);
}

// ---------------------------------------------------------------------------
// [The interface operations]

TGObjectBase* Audio_CreateBus() { return g_NoAudio ? nullptr : AudioBusStruct::Create(); }

TGObjectBase* Audio_CreateEffect(int32_t type, TGObjectBase* params) {
  return g_NoAudio ? nullptr : AudioEffectStruct::Create(type, params);
}

TGObjectBase* Audio_GetMainBus() { return g_NoAudio ? nullptr : AudioBusStruct::GetMain(); }

// The list is emptied before any check, so a caller gets an empty list, not old contents, when
// audio is off or the object is not a bus.
void Audio_BusGetEmitters(TGObjectBase* bus, std::vector<double>* out) {
  out->clear();
  AudioBusStruct* b = BusSelf(bus);
  if (g_NoAudio || !b) return;
  std::vector<int32_t> emitters;
  Bus_ListEmitters(b->GetBusId(), &emitters);
  for (int32_t e : emitters) out->push_back(e);
}

void Audio_BusClearEmitters(TGObjectBase* bus) {
  if (AudioBusStruct* b = BusSelf(bus); b && !g_NoAudio) Bus_ClearEmitters(b->GetBusId());
}

// Every failure gives 0.0, which a caller cannot tell from a parameter that really is 0.
double Audio_BusGetParam(TGObjectBase* bus, int32_t index) {
  AudioBusStruct* b = BusSelf(bus);
  double value = 0.0;
  if (g_NoAudio || !b || Bus_GetParam(b->GetBusId(), index, &value) != 0) return 0.0;
  return value;
}

// Passes the value on as it is; AudioBusStruct::SetParam has clamped it and keeps the struct's
// copy.
void Audio_BusSetParam(TGObjectBase* bus, int32_t index, double value) {
  if (AudioBusStruct* b = BusSelf(bus); b && !g_NoAudio) Bus_SetParam(b->GetBusId(), index, value);
}

void Audio_BusRelease(TGObjectBase* bus) {
  AudioBusStruct* b = BusSelf(bus);
  if (!b) return;
  const int32_t id = b->GetBusId();
  auto it = s_busRegistry.find(id);
  // The entry is erased only if it is this struct's, so another struct registered under the same
  // id stays findable. Bus 0 has no entry and is left standing below.
  if (it != s_busRegistry.end() && it->second == b) s_busRegistry.erase(it);
  if (id != 0) Bus_Destroy(id);
}

void Audio_EmitterSetBus(int32_t emitter, TGObjectBase* bus) {
  if (g_NoAudio) return;
  AudioBusStruct* b = BusSelf(bus);
  // The emitter is checked before the bus: a missing emitter raises an error whatever was passed
  // as the bus, while an object that is not a bus leaves the emitter's routing unchanged.
  if (!Emitter_Exists(emitter)) {
    Runtime_Error("Audio emitter with index %d does not exist!\n", emitter);
    return;
  }
  if (b) Emitter_SetBus(emitter, b->GetBusId());
}

TGObjectBase* Audio_EmitterGetBus(int32_t emitter) {
  if (g_NoAudio) return nullptr;
  int32_t busId = 0;
  if (Emitter_GetBus(emitter, &busId) != 0) {
    Runtime_Error("Audio emitter with index %d does not exist!\n", emitter);
    return nullptr;
  }
  // The engine knows buses by id only, so the struct is looked up again; this is null when no
  // struct stands for that id any more.
  return AudioBusStruct::Find(busId);
}

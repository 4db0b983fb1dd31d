// The sound system's bus and effect operations: thin calls on the bus
// manager for the script-side bus and effect structs.
#include <cmath>

#include "Sound/Bus/Bus_Effects.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Sound_Internal.h"

namespace Sound_Buses {
namespace {

// Turns ids into engine buses and effects afresh on each call, so no pointer is kept here between
// calls. A missing bus manager and an unknown id end the same way: the call does nothing, or
// answers with 1, -1, 0 or an empty list. A bus that was found proves that the manager exists,
// which is why later lines can use g_AudioBusManager without a check of their own.
AudioBus* FindBus(int32_t busId) { return g_AudioBusManager ? g_AudioBusManager->FindBus(busId) : nullptr; }

}  // namespace
}  // namespace Sound_Buses

using namespace Sound_Buses;

int32_t Bus_Create() { return g_AudioBusManager ? g_AudioBusManager->CreateBus() : -1; }

void Bus_Destroy(int32_t busId) {
  if (busId == 0) return;
  if (AudioBus* bus = FindBus(busId)) g_AudioBusManager->DestroyBus(bus);
}

void Bus_ClearEmitters(int32_t busId) {
  AudioBus* bus = FindBus(busId);
  // The main bus is where the emitters are sent, so it cannot itself be cleared this way.
  if (!bus || bus == g_AudioBusManager->GetMainBus()) return;
  for (AudioEmitter* e : Emitter_Table())
    if (e->active && e->bus == bus) g_AudioBusManager->RouteEmitterToMain(e);
}

void Bus_ListEmitters(int32_t busId, std::vector<int32_t>* out) {
  out->clear();
  AudioBus* bus = FindBus(busId);
  if (!bus) return;
  const std::vector<AudioEmitter*>& table = Emitter_Table();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i]->active && table[i]->bus == bus) out->push_back(static_cast<int32_t>(i));
}

int32_t Bus_CountEmitters(int32_t busId) {
  AudioBus* bus = FindBus(busId);
  // Takes the size of the bus's own list, without the test for active records that
  // Bus_ListEmitters makes.
  return bus ? static_cast<int32_t>(bus->GetEmitters().size()) : 0;
}

int32_t Bus_GetParam(int32_t busId, int32_t parameter, double* out) {
  AudioBus* bus = FindBus(busId);
  if (!bus) return 1;
  // The 1 above speaks only of a missing bus; a parameter other than 0 or 1 leaves *out as the
  // caller set it.
  if (parameter == 0) *out = bus->GetBypass() ? 1.0 : 0.0;
  if (parameter == 1) *out = bus->GetGain();
  return 0;
}

void Bus_SetParam(int32_t busId, int32_t parameter, double value) {
  AudioBus* bus = FindBus(busId);
  if (!bus) return;
  if (parameter == 0) bus->SetBypass(value != 0.0);
  if (parameter == 1) bus->SetGain(static_cast<float>(value));
}

int32_t Bus_SetEffect(int32_t busId, int32_t slot, int32_t effectId) {
  AudioBus* bus = FindBus(busId);
  std::shared_ptr<AudioEffect> effect = g_AudioBusManager ? g_AudioBusManager->FindEffect(effectId) : nullptr;
  if (!bus || !effect) return 1;
  bus->SetSlot(slot, std::move(effect));
  return 0;
}

// Empties the slot without freeing the effect: its id goes back to the caller, who can pass it to
// Sound_FreeEffect. The local pointer keeps the effect alive while the slot lets go of it.
int32_t Bus_TakeEffect(int32_t busId, int32_t slot) {
  AudioBus* bus = FindBus(busId);
  if (!bus) return -1;
  std::shared_ptr<AudioEffect> old = bus->GetSlot(slot);
  if (!old) return -1;
  const int32_t id = old->GetId();
  bus->SetSlot(slot, nullptr);
  return id;
}

int32_t Sound_CreateEffect(int32_t type, const std::vector<double>& values) {
  return g_AudioBusManager ? g_AudioBusManager->CreateEffect(type, values) : -1;
}

void Sound_FreeEffect(int32_t effectId) {
  if (g_AudioBusManager) g_AudioBusManager->FreeEffect(effectId);
}

void Sound_SetEffectParam(int32_t effectId, int32_t parameter, double value) {
  if (!g_AudioBusManager) return;
  if (std::shared_ptr<AudioEffect> effect = g_AudioBusManager->FindEffect(effectId)) {
    effect->SetParam(parameter, static_cast<float>(value));
  }
}

void Sound_LinkEqBand(int32_t eqId, int32_t band, int32_t effectId) {
  if (!g_AudioBusManager) return;
  std::shared_ptr<AudioEffect> eq = g_AudioBusManager->FindEffect(eqId);
  // An unknown id gives a null pointer, which dynamic_cast passes on, so the one test below covers
  // both a missing effect and one that is not an EQ.
  auto* equaliser = dynamic_cast<EQEffect*>(eq.get());
  if (!equaliser) return;
  equaliser->SetBand(band, g_AudioBusManager->FindEffect(effectId));
}

int32_t Sound_GetDeviceRate() { return Audio_CurrentDeviceParams().sampleRate; }

// Amplitude decibels: 20 gives 10.0 and -20 gives 0.1.
double Sound_DbToLinear(double db) { return std::pow(10.0, db / 20.0); }
// The inverse: 0.1 gives -20, while 0 gives minus infinity and a negative x gives NaN.
double Sound_LinearToDb(double x) { return 20.0 * std::log10(x); }

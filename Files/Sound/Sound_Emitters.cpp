// Positional sound: the emitter table (records reused, never removed before
// shutdown) with each emitter's voice list and the tick that moves those
// voices, the one listener handed to the mixer every tick, and the falloff
// model that positional plays give their sources.
//
// Sections: emitter records; the emitter table; the emitter tick; the
// listener; falloff.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <queue>

#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Sound_Internal.h"

using namespace mixer;

namespace Sound_Emitters {
namespace {

// Keeps emitters in a table addressed by index and ties them to the voices they play. Gain, pitch,
// falloff, mask and bus changes go to the sources at once, while position and velocity wait in the
// record until Emitters_Tick writes them. The link runs both ways, from the emitter's voice slots
// and from voice->emitter, and the tick clears slots where the two disagree or the voice has
// finished. Listener position, velocity and orientation are likewise stored first and sent by
// AudioListener::Apply. Record pointers stay valid until Emitters_Destroy, since a freed record is
// reset and reused, not deleted.
std::vector<AudioEmitter*> s_emitters;
// The freed records' indexes, lowest first: a new emitter takes the lowest
// free index, as a walk from the start would find, without the walk (2^18
// creates walked for minutes). Each freed record is here exactly once.
std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> s_freeEmitters;
// Records looked at by creates since start-up (the tests count the work).
int64_t s_emitterSlotsLooked = 0;
AudioListener s_listener;
// The caller's model number, 0 for no falloff and 1 to 8 for the others, not the AL value.
int32_t s_falloffModel = 0;

// A voice the emitter's setters reach: active, not fading, with a source.
bool Reachable(const AudioVoice* v) { return v && v->active && !v->Fading() && v->sourceIndex >= 0; }

template <typename Fn>
void ForEachReachable(AudioEmitter* e, Fn fn) {
  for (AudioVoice* v : e->voices)
    if (Reachable(v)) fn(v);
}

}  // namespace
}  // namespace Sound_Emitters

using namespace Sound_Emitters;

// ---------------------------------------------------------------------------
// [Emitter records]

int32_t AudioEmitter::AddVoice(AudioVoice* voice) {
  // Takes the first slot that is empty or holds an inactive voice, so the list grows only when all
  // are in use: with slots A, null, C and both voices active, a new voice lands in slot 1.
  // voice->emitter is not set here; without it the next tick would clear the slot again.
  for (size_t i = 0; i < voices.size(); ++i) {
    if (!voices[i] || !voices[i]->active) {
      voices[i] = voice;
      return static_cast<int32_t>(i);
    }
  }
  voices.push_back(voice);
  return static_cast<int32_t>(voices.size() - 1);
}

// Slots are set to null, not erased, so the indexes of the other voices hold. The back pointer is
// cleared only while it still names this emitter, as the voice may already belong to another.
void AudioEmitter::RemoveVoice(AudioVoice* voice) {
  for (AudioVoice*& slot : voices)
    if (slot == voice) slot = nullptr;
  if (voice && voice->emitter == this) voice->emitter = nullptr;
}

void AudioEmitter::SetBus(AudioBus* newBus) {
  bus = newBus;
  // Wider than Reachable: fading and inactive voices with a source move too, so a fade-out follows
  // its emitter to the new bus.
  for (AudioVoice* v : voices)
    if (v && v->sourceIndex >= 0) alSourceBus(v->Source(), newBus);
}

// ---------------------------------------------------------------------------
// [The emitter table]

int32_t Emitter_Create() {
  AudioEmitter* e = nullptr;
  int32_t index = -1;
  // An index is trusted only after checking that its record exists and is inactive; others are
  // dropped and the next one is tried. With 2 and 5 free, the new emitter gets 2.
  while (!e && !s_freeEmitters.empty()) {
    index = s_freeEmitters.top();
    s_freeEmitters.pop();
    ++s_emitterSlotsLooked;
    if (static_cast<size_t>(index) < s_emitters.size() && !s_emitters[static_cast<size_t>(index)]->active)
      e = s_emitters[static_cast<size_t>(index)];
  }
  // This has to come before the reset, which empties e->voices and with it the only way from here
  // to the old voices.
  if (e) {
    // Voices still fading from the record's last life let go of it.
    for (AudioVoice* v : e->voices)
      if (v && v->emitter == e) v->emitter = nullptr;
    // The bus pointer outlives the reset so that RouteEmitterToMain below still sees which bus the
    // record was last on.
    AudioBus* bus = e->bus;
    *e = AudioEmitter{};
    e->bus = bus;
  } else {
    ++s_emitterSlotsLooked;
    e = new AudioEmitter;
    s_emitters.push_back(e);
    index = static_cast<int32_t>(s_emitters.size() - 1);
  }
  if (g_AudioBusManager) g_AudioBusManager->RouteEmitterToMain(e);
  e->active = true;
  return index;
}

// Gives null for three cases: -1, which means no emitter and stays silent; an index outside the
// table, which prints a warning; and a freed record, also silent. Indexes are reused, so an old
// index held after a free can later reach a different emitter.
AudioEmitter* Emitter_Get(int32_t index) {
  if (index == -1) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= s_emitters.size()) {
    std::printf("Warning: Invalid audio emitter index (%d)\n", index);
    return nullptr;
  }
  AudioEmitter* e = s_emitters[static_cast<size_t>(index)];
  return e->active ? e : nullptr;
}

bool Emitter_Exists(int32_t index) { return Emitter_Get(index) != nullptr; }

int32_t Emitter_Free(int32_t index) {
  AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  // Soft stops: the voices fade out rather than cut.
  for (AudioVoice* v : e->voices)
    if (Reachable(v)) Sound_Stop(static_cast<int32_t>(v->voiceId));
  if (g_AudioBusManager) g_AudioBusManager->RouteEmitterToMain(e);
  e->active = false;
  // A second free of the same index ends at Emitter_Get above because active is now false, which
  // keeps the index from being queued twice.
  s_freeEmitters.push(index);
  return 0;
}

// Only the record changes here; the sources follow at the next Emitters_Tick, so several moves
// between ticks cost one update.
int32_t Emitter_SetPosition(int32_t index, float x, float y, float z) {
  AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  e->x = x;
  e->y = y;
  e->z = z;
  return 0;
}

int32_t Emitter_SetVelocity(int32_t index, float vx, float vy, float vz) {
  AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  e->vx = vx;
  e->vy = vy;
  e->vz = vz;
  return 0;
}

int32_t Emitter_SetFalloff(int32_t index, float ref, float max, float factor) {
  AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  e->falloffRef = ref;
  e->falloffMax = max;
  e->falloffFactor = factor;
  // Sources already playing take the new falloff at once. Fading voices are passed over and finish
  // with the old values.
  ForEachReachable(e, [e](AudioVoice* v) {
    alSourcef(v->Source(), AL_REFERENCE_DISTANCE, e->falloffRef);
    alSourcef(v->Source(), AL_MAX_DISTANCE, e->falloffMax);
    alSourcef(v->Source(), AL_ROLLOFF_FACTOR, e->falloffFactor);
  });
  return 0;
}

int32_t Emitter_SetGain(int32_t index, float gain) {
  AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  // A negative gain becomes 0. The source is then given the voice's EffectiveGain, not this raw
  // value.
  e->gain = std::max(gain, 0.0f);
  ForEachReachable(e, [](AudioVoice* v) { alSourcef(v->Source(), AL_GAIN, v->EffectiveGain()); });
  return 0;
}

int32_t Emitter_SetPitch(int32_t index, float pitch) {
  AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  e->pitch = std::max(pitch, 0.0f);
  ForEachReachable(e, [](AudioVoice* v) { alSourcef(v->Source(), AL_PITCH, v->EffectivePitch()); });
  return 0;
}

int32_t Emitter_SetListenerMask(int32_t index, uint32_t mask) {
  AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  e->listenerMask = mask;
  ForEachReachable(e, [mask](AudioVoice* v) {
    // The voice keeps its own copy of the mask beside the one given to its source, so both must
    // change together.
    v->listenerMask = mask;
    alSourceListenerMask(v->Source(), mask);
  });
  return 0;
}

int32_t Emitter_SetBus(int32_t index, int32_t busId) {
  AudioBus* bus = g_AudioBusManager ? g_AudioBusManager->FindBus(busId) : nullptr;
  if (!bus) return 1;
  AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  // The move goes through the manager, not straight to AudioEmitter::SetBus, because buses keep
  // their own emitter lists.
  g_AudioBusManager->RouteEmitter(e, bus);
  return 0;
}

int32_t Emitter_GetPosition(int32_t index, float out[3]) {
  const AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  out[0] = e->x;
  out[1] = e->y;
  out[2] = e->z;
  return 0;
}

int32_t Emitter_GetVelocity(int32_t index, float out[3]) {
  const AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  out[0] = e->vx;
  out[1] = e->vy;
  out[2] = e->vz;
  return 0;
}

int32_t Emitter_GetGain(int32_t index, float* out) {
  const AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  *out = e->gain;
  return 0;
}

int32_t Emitter_GetPitch(int32_t index, float* out) {
  const AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  *out = e->pitch;
  return 0;
}

int32_t Emitter_GetListenerMask(int32_t index, uint32_t* out) {
  const AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  *out = e->listenerMask;
  return 0;
}

int32_t Emitter_GetBus(int32_t index, int32_t* out) {
  const AudioEmitter* e = Emitter_Get(index);
  if (!e) return 1;
  *out = e->bus ? e->bus->GetId() : 0;
  return 0;
}

// Freed records count towards the table but not the result: five records with two freed give 3, a
// last index of 4 and a size of 5. An empty table gives a last index of -1.
int32_t Emitter_Count(int32_t* lastIndex, int32_t* tableSize) {
  int32_t active = 0;
  for (const AudioEmitter* e : s_emitters) active += e->active ? 1 : 0;
  if (lastIndex) *lastIndex = static_cast<int32_t>(s_emitters.size()) - 1;
  if (tableSize) *tableSize = static_cast<int32_t>(s_emitters.size());
  return active;
}

void Emitters_Destroy() {
  // Voices outlive the emitters here, so their back pointers are cleared before the records are
  // deleted.
  for (AudioVoice* v : Voice_Table())
    if (v) v->emitter = nullptr;
  for (AudioEmitter* e : s_emitters) delete e;
  s_emitters.clear();
  s_freeEmitters = {};
}

int64_t Emitter_SlotsLooked() { return s_emitterSlotsLooked; }

std::vector<AudioEmitter*>& Emitter_Table() { return s_emitters; }

// ---------------------------------------------------------------------------
// [The emitter tick]

void Emitters_Tick() {
  for (size_t i = 0; i < s_emitters.size(); ++i) {
    AudioEmitter* e = s_emitters[i];
    if (!e->active) continue;
    for (AudioVoice*& slot : e->voices) {
      AudioVoice* v = slot;
      if (!v) continue;
      // A voice that has since been given to another play has left.
      if (v->emitter != e) {
        slot = nullptr;
        continue;
      }
      // An inactive voice gets no sound and so falls through to the release below.
      const AudioSound* sound = v->active ? Sound_Get(static_cast<int32_t>(v->soundId)) : nullptr;
      bool playing = false;
      if (sound) {
        // For these sounds the source's state is not asked; the voice being active is enough to
        // count as playing.
        if (sound->PlaysThroughPlayer()) {
          playing = true;
        } else {
          // The starting value counts as not playing, should the query leave it unwritten.
          ALint state = AL_INITIAL;
          alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
          // A paused voice stays attached and keeps following the emitter, so it resumes in the
          // right place.
          playing = state == AL_PLAYING || state == AL_PAUSED;
        }
      }
      if (playing) {
        alSource3f(v->Source(), AL_POSITION, e->x, e->y, e->z);
        alSource3f(v->Source(), AL_VELOCITY, e->vx, e->vy, e->vz);
        const ALenum code = alGetError();
        if (code != AL_NO_ERROR) std::printf("Error updating audio emitter %d\n", code);
      } else {
        // The voice has finished: it is marked free for another play, its stop state is reset, and
        // both sides of the link are cut.
        v->active = false;
        v->stopCountdown = 0;
        v->stoppedByCall = false;
        if (v->emitter == e) v->emitter = nullptr;
        slot = nullptr;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// [The listener]

AudioListener& Sound_Listener() { return s_listener; }

void AudioListener::Apply() {
  // Returning here leaves changed set, so the stored values stay marked as pending. Errors below
  // are read after each call, so that each message names the setting that failed.
  if (!alcGetCurrentContext()) return;
  alListener3f(AL_POSITION, x, y, z);
  if (const ALenum code = alGetError(); code != AL_NO_ERROR) std::printf("Error setting listener position %d\n", code);
  alListener3f(AL_VELOCITY, vx, vy, vz);
  if (const ALenum code = alGetError(); code != AL_NO_ERROR) std::printf("Error setting listener velocity %d\n", code);
  alListenerfv(AL_ORIENTATION, orientation);
  if (const ALenum code = alGetError(); code != AL_NO_ERROR) {
    std::printf("Error setting listener orientation %d\n", code);
  }
  changed = false;
}

int32_t Listener_SetPosition(int32_t index, float x, float y, float z) {
  // There is one listener, so any index but 0 is refused.
  if (index != 0) return 1;
  s_listener.x = x;
  s_listener.y = y;
  s_listener.z = z;
  s_listener.changed = true;
  return 0;
}

int32_t Listener_SetVelocity(int32_t index, float vx, float vy, float vz) {
  if (index != 0) return 1;
  s_listener.vx = vx;
  s_listener.vy = vy;
  s_listener.vz = vz;
  s_listener.changed = true;
  return 0;
}

int32_t Listener_SetOrientation(int32_t index, const float orientation[6]) {
  if (index != 0) return 1;
  // Six floats in AL's order: the forward vector, then the up vector.
  std::copy(orientation, orientation + 6, s_listener.orientation);
  s_listener.changed = true;
  return 0;
}

int32_t Listener_SetMasterGain(int32_t index, float gain) {
  if (index != 0) return 1;
  s_listener.masterGain = gain > 0.0f ? gain : 0.0f;  // NaN becomes 0 too
  // Master gain goes out at once and does not set changed, since Apply does not send it.
  alListenerf(AL_GAIN, s_listener.masterGain);
  return 0;
}

float Listener_GetMasterGain(int32_t index) { return index == 0 ? s_listener.masterGain : 0.0f; }

// Fills out with position, velocity and orientation in that order, 3 + 3 + 6 values; master gain
// is read separately.
int32_t Listener_GetData(int32_t index, float out[12]) {
  if (index != 0) return 1;
  const float values[12] = {s_listener.x,  s_listener.y,  s_listener.z,  s_listener.vx,
                            s_listener.vy, s_listener.vz, s_listener.orientation[0], s_listener.orientation[1],
                            s_listener.orientation[2], s_listener.orientation[3], s_listener.orientation[4],
                            s_listener.orientation[5]};
  std::copy(values, values + 12, out);
  return 0;
}

// ---------------------------------------------------------------------------
// [Falloff]

void Sound_SetFalloffModel(int32_t model) {
  s_falloffModel = model;
  if (model == 0) {
    alDistanceModel(AL_NONE);
  } else if (model >= 1 && model <= 8) {
    // Relies on the mixer's distance models having consecutive values from AL_INVERSE_DISTANCE:
    // model 1 is that one and model 3 is two further, AL_LINEAR_DISTANCE.
    alDistanceModel(AL_INVERSE_DISTANCE + (model - 1));
  } else {
    std::printf("Attempting to set audio falloff to unknown model\n");
  }
}

int32_t Sound_GetFalloffModel() { return s_falloffModel; }
// Resets the stored number only; the mixer's distance model is not touched.
void Sound_ResetFalloffModel() { s_falloffModel = 0; }

// Uses the same mapping as Sound_SetFalloffModel, which stores the number even when it is unknown;
// such a number gives -1 here.
int32_t Sound_FalloffModelToAL() {
  if (s_falloffModel == 0) return 0;
  if (s_falloffModel >= 1 && s_falloffModel <= 8) return AL_INVERSE_DISTANCE + (s_falloffModel - 1);
  std::printf("Audio falloff is an unknown model\n");
  return -1;
}

// The mixer's records (context, sources, buffers) and the helpers its files
// share. Everything here is guarded by the context's mutex.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"

namespace mixer {

constexpr uint32_t kBufferOwnsData = 1;

struct ALsource;

struct ALbuffer {
  ALbuffer* next = nullptr;  // buffer list
  ALbuffer* prev = nullptr;
  ALbuffer* queueNext = nullptr;  // the one source queue it is in
  ALbuffer* queuePrev = nullptr;
  ALsource* queueOwner = nullptr;  // that queue's source, while queued
  bool queued = false;
  // Some source has had it as its current buffer: only such a buffer can be
  // a source's current one when it is deleted (the others are at most in a
  // queue, found through queueOwner).
  bool wasCurrent = false;
  const uint8_t* data = nullptr;
  int32_t size = 0;
  ALenum format = 0;
  int32_t frequency = 0;
  int32_t frameSize = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t frames = 0;
  uint32_t flags = 0;
  ALuint id = 0;
  char* name = nullptr;
};

struct ALsource {
  ALsource* next = nullptr;  // source list, or the free list
  ALsource* prev = nullptr;
  ALbuffer* queueHead = nullptr;
  ALbuffer* queueTail = nullptr;
  int32_t buffersQueued = 0;
  int32_t buffersProcessed = 0;
  uint32_t listenerMask = 1;
  ALuint id = 0;
  ALint state = AL_INITIAL;
  bool started = false;
  bool nonPositional = false;
  float previousGains[kMaxSpeakers] = {};
  float previousDoppler = 0.0f;
  int64_t playTime = 0;
  int32_t firstBlockFrames = 0;
  float pitch = 1.0f;
  float currentGain = 1.0f;
  float targetGain = 1.0f;
  float coneOuterGain = 0.0f;
  float minGain = 0.0f;
  float maxGain = 1.0f;
  float coneInnerAngle = 360.0f;
  float coneOuterAngle = 360.0f;
  float referenceDistance = 1.0f;
  float maxDistance = FLT_MAX;
  float rolloffFactor = 1.0f;
  float position[3] = {};
  float velocity[3] = {};
  float direction[3] = {};
  bool relative = false;
  bool looping = false;
  ALint distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
  uint32_t framePosition = 0;
  uint32_t fraction = 0;  // 14-bit fraction of a frame
  float dopplerFactor = 1.0f;
  ALbuffer* current = nullptr;
  ALint sourceType = AL_UNDETERMINED;
  float dopplerPitch = 0.0f;
  AudioBus* bus = nullptr;
};

struct ALCcontext {
  ALint distanceModel = 0;
  float listenerPosition[3] = {0, 0, 0};
  float listenerVelocity[3] = {0, 0, 0};
  float listenerUp[3] = {0, 1, 0};
  float listenerAt[3] = {0, 0, -1};
  float listenerGain = 1.0f;
  float dopplerFactor = 1.0f;
  float dopplerVelocity = 1.0f;
  float speedOfSound = 343.3f;
  std::mutex mutex;
  ALsource* sourceHead = nullptr;
  ALsource* sourceTail = nullptr;
  ALuint nextSourceId = 1;
  ALsource* freeSources = nullptr;
  ALbuffer* bufferHead = nullptr;
  ALbuffer* bufferTail = nullptr;
  ALuint nextBufferId = 1;
  ALCdevice_struct* device = nullptr;
  // Live sources and buffers by id.
  std::unordered_map<ALuint, ALsource*> sources;
  std::unordered_map<ALuint, ALbuffer*> buffers;
};

void Mixer_SetError(ALenum error);
ALCcontext* Mixer_CurrentContext();
// Held by the device thread for a whole render pass, in which it uses the
// current context, and by alcDestroyContext before it frees a context: a
// context is never freed under a mix. Taken before any context's mutex.
std::mutex& Mixer_ContextUseLock();

inline ALsource* FindSource(ALCcontext* context, ALuint id) {
  auto it = context->sources.find(id);
  return it == context->sources.end() ? nullptr : it->second;
}
inline ALbuffer* FindBuffer(ALCcontext* context, ALuint id) {
  if (id == 0) return nullptr;
  auto it = context->buffers.find(id);
  return it == context->buffers.end() ? nullptr : it->second;
}

// Frees a buffer record (its owned data and name too); it must be unlinked.
void Mixer_FreeBuffer(ALbuffer* buffer);

// On, every block is mixed one frame and one output channel at a time, the
// way the straight runs and the side-by-side stereo loops must match; tests
// compare the two on the same sources. Off by default.
void Mixer_SetGeneralLoopsOnly(bool on);

// The 14-bit fixed-point frame increment of a source on its current buffer.
uint32_t Mixer_SourceStep(const ALsource* source, const ALbuffer* buffer, int32_t deviceFrequency);

}  // namespace mixer

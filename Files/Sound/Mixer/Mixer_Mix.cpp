// Block mixing on the device thread: collect the audible sources, resample
// each one from its buffers (14-bit fixed point, linear interpolation), work
// out its distance, cone, Doppler and panning gains, ramp them over the block
// into its bus, sum the buses and convert to the device format; then advance
// the sources past the block, switch queued buffers and report the sources
// that ran out.
//
// Sections: timing state, fetch routines, source gains, adding into the bus,
// mixing one block, advancing, catch-up.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_Internal.h"
#include "Timing/Timing.h"

namespace mixer {

MixSnapshotList g_AudioRecentBlocks;

// ---------------------------------------------------------------------------
// Timing state

namespace {

std::atomic<int64_t> s_lastMixTime{0};
std::atomic<int64_t> s_blockEnd{0};
std::atomic<int64_t> s_tickTime{0};
double s_catchUpCarry = 0.0;
std::atomic<MixerEndedHandler> s_endedHandler{nullptr};

}  // namespace

int64_t Mixer_NowNanoseconds() { return Clock_GetMicroseconds() * 1000; }
void Mixer_SetTickTime(int64_t nanoseconds) { s_tickTime.store(nanoseconds); }
int64_t Mixer_GetTickTime() { return s_tickTime.load(); }
int64_t Mixer_GetLastMixTime() { return s_lastMixTime.load(); }
void Mixer_SetLastMixTime(int64_t nanoseconds) { s_lastMixTime.store(nanoseconds); }
void Mixer_SetEndedHandler(MixerEndedHandler handler) { s_endedHandler.store(handler); }

uint32_t Mixer_SourceStep(const ALsource* source, const ALbuffer* buffer, int32_t deviceFrequency) {
  if (deviceFrequency <= 0) return 0;
  const float step = source->dopplerPitch * source->pitch * static_cast<float>(buffer->frequency) /
                     static_cast<float>(deviceFrequency) * 16384.0f;
  // Negative, NaN or absurd steps (a pitch of 10^30) stay within a frame
  // count's range instead of overflowing the conversion.
  if (!(step > 0.0f)) return 0;
  return step >= 1.0e9f ? 1000000000u : static_cast<uint32_t>(step);
}

// ---------------------------------------------------------------------------
// Fetch routines

namespace {

struct Mono8 {
  static constexpr int kChannels = 1;
  static float Read(const ALbuffer* b, uint32_t frame, int) { return (b->data[frame] - 128) / 128.0f; }
};
struct Mono16 {
  static constexpr int kChannels = 1;
  static float Read(const ALbuffer* b, uint32_t frame, int) {
    int16_t s;
    std::memcpy(&s, b->data + static_cast<size_t>(frame) * 2, 2);
    return s / 32768.0f;
  }
};
struct MonoFloat {
  static constexpr int kChannels = 1;
  static float Read(const ALbuffer* b, uint32_t frame, int) {
    float s;
    std::memcpy(&s, b->data + static_cast<size_t>(frame) * 4, 4);
    return s;
  }
};
struct Stereo8 {
  static constexpr int kChannels = 2;
  static float Read(const ALbuffer* b, uint32_t frame, int c) {
    return (b->data[static_cast<size_t>(frame) * 2 + c] - 128) / 128.0f;
  }
};
struct Stereo16 {
  static constexpr int kChannels = 2;
  static float Read(const ALbuffer* b, uint32_t frame, int c) {
    int16_t s;
    std::memcpy(&s, b->data + static_cast<size_t>(frame) * 4 + c * 2, 2);
    return s / 32768.0f;
  }
};
struct StereoFloat {
  static constexpr int kChannels = 2;
  static float Read(const ALbuffer* b, uint32_t frame, int c) {
    float s;
    std::memcpy(&s, b->data + static_cast<size_t>(frame) * 8 + c * 4, 4);
    return s;
  }
};

// Moves on to the queued buffers while `frame` lies past the end of `buffer`.
// False when the data runs out (or the next buffer's samples are of another
// kind, which this routine cannot read).
bool SettleFrame(const ALbuffer*& buffer, uint32_t& frame) {
  while (frame >= buffer->frames) {
    const ALbuffer* next = buffer->queueNext;
    if (!next || next->format != buffer->format || !next->data) return false;
    frame -= buffer->frames;
    buffer = next;
  }
  return true;
}

// The interpolation partner of `frame`: the next frame, across a loop point
// or into the next queued buffer; the frame itself at the end of the data.
void NextFrame(const ALbuffer* buffer, uint32_t frame, bool looping, const ALbuffer** nextBuffer,
               uint32_t* nextFrame) {
  const uint64_t n = static_cast<uint64_t>(frame) + 1;
  *nextBuffer = buffer;
  if (looping && frame < buffer->loopEnd && n >= buffer->loopEnd) {
    *nextFrame = static_cast<uint32_t>(buffer->loopStart + (n - buffer->loopEnd));
  } else if (n >= buffer->frames) {
    const ALbuffer* next = buffer->queueNext;
    const uint64_t inNext = n - buffer->frames;
    if (next && next->format == buffer->format && next->data && inNext < next->frames) {
      *nextBuffer = next;
      *nextFrame = static_cast<uint32_t>(inNext);
    } else {
      *nextFrame = frame;
    }
  } else {
    *nextFrame = static_cast<uint32_t>(n);
  }
}

// Reads `count` frames of the source from its position into `out`
// (interleaved, the buffer's channel count); the frames produced. Works on
// copies: only the advance moves the source.
template <class Kind>
int32_t Fetch(const ALsource* source, uint32_t step, float* out, int32_t count) {
  constexpr int C = Kind::kChannels;
  const ALbuffer* buffer = source->current;
  uint32_t frame = source->framePosition;
  uint32_t fraction = source->fraction & 0x3FFF;
  const bool looping = source->looping;
  if (!SettleFrame(buffer, frame)) return 0;
  const ALbuffer* nextBuffer;
  uint32_t nextFrame;
  NextFrame(buffer, frame, looping, &nextBuffer, &nextFrame);
  for (int32_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(fraction) / 16384.0f;
    for (int c = 0; c < C; ++c) {
      out[i * C + c] = Kind::Read(buffer, frame, c) * (1.0f - t) + Kind::Read(nextBuffer, nextFrame, c) * t;
    }
    const uint32_t before = frame;
    const uint64_t total = static_cast<uint64_t>(fraction) + step;
    uint64_t moved = static_cast<uint64_t>(frame) + (total >> 14);
    fraction = static_cast<uint32_t>(total & 0x3FFF);
    if (looping && before < buffer->loopEnd && moved >= buffer->loopEnd) {
      moved = buffer->loopStart + (moved - buffer->loopEnd);
    }
    if (moved >= buffer->frames) {
      // Past the end: on into the queue, or the data ends with this frame
      // (which was read from the data, so it counts).
      uint64_t rest = moved;
      while (rest >= buffer->frames) {
        const ALbuffer* next = buffer->queueNext;
        if (!next || next->format != buffer->format || !next->data) return i + 1;
        rest -= buffer->frames;
        buffer = next;
      }
      moved = rest;
    }
    frame = static_cast<uint32_t>(moved);
    NextFrame(buffer, frame, looping, &nextBuffer, &nextFrame);
  }
  return count;
}

using FetchRoutine = int32_t (*)(const ALsource*, uint32_t, float*, int32_t);

// Indexed by channels × 5 + bytes per sample.
FetchRoutine ChooseFetch(int32_t channels, int32_t bytes) {
  switch (channels * 5 + bytes) {
    case 1 * 5 + 1: return Fetch<Mono8>;
    case 1 * 5 + 2: return Fetch<Mono16>;
    case 1 * 5 + 4: return Fetch<MonoFloat>;
    case 2 * 5 + 1: return Fetch<Stereo8>;
    case 2 * 5 + 2: return Fetch<Stereo16>;
    case 2 * 5 + 4: return Fetch<StereoFloat>;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Source gains

struct Vec3 {
  float x, y, z;
};
Vec3 V(const float* v) { return {v[0], v[1], v[2]}; }
Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero.
Vec3 Normalize(Vec3 a) {
  const float length = Length(a);
  return length > 0.0f ? Vec3{a.x / length, a.y / length, a.z / length} : a;
}

float Attenuation(const ALsource* s, float r) {
  const float ref = s->referenceDistance;
  const float max = s->maxDistance;
  const float rolloff = s->rolloffFactor;
  auto clampR = [&] { return std::min(std::max(r, ref), max); };
  auto inverse = [&](float d) {
    const float k = ref + rolloff * (d - ref);
    return ref > 0.0f && k > 0.0f ? ref / k : 1.0f;
  };
  auto linear = [&](float d) { return max == ref ? 1.0f : 1.0f - rolloff * (std::min(d, max) - ref) / (max - ref); };
  auto exponent = [&](float d) { return d > 0.0f && ref > 0.0f ? std::pow(d / ref, -rolloff) : 1.0f; };
  switch (s->distanceModel) {
    case AL_INVERSE_DISTANCE: return inverse(r);
    case AL_INVERSE_DISTANCE_CLAMPED: return max < ref ? 1.0f : inverse(clampR());
    case AL_LINEAR_DISTANCE: return linear(r);
    case AL_LINEAR_DISTANCE_CLAMPED: return max < ref ? 1.0f : linear(clampR());
    case AL_EXPONENT_DISTANCE: return exponent(r);
    case AL_EXPONENT_DISTANCE_CLAMPED: return max < ref ? 1.0f : exponent(clampR());
    case AL_INVERSE_DISTANCE_FADED: {
      if (!(ref < max)) return 1.0f;
      const float d = clampR();
      const float k = ref + rolloff * (d - ref);
      if (!(ref > 0.0f && k > 0.0f)) return 1.0f;
      return std::pow((max - d) / (max - ref), d / max) * (ref / k);
    }
    case AL_EXPONENT_DISTANCE_FADED: {
      if (!(ref < max)) return 1.0f;
      const float d = clampR();
      if (!(ref > 0.0f)) return 1.0f;
      return std::pow((max - d) / (max - ref), d / max) * std::pow(d / ref, -rolloff);
    }
    default: return 1.0f;
  }
}

// One gain per output channel (the rest 0) and the Doppler pitch factor.
void ComputeSourceGains(const ALsource* s, const ALCcontext* ctx, const ALCdevice_struct* device, float gain,
                        float* gains, float* doppler) {
  for (int i = 0; i < kMaxSpeakers; ++i) gains[i] = 0.0f;
  const Vec3 at = Normalize(V(ctx->listenerAt));
  const Vec3 up = Normalize(V(ctx->listenerUp));
  const Vec3 right = Normalize(Cross(at, up));
  auto toListener = [&](Vec3 q) { return Vec3{Dot(q, right), Dot(q, up), -Dot(q, at)}; };
  Vec3 p, v, d, lv;
  if (s->relative) {
    p = V(s->position), v = V(s->velocity), d = V(s->direction), lv = {0, 0, 0};
  } else {
    p = toListener(Sub(V(s->position), V(ctx->listenerPosition)));
    v = toListener(V(s->velocity));
    d = toListener(V(s->direction));
    lv = toListener(V(ctx->listenerVelocity));
  }
  const float r = Length(p);
  const Vec3 t = Normalize(Vec3{-p.x, -p.y, -p.z});
  d = Normalize(d);
  const float a = Attenuation(s, r);
  // Cone.
  float cone = 1.0f;
  const float cosine = std::clamp(Dot(t, d), -1.0f, 1.0f);
  const float angle = std::acos(cosine) * 180.0f / 3.1415927f;
  if (angle > s->coneOuterAngle) {
    cone = s->coneOuterGain;
  } else if (angle >= s->coneInnerAngle && s->coneOuterAngle > s->coneInnerAngle) {
    cone = 1.0f + (angle - s->coneInnerAngle) / (s->coneOuterAngle - s->coneInnerAngle) * (s->coneOuterGain - 1.0f);
  }
  const float g = std::max(s->minGain, std::min(s->maxGain, a * gain * cone)) * ctx->listenerGain;
  const int32_t outputs = std::min(device->speakerCount, kMaxSpeakers);
  if (s->nonPositional) {
    for (int32_t i = 0; i < outputs; ++i) gains[i] = g;
    *doppler = 1.0f;
    return;
  }
  // Doppler.
  const float df = s->dopplerFactor * ctx->dopplerFactor;
  *doppler = 1.0f;
  if (df != 0.0f) {
    const float speed = ctx->speedOfSound * ctx->dopplerVelocity;
    const float vmax = speed / df;
    auto limit = [vmax](float x) { return x >= vmax ? vmax - 1.0f : x <= -vmax ? 1.0f - vmax : x; };
    const float vs = limit(Dot(v, t));
    const float vl = limit(Dot(lv, t));
    const float factor = (speed - df * vl) / (speed - df * vs);
    if (std::isfinite(factor) && factor > 0.0f) *doppler = factor;
  }
  // Panning.
  const float w = std::max(s->referenceDistance, r);
  float px = p.x, pz = p.z;
  if (w > 0.0f) px /= w, pz /= w;
  const int32_t k = Mixer_PanIndex(-pz, px);
  const float h = std::min(1.0f, std::sqrt(px * px + pz * pz));
  const float spread = (1.0f - h) / std::sqrt(static_cast<float>(device->speakerCount));
  for (int32_t i = 0; i < outputs; ++i) {
    const int32_t speaker = device->speakerMap[i];
    gains[i] = speaker == kSpeakerLowFrequency ? g : (h * device->panning[k][speaker] + spread) * g;
  }
}

// ---------------------------------------------------------------------------
// Adding into the bus

// How much of source channel `c` reaches an output on speaker `s`.
float RouteGain(int32_t deviceChannels, int32_t sourceChannels, int32_t c, int32_t s) {
  if (sourceChannels == 1) return 1.0f;
  if (sourceChannels != 2) return 0.0f;
  const bool front = c == 0 ? s == kSpeakerFrontLeft : s == kSpeakerFrontRight;
  const bool frontOrBack = front || (c == 0 ? s == kSpeakerBackLeft : s == kSpeakerBackRight);
  switch (deviceChannels) {
    case 1: return 0.707f;
    case 2: return s == c ? 1.0f : 0.0f;
    case 4: return frontOrBack ? 1.0f : 0.0f;
    case 6: return frontOrBack ? 1.0f : s == kSpeakerFrontCentre ? 0.707f : 0.0f;
    case 7:
      return frontOrBack ? 1.0f : (s == kSpeakerFrontCentre || s == kSpeakerBackCentre) ? 0.707f : 0.0f;
    case 8:
      if (frontOrBack) return 1.0f;
      if (s == kSpeakerFrontCentre) return 0.707f;
      return s == (c == 0 ? kSpeakerSideLeft : kSpeakerSideRight) ? 0.5f : 0.0f;
    default: return 0.0f;
  }
}

void MixIntoBus(const ALCdevice_struct* device, int32_t sourceChannels, const float* fetched, int32_t deviceChannels,
                float* bus, const float* start, const float* end, int32_t ramp, int32_t frames) {
  for (int32_t c = 0; c < sourceChannels; ++c) {
    for (int32_t k = 0; k < deviceChannels && k < kMaxSpeakers; ++k) {
      const float route = RouteGain(deviceChannels, sourceChannels, c, device->speakerMap[k]);
      const float g0 = route * start[k];
      const float g1 = route * end[k];
      const float step = ramp > 0 ? (g1 - g0) / static_cast<float>(ramp) : 0.0f;
      float g = g0;
      int32_t f = 0;
      if (std::fabs(step) > 1.1920929e-7f) {
        const int32_t rampFrames = std::min(ramp, frames);
        for (; f < rampFrames; ++f) {
          bus[f * deviceChannels + k] += g * fetched[f * sourceChannels + c];
          g += step;
        }
        if (rampFrames == ramp) g = g1;
      }
      if (std::fabs(g) > 0.001f) {
        for (; f < frames; ++f) bus[f * deviceChannels + k] += g * fetched[f * sourceChannels + c];
      }
    }
  }
}

void AppendSnapshot(const void* output, int32_t frames, int32_t channels, int32_t bytes) {
  MixSnapshotList& list = g_AudioRecentBlocks;
  if (list.count == list.capacity) {
    const int32_t capacity = std::max(2, list.capacity + list.capacity / 2);
    auto* items = static_cast<MixSnapshot*>(Audio_AlignedAlloc(sizeof(MixSnapshot) * capacity, 0));
    if (!items) return;
    if (list.items) std::memcpy(items, list.items, sizeof(MixSnapshot) * list.count);
    Audio_AlignedFree(list.items);
    list.items = items;
    list.capacity = capacity;
  }
  list.items[list.count++] = {output, frames, channels, bytes};
  list.maxCount = std::max(list.maxCount, list.count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Mixing one block

void Mixer_MixBlock(ALCdevice* device, void* output, int32_t n) {
  ALCcontext* context = Mixer_CurrentContext();
  AudioBusManager* manager = g_AudioBusManager;
  if (!context || !manager || !manager->GetMainBus() || !device || !output || n <= 0) return;
  const int32_t deviceChannels = Format_Channels(device->format);
  if (deviceChannels <= 0 || device->frequency <= 0) return;
  std::unique_lock<std::mutex> contextLock(context->mutex);
  std::lock_guard<std::mutex> busLock(Audio_BusLock());

  // The audible sources, in list order.
  int32_t count = 0;
  auto audible = [device](const ALsource* s) {
    return s->state == AL_PLAYING && s->current && (s->listenerMask & device->listenerMask) != 0;
  };
  for (const ALsource* s = context->sourceHead; s; s = s->next) count += audible(s) ? 1 : 0;
  ALsource** sources = count > 0 ? static_cast<ALsource**>(Audio_AlignedAlloc(sizeof(ALsource*) * count, 0)) : nullptr;
  int32_t collected = 0;
  int32_t largestChannels = 1;
  if (sources) {
    for (ALsource* s = context->sourceHead; s; s = s->next) {
      if (!audible(s)) continue;
      sources[collected++] = s;
      largestChannels = std::max(largestChannels, Format_Channels(s->current->format));
    }
  }
  manager->PrepareBuffers(largestChannels, deviceChannels, n);
  const int64_t lastMix = s_lastMixTime.load();

  for (int32_t i = 0; i < collected; ++i) {
    ALsource* source = sources[i];
    const ALbuffer* buffer = source->current;
    if (!source->bus) source->bus = manager->GetMainBus();
    AudioBuffer& target = source->bus->GetBuffer();
    float* destination = target.Data();
    if (!destination || target.Columns() != deviceChannels || target.Rows() != n) continue;
    int32_t c = n;
    // A source played between two blocks starts where its play time falls
    // in this block (device frames, so the rate of the device counts).
    source->firstBlockFrames = 0;
    if (source->framePosition == 0 && lastMix > 0) {
      const double m = std::trunc(static_cast<double>(source->playTime - lastMix) / 1e9 * device->frequency);
      if (m > 0 && m < n) {
        destination += static_cast<int64_t>(m) * deviceChannels;
        c = n - static_cast<int32_t>(m);
        source->firstBlockFrames = c;
      }
    }
    int32_t ramp = c;
    if (source->started) {
      source->currentGain = source->targetGain;
      ComputeSourceGains(source, context, device, source->targetGain, source->previousGains,
                         &source->previousDoppler);
      source->started = false;
      ramp = 0;
    }
    float gains[kMaxSpeakers];
    float doppler = 1.0f;
    ComputeSourceGains(source, context, device, source->targetGain, gains, &doppler);
    const int32_t channels = Format_Channels(buffer->format);
    const int32_t bytes = Format_BytesPerSample(buffer->format);
    const FetchRoutine fetch = ChooseFetch(channels, bytes);
    if (!fetch || !buffer->data) {
      g_pDebugConsole->Output("no mixing function for %d source channels %d source bytes\n", channels, bytes);
      continue;
    }
    source->dopplerPitch = doppler;
    float* scratch = manager->GetScratchBuffer().Data();
    if (!scratch) continue;
    const int32_t produced = fetch(source, Mixer_SourceStep(source, buffer, device->frequency), scratch, c);
    MixIntoBus(device, channels, scratch, deviceChannels, destination, source->previousGains, gains, ramp,
               std::min(c, produced));
    std::memcpy(source->previousGains, gains, sizeof(gains));
    source->previousDoppler = doppler;
    source->currentGain = source->targetGain;
  }
  Audio_AlignedFree(sources);
  contextLock.unlock();

  AudioBuffer& mix = manager->GetScratchBuffer();
  mix.Resize(deviceChannels, n);
  if (!mix.Data()) return;
  manager->MixBuses(mix.Data(), deviceChannels, n);
  const float* in = mix.Data();
  const int64_t samples = static_cast<int64_t>(deviceChannels) * n;
  const int32_t bytesPerSample = Format_BytesPerSample(device->format);
  if (bytesPerSample == 2) {
    auto* out = static_cast<int16_t*>(output);
    for (int64_t i = 0; i < samples; ++i) {
      const float v = in[i] * 32768.0f;
      out[i] = static_cast<int16_t>(v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v);
    }
  } else if (bytesPerSample == 4) {
    std::memcpy(output, in, sizeof(float) * samples);
  }
  AppendSnapshot(output, n, deviceChannels, bytesPerSample);
  const int64_t now = Mixer_NowNanoseconds();
  s_lastMixTime.store(now);
  s_blockEnd.store(now + static_cast<int64_t>(static_cast<double>(n) / device->frequency * 1e9));
}

// ---------------------------------------------------------------------------
// Advancing

void Mixer_AdvanceSources(ALCdevice* device, int32_t n) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context || !device) return;
  thread_local std::vector<ALuint> ended;
  ended.clear();
  {
    std::lock_guard<std::mutex> lock(context->mutex);
    for (ALsource* source = context->sourceHead; source; source = source->next) {
      if (source->state != AL_PLAYING || !source->current) continue;
      const int64_t frames = source->firstBlockFrames > 0 ? source->firstBlockFrames : n;
      const uint64_t total =
          static_cast<uint64_t>(frames) * Mixer_SourceStep(source, source->current, device->frequency) +
          source->fraction;
      const uint64_t advance = total >> 14;
      uint64_t position = source->framePosition + advance;
      source->fraction = static_cast<uint32_t>(total & 0x3FFF);
      for (;;) {
        const ALbuffer* buffer = source->current;
        if (source->looping && buffer->loopEnd > buffer->loopStart && position >= buffer->loopEnd &&
            position - advance < buffer->loopEnd) {
          position = (position - buffer->loopEnd) % (buffer->loopEnd - buffer->loopStart) + buffer->loopStart;
        } else if (position < buffer->frames) {
          break;
        } else if (source->queueHead) {
          position -= buffer->frames;
          source->current = buffer->queueNext;
          ++source->buffersProcessed;
          if (!source->current) {
            source->state = AL_STOPPED;
            position = 0;
            ended.push_back(source->id);
            break;
          }
        } else {
          source->state = AL_STOPPED;
          position = 0;
          ended.push_back(source->id);
          break;
        }
      }
      source->framePosition = static_cast<uint32_t>(position);
    }
  }
  g_AudioRecentBlocks.count = 0;
  if (!ended.empty()) {
    if (MixerEndedHandler handler = s_endedHandler.load()) handler(ended.data(), static_cast<int32_t>(ended.size()));
  }
}

// ---------------------------------------------------------------------------
// Catch-up

int32_t Mixer_CatchUp(ALCdevice* device, int32_t n) {
  if (!device || !device->catchUp.load()) return 0;
  if (s_blockEnd.load() == 0) {  // nothing was ever mixed: no time to make up
    device->catchUp.store(false);
    return 0;
  }
  const double frequency = device->frequency;
  auto framesSinceBlockEnd = [frequency] {
    return static_cast<double>(Mixer_NowNanoseconds() - s_blockEnd.load()) / 1e9 * frequency + s_catchUpCarry;
  };
  double x = framesSinceBlockEnd();
  int64_t e = static_cast<int64_t>(x);
  while (e - n < 0) {
    Clock_SleepMicroseconds(1000, false);
    x = framesSinceBlockEnd();
    e = static_cast<int64_t>(x);
  }
  s_catchUpCarry = x - static_cast<double>(e);
  const int64_t k = e - n;
  if (k > 0) Mixer_AdvanceSources(device, static_cast<int32_t>(std::min<int64_t>(k, INT32_MAX)));
  device->catchUp.store(false);
  return static_cast<int32_t>(std::min<int64_t>(k, INT32_MAX));
}

}  // namespace mixer

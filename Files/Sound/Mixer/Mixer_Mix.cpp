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
#include <mutex>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
std::atomic<bool> s_generalLoopsOnly{false};
// Copies of the recent blocks for readers on other threads (the debug
// overlay), made only once a reader has asked.
std::atomic<bool> s_copiesWanted{false};
std::mutex s_copiesLock;
std::vector<MixBlockCopy> s_copies;

}  // namespace

void Mixer_CopyRecentBlocks(std::vector<MixBlockCopy>* out) {
  s_copiesWanted.store(true, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(s_copiesLock);
  if (out->size() < s_copies.size()) out->resize(s_copies.size());
  for (size_t i = 0; i < s_copies.size(); ++i) {
    MixBlockCopy& to = (*out)[i];
    const MixBlockCopy& from = s_copies[i];
    to.samples.assign(from.samples.begin(), from.samples.end());
    to.frames = from.frames;
    to.channels = from.channels;
    to.bytesPerSample = from.bytesPerSample;
  }
}

int64_t Mixer_NowNanoseconds() { return Clock_GetMicroseconds() * 1000; }
void Mixer_SetTickTime(int64_t nanoseconds) { s_tickTime.store(nanoseconds); }
int64_t Mixer_GetTickTime() { return s_tickTime.load(); }
int64_t Mixer_GetLastMixTime() { return s_lastMixTime.load(); }
void Mixer_SetLastMixTime(int64_t nanoseconds) { s_lastMixTime.store(nanoseconds); }
void Mixer_SetEndedHandler(MixerEndedHandler handler) { s_endedHandler.store(handler); }
void Mixer_SetGeneralLoopsOnly(bool on) { s_generalLoopsOnly.store(on); }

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

// The sample kinds: how a channel of a frame reads as a float. `data` is the
// buffer's samples, `frame` an index into them.
struct Mono8 {
  static constexpr int kChannels = 1;
  static constexpr int kFrameBytes = 1;
  static float Read(const uint8_t* data, size_t frame, int) { return (data[frame * kFrameBytes] - 128) / 128.0f; }
};
struct Mono16 {
  static constexpr int kChannels = 1;
  static constexpr int kFrameBytes = 2;
  static float Read(const uint8_t* data, size_t frame, int) {
    int16_t s;
    std::memcpy(&s, data + frame * kFrameBytes, 2);
    return s / 32768.0f;
  }
};
struct MonoFloat {
  static constexpr int kChannels = 1;
  static constexpr int kFrameBytes = 4;
  static float Read(const uint8_t* data, size_t frame, int) {
    float s;
    std::memcpy(&s, data + frame * kFrameBytes, 4);
    return s;
  }
};
struct Stereo8 {
  static constexpr int kChannels = 2;
  static constexpr int kFrameBytes = 2;
  static float Read(const uint8_t* data, size_t frame, int c) { return (data[frame * kFrameBytes + c] - 128) / 128.0f; }
};
struct Stereo16 {
  static constexpr int kChannels = 2;
  static constexpr int kFrameBytes = 4;
  static float Read(const uint8_t* data, size_t frame, int c) {
    int16_t s;
    std::memcpy(&s, data + frame * kFrameBytes + c * 2, 2);
    return s / 32768.0f;
  }
};
struct StereoFloat {
  static constexpr int kChannels = 2;
  static constexpr int kFrameBytes = 8;
  static float Read(const uint8_t* data, size_t frame, int c) {
    float s;
    std::memcpy(&s, data + frame * kFrameBytes + c * 4, 4);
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

// Straight runs. Most output frames read a frame and its successor from the
// same buffer, well before the loop end and the buffer's end; there the
// per-frame checks of the general loop cannot fire, and the run is resampled
// by a loop without them. A position p holds the frame above 14 fraction
// bits.

// How many output frames, at most `most`, can be resampled from (frame,
// fraction) with every frame read and every frame stepped to staying below
// the last frame before the loop end or the buffer's end.
int32_t StraightRun(const ALbuffer* buffer, uint32_t frame, uint32_t fraction, bool looping, uint32_t step,
                    int32_t most) {
  uint64_t limit = buffer->frames;
  if (looping && frame < buffer->loopEnd) limit = std::min<uint64_t>(limit, buffer->loopEnd);
  if (limit < 2) return 0;
  const uint64_t end = (limit - 1) << 14;
  const uint64_t p = (static_cast<uint64_t>(frame) << 14) | fraction;
  if (p >= end) return 0;
  if (step == 0) return most;
  return static_cast<int32_t>(std::min<uint64_t>((end - 1 - p) / step, static_cast<uint64_t>(most)));
}

#if defined(__SSE2__)
// Four mono frames at a time. Each kind reads a frame and its successor, at
// the four frame offsets `at` from `data`, as unscaled values: the sample
// kind's scale (a power of two) is folded into the interpolation weights,
// which leaves every product and sum exactly as the general loop rounds it.
inline void LoadPairs(Mono8, const uint8_t* data, const int32_t* at, __m128* a, __m128* b) {
  auto pair = [data](int32_t i) { return static_cast<int>(data[i] | data[i + 1] << 8); };
  const __m128i v = _mm_setr_epi32(pair(at[0]), pair(at[1]), pair(at[2]), pair(at[3]));
  const __m128i bias = _mm_set1_epi32(128);
  *a = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFF)), bias));
  *b = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(v, 8), bias));
}
inline void LoadPairs(Mono16, const uint8_t* data, const int32_t* at, __m128* a, __m128* b) {
  auto pair = [data](int32_t i) {
    int32_t w;
    std::memcpy(&w, data + static_cast<ptrdiff_t>(i) * 2, 4);
    return w;
  };
  const __m128i v = _mm_setr_epi32(pair(at[0]), pair(at[1]), pair(at[2]), pair(at[3]));
  *a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16));
  *b = _mm_cvtepi32_ps(_mm_srai_epi32(v, 16));
}
inline void LoadPairs(MonoFloat, const uint8_t* data, const int32_t* at, __m128* a, __m128* b) {
  auto pair = [data](int32_t i) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + static_cast<ptrdiff_t>(i) * 4)));
  };
  const __m128 p01 = _mm_movelh_ps(pair(at[0]), pair(at[1]));  // a0 b0 a1 b1
  const __m128 p23 = _mm_movelh_ps(pair(at[2]), pair(at[3]));  // a2 b2 a3 b3
  *a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  *b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}
constexpr float SampleScale(Mono8) { return 1.0f / 128.0f; }
constexpr float SampleScale(Mono16) { return 1.0f / 32768.0f; }
constexpr float SampleScale(MonoFloat) { return 1.0f; }
#endif

// The longest straight run ResampleRun takes at once: positions within it,
// counted from its first frame, fit 32 bits.
int32_t LongestRun(uint32_t step) {
  return step == 0 ? INT32_MAX : static_cast<int32_t>(std::min<uint32_t>((0xFFFFFFFFu - 0x3FFFu) / step, INT32_MAX));
}

// Resamples `count` output frames of a straight run from position `p`
// (count at most LongestRun).
template <class Kind>
void ResampleRun(const uint8_t* data, uint64_t p, uint32_t step, float* out, int32_t count) {
  constexpr int C = Kind::kChannels;
  int32_t i = 0;
#if defined(__SSE2__)
  if constexpr (C == 1) {
    // Positions from the run's first frame (they fit 32 bits): the frame
    // offset above 14 bits, the fraction below.
    const uint8_t* first = data + static_cast<size_t>(p >> 14) * Kind::kFrameBytes;
    const uint32_t start = static_cast<uint32_t>(p & 0x3FFF);
    __m128i position = _mm_setr_epi32(static_cast<int>(start), static_cast<int>(start + step),
                                      static_cast<int>(start + 2 * step), static_cast<int>(start + 3 * step));
    const __m128i advance = _mm_set1_epi32(static_cast<int>(4 * step));
    const __m128i mask = _mm_set1_epi32(0x3FFF);
    // Weights (1 − t) × scale and t × scale, t = fraction ÷ 16384: exact,
    // as both are small integers times powers of two.
    const __m128 scale = _mm_set1_ps(SampleScale(Kind{}));
    const __m128 unit = _mm_set1_ps(SampleScale(Kind{}) / 16384.0f);
    for (; i + 4 <= count; i += 4) {
      const __m128i frame = _mm_srli_epi32(position, 14);
      const int32_t at[4] = {_mm_cvtsi128_si32(frame), _mm_cvtsi128_si32(_mm_shuffle_epi32(frame, 1)),
                             _mm_cvtsi128_si32(_mm_shuffle_epi32(frame, 2)),
                             _mm_cvtsi128_si32(_mm_shuffle_epi32(frame, 3))};
      __m128 a, b;
      LoadPairs(Kind{}, first, at, &a, &b);
      const __m128 w1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(position, mask)), unit);
      const __m128 w0 = _mm_sub_ps(scale, w1);
      _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(a, w0), _mm_mul_ps(b, w1)));
      position = _mm_add_epi32(position, advance);
    }
    p += static_cast<uint64_t>(i) * step;
  }
#endif
  for (; i < count; ++i, p += step) {
    const size_t frame = static_cast<size_t>(p >> 14);
    const float t = static_cast<float>(p & 0x3FFF) / 16384.0f;
    for (int c = 0; c < C; ++c) {
      out[i * C + c] = Kind::Read(data, frame, c) * (1.0f - t) + Kind::Read(data, frame + 1, c) * t;
    }
  }
}

// Reads `count` frames of the source from its position into `out`
// (interleaved, the buffer's channel count); the frames produced. Works on
// copies: only the advance moves the source. Straight runs go through
// ResampleRun unless `straightRuns` is off; every other frame, and every
// frame with it off, takes the general steps.
template <class Kind>
int32_t Fetch(const ALsource* source, uint32_t step, float* out, int32_t count, bool straightRuns) {
  constexpr int C = Kind::kChannels;
  const ALbuffer* buffer = source->current;
  uint32_t frame = source->framePosition;
  uint32_t fraction = source->fraction & 0x3FFF;
  const bool looping = source->looping;
  if (!SettleFrame(buffer, frame)) return 0;
  const ALbuffer* nextBuffer;
  uint32_t nextFrame;
  NextFrame(buffer, frame, looping, &nextBuffer, &nextFrame);
  const int32_t longest = LongestRun(step);
  for (int32_t i = 0; i < count; ++i) {
    if (straightRuns) {
      const int32_t run = StraightRun(buffer, frame, fraction, looping, step, std::min(count - i, longest));
      if (run > 0) {
        const uint64_t p = (static_cast<uint64_t>(frame) << 14) | fraction;
        ResampleRun<Kind>(buffer->data, p, step, out + static_cast<size_t>(i) * C, run);
        const uint64_t after = p + static_cast<uint64_t>(run) * step;
        frame = static_cast<uint32_t>(after >> 14);
        fraction = static_cast<uint32_t>(after & 0x3FFF);
        NextFrame(buffer, frame, looping, &nextBuffer, &nextFrame);
        i += run;
        if (i == count) break;
      }
    }
    const float t = static_cast<float>(fraction) / 16384.0f;
    for (int c = 0; c < C; ++c) {
      out[i * C + c] =
          Kind::Read(buffer->data, frame, c) * (1.0f - t) + Kind::Read(nextBuffer->data, nextFrame, c) * t;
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

using FetchRoutine = int32_t (*)(const ALsource*, uint32_t, float*, int32_t, bool);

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

// The listener's basis, the same for every source of a block.
struct ListenerBasis {
  Vec3 at, up, right;
  explicit ListenerBasis(const ALCcontext* ctx)
      : at(Normalize(V(ctx->listenerAt))), up(Normalize(V(ctx->listenerUp))), right(Normalize(Cross(at, up))) {}
};

// One gain per output channel (the rest 0) and the Doppler pitch factor.
void ComputeSourceGains(const ALsource* s, const ALCcontext* ctx, const ListenerBasis& basis,
                        const ALCdevice_struct* device, float gain, float* gains, float* doppler) {
  for (int i = 0; i < kMaxSpeakers; ++i) gains[i] = 0.0f;
  const Vec3& at = basis.at;
  const Vec3& up = basis.up;
  const Vec3& right = basis.right;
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

// One output channel's gain over a block: g0 + f × step for the frames
// f < ramp frames, then `hold`; `heard` says whether the held part is added
// at all (gains at most 0.001 are skipped). The ramp is worked out from the
// frame index rather than summed frame by frame, so no error builds up and
// the frames can be computed side by side.
struct ChannelGain {
  float g0 = 0.0f;
  float step = 0.0f;
  int32_t rampFrames = 0;
  float hold = 0.0f;
  bool heard = false;
};

ChannelGain PlanGain(float g0, float g1, int32_t ramp, int32_t frames) {
  ChannelGain plan;
  plan.g0 = g0;
  plan.hold = g0;
  const float step = ramp > 0 ? (g1 - g0) / static_cast<float>(ramp) : 0.0f;
  if (std::fabs(step) > 1.1920929e-7f) {
    plan.step = step;
    plan.rampFrames = std::min(ramp, frames);
    // A ramp cut short by the end of the data leaves nothing to hold.
    plan.hold = plan.rampFrames == ramp ? g1 : g0 + static_cast<float>(plan.rampFrames) * step;
  }
  plan.heard = std::fabs(plan.hold) > 0.001f;
  return plan;
}

// Adds source channel `in` (stride `inStride`) into output channel `out`
// (stride `outStride`) with `plan`.
void MixChannel(const float* in, int32_t inStride, float* out, int32_t outStride, const ChannelGain& plan,
                int32_t frames) {
  int32_t f = 0;
  for (; f < plan.rampFrames; ++f) {
    out[f * outStride] += (plan.g0 + static_cast<float>(f) * plan.step) * in[f * inStride];
  }
  if (!plan.heard) return;
  for (; f < frames; ++f) out[f * outStride] += plan.hold * in[f * inStride];
}

#if defined(__SSE2__)
// A mono source into a stereo bus, both channels heard over [from, to): two
// frames (four outputs) per vector. Lane gains are g0 + f × step; `ramping`
// false means the steps are 0 and the gains constant.
void MixMonoPairWide(const float* in, float* bus, const float g0[2], const float step[2], bool ramping,
                     int32_t from, int32_t to) {
  int32_t f = from;
  const __m128 base = _mm_setr_ps(g0[0], g0[1], g0[0], g0[1]);
  if (ramping) {
    const __m128 slope = _mm_setr_ps(step[0], step[1], step[0], step[1]);
    const __m128 four = _mm_set1_ps(4.0f);
    __m128 lo = _mm_setr_ps(static_cast<float>(f), static_cast<float>(f), static_cast<float>(f + 1),
                            static_cast<float>(f + 1));
    __m128 hi = _mm_add_ps(lo, _mm_set1_ps(2.0f));
    for (; f + 4 <= to; f += 4) {
      const __m128 x = _mm_loadu_ps(in + f);
      float* o = bus + f * 2;
      const __m128 gl = _mm_add_ps(base, _mm_mul_ps(lo, slope));
      const __m128 gh = _mm_add_ps(base, _mm_mul_ps(hi, slope));
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(gl, _mm_unpacklo_ps(x, x))));
      _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(gh, _mm_unpackhi_ps(x, x))));
      lo = _mm_add_ps(lo, four);
      hi = _mm_add_ps(hi, four);
    }
  } else {
    for (; f + 4 <= to; f += 4) {
      const __m128 x = _mm_loadu_ps(in + f);
      float* o = bus + f * 2;
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(base, _mm_unpacklo_ps(x, x))));
      _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(base, _mm_unpackhi_ps(x, x))));
    }
  }
  for (; f < to; ++f) {
    for (int k = 0; k < 2; ++k) bus[f * 2 + k] += (g0[k] + static_cast<float>(f) * step[k]) * in[f];
  }
}

// A mono source into a stereo bus: the ramp part and the held part, each
// with both channels side by side when both are heard there.
void MixMonoToStereo(const float* in, float* bus, const ChannelGain plan[2], int32_t frames) {
  const int32_t rampFrames = std::max(plan[0].rampFrames, plan[1].rampFrames);
  // While one channel ramps, the other holds its constant g0 (a channel that
  // does not ramp has rampFrames 0 and hold g0).
  const bool rampHeard[2] = {plan[0].rampFrames > 0 || plan[0].heard, plan[1].rampFrames > 0 || plan[1].heard};
  if (rampFrames > 0) {
    if (rampHeard[0] && rampHeard[1]) {
      const float g0[2] = {plan[0].g0, plan[1].g0};
      const float step[2] = {plan[0].step, plan[1].step};
      MixMonoPairWide(in, bus, g0, step, true, 0, rampFrames);
    } else {
      for (int k = 0; k < 2; ++k) {
        if (!rampHeard[k]) continue;
        ChannelGain ramp = plan[k];
        ramp.heard = true;
        MixChannel(in, 1, bus + k, 2, ramp, rampFrames);
      }
    }
  }
  if (rampFrames >= frames) return;
  if (plan[0].heard && plan[1].heard) {
    const float hold[2] = {plan[0].hold, plan[1].hold};
    const float none[2] = {0.0f, 0.0f};
    MixMonoPairWide(in, bus, hold, none, false, rampFrames, frames);
    return;
  }
  for (int k = 0; k < 2; ++k) {
    if (!plan[k].heard) continue;
    ChannelGain held = plan[k];
    held.rampFrames = 0;
    MixChannel(in + rampFrames, 1, bus + rampFrames * 2 + k, 2, held, frames - rampFrames);
  }
}
#endif

void MixIntoBus(const ALCdevice_struct* device, int32_t sourceChannels, const float* fetched, int32_t deviceChannels,
                float* bus, const float* start, const float* end, int32_t ramp, int32_t frames, bool wide) {
  const int32_t outputs = std::min(deviceChannels, kMaxSpeakers);
#if defined(__SSE2__)
  if (wide && sourceChannels == 1 && deviceChannels == 2) {
    const ChannelGain plan[2] = {PlanGain(start[0], end[0], ramp, frames), PlanGain(start[1], end[1], ramp, frames)};
    MixMonoToStereo(fetched, bus, plan, frames);
    return;
  }
#else
  (void)wide;
#endif
  for (int32_t c = 0; c < sourceChannels; ++c) {
    for (int32_t k = 0; k < outputs; ++k) {
      const float route = RouteGain(deviceChannels, sourceChannels, c, device->speakerMap[k]);
      const ChannelGain plan = PlanGain(route * start[k], route * end[k], ramp, frames);
      MixChannel(fetched + c, sourceChannels, bus + k, deviceChannels, plan, frames);
    }
  }
}

// Floats to signed 16-bit: × 32768, limited to −32768 … 32767, truncated
// toward zero. A NaN sample (from float data) becomes 0. Eight at a time when
// `wide`.
void ConvertTo16(const float* in, int16_t* out, int64_t count, bool wide) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 high = _mm_set1_ps(32767.0f);
  const __m128 low = _mm_set1_ps(-32768.0f);
  auto convert = [&](const float* p) {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(p), scale);
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    return _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(v, high), low));
  };
  for (; wide && i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(convert(in + i), convert(in + i + 4)));
  }
#else
  (void)wide;
#endif
  for (; i < count; ++i) {
    const float v = in[i] * 32768.0f;
    out[i] = static_cast<int16_t>(v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v == v ? v : 0.0f);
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
  // The list points into the device's output, which is only valid during
  // this pass: a reader on another thread gets copies instead, kept (one per
  // list position) while somebody asks for them.
  if (s_copiesWanted.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(s_copiesLock);
    if (s_copies.size() < static_cast<size_t>(list.count)) s_copies.resize(static_cast<size_t>(list.count));
    MixBlockCopy& copy = s_copies[static_cast<size_t>(list.count - 1)];
    const size_t size = static_cast<size_t>(frames) * static_cast<size_t>(channels) * static_cast<size_t>(bytes);
    copy.samples.assign(static_cast<const uint8_t*>(output), static_cast<const uint8_t*>(output) + size);
    copy.frames = frames;
    copy.channels = channels;
    copy.bytesPerSample = bytes;
  }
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
  const bool wide = !s_generalLoopsOnly.load(std::memory_order_relaxed);
  const ListenerBasis basis(context);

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
      ComputeSourceGains(source, context, basis, device, source->targetGain, source->previousGains,
                         &source->previousDoppler);
      source->started = false;
      ramp = 0;
    }
    float gains[kMaxSpeakers];
    float doppler = 1.0f;
    ComputeSourceGains(source, context, basis, device, source->targetGain, gains, &doppler);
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
    const int32_t produced = fetch(source, Mixer_SourceStep(source, buffer, device->frequency), scratch, c, wide);
    MixIntoBus(device, channels, scratch, deviceChannels, destination, source->previousGains, gains, ramp,
               std::min(c, produced), wide);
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
    ConvertTo16(in, static_cast<int16_t*>(output), samples, wide);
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
          if (source->current) source->current->wasCurrent = true;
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

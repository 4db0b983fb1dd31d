// The peer for BM_MixBlock (mixer_bench.cpp): OpenAL Soft's software mixer
// on a loopback device doing the same work, N voices of 44.1 kHz mono
// 16-bit looping positional sound, linearly resampled and panned into
// 1600-frame 48 kHz stereo 16-bit blocks. Its own program: OpenAL Soft's al*
// names would clash with the engine's mixer, so this does not link the
// engine. Run both pinned to one core and compare the voice_frames/s
// counters.
//
// The peer for BM_BusChain (audio_effects_bench.cpp): one 48 kHz mono voice
// into 1600-frame blocks, bare (0) or sent to a reverb, an echo and an
// equalizer effect slot (1). This OpenAL Soft (1.19) cannot chain slots, so
// the three run side by side on the voice's three sends; each processes the
// whole block once, as each of the bus's three effects does.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace openal_peer {
namespace {

constexpr int32_t kBlockFrames = 1600;

std::vector<int16_t> Tone(size_t frames) {
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.0627));
  return samples;
}

// The index of the linear resampler among the context's resamplers; the
// default when the names cannot be listed, -1 when the list has none.
ALint LinearResampler() {
  auto getStringi = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
  if (!getStringi) return alGetInteger(AL_DEFAULT_RESAMPLER_SOFT);
  const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
  for (ALint i = 0; i < count; ++i) {
    const ALchar* name = getStringi(AL_RESAMPLER_NAME_SOFT, i);
    if (name && std::strcmp(name, "Linear") == 0) return i;
  }
  return -1;
}

// An OpenAL Soft loopback device with a context of `attributes` made
// current; `error` says why when it did not start. Closed when it goes.
struct Loopback {
  explicit Loopback(const ALCint* attributes) {
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
      error = "no ALC_SOFT_loopback";
      return;
    }
    auto openLoopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    device = openLoopback(nullptr);
    if (!device) {
      error = "the loopback device did not open";
      return;
    }
    context = alcCreateContext(device, attributes);
    if (!context) {
      error = "no context on the loopback device";
      return;
    }
    alcMakeContextCurrent(context);
  }
  ~Loopback() {
    if (context) {
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context);
    }
    if (device) alcCloseDevice(device);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  const char* error = nullptr;
  LPALCRENDERSAMPLESSOFT render = nullptr;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
};

void BM_OpenALSoftMixBlock(benchmark::State& state) {
  const int32_t voices = static_cast<int32_t>(state.range(0));
  // Enough sources for the largest run; no HRTF, no output limiter: plain
  // panning into stereo, as the engine's mixer does.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                               ALC_FREQUENCY, 48000, ALC_MONO_SOURCES, 256, ALC_HRTF_SOFT, ALC_FALSE,
                               ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
  const Loopback loopback(attributes);
  if (loopback.error) {
    state.SkipWithError(loopback.error);
    return;
  }
  const auto render = loopback.render;
  ALCdevice* const device = loopback.device;
  const ALint resampler = LinearResampler();
  const std::vector<int16_t> tone = Tone(44100);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), 44100);
  std::vector<ALuint> sources(voices);
  alGenSources(voices, sources.data());
  for (int32_t i = 0; i < voices; ++i) {
    alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(sources[i], AL_LOOPING, 1);
    alSourcei(sources[i], AL_SOURCE_RESAMPLER_SOFT, resampler);
    alSource3f(sources[i], AL_POSITION, std::cos(i * 0.7f) * 5, 0, std::sin(i * 0.7f) * 5);
    alSourcef(sources[i], AL_GAIN, 0.5f + 0.01f * i);
    alSourcePlay(sources[i]);
  }
  // Every voice mixes, through the linear resampler, or the figure is not
  // the peer's.
  ALint playing = 0;
  for (ALuint source : sources) {
    ALint sourceState = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &sourceState);
    playing += sourceState == AL_PLAYING;
  }
  if (alGetError() != AL_NO_ERROR || playing != voices) state.SkipWithError("source set-up failed");
  if (resampler < 0) state.SkipWithError("no linear resampler");
  std::vector<int16_t> output(kBlockFrames * 2);
  for (auto _ : state) {
    render(device, output.data(), kBlockFrames);
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["voice_frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * voices * kBlockFrames, benchmark::Counter::kIsRate);
  state.counters["real_time_%"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlockFrames / (100.0 * 48000.0),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  alDeleteSources(voices, sources.data());
  alDeleteBuffers(1, &buffer);
}
BENCHMARK(BM_OpenALSoftMixBlock)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_OpenALSoftEffects(benchmark::State& state) {
  const bool effects = state.range(0) != 0;
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                               ALC_FREQUENCY, 48000, ALC_MAX_AUXILIARY_SENDS, 3, ALC_HRTF_SOFT, ALC_FALSE,
                               ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
  const Loopback loopback(attributes);
  if (loopback.error) {
    state.SkipWithError(loopback.error);
    return;
  }
  const auto render = loopback.render;
  ALCdevice* const device = loopback.device;
  const std::vector<int16_t> tone = Tone(48000);
  ALuint buffer = 0, source = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), 48000);
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcei(source, AL_LOOPING, 1);
  alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
  ALuint slots[3] = {}, effectIds[3] = {};
  if (effects) {
    const ALint types[3] = {AL_EFFECT_REVERB, AL_EFFECT_ECHO, AL_EFFECT_EQUALIZER};
    alGenEffects(3, effectIds);
    alGenAuxiliaryEffectSlots(3, slots);
    for (int i = 0; i < 3; ++i) {
      alEffecti(effectIds[i], AL_EFFECT_TYPE, types[i]);
      alAuxiliaryEffectSloti(slots[i], AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effectIds[i]));
      alSource3i(source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slots[i]), i, AL_FILTER_NULL);
    }
  }
  alSourcePlay(source);
  if (alGetError() != AL_NO_ERROR) state.SkipWithError("effect set-up failed");
  std::vector<int16_t> output(kBlockFrames * 2);
  for (auto _ : state) {
    render(device, output.data(), kBlockFrames);
    benchmark::DoNotOptimize(output.data());
  }
  const double frames = static_cast<double>(state.iterations()) * kBlockFrames;
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["ns_per_frame"] =
      benchmark::Counter(frames / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  alDeleteSources(1, &source);
  if (effects) {
    alDeleteAuxiliaryEffectSlots(3, slots);
    alDeleteEffects(3, effectIds);
  }
  alDeleteBuffers(1, &buffer);
}
BENCHMARK(BM_OpenALSoftEffects)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace openal_peer

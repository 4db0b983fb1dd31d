// The mixer's block: N voices of 44.1 kHz mono 16-bit sound, positional and
// looping, resampled and panned into one 1600-frame 48 kHz stereo 16-bit
// block (the null device's block, 33.3 ms), still or circling the
// listener (gain ramps in every block). Beside it, the floor: the same
// resampling and summing in one plain loop, with fixed gains and no buses,
// ramps or per-source state. And a play queue of N blocks freed, by the
// script or by the game's end (each block's buffer sound found and freed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Internal.h"

namespace mixer_bench {
namespace {

using namespace mixer;

constexpr int32_t kBlockFrames = 1600;

std::vector<int16_t> Tone(size_t frames) {
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.0627));
  return samples;
}

// The block benchmarks' mixer: the manual device, a context, the buses and
// `voices` looping positional voices on one tone.
struct MixerRig {
  explicit MixerRig(int32_t voices) : tone(Tone(44100)), sources(voices) {
    Device_SetManualFormat(AL_FORMAT_STEREO16, 48000);
    device = new ALCdevice_out("manual");
    Device_OpenSteps(device, true);
    device->catchUp.store(false);
    context = alcCreateContext(device);
    alcMakeContextCurrent(context);
    g_AudioBusManager = new AudioBusManager();
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), 44100);
    alGenSources(voices, sources.data());
    for (int32_t i = 0; i < voices; ++i) {
      alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
      alSourcei(sources[i], AL_LOOPING, 1);
      Place(i, 0.0f);
      alSourcef(sources[i], AL_GAIN, 0.5f + 0.01f * i);
      alSourcePlay(sources[i]);
    }
  }
  ~MixerRig() {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    delete g_AudioBusManager;
    g_AudioBusManager = nullptr;
  }
  // Voice i on a circle of radius 5 round the listener, turned by `turn`.
  void Place(int32_t i, float turn) {
    alSource3f(sources[i], AL_POSITION, std::cos(i * 0.7f + turn) * 5, 0, std::sin(i * 0.7f + turn) * 5);
  }
  void Counters(benchmark::State& state) const {
    const double voices = static_cast<double>(sources.size());
    state.counters["voice_frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * voices * kBlockFrames,
                                                          benchmark::Counter::kIsRate);
    // Mixing time as a share of the sound's duration, in per cent.
    state.counters["real_time_%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockFrames / (100.0 * 48000.0),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }

  std::vector<int16_t> tone;
  std::vector<ALuint> sources;
  ALuint buffer = 0;
  ALCdevice_struct* device = nullptr;
  ALCcontext* context = nullptr;
};

void BM_MixBlock(benchmark::State& state) {
  MixerRig rig(static_cast<int32_t>(state.range(0)));
  std::vector<int16_t> output(kBlockFrames * 2);
  for (auto _ : state) {
    Mixer_MixBlock(rig.device, output.data(), kBlockFrames);
    Mixer_AdvanceSources(rig.device, kBlockFrames);
    benchmark::DoNotOptimize(output.data());
  }
  rig.Counters(state);
}
BENCHMARK(BM_MixBlock)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// The same voices circling the listener: every block ramps every voice's
// gains to its new pan (the set-position calls are timed too).
void BM_MixBlockMoving(benchmark::State& state) {
  MixerRig rig(static_cast<int32_t>(state.range(0)));
  std::vector<int16_t> output(kBlockFrames * 2);
  float turn = 0.0f;
  for (auto _ : state) {
    turn += 0.01f;
    for (int32_t i = 0; i < static_cast<int32_t>(rig.sources.size()); ++i) rig.Place(i, turn);
    Mixer_MixBlock(rig.device, output.data(), kBlockFrames);
    Mixer_AdvanceSources(rig.device, kBlockFrames);
    benchmark::DoNotOptimize(output.data());
  }
  rig.Counters(state);
}
BENCHMARK(BM_MixBlockMoving)->Arg(64)->Unit(benchmark::kMicrosecond);

// The floor: linear resampling of each voice with a float position and two
// fixed gains straight into one float block, then the 16-bit conversion.
void BM_PlainLoopFloor(benchmark::State& state) {
  const int32_t voices = static_cast<int32_t>(state.range(0));
  const std::vector<int16_t> tone = Tone(44100);
  std::vector<double> positions(voices, 0.0);
  std::vector<float> mix(kBlockFrames * 2);
  std::vector<int16_t> output(kBlockFrames * 2);
  const double step = 44100.0 / 48000.0;
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (int32_t v = 0; v < voices; ++v) {
      const float left = 0.3f + 0.01f * v, right = 0.6f - 0.01f * v;
      double p = positions[v];
      for (int32_t f = 0; f < kBlockFrames; ++f) {
        const size_t i = static_cast<size_t>(p);
        const float t = static_cast<float>(p - static_cast<double>(i));
        const float s = (tone[i] * (1.0f - t) + tone[(i + 1) % tone.size()] * t) / 32768.0f;
        mix[f * 2] += s * left;
        mix[f * 2 + 1] += s * right;
        p += step;
        if (p >= tone.size()) p -= tone.size();
      }
      positions[v] = p;
    }
    for (size_t i = 0; i < mix.size(); ++i) {
      const float x = mix[i] * 32768.0f;
      output[i] = static_cast<int16_t>(x >= 32767.0f ? 32767.0f : x <= -32768.0f ? -32768.0f : x);
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["voice_frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * voices * kBlockFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLoopFloor)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// The sound system on the manual device (no mixing thread) and one script
// buffer of 1,000 16-bit frames that every block of a queue plays.
struct QueueRig {
  QueueRig() {
    setenv("CORVID_AUDIO", "manual", 1);
    buffer = BufferManager_CreateBuffer(2000, eBuffer_Fixed, 1);
    BufferManager_Get(buffer)->m_UsedSize = 2000;
  }
  ~QueueRig() {
    Audio_Quit();
    BufferManager_Delete(buffer);
  }
  // A queue of n blocks, set up on its voice, not playing; its id.
  int32_t Fill(int32_t n) {
    if (!Audio_IsInitialised()) Audio_Init();
    const int32_t queue = SoundQueue_Create(2, 48000, 0, true);  // prints "create queue %d"
    IBuffer* b = BufferManager_Get(buffer);
    for (int32_t i = 0; i < n; ++i) SoundQueue_QueueBuffer(queue, b, buffer, 0, 2000);
    return queue;
  }
  int32_t buffer = -1;
};

// The processor time of the calling thread, in milliseconds: a frame's share
// is measured without the time the machine's other work took the processor.
double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The queue freed, then the frames' queue passes until every block has been
// reported: the time is the whole cost; "worst_frame_cpu_ms" the largest
// share one frame paid (the free's frame or a pass), in processor time,
// averaged over the iterations; "frames" how many frames it took.
void BM_FreePlayQueue(benchmark::State& state) {
  QueueRig rig;
  std::vector<AudioQueueEvent> events;
  const int64_t n = state.range(0);
  double worst = 0, frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int32_t queue = rig.Fill(static_cast<int32_t>(n));
    SoundQueues_Tick();  // the free comes in a frame of its own
    SoundQueue_TakeEvents(&events);
    state.ResumeTiming();
    int64_t reported = 0;
    double worstHere = 0;
    for (int32_t frame = 0; reported < n && frame < 1000000; ++frame) {
      const double start = ThreadMs();
      if (frame == 0)
        SoundQueue_Free(queue);
      else
        SoundQueues_Tick();
      SoundQueue_TakeEvents(&events);
      worstHere = std::max(worstHere, ThreadMs() - start);
      reported += static_cast<int64_t>(events.size());
      frames += 1;
    }
    worst += worstHere;
    benchmark::DoNotOptimize(events.data());
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["blocks/s"] = benchmark::Counter(iterations * static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["worst_frame_cpu_ms"] = worst / iterations;
  state.counters["frames"] = frames / iterations;
}
BENCHMARK(BM_FreePlayQueue)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The game ends with the queue's blocks still queued: the sound system's
// shutdown frees them.
void BM_GameEndWithPlayQueue(benchmark::State& state) {
  QueueRig rig;
  for (auto _ : state) {
    state.PauseTiming();
    rig.Fill(static_cast<int32_t>(state.range(0)));
    state.ResumeTiming();
    Audio_Quit();
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GameEndWithPlayQueue)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A game makes n emitters on a fresh table, frees them all and makes n again
// (the freed records taken lowest first); the sound system's start and end
// are not timed.
void BM_CreateEmitters(benchmark::State& state) {
  setenv("CORVID_AUDIO", "manual", 1);
  const int32_t n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Audio_Init();
    state.ResumeTiming();
    for (int32_t i = 0; i < n; ++i) benchmark::DoNotOptimize(Emitter_Create());
    for (int32_t i = 0; i < n; ++i) Emitter_Free(i);
    for (int32_t i = 0; i < n; ++i) benchmark::DoNotOptimize(Emitter_Create());
    state.PauseTiming();
    Audio_Quit();
    state.ResumeTiming();
  }
  state.counters["creates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2 * n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateEmitters)->Arg(1000)->Arg(4096)->Arg(16384)->Arg(65536)->Arg(262144)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace mixer_bench

// The bus effects and the sync groups:
// - BM_Effect/<type>: one effect of each kind, its defaults, over 1600-frame
//   48 kHz stereo blocks (ns_per_frame is the cost of one stereo frame);
// - BM_BusChain/<effects>: one 48 kHz voice mixed into a 1600-frame block
//   through the main bus, bare (0) or with reverb, delay and a 4-band EQ
//   in its slots (1); the peer is BM_OpenALSoftEffects in openal_peer.cpp
//   (the same voice sent to reverb, echo and equalizer slots);
// - BM_SyncGroupFourTracks against BM_TremorFourTracks: a sync group
//   refilling one 16 KiB half from four stereo Ogg tracks (decode, gain
//   ramps, saturation), against Tremor decoding the same four tracks' bytes
//   alone. The tracks are made by ogg-encode when the benchmark starts.
#include <benchmark/benchmark.h>
#include <tremor/ivorbisfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Sound/Bus/Bus_Effects.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Internal.h"

namespace audio_effects_bench {
namespace {

using namespace mixer;

constexpr int32_t kBlockFrames = 1600;

void FrameCounters(benchmark::State& state, int64_t framesPerIteration) {
  const double frames = static_cast<double>(state.iterations()) * static_cast<double>(framesPerIteration);
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["ns_per_frame"] =
      benchmark::Counter(frames / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Effect(benchmark::State& state) {
  const int32_t type = static_cast<int32_t>(state.range(0));
  const DeviceParams device{48000, 2};
  std::shared_ptr<AudioEffect> effect = AudioEffect_Create(type, {}, device);
  std::vector<std::shared_ptr<AudioEffect>> bands;
  if (type == kEffect_EQ) {
    // The EQ's eight bands, as a script-made EQ has them.
    const int32_t kinds[8] = {kEffect_HPF2,   kEffect_LoShelf, kEffect_PeakEQ,  kEffect_PeakEQ,
                              kEffect_PeakEQ, kEffect_PeakEQ,  kEffect_HiShelf, kEffect_LPF2};
    for (int32_t i = 0; i < 8; ++i) {
      bands.push_back(AudioEffect_Create(kinds[i], {}, device));
      static_cast<EQEffect*>(effect.get())->SetBand(i, bands.back());
    }
  }
  std::vector<float> block(kBlockFrames * 2);
  for (size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
  for (auto _ : state) {
    effect->Process(block.data(), 2, kBlockFrames);
    benchmark::DoNotOptimize(block.data());
  }
  FrameCounters(state, kBlockFrames);
}
BENCHMARK(BM_Effect)->DenseRange(0, kEffectTypeCount - 1)->Unit(benchmark::kMicrosecond);

// The manual device at 48 kHz stereo, a context, the buses and one looping
// 48 kHz mono voice on the main bus.
struct VoiceRig {
  VoiceRig() {
    Device_SetManualFormat(AL_FORMAT_STEREO16, 48000);
    device = new ALCdevice_out("manual");
    Device_OpenSteps(device, true);
    device->catchUp.store(false);
    context = alcCreateContext(device);
    alcMakeContextCurrent(context);
    g_AudioBusManager = new AudioBusManager();
    tone.resize(48000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.0627));
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), 48000);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_LOOPING, 1);
    alSourcePlay(source);
  }
  ~VoiceRig() {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    delete g_AudioBusManager;
    g_AudioBusManager = nullptr;
  }
  // Reverb, delay and an EQ of four peak bands in the main bus's slots.
  void AddChain() {
    AudioBusManager& m = *g_AudioBusManager;
    AudioBus* main = m.GetMainBus();
    main->SetSlot(0, m.FindEffect(m.CreateEffect(kEffect_Reverb1, {})));
    main->SetSlot(1, m.FindEffect(m.CreateEffect(kEffect_Delay, {})));
    const int32_t eq = m.CreateEffect(kEffect_EQ, {});
    const double frequencies[4] = {200, 800, 2500, 6000};
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t band = m.CreateEffect(kEffect_PeakEQ, {0, frequencies[i], 1, 0.5});
      static_cast<EQEffect*>(m.FindEffect(eq).get())->SetBand(i, m.FindEffect(band));
    }
    main->SetSlot(2, m.FindEffect(eq));
  }

  std::vector<int16_t> tone;
  ALuint buffer = 0, source = 0;
  ALCdevice_struct* device = nullptr;
  ALCcontext* context = nullptr;
};

void BM_BusChain(benchmark::State& state) {
  VoiceRig rig;
  if (state.range(0) != 0) rig.AddChain();
  std::vector<int16_t> output(kBlockFrames * 2);
  for (auto _ : state) {
    Mixer_MixBlock(rig.device, output.data(), kBlockFrames);
    Mixer_AdvanceSources(rig.device, kBlockFrames);
    benchmark::DoNotOptimize(output.data());
  }
  FrameCounters(state, kBlockFrames);
}
BENCHMARK(BM_BusChain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Sync groups

// Four seconds of a stereo 48 kHz tone at each of four pitches.
const std::vector<std::vector<uint8_t>>& Tracks() {
  static const std::vector<std::vector<uint8_t>> tracks = [] {
    std::vector<std::vector<uint8_t>> out;
#ifdef CORVID_BENCH_OGG_ENCODE
    for (int i = 0; i < 4; ++i) {
      const std::string path = "/tmp/corvid_bench_track" + std::to_string(i) + ".ogg";
      const std::string command = std::string(CORVID_BENCH_OGG_ENCODE) + " " + path + " 2 48000 192000 " +
                                  std::to_string(220 * (i + 1)) + " 0.3 2>/dev/null";
      if (std::system(command.c_str()) != 0) return std::vector<std::vector<uint8_t>>{};
      std::ifstream in(path, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::remove(path.c_str());
    }
#endif
    return out;
  }();
  return tracks;
}

void BM_SyncGroupFourTracks(benchmark::State& state) {
  if (Tracks().size() != 4) {
    state.SkipWithError("ogg-encode is not built");
    return;
  }
  VoiceRig rig;
  alSourceStop(rig.source);
  std::vector<std::unique_ptr<AudioSound>> sounds;
  SyncGroup_SetPolling(true);
  const int32_t group = SyncGroup_Create(true);
  for (const std::vector<uint8_t>& track : Tracks()) {
    auto sound = std::make_unique<AudioSound>();
    sound->name = "track";
    sound->compressed = true;
    sound->oggData = track.data();
    sound->oggDataLength = static_cast<uint32_t>(track.size());
    sound->rate = 48000;
    sound->channels = 2;
    SyncGroup_AddTrack(group, sound.get());
    sounds.push_back(std::move(sound));
  }
  SyncGroup_Start(group);
  SyncGroups_StepAll();
  std::vector<int16_t> output(4096 * 2);
  for (auto _ : state) {
    // One 16 KiB half (4096 stereo frames) plays out; the pass refills it.
    state.PauseTiming();
    Mixer_MixBlock(rig.device, output.data(), 4096);
    Mixer_AdvanceSources(rig.device, 4096);
    state.ResumeTiming();
    SyncGroups_StepAll();
  }
  SyncGroups_DestroyAll();
  SyncGroup_SetPolling(false);
  FrameCounters(state, 4096);
}
BENCHMARK(BM_SyncGroupFourTracks)->Unit(benchmark::kMicrosecond);

struct MemoryFile {
  const uint8_t* data;
  size_t size;
  size_t cursor = 0;
};
size_t MemRead(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<MemoryFile*>(source);
  const size_t n = std::min(count, (m->size - m->cursor) / (size ? size : 1));
  std::memcpy(out, m->data + m->cursor, n * size);
  m->cursor += n * size;
  return n;
}
int MemSeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<MemoryFile*>(source);
  const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(m->cursor) : whence == SEEK_END ? m->size : 0;
  if (base + offset < 0 || base + offset > static_cast<int64_t>(m->size)) return -1;
  m->cursor = static_cast<size_t>(base + offset);
  return 0;
}
long MemTell(void* source) { return static_cast<long>(static_cast<MemoryFile*>(source)->cursor); }

void BM_TremorFourTracks(benchmark::State& state) {
  if (Tracks().size() != 4) {
    state.SkipWithError("ogg-encode is not built");
    return;
  }
  const ov_callbacks callbacks = {MemRead, MemSeek, nullptr, MemTell};
  std::vector<MemoryFile> files;
  for (const auto& t : Tracks()) files.push_back({t.data(), t.size()});
  std::vector<OggVorbis_File> vf(4);
  for (int i = 0; i < 4; ++i) ov_open_callbacks(&files[static_cast<size_t>(i)], &vf[static_cast<size_t>(i)], nullptr, 0, callbacks);
  std::vector<char> half(16384);
  for (auto _ : state) {
    for (OggVorbis_File& f : vf) {
      int bytes = 0;
      while (bytes < 16384) {
        int bitstream = 0;
        const long got = ov_read(&f, half.data() + bytes, 16384 - bytes, &bitstream);
        if (got <= 0) {
          ov_pcm_seek(&f, 0);
          continue;
        }
        bytes += static_cast<int>(got);
      }
      benchmark::DoNotOptimize(half.data());
    }
  }
  for (OggVorbis_File& f : vf) ov_clear(&f);
  FrameCounters(state, 4096);
}
BENCHMARK(BM_TremorFourTracks)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace audio_effects_bench

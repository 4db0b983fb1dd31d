// The mixer's quick loops (straight resampling runs, side-by-side stereo
// gains, the vector 16-bit conversion) against its general one-frame-at-a-
// time loops: the same sources, changed the same way between blocks, must
// give the same samples, bit for bit. Each scenario crosses the places where
// a quick loop hands over: loop points, buffer ends, queued buffers, pitch
// changes, gain ramps, a delayed start and block lengths that leave tails.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "MixerFixture.h"
#include "Sound/Mixer/Mixer_Internal.h"

namespace mixertest {
namespace loops {

// Deterministic noise, so that every interpolation partner matters.
struct Noise {
  uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23) * 0.9f;
  }
};

// `frames` frames of `channels` channels in the sample kind of `format`.
std::vector<uint8_t> Samples(ALenum format, int32_t frames, uint32_t seed) {
  const int32_t channels = Format_Channels(format);
  const int32_t bytes = Format_BytesPerSample(format);
  Noise noise{seed};
  std::vector<uint8_t> data(static_cast<size_t>(frames) * channels * bytes);
  for (size_t i = 0; i < data.size() / bytes; ++i) {
    const float v = noise.Next();
    if (bytes == 1) {
      data[i] = static_cast<uint8_t>(128 + static_cast<int>(v * 127));
    } else if (bytes == 2) {
      const auto s = static_cast<int16_t>(v * 32767);
      std::memcpy(&data[i * 2], &s, 2);
    } else {
      std::memcpy(&data[i * 4], &v, 4);
    }
  }
  return data;
}

// Restores the quick loops however the test ends.
struct GeneralLoopsOnly {
  explicit GeneralLoopsOnly(bool on) { Mixer_SetGeneralLoopsOnly(on); }
  ~GeneralLoopsOnly() { Mixer_SetGeneralLoopsOnly(false); }
};

class MixerLoops : public MixerTest {
 public:
  // Every block a scenario pumps, as floats whatever the device's format.
  std::vector<float> blocks;

  void Pump(int32_t frames) {
    if (Format_BytesPerSample(device->format) == 2) {
      for (int16_t s : Pump16(frames)) blocks.push_back(s);
    } else {
      const std::vector<float> out = PumpFloat(frames);
      blocks.insert(blocks.end(), out.begin(), out.end());
    }
  }

  ALuint NoiseBuffer(ALenum format, int32_t frames, int32_t rate, uint32_t seed) {
    kept.push_back(Samples(format, frames, seed));
    return Buffer(format, kept.back(), rate);
  }

  void LoopBetween(ALuint source, int32_t start, int32_t end, int32_t rate) {
    alSourcei(source, AL_LOOPING, 1);
    alSourced(source, AL_LOOP_START_SECONDS, (start + 0.5) / rate);
    alSourced(source, AL_LOOP_END_SECONDS, (end + 0.5) / rate);
  }

  // Every sample kind at 44.1 kHz, positional and looping, with loop points.
  void SampleKinds() {
    const ALenum formats[] = {AL_FORMAT_MONO8,   AL_FORMAT_MONO16,   AL_FORMAT_MONO_FLOAT32,
                              AL_FORMAT_STEREO8, AL_FORMAT_STEREO16, AL_FORMAT_STEREO_FLOAT32};
    for (int i = 0; i < 6; ++i) {
      const ALuint source = Source(NoiseBuffer(formats[i], 2500, 44100, 7 + i), false);
      LoopBetween(source, 300 + 50 * i, 2100, 44100);
      alSource3f(source, AL_POSITION, std::cos(i * 1.1f) * 3, 0, std::sin(i * 1.1f) * 3);
      alSourcef(source, AL_GAIN, 0.15f);
      alSourcePlay(source);
    }
    for (int32_t frames : {1600, 999, 1600, 7, 1600}) Pump(frames);
  }

  // Mono 16-bit sources from very slow to very fast, some looping, one
  // running out mid-block; pitches change between blocks. The fastest
  // crosses more than 2^32 fixed-point steps of a long buffer in one block.
  void Pitches() {
    const ALuint racing = Source(NoiseBuffer(AL_FORMAT_MONO16, 700000, 48000, 30));
    alSourcef(racing, AL_PITCH, 200.0f);
    alSourcef(racing, AL_GAIN, 0.15f);
    alSourcePlay(racing);
    const float pitches[] = {0.013f, 0.37f, 1.0f, 2.7f, 9.5f, 1.0001f};
    ALuint sources[6];
    for (int i = 0; i < 6; ++i) {
      sources[i] = Source(NoiseBuffer(AL_FORMAT_MONO16, 3000, 22050, 31 + i));
      if (i % 2 == 0) LoopBetween(sources[i], 1000, 2000, 22050);
      alSourcef(sources[i], AL_PITCH, pitches[i]);
      alSourcef(sources[i], AL_GAIN, 0.15f);
      alSourcePlay(sources[i]);
    }
    Pump(1600);
    Pump(1333);
    alSourcef(sources[0], AL_PITCH, 3.3f);
    alSourcef(sources[3], AL_PITCH, 0.21f);
    Pump(1600);
    Pump(1600);
  }

  // Queued buffers of different lengths (one of five frames), a queue whose
  // last buffer is of another kind, and the end of the data.
  void Queues() {
    const ALuint floats[3] = {NoiseBuffer(AL_FORMAT_MONO_FLOAT32, 700, 48000, 3),
                              NoiseBuffer(AL_FORMAT_MONO_FLOAT32, 5, 48000, 4),
                              NoiseBuffer(AL_FORMAT_MONO_FLOAT32, 1300, 48000, 5)};
    const ALuint mixed[2] = {NoiseBuffer(AL_FORMAT_STEREO16, 900, 32000, 6),
                             NoiseBuffer(AL_FORMAT_STEREO8, 900, 32000, 8)};
    ALuint sources[2];
    alGenSources(2, sources);
    alSourceQueueBuffers(sources[0], 3, floats);
    alSourceQueueBuffers(sources[1], 2, mixed);
    alSourcef(sources[0], AL_PITCH, 1.37f);
    alSourcei(sources[1], AL_SOURCE_NON_POSITIONAL, 1);
    alSourcef(sources[1], AL_GAIN, 0.4f);
    for (ALuint source : sources) alSourcePlay(source);
    for (int32_t frames : {1001, 1001, 1600}) Pump(frames);
  }

  // Gain and position changes ramp; one source pans hard right (its left
  // gain is skipped), one is too quiet to be added at all, one fades to
  // nothing and back, one starts part-way into a block, and one runs out in
  // the middle of its ramp.
  void Gains() {
    const ALuint moving = Source(NoiseBuffer(AL_FORMAT_MONO16, 48000, 44100, 11), false);
    const ALuint right = Source(NoiseBuffer(AL_FORMAT_MONO16, 48000, 44100, 12), false);
    const ALuint late = Source(NoiseBuffer(AL_FORMAT_MONO_FLOAT32, 48000, 48000, 13));
    const ALuint brief = Source(NoiseBuffer(AL_FORMAT_MONO8, 2000, 48000, 14));
    const ALuint quiet = Source(NoiseBuffer(AL_FORMAT_MONO16, 48000, 48000, 15));
    alSourcef(quiet, AL_GAIN, 0.0008f);
    alSourcef(right, AL_ROLLOFF_FACTOR, 0.0f);
    alSource3f(right, AL_POSITION, 10, 0, 0);
    alSource3f(moving, AL_POSITION, -4, 0, -1);
    for (ALuint source : {moving, right, brief, quiet}) alSourcePlay(source);
    Pump(1600);
    alSourcef(moving, AL_GAIN, 0.3f);
    alSource3f(moving, AL_POSITION, 2, 0, 1);
    alSourcef(right, AL_GAIN, 0.5f);
    alSourcef(brief, AL_GAIN, 0.2f);
    Mixer_SetTickTime(Mixer_GetLastMixTime() + 7000000);  // 7 ms into the next block
    alSourcePlay(late);
    Pump(1600);
    alSourcef(moving, AL_GAIN, 0.0f);
    alSourcef(late, AL_GAIN, 0.25f);
    Pump(1597);
    Pump(1600);
    alSourcef(moving, AL_GAIN, 0.8f);
    Pump(3);
    Pump(1600);
  }

  std::vector<std::vector<uint8_t>> kept;
};

// How many samples are not 0: a scenario that mixes silence proves nothing.
size_t Heard(const std::vector<float>& samples) {
  size_t heard = 0;
  for (float s : samples) heard += s != 0.0f;
  return heard;
}

TEST_F(MixerLoops, QuickLoopsGiveTheSameSamplesAsTheGeneralOnes) {
  struct Case {
    const char* what;
    ALenum device;
    void (MixerLoops::*scenario)();
  };
  const Case cases[] = {
      {"sample kinds, float stereo", AL_FORMAT_STEREO_FLOAT32, &MixerLoops::SampleKinds},
      {"sample kinds, 16-bit stereo", AL_FORMAT_STEREO16, &MixerLoops::SampleKinds},
      {"sample kinds, 5.1", AL_FORMAT_51CHN32, &MixerLoops::SampleKinds},
      {"pitches", AL_FORMAT_STEREO_FLOAT32, &MixerLoops::Pitches},
      {"queues", AL_FORMAT_STEREO_FLOAT32, &MixerLoops::Queues},
      {"gains", AL_FORMAT_STEREO_FLOAT32, &MixerLoops::Gains},
      {"gains, 16-bit stereo", AL_FORMAT_STEREO16, &MixerLoops::Gains},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> runs[2];
    for (bool general : {true, false}) {
      GeneralLoopsOnly loops(general);
      Mixer_SetLastMixTime(0);
      Mixer_SetTickTime(0);
      OpenMixer(c.device);
      blocks.clear();
      (this->*c.scenario)();
      runs[general ? 0 : 1] = blocks;
      CloseMixer();
      kept.clear();
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_GT(Heard(runs[0]), runs[0].size() / 4);
    for (size_t i = 0; i < runs[0].size(); ++i) {
      // EXPECT_EQ on floats: exact, with +0 and −0 alike.
      ASSERT_EQ(runs[0][i], runs[1][i]) << "sample " << i;
    }
  }
}

TEST_F(MixerLoops, SixteenBitOutputOfNotANumberIsSilence) {
  OpenMixer();
  const std::vector<float> samples(16, std::numeric_limits<float>::quiet_NaN());
  alSourcePlay(Source(Buffer(AL_FORMAT_MONO_FLOAT32, samples)));
  // Five frames: eight samples side by side, two one at a time.
  EXPECT_EQ(Pump16(5), std::vector<int16_t>(10, 0));
}

}  // namespace loops
}  // namespace mixertest

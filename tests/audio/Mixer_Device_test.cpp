// Output devices: speaker layouts and panning tables, the change signal and
// catch-up, the null device's timer, and the SDL back end on SDL's dummy
// driver with the fallback to the null device.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "AudioOut/AudioOut.h"
#include "MixerFixture.h"
#include "support/EnvGuard.h"
#include "support/TestPatience.h"

namespace mixertest {
// Named, so that the helpers of the folder's other files (compiled in one
// batch with these) cannot clash with them.
namespace devices {

using testsupport::EnvGuard;

// A device record set up for `format` without opening anything.
std::unique_ptr<ALCdevice_struct> Layout(ALenum format) {
  auto device = std::make_unique<ALCdevice_struct>();
  device->format = format;
  Device_SetupSpeakers(device.get());
  return device;
}

// The direction index of an angle in degrees (0 ahead, positive right).
int32_t IndexOf(float degrees) {
  const float radians = degrees * 3.1415927f / 180.0f;
  return Mixer_PanIndex(std::cos(radians), std::sin(radians));
}

TEST(MixerLayout, PanIndexQuartersTheCircle) {
  EXPECT_EQ(Mixer_PanIndex(1, 0), 0);
  EXPECT_EQ(Mixer_PanIndex(0, 1), 128);
  EXPECT_EQ(Mixer_PanIndex(-1, 0), 256);
  EXPECT_EQ(Mixer_PanIndex(0, -1), 384);
  EXPECT_EQ(Mixer_PanIndex(0, 0), 0);
  EXPECT_EQ(Mixer_PanIndex(1, 1), 64);
}

TEST(MixerLayout, SpeakerMapsFollowTheFormat) {
  struct Case {
    ALenum format;
    int32_t count;
    std::vector<int32_t> map;
  };
  const Case cases[] = {
      {AL_FORMAT_MONO16, 1, {kSpeakerFrontCentre}},
      {AL_FORMAT_STEREO_FLOAT32, 2, {kSpeakerFrontLeft, kSpeakerFrontRight}},
      {AL_FORMAT_QUAD16, 4, {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackLeft, kSpeakerBackRight}},
      {AL_FORMAT_51CHN16, 6, {0, 1, 2, 3, kSpeakerBackLeft, kSpeakerBackRight}},
      {AL_FORMAT_61CHN16, 7, {0, 1, 2, 3, kSpeakerBackCentre, kSpeakerSideLeft, kSpeakerSideRight}},
      {AL_FORMAT_71CHN32, 8, {0, 1, 2, 3, kSpeakerBackLeft, kSpeakerBackRight, kSpeakerSideLeft, kSpeakerSideRight}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const auto device = Layout(c.format);
    EXPECT_EQ(device->speakerCount, c.count);
    EXPECT_EQ(std::vector<int32_t>(device->speakerMap, device->speakerMap + c.count), c.map);
  }
}

// Every direction of every layout feeds at most two speakers with constant
// power, and never the low-frequency speaker.
TEST(MixerLayout, EveryDirectionKeepsConstantPower) {
  for (ALenum format : {AL_FORMAT_MONO16, AL_FORMAT_STEREO16, AL_FORMAT_QUAD16, AL_FORMAT_51CHN16,
                        AL_FORMAT_61CHN16, AL_FORMAT_71CHN16}) {
    SCOPED_TRACE(format);
    const auto device = Layout(format);
    for (int32_t k = 0; k < kPanDirections; ++k) {
      float power = 0.0f;
      int32_t fed = 0;
      for (int32_t s = 0; s < kMaxSpeakers; ++s) {
        power += device->panning[k][s] * device->panning[k][s];
        fed += device->panning[k][s] > 1e-6f ? 1 : 0;
      }
      ASSERT_NEAR(power, 1.0f, 1e-5) << "direction " << k;
      ASSERT_LE(fed, 2) << "direction " << k;
      ASSERT_EQ(device->panning[k][kSpeakerLowFrequency], 0.0f);
    }
  }
}

TEST(MixerLayout, DirectionsFeedTheirNeighbouringSpeakers) {
  struct Case {
    const char* what;
    ALenum format;
    float degrees;
    std::vector<std::pair<int32_t, float>> gains;  // speaker, gain (others 0); gain < 0: any non-zero
  };
  const Case cases[] = {
      {"stereo ahead", AL_FORMAT_STEREO16, 0, {{kSpeakerFrontLeft, 0.7071f}, {kSpeakerFrontRight, 0.7071f}}},
      {"stereo right", AL_FORMAT_STEREO16, 90, {{kSpeakerFrontRight, 1.0f}}},
      {"stereo behind", AL_FORMAT_STEREO16, 180, {{kSpeakerFrontLeft, 0.7071f}, {kSpeakerFrontRight, 0.7071f}}},
      {"5.1 at -70", AL_FORMAT_51CHN16, -70, {{kSpeakerBackLeft, -1}, {kSpeakerFrontLeft, -1}}},
      {"6.1 at -135", AL_FORMAT_61CHN16, -135, {{kSpeakerBackCentre, -1}, {kSpeakerSideLeft, -1}}},
      {"mono anywhere", AL_FORMAT_MONO16, 123, {{kSpeakerFrontCentre, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto device = Layout(c.format);
    const float* gains = device->panning[IndexOf(c.degrees)];
    std::vector<float> expected(kMaxSpeakers, 0.0f);
    for (const auto& [speaker, gain] : c.gains) expected[speaker] = gain;
    for (int32_t s = 0; s < kMaxSpeakers; ++s) {
      if (expected[s] < 0) {
        EXPECT_GT(gains[s], 0.05f) << "speaker " << s;
      } else {
        EXPECT_NEAR(gains[s], expected[s], 1e-3) << "speaker " << s;
      }
    }
  }
}

TEST(MixerLayout, EverySpeakerOfA61DeviceIsReachable) {
  const auto device = Layout(AL_FORMAT_61CHN16);
  std::vector<bool> reached(kMaxSpeakers, false);
  for (int32_t k = 0; k < kPanDirections; ++k) {
    for (int32_t s = 0; s < kMaxSpeakers; ++s) reached[s] = reached[s] || device->panning[k][s] > 0.0f;
  }
  for (int32_t i = 0; i < 7; ++i) {
    const int32_t speaker = device->speakerMap[i];
    EXPECT_EQ(reached[speaker], speaker != kSpeakerLowFrequency) << "speaker " << speaker;
  }
}

TEST(MixerLayout, ALayoutReanglesAndSortsTheSpeakers) {
  struct Case {
    const char* layout;
    std::vector<int32_t> order;   // panning speakers after sorting
    std::vector<int32_t> angles;  // their angles, in degrees
    const char* message;          // part of what is reported, or ""
  };
  const Case cases[] = {
      {"", {kSpeakerFrontLeft, kSpeakerFrontRight}, {-90, 90}, ""},
      {"fl=-30, fr = 30", {kSpeakerFrontLeft, kSpeakerFrontRight}, {-30, 30}, ""},
      {"front-right=-90,front-left=90", {kSpeakerFrontRight, kSpeakerFrontLeft}, {-90, 90}, ""},
      {"fl=-30,bl=-150", {kSpeakerFrontLeft, kSpeakerFrontRight}, {-30, 90}, ""},  // no back-left here
      {"fx=10,fr=45", {kSpeakerFrontLeft, kSpeakerFrontRight}, {-90, 45}, "Unknown speaker for layout: \"fx\"\n"},
      {"fl=-200", {kSpeakerFrontLeft, kSpeakerFrontRight}, {-90, 90},
       "Invalid angle for speaker \"fl\": -200\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const auto device = Layout(AL_FORMAT_STEREO16);
    CaptureConsoles capture;
    Device_ApplyLayout(device.get(), c.layout);
    EXPECT_EQ(capture.text, c.message);
    ASSERT_EQ(device->panCount, 2);
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(device->panSpeakers[i], c.order[i]);
      EXPECT_NEAR(device->panAngles[i] * 180.0f / 3.1415927f, c.angles[i], 1e-3);
    }
  }
  // Swapped speakers mirror the panning: a source on the right feeds the left.
  const auto device = Layout(AL_FORMAT_STEREO16);
  Device_ApplyLayout(device.get(), "fr=-90,fl=90");
  Device_BuildPanningTable(device.get());
  EXPECT_NEAR(device->panning[IndexOf(89.9f)][kSpeakerFrontLeft], 1.0f, 1e-3);
}

using MixerDevice = MixerTest;

TEST_F(MixerDevice, AChangeSignalIsConsumedOnceAndMarksNewDevices) {
  Device_ConsumeChangeSignal();
  EXPECT_FALSE(Device_ConsumeChangeSignal());
  Device_SignalChange();
  Device_SignalChange();
  EXPECT_TRUE(Device_ConsumeChangeSignal()) << "several signals, one reopen";
  EXPECT_FALSE(Device_ConsumeChangeSignal());
  EXPECT_FALSE(Device_UnchangedSinceStart());
  ALCdevice_struct fresh;
  EXPECT_TRUE(fresh.catchUp.load());
}

TEST_F(MixerDevice, CatchUpSkipsTheTimeNobodyHeard) {
  OpenMixer();
  const std::vector<int16_t> samples(48000 * 10, 100);
  const ALuint source = Source(Buffer(AL_FORMAT_MONO16, samples));
  alSourcePlay(source);
  Pump16(1600);
  // The device is replaced and its first pass comes 3 s after the end of the
  // last block: those 3 s, less the block about to be mixed, are skipped.
  clock.Advance(33333 + 3000000);
  device->catchUp.store(true);
  Pump16(1600);
  EXPECT_FALSE(device->catchUp.load());
  EXPECT_NEAR(SourceInt(source, AL_SAMPLE_OFFSET), 1600 + (3 * 48000 - 1600) + 1600, 2);

  // A new device that is early waits in 1 ms sleeps until a block's worth
  // of time has passed since the last block's end (66.7 ms from now).
  device->catchUp.store(true);
  const int64_t slept = clock.SleptMicroseconds();
  EXPECT_LT(Mixer_CatchUp(device, 1600), 48) << "less than the last 1 ms sleep";
  EXPECT_GE(clock.SleptMicroseconds() - slept, 66000);
  EXPECT_LE(clock.SleptMicroseconds() - slept, 68000);
}

// The null device keeps time on the engine clock without moving it: on a
// test's clock it renders a block only when the test has moved the clock to
// the block's due time, and then plays a sound out in the sound's length.
TEST_F(MixerDevice, TheNullDeviceFollowsTheEngineClockWithoutMovingIt) {
  constexpr int64_t kGenerousUs = 2 * 60 * 1000 * 1000LL;
  device = new ALCdevice_null();
  ASSERT_TRUE(Device_OpenSteps(device, true));
  EXPECT_STREQ(device->BackendName(), "null");
  EXPECT_EQ(device->updateSize, 1600);
  g_AudioBusManager = new AudioBusManager();
  context = alcCreateContext(device);
  alcMakeContextCurrent(context);
  const std::vector<int16_t> samples(48000, 1000);  // one second
  const ALuint source = Source(Buffer(AL_FORMAT_MONO16, samples));
  const int64_t playedAt = clock.Peek();
  alSourcePlay(source);
  // While the clock stands, the device thread waits: it neither moves the
  // clock nor plays anything.
  ASSERT_TRUE(clock.WaitForWaiters(1, kGenerousUs));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(clock.Peek(), playedAt);
  EXPECT_EQ(SourceInt(source, AL_SAMPLE_OFFSET), 0);
  // A millisecond at a time, each step played up to the clock before the next.
  int64_t steps = 0;
  while (EndedIds().empty() && steps < 1200) {
    clock.Advance(1000);
    ++steps;
    ASSERT_TRUE(clock.WaitForWaiters(1, kGenerousUs)) << "the device did not catch up at step " << steps;
  }
  ASSERT_EQ(EndedIds(), std::vector<ALuint>{source});
  EXPECT_EQ(clock.Peek(), playedAt + steps * 1000) << "only the test moved the clock";
  int64_t endedAt;
  {
    std::lock_guard<std::mutex> lock(Ended().lock);
    endedAt = Ended().firstAt;
  }
  // The end is seen when the block holding it is mixed, which is up to one
  // block (1600 frames, 33.3 ms) before the sound's last frame is heard, and
  // the clock moves in steps of a millisecond.
  EXPECT_GE(endedAt - playedAt, 1000000 - 33334 - 1000);
  EXPECT_LE(endedAt - playedAt, 1000000 + 1000);
}

TEST_F(MixerDevice, TheSdlBackEndRendersOnTheDummyDriver) {
  EnvGuard driver("SDL_AUDIODRIVER", "dummy");
  std::string error;
  std::unique_ptr<IAudioOut> out = AudioOut_Create(AudioOutSpec(), "sdl", nullptr, &error);
  ASSERT_TRUE(out) << error;
  EXPECT_STREQ(out->Name(), "sdl");
  const AudioOutSpec& spec = out->Spec();
  EXPECT_GT(spec.frequency, 0);
  EXPECT_TRUE(spec.channels == 1 || spec.channels == 2 || spec.channels == 4 || spec.channels == 6 ||
              spec.channels == 8);
  static std::atomic<int> calls{0};
  calls = 0;
  ASSERT_TRUE(out->Start([](void*, void* output, int32_t frames) {
    EXPECT_NE(output, nullptr);
    EXPECT_GT(frames, 0);
    ++calls;
  }, nullptr));
  while (calls.load() < 2 && !testpatience::Expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(calls.load(), 2);
  // SDL's removal event for the open device (whichever id it has) signals a
  // device change once; the other ids are not ours.
  Device_ConsumeChangeSignal();
  AudioOut_SetRemovedHandler(&Device_SignalChange);
  int signals = 0;
  for (Uint32 id = 1; id <= 32; ++id) {
    SDL_Event event{};
    event.type = SDL_AUDIODEVICEREMOVED;
    event.adevice.which = id;
    event.adevice.iscapture = 0;
    SDL_PushEvent(&event);
    signals += Device_ConsumeChangeSignal() ? 1 : 0;
  }
  SDL_FlushEvent(SDL_AUDIODEVICEREMOVED);
  EXPECT_EQ(signals, 1);

  out->Stop();
  const int stopped = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), stopped) << "no callback after Stop";
  out->Close();
}

TEST_F(MixerDevice, OpeningFallsBackToTheNullDevice) {
  struct Case {
    const char* audio;      // CORVID_AUDIO
    const char* sdlDriver;  // SDL_AUDIODRIVER
    const char* backend;
    bool fellBack;
  };
  const Case cases[] = {
      {nullptr, "dummy", "sdl", false},
      {nullptr, "no-such-driver", "null", true},
      {"null", "dummy", "null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sdlDriver);
    EnvGuard audio("CORVID_AUDIO", c.audio);
    EnvGuard driver("SDL_AUDIODRIVER", c.sdlDriver);
    CaptureConsoles capture;
    ALCdevice* opened = alcOpenDevice(nullptr);
    ASSERT_NE(opened, nullptr);
    EXPECT_STREQ(opened->BackendName(), c.backend);
    EXPECT_EQ(capture.text.find("Could not initialize audio output device.  Falling back to use dummy output.\n") !=
                  std::string::npos,
              c.fellBack);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_TRUE(alcCloseDevice(opened));
  }
}

TEST_F(MixerDevice, TheStartUpEntryRunsOncePerProcess) {
  EnvGuard audio("CORVID_AUDIO", "manual");
  int32_t argc = 0;
  EXPECT_FALSE(alInit(&argc, nullptr)) << "exactly one pointer given";
  ASSERT_TRUE(alInit(nullptr, nullptr));
  ALCcontext* made = alcGetCurrentContext();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Mixer_InitContext(), made);
  EXPECT_FALSE(alInit(nullptr, nullptr));
  ALCdevice* opened = alcGetContextsDevice(made);
  EXPECT_STREQ(opened->BackendName(), "manual");
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(made);
  alcCloseDevice(opened);
  EXPECT_EQ(Mixer_InitContext(), nullptr);
  EXPECT_FALSE(alInit(nullptr, nullptr)) << "not again after shutdown";
  Mixer_ResetInitForTests();
  ASSERT_TRUE(alInit(nullptr, nullptr)) << "unless a test allows it";
  made = alcGetCurrentContext();
  opened = alcGetContextsDevice(made);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(made);
  alcCloseDevice(opened);
}

}  // namespace devices
}  // namespace mixertest

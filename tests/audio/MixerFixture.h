// A mixer on the manual output device with a manual clock: tests queue
// sources, pump blocks and read them back. The device's catch-up flag is
// cleared, so that a change signalled by another test does not move time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Timing/ManualClock.h"
#include "support/CaptureConsoles.h"

namespace mixertest {

using namespace mixer;

// What the ended handler received, in order (it runs on the device thread).
struct EndedLog {
  std::mutex lock;
  std::vector<ALuint> ids;
  int64_t firstAt = -1;  // engine clock, µs, at the first report
};
inline EndedLog& Ended() {
  static EndedLog log;
  return log;
}
inline std::vector<ALuint> EndedIds() {
  std::lock_guard<std::mutex> lock(Ended().lock);
  return Ended().ids;
}
inline void RecordEnded(const ALuint* ids, int32_t count) {
  std::lock_guard<std::mutex> lock(Ended().lock);
  if (Ended().firstAt < 0) Ended().firstAt = Clock_GetMicroseconds();
  Ended().ids.insert(Ended().ids.end(), ids, ids + count);
}

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(Ended().lock);
      Ended().ids.clear();
      Ended().firstAt = -1;
    }
    Mixer_SetEndedHandler(RecordEnded);
    Mixer_SetLastMixTime(0);
    Mixer_SetTickTime(0);
    alGetError();
  }

  void TearDown() override {
    CloseMixer();
    Mixer_SetEndedHandler(nullptr);
    Device_SetManualFormat(AL_FORMAT_STEREO16, 48000);
  }

  // Opens the manual device with `format` at `rate`, a context and the buses.
  void OpenMixer(ALenum format = AL_FORMAT_STEREO16, int32_t rate = 48000) {
    Device_SetManualFormat(format, rate);
    device = new ALCdevice_out("manual");
    ASSERT_TRUE(Device_OpenSteps(device, true));
    device->catchUp.store(false);
    context = alcCreateContext(device);
    alcMakeContextCurrent(context);
    g_AudioBusManager = new AudioBusManager();
  }

  void CloseMixer() {
    if (device) device->Stop();
    if (context) {
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context);
      context = nullptr;
    }
    if (device) alcCloseDevice(device);
    device = nullptr;
    delete g_AudioBusManager;
    g_AudioBusManager = nullptr;
  }

  // A buffer over `samples` (kept alive by the caller).
  template <class T>
  ALuint Buffer(ALenum format, const std::vector<T>& samples, int32_t rate = 48000) {
    ALuint id = 0;
    alGenBuffers(1, &id);
    alBufferData(id, format, samples.data(), static_cast<ALsizei>(samples.size() * sizeof(T)), rate);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    return id;
  }

  // A source on `buffer`; non-positional sources get the full gain on every
  // output channel.
  ALuint Source(ALuint buffer, bool nonPositional = true) {
    ALuint id = 0;
    alGenSources(1, &id);
    alSourcei(id, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(id, AL_SOURCE_NON_POSITIONAL, nonPositional ? 1 : 0);
    return id;
  }

  // Pumps `frames` frames and returns the block.
  std::vector<int16_t> Pump16(int32_t frames) {
    EXPECT_EQ(Device_Pump(device, frames), frames);
    const auto* out = static_cast<const int16_t*>(Device_Output(device));
    const size_t count = static_cast<size_t>(frames) * Format_Channels(device->format);
    return out ? std::vector<int16_t>(out, out + count) : std::vector<int16_t>();
  }
  std::vector<float> PumpFloat(int32_t frames) {
    EXPECT_EQ(Device_Pump(device, frames), frames);
    const auto* out = static_cast<const float*>(Device_Output(device));
    const size_t count = static_cast<size_t>(frames) * Format_Channels(device->format);
    return out ? std::vector<float>(out, out + count) : std::vector<float>();
  }

  ALint SourceInt(ALuint id, ALenum parameter) {
    ALint value = -12345;
    alGetSourcei(id, parameter, &value);
    return value;
  }

  ManualClock clock{1000000};
  ScopedClockSource clockSource{&clock};
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
};

}  // namespace mixertest

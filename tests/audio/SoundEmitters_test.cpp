// Positional sound on the manual output device: the emitter table and its
// reuse, voices that follow their emitter, soft stops when an emitter is
// freed, falloff models as the output hears them, the listener and the
// script interface's emitter errors.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "Base/Base_ErrorReport.h"
#include "Code/Code_Exception.h"
#include "Code/Code_Runtime.h"
#include "DataFile/SoundChunks.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Main.h"
#include "SoundTestSupport.h"
#include "Support/Support_Data_Structures.h"
#include "AudioTestSupport.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "support/EnvGuard.h"
#include "support/TestPatience.h"

namespace {

using namespace mixer;

class Emitters : public ::testing::Test {
 protected:
  void SetUp() override {
    soundtest::ResetSoundTables();
    Timing_SetClockSource(&m_clock);
    FadeList_Clear();
    m_tone = soundtest::AddToneWav(&m_block);
    Audio_Init();
    if (ALCdevice* d = Device()) d->catchUp.store(false);
    ASSERT_TRUE(Audio_IsInitialised());
  }
  void TearDown() override {
    soundtest::ResetSoundTables();
    Timing_SetClockSource(nullptr);
  }

  ALCdevice* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }
  void Tick() {
    m_clock.Advance(16000);
    Audio_Tick();
  }
  // The left sample of the last frame of two mixed blocks (the second holds
  // the gain the first ramped to).
  int32_t Heard() {
    Device_Pump(Device(), 480);
    EXPECT_EQ(Device_Pump(Device(), 480), 480);
    const auto* out = static_cast<const int16_t*>(Device_Output(Device()));
    return out ? out[479 * 2] : -1;
  }
  int32_t PlayOn(int32_t emitter) {
    AudioPlayParams p;
    p.play_mode = 2;
    p.sound = m_tone;
    p.emitter = emitter;
    p.priority = 5;
    p.loop = true;
    return Sound_Play(p);
  }
  int32_t PlayAt(float z, float ref, float max) {
    AudioPlayParams p;
    p.play_mode = 1;
    p.sound = m_tone;
    p.loop = true;
    p.z = z;
    p.falloff_ref = ref;
    p.falloff_max = max;
    return Sound_Play(p);
  }

  ManualClock m_clock{1000000};
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "manual"};
  std::vector<uint8_t> m_block;
  int32_t m_tone = -1;
};

// Mono at gain 1 on a stereo device, straight ahead: 16384 / sqrt(2).
constexpr int32_t kFull = 11585;

TEST_F(Emitters, FreedRecordIsReusedWithTheDefaults) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Emitter_Create(), i);
  ASSERT_EQ(Emitter_SetFalloff(3, 5, 6, 7), 0);
  ASSERT_EQ(Emitter_SetGain(3, 0.5f), 0);
  ASSERT_EQ(Emitter_SetListenerMask(3, 4), 0);
  ASSERT_EQ(Emitter_Free(3), 0);
  EXPECT_FALSE(Emitter_Exists(3));
  EXPECT_EQ(Emitter_Free(3), 1) << "a freed emitter fails";
  EXPECT_EQ(Emitter_Create(), 3);
  const AudioEmitter* e = Emitter_Get(3);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->falloffRef, 100.0f);
  EXPECT_EQ(e->falloffMax, 100000.0f);
  EXPECT_EQ(e->falloffFactor, 1.0f);
  EXPECT_EQ(e->gain, 1.0f);
  EXPECT_EQ(e->pitch, 1.0f);
  EXPECT_EQ(e->listenerMask, 1u);
  EXPECT_EQ(e->bus, g_AudioBusManager->GetMainBus());
  int32_t last = 0, size = 0;
  EXPECT_EQ(Emitter_Count(&last, &size), 5);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(size, 5);
}

// Tables of every size a game reaches, freed and made again in the orders a
// game uses: each create takes the lowest free index (as a set of the free
// ones says) and looks at one record, whatever the table's size (a walk from
// the start made 2^18 creates take minutes), and every record is on the main
// bus's list once.
TEST_F(Emitters, CreatesTakeTheLowestFreeIndexAtEverySize) {
  const int32_t largest = testpatience::ShortRuns() ? 3000 : 30000;
  for (int32_t size : {1, 2, 3, 64, 1000, largest}) {
    SCOPED_TRACE(size);
    Audio_Quit();
    Audio_Init();
    const int64_t lookedBefore = Emitter_SlotsLooked();
    int64_t creates = 0;
    std::set<int32_t> free;
    int32_t tableSize = 0;
    auto create = [&] {
      ++creates;
      const int32_t expected = free.empty() ? tableSize++ : *free.begin();
      free.erase(expected);
      const int32_t index = Emitter_Create();
      EXPECT_EQ(index, expected);
      return index;
    };
    auto release = [&](int32_t index) {
      ASSERT_EQ(Emitter_Free(index), 0) << index;
      free.insert(index);
    };
    for (int32_t i = 0; i < size; ++i) create();
    // Every third from the top down, then the first: the holes are refilled
    // lowest first, and the table grows only once they are gone.
    for (int32_t i = size - 1; i >= 0; i -= 3) release(i);
    if (!free.count(0)) release(0);
    for (int32_t i = 0, n = static_cast<int32_t>(free.size()) + 2; i < n; ++i) create();
    // The lowest freed and made again over and over, and the newest.
    for (int32_t i = 0; i < 100; ++i) {
      release(i % 2 ? tableSize - 1 : 0);
      create();
    }
    // All of them, in an order spread over the table, then as many again.
    for (int32_t i = 0; i < tableSize; ++i) release(static_cast<int32_t>((int64_t(i) * 7919) % tableSize));
    for (int32_t i = 0; i < tableSize; ++i) create();
    EXPECT_LE(Emitter_SlotsLooked() - lookedBefore, creates);
    const std::vector<AudioEmitter*>& onMain = g_AudioBusManager->GetMainBus()->GetEmitters();
    EXPECT_EQ(onMain.size(), static_cast<size_t>(tableSize));
    EXPECT_EQ(std::set<AudioEmitter*>(onMain.begin(), onMain.end()).size(), onMain.size());
  }
}

TEST_F(Emitters, BadIndicesWarnExceptMinusOne) {
  Emitter_Create();
  struct Case {
    int32_t index;
    bool warns;
  };
  for (const Case& c : {Case{-1, false}, Case{1, true}, Case{-2, true}, Case{1000, true}}) {
    SCOPED_TRACE(c.index);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Emitter_Get(c.index), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Warning: Invalid audio emitter index") != std::string::npos, c.warns) << out;
  }
  float v[3];
  EXPECT_EQ(Emitter_GetPosition(7, v), 1);
  EXPECT_EQ(Emitter_SetBus(0, 12345), 1) << "no such bus";
}

TEST_F(Emitters, SettersClampAndReachPlayingVoices) {
  const int32_t e = Emitter_Create();
  const int32_t id = PlayOn(e);
  ASSERT_NE(id, -1);
  AudioVoice* v = Voice_Find(id);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->emitter, Emitter_Get(e));
  Emitter_SetGain(e, -3);
  Emitter_SetPitch(e, 0.5f);
  float g = 1, p = 0;
  Emitter_GetGain(e, &g);
  Emitter_GetPitch(e, &p);
  EXPECT_EQ(g, 0.0f);
  EXPECT_EQ(p, 0.5f);
  ALfloat sourcePitch = 0;
  alGetSourcef(v->Source(), AL_PITCH, &sourcePitch);
  EXPECT_EQ(sourcePitch, 0.5f);
  EXPECT_EQ(Heard(), 0) << "the emitter's gain reaches the source at once";
  Emitter_SetListenerMask(e, 6);
  EXPECT_EQ(v->listenerMask, 6u);
}

TEST_F(Emitters, VoicesFollowAMovedEmitterFromTheNextTick) {
  Sound_SetFalloffModel(7);
  const int32_t e = Emitter_Create();
  Emitter_SetFalloff(e, 100, 1000, 1);
  Emitter_SetPosition(e, 0, 0, 1000);
  ASSERT_NE(PlayOn(e), -1);
  EXPECT_EQ(Heard(), 0);
  Emitter_SetPosition(e, 0, 0, 100);
  EXPECT_EQ(Heard(), 0) << "the setter alone does not move the voice";
  Tick();
  EXPECT_NEAR(Heard(), kFull, 1);
}

TEST_F(Emitters, EndedVoicesLeaveTheListInTheTick) {
  const int32_t e = Emitter_Create();
  AudioPlayParams p;
  p.play_mode = 2;
  p.sound = m_tone;
  p.emitter = e;
  const int32_t id = Sound_Play(p);
  ASSERT_NE(id, -1);
  AudioVoice* v = Voice_Find(id);
  ASSERT_EQ(Emitter_Get(e)->voices.size(), 1u);
  // One second of sound: mixed to its end.
  for (int i = 0; i < 110; ++i) Device_Pump(Device(), 480);
  Tick();
  EXPECT_EQ(Emitter_Get(e)->voices[0], nullptr);
  EXPECT_FALSE(v->active);
  EXPECT_EQ(v->emitter, nullptr);
  // The slot is reused by the next play.
  ASSERT_NE(PlayOn(e), -1);
  EXPECT_EQ(Emitter_Get(e)->voices.size(), 1u);
}

TEST_F(Emitters, FreeingAnEmitterFadesItsVoices) {
  const int32_t e = Emitter_Create();
  const int32_t id = PlayOn(e);
  AudioVoice* v = Voice_Find(id);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(Emitter_Free(e), 0);
  EXPECT_TRUE(v->Fading()) << "a soft stop, not a cut";
  EXPECT_TRUE(v->active);
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(v->active);
  EXPECT_EQ(v->emitter, nullptr);
}

TEST_F(Emitters, FalloffModelsAsTheOutputHearsThem) {
  struct Case {
    int32_t model;
    float z;
    int32_t heard;
  };
  const Case cases[] = {
      {7, 100, kFull}, {7, 1000, 0}, {7, 5000, 0}, {8, 1000, 0},
      // Model 0 (the start value): not attenuated, though the mixer's own
      // model is inverse distance.
      {0, 1000, kFull}, {0, 50000, kFull},
      // Inverse distance, clamped: ref / distance.
      {2, 200, kFull / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " at " << c.z);
    Sound_StopAll(true);
    Sound_SetFalloffModel(c.model);
    ASSERT_NE(PlayAt(c.z, 100, 1000), -1);
    EXPECT_NEAR(Heard(), c.heard, 2);
  }
}

TEST_F(Emitters, UnknownFalloffModelWarnsTwiceAndDoesNotAttenuate) {
  testing::internal::CaptureStdout();
  Sound_SetFalloffModel(9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Attempting to set audio falloff to unknown model\n");
  testing::internal::CaptureStdout();
  ASSERT_NE(PlayAt(5000, 100, 1000), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Audio falloff is an unknown model\n"), std::string::npos);
  EXPECT_NEAR(Heard(), kFull, 2);
}

TEST_F(Emitters, ListenerAndMasterGain) {
  ASSERT_EQ(Listener_SetPosition(0, 0, 0, -100), 0);
  Tick();
  EXPECT_FALSE(Sound_Listener().changed);
  Sound_SetFalloffModel(2);
  ASSERT_NE(PlayAt(100, 100, 1000), -1);
  // 200 away from the listener now.
  EXPECT_NEAR(Heard(), kFull / 2, 2);
  Listener_SetMasterGain(0, -1);
  EXPECT_EQ(Listener_GetMasterGain(0), 0.0f);
  EXPECT_EQ(Heard(), 0);
  EXPECT_EQ(Listener_SetPosition(1, 0, 0, 0), 1);
  EXPECT_EQ(Listener_GetMasterGain(1), 0.0f);
  float data[12];
  ASSERT_EQ(Listener_GetData(0, data), 0);
  EXPECT_EQ(data[2], -100.0f);
  EXPECT_EQ(data[8], 1.0f) << "looking along +z from start-up";
}

// The script interface over the same calls.
TEST_F(Emitters, InterfaceErrorsAndListenerQueries) {
  g_NoAudio = false;
  EXPECT_EQ(Audio_GetListenerInfo(1), -1);
  EXPECT_EQ(Audio_GetMasterGain(1), 0.0f);
  EXPECT_EQ(Audio_GetListenerData(1), -1);
  const int32_t map = Audio_GetListenerData(0);
  ASSERT_GE(map, 0);
  audiotest::MapText m = audiotest::MapContents(map);
  EXPECT_EQ(m.size(), 12u);
  EXPECT_EQ(m["lookat_z"], "1");
  EXPECT_EQ(m["up_y"], "1");
  DsMap_Destroy(map);
  // Before the game is loaded a script error is reported, not thrown.
  Runtime_SetGameLoadedOverride(0);
  Audio_EmitterSetGain(42, 1);
  RValue last;
  Error_GetLast(&last);
  EXPECT_NE(std::string(RValue_GetCString(&last)).find("Audio emitter with index 42 does not exist!"),
            std::string::npos);
  RValue_Free(&last);
  Runtime_SetGameLoadedOverride(-1);
  const int32_t e = Audio_EmitterCreate();
  Audio_EmitterSetPosition(e, 1, 2, 3);
  float x, y, z;
  Audio_EmitterGetPosition(e, &x, &y, &z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(z, 3.0f);
  Audio_EmitterSetVelocity(e, 4, 5, 6);
  Audio_EmitterGetVelocity(e, &x, &y, &z);
  EXPECT_EQ(x, 4.0f);
  EXPECT_EQ(y, 5.0f);
  EXPECT_EQ(z, 6.0f);
  EXPECT_TRUE(Audio_EmitterExists(e));
  Audio_EmitterFree(e);
  EXPECT_FALSE(Audio_EmitterExists(e));
}

}  // namespace

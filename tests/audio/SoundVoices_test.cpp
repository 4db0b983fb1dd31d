// The sound system on the mixer with the manual output device: voice ids,
// finding and stealing voices, soft and hard stops, the ended-play reports,
// pause and resume, the channel count, gains, pitch, loop points, positions
// and the audio groups' load and unload.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DataFile/SoundChunks.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Main.h"
#include "SoundTestSupport.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "support/EnvGuard.h"
#include "support/TestPatience.h"

namespace {

using namespace mixer;

ALint SlotState(int32_t slot) {
  ALint state = 0;
  alGetSourcei(Sound_SourceName(slot), AL_SOURCE_STATE, &state);
  return state;
}

AudioPlayParams Plain(int32_t sound, double priority = 5, bool loop = false) {
  AudioPlayParams p;
  p.sound = sound;
  p.priority = priority;
  p.loop = loop;
  return p;
}

class SoundSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    soundtest::ResetSoundTables();
    Timing_SetClockSource(&m_clock);
    FadeList_Clear();
    m_tone = AddWav("tone.wav", std::vector<int16_t>(4800, 16384), 0);
    Audio_Init();
    // The manual device: time moves only with the test's clock.
    if (ALCdevice* d = Device()) d->catchUp.store(false);
    ASSERT_TRUE(Audio_IsInitialised());
  }
  void TearDown() override {
    soundtest::ResetSoundTables();
    Timing_SetClockSource(nullptr);
  }

  // A WAV sound of 48 kHz mono samples in `group` (data kept by the fixture).
  int32_t AddWav(const char* name, const std::vector<int16_t>& samples, int32_t group) {
    const std::vector<uint8_t> wav = buildWavImage(samples, 1, 48000);
    std::vector<uint8_t>& block = m_blocks.emplace_back(4 + wav.size());
    const uint32_t n = static_cast<uint32_t>(wav.size());
    std::memcpy(block.data(), &n, 4);
    std::memcpy(block.data() + 4, wav.data(), wav.size());
    SoundEntry e;
    e.fileName = name;
    e.audioGroup = group;
    e.dataIndex = static_cast<int32_t>(m_blocks.size());
    const int32_t id = Sound_Add(e);
    Sound_Get(id)->data = block.data();
    if (group == 0 && Audio_IsInitialised()) Sound_Get(id)->CreateBuffer();
    return id;
  }
  // A sound of `group` whose data comes with the group's file (entry `index`).
  int32_t AddGroupSound(const char* name, int32_t group, int32_t index) {
    SoundEntry e;
    e.fileName = name;
    e.audioGroup = group;
    e.dataIndex = index;
    return Sound_Add(e);
  }
  // A group file of WAV images (one per entry) read into a new block and
  // attached to the group's sounds, as the group's loader does; the block.
  uint8_t* AttachGroupFile(int32_t group, const std::vector<std::vector<int16_t>>& entries) {
    std::vector<std::optional<std::vector<uint8_t>>> images;
    for (const auto& samples : entries) images.emplace_back(buildWavImage(samples, 1, 48000));
    const std::vector<uint8_t> file = buildAudioGroupFile(images);
    uint8_t* block = new uint8_t[file.size()];
    std::memcpy(block, file.data(), file.size());
    GameFileError error;
    EXPECT_TRUE(AudioGroup_AttachFile(group, block, block + file.size(), 16, &error)) << error.what;
    return block;
  }
  // Ticks until the group's load thread has finished and the group is loaded.
  void WaitLoaded(int32_t group) {
    while (!testpatience::Expired() && !AudioGroup_IsLoaded(group)) {
      EXPECT_EQ(AudioGroup_GetProgress(group), 0.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Tick();
    }
    ASSERT_TRUE(AudioGroup_IsLoaded(group));
  }
  void Tick(int64_t ms = 16) {
    m_clock.Advance(ms * 1000);
    Audio_Tick();
  }
  ALCdevice* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }

  ManualClock m_clock{1000000};
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "manual"};
  std::deque<std::vector<uint8_t>> m_blocks;
  int32_t m_tone = -1;
};

TEST_F(SoundSystem, VoiceIdsStartAt400001AndKeepGrowing) {
  Audio_StaticInit();  // as at process start
  const int32_t first = Sound_Play(Plain(m_tone));
  EXPECT_EQ(first, kFirstVoiceId);
  EXPECT_EQ(Sound_Play(Plain(m_tone)), first + 1);
  Sound_SetChannelCount(8);
  EXPECT_EQ(Sound_Play(Plain(m_tone)), first + 2);
  EXPECT_TRUE(Sound_IsPlaying(first + 2));
  EXPECT_FALSE(Sound_Exists(first));  // gone with the channel change
}

TEST_F(SoundSystem, ChannelCountRoundsUpToMultiplesOfFour) {
  struct Case {
    int32_t asked, got;
    bool printed;
  };
  // Held to 4096 channels, what a frame's walk of the voice table affords.
  const Case cases[] = {{1, 4, true},         {5, 8, true},       {8, 8, false},
                        {6, 8, false},        {130, 132, true},   {3, 4, true},
                        {INT32_MAX, 4096, true}, {4097, 4096, false}, {INT32_MIN, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    testing::internal::CaptureStdout();
    Sound_SetChannelCount(c.asked);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Sound_GetChannelCount(), c.got);
    EXPECT_EQ(out.find("Audio setting channel count to") != std::string::npos, c.printed) << out;
  }
}

TEST_F(SoundSystem, FullTableStealsTheFirstLowerPriorityVoice) {
  Sound_SetChannelCount(8);
  std::vector<int32_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(Sound_Play(Plain(m_tone, 5, true)));
  ASSERT_EQ(Voice_Table().size(), 8u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Sound_Play(Plain(m_tone, 5)), -1);  // equal priority: nothing, silently
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const int32_t stealer = Sound_Play(Plain(m_tone, 6));
  ASSERT_NE(stealer, -1);
  EXPECT_EQ(Voice_Table()[0]->voiceId, static_cast<uint32_t>(stealer));
  EXPECT_FALSE(Sound_Exists(ids[0]));

  // A soft-stopping voice is the cheapest of all.
  Sound_Stop(ids[3]);
  const int32_t low = Sound_Play(Plain(m_tone, 0));
  ASSERT_NE(low, -1);
  EXPECT_EQ(Voice_Table()[3]->voiceId, static_cast<uint32_t>(low));

  // The stolen play ended stopped, once.
  Tick();
  AudioPlayRecord r;
  std::vector<int32_t> ended;
  while (Sound_PopEndedPlay(&r)) {
    EXPECT_TRUE(r.wasStopped);
    ended.push_back(r.voiceId);
  }
  EXPECT_EQ(ended, (std::vector<int32_t>{ids[0], ids[3]}));
}

TEST_F(SoundSystem, SoftStopMutesThenStopsTheSourceTwoTicksLater) {
  const int32_t id = Sound_Play(Plain(m_tone, 5, true));
  AudioVoice* v = Voice_Find(id);
  ASSERT_NE(v, nullptr);
  const int32_t slot = v->sourceIndex;
  Sound_Stop(id);
  EXPECT_EQ(v->gain.current, 0.0f);
  EXPECT_FALSE(Sound_IsPlaying(id));
  Sound_Stop(id);  // again while fading: nothing
  EXPECT_EQ(v->stopCountdown, 1);
  Tick();
  EXPECT_EQ(SlotState(slot), AL_PLAYING);
  Tick();
  EXPECT_EQ(SlotState(slot), AL_STOPPED);
  EXPECT_FALSE(v->active);
  AudioPlayRecord r;
  ASSERT_TRUE(Sound_PopEndedPlay(&r));
  EXPECT_EQ(r.voiceId, id);
  EXPECT_TRUE(r.wasStopped);
  EXPECT_FALSE(Sound_PopEndedPlay(&r));
}

TEST_F(SoundSystem, PlaysRefusedWithTheirReasons) {
  const int32_t locked = AddWav("locked.wav", {1, 2, 3}, 1);
  AudioGroup_Create("default");
  AudioGroup_Create("sfx");
  struct Case {
    AudioPlayParams params;
    const char* message;
  };
  AudioPlayParams onEmitter = Plain(m_tone);
  onEmitter.play_mode = 2;
  onEmitter.emitter = 3;
  const Case cases[] = {{Plain(99), "Error: No sound found for asset index 99\n"},
                        {Plain(-4), "Error: No sound found for asset index -4\n"},
                        {Plain(locked), "Error: Audio group for locked (1) is not loaded\n"},
                        {onEmitter, "Error: No emitter found for index 3\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Sound_Play(c.params), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos);
  }
}

TEST_F(SoundSystem, PlayToTheEndIsReportedOnceNotStopped) {
  const int32_t id = Sound_Play(Plain(m_tone));
  ALCdevice* device = Device();
  ASSERT_NE(device, nullptr);
  // 4800 frames at 48 kHz: the source ends inside the third 2000-frame block.
  for (int i = 0; i < 3; ++i) Device_Pump(device, 2000);
  Tick();
  Tick();
  AudioPlayRecord r;
  ASSERT_TRUE(Sound_PopEndedPlay(&r));
  EXPECT_EQ(r.voiceId, id);
  EXPECT_EQ(r.soundId, m_tone);
  EXPECT_FALSE(r.wasStopped);
  EXPECT_FALSE(Sound_PopEndedPlay(&r));
  EXPECT_FALSE(Sound_IsPlaying(id));
}

TEST_F(SoundSystem, PauseAndResumeByVoiceAndBySound) {
  const int32_t a = Sound_Play(Plain(m_tone, 5, true));
  const int32_t b = Sound_Play(Plain(m_tone, 5, true));
  Sound_Pause(a);
  EXPECT_TRUE(Sound_IsPaused(a));
  EXPECT_FALSE(Sound_IsPaused(b));
  EXPECT_TRUE(Sound_IsPlaying(a));  // paused still counts as playing
  Sound_Pause(m_tone);
  EXPECT_TRUE(Sound_IsPaused(b));
  Sound_Resume(a);
  EXPECT_FALSE(Sound_IsPaused(a));
  Sound_ResumeAll();
  EXPECT_FALSE(Sound_IsPaused(m_tone));
}

TEST_F(SoundSystem, HardStopOfEveryVoiceReportsEachPlayStopped) {
  const int32_t a = Sound_Play(Plain(m_tone, 5, true));
  const int32_t b = Sound_Play(Plain(m_tone, 5, true));
  Sound_StopAll(true);
  Tick();
  AudioPlayRecord r;
  std::vector<int32_t> ended;
  while (Sound_PopEndedPlay(&r)) {
    EXPECT_TRUE(r.wasStopped);
    ended.push_back(r.voiceId);
  }
  EXPECT_EQ(ended, (std::vector<int32_t>{a, b}));
}

TEST_F(SoundSystem, GainsMultiplyAndFadeThroughTheTick) {
  const int32_t id = Sound_Play(Plain(m_tone, 5, true));
  Sound_SetGain(id, 0.5f, 0);
  Sound_SetGain(m_tone, 0.8f, 0);
  EXPECT_FLOAT_EQ(Voice_Find(id)->EffectiveGain(), 0.4f);
  // A 1000 ms fade of the sound to 0 reaches its voices through the tick.
  Sound_SetGain(m_tone, 0.0f, 1000);
  Tick(500);
  EXPECT_NEAR(Sound_GetGain(m_tone), 0.4f, 0.01f);
  EXPECT_NEAR(Voice_Find(id)->EffectiveGain(), 0.2f, 0.005f);
  Tick(500);
  EXPECT_EQ(Sound_GetGain(m_tone), 0.0f);
  EXPECT_TRUE(Sound_IsPlaying(id));  // silenced, not stopped
  // Negative gains are 0; unknown ids answer 0.
  Sound_SetGain(id, -3.0f, 0);
  EXPECT_EQ(Sound_GetGain(id), 0.0f);
  EXPECT_EQ(Sound_GetGain(123456), 0.0f);
}

TEST_F(SoundSystem, PitchIsClampedAndCombined) {
  const int32_t id = Sound_Play(Plain(m_tone, 5, true));
  struct Case {
    float asked, stored;
  };
  for (const Case& c : {Case{0.0f, 0.0039f}, Case{1000.0f, 256.0f}, Case{-1.0f, 0.0039f}, Case{2.0f, 2.0f}}) {
    Sound_SetPitch(m_tone, c.asked);
    EXPECT_EQ(Sound_GetPitch(m_tone), c.stored);
  }
  Sound_SetPitch(id, 0.5f);
  EXPECT_EQ(Sound_GetPitch(id), 0.5f);
  EXPECT_EQ(Voice_Find(id)->EffectivePitch(), 1.0f);
  EXPECT_EQ(Sound_GetPitch(999), 1.0f);
}

TEST_F(SoundSystem, LengthLoopPointsAndTrackPositionOfASound) {
  EXPECT_FLOAT_EQ(Sound_GetLength(m_tone), 0.1f);  // 4800 frames at 48 kHz
  Sound_SetLoopStart(m_tone, 0.05);
  Sound_SetLoopEnd(m_tone, 0.02);  // below the start: raised to it
  EXPECT_DOUBLE_EQ(Sound_GetLoopEnd(m_tone), 0.05);
  Sound_SetLoopEnd(m_tone, 0.0);  // 0: the end of the sound
  EXPECT_DOUBLE_EQ(Sound_GetLoopEnd(m_tone), 0.0);
  Sound_SetLoopEnd(m_tone, 0.08);
  Sound_SetLoopStart(m_tone, 0.09);  // above the end: lowered to it
  EXPECT_DOUBLE_EQ(Sound_GetLoopStart(m_tone), 0.08);
  Sound_SetLoopEnd(m_tone, 5.0);  // past the length: the length
  EXPECT_NEAR(Sound_GetLoopEnd(m_tone), 0.1, 1e-6);

  Sound_SetTrackPosition(m_tone, 0.1f);  // at the length: unchanged
  EXPECT_EQ(Sound_GetTrackPosition(m_tone), 0.0f);
  Sound_SetTrackPosition(m_tone, 0.025f);
  EXPECT_EQ(Sound_GetTrackPosition(m_tone), 0.025f);
  // The next play starts there.
  const int32_t id = Sound_Play(Plain(m_tone));
  EXPECT_NEAR(Sound_GetTrackPosition(id), 0.025f, 1e-4);
}

// Groups: a load on its thread, the loaded event once, unload after the
// voices' soft stops, and a reload that rebuilds the buffers.
TEST_F(SoundSystem, GroupLoadsUnloadsAndReloads) {
  AudioGroup_Create("default");
  const int32_t g = AudioGroup_Create("sfx");
  const int32_t empty = AudioGroup_Create("empty");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(AudioGroup_BeginLoad(empty, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const int32_t s = AddGroupSound("boom.wav", g, 1);
  EXPECT_TRUE(AudioGroup_IsUnloaded(g));
  EXPECT_EQ(AudioGroup_GetProgress(g), 0.0);
  uint8_t* block = AttachGroupFile(g, {{1, 2}, std::vector<int16_t>(960, 1000)});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(AudioGroup_BeginLoad(g, block));
  EXPECT_FALSE(AudioGroup_BeginLoad(g, block));  // already loading
  WaitLoaded(g);
  EXPECT_EQ(AudioGroup_GetProgress(g), 100.0);
  EXPECT_EQ(AudioGroup_PopLoaded(), g);
  EXPECT_EQ(AudioGroup_PopLoaded(), -1);
  EXPECT_GT(Sound_Get(s)->mixerBuffer, 0);
  EXPECT_FLOAT_EQ(Sound_GetLength(s), 0.02f);  // entry 1: 960 frames

  const int32_t id = Sound_Play(Plain(s, 5, true));
  ASSERT_NE(id, -1);
  ASSERT_TRUE(AudioGroup_BeginUnload(g));
  EXPECT_FALSE(AudioGroup_IsLoaded(g));
  EXPECT_EQ(Sound_Play(Plain(s)), -1);
  Tick();
  EXPECT_FALSE(AudioGroup_IsUnloaded(g));  // its voice still fades
  Tick();
  Tick();
  EXPECT_TRUE(AudioGroup_IsUnloaded(g));
  EXPECT_LE(Sound_Get(s)->mixerBuffer, 0);
  EXPECT_EQ(Sound_Get(s)->data, nullptr);  // nothing points into the freed block
  EXPECT_EQ(AudioGroup_PopFreeBlock(), block);
  delete[] block;
  const std::string log = testing::internal::GetCapturedStdout();
  for (const char* line : {"Audio group 1 -> Loading...\n", "Audio group 1 -> Loaded\n",
                           "Audio group 1 -> Unloading...\n", "Audio group 1 -> Unloaded\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Reload: a fresh file, its buffers made again.
  block = AttachGroupFile(g, {{1, 2}, std::vector<int16_t>(480, 7)});
  ASSERT_TRUE(AudioGroup_BeginLoad(g, block));
  WaitLoaded(g);
  EXPECT_GT(Sound_Get(s)->mixerBuffer, 0);
  EXPECT_NE(Sound_Play(Plain(s)), -1);
}

TEST_F(SoundSystem, GroupGainFadesItsVoicesWithoutStoppingThem) {
  AudioGroup_Create("default");
  const int32_t g = AudioGroup_Create("sfx");
  const int32_t s = AddGroupSound("hum.wav", g, 0);
  ASSERT_TRUE(AudioGroup_BeginLoad(g, AttachGroupFile(g, {std::vector<int16_t>(960, 1000)})));
  WaitLoaded(g);
  const int32_t id = Sound_Play(Plain(s, 5, true));
  AudioGroup_SetGain(g, 0.0f, 100);
  Tick(50);
  EXPECT_NEAR(AudioGroup_GetGain(g), 0.5f, 0.01f);
  Tick(50);
  EXPECT_EQ(Voice_Find(id)->EffectiveGain(), 0.0f);
  EXPECT_TRUE(Sound_IsPlaying(id));
  EXPECT_EQ(AudioGroup_GetGain(42), 1.0f);
}

// Shutting down while a group's load thread runs waits for the thread first.
TEST_F(SoundSystem, ShutdownDuringAGroupLoadWaitsForItsThread) {
  AudioGroup_Create("default");
  const int32_t g = AudioGroup_Create("big");
  std::vector<std::vector<int16_t>> entries;
  for (int i = 0; i < 16; ++i) {
    AddGroupSound("chunk.wav", g, i);
    entries.emplace_back(48000, 1);
  }
  testing::internal::CaptureStdout();
  ASSERT_TRUE(AudioGroup_BeginLoad(g, AttachGroupFile(g, entries)));
  Audio_Quit();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(AudioGroup_Count(), 0);
  EXPECT_EQ(AudioGroup_PopFreeBlock(), nullptr) << "the group's block was freed with it";
}

// Shutting down frees every group's block: a loaded group's, and one an
// unload handed back that no frame has freed yet (no frame comes after the
// end). The sanitizer build's leak check sees the blocks otherwise.
TEST_F(SoundSystem, ShutdownFreesTheGroupsBlocks) {
  AudioGroup_Create("default");
  const int32_t loaded = AudioGroup_Create("music");
  const int32_t unloaded = AudioGroup_Create("sfx");
  AddGroupSound("a.wav", loaded, 0);
  AddGroupSound("b.wav", unloaded, 0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(AudioGroup_BeginLoad(loaded, AttachGroupFile(loaded, {std::vector<int16_t>(4800, 1)})));
  ASSERT_TRUE(AudioGroup_BeginLoad(unloaded, AttachGroupFile(unloaded, {std::vector<int16_t>(4800, 2)})));
  WaitLoaded(loaded);
  WaitLoaded(unloaded);
  ASSERT_TRUE(AudioGroup_BeginUnload(unloaded));
  Tick();
  ASSERT_TRUE(AudioGroup_IsUnloaded(unloaded));
  Audio_Quit();
  testing::internal::GetCapturedStdout();
  int left = 0;
  while (uint8_t* block = AudioGroup_PopFreeBlock()) {
    ++left;
    delete[] block;
  }
  EXPECT_EQ(left, 0) << "blocks left for a frame that never comes";
}

TEST_F(SoundSystem, ListenerMaskOfAVoice) {
  const int32_t id = Sound_Play(Plain(m_tone, 5, true));
  EXPECT_EQ(Sound_GetListenerMask(id), 1u);
  Sound_SetListenerMask(id, 6);
  EXPECT_EQ(Sound_GetListenerMask(id), 6u);
  // Sound ids have no mask of their own.
  Sound_SetListenerMask(m_tone, 6);
  EXPECT_EQ(Sound_GetListenerMask(m_tone), 1u);
}

// A fade reaches the output through the tick: the block after a tick ramps
// towards the gain the tick wrote, and the block after that holds it.
TEST_F(SoundSystem, FadeShowsInTheOutputAtBlockEnds) {
  const int32_t loud = AddWav("loud.wav", std::vector<int16_t>(48000, 16384), 0);
  const int32_t id = Sound_Play(Plain(loud, 5, true));
  ASSERT_NE(id, -1);
  ALCdevice* device = Device();
  auto lastLeft = [&](int32_t frames) {
    EXPECT_EQ(Device_Pump(device, frames), frames);
    const auto* out = static_cast<const int16_t*>(Device_Output(device));
    return out ? out[(frames - 1) * 2] : -1;
  };
  // Mono at gain 1 on a stereo device: 16384 / sqrt(2) on each side.
  EXPECT_EQ(lastLeft(480), 11585);
  Sound_SetGain(id, 0.0f, 1000);
  struct Step {
    int64_t ms;
    int16_t value;
  };
  int16_t before = 11585;
  for (const Step& step : {Step{500, 5793}, Step{250, 2896}, Step{250, 0}}) {
    SCOPED_TRACE(step.ms);
    Tick(step.ms);
    const int16_t ramped = lastLeft(480);
    EXPECT_LT(ramped, before);
    EXPECT_GE(ramped, step.value);
    EXPECT_NEAR(lastLeft(480), step.value, 1);
    before = step.value;
  }
  EXPECT_TRUE(Sound_IsPlaying(id));
}

TEST_F(SoundSystem, DebugSnapshotShowsEverySourceAndItsSound) {
  const int32_t id = Sound_Play(Plain(m_tone, 5, true));
  Sound_Pause(Sound_Play(Plain(m_tone, 5, true)));
  std::vector<AudioDebugVoice> records;
  ASSERT_EQ(Sound_DebugSnapshot(&records), 0);
  EXPECT_EQ(static_cast<int32_t>(records.size()), Sound_DebugSourceCount());
  EXPECT_EQ(records.size(), 128u);
  int playing = 0, paused = 0, idle = 0;
  for (const AudioDebugVoice& r : records) {
    if (r.state == 1) ++playing;
    if (r.state == 2) ++paused;
    if (r.bufferId == -1) {
      ++idle;
      EXPECT_EQ(r.bufferName, "none");
    } else {
      EXPECT_EQ(r.bufferName, "tone.wav");
      EXPECT_EQ(r.gain, 65535);
    }
  }
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(idle, 126);
  Sound_Stop(id);
  Audio_Quit();
  EXPECT_EQ(Sound_DebugSnapshot(&records), 1);
  EXPECT_EQ(Sound_DebugSourceCount(), 0);
}

// The debug overlay reads the mixer's recent blocks from another thread: it
// gets copies of what was mixed, which stay as they were while the device
// goes on writing its output.
TEST_F(SoundSystem, DebugRecentBlocksAreCopiesOfTheMixedOutput) {
  std::vector<AudioDebugBlock> blocks;
  Sound_DebugRecentBlocks(&blocks);  // the mixer keeps copies from now on
  const int32_t id = Sound_Play(Plain(m_tone, 5, true));
  ASSERT_NE(id, -1);
  ALCdevice* device = Device();
  ASSERT_EQ(Device_Pump(device, 480), 480);
  const auto* out = static_cast<const uint8_t*>(Device_Output(device));
  ASSERT_NE(out, nullptr);
  const std::vector<uint8_t> mixed(out, out + 480 * 2 * 2);
  Sound_DebugRecentBlocks(&blocks);
  ASSERT_GE(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].frames, 480);
  EXPECT_EQ(blocks[0].channels, 2);
  EXPECT_EQ(blocks[0].bytesPerSample, 2);
  EXPECT_EQ(blocks[0].samples, mixed);
  const std::vector<uint8_t> kept = blocks[0].samples;
  Sound_Stop(id);
  ASSERT_EQ(Device_Pump(device, 480), 480);  // silence now
  EXPECT_EQ(kept, mixed) << "a copy taken is the reader's";
  Sound_DebugRecentBlocks(&blocks);
  EXPECT_NE(blocks[0].samples, mixed) << "the next read has the newer block";
}

}  // namespace

// Ogg Vorbis: whole decodes into mixer buffers, sound information, streamed
// voices through the player (stepped from the test in polling mode) on the
// manual output device, and data the decoder refuses. The Ogg files are made
// at test time by the ogg-encode tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Ogg.h"
#include "SoundTestSupport.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "support/EnvGuard.h"
#include "support/TempSaveArea.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace {

using namespace mixer;

using soundtest::EncodeOgg;

class SoundOgg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_mono = EncodeOgg(1, 22050, 22050);      // 1 s
    s_stereo = EncodeOgg(2, 44100, 11025);    // 0.25 s
    s_quad = EncodeOgg(4, 22050, 2205);
  }
  void SetUp() override {
    if (s_mono.empty()) GTEST_SKIP() << "ogg-encode is not built";
    soundtest::ResetSoundTables();
    Timing_SetClockSource(&m_clock);
    Audio_Init();
    // The manual device: time moves only with the test's clock.
    if (ALCdevice* d = Device()) d->catchUp.store(false);
    Ogg_Player().SetPolling(true);
  }
  void TearDown() override {
    soundtest::ResetSoundTables();
    Ogg_Player().SetPolling(false);
    Timing_SetClockSource(nullptr);
  }

  int32_t AddOgg(const char* name, const std::vector<uint8_t>& ogg, int32_t kind) {
    return soundtest::AddSoundData(&m_blocks, name, ogg, kind);
  }
  ALCdevice* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }
  // One frame of the game: the decoder's step, a block of output, the tick.
  void Frame(int32_t frames = 800) {
    Ogg_Player().StepAll();
    Device_Pump(Device(), frames);
    m_clock.Advance(16667);
    Audio_Tick();
  }

  static std::vector<uint8_t> s_mono, s_stereo, s_quad;
  ManualClock m_clock{1000000};
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "manual"};
  std::deque<std::vector<uint8_t>> m_blocks;
};
std::vector<uint8_t> SoundOgg::s_mono, SoundOgg::s_stereo, SoundOgg::s_quad;

TEST_F(SoundOgg, DecodeOnLoadMakesOneBufferOfTheWholeStream) {
  struct Case {
    const std::vector<uint8_t>* ogg;
    ALint channels, rate, frames;
  };
  for (const Case& c : {Case{&s_mono, 1, 22050, 22050}, Case{&s_stereo, 2, 44100, 11025}}) {
    SCOPED_TRACE(c.channels);
    const int32_t id = AddOgg("decoded.ogg", *c.ogg, kSoundKind_DecodeOnLoad);
    const AudioSound* s = Sound_Get(id);
    ASSERT_GT(s->mixerBuffer, 0);
    ALint size = 0, channels = 0, rate = 0;
    alGetBufferi(static_cast<ALuint>(s->mixerBuffer), AL_SIZE, &size);
    alGetBufferi(static_cast<ALuint>(s->mixerBuffer), AL_CHANNELS, &channels);
    alGetBufferi(static_cast<ALuint>(s->mixerBuffer), AL_FREQUENCY, &rate);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(size, c.frames * c.channels * 2);
    EXPECT_FLOAT_EQ(Sound_GetLength(id), static_cast<float>(c.frames) / static_cast<float>(c.rate));
    AudioPlayParams p;
    p.sound = id;
    EXPECT_NE(Sound_Play(p), -1);
  }
}

TEST_F(SoundOgg, DataTheDecoderRefusesMakesNoBuffer) {
  std::vector<uint8_t> cut(s_mono.begin(), s_mono.begin() + 60);
  std::vector<uint8_t> garbage(512, 0x5A);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {{"garbage", garbage, "opening ogg stream for garbage"},
                        {"cut", cut, "opening ogg stream for cut"},
                        {"empty", {}, "opening ogg stream for empty"},
                        {"quad", s_quad, "opening ogg stream for quad"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    const int32_t id = AddOgg(c.name, c.bytes, kSoundKind_DecodeOnLoad);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LE(Sound_Get(id)->mixerBuffer, 0);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    AudioPlayParams p;
    p.sound = id;
    EXPECT_EQ(Sound_Play(p), -1);
  }
}

TEST_F(SoundOgg, SoundInfoOfACompressedSound) {
  const int32_t id = AddOgg("music.ogg", s_stereo, kSoundKind_Compressed);
  EXPECT_LE(Sound_Get(id)->mixerBuffer, 0);
  EXPECT_FLOAT_EQ(Sound_GetLength(id), 0.25f);
  EXPECT_EQ(Sound_Get(id)->rate, 44100);
  EXPECT_EQ(Sound_Get(id)->channels, 2);
  EXPECT_EQ(Sound_Get(id)->totalSamples, 11025);
}

TEST_F(SoundOgg, CompressedVoicePlaysThroughThePlayerAndEnds) {
  const int32_t id = AddOgg("music.ogg", s_stereo, kSoundKind_Compressed);
  AudioPlayParams p;
  p.sound = id;
  const int32_t voice = Sound_Play(p);
  ASSERT_NE(voice, -1);
  EXPECT_TRUE(Sound_IsPlaying(voice));
  AudioVoice* v = Voice_Find(voice);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->compressed);
  Ogg_Player().StepAll();
  ALint state = 0, queued = 0;
  alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
  alGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(state, AL_PLAYING);
  EXPECT_EQ(queued, 2);
  // 11025 frames at 44.1 kHz played at 48 kHz: about 12000 device frames.
  int frames = 0;
  while (v->active && frames < 40) {
    Frame();
    ++frames;
  }
  EXPECT_FALSE(v->active);
  EXPECT_GE(frames, 12000 / 800);
  AudioPlayRecord r;
  ASSERT_TRUE(Sound_PopEndedPlay(&r));
  EXPECT_EQ(r.voiceId, voice);
  EXPECT_FALSE(r.wasStopped);
  EXPECT_FALSE(Sound_PopEndedPlay(&r));
}

// A decoder that falls behind (a busy machine) lets the source play both its
// blocks and run dry; the player then plays it on. The play is not over: no
// ended record comes until the voice is stopped, and then exactly one.
TEST_F(SoundOgg, AVoiceWhoseDecoderFallsBehindIsNotReportedEnded) {
  const int32_t id = AddOgg("music.ogg", s_mono, kSoundKind_Compressed);
  AudioPlayParams p;
  p.sound = id;
  p.loop = true;
  const int32_t voice = Sound_Play(p);
  ASSERT_NE(voice, -1);
  AudioVoice* v = Voice_Find(voice);
  ASSERT_NE(v, nullptr);
  Ogg_Player().StepAll();
  // Two 16 KiB blocks of 22.05 kHz mono: about 0.74 s, 35,700 device frames.
  for (int i = 0; i < 50; ++i) Device_Pump(Device(), 800);
  ALint state = 0;
  alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
  ASSERT_EQ(state, AL_STOPPED) << "the source ran dry";
  Audio_Tick();
  AudioPlayRecord r;
  EXPECT_FALSE(Sound_PopEndedPlay(&r)) << "ended record of voice " << r.voiceId;
  for (int i = 0; i < 10; ++i) Frame();
  alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_PLAYING);
  EXPECT_TRUE(v->active);
  EXPECT_FALSE(Sound_PopEndedPlay(&r)) << "ended record of voice " << r.voiceId;
  Sound_Stop(voice);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FALSE(v->active);
  ASSERT_TRUE(Sound_PopEndedPlay(&r));
  EXPECT_EQ(r.voiceId, voice);
  EXPECT_TRUE(r.wasStopped);
  EXPECT_FALSE(Sound_PopEndedPlay(&r));
}

TEST_F(SoundOgg, OffsetAtTheLengthEndsAtOnce) {
  const int32_t id = AddOgg("music.ogg", s_stereo, kSoundKind_Compressed);
  AudioPlayParams p;
  p.sound = id;
  p.offset = 0.25;
  const int32_t voice = Sound_Play(p);
  ASSERT_NE(voice, -1);
  AudioVoice* v = Voice_Find(voice);
  Ogg_Player().StepAll();
  EXPECT_FALSE(Ogg_Player().ChannelActive(v->sourceIndex));
  Frame();
  EXPECT_FALSE(v->active);
}

TEST_F(SoundOgg, PauseBeforeTheDecoderStartsTheVoicePaused) {
  const int32_t id = AddOgg("music.ogg", s_mono, kSoundKind_Compressed);
  AudioPlayParams p;
  p.sound = id;
  const int32_t voice = Sound_Play(p);
  Sound_Pause(voice);
  Ogg_Player().StepAll();
  EXPECT_TRUE(Sound_IsPaused(voice));
  Sound_Resume(voice);
  EXPECT_FALSE(Sound_IsPaused(voice));
}

TEST_F(SoundOgg, LoopingVoiceWrapsAtItsLoopEnd) {
  const int32_t id = AddOgg("music.ogg", s_mono, kSoundKind_Compressed);
  Sound_SetLoopStart(id, 0.25);
  Sound_SetLoopEnd(id, 0.5);
  AudioPlayParams p;
  p.sound = id;
  p.loop = true;
  const int32_t voice = Sound_Play(p);
  ASSERT_NE(voice, -1);
  // Two seconds of output: the position stays inside the loop once past it.
  float highest = 0;
  for (int i = 0; i < 120; ++i) {
    Frame();
    const float at = Sound_GetTrackPosition(voice);
    highest = std::max(highest, at);
    if (i > 40) {
      EXPECT_GE(at, 0.25f - 0.001f) << i;
      EXPECT_LT(at, 0.5f + 0.001f) << i;
    }
  }
  EXPECT_GT(highest, 0.45f);
  EXPECT_TRUE(Voice_Find(voice)->active);
  // A hard stop ends it; its position then reads 0.
  Sound_StopAll(true);
  EXPECT_EQ(Sound_GetTrackPosition(voice), 0.0f);
}

TEST_F(SoundOgg, StreamedSoundWithoutItsFileDoesNotPlay) {
  SoundEntry e;
  e.fileName = nullptr;
  e.kind = kSoundKind_Streamed;
  const int32_t id = Sound_Add(e);
  AudioPlayParams p;
  p.sound = id;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Sound_Play(p), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("COggAudio::PlaySound- could not find audio file for sound"),
            std::string::npos);
}

// A seek of a compressed voice to any value a script can pass: inside the
// sound it lands there; at or past its end (the whole float range up to
// infinity) the voice ends, as a play from there does; NaN and negatives
// start it over. The looping voice would otherwise play on.
TEST_F(SoundOgg, SeeksOverTheWholeRangeLandInsideOrEndTheVoice) {
  const int32_t id = AddOgg("music.ogg", s_mono, kSoundKind_Compressed);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float seconds;
    float landsAt;  // -1: the voice ends
  } cases[] = {{0.5f, 0.5f},   {0.0f, 0.0f},      {-1.0f, 0.0f},      {std::nanf(""), 0.0f}, {0.999f, 0.999f},
               {1.0f, -1.0f},  {2147483.0f, -1}, {2147484.0f, -1}, {3e9f, -1},             {1e30f, -1},
               {inf, -1},      {-inf, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    AudioPlayParams p;
    p.sound = id;
    p.loop = true;
    const int32_t voice = Sound_Play(p);
    ASSERT_NE(voice, -1);
    for (int i = 0; i < 3; ++i) Frame();
    Sound_SetTrackPosition(voice, c.seconds);
    Ogg_Player().StepAll();
    if (c.landsAt < 0) {
      Frame();
      EXPECT_EQ(Voice_Find(voice), nullptr) << "ended";
      continue;
    }
    ASSERT_NE(Voice_Find(voice), nullptr);
    EXPECT_NEAR(Sound_GetTrackPosition(voice), c.landsAt, 0.002);
    Sound_Stop(voice);
    for (int i = 0; i < 4; ++i) Frame();
  }
  // The same values as where a play starts, and as seeks of a voice of the
  // sound decoded whole (the mixer's own position, limited to its frames).
  const int32_t decoded = AddOgg("decoded.ogg", s_mono, kSoundKind_DecodeOnLoad);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    AudioPlayParams p;
    p.sound = id;
    p.loop = true;
    p.offset = c.seconds;
    const int32_t voice = Sound_Play(p);
    ASSERT_NE(voice, -1);
    Frame();
    if (c.landsAt < 0) {
      Frame();
      EXPECT_EQ(Voice_Find(voice), nullptr) << "ended";
    } else {
      ASSERT_NE(Voice_Find(voice), nullptr);
      Sound_Stop(voice);
    }
    p.sound = decoded;
    p.loop = false;
    p.offset = 0;
    const int32_t whole = Sound_Play(p);
    ASSERT_NE(whole, -1);
    Frame();
    Sound_SetTrackPosition(whole, c.seconds);
    if (c.landsAt >= 0) {
      EXPECT_NEAR(Sound_GetTrackPosition(whole), c.landsAt, 0.002);
    }
    for (int i = 0; i < 4; ++i) Frame();
    if (c.landsAt < 0) {
      EXPECT_FALSE(Sound_IsPlaying(whole)) << "ran out at its end";
    }
    Sound_Stop(whole);
    for (int i = 0; i < 4; ++i) Frame();
  }
}

// Voices of a group being unloaded, stolen for plays of another sound before
// their decoders' next step: a decoder still reads the group's block until
// then, so the block waits for it, though no voice plays the group's sound.
TEST_F(SoundOgg, UnloadingAGroupWaitsForTheDecodersOfStolenVoices) {
  const auto [music, layer, block] = soundtest::LoadGroupBlock(s_mono, [this] { Frame(); });
  ASSERT_TRUE(AudioGroup_IsLoaded(music));
  const int32_t other = AddOgg("other.ogg", s_stereo, kSoundKind_Compressed);
  testing::internal::CaptureStdout();
  Sound_SetChannelCount(4);
  testing::internal::GetCapturedStdout();
  AudioPlayParams p;
  p.sound = layer;
  p.priority = 1;
  p.loop = true;
  for (int i = 0; i < 4; ++i) ASSERT_NE(Sound_Play(p), -1);
  Frame();
  ASSERT_TRUE(AudioGroup_BeginUnload(music));
  p.sound = other;
  p.priority = 5;
  for (int i = 0; i < 4; ++i) ASSERT_NE(Sound_Play(p), -1) << "steals a fading voice";
  m_clock.Advance(16667);
  Audio_Tick();
  EXPECT_FALSE(AudioGroup_IsUnloaded(music)) << "a decoder still reads the group's block";
  EXPECT_EQ(AudioGroup_PopFreeBlock(), nullptr);
  Frame();
  Frame();
  EXPECT_TRUE(AudioGroup_IsUnloaded(music));
  uint8_t* freed = AudioGroup_PopFreeBlock();
  EXPECT_EQ(freed, block);
  delete[] freed;
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(Sound_IsPlaying(other));
}

TEST_F(SoundOgg, StreamedFileVoicePlaysAndSeeks) {
  // The file lies beside the program, where streamed sounds are looked for.
  TempSaveArea area("corvid-stream");
  ASSERT_FALSE(area.base.empty());
  {
    std::ofstream out(area.base + "/bundle/stream.ogg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(s_mono.data()), static_cast<std::streamsize>(s_mono.size()));
  }
  SoundEntry e;
  e.fileName = "stream.ogg";
  e.kind = kSoundKind_Streamed;
  const int32_t id = Sound_Add(e);
  EXPECT_EQ(Sound_GetType(id), 1);
  EXPECT_FLOAT_EQ(Sound_GetLength(id), 1.0f);
  AudioPlayParams p;
  p.sound = id;
  const int32_t voice = Sound_Play(p);
  ASSERT_NE(voice, -1);
  for (int i = 0; i < 6; ++i) Frame();
  const float early = Sound_GetTrackPosition(voice);
  EXPECT_GT(early, 0.05f);
  EXPECT_LT(early, 0.2f);
  Sound_SetTrackPosition(voice, 0.75f);
  Frame();
  const float later = Sound_GetTrackPosition(voice);
  EXPECT_GE(later, 0.75f);
  EXPECT_LT(later, 0.8f);
  // It runs out a quarter of a second later and ends.
  for (int i = 0; i < 40 && Voice_Find(voice); ++i) Frame();
  EXPECT_EQ(Voice_Find(voice), nullptr);
}

TEST_F(SoundOgg, BrokenCompressedDataEndsTheVoiceWithTheDecodersMessage) {
  const int32_t id = AddOgg("broken.ogg", std::vector<uint8_t>(300, 0x33), kSoundKind_Compressed);
  AudioPlayParams p;
  p.sound = id;
  const int32_t voice = Sound_Play(p);
  ASSERT_NE(voice, -1);  // the decoder finds out on its next step
  testing::internal::CaptureStdout();
  Frame();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error (thread index "), std::string::npos) << out;
  EXPECT_NE(out.find("ov_open_callbacks returned -1"), std::string::npos) << out;
  EXPECT_EQ(Voice_Find(voice), nullptr);
}

TEST_F(SoundOgg, CompressedVoicesAreStolenOnlyByCompressedSounds) {
  Sound_SetChannelCount(8);
  const int32_t music = AddOgg("music.ogg", s_mono, kSoundKind_Compressed);
  const int32_t decoded = AddOgg("hit.ogg", s_stereo, kSoundKind_DecodeOnLoad);
  AudioPlayParams p;
  p.sound = music;
  p.priority = 1;
  p.loop = true;
  for (int i = 0; i < 8; ++i) ASSERT_NE(Sound_Play(p), -1);
  AudioPlayParams hit;
  hit.sound = decoded;
  hit.priority = 100;
  EXPECT_EQ(Sound_Play(hit), -1);
  p.priority = 2;
  const int32_t stealer = Sound_Play(p);
  ASSERT_NE(stealer, -1);
  EXPECT_EQ(Voice_Table()[0]->voiceId, static_cast<uint32_t>(stealer));
}

// The decoding threads themselves (not stepped by the test): a voice starts
// on its thread, stops on request, and the threads are joined at shutdown.
TEST_F(SoundOgg, DecodingThreadStartsAndStopsAVoice) {
  Ogg_Player().SetPolling(false);
  const int32_t id = AddOgg("music.ogg", s_mono, kSoundKind_Compressed);
  AudioPlayParams p;
  p.sound = id;
  p.loop = true;
  const int32_t voice = Sound_Play(p);
  ASSERT_NE(voice, -1);
  AudioVoice* v = Voice_Find(voice);
  ALint queued = 0;
  while (!testpatience::Expired() && queued < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    alGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
  }
  EXPECT_EQ(queued, 2);
  Sound_StopAll(true);
  for (int i = 0; i < 400 && v->active; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Audio_Tick();
  }
  EXPECT_FALSE(v->active);
  ALint state = 0;
  alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_STOPPED);
}

// Requests made between two decoder steps combine: a stop followed by a new
// play on the same voice leaves only the play.
TEST_F(SoundOgg, StopThenPlayBeforeTheStepLeavesOnlyThePlay) {
  const int32_t id = AddOgg("music.ogg", s_mono, kSoundKind_Compressed);
  AudioPlayParams p;
  p.sound = id;
  const int32_t voice = Sound_Play(p);
  AudioVoice* v = Voice_Find(voice);
  ASSERT_NE(v, nullptr);
  Ogg_Player().StepAll();
  Ogg_Player().StopSound(v->sourceIndex);
  ASSERT_NE(Ogg_Player().PlaySound(Sound_Get(id), v, -1), -1);
  Ogg_Player().StepAll();
  EXPECT_TRUE(Ogg_Player().ChannelActive(v->sourceIndex));
  ALint state = 0, queued = 0;
  alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
  alGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(state, AL_PLAYING);
  EXPECT_EQ(queued, 2);
  // Played from the start again.
  EXPECT_LT(Sound_GetTrackPosition(voice), 0.01f);
}

}  // namespace

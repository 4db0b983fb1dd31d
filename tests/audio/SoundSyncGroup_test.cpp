// Sync groups on Ogg fixtures made by ogg-encode, stepped from the test (no
// group threads) on the manual output device: the checks on what may join a
// group, the track limit, commands replacing each other, saturation of the
// mixed tracks, the position and the debug text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DataFile/SoundChunks.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Ogg.h"
#include "SoundTestSupport.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "support/EnvGuard.h"
#include "support/TestPrograms.h"
#include "support/TestPatience.h"

namespace {

using namespace mixer;

// A 440 Hz tone at `amplitude`.
std::vector<uint8_t> EncodeTone(int channels, int rate, int frames, double amplitude) {
  // The tool takes frequency and amplitude as one string, so 0.5 becomes "440 0.500000". The
  // result is empty when the encoder is missing or fails, which SetUp takes as the reason to skip.
  return soundtest::EncodeOgg(channels, rate, frames, "440 " + std::to_string(amplitude));
}

// The members are built before SetUp runs and destroyed after TearDown, so the audio device
// setting is in place when Audio_Init reads it, and the clock outlives its use as the clock
// source.
class SyncGroups : public ::testing::Test {
 protected:
  // Encoding starts an outside process, so it is done once for the suite and the tests share the
  // bytes without changing them. The loud tone lasts 48000 / 48000 = 1 s, the mono one 9600 /
  // 48000 = 0.2 s.
  static void SetUpTestSuite() {
    s_loud = EncodeTone(2, 48000, 48000, 1.0);
    s_mono = EncodeTone(1, 48000, 9600, 0.5);
    s_slow = EncodeTone(2, 44100, 9600, 0.5);
  }
  void SetUp() override {
    // The skip leaves SetUp here and the test body does not run, but TearDown still does, so
    // TearDown must cope with audio that was never started.
    if (s_loud.empty()) GTEST_SKIP() << "ogg-encode is not built";
    soundtest::ResetSoundTables();
    Timing_SetClockSource(&m_clock);
    // Set before any group is created, so that the groups of these tests are stepped by
    // SyncGroups_StepAll in Frame.
    SyncGroup_SetPolling(true);
    Audio_Init();
    if (ALCdevice* d = Device()) d->catchUp.store(false);
  }
  void TearDown() override {
    // Audio is shut down first, while the clock and polling mode it ran with are still in place.
    // The clock source must be cleared before the fixture goes, as it points at m_clock.
    soundtest::ResetSoundTables();
    SyncGroup_SetPolling(false);
    Timing_SetClockSource(nullptr);
  }

  int32_t AddOgg(const char* name, const std::vector<uint8_t>& ogg, int32_t kind = kSoundKind_Compressed,
                 int32_t group = 0) {
    // The sound keeps a bare pointer into the block added to m_blocks. The bytes need not be Ogg:
    // AddWav passes a WAV image with its own kind.
    return soundtest::AddSoundData(&m_blocks, name, ogg, kind, group);
  }
  int32_t AddWav() {
    const std::vector<uint8_t> wav = buildWavImage(std::vector<int16_t>(480, 100), 1, 48000);
    return AddOgg("tone.wav", wav, kSoundKind_Wav);
  }
  ALCdevice* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }
  // Returns the text and hands the play's index back through `result`. Captures of stdout cannot
  // nest, so it must not be called while another one is open.
  std::string Printed(int32_t* result, int32_t group, int32_t sound) {
    testing::internal::CaptureStdout();
    *result = TGAL_SyncGroupPlay(group, sound);
    return testing::internal::GetCapturedStdout();
  }
  // One frame: the groups' passes, a block of output, the tick.
  const int16_t* Frame(int32_t frames = 800) {
    // The passes come first, so commands posted since the last frame take effect in the block
    // pumped next. 800 frames at 48 kHz last 16.667 ms, which matches the clock's step; other
    // frame counts still advance the clock by 16667.
    SyncGroups_StepAll();
    EXPECT_EQ(Device_Pump(Device(), frames), frames);
    m_clock.Advance(16667);
    Audio_Tick();
    // The samples are interleaved stereo, so 800 frames are 1600 values. They belong to the device
    // and hold only until it writes its next block.
    return static_cast<const int16_t*>(Device_Output(Device()));
  }

  static std::vector<uint8_t> s_loud, s_mono, s_slow;
  ManualClock m_clock{1000000};
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "manual"};
  // A deque, because adding at its end does not move the blocks that earlier sounds point into.
  std::deque<std::vector<uint8_t>> m_blocks;
};
std::vector<uint8_t> SyncGroups::s_loud, SyncGroups::s_mono, SyncGroups::s_slow;

TEST_F(SyncGroups, ThirtyTwoTracksWithOneHundredTwentyEightVoices) {
  const int32_t music = AddOgg("music.ogg", s_mono);
  const int32_t group = TGAL_SyncGroupCreate(false);
  // The same sound may join again and again, each time as a new track: indexes 0 to 31 are given,
  // and the 33rd play is refused.
  for (int32_t i = 0; i < 32; ++i) ASSERT_EQ(TGAL_SyncGroupPlay(group, music), i);
  int32_t result = 0;
  EXPECT_EQ(Printed(&result, group, music), "Warning: Audio sync groups cannot contain more than 32 tracks.\n");
  EXPECT_EQ(result, -1);
}

// Destroyed groups' indexes are given again lowest first, whatever order they
// went in, then the table grows; a new start begins at 0.
TEST_F(SyncGroups, NewGroupsTakeTheLowestFreeIndex) {
  for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(TGAL_SyncGroupCreate(false), i);
  for (int32_t index : {4, 1, 5}) SyncGroup_Destroy(index);
  // Were 1 listed as free twice, the creates below would give 1, 1, 4, 5 and not 1, 4, 5, 6.
  SyncGroup_Destroy(1);  // twice: given once
  for (int32_t expected : {1, 4, 5, 6}) EXPECT_EQ(TGAL_SyncGroupCreate(false), expected);
  // Seven groups, 0 to 6, are still alive here; shutting down has to drop them for the numbering
  // to restart.
  Audio_Quit();
  Audio_Init();
  EXPECT_EQ(TGAL_SyncGroupCreate(false), 0);
  EXPECT_EQ(TGAL_SyncGroupCreate(false), 1);
}

TEST_F(SyncGroups, WhatMayNotJoinAGroup) {
  // Each fixture differs from stereo.ogg in one property: this one has its rate but one channel,
  // slow.ogg has its two channels but another rate. Each refusal can thus have only one cause.
  const int32_t mono = AddOgg("mono.ogg", s_mono);
  const int32_t stereo = AddOgg("stereo.ogg", s_loud);
  const int32_t slow = AddOgg("slow.ogg", s_slow);
  const int32_t decoded = AddOgg("hit.ogg", s_mono, kSoundKind_DecodeOnLoad);
  const int32_t wav = AddWav();
  // Takes index 0, so that "later" becomes group 1, the number in the expected message.
  AudioGroup_Create("default");
  const int32_t unloadedGroup = AudioGroup_Create("later");
  const int32_t unloaded = AddOgg("later.ogg", s_mono, kSoundKind_Compressed, unloadedGroup);
  const int32_t group = TGAL_SyncGroupCreate(true);
  // The first track sets the format, 2 channels at 48000 Hz, that later sounds are compared with.
  ASSERT_EQ(TGAL_SyncGroupPlay(group, stereo), 0);
  struct Case {
    int32_t sound;
    std::vector<std::string> printed;
  } cases[] = {
      {12345, {"Error: no sound exists for soundid 12345\n"}},
      {wav, {"Error: cannot play uncompressed sounds in a sync group\n"}},
      {decoded, {"Error: cannot play uncompressed sounds in a sync group\n"}},
      {unloaded, {"later: Audio Group 1 is not loaded\n"}},
      {slow, {"differing sample rates", "sample rate of 48000Hz", "asset slow has a sample rate of 44100Hz"}},
      {mono, {"differing channel formats", "uses assets with 2 channel(s)", "asset mono has 1 channel(s)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sound);
    int32_t result = 0;
    const std::string out = Printed(&result, group, c.sound);
    EXPECT_EQ(result, -1);
    for (const std::string& part : c.printed) EXPECT_NE(out.find(part), std::string::npos) << out;
  }
  int32_t result = 0;
  Printed(&result, 99, stereo);
  EXPECT_EQ(result, -1) << "no such group";
}

TEST_F(SyncGroups, CommandsReplaceEachOtherBetweenPasses) {
  const int32_t music = AddOgg("music.ogg", s_loud);
  const int32_t empty = TGAL_SyncGroupCreate(false);
  SyncGroup_Start(empty);
  Frame();
  EXPECT_FALSE(SyncGroup_IsPlaying(empty)) << "no tracks: start posts nothing";
  EXPECT_EQ(SyncGroup_GetTrackPos(empty), -1.0) << "no track, no position";

  const int32_t group = TGAL_SyncGroupCreate(false);
  ASSERT_EQ(TGAL_SyncGroupPlay(group, music), 0);
  SyncGroup_Start(group);
  EXPECT_FALSE(SyncGroup_IsPlaying(group)) << "the group's pass carries it out";
  Frame();
  EXPECT_TRUE(SyncGroup_IsPlaying(group));
  // No Frame comes between these two calls, so the next pass finds the resume in place of the
  // pause.
  SyncGroup_Pause(group);
  SyncGroup_Resume(group);
  Frame();
  EXPECT_FALSE(SyncGroup_IsPaused(group)) << "only the resume ran";
  EXPECT_TRUE(SyncGroup_IsPlaying(group));
  SyncGroup_Pause(group);
  Frame();
  EXPECT_TRUE(SyncGroup_IsPaused(group));
  EXPECT_TRUE(SyncGroup_IsPlaying(group)) << "paused counts as playing";
  SyncGroup_Stop(group);
  Frame();
  EXPECT_FALSE(SyncGroup_IsPlaying(group));
  SyncGroup_Destroy(group);
  EXPECT_FALSE(SyncGroup_IsPlaying(group));
}

TEST_F(SyncGroups, TwoFullScaleTracksSaturateAtPlusAndMinus32767) {
  const int32_t music = AddOgg("music.ogg", s_loud);
  const int32_t group = TGAL_SyncGroupCreate(false);
  ASSERT_EQ(TGAL_SyncGroupPlay(group, music), 0);
  // Both tracks play the same tone from the same start, so their peaks line up and add up to about
  // twice full scale, which must be clamped, not wrapped.
  ASSERT_EQ(TGAL_SyncGroupPlay(group, music), 1);
  SyncGroup_Start(group);
  int32_t high = 0, low = 0;
  for (int i = 0; i < 20; ++i) {
    const int16_t* out = Frame();
    ASSERT_NE(out, nullptr);
    // A 440 Hz period is about 109 frames, so each block of 800 holds several peaks of both signs.
    for (int k = 0; k < 1600; ++k) {
      high = std::max<int32_t>(high, out[k]);
      low = std::min<int32_t>(low, out[k]);
    }
  }
  EXPECT_EQ(high, 32767);
  EXPECT_EQ(low, -32767);
}

TEST_F(SyncGroups, PositionAdvancesWithTheOutput) {
  const int32_t music = AddOgg("music.ogg", s_loud);
  const int32_t group = TGAL_SyncGroupCreate(false);
  EXPECT_EQ(SyncGroup_GetTrackPos(group), -1.0);
  ASSERT_EQ(TGAL_SyncGroupPlay(group, music), 0);
  SyncGroup_Start(group);
  // 480 frames at 48 kHz are 0.01 s, and ten such blocks 0.1 s. The clock moves about 0.167 s
  // meanwhile, so the position has to follow the output, not the clock.
  Frame(480);
  const double first = SyncGroup_GetTrackPos(group);
  EXPECT_NEAR(first, 0.01, 0.002);
  for (int i = 0; i < 9; ++i) Frame(480);
  EXPECT_NEAR(SyncGroup_GetTrackPos(group), 0.1, 0.002);
}

TEST_F(SyncGroups, DebugTextNamesTheGroupAndItsTracks) {
  const int32_t music = AddOgg("music.ogg", s_loud);
  const int32_t group = TGAL_SyncGroupCreate(false);
  std::vector<SyncGroupDebugLine> lines = SyncGroup_DebugLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Audio Sync Count 1");
  ASSERT_EQ(TGAL_SyncGroupPlay(group, music), 0);
  SyncGroup_SetDebugGroup(group);
  lines = SyncGroup_DebugLines();
  // Choosing a debug group adds a line for its buffers and one for its single track. The "1
  // channels" of the first line counts tracks, the "2 channels" of the last is the sound's format.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Audio Sync Count 1 Debug 0, 1 channels, 0 fails");
  EXPECT_EQ(lines[1].text, "0 buffers queued");
  EXPECT_EQ(lines[2].y, 156);
  EXPECT_EQ(lines[2].colour, 0xff00ffffu) << "the source has not started";
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the line open.
  EXPECT_EQ(lines[2].text.rfind("Channel 0 : music.ogg : 0 bytes 2 channels 48000 hz", 0), 0u) << lines[2].text;
}

// An audio group unloaded while a sync group plays one of its sounds: the
// group's block is freed only once the track has let it go, which it does at
// its group's next pass whatever commands came since; the group's other
// tracks play on.
TEST_F(SyncGroups, UnloadingAnAudioGroupWaitsForItsTracks) {
  const auto [music, layer, block] = soundtest::LoadGroupBlock(s_loud, [this] { Frame(); });
  ASSERT_TRUE(AudioGroup_IsLoaded(music));
  // This sound is in group 0 and its data is held by the fixture, so unloading `music` does not
  // touch it.
  const int32_t base = AddOgg("base.ogg", s_loud);
  const int32_t group = TGAL_SyncGroupCreate(true);
  ASSERT_EQ(TGAL_SyncGroupPlay(group, layer), 0);
  ASSERT_EQ(TGAL_SyncGroupPlay(group, base), 1);
  SyncGroup_Start(group);
  for (int i = 0; i < 3; ++i) Frame();
  ASSERT_TRUE(SyncGroup_IsPlaying(group));

  ASSERT_TRUE(AudioGroup_BeginUnload(music));
  SyncGroup_Resume(group);  // a later command changes nothing
  // Clock and tick are moved by hand because Frame would also run the group's pass, which lets the
  // track go.
  m_clock.Advance(16667);
  Audio_Tick();
  EXPECT_FALSE(AudioGroup_IsUnloaded(music)) << "a track still decodes the group's block";
  EXPECT_EQ(AudioGroup_PopFreeBlock(), nullptr);
  Frame();
  EXPECT_TRUE(AudioGroup_IsUnloaded(music));
  // A popped block belongs to the caller, who frees it with delete[] to match the new[] in
  // LoadGroupBlock.
  uint8_t* freed = AudioGroup_PopFreeBlock();
  EXPECT_EQ(freed, block);
  delete[] freed;
  // The group plays on with its other track, which is heard.
  int32_t loudest = 0;
  for (int i = 0; i < 10; ++i) {
    const int16_t* out = Frame();
    ASSERT_NE(out, nullptr);
    for (int k = 0; k < 1600; ++k) loudest = std::max<int32_t>(loudest, std::abs(out[k]));
  }
  EXPECT_TRUE(SyncGroup_IsPlaying(group));
  EXPECT_GT(loudest, 10000);
  // Started again, the unloaded track cannot open: the group fails and goes.
  SyncGroup_Stop(group);
  Frame();
  SyncGroup_Start(group);
  testing::internal::CaptureStdout();
  Frame();
  Frame();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to open stream file!"), std::string::npos);
  EXPECT_FALSE(SyncGroup_IsPlaying(group));
}

// With its own thread: the group starts, plays and is destroyed while playing.
TEST_F(SyncGroups, GroupThreadCarriesOutTheCommands) {
  // Must come before the group is created, so that it gets its own thread.
  SyncGroup_SetPolling(false);
  const int32_t music = AddOgg("music.ogg", s_loud);
  const int32_t group = TGAL_SyncGroupCreate(true);
  ASSERT_EQ(TGAL_SyncGroupPlay(group, music), 0);
  SyncGroup_Start(group);
  while (!testpatience::Expired() && !SyncGroup_IsPlaying(group)) usleep(5000);
  // The wait also ends when patience runs out, so the state is checked again.
  EXPECT_TRUE(SyncGroup_IsPlaying(group));
  // Only the device is pumped: Frame would step the groups from the test as well as from their
  // thread.
  for (int i = 0; i < 5; ++i) Device_Pump(Device(), 800);
  SyncGroup_Destroy(group);
  EXPECT_FALSE(SyncGroup_IsPlaying(group));
}

}  // namespace

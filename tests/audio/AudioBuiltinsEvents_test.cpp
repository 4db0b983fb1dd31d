// The audio interface over the sound system on the manual output device:
// group files loaded through audio_group_load and their 'H' events, ended
// voices and their 'P' events, and the checks a group file must pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "DataFile/SoundChunks.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"
#include "SoundTestSupport.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

namespace {

using audiotest::MapText;
using audiotest::PostedEvent;
using audiotest::RegisterAudioOnce;
using audiotest::TakePostedEvents;
using builtintest::Call;
using builtintest::CallResult;
using builtintest::Value;

// Audio started on the manual device with groups "default" and "sfx"; the
// sfx group has two sounds whose data its group file brings.
class AudioInterfaceEvents : public testing::Test {
 protected:
  // The failure table below names groups by the literals 0, 1 and 2, so the order of the three
  // AudioGroup_Create calls matters: default, then sfx, then empty.
  void SetUp() override {
    RegisterAudioOnce();
    g_NoAudio = false;
    soundtest::ResetSoundTables();
    Timing_SetClockSource(&m_clock);
    AudioGroup_Create("default");
    m_sfx = AudioGroup_Create("sfx");
    m_empty = AudioGroup_Create("empty");
    // Each dataIndex matches a position in GoodGroupFile: boom.wav takes the 960-sample wave at 0,
    // bang.wav the 480-sample one at 1.
    for (int32_t i = 0; i < 2; ++i) {
      SoundEntry e;
      e.fileName = i == 0 ? "boom.wav" : "bang.wav";
      e.audioGroup = m_sfx;
      e.dataIndex = i;
      m_sounds.push_back(Sound_Add(e));
    }
    SoundEntry music;
    music.kind = kSoundKind_Streamed;
    music.fileName = "music.ogg";
    m_music = Sound_Add(music);
    Audio_InitInterface();
    ASSERT_TRUE(Audio_IsInitialised());
    // The device is reached through the current context, so this has to come after
    // Audio_InitInterface.
    if (mixer::ALCdevice* d = mixer::alcGetContextsDevice(mixer::alcGetCurrentContext())) d->catchUp.store(false);
    // Drops whatever start-up posted, so that the first event a test sees comes from its own
    // calls.
    TakePostedEvents();
  }
  // The clock source points at a member of this fixture, so it must be cleared before the fixture
  // is destroyed.
  void TearDown() override {
    soundtest::ResetSoundTables();
    Timing_SetClockSource(nullptr);
    TakePostedEvents();
  }

  // Group 1 becomes bundle/audiogroup1.dat under the temporary area. An earlier file of the same
  // group is overwritten, and the stream closes on return, so a load that follows reads complete
  // bytes.
  void WriteGroupFile(int32_t group, const std::vector<uint8_t>& bytes) {
    std::ofstream out(m_area.base + "/bundle/audiogroup" + std::to_string(group) + ".dat", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> GoodGroupFile() {
    return buildAudioGroupFile({buildWavImage(std::vector<int16_t>(960, 1000), 1, 48000),
                                buildWavImage(std::vector<int16_t>(480, 1000), 1, 48000)});
  }
  // Frame steps until an event comes (or, in a failing test, the test
  // program's deadline).
  std::vector<PostedEvent> UpdateUntilEvent() {
    // The manual clock moves only when stepped, while the short sleep gives real time to anything
    // running outside it. Running out of patience returns an empty list, so the caller's size
    // check fails instead of the test hanging.
    while (!testpatience::Expired()) {
      m_clock.Advance(16000);
      Audio_Update();
      if (AsyncRequest_Count() > 0) return TakePostedEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

  TempSaveArea m_area{"corvid-audio-interface"};
  ManualClock m_clock{1000000};
  // Members are built before SetUp runs, so the variable is already set when the audio interface
  // starts.
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "manual"};
  int32_t m_sfx = -1;
  int32_t m_empty = -1;
  std::vector<int32_t> m_sounds;
  int32_t m_music = -1;
};

TEST_F(AudioInterfaceEvents, GroupFileLoadsOnceAndPostsOneGroupEvent) {
  WriteGroupFile(m_sfx, GoodGroupFile());
  const CallResult load = Call("audio_group_load", {m_sfx});
  ASSERT_EQ(load.result.Kind(), VALUE_BOOL);
  EXPECT_EQ(load.result.Number(), 1.0) << load.errors;
  // The load call only answers that loading was accepted; the event arrives through later
  // Audio_Update steps.
  const std::vector<PostedEvent> events = UpdateUntilEvent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 'H');
  EXPECT_EQ(events[0].map, (MapText{{"type", "audiogroup_load"}, {"group_id", std::to_string(m_sfx)}}));
  EXPECT_EQ(Call("audio_group_load_progress", {m_sfx}).result.Number(), 100.0);
  const CallResult assets = Call("audio_group_get_assets", {m_sfx});
  ASSERT_EQ(assets.result.Kind(), VALUE_ARRAY);
  ASSERT_EQ(assets.result.Raw()->pRefArray->Length(), 2);
  EXPECT_EQ(RValue_GetKind(assets.result.Raw()->pRefArray->ElementAt(1)), VALUE_INT32);
  EXPECT_EQ(assets.result.Raw()->pRefArray->ElementAt(1)->v32, m_sounds[1]);

  // Loading it again is refused on the debug console; no second event.
  const builtintest::CallOutcome again = builtintest::CallWithConsoles("audio_group_load", {m_sfx});
  EXPECT_EQ(again.result.Number(), 0.0);
  EXPECT_NE(again.console.find("audio_group_load() -> Group 'sfx' is not unloaded"), std::string::npos) << again.console;
  // A single step is used here because UpdateUntilEvent would wait for the whole deadline when no
  // event is expected.
  m_clock.Advance(16000);
  Audio_Update();
  EXPECT_TRUE(TakePostedEvents().empty());
}

TEST_F(AudioInterfaceEvents, GroupFilesThatCannotLoadAnswerFalseAndPostNothing) {
  // Byte 8 starts the chunk id. The id prints as a little-endian number, so changing its first
  // letter from A (41) to X (58) turns 4f445541 into 4f445558.
  std::vector<uint8_t> wrongId = GoodGroupFile();
  wrongId[8] = 'X';
  // Bytes 12 to 15 hold the chunk size; the id before them stays intact, so the message shows the
  // good id with size 00000000.
  std::vector<uint8_t> emptyChunk = GoodGroupFile();
  emptyChunk[12] = emptyChunk[13] = emptyChunk[14] = emptyChunk[15] = 0;
  // At 22 bytes the chunk id and size survive, but only six bytes of the chunk's contents do, far
  // fewer than the size promises.
  std::vector<uint8_t> cut = GoodGroupFile();
  cut.resize(22);
  const struct {
    const char* what;
    int32_t group;
    std::optional<std::vector<uint8_t>> file;  // none: no file
    const char* printed;  // "": nothing printed
  } cases[] = {
      {"default group", 0, std::nullopt, ""},
      {"no such group", 9, std::nullopt, ""},
      {"missing file", 1, std::nullopt, "Failed to load audiogroup1.dat\n"},
      {"not AUDO", 1, wrongId, "Format error loading audiogroup1.dat, id=4f445558"},
      {"chunk size 0", 1, emptyChunk, "Format error loading audiogroup1.dat, id=4f445541, size=00000000"},
      {"list past the end", 1, cut, "audiogroup1.dat"},
      {"group without sounds", 2, GoodGroupFile(), "no sounds"},
  };
  // The rows share one directory and must stay in this order: "missing file" works only while no
  // row has yet written a file for group 1.
  for (const auto& c : cases) {
    if (c.file) WriteGroupFile(c.group, *c.file);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Audio_GroupLoad(c.group)) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    // An empty expectation demands complete silence, whereas a text only has to appear somewhere
    // in the output.
    if (*c.printed) {
      EXPECT_NE(out.find(c.printed), std::string::npos) << c.what << ": " << out;
    } else {
      EXPECT_EQ(out, "") << c.what;
    }
    if (c.group != 0) {
      EXPECT_FALSE(AudioGroup_IsLoaded(c.group)) << c.what;
    }
  }
  m_clock.Advance(16000);
  Audio_Update();
  EXPECT_TRUE(TakePostedEvents().empty());
  // The group is still unloaded and loads once its file is right.
  WriteGroupFile(m_sfx, GoodGroupFile());
  EXPECT_TRUE(Audio_GroupLoad(m_sfx));
}

TEST_F(AudioInterfaceEvents, EndedVoicesPostTheirPlaybackEvents) {
  WriteGroupFile(m_sfx, GoodGroupFile());
  ASSERT_TRUE(Audio_GroupLoad(m_sfx));
  // Waiting here also consumes the group's 'H' event, leaving the 'P' event alone in the list
  // checked later.
  ASSERT_EQ(UpdateUntilEvent().size(), 1u);
  // The sound is 960 samples at 48000 a second, 20 ms long. Looping keeps it from ending by
  // itself, so the stop call is what ends it and was_stopped must be 1.
  const CallResult looped = Call("audio_play_sound", {m_sounds[0], 5, Value::Bool(true), 0.5});
  ASSERT_EQ(looped.errors, "");
  const int32_t voice = static_cast<int32_t>(looped.result.Number());
  ASSERT_GE(voice, kFirstVoiceId);
  EXPECT_NEAR(Call("audio_sound_get_gain", {voice}).result.Number(), 0.5, 1e-6);
  Call("audio_stop_sound", {voice});
  const std::vector<PostedEvent> events = UpdateUntilEvent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 'P');
  EXPECT_EQ(events[0].map, (MapText{{"sound_id", std::to_string(voice)},
                                    {"asset_id", std::to_string(m_sounds[0])},
                                    {"was_stopped", "1"}}));
}

// A streamed sound's file is looked for until it has been found once.
TEST_F(AudioInterfaceEvents, StreamedSoundFileIsCheckedUntilFound) {
  const std::string missing = "Failed to find streamed sound with path";
  const std::string file = m_area.base + "/bundle/music.ogg";
  // The second attempt shows that a failed search is not remembered: the same error is raised
  // again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const CallResult r = Call("audio_play_sound", {m_music, 5, 0});
    EXPECT_NE(r.errors.find(missing), std::string::npos) << attempt << ": " << r.errors;
    EXPECT_NE(r.errors.find("music.ogg"), std::string::npos) << r.errors;
  }
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // play. Its contents don't matter, since only the missing-file error is tested.
  std::ofstream(file, std::ios::binary) << "not really Ogg";
  testing::internal::CaptureStdout();  // the sound system's own complaints
  EXPECT_EQ(Call("audio_play_sound", {m_music, 5, 0}).errors.find(missing), std::string::npos);
  // With the file gone again, a repeated search would bring the error back; its absence shows that
  // the first success was remembered.
  std::remove(file.c_str());
  EXPECT_EQ(Call("audio_play_sound", {m_music, 5, 0}).errors.find(missing), std::string::npos);
  testing::internal::GetCapturedStdout();
}

}  // namespace

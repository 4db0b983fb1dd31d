// What plays can lose its data while it plays: every owner of sound data
// (a voice of a group's sound, a sync group, a stream, a buffer sound, a play
// queue, a voice on an emitter) × every way its data goes (its audio group
// unloaded, its script buffer deleted or resized, its file cut short,
// overwritten with garbage, replaced by a named pipe or deleted, the sound
// freed, the game's end) × every moment (before the play, mid-play, paused,
// stopped). After each change the game plays on for some frames and does what
// a game does next (plays it again, asks its length and position, seeks it);
// then a new sound still plays. The sanitizers report any read of freed
// memory; a watcher reports any open of the pipe, which would wait for good.
// Decoding is stepped from the test (polling), on the manual output device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "Buffer/Buffer_Manager.h"
#include "DataFile/SoundChunks.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Ogg.h"
#include "SoundTestSupport.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"
#include "functions/BuiltinFixture.h"

namespace sound_owners_test {
namespace {

using namespace mixer;

enum class Owner { kCompressedVoice, kWavVoice, kEmitterVoice, kSyncGroup, kStreamVoice, kStreamSync, kBufferVoice, kQueue };
enum class Way { kGroupUnloaded, kBufferDeleted, kBufferResized, kTruncated, kGarbage, kPipe, kDeleted, kFreed, kGameEnd };
enum class Moment { kBeforePlay, kMidPlay, kPaused, kStopped };

const char* Name(Owner o) {
  switch (o) {
    case Owner::kCompressedVoice: return "compressed voice";
    case Owner::kWavVoice: return "wav voice";
    case Owner::kEmitterVoice: return "emitter voice";
    case Owner::kSyncGroup: return "sync group";
    case Owner::kStreamVoice: return "stream voice";
    case Owner::kStreamSync: return "stream in a sync group";
    case Owner::kBufferVoice: return "buffer sound voice";
    case Owner::kQueue: return "play queue";
  }
  return "";
}
const char* Name(Way w) {
  switch (w) {
    case Way::kGroupUnloaded: return "group unloaded";
    case Way::kBufferDeleted: return "buffer deleted";
    case Way::kBufferResized: return "buffer resized";
    case Way::kTruncated: return "file cut short";
    case Way::kGarbage: return "file overwritten with garbage";
    case Way::kPipe: return "file replaced by a pipe";
    case Way::kDeleted: return "file deleted";
    case Way::kFreed: return "freed";
    case Way::kGameEnd: return "game end";
  }
  return "";
}
const char* Name(Moment m) {
  switch (m) {
    case Moment::kBeforePlay: return "before play";
    case Moment::kMidPlay: return "mid-play";
    case Moment::kPaused: return "paused";
    case Moment::kStopped: return "stopped";
  }
  return "";
}

// The ways each owner's data can go.
std::vector<Way> WaysOf(Owner o) {
  switch (o) {
    case Owner::kCompressedVoice:
    case Owner::kWavVoice:
    case Owner::kSyncGroup: return {Way::kGroupUnloaded, Way::kGameEnd};
    case Owner::kEmitterVoice: return {Way::kGroupUnloaded, Way::kFreed, Way::kGameEnd};
    case Owner::kStreamVoice:
    case Owner::kStreamSync:
      return {Way::kTruncated, Way::kGarbage, Way::kPipe, Way::kDeleted, Way::kFreed, Way::kGameEnd};
    case Owner::kBufferVoice:
    case Owner::kQueue: return {Way::kBufferDeleted, Way::kBufferResized, Way::kFreed, Way::kGameEnd};
  }
  return {};
}

// Reports whether anything opened the pipe for reading: a non-blocking open
// for writing succeeds only while a reader has it open (and lets a reader that
// waits in its open go on, so a fault shows as a failure, not a hang).
class PipeWatcher {
 public:
  explicit PipeWatcher(std::string path) : m_path(std::move(path)), m_thread([this] { Run(); }) {}
  ~PipeWatcher() {
    m_stop.store(true);
    m_thread.join();
  }
  bool Opened() const { return m_opened.load(); }

 private:
  void Run() {
    while (!m_stop.load()) {
      const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) m_opened.store(true);
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::string m_path;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_opened{false};
  std::thread m_thread;
};

class SoundOwners : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Half a second of 22.05 kHz mono: short to decode, long enough to be
    // mid-play after a few frames (the plays loop).
    s_ogg = soundtest::EncodeOgg(1, 22050, 11025);
  }
  void SetUp() override {
    if (s_ogg.empty()) GTEST_SKIP() << "ogg-encode is not built";
    g_NoAudio = false;
    char folder[] = "/tmp/corvid_owners_XXXXXX";
    const char* made = mkdtemp(folder);
    ASSERT_NE(made, nullptr);
    m_folder = made;
    Timing_SetClockSource(&m_clock);
    Ogg_Player().SetPolling(true);
    SyncGroup_SetPolling(true);
  }
  void TearDown() override {
    soundtest::ResetSoundTables();
    audiotest::TakePostedEvents();
    for (int32_t b : m_buffers)
      if (BufferManager_Get(b)) BufferManager_Delete(b);
    Ogg_Player().SetPolling(false);
    SyncGroup_SetPolling(false);
    Timing_SetClockSource(nullptr);
    if (!m_folder.empty()) std::system(("rm -rf '" + m_folder + "'").c_str());
  }

  ALCdevice* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }

  // A fresh sound system with group 1 loaded: a compressed sound and a WAV
  // sound whose data lie in the group's block, a WAV in group 0 to check the
  // game goes on, and the stream's file.
  void Start() {
    soundtest::ResetSoundTables();
    audiotest::TakePostedEvents();
    Audio_Init();
    if (ALCdevice* d = Device()) d->catchUp.store(false);
    AudioGroup_Create("audiogroup_default");
    AudioGroup_Create("music");
    m_tone = AddGroupZeroWav();
    const std::vector<uint8_t> wav = buildWavImage(std::vector<int16_t>(4800, 12000), 1, 48000);
    // The group's block, freed with delete[] by the frame after the unload.
    const size_t bytes = 8 + s_ogg.size() + wav.size();
    auto* block = new uint8_t[bytes];
    const uint32_t oggLength = static_cast<uint32_t>(s_ogg.size()), wavLength = static_cast<uint32_t>(wav.size());
    std::memcpy(block, &oggLength, 4);
    std::memcpy(block + 4, s_ogg.data(), s_ogg.size());
    std::memcpy(block + 4 + s_ogg.size(), &wavLength, 4);
    std::memcpy(block + 8 + s_ogg.size(), wav.data(), wav.size());
    m_compressed = AddSound("music.ogg", kSoundKind_Compressed, 1, 0);
    m_wav = AddSound("hit.wav", kSoundKind_Wav, 1, 1);
    Sound_AttachData(1, 0, block);
    Sound_AttachData(1, 1, block + 4 + s_ogg.size());
    ASSERT_TRUE(AudioGroup_BeginLoad(1, block));
    while (!AudioGroup_IsLoaded(1) && !testpatience::Expired()) Frame();
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    m_path = m_folder + "/stream.ogg";
    WriteFile(m_path, s_ogg);
  }

  int32_t AddSound(const char* name, int32_t kind, int32_t group, int32_t dataIndex) {
    SoundEntry e;
    e.fileName = name;
    e.kind = kind;
    e.audioGroup = group;
    e.dataIndex = dataIndex;
    return Sound_Add(e);
  }
  int32_t AddGroupZeroWav() {
    return soundtest::AddSoundData(&m_blocks, "tone.wav", buildWavImage(std::vector<int16_t>(4800, 9000), 1, 48000),
                                   kSoundKind_Wav);
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    ::unlink(path.c_str());  // a pipe an earlier case left
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  int32_t Buffer(int32_t samples) {
    const int32_t index = BufferManager_CreateBuffer(samples * 2, eBuffer_Fixed, 1);
    IBuffer* b = BufferManager_Get(index);
    for (int32_t i = 0; i < samples; ++i) reinterpret_cast<int16_t*>(b->GetData())[i] = 7000;
    b->m_UsedSize = samples * 2;
    m_buffers.push_back(index);
    return index;
  }

  // One frame of the game: decoders and sync groups step, a block of output,
  // the audio update with its events.
  void Frame() {
    Ogg_Player().StepAll();
    SyncGroups_StepAll();
    Device_Pump(Device(), 800);
    m_clock.Advance(16667);
    Audio_Update();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  int32_t PlayLooping(int32_t sound, int32_t emitter = -1) {
    AudioPlayParams p;
    p.sound = sound;
    p.priority = 5;
    p.loop = true;
    if (emitter >= 0) {
      p.play_mode = 2;
      p.emitter = emitter;
    }
    return Sound_Play(p);
  }

  // The owner under test and what it plays.
  struct Made {
    int32_t sound = -1;
    int32_t voice = -1;
    int32_t sync = -1;
    int32_t buffer = -1;
    int32_t emitter = -1;
  };

  Made Make(Owner o) {
    Made m;
    switch (o) {
      case Owner::kCompressedVoice: m.sound = m_compressed; break;
      case Owner::kWavVoice: m.sound = m_wav; break;
      case Owner::kEmitterVoice:
        m.sound = m_wav;
        m.emitter = Emitter_Create();
        break;
      case Owner::kSyncGroup:
      case Owner::kStreamSync:
        m.sound = o == Owner::kSyncGroup ? m_compressed : SoundStream_Create(m_path.c_str());
        m.sync = TGAL_SyncGroupCreate(true);
        EXPECT_EQ(TGAL_SyncGroupPlay(m.sync, m.sound), 0);
        break;
      case Owner::kStreamVoice: m.sound = SoundStream_Create(m_path.c_str()); break;
      case Owner::kBufferVoice:
        m.buffer = Buffer(4800);
        m.sound = Audio_BufferSoundCreate(m.buffer, 4, 48000, 0, 9600, 0);
        break;
      case Owner::kQueue:
        m.buffer = Buffer(4800);
        m.sound = Audio_QueueCreate(4, 48000, 0);
        for (int i = 0; i < 3; ++i) EXPECT_NE(Audio_QueueSound(m.sound, m.buffer, 2000 * i, 2000), -1);
        break;
    }
    EXPECT_NE(m.sound, -1);
    return m;
  }

  // What a game does with the owner: play it (or start it, or queue more).
  void Play(Owner o, Made* m) {
    if (m->sync >= 0) {
      if (o == Owner::kStreamSync || o == Owner::kSyncGroup) TGAL_SyncGroupPlay(m->sync, m->sound);
      SyncGroup_Start(m->sync);
      return;
    }
    if (o == Owner::kQueue && BufferManager_Get(m->buffer)) Audio_QueueSound(m->sound, m->buffer, 0, 2000);
    m->voice = PlayLooping(m->sound, m->emitter);
  }
  void Pause(const Made& m) {
    if (m.sync >= 0) SyncGroup_Pause(m.sync);
    else Sound_Pause(m.voice);
  }
  void Stop(const Made& m) {
    if (m.sync >= 0) SyncGroup_Stop(m.sync);
    else Sound_Stop(m.voice);
  }
  // The questions a game asks of a sound and its play, and a seek.
  void Ask(const Made& m) {
    for (int32_t id : {m.sound, m.voice}) {
      if (id < 0) continue;
      Audio_SoundLength(id);
      Sound_GetTrackPosition(id);
      Sound_SetTrackPosition(id, 0.1f);
    }
    if (m.sync >= 0) SyncGroup_GetTrackPos(m.sync);
  }

  void TakeAway(Owner o, Way w, Made* m) {
    switch (w) {
      case Way::kGroupUnloaded: EXPECT_TRUE(AudioGroup_BeginUnload(1)); break;
      case Way::kBufferDeleted: BufferManager_Delete(m->buffer); break;
      case Way::kBufferResized: BufferManager_Get(m->buffer)->Resize(16); break;
      case Way::kTruncated: ASSERT_EQ(::truncate(m_path.c_str(), 64), 0); break;
      case Way::kGarbage: {
        // In place: a decoder that has the file open reads the garbage.
        FILE* f = std::fopen(m_path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> garbage(s_ogg.size());
        for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
        std::fwrite(garbage.data(), 1, garbage.size(), f);
        std::fclose(f);
        break;
      }
      case Way::kPipe:
        ASSERT_EQ(::unlink(m_path.c_str()), 0);
        ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
        break;
      case Way::kDeleted: ASSERT_EQ(::unlink(m_path.c_str()), 0); break;
      case Way::kFreed:
        if (o == Owner::kEmitterVoice) Audio_EmitterFree(m->emitter);
        else if (o == Owner::kBufferVoice) Audio_BufferSoundFree(m->sound);
        else if (o == Owner::kQueue) Audio_QueueFree(m->sound);
        else Audio_StreamDestroy(m->sound);
        break;
      case Way::kGameEnd: Audio_Quit(); break;
    }
  }

  // A new play of a sound of group 0 is heard.
  void ExpectTheGameGoesOn() {
    if (!Audio_IsInitialised()) Start();
    const int32_t tone = m_tone;
    AudioPlayParams p;
    p.sound = tone;
    p.priority = 100;
    ASSERT_NE(Sound_Play(p), -1);
    ASSERT_EQ(Device_Pump(Device(), 480), 480);
    const auto* out = static_cast<const int16_t*>(Device_Output(Device()));
    ASSERT_NE(out, nullptr);
    bool heard = false;
    for (int i = 0; i < 960; ++i) heard = heard || out[i] != 0;
    EXPECT_TRUE(heard);
  }

  void RunCase(Owner o, Way w, Moment when) {
    Start();
    if (HasFatalFailure()) return;
    PipeWatcher watcher(m_path);
    Made m = Make(o);
    if (when != Moment::kBeforePlay) {
      Play(o, &m);
      Frames(3);
      if (when == Moment::kPaused) Pause(m);
      if (when == Moment::kStopped) Stop(m);
      Frames(2);
    }
    TakeAway(o, w, &m);
    if (Audio_IsInitialised()) {
      // Under the sanitizers, the fewest frames that reach the same paths:
      // the change's tick and steps, then the new play's and the resume's.
      const int settle = testpatience::ShortRuns() ? 2 : 4;
      Frames(2);
      Play(o, &m);
      Ask(m);
      Frames(settle);
      if (m.sync >= 0) SyncGroup_Resume(m.sync);
      else Sound_Resume(m.voice);
      Frames(settle);
    }
    EXPECT_FALSE(watcher.Opened()) << "the pipe was opened";
    ExpectTheGameGoesOn();
  }

  static std::vector<uint8_t> s_ogg;
  ManualClock m_clock{1000000};
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "manual"};
  std::deque<std::vector<uint8_t>> m_blocks;
  std::vector<int32_t> m_buffers;
  std::string m_folder, m_path;
  int32_t m_tone = -1, m_compressed = -1, m_wav = -1;
};
std::vector<uint8_t> SoundOwners::s_ogg;

TEST_F(SoundOwners, EveryOwnerLosesItsDataAtEveryMoment) {
  const Owner owners[] = {Owner::kCompressedVoice, Owner::kWavVoice,    Owner::kEmitterVoice, Owner::kSyncGroup,
                          Owner::kStreamVoice,     Owner::kStreamSync,  Owner::kBufferVoice,  Owner::kQueue};
  const Moment moments[] = {Moment::kBeforePlay, Moment::kMidPlay, Moment::kPaused, Moment::kStopped};
  int cases = 0;
  for (Owner o : owners)
    for (Way w : WaysOf(o))
      for (Moment when : moments) {
        SCOPED_TRACE(std::string(Name(o)) + ", " + Name(w) + ", " + Name(when));
        CaptureConsoles quiet;
        testing::internal::CaptureStdout();
        RunCase(o, w, when);
        testing::internal::GetCapturedStdout();
        ++cases;
        if (HasFatalFailure()) return;
      }
  EXPECT_EQ(cases, 4 * (2 * 3 + 3 + 6 * 2 + 4 * 2));
}

// The built-ins a game calls on a stream whose file became a named pipe
// after the stream was made: each comes back at once, the length unknown, the
// sync group that takes it fails to open it, and the pipe is never opened.
TEST_F(SoundOwners, BuiltInsOnAStreamWhoseFileBecameAPipeComeBackAtOnce) {
  audiotest::RegisterAudioOnce();
  TempSaveArea area("corvid-owners");
  ASSERT_FALSE(area.base.empty());
  const std::string path = area.base + "/bundle/music.ogg";
  WriteFile(path, s_ogg);
  Audio_Init();
  using builtintest::Call;
  const builtintest::Value stream = Call("audio_create_stream", {"music.ogg"}).result;
  ASSERT_EQ(RValue_GetKind(stream.Raw()), VALUE_REF);
  ASSERT_GE(RValue_RefIndex(stream.Raw()), 300000);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  PipeWatcher watcher(path);
  testing::internal::CaptureStdout();
  const double length = Call("audio_sound_length", {stream}).result.Number();
  const builtintest::Value group = Call("audio_create_sync_group", {builtintest::Value::Bool(true)}).result;
  const double track = Call("audio_play_in_sync_group", {group, stream}).result.Number();
  testing::internal::GetCapturedStdout();
  EXPECT_LE(length, 0.0);
  // Its rate unknown, the stream joins the empty group; started, the group
  // cannot open it and ends.
  EXPECT_EQ(track, 0.0);
  Call("audio_start_sync_group", {group});
  testing::internal::CaptureStdout();
  Frames(2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to open stream file!"), std::string::npos);
  EXPECT_EQ(Call("audio_sync_group_is_playing", {group}).result.Number(), 0.0);
  EXPECT_FALSE(watcher.Opened());
}

}  // namespace
}  // namespace sound_owners_test

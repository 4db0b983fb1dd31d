// Sounds made at run time on the manual output device: buffer sounds and the
// checks their arguments pass, play queues and their 'J' events, streams,
// and recording from the manual capture device and from SDL's disk driver
// with the 'I' events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioIn/AudioIn.h"
#include "AudioTestSupport.h"
#include "Buffer/Buffer_Manager.h"
#include "Network/Network_Main.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"
#include "SoundTestSupport.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"
#include "support/TestPatience.h"

namespace {

using audiotest::MapText;
using audiotest::PostedEvent;
using audiotest::TakePostedEvents;
using namespace mixer;

// Each test starts from empty sound tables and a freshly initialised engine, so the first ids are
// known: 100000 for buffer sounds, 200000 for queues and 300000 for streams. Time moves through
// Tick and output is pulled through Heard, which makes the order of blocks and events repeatable.
class RunTimeSounds : public testing::Test {
 protected:
  void SetUp() override {
    g_NoAudio = false;
    soundtest::ResetSoundTables();
    Timing_SetClockSource(&m_clock);
    Audio_Init();
    ASSERT_TRUE(Audio_IsInitialised());
    if (ALCdevice* d = Device()) d->catchUp.store(false);
    // Events left from before the test would be counted among its own, so they are thrown away.
    TakePostedEvents();
  }
  void TearDown() override {
    // The sounds go before the buffers, since a buffer sound keeps a hold on the buffer it plays
    // from.
    soundtest::ResetSoundTables();
    for (int32_t b : m_buffers) BufferManager_Delete(b);
    Timing_SetClockSource(nullptr);
    TakePostedEvents();
    AudioIn_ManualSetDevices({});
  }

  ALCdevice* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }
  // A fixed (or other kind) buffer holding the samples, all of them used.
  int32_t Buffer(const std::vector<int16_t>& samples, int32_t kind = eBuffer_Fixed) {
    const int32_t bytes = static_cast<int32_t>(samples.size() * 2);
    const int32_t index = BufferManager_CreateBuffer(bytes, kind, 1);
    IBuffer* b = BufferManager_Get(index);
    if (bytes > 0) std::memcpy(b->GetData(), samples.data(), static_cast<size_t>(bytes));
    b->m_UsedSize = bytes;
    m_buffers.push_back(index);
    return index;
  }
  // The left sample of the last frame of a block.
  int32_t Heard(int32_t frames = 480) {
    EXPECT_EQ(Device_Pump(Device(), frames), frames);
    const auto* out = static_cast<const int16_t*>(Device_Output(Device()));
    return out ? out[(frames - 1) * 2] : -1;
  }
  // One game frame: the clock moves first so that the update sees the new time. Finished queue
  // blocks show up as events after this, not after Heard alone.
  void Tick() {
    m_clock.Advance(16000);
    Audio_Update();
  }
  int32_t Play(int32_t sound) {
    AudioPlayParams p;
    p.sound = sound;
    p.priority = 5;
    return Sound_Play(p);
  }

  ManualClock m_clock{1000000};
  // Members are constructed before SetUp runs, so the variable is already in place when Audio_Init
  // is called.
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "manual"};
  std::vector<int32_t> m_buffers;
};

TEST_F(RunTimeSounds, BufferSoundArgumentsAreCheckedInOrder) {
  const int32_t full = Buffer(std::vector<int16_t>(100, 1000));
  const int32_t empty = Buffer({});
  const int32_t grow = Buffer({}, eBuffer_Grow);
  // Some rows break two rules at once and so fix the order of the checks: the grow buffer is also
  // empty but is refused for its kind, and the empty buffer is also too short but is refused as
  // empty. The full buffer has 200 bytes, so offset 2 with length 198 just fits and length 199
  // does not. Both ends of the rate range, 8000 and 48000, are accepted.
  struct Case {
    int32_t buffer, format, rate, offset, length, channels;
    const char* error;  // null: accepted
  } cases[] = {
      {999, 4, 48000, 0, 200, 0, "invalid buffer id: 999"},
      {grow, 4, 48000, 0, 200, 0, "unsupported buffer type (buffer_grow)"},
      {empty, 4, 48000, 0, 200, 0, "is empty"},
      {full, 2, 48000, 0, 200, 0, "unsupported format"},
      {full, 4, 7999, 0, 200, 0, "unsupported sample rate"},
      {full, 4, 48001, 0, 200, 0, "unsupported sample rate"},
      {full, 4, 8000, 0, 200, 0, nullptr},
      {full, 4, 48000, 0, 200, 0, nullptr},
      {full, 4, 48000, -2, 200, 0, "offset cannot be a negative value"},
      {full, 4, 48000, 2, 198, 0, nullptr},
      {full, 4, 48000, 2, 199, 0, "not enough data in buffer to create sound with offset 2 length 199"},
      {full, 4, 48000, 0, 200, -1, "channels should be audio_mono, audio_stereo, or audio_3d"},
      {full, 4, 48000, 0, 0, 0, "length must be greater than zero"},
      {full, 1, 22050, 0, 200, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.buffer << " rate " << c.rate << " offset " << c.offset
                                    << " length " << c.length << " channels " << c.channels);
    CaptureConsoles capture;
    const int32_t id = Audio_BufferSoundCreate(c.buffer, c.format, c.rate, c.offset, c.length, c.channels);
    if (c.error) {
      EXPECT_EQ(id, -1);
      EXPECT_NE(capture.text.find(c.error), std::string::npos) << capture.text;
    } else {
      EXPECT_GE(id, 100000) << capture.text;
      // An accepted sound is freed at once so that no hold on the shared buffer is carried into
      // the next case.
      EXPECT_TRUE(Audio_BufferSoundFree(id));
    }
  }
}

TEST_F(RunTimeSounds, PartFrameIsRefusedAndLeavesNoEntry) {
  const int32_t b = Buffer(std::vector<int16_t>(4, 1000));
  testing::internal::CaptureStdout();
  // Three bytes lie within the 8-byte buffer, so the range check passes, but they make one and a
  // half 16-bit samples and the creation fails later, after a table slot was made.
  EXPECT_EQ(Audio_BufferSoundCreate(b, 4, 48000, 0, 3, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("can't create buffer from this data"), std::string::npos);
  // The slot stays in the table but is empty, and the buffer's hold has been given back, so the
  // failure leaves nothing that could be played or that pins the buffer.
  EXPECT_EQ(Sound_Table(1).size(), 1u);
  EXPECT_EQ(Sound_Table(1)[0], nullptr);
  EXPECT_EQ(BufferManager_Get(b)->m_RefCount.load(), 0);
}

TEST_F(RunTimeSounds, BufferSoundPlaysInPlaceAndHoldsItsBuffer) {
  const int32_t b = Buffer(std::vector<int16_t>(48000, 16384));
  const int32_t id = Audio_BufferSoundCreate(b, 4, 48000, 0, 96000, 0);
  ASSERT_EQ(id, 100000);
  // 96000 bytes are 48000 mono 16-bit samples, which at 48000 Hz last one second.
  EXPECT_FLOAT_EQ(Sound_GetLength(id), 1.0f);
  IBuffer* buffer = BufferManager_Get(b);
  EXPECT_EQ(buffer->m_RefCount.load(), 1);
  const int32_t voice = Play(id);
  ASSERT_NE(voice, -1);
  // A mono sound reaches the left output scaled by the square root of one half: 16384 * 0.7071 is
  // about 11585, and the 8192 written below gives about 5793.
  EXPECT_NEAR(Heard(), 11585, 1);
  // The mixer reads the bytes where they are: a write shows in the output.
  std::vector<int16_t> quieter(48000, 8192);
  std::memcpy(buffer->GetData(), quieter.data(), 96000);
  EXPECT_NEAR(Heard(), 5793, 1);
  // Moving them is refused while the sound exists.
  {
    CaptureConsoles capture;
    // A refused resize returns the size the buffer still has; the same call returns the new size,
    // 10, once the sound is freed.
    EXPECT_EQ(buffer->Resize(10), 96000);
    EXPECT_EQ(buffer->GetSize(), 96000);
    EXPECT_NE(capture.text.find("can't be resized while a sound plays from it"), std::string::npos);
  }
  // Freeing it stops the voice at once and lets the buffer go.
  EXPECT_TRUE(Audio_BufferSoundFree(id));
  EXPECT_FALSE(Sound_IsPlaying(voice));
  EXPECT_EQ(Heard(), 0);
  EXPECT_EQ(buffer->m_RefCount.load(), 0);
  EXPECT_EQ(buffer->Resize(10), 10);
  // The id was given up by the first free, so a second one reports failure instead of releasing
  // the buffer twice.
  EXPECT_FALSE(Audio_BufferSoundFree(id));
}

TEST_F(RunTimeSounds, DeletingTheBufferWaitsForItsSound) {
  const int32_t b = Buffer(std::vector<int16_t>(480, 16384));
  const int32_t id = Audio_BufferSoundCreate(b, 4, 48000, 0, 960, 0);
  ASSERT_NE(id, -1);
  // Deleting takes the id away at once, but the sound's hold keeps the memory until the sound
  // itself is freed.
  BufferManager_Delete(b);
  EXPECT_EQ(BufferManager_Get(b), nullptr);
  ASSERT_NE(Play(id), -1);
  // Half of the 480 frames are pumped, so the voice is still in the middle of the samples when it
  // is measured.
  EXPECT_NEAR(Heard(240), 11585, 1) << "the bytes are still there";
  EXPECT_TRUE(Audio_BufferSoundFree(id));
}

TEST_F(RunTimeSounds, QueuedBlocksReportInOrderAndTheRestOnFree) {
  const int32_t queue = Audio_QueueCreate(4, 48000, 0);
  ASSERT_EQ(queue, 200000);
  std::vector<int32_t> blocks;
  int32_t voice = -1;
  for (int i = 0; i < 4; ++i) {
    blocks.push_back(Buffer(std::vector<int16_t>(480, static_cast<int16_t>(1000 * (i + 1)))));
    voice = Audio_QueueSound(queue, blocks.back(), 0, 960);
    ASSERT_NE(voice, -1);
  }
  ASSERT_NE(Play(queue), -1);
  EXPECT_EQ(Play(queue), -1) << "one instance of a queue";
  std::vector<PostedEvent> events;
  // Each round pumps 480 frames, exactly one block of 960 bytes, so three rounds finish blocks 0
  // to 2 and leave the fourth in the queue.
  for (int i = 0; i < 3; ++i) {
    Heard(480);
    Tick();
    for (PostedEvent& e : TakePostedEvents()) events.push_back(e);
  }
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].kind, 'J');
    EXPECT_EQ(events[i].map, (MapText{{"queue_id", "200000"},
                                      {"buffer_id", std::to_string(blocks[i])},
                                      {"queue_shutdown", "0"}}));
    // A block's hold on its buffer ends by the time its event can be read, so a script may reuse
    // or delete the buffer in its handler.
    EXPECT_EQ(BufferManager_Get(blocks[i])->m_RefCount.load(), 0);
  }
  EXPECT_EQ(BufferManager_Get(blocks[3])->m_RefCount.load(), 1);
  EXPECT_TRUE(Audio_QueueFree(queue));
  // The unfinished block is reported by the free itself, with no Tick between, and queue_shutdown
  // tells it apart from a block that played.
  events = TakePostedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].map, (MapText{{"queue_id", "200000"},
                                    {"buffer_id", std::to_string(blocks[3])},
                                    {"queue_shutdown", "1"}}));
  EXPECT_EQ(BufferManager_Get(blocks[3])->m_RefCount.load(), 0);
  EXPECT_FALSE(Audio_QueueFree(queue));
}

// Queues of many sizes, their blocks' buffer sounds taking slots that freed
// buffer sounds left between them: every block is reported once, in order,
// with its own buffer, whether it played or was still queued at the free.
TEST_F(RunTimeSounds, EveryBlockOfAQueueReportsItsOwnBufferAtEverySize) {
  const int32_t spare = Buffer(std::vector<int16_t>(8, 1));
  for (int32_t n : {1, 2, 3, 17, 1000}) {
    SCOPED_TRACE(n);
    const int32_t queue = Audio_QueueCreate(4, 48000, 0);
    std::vector<int32_t> blocks;
    std::vector<int32_t> gaps;
    for (int32_t i = 0; i < n; ++i) {
      // Every third block, a buffer sound made and freed just before leaves
      // a free slot below the end of the table.
      if (i % 3 == 2) Audio_BufferSoundFree(Audio_BufferSoundCreate(spare, 4, 48000, 0, 16, 0));
      // These sounds stay alive while the queue is filled and are freed before it plays, so the
      // blocks' own sounds end up with empty slots between them.
      if (i % 5 == 4) gaps.push_back(Audio_BufferSoundCreate(spare, 4, 48000, 0, 16, 0));
      // Only the first 40 blocks get new buffers; later ones reuse them, so block 45 plays the
      // buffer of block 5. Each holds 48 samples, which is the 96 bytes queued.
      blocks.push_back(i < 40 ? Buffer(std::vector<int16_t>(48, static_cast<int16_t>(i + 1))) : blocks[i % 40]);
      ASSERT_NE(Audio_QueueSound(queue, blocks.back(), 0, 96), -1);
    }
    for (int32_t gap : gaps) EXPECT_TRUE(Audio_BufferSoundFree(gap));
    ASSERT_NE(Play(queue), -1);
    // A block of 96 bytes is 48 frames, so a queue of 17 pumps 96 * 5 / 2 = 240 frames.
    Heard(96 * std::min(n, 5) / 2);  // about half of the first blocks play
    Tick();
    std::vector<PostedEvent> events = TakePostedEvents();
    // The number of finished blocks is measured rather than assumed, so the flag check below holds
    // wherever playback stopped.
    const size_t played = events.size();
    EXPECT_TRUE(Audio_QueueFree(queue));
    // No Tick comes between the free and this read, so the blocks left over must fit into one
    // frame's share of releases. A larger size in the list above could break the count.
    for (PostedEvent& e : TakePostedEvents()) events.push_back(e);
    ASSERT_EQ(events.size(), static_cast<size_t>(n));
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].map["buffer_id"], std::to_string(blocks[i])) << i;
      EXPECT_EQ(events[i].map["queue_shutdown"], i < played ? "0" : "1") << i;
    }
    EXPECT_EQ(Sound_CountAll(), 0) << "every buffer sound freed";
  }
}

// Freed queues of every size up to a few frames' share: each frame lets go of
// at most its share of the blocks (the free's own frame included), in order,
// each with its own buffer, whose hold goes with its event; the queue's id is
// not taken again until its last block has gone.
TEST_F(RunTimeSounds, AFreedQueueLetsGoOfItsBlocksAFramesShareAtATime) {
  constexpr int32_t K = kQueueReleasesPerFrame;
  const int32_t buffers[3] = {Buffer(std::vector<int16_t>(48, 1)), Buffer(std::vector<int16_t>(48, 2)),
                              Buffer(std::vector<int16_t>(48, 3))};
  // Blocks 0 to m - 1 that play buffers[k].
  auto using_ = [](int64_t m, int32_t k) { return m > k ? (m - k + 2) / 3 : 0; };
  // A short run keeps K + 1, the smallest size that needs a second frame. The full list also
  // covers both sides of K and a queue that spreads over three frames.
  const std::vector<int32_t> sizes = testpatience::ShortRuns() ? std::vector<int32_t>{1, K + 1}
                                                                : std::vector<int32_t>{1, 2, K - 1, K, K + 1, 2 * K + 5};
  for (int32_t n : sizes) {
    SCOPED_TRACE(n);
    const int32_t queue = Audio_QueueCreate(4, 48000, 0);
    ASSERT_EQ(queue, 200000) << "the last queue gave its id back";
    for (int32_t i = 0; i < n; ++i) ASSERT_NE(Audio_QueueSound(queue, buffers[i % 3], 0, 96), -1);
    // A new frame begins here with its whole share of releases unspent. The queue was never
    // played, so no block may be reported yet.
    Tick();
    ASSERT_TRUE(TakePostedEvents().empty());
    EXPECT_TRUE(Audio_QueueFree(queue));
    int64_t released = 0;
    int32_t frames = 1;
    // The released count runs on across frames, so it gives both the block expected next and,
    // modulo 3, its buffer. It must agree with the reference counts, the sounds still alive and
    // the queue code's own count after each frame.
    for (;;) {
      const std::vector<PostedEvent> events = TakePostedEvents();
      EXPECT_LE(events.size(), static_cast<size_t>(K));
      for (const PostedEvent& e : events) {
        ASSERT_EQ(e.map, (MapText{{"queue_id", "200000"},
                                  {"buffer_id", std::to_string(buffers[released % 3])},
                                  {"queue_shutdown", "1"}}))
            << released;
        ++released;
      }
      // Blocks take the three buffers in turn, and using_ rounds up: of 5 blocks, buffer 0 has (5
      // - 0 + 2) / 3 = 2, buffer 1 has 2 and buffer 2 has 1. Blocks queued less blocks released
      // gives the holds that remain.
      for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(BufferManager_Get(buffers[k])->m_RefCount.load(), using_(n, k) - using_(released, k)) << k;
      EXPECT_EQ(Sound_CountAll(), n - released);
      EXPECT_EQ(SoundQueue_CountReleasing(), n - released);
      // A frame without events also ends the loop, so a stalled release fails the count below
      // instead of running for ever.
      if (released >= n || events.empty()) break;
      // This is reached only when blocks remain after the free's own frame. The new queue must
      // then get the next id, and freeing it while empty must add no event to those checked in the
      // next round.
      if (frames == 1) {
        const int32_t other = Audio_QueueCreate(4, 48000, 0);
        EXPECT_EQ(other, 200001) << "the freed queue's id is still held";
        EXPECT_TRUE(Audio_QueueFree(other));
      }
      Tick();
      ++frames;
    }
    EXPECT_EQ(released, n);
    // This is n / K rounded up: K blocks take one frame and K + 1 take two.
    EXPECT_EQ(frames, (n + K - 1) / K);
  }
}

// Two queues freed in one frame share its share; a block whose buffer sound the
// script freed meanwhile is reported without a buffer; the game's end lets go
// of what is left at once.
TEST_F(RunTimeSounds, FreedQueuesShareAFrameAndTheGameEndLetsGoOfTheRest) {
  constexpr int32_t K = kQueueReleasesPerFrame;
  const int32_t buffer = Buffer(std::vector<int16_t>(48, 1));
  const int32_t queues[2] = {Audio_QueueCreate(4, 48000, 0), Audio_QueueCreate(4, 48000, 0)};
  // With an even K the two queues hold K + 2 blocks together, so one frame's share leaves two. An
  // odd K would leave one, and the counts below would need changing.
  for (int32_t queue : queues)
    for (int32_t i = 0; i < K / 2 + 1; ++i) ASSERT_NE(Audio_QueueSound(queue, buffer, 0, 96), -1);
  Tick();
  EXPECT_TRUE(Audio_QueueFree(queues[0]));
  EXPECT_TRUE(Audio_QueueFree(queues[1]));
  EXPECT_EQ(TakePostedEvents().size(), static_cast<size_t>(K));
  EXPECT_EQ(SoundQueue_CountReleasing(), 2);
  // The second queue's blocks took the buffer sound slots after the first's.
  EXPECT_TRUE(Audio_BufferSoundFree(100000 + K));
  Tick();
  std::vector<PostedEvent> events = TakePostedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].map, (MapText{{"queue_id", std::to_string(queues[1])},
                                    {"buffer_id", "-1"},
                                    {"queue_shutdown", "1"}}));
  EXPECT_EQ(events[1].map["buffer_id"], std::to_string(buffer));
  EXPECT_EQ(BufferManager_Get(buffer)->m_RefCount.load(), 0);

  const int32_t queue = Audio_QueueCreate(4, 48000, 0);
  EXPECT_EQ(queue, 200000);
  // Two blocks more than the share are queued, so that two still hold the buffer when the engine
  // is shut down.
  for (int32_t i = 0; i < K + 2; ++i) ASSERT_NE(Audio_QueueSound(queue, buffer, 0, 96), -1);
  Tick();
  EXPECT_TRUE(Audio_QueueFree(queue));
  EXPECT_EQ(BufferManager_Get(buffer)->m_RefCount.load(), 2);
  Audio_Quit();
  EXPECT_EQ(BufferManager_Get(buffer)->m_RefCount.load(), 0);
  EXPECT_EQ(Sound_CountAll(), 0);
  EXPECT_EQ(SoundQueue_CountReleasing(), 0);
  Audio_Init();
  // Ids start from the bottom again, which shows that the shutdown left no queue or buffer sound
  // slot taken.
  EXPECT_EQ(Audio_QueueCreate(4, 48000, 0), 200000);
  EXPECT_EQ(Audio_BufferSoundCreate(buffer, 4, 48000, 0, 96, 0), 100000);
}

TEST_F(RunTimeSounds, QueueArgumentsAreChecked) {
  struct Case {
    int32_t format, rate, channels;
    const char* error;
  } cases[] = {
      {4, 48000, 3, "channels should be"},
      {4, 48000, -1, "channels should be"},
      {4, 7999, 0, "unsupported sample rate"},
      {2, 48000, 0, "unsupported format"},
  };
  for (const Case& c : cases) {
    CaptureConsoles capture;
    EXPECT_EQ(Audio_QueueCreate(c.format, c.rate, c.channels), -1);
    EXPECT_NE(capture.text.find(c.error), std::string::npos) << capture.text;
  }
  const int32_t b = Buffer(std::vector<int16_t>(10, 0));
  testing::internal::CaptureStdout();
  // The queue id is looked up before the data is checked, and the refusal goes to standard output,
  // where the whole line is compared.
  EXPECT_EQ(Audio_QueueSound(299, b, 0, 4), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "audio_queue_buffer_sound: Invalid queue id: 299\n");
  const int32_t queue = Audio_QueueCreate(4, 48000, 0);
  CaptureConsoles capture;
  // Ten samples are 20 bytes, so a length of 21 is one byte too many.
  EXPECT_EQ(Audio_QueueSound(queue, b, 0, 21), -1);
  EXPECT_NE(capture.text.find("not enough data in buffer to queue sound with offset 0 and length 21"),
            std::string::npos);
}

// Ids a script may pass from anywhere in the integer range, the bottom
// (2^31 wraps there) included: none names a buffer sound, queue or stream.
TEST_F(RunTimeSounds, IdsAtTheEndsOfTheRangeNameNoSound) {
  // One real queue is alive throughout, so an id that wrapped round onto a valid slot could free
  // it; the free at the end must still succeed.
  const int32_t queue = Audio_QueueCreate(4, 48000, 0);
  ASSERT_GE(queue, 0);
  // Taking an id base away from INT32_MIN leaves the 32-bit range and would wrap to a large
  // positive number. The values 99999 and 199999 lie just below the buffer sound and queue bases.
  for (int32_t id : {INT32_MIN, INT32_MIN + 5, INT32_MAX, -1, 0, 99999, 199999}) {
    SCOPED_TRACE(id);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Audio_BufferSoundFree(id));
    EXPECT_FALSE(Audio_QueueFree(id));
    EXPECT_EQ(Audio_StreamDestroy(id), -1);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(Audio_QueueFree(queue));
}

TEST_F(RunTimeSounds, StreamsAreDestroyedOnceAndFreedWhenSilent) {
  // SoundStream_Create gives an id without needing the file to exist; Audio_StreamCreate, called
  // at the end, is the one that refuses a missing file.
  const int32_t stream = SoundStream_Create("/nowhere/music.ogg");
  ASSERT_EQ(stream, 300000);
  EXPECT_NE(Sound_Get(stream), nullptr);
  EXPECT_EQ(Audio_StreamDestroy(stream), 1);
  // The id stops naming a sound at once, while the table entry is only required to be gone after
  // the next update.
  EXPECT_EQ(Sound_Get(stream), nullptr);
  EXPECT_EQ(Audio_StreamDestroy(stream), -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Audio_StreamDestroy(5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "audio_destroy_stream : Invalid stream id: 5\n");
  Tick();
  EXPECT_EQ(Sound_Table(3)[0], nullptr) << "no voice plays it: freed";
  CaptureConsoles capture;
  EXPECT_EQ(Audio_StreamCreate("no-such-file.ogg"), -1);
  EXPECT_NE(capture.text.find("audio_create_stream: could not find file 'no-such-file.ogg'"), std::string::npos);
}

// Recording from the manual capture device.
class Recording : public RunTimeSounds {
 protected:
  // Set while the fixture is constructed, so it is in place before SetUp starts the audio.
  testsupport::EnvGuard m_in{"CORVID_AUDIO_IN", "manual"};

  struct Captured {
    int32_t slot;
    std::vector<int16_t> samples;
  };
  // Posts the recordings and reads each event's buffer before it goes.
  std::vector<Captured> PostAndRead() {
    // Each record's callback is run here by hand. It fills in a map whose ids lead to the buffer,
    // and the samples are copied out because the buffer does not outlast the event. The map is
    // destroyed here after use.
    Audio_PostRecordings();
    std::vector<Captured> out;
    for (int32_t i = 0; i < AsyncRequest_Count(); ++i) {
      HTTP_REQ_CONTEXT* record = AsyncRequest_At(i);
      int32_t map = -1;
      EXPECT_EQ(record->m_resultCallback(record, record->m_pPayload, &map), 'I');
      MapText m = audiotest::MapContents(map);
      IBuffer* b = BufferManager_Get(std::stoi(m["buffer_id"]));
      Captured c{std::stoi(m["channel_index"]), {}};
      if (b) {
        EXPECT_EQ(std::stoi(m["data_len"]), b->GetUsedSize());
        const auto* p = reinterpret_cast<const int16_t*>(b->GetData());
        c.samples.assign(p, p + b->GetUsedSize() / 2);
      }
      DsMap_Destroy(map);
      out.push_back(c);
    }
    // The records stay in the request list until they are taken, and without this the next call
    // would read them a second time.
    TakePostedEvents();
    return out;
  }
};

TEST_F(Recording, CapturedSamplesArriveAsOneEventPerSlot) {
  AudioIn_ManualSetDevices({"mic A", "mic B"});
  EXPECT_EQ(Audio_GetRecorderCount(), 2);
  const int32_t info = Audio_GetRecorderInfo(1);
  ASSERT_GE(info, 0);
  EXPECT_EQ(audiotest::MapContents(info), (MapText{{"name", "mic B"},
                                                   {"index", "1"},
                                                   {"data_format", "4"},
                                                   {"sample_rate", "16000"},
                                                   {"channels", "0"}}));
  DsMap_Destroy(info);
  EXPECT_EQ(Audio_GetRecorderInfo(2), -1);
  ASSERT_EQ(Audio_StartRecording(0), 0);
  ASSERT_EQ(Audio_StartRecording(1), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Audio_StartRecording(1), -1);
  EXPECT_EQ(Audio_StopRecording(7), -1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("audio_start_recording: device 1 already recording\n"), std::string::npos);
  EXPECT_NE(printed.find("audio_stop_recording : recorder 7 is not currently recording\n"), std::string::npos);

  const std::vector<int16_t> a = {1, 2, 3, -4};
  const std::vector<int16_t> b = {7, 8};
  // Feeding returns 1 while the named device is being recorded and 0 once its recording has
  // stopped.
  EXPECT_EQ(AudioIn_ManualFeed("mic A", a.data(), 4), 1);
  EXPECT_EQ(AudioIn_ManualFeed("mic B", b.data(), 2), 1);
  // The list loses "mic A": slot 1 now lies past the device count and is
  // still read.
  AudioIn_ManualSetDevices({"mic B"});
  EXPECT_EQ(Audio_GetRecorderCount(), 1);
  std::vector<Captured> got = PostAndRead();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].slot, 0);
  EXPECT_EQ(got[0].samples, a);
  EXPECT_EQ(got[1].slot, 1);
  EXPECT_EQ(got[1].samples, b);
  EXPECT_TRUE(PostAndRead().empty()) << "nothing waiting, no event";

  EXPECT_EQ(Audio_StopRecording(0), 0);
  EXPECT_EQ(AudioIn_ManualFeed("mic A", a.data(), 4), 0);
  EXPECT_EQ(Audio_StartRecording(5), -1);
}

TEST_F(Recording, TheRingKeepsTwoSecondsAndDropsTheRest) {
  AudioIn_ManualSetDevices({"mic"});
  ASSERT_EQ(Audio_StartRecording(0), 0);
  std::vector<int16_t> second(16000);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(i);
  for (int i = 0; i < 3; ++i) AudioIn_ManualFeed("mic", second.data(), 16000);
  // One slot of the ring stays free.
  EXPECT_EQ(Recorder_AvailableBytes(0), 2 * 31999);
  std::vector<Captured> got = PostAndRead();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].samples.size(), 31999u);
  // Of the 48000 samples fed, the earliest are kept and the later ones dropped: sample 16000
  // starts the second pass of the ramp at 0, and the last one kept is 31998 - 16000 = 15998.
  EXPECT_EQ(got[0].samples[16000], 0);
  EXPECT_EQ(got[0].samples[31998], 15998);
}

// Through SDL's disk driver: the capture "device" reads a raw 16 kHz file.
TEST_F(RunTimeSounds, RecordingThroughSdlsDiskDriverGivesTheFile) {
  const std::string file = testing::TempDir() + "corvid-capture.raw";
  std::vector<int16_t> samples(4000);
  // As 37 and 20000 share no factor, the pattern repeats only after 20000 samples. All 4000 values
  // differ, so a lost, doubled or swapped block would show in the comparison.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  }
  // These must be set before the first recorder call below, since SDL picks its driver and input
  // file from the environment when capture is opened.
  testsupport::EnvGuard in{"CORVID_AUDIO_IN", "sdl"};
  testsupport::EnvGuard driver{"SDL_AUDIODRIVER", "disk"};
  testsupport::EnvGuard input{"SDL_DISKAUDIOFILEIN", file.c_str()};
  testsupport::EnvGuard delay{"SDL_DISKAUDIODELAY", "1"};
  ASSERT_GE(Audio_GetRecorderCount(), 1);
  ASSERT_EQ(Audio_StartRecording(0), 0);
  std::vector<int16_t> got;
  // Samples arrive in pieces as the driver reads the file, so they are joined until there are
  // enough. Running out of patience ends the loop and fails the size check below.
  while (!testpatience::Expired() && got.size() < samples.size()) {
    Audio_PostRecordings();
    for (int32_t k = 0; k < AsyncRequest_Count(); ++k) {
      HTTP_REQ_CONTEXT* record = AsyncRequest_At(k);
      int32_t map = -1;
      EXPECT_EQ(record->m_resultCallback(record, record->m_pPayload, &map), 'I');
      MapText m = audiotest::MapContents(map);
      IBuffer* b = BufferManager_Get(std::stoi(m["buffer_id"]));
      ASSERT_NE(b, nullptr);
      const auto* p = reinterpret_cast<const int16_t*>(b->GetData());
      got.insert(got.end(), p, p + b->GetUsedSize() / 2);
      DsMap_Destroy(map);
    }
    TakePostedEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Audio_StopRecording(0), 0);
  ASSERT_GE(got.size(), samples.size());
  // Capture comes in whole blocks and can run on past the end of the file, so what follows the
  // file's own samples is cut off before comparing.
  got.resize(samples.size());
  EXPECT_EQ(got, samples);
  std::remove(file.c_str());
}

}  // namespace

// The video player end to end: clips written here with libavformat (raw YUYV
// frames of known colours, PCM sound, in NUT) played through the video
// built-ins on the recording device, with the null audio output; the colour
// conversion and the frame stride on their own; names the player must refuse;
// the null back end's seeking messages; and a shutdown while the decode
// thread is in a call nothing interrupts (a URL's host name being looked up).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixture.h"
#include "Function/Function_Families.h"
#include "Function/Function_Platform.h"
#include "Video/Video.h"
#include "Video/Video_Convert.h"
#include "Video/Video_Player.h"
#include "VideoClip.h"
#include "audio/AudioTestSupport.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"
#include "support/EnvGuard.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

namespace videoplayer {
namespace {

using builtintest::Value;

// ---------------------------------------------------------------------------
// The conversion

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb Convert(uint8_t y, uint8_t u, uint8_t v) {
  const uint8_t sample[4] = {y, u, y, v};
  uint8_t out[8] = {};
  EXPECT_EQ(Video_ConvertYUYVToRGBA(sample, 4, 4, 2, 1, out, 8), 1);
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(out + 4, out + 8)) << "one pair, one colour";
  return {out[0], out[1], out[2]};
}

TEST(VideoConvert, StudioRangeColours) {
  struct Case {
    uint8_t y, u, v;
    Rgb rgb;
  };
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0}},        // black
      {235, 128, 128, {255, 255, 255}}, // white
      {128, 128, 128, {130, 130, 130}},
      {17, 128, 128, {1, 1, 1}},
      {100, 200, 60, {0, 125, 243}},    // red clamped at 0
      {0, 0, 0, {0, 135, 0}},           // below the range: clamped, never wrapped
      {255, 255, 255, {255, 125, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v));
    EXPECT_EQ(Convert(c.y, c.u, c.v), c.rgb);
    uint8_t one[4];
    Video_YUVToRGBA(c.y, c.u, c.v, one);
    EXPECT_EQ((Rgb{one[0], one[1], one[2]}), c.rgb);
  }
}

// Neither side is read or written past its end: the sample and the output
// are vectors of exactly the size given (the sanitizer build sees any
// overrun), and what was not reached keeps its bytes.
TEST(VideoConvert, ShortSampleOrOutputStopsAtThePairThatWouldPassIt) {
  constexpr int32_t kWidth = 4, kHeight = 2, kStride = 8;
  struct Case {
    const char* name;
    size_t sampleBytes, outBytes;
    int64_t pairs;
  };
  const Case cases[] = {
      {"whole", 16, 32, 4},
      {"sample ends inside row 1's second pair", 14, 32, 3},
      {"sample ends inside the first pair", 3, 32, 0},
      {"output ends inside a pair", 16, 20, 2},
      {"empty sample", 0, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> sample(c.sampleBytes, 0);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = i % 2 ? 128 : 235;
    std::vector<uint8_t> out(c.outBytes, 0xAB);
    EXPECT_EQ(Video_ConvertYUYVToRGBA(sample.data(), int64_t(sample.size()), kStride, kWidth, kHeight, out.data(),
                                      int64_t(out.size())),
              c.pairs);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], i < size_t(c.pairs) * 8 ? 255 : 0xAB) << "byte " << i;
    }
  }
}

TEST(VideoConvert, RowsStartStrideBytesApart) {
  EXPECT_EQ(VideoSource_Stride(1366, true), 2752);  // 1376 pixels: H.264 rows
  EXPECT_EQ(VideoSource_Stride(1366, false), 2732);
  EXPECT_EQ(VideoSource_Stride(1280, true), 2560);
  // Two rows of 1366 pixels, the second a different colour, 2752 bytes apart.
  constexpr int32_t kWidth = 1366, kStride = 2752;
  std::vector<uint8_t> sample(size_t(kStride) * 2, 0);
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t x = 0; x < kWidth; x += 2) {
      uint8_t* p = &sample[size_t(row) * kStride + size_t(x) * 2];
      p[0] = p[2] = row == 0 ? 16 : 235;
      p[1] = p[3] = 128;
    }
  }
  std::vector<uint8_t> out(size_t(kWidth) * 2 * 4);
  EXPECT_EQ(Video_ConvertYUYVToRGBA(sample.data(), int64_t(sample.size()), kStride, kWidth, 2, out.data(),
                                    int64_t(out.size())),
            kWidth);
  EXPECT_EQ(out[size_t(kWidth - 1) * 4], 0);
  EXPECT_EQ(out[size_t(kWidth) * 4], 255);
  EXPECT_EQ(out.back(), 255);
}

// ---------------------------------------------------------------------------
// The player

constexpr int32_t kWidth = 1280, kHeight = 720;

void RegisterVideoOnce() {
  int32_t id = -1;
  if (!Function_Find("video_open", &id)) VideoBuiltins_RegisterFunctions();
  if (!Function_Find("surface_getpixel", &id)) Graphics_RegisterFunctions();
}

class VideoPlayer : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 64));
    ASSERT_FALSE(area.base.empty());
    RegisterVideoOnce();
    audiotest::TakePostedEvents();
  }
  void TearDown() override {
    Video_Shutdown();
    Video_FreeFrameTargets();
    audiotest::TakePostedEvents();
    devicefixture::Renderer::TearDown();
  }

  std::string Bundle(const char* name) const { return area.base + "/bundle/" + name; }

  // A clip of `frames` frames in the bundle, every pixel (Y 100, U 200,
  // V 60): RGB (0, 125, 243).
  void WriteClip(const char* name, int32_t frames, int32_t fps, bool audio) {
    VideoClipSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = frames;
    spec.framesPerSecond = fps;
    spec.y = 100;
    spec.u = 200;
    spec.v = 60;
    spec.audio = audio;
    std::string error;
    ASSERT_TRUE(VideoClip_Write(Bundle(name).c_str(), spec, &error)) << error;
  }

  // A call whose console lines reach the caller's capture (Call keeps its
  // own).
  static void CallPlain(const char* name, const std::vector<Value>& args) {
    Value result;
    builtintest::CallInto(name, args, &result);
  }

  static double Status() { return builtintest::Call("video_get_status", {}).result.Number(); }

  // Runs the per-frame service until `done`, or until `seconds` pass (the
  // time a test lets pass; 0: until the test program's deadline, a failing
  // test's end).
  template <class Done>
  static bool PumpUntil(Done done, double seconds = 0) {
    const auto end = seconds > 0 ? std::chrono::steady_clock::now() +
                                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(seconds))
                                 : testpatience::Deadline();
    while (std::chrono::steady_clock::now() < end) {
      Video_Update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static bool HasFrame() {
    int64_t bytes = 0;
    const void* frame = Video_LockFrame(&bytes);
    if (frame) Video_UnlockFrame();
    return frame != nullptr;
  }

  // The types of the video events posted since the last call, in order.
  static std::vector<std::string> VideoEvents() {
    std::vector<std::string> types;
    for (const audiotest::PostedEvent& e : audiotest::TakePostedEvents()) {
      EXPECT_EQ(e.kind, 70);
      const auto type = e.map.find("type");
      types.push_back(type == e.map.end() ? "?" : type->second);
    }
    return types;
  }

  struct Drawn {
    double status;
    int32_t surface;
  };
  static Drawn Draw() {
    Value result;
    builtintest::CallInto("video_draw", {}, &result);
    RefArray* array = result.Raw()->pRefArray;
    if (result.Kind() != VALUE_ARRAY || !array || array->Length() != 3) {
      ADD_FAILURE() << "video_draw gave no [status, surface, surface]";
      return {-2, -2};
    }
    return {array->ElementAt(0)->val, RValue_RefIndex(array->ElementAt(1))};
  }

  testsupport::EnvGuard m_video{"CORVID_VIDEO", "ffmpeg"};
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "null"};
  TempSaveArea area{"corvid-video"};
};

TEST_F(VideoPlayer, PlaysDrawsPausesAndEndsOnce) {
  WriteClip("clip.nut", 6, 10, true);
  builtintest::Call("video_open", {"clip.nut"});
  EXPECT_EQ(Status(), 1);
  // A close while opening is left alone.
  builtintest::Call("video_close", {});
  ASSERT_TRUE(PumpUntil([] { return Status() == 2; }));
  EXPECT_EQ(VideoEvents(), std::vector<std::string>{"video_start"});
  // The container's duration: from the first frame's time to the last's.
  EXPECT_EQ(builtintest::Call("video_get_duration", {}).result.Number(), 500);
  EXPECT_EQ(builtintest::Call("video_get_volume", {}).result.Number(), 1);
  builtintest::Call("video_set_volume", {0.5});
  EXPECT_EQ(builtintest::Call("video_get_volume", {}).result.Number(), 0.5);

  ASSERT_TRUE(PumpUntil(HasFrame));
  const Drawn first = Draw();
  EXPECT_EQ(first.status, 0);
  ASSERT_GE(first.surface, 0);
  EXPECT_EQ(Surface_GetWidth(first.surface), kWidth);
  EXPECT_EQ(Surface_GetHeight(first.surface), kHeight);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{kWidth - 1, kHeight - 1}, std::pair{641, 359}}) {
    EXPECT_EQ(builtintest::Call("surface_getpixel", {first.surface, x, y}).result.Number(), double(243 << 16 | 125 << 8))
        << x << "," << y;
  }

  // Paused: status 3, the frame kept, the clock still.
  const int64_t pausedPasses = Video_PausedPasses();
  builtintest::Call("video_pause", {});
  EXPECT_EQ(Status(), 3);
  // Once the decode thread has seen the pause (it may be inside a frame's
  // decode), the position stays put.
  ASSERT_TRUE(PumpUntil([&] { return Video_PausedPasses() > pausedPasses; }));
  const double at = builtintest::Call("video_get_position", {}).result.Number();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Video_Update();
  EXPECT_EQ(Status(), 3);
  EXPECT_EQ(builtintest::Call("video_get_position", {}).result.Number(), at);
  EXPECT_EQ(Draw().surface, first.surface);

  // A second open while one plays: the message, and the first goes on.
  {
    CaptureConsoles console;
    CallPlain("video_open", {"clip.nut"});
    EXPECT_NE(console.text.find("Please close video player before attempting to play a new one\n"), std::string::npos);
  }
  EXPECT_EQ(Status(), 3);

  builtintest::Call("video_resume", {});
  EXPECT_EQ(Status(), 2);
  ASSERT_TRUE(PumpUntil([] { return Status() == 0; })) << "at " << Video_GetPosition() << " ms, status " << Status();
  PumpUntil([] { return false; }, 0.1);
  EXPECT_EQ(VideoEvents(), std::vector<std::string>{"video_end"});
  EXPECT_EQ(Draw().status, -1);
  EXPECT_EQ(Video_GetFrameTargets().surface, -1);
}

// A script's volume may be any number; the sound played is defined for each:
// NaN plays silence, an infinite volume the loudest samples of the tone's
// signs, a finite one the tone scaled. (The clip's sound is a 440 Hz tone of
// amplitude 8,000; the manual output renders it on the test's thread.)
TEST_F(VideoPlayer, AVolumeOfAnyNumberPlaysDefinedSamples) {
  testsupport::EnvGuard manual{"CORVID_AUDIO", "manual"};
  WriteClip("tone.nut", 30, 10, true);
  builtintest::Call("video_open", {"tone.nut"});
  // Renders a few frames of sound at volume 1 until the tone is heard, then
  // a block at `volume`.
  const auto blockAt = [](double volume) {
    std::vector<int16_t> block;
    builtintest::Call("video_set_volume", {1});
    const bool heard = PumpUntil([] {
      const int16_t* s = Video_PumpAudio(16);
      return s && std::any_of(s, s + 32, [](int16_t x) { return x != 0; });
    });
    EXPECT_TRUE(heard) << "no sound came";
    builtintest::Call("video_set_volume", {volume});
    if (const int16_t* s = Video_PumpAudio(64)) block.assign(s, s + 128);
    return block;
  };
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double volume;
    int32_t least, most;  // the samples' bounds
  };
  for (const Row& row : {Row{std::nan(""), 0, 0}, Row{0.5, -4001, 4001}, Row{inf, -32768, 32767},
                         Row{-inf, -32768, 32767}, Row{1e300, -32768, 32767}, Row{-1, -8001, 8001}}) {
    SCOPED_TRACE("volume " + std::to_string(row.volume));
    const std::vector<int16_t> block = blockAt(row.volume);
    ASSERT_EQ(block.size(), 128u);
    for (const int16_t x : block) {
      EXPECT_GE(x, row.least);
      EXPECT_LE(x, row.most);
      // Infinite volumes: the loudest sample of the tone's sign, or silence.
      if (std::isinf(float(row.volume))) {
        EXPECT_TRUE(x == 0 || x == 32767 || x == -32768) << x;
      }
    }
  }
}

TEST_F(VideoPlayer, LoopRestartsWithoutAnEndUntilClosed) {
  WriteClip("loop.nut", 3, 10, false);
  builtintest::Call("video_open", {"loop.nut"});
  builtintest::Call("video_enable_loop", {1});
  EXPECT_EQ(builtintest::Call("video_is_looping", {}).result.Number(), 1);
  ASSERT_TRUE(PumpUntil([] { return Status() == 2; }));
  // Three times round the 300 ms clip: each time the position goes back
  // near the start while the video plays on (a clip that played on would
  // end instead).
  double seen = 0;
  int restarts = 0;
  ASSERT_TRUE(PumpUntil([&] {
    const double now = builtintest::Call("video_get_position", {}).result.Number();
    if (now < seen) ++restarts;
    seen = now;
    return Status() != 2 || restarts >= 3;
  })) << "at " << seen << " ms after " << restarts << " restarts";
  EXPECT_EQ(Status(), 2);
  EXPECT_EQ(restarts, 3);
  EXPECT_EQ(VideoEvents(), std::vector<std::string>{"video_start"});
  builtintest::Call("video_close", {});
  ASSERT_TRUE(PumpUntil([] { return Status() == 0 && Video_CheckOpen() == -1; }));
  EXPECT_EQ(VideoEvents(), std::vector<std::string>{"video_end"});
  // Shut down: a new open is taken.
  builtintest::Call("video_open", {"loop.nut"});
  EXPECT_EQ(Status(), 1);
}

// Paused, so that only the seek moves the position: to the very millisecond
// asked (played on, it would pass it at some microsecond in between).
TEST_F(VideoPlayer, SeeksWithinTheClip) {
  WriteClip("seek.nut", 20, 10, false);
  builtintest::Call("video_open", {"seek.nut"});
  ASSERT_TRUE(PumpUntil([] { return Status() == 2; }));
  const int64_t pausedPasses = Video_PausedPasses();
  builtintest::Call("video_pause", {});
  ASSERT_TRUE(PumpUntil([&] { return Video_PausedPasses() > pausedPasses; }));
  CaptureConsoles console;
  CallPlain("video_seek_to", {1500});
  ASSERT_TRUE(PumpUntil([] { return builtintest::Call("video_get_position", {}).result.Number() == 1500; }))
      << "at " << Video_GetPosition() << " ms";
  EXPECT_EQ(console.text.find("Error seeking video"), std::string::npos) << console.text;
}

// Names that are no readable file of the bundle or save area, and files
// that would make the decoder read others: refused, the player freed, no
// event.
TEST_F(VideoPlayer, RefusesNamesOutsideTheSandboxAndNestingContainers) {
  WriteClip("clip.nut", 1, 10, false);
  { std::ofstream(Bundle("list.ffconcat")) << "ffconcat version 1.0\nfile '" << Bundle("clip.nut") << "'\n"; }
  { std::ofstream(Bundle("list.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.nut\n#EXT-X-ENDLIST\n"; }
  { std::ofstream(Bundle("text.txt")) << "not a clip\n"; }
  // An old game container FFmpeg reads, but no clip format.
  { std::ofstream(Bundle("intro.apc"), std::ios::binary) << "CRYO_APC\xff\xff******** SIPT ****S"; }
  const std::string clip = "concat:" + Bundle("clip.nut") + "|" + Bundle("clip.nut");
  struct Case {
    std::string name;
    bool atOnce;  // refused by the name, before any thread
  };
  const Case cases[] = {
      {"/etc/passwd", true},
      {"../../clip.nut", true},
      {clip, true},
      {"concat:clip.nut|clip.nut", true},
      {"pipe:0", true},
      {"subfile,,start,0,end,100,,:clip.nut", true},
      {"file:clip.nut", true},
      {"missing.nut", true},
      {"list.ffconcat", false},
      {"list.m3u8", false},
      {"text.txt", false},
      {"intro.apc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureConsoles console;
    CallPlain("video_open", {c.name});
    if (c.atOnce) {
      EXPECT_EQ(Video_CheckOpen(), -1);
    } else {
      ASSERT_TRUE(PumpUntil([] { return Video_CheckOpen() == -1; }));
    }
    EXPECT_EQ(Status(), 0);
    EXPECT_NE(console.text.find("Video player being freed\n"), std::string::npos) << console.text;
    if (c.name == "intro.apc") {
      EXPECT_NE(console.text.find("which is no clip format this player reads"), std::string::npos) << console.text;
    }
    EXPECT_EQ(VideoEvents(), std::vector<std::string>{});
  }
}

TEST_F(VideoPlayer, NullBackEndCannotSeek) {
  testsupport::EnvGuard null("CORVID_VIDEO", "null");
  WriteClip("any.nut", 1, 10, false);
  builtintest::Call("video_open", {"any.nut"});
  ASSERT_TRUE(PumpUntil([] { return Status() == 2; }));
  EXPECT_EQ(builtintest::Call("video_get_duration", {}).result.Number(), 10000);
  EXPECT_EQ(Video_GetWidth(), kWidth);
  {
    CaptureConsoles console;
    CallPlain("video_seek_to", {500});
    EXPECT_EQ(console.text, "Error seeking video (No capability)\n");
  }
  // Black frames.
  ASSERT_TRUE(PumpUntil(HasFrame));
  const Drawn d = Draw();
  ASSERT_GE(d.surface, 0);
  EXPECT_EQ(builtintest::Call("surface_getpixel", {d.surface, 5, 5}).result.Number(), 0);
  // Without a player: nothing to seek, no message.
  Video_Shutdown();
  CaptureConsoles console;
  CallPlain("video_seek_to", {500});
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(builtintest::Call("video_get_volume", {}).result.Number(), 1);
  EXPECT_EQ(builtintest::Call("video_get_position", {}).result.Number(), 0);
}


// A source whose Open sits in a call Interrupt cannot end, as the system's
// lookup of a host name does, until the test answers it. Its state outlives
// the test: a player left to its thread keeps the source.
struct HangingOpen {
  std::mutex lock;
  std::condition_variable answered;
  bool answer = false;
  std::atomic<int32_t> opens{0}, opensReturned{0}, interrupts{0};
};
HangingOpen& Hang() {
  static HangingOpen* const hang = new HangingOpen;
  return *hang;
}

class HangingSource : public IVideoSource {
 public:
  const char* Name() const override { return "hanging"; }
  bool Open(const char*, VideoUrlKind) override {
    HangingOpen& h = Hang();
    ++h.opens;
    {
      std::unique_lock<std::mutex> hold(h.lock);
      // Until the program's deadline at most: a shutdown that waited for
      // this call fails the test instead of hanging it.
      h.answered.wait_until(hold, testpatience::Deadline(), [&] { return h.answer; });
    }
    ++h.opensReturned;
    return true;
  }
  const VideoSourceInfo& Info() const override { return m_info; }
  void SetAudioOutput(int32_t, int32_t) override {}
  VideoItem Next(VideoFrameView*, VideoAudioView*) override { return VideoItem::End; }
  int32_t Seek(int64_t) override { return -1; }
  void Interrupt() override { ++Hang().interrupts; }
  const char* LastError() const override { return ""; }

 private:
  VideoSourceInfo m_info;
};

std::unique_ptr<IVideoSource> MakeHangingSource() { return std::make_unique<HangingSource>(); }

// The game's end stops the player without waiting for a decode thread that
// is still opening a network clip: the player is left to its thread, which
// ends once its call returns, and a new clip plays meanwhile.
TEST_F(VideoPlayer, TheGamesEndLeavesAnOpenNothingInterruptsToItsThread) {
  HangingOpen& h = Hang();
  Video_SetSourceMaker(MakeHangingSource);
  const int32_t leftBefore = Video_PlayersLeftRunning();
  builtintest::Call("video_open", {"http://clips.invalid/intro.mp4"});
  ASSERT_TRUE(PumpUntil([&] { return h.opens.load() == 1; }));
  {
    CaptureConsoles console;
    Video_Shutdown();
    EXPECT_EQ(console.text, "Video player left to its decode thread, which has not ended\n");
  }
  EXPECT_EQ(Video_PlayersLeftRunning(), leftBefore + 1);
  EXPECT_GE(h.interrupts.load(), 1);
  EXPECT_EQ(h.opensReturned.load(), 0);
  EXPECT_EQ(Video_CheckOpen(), -1);
  Video_SetSourceMaker(nullptr);

  // Another clip plays while the first thread still waits.
  testsupport::EnvGuard null("CORVID_VIDEO", "null");
  WriteClip("any.nut", 1, 10, false);
  builtintest::Call("video_open", {"any.nut"});
  ASSERT_TRUE(PumpUntil([] { return Status() == 2; }));
  Video_Shutdown();
  EXPECT_EQ(Video_PlayersLeftRunning(), leftBefore + 1);

  // The lookup answers: the left thread ends on the player it kept.
  {
    std::lock_guard<std::mutex> hold(h.lock);
    h.answer = true;
  }
  h.answered.notify_all();
  ASSERT_TRUE(PumpUntil([&] { return h.opensReturned.load() == 1; }));
  EXPECT_EQ(VideoEvents(), std::vector<std::string>{"video_start"});
}

}  // namespace
}  // namespace videoplayer

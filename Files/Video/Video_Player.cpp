// The video player: one clip at a time, decoded on a thread of its own from a
// video source (Platform/Video), its frames converted to RGBA into the frame
// buffer that video_draw reads under "VIDEOMutex", its sound played on an
// audio output stream of its own.
//
// Sections: states and the player record; the audio stream and the clock;
// the decode thread; the main thread's operations; the per-frame service.
//
// States (int32, changed by atomic exchange): 0 created, 1 opening, 2
// playing, 4 stopped, 5 paused, 6 close requested, 7 closing, 8 closed, 9
// shut down. Once the decode thread has opened the clip, the next
// Video_Update moves 1 -> 2 and posts "video_start"; the thread moves 2 -> 6
// at the clip's end (or on an error); the main thread moves 2 <-> 5 (pause
// and resume), 2 or 5 -> 6 (video_close) and, in Video_Update, 6 -> 7 -> 8
// -> 9, posting "video_end". Both events are asynchronous events of kind 70.
//
// The clock: while the clip's sound plays, the frames the audio stream has
// played; otherwise (no sound, no audio device, or the sound has run out)
// the wall clock. Frames are shown when the clock reaches their time. The
// audio stream belongs to the main thread (opened as the clip starts,
// closed once the decode thread has ended).
#include "Video/Video_Player.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioOut/AudioOut.h"
#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Mutex/Mutex.h"
#include "Network/Network_Main.h"
#include "Sound/Sound_Main.h"
#include "Support/Support_Data_Structures.h"
#include "Video/Video.h"
#include "Video/Video_Convert.h"

namespace Video_Player {
namespace {

// ---------------------------------------------------------------------------
// [SECTION] States and the player record

enum : int32_t {
  kCreated = 0,
  kOpening = 1,
  kPlaying = 2,
  kStopped = 4,
  kPaused = 5,
  kCloseRequested = 6,
  kClosing = 7,
  kClosed = 8,
  kShutDown = 9,
};

constexpr int32_t kAsyncEvent_Video = 70;
constexpr int32_t kMaxChannels = 8;
// Sound decoded ahead of the stream: a second at 48 kHz stereo.
constexpr size_t kRingSamples = 48000 * 2;
constexpr auto kIdleWait = std::chrono::milliseconds(5);
// Frames decoded ahead of the clock.
constexpr size_t kQueuedFrames = 4;

// Never freed: a decode thread left to end on its own may still take it.
Mutex& FrameLock() {
  static Mutex* const lock = new Mutex("VIDEOMutex");
  return *lock;
}

using Clock = std::chrono::steady_clock;

// Interleaved samples between the decode thread and the audio callback.
class SampleRing {
 public:
  void Reset(size_t capacity) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_data.assign(capacity, 0);
    m_read = m_count = 0;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_read = m_count = 0;
  }
  // All of them or none.
  bool Push(const int16_t* samples, size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_data.empty()) return true;  // no stream: the sound is dropped
    if (count > m_data.size() - m_count) return count > m_data.size() && m_count == 0 ? PushTail(samples, count) : false;
    Write(samples, count);
    return true;
  }
  size_t Pop(int16_t* out, size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t n = std::min(count, m_count);
    for (size_t i = 0; i < n; ++i) out[i] = m_data[(m_read + i) % m_data.size()];
    m_read = m_data.empty() ? 0 : (m_read + n) % m_data.size();
    m_count -= n;
    return n;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
  }

 private:
  // A block larger than the whole ring keeps its last ring's worth.
  bool PushTail(const int16_t* samples, size_t count) {
    Write(samples + (count - m_data.size()), m_data.size());
    return true;
  }
  void Write(const int16_t* samples, size_t count) {
    const size_t size = m_data.size();
    size_t at = (m_read + m_count) % size;
    for (size_t i = 0; i < count; ++i, at = at + 1 == size ? 0 : at + 1) m_data[at] = samples[i];
    m_count += count;
  }

  std::mutex m_lock;
  std::vector<int16_t> m_data;
  size_t m_read = 0, m_count = 0;
};

struct Player;
void CloseAudio(Player* p);

struct Player {
  std::atomic<int32_t> state{kCreated};
  std::unique_ptr<IVideoSource> source;
  std::string url;
  VideoUrlKind kind = VideoUrlKind::File;
  std::thread thread;
  std::atomic<bool> quit{false}, threadDone{false}, openFailed{false}, startPending{false}, wantsAudio{false};
  std::string openError;  // written by the thread before threadDone
  // Set by the thread as it ends and by a shutdown that leaves the player
  // to it: whichever of them comes second frees the player.
  std::atomic<bool> handedOver{false};

  std::atomic<bool> loop{false};
  std::atomic<int32_t> width{1280}, height{720};
  std::atomic<int64_t> durationUs{0};
  std::atomic<bool> seekable{false};
  std::atomic<int64_t> positionUs{0};
  std::atomic<int64_t> pausedPasses{0};

  // Seeking: the request (-1 none) and the failure the thread met (0 none).
  std::mutex commandLock;
  std::condition_variable wake;
  int64_t seekUs = -1;
  std::atomic<int32_t> seekError{0};

  // Volume: the main thread's, and the channels the audio callback applies.
  double appliedVolume = -1.0, requestedVolume = 1.0;
  std::atomic<float> channelVolume[kMaxChannels];
  std::atomic<bool> audioLive{false};

  // The audio stream (opened, started and closed on the main thread).
  std::unique_ptr<IAudioOut> audio;
  AudioOutSpec audioSpec;
  SampleRing ring;
  std::atomic<int64_t> playedFrames{0};

  // The frame buffer, under FrameLock: width × height × 4 bytes once a
  // frame has been shown (frameBytes 0 until then).
  std::vector<uint8_t> frame;
  int64_t frameBytes = 0;

  Player() {
    for (auto& v : channelVolume) v.store(1.0f, std::memory_order_relaxed);
  }
  ~Player() {
    Stop();
    CloseAudio(this);
  }
  void Stop() {
    quit.store(true);
    if (source) source->Interrupt();
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
  // Stop, waiting for the thread until `until` at most: false (the thread
  // still running, not joined) when it has not ended by then.
  bool StopBy(std::chrono::steady_clock::time_point until) {
    quit.store(true);
    if (source) source->Interrupt();
    wake.notify_all();
    if (!thread.joinable()) return true;
    while (!threadDone.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!threadDone.load()) return false;
    thread.join();
    return true;
  }
};

std::unique_ptr<IVideoSource> (*s_sourceMaker)() = nullptr;
int32_t s_leftRunning = 0;

Player* g_player = nullptr;

void PostEvent(const char* type) {
  const int32_t map = DsMap_CreateWithValues(1, "type", 0.0, type);
  CreateAsyncEventWithDSMap(map, kAsyncEvent_Video);
}

// ---------------------------------------------------------------------------
// [SECTION] The audio stream and the clock

void RenderAudio(void* user, void* output, int32_t frames) {
  auto* p = static_cast<Player*>(user);
  const int32_t channels = p->audioSpec.channels;
  const size_t wanted = size_t(frames) * size_t(channels);
  const bool f32 = p->audioSpec.kind == AudioSampleKind::F32;
  const bool silent = p->state.load(std::memory_order_relaxed) != kPlaying || p->quit.load(std::memory_order_relaxed);
  int16_t chunk[4096];
  size_t done = 0;
  while (done < wanted) {
    const size_t want = std::min(sizeof chunk / sizeof chunk[0] / size_t(channels) * size_t(channels), wanted - done);
    const size_t got = silent ? 0 : p->ring.Pop(chunk, want);
    for (size_t i = 0; i < got; ++i) {
      const float gain = p->channelVolume[(done + i) % size_t(channels)].load(std::memory_order_relaxed);
      // A script's volume may be any number: NaN (or an infinite volume on a
      // silent sample) plays silence, an infinite one the loudest sample.
      const float product = float(chunk[i]) * gain;
      const float sample = product == product ? product : 0.0f;
      if (f32) {
        static_cast<float*>(output)[done + i] = std::clamp(sample / 32768.0f, -1.0f, 1.0f);
      } else {
        static_cast<int16_t*>(output)[done + i] = int16_t(std::clamp(sample, -32768.0f, 32767.0f));
      }
    }
    if (got < want) {
      // Underrun, pause or end: silence for the rest, and the clock waits.
      const size_t rest = wanted - done - got;
      if (f32) {
        std::memset(static_cast<float*>(output) + done + got, 0, rest * sizeof(float));
      } else {
        std::memset(static_cast<int16_t*>(output) + done + got, 0, rest * sizeof(int16_t));
      }
      done += got;
      break;
    }
    done += got;
  }
  p->playedFrames.fetch_add(int64_t(done) / channels, std::memory_order_relaxed);
}

void OpenAudio(Player* p) {
  if (g_NoAudio) return;
  AudioOutSpec wanted;
  wanted.frequency = 48000;
  wanted.channels = 2;
  wanted.kind = AudioSampleKind::S16;
  wanted.blockFrames = 1024;
  std::string error;
  std::unique_ptr<IAudioOut> out = AudioOut_Create(wanted, nullptr, nullptr, &error);
  if (!out) return;
  p->audioSpec = out->Spec();
  if (p->audioSpec.channels < 1 || p->audioSpec.channels > kMaxChannels || p->audioSpec.frequency <= 0) return;
  p->ring.Reset(std::max<size_t>(kRingSamples, size_t(p->audioSpec.frequency) * size_t(p->audioSpec.channels)));
  p->source->SetAudioOutput(p->audioSpec.frequency, p->audioSpec.channels);
  if (!out->Start(RenderAudio, p)) return;
  p->audio = std::move(out);
  p->audioLive.store(true);
}

void CloseAudio(Player* p) {
  p->audioLive.store(false);
  if (p->audio) {
    p->audio->Stop();
    p->audio->Close();
    p->audio.reset();
  }
}

// The presentation clock of the decode thread.
class PlayClock {
 public:
  explicit PlayClock(Player* p) : m_player(p) {}
  void Reset(int64_t us) {
    m_baseUs = us;
    m_wallStart = Clock::now();
    m_player->playedFrames.store(0);
    m_useAudio = m_player->audio != nullptr;
  }
  // From now on the wall clock, from where the audio clock got.
  void AudioRanOut() {
    if (!m_useAudio) return;
    const int64_t now = NowUs();
    m_useAudio = false;
    m_baseUs = now;
    m_wallStart = Clock::now();
  }
  void Pause() {
    m_baseUs = NowUs();
    m_paused = true;
    m_player->playedFrames.store(0);
  }
  void Resume() {
    m_paused = false;
    m_wallStart = Clock::now();
    m_player->playedFrames.store(0);
  }
  bool UsesAudio() const { return m_useAudio; }
  int64_t NowUs() const {
    if (m_paused) return m_baseUs;
    if (m_useAudio) {
      const int64_t frames = m_player->playedFrames.load(std::memory_order_relaxed);
      return m_baseUs + frames * 1000000 / m_player->audioSpec.frequency;
    }
    return m_baseUs + std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_wallStart).count();
  }

 private:
  Player* m_player;
  int64_t m_baseUs = 0;
  Clock::time_point m_wallStart = Clock::now();
  bool m_useAudio = false, m_paused = false;
};

// ---------------------------------------------------------------------------
// [SECTION] The decode thread

void Present(Player* p, const std::vector<uint8_t>& yuyv, const VideoSourceInfo& info) {
  MutexGuard hold(&FrameLock());
  const int64_t bytes = int64_t(info.width) * int64_t(info.height) * 4;
  if (p->frameBytes != bytes) {
    p->frame.assign(size_t(bytes), 0);
    p->frameBytes = bytes;
  }
  Video_ConvertYUYVToRGBA(yuyv.data(), int64_t(yuyv.size()), info.stride, info.width, info.height, p->frame.data(),
                          int64_t(p->frame.size()));
}

int64_t TakeSeek(Player* p) {
  std::lock_guard<std::mutex> hold(p->commandLock);
  const int64_t us = p->seekUs;
  p->seekUs = -1;
  return us;
}

void WaitFor(Player* p, std::chrono::microseconds wait) {
  std::unique_lock<std::mutex> hold(p->commandLock);
  p->wake.wait_for(hold, std::min<std::chrono::microseconds>(wait, kIdleWait),
                   [p] { return p->quit.load() || p->seekUs >= 0; });
}

void Run(Player* p) {
  if (!p->source->Open(p->url.c_str(), p->kind)) {
    p->openError = p->source->LastError();
    p->openFailed.store(true);
    p->threadDone.store(true);
    return;
  }
  const VideoSourceInfo info = p->source->Info();
  if (info.width > 0 && info.height > 0) {
    p->width.store(info.width);
    p->height.store(info.height);
  }
  p->durationUs.store(info.durationUs);
  p->seekable.store(info.seekable);
  p->wantsAudio.store(info.hasAudio);

  // Started: the main thread's next Video_Update opens the audio stream (the
  // source untouched here meanwhile), moves the state to playing and posts
  // "video_start"; the clock starts then.
  p->startPending.store(true);
  while (!p->quit.load() && p->state.load() == kOpening) WaitFor(p, kIdleWait);
  PlayClock clock(p);
  clock.Reset(0);

  // Frames decoded ahead (their buffers reused), and one block of sound
  // waiting for room in the ring.
  struct Queued {
    std::vector<uint8_t> yuyv;
    int64_t us;
  };
  std::deque<Queued> frames;
  std::vector<std::vector<uint8_t>> spare;
  std::vector<int16_t> pendingAudio;
  int64_t lastFrameUs = 0, skipBeforeUs = 0;
  bool haveAudio = false, ended = false, paused = false;
  const int64_t frameStepUs = info.frameRate > 0 ? int64_t(1000000 / info.frameRate) : 0;

  auto dropFrames = [&] {
    for (Queued& q : frames) spare.push_back(std::move(q.yuyv));
    frames.clear();
  };
  auto restart = [&](int64_t us) {
    dropFrames();
    haveAudio = ended = false;
    p->ring.Clear();
    clock.Reset(us);
    skipBeforeUs = us;
    lastFrameUs = us;
  };

  while (!p->quit.load()) {
    const int64_t seek = TakeSeek(p);
    if (seek >= 0) {
      const int32_t ret = p->source->Seek(seek);
      if (ret < 0) {
        p->seekError.store(ret);
      } else {
        restart(seek);
        if (paused) clock.Pause();
      }
    }
    const int32_t state = p->state.load();
    if (state >= kCloseRequested) break;
    if (state == kPaused) {
      if (!paused) clock.Pause();
      paused = true;
      p->positionUs.store(clock.NowUs());
      p->pausedPasses.fetch_add(1);
      WaitFor(p, kIdleWait);
      continue;
    }
    if (paused) clock.Resume();
    paused = false;

    const bool reading = !haveAudio && !ended && frames.size() < kQueuedFrames;
    if (reading) {
      VideoFrameView frame;
      VideoAudioView audio;
      switch (p->source->Next(&frame, &audio)) {
        case VideoItem::Frame: {
          // After a seek, the frames between the key frame and the target.
          if (frame.timeUs + frameStepUs / 2 < skipBeforeUs) break;
          std::vector<uint8_t> buffer;
          if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
          }
          buffer.assign(frame.yuyv, frame.yuyv + frame.bytes);
          frames.push_back({std::move(buffer), frame.timeUs});
          lastFrameUs = std::max(lastFrameUs, frame.timeUs);
          break;
        }
        case VideoItem::Audio:
          if (!p->audio) break;
          pendingAudio.assign(audio.samples, audio.samples + size_t(audio.frames) * size_t(p->audioSpec.channels));
          haveAudio = true;
          break;
        case VideoItem::End:
        case VideoItem::Error:
          // A damaged stream ends where it broke, as a clip's end does.
          ended = true;
          break;
      }
    }
    if (haveAudio && p->ring.Push(pendingAudio.data(), pendingAudio.size())) haveAudio = false;
    if (ended && clock.UsesAudio() && p->ring.Count() == 0) clock.AudioRanOut();

    const int64_t now = clock.NowUs();
    p->positionUs.store(now);
    if (!frames.empty()) {
      // The sound has run dry and nothing more can be read before a frame
      // goes: the audio clock cannot move, so the frame goes now.
      const bool starved = clock.UsesAudio() && p->ring.Count() == 0 && !reading;
      if (frames.front().us <= now || starved) {
        Present(p, frames.front().yuyv, info);
        spare.push_back(std::move(frames.front().yuyv));
        frames.pop_front();
        continue;
      }
    }
    if (ended && frames.empty() && !haveAudio && !clock.UsesAudio() && now >= lastFrameUs + frameStepUs) {
      if (p->loop.load() && p->source->Seek(0) == 0) {
        restart(0);
        continue;
      }
      int32_t playing = kPlaying;
      p->state.compare_exchange_strong(playing, kCloseRequested);
      break;
    }
    if (!reading) {
      const int64_t untilFrame = frames.empty() ? kIdleWait.count() * 1000 : std::max<int64_t>(frames.front().us - now, 0);
      WaitFor(p, std::chrono::microseconds(untilFrame));
    }
  }
  p->threadDone.store(true);
}

// The decode thread's body; a player left to it (FreePlayer) is freed here.
void RunThread(Player* p) {
  Run(p);
  if (p->handedOver.exchange(true)) delete p;
}

// ---------------------------------------------------------------------------
// [SECTION] The main thread's operations

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
  }
  return true;
}

// The player leaves the global under the frame lock (video_draw looks for it
// there) and is deleted outside it: its thread may be waiting for the lock.
// A thread that does not end within kVideoStopMilliseconds (in a lookup of
// its URL's host name: nothing wakes it) keeps the player, which nothing
// else touches from then on, and frees it as it ends.
void FreePlayer() {
  Player* p = nullptr;
  {
    MutexGuard hold(&FrameLock());
    p = g_player;
    g_player = nullptr;
  }
  if (!p) return;
  if (!p->StopBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(kVideoStopMilliseconds))) {
    g_pDebugConsole->Output("Video player left to its decode thread, which has not ended\n");
    ++s_leftRunning;
    // Its sound stops now; the stream object stays, as the thread reads it.
    p->audioLive.store(false);
    if (p->audio) p->audio->Stop();
    p->thread.detach();
    if (p->handedOver.exchange(true)) delete p;  // it ended meanwhile
    return;
  }
  delete p;
}

// A name video_open may play: an http or https URL as given, or a file the
// sandbox lets the game read (in the bundle, else in the save area) by its
// full path. Nothing else reaches the decoder: no protocol prefix ("pipe:",
// "concat:", "subfile,"), no file outside both areas.
bool ResolveName(const char* name, std::string* url, bool* network) {
  if (!name || !*name) return false;
  if (StartsWithNoCase(name, "http://") || StartsWithNoCase(name, "https://")) {
    *url = name;
    *network = true;
    return true;
  }
  char path[kLoadSave_PathSize];
  LoadSave_ResolveBundlePath(path, sizeof path, name);
  if (!path[0] || !LoadSave_FileExists(path)) {
    LoadSave_ResolveSavePath(path, sizeof path, name);
    if (!path[0] || !LoadSave_FileExists(path)) return false;
  }
  *url = path;
  *network = false;
  return true;
}

}  // namespace
}  // namespace Video_Player

using namespace Video_Player;

void Video_Open(const char* name) {
  if (g_player && g_player->state.load() != kShutDown) {
    g_pDebugConsole->Output("Please close video player before attempting to play a new one\n");
    return;
  }
  FreePlayer();
  std::string url;
  bool network = false;
  if (!ResolveName(name, &url, &network)) {
    g_pDebugConsole->Output("video_open: \"%s\" is neither a file the game may read nor an http or https URL\n",
                            name ? name : "");
    g_pDebugConsole->Output("Video player being freed\n");
    return;
  }
  std::string error;
  std::unique_ptr<IVideoSource> source = s_sourceMaker ? s_sourceMaker() : VideoSource_Create(nullptr, &error);
  if (!source) {
    g_pDebugConsole->Output("video_open: no video back end (%s)\n", error.c_str());
    g_pDebugConsole->Output("Video player being freed\n");
    return;
  }
  auto* p = new Player();
  p->source = std::move(source);
  p->url = url;
  p->kind = network ? VideoUrlKind::Network : VideoUrlKind::File;
  p->state.store(kOpening);
  g_player = p;
  p->thread = std::thread(RunThread, p);
}

void Video_Close() {
  if (!g_player) return;
  int32_t state = kPlaying;
  if (!g_player->state.compare_exchange_strong(state, kCloseRequested) && state == kPaused) {
    g_player->state.compare_exchange_strong(state, kCloseRequested);
  }
  g_player->wake.notify_all();
}

void Video_Pause() {
  if (!g_player) return;
  int32_t state = kPlaying;
  g_player->state.compare_exchange_strong(state, kPaused);
}

void Video_Resume() {
  if (!g_player) return;
  int32_t state = kPaused;
  g_player->state.compare_exchange_strong(state, kPlaying);
  g_player->wake.notify_all();
}

void Video_SeekTo(double milliseconds) {
  Player* p = g_player;
  if (!p) return;
  const int32_t state = p->state.load();
  if (state != kPlaying && state != kPaused) return;
  if (!p->seekable.load()) {
    g_pDebugConsole->Output("Error seeking video (No capability)\n");
    return;
  }
  // Negative, not-a-number and past-the-end positions are taken to the
  // nearest end rather than cast out of range.
  const double durationMs = double(p->durationUs.load()) / 1000.0;
  double ms = std::isnan(milliseconds) ? 0.0 : std::max(milliseconds, 0.0);
  if (durationMs > 0) ms = std::min(ms, durationMs);
  ms = std::min(ms, 9.0e12);
  std::lock_guard<std::mutex> hold(p->commandLock);
  p->seekUs = int64_t(ms * 1000.0);
  p->wake.notify_all();
}

void Video_SetLoop(bool loop) {
  if (g_player) g_player->loop.store(loop);
}

void Video_SetVolume(double volume) {
  Player* p = g_player;
  if (!p || volume == p->appliedVolume) return;
  p->requestedVolume = volume;
  if (p->audioLive.load()) {
    p->appliedVolume = volume;
    for (auto& v : p->channelVolume) v.store(float(volume), std::memory_order_relaxed);
  }
}

const int16_t* Video_PumpAudio(int32_t frames) {
  Player* p = g_player;
  if (!p || !p->audio || !p->audioLive.load() || p->audioSpec.kind != AudioSampleKind::S16) return nullptr;
  if (p->audio->Pump(frames) != frames) return nullptr;
  return static_cast<const int16_t*>(p->audio->PumpedOutput());
}

double Video_GetDuration() { return g_player ? double(g_player->durationUs.load()) / 1000.0 : 0.0; }
double Video_GetPosition() { return g_player ? double(g_player->positionUs.load()) / 1000.0 : 0.0; }

int64_t Video_PausedPasses() { return g_player ? g_player->pausedPasses.load() : 0; }

int32_t Video_GetStatus() {
  if (!g_player) return 0;
  switch (g_player->state.load()) {
    case kOpening: return 1;
    case kPlaying: return 2;
    case kPaused: return 3;
    default: return 0;
  }
}

int32_t Video_GetFormat() { return 0; }
bool Video_IsLooping() { return g_player && g_player->loop.load(); }

double Video_GetVolume() {
  if (!g_player || !g_player->audioLive.load()) return 1.0;
  return double(g_player->channelVolume[0].load(std::memory_order_relaxed));
}

double Video_CheckOpen() { return g_player && g_player->state.load() != kShutDown ? 0.0 : -1.0; }
int32_t Video_GetWidth() { return g_player ? g_player->width.load() : 0; }
int32_t Video_GetHeight() { return g_player ? g_player->height.load() : 0; }

const void* Video_LockFrame(int64_t* bytes) {
  if (bytes) *bytes = 0;
  FrameLock().Lock();
  if (!g_player || g_player->frameBytes == 0) {
    FrameLock().Unlock();
    return nullptr;
  }
  if (bytes) *bytes = g_player->frameBytes;
  return g_player->frame.data();
}

void Video_UnlockFrame() { FrameLock().Unlock(); }

// ---------------------------------------------------------------------------
// [SECTION] The per-frame service

void Video_Update() {
  Player* p = g_player;
  if (!p) return;
  if (p->requestedVolume != p->appliedVolume && p->audioLive.load()) {
    p->appliedVolume = p->requestedVolume;
    for (auto& v : p->channelVolume) v.store(float(p->appliedVolume), std::memory_order_relaxed);
  }
  int32_t opening = kOpening;
  if (p->startPending.load() && p->state.load() == kOpening) {
    if (p->wantsAudio.load()) OpenAudio(p);
  }
  if (p->startPending.load() && p->state.compare_exchange_strong(opening, kPlaying)) {
    p->startPending.store(false);
    p->wake.notify_all();
    PostEvent("video_start");
  }
  if (const int32_t error = p->seekError.exchange(0)) {
    g_pDebugConsole->Output("Error seeking video 0x%x\n", static_cast<unsigned>(error));
  }
  if (p->openFailed.load()) {
    g_pDebugConsole->Output("video_open: cannot play \"%s\": %s\n", p->url.c_str(), p->openError.c_str());
    g_pDebugConsole->Output("Video player being freed\n");
    FreePlayer();
    return;
  }
  int32_t state = kCloseRequested;
  if (p->state.compare_exchange_strong(state, kClosing)) {
    p->quit.store(true);
    p->source->Interrupt();
    p->wake.notify_all();
  }
  state = kClosing;
  if (p->threadDone.load() && p->state.compare_exchange_strong(state, kClosed)) {
    if (p->thread.joinable()) p->thread.join();
    CloseAudio(p);
  }
  state = kClosed;
  if (p->state.compare_exchange_strong(state, kShutDown)) {
    p->source.reset();
    {
      MutexGuard hold(&FrameLock());
      p->frame.clear();
      p->frame.shrink_to_fit();
      p->frameBytes = 0;
    }
    PostEvent("video_end");
  }
}

void Video_Shutdown() { FreePlayer(); }

void Video_SetSourceMaker(std::unique_ptr<IVideoSource> (*maker)()) { s_sourceMaker = maker; }

int32_t Video_PlayersLeftRunning() { return s_leftRunning; }

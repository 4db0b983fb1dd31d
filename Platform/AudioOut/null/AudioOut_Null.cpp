// The null audio output: a timer thread renders one block of the requested
// size whenever a block's worth of time has passed on the engine clock, into
// memory nobody plays. Positions, ends of sounds and their events therefore
// keep advancing in real time without a sound card.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "AudioOut/AudioOut.h"
#include "Timing/Timing.h"

namespace {

class AudioOutNull final : public IAudioOut {
 public:
  ~AudioOutNull() override { Close(); }

  const char* Name() const override { return "null"; }

  bool Open(const AudioOutSpec& wanted) override {
    if (wanted.frequency <= 0 || wanted.channels <= 0 || wanted.blockFrames <= 0) {
      m_error = "the format has no frames, channels or rate";
      return false;
    }
    m_spec = wanted;
    m_open = true;
    m_error.clear();
    return true;
  }
  const AudioOutSpec& Spec() const override { return m_spec; }

  bool Start(AudioRenderCallback callback, void* user) override {
    if (!m_open || !callback) {
      m_error = m_open ? "no render callback" : "not open";
      return false;
    }
    Stop();
    m_callback = callback;
    m_user = user;
    m_stop.store(false, std::memory_order_release);
    m_thread = std::thread([this] { Run(); });
    return true;
  }

  void Stop() override {
    if (!m_thread.joinable()) return;
    m_stop.store(true, std::memory_order_release);
    m_thread.join();
  }

  void Close() override {
    Stop();
    m_open = false;
  }

  const char* LastError() const override { return m_error.c_str(); }

 private:
  // Blocks fall due every blockFrames ÷ frequency seconds, the period counted
  // in whole microseconds (33,333 µs for 1600 frames at 48 kHz). Between
  // blocks the thread waits on the engine clock for the next one's due time:
  // a real sleep on the system clock; on a test's clock, until the test moves
  // it there (the thread never moves it itself). The wait is cut short now
  // and then to look at the stop request.
  void Run() {
    const int32_t frames = m_spec.blockFrames;
    const size_t bytesPerSample = m_spec.kind == AudioSampleKind::F32 ? 4 : 2;
    std::vector<uint8_t> block(static_cast<size_t>(frames) * static_cast<size_t>(m_spec.channels) * bytesPerSample);
    const double period = static_cast<double>(frames) / m_spec.frequency;
    const int64_t periodNs = static_cast<int64_t>(period * 1e6) * 1000;
    const double exactPeriodNs = period * 1e9;
    int64_t start = Clock_GetMicroseconds() * 1000;
    while (!m_stop.load(std::memory_order_acquire)) {
      const int64_t now = Clock_GetMicroseconds() * 1000;
      int64_t due = static_cast<int64_t>(static_cast<double>(now - start) / 1e9 * m_spec.frequency);
      while (due >= frames && !m_stop.load(std::memory_order_acquire)) {
        m_callback(m_user, block.data(), frames);
        due -= frames;
        start += periodNs;
      }
      // The first whole microsecond at which a block is surely due (one past
      // the exact period, so that the rounding above never finds none there).
      const int64_t nextDue = static_cast<int64_t>(std::ceil((static_cast<double>(start) + exactPeriodNs) / 1000.0)) + 1;
      Clock_WaitUntil(nextDue, kStopCheckMicroseconds);
    }
  }

  static constexpr int64_t kStopCheckMicroseconds = 5000;

  AudioOutSpec m_spec;
  bool m_open = false;
  std::string m_error;
  AudioRenderCallback m_callback = nullptr;
  void* m_user = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<IAudioOut> AudioOut_CreateNull() { return std::make_unique<AudioOutNull>(); }

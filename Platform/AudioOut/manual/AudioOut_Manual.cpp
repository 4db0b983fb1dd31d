// The manual audio output, for tests: nothing runs by itself; `Pump` renders
// the requested frames on the caller's thread and keeps the block for reading.
#include <vector>

#include "AudioOut/AudioOut.h"

namespace {

class AudioOutManual final : public IAudioOut {
 public:
  const char* Name() const override { return "manual"; }

  bool Open(const AudioOutSpec& wanted) override {
    // `blockFrames` is not checked, because Pump is told its frame count on each call.
    if (wanted.frequency <= 0 || wanted.channels <= 0) {
      m_error = "the format has no channels or rate";
      return false;
    }
    // Taken over unchanged, so Spec reports exactly what was asked for.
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
    m_callback = callback;
    m_user = user;
    return true;
  }
  // A null callback is the stopped state, in which Pump renders nothing and answers 0. The last
  // block stays readable after Stop and Close.
  void Stop() override { m_callback = nullptr; }
  void Close() override {
    Stop();
    m_open = false;
  }
  const char* LastError() const override { return m_error.c_str(); }

  int32_t Pump(int32_t frames) override {
    if (!m_callback || frames <= 0) return 0;
    const size_t bytesPerSample = m_spec.kind == AudioSampleKind::F32 ? 4 : 2;
    // Sizes the block and clears it, so a callback that writes nothing leaves silence. 480 frames
    // of stereo S16 take 480 × 2 × 2 = 1920 bytes. This may move the memory, so a pointer from
    // PumpedOutput holds only until the next Pump.
    m_block.assign(static_cast<size_t>(frames) * static_cast<size_t>(m_spec.channels) * bytesPerSample, 0);
    m_callback(m_user, m_block.data(), frames);
    return frames;
  }
  const void* PumpedOutput() const override { return m_block.empty() ? nullptr : m_block.data(); }

 private:
  AudioOutSpec m_spec;
  bool m_open = false;
  std::string m_error;
  AudioRenderCallback m_callback = nullptr;
  void* m_user = nullptr;
  std::vector<uint8_t> m_block;
};

}  // namespace

std::unique_ptr<IAudioOut> AudioOut_CreateManual() { return std::make_unique<AudioOutManual>(); }

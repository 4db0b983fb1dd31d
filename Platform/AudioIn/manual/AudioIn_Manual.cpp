// The manual audio capture, for tests: the devices the test names; samples
// reach a started device only through AudioIn_ManualFeed, on the caller's
// thread.
#include <algorithm>
#include <mutex>

#include "AudioIn/AudioIn.h"

namespace {

class AudioInManual;

// Shared by all captures of this back end. The mutex guards both lists and also each capture's
// device, callback and started flag, because AudioIn_ManualFeed reads those through `open`.
struct ManualCaptureState {
  std::mutex mutex;
  std::vector<std::string> devices;
  // Not owned. A capture adds itself in Open and takes itself out in Close, which its destructor
  // also calls, so no pointer here outlives its object.
  std::vector<AudioInManual*> open;
};

ManualCaptureState& ManualCapture() {
  static ManualCaptureState state;
  return state;
}

class AudioInManual final : public IAudioIn {
 public:
  ~AudioInManual() override { Close(); }
  const char* Name() const override { return "manual"; }
  bool Init() override { return true; }
  const char* LastError() const override { return m_error.c_str(); }
  std::vector<std::string> ListDevices() override {
    std::lock_guard<std::mutex> lock(ManualCapture().mutex);
    return ManualCapture().devices;
  }
  bool Open(const char* name, int32_t rate, AudioCaptureCallback callback, void* user) override {
    // Must come before the lock, since Close takes the same non-recursive mutex. It also keeps a
    // capture in `open` at most once, and means a failed Open leaves the earlier device closed.
    Close();
    ManualCaptureState& state = ManualCapture();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!name || !callback || rate <= 0 ||
        std::find(state.devices.begin(), state.devices.end(), name) == state.devices.end()) {
      m_error = std::string("no capture device called ") + (name ? name : "(none)");
      return false;
    }
    m_device = name;
    m_callback = callback;
    m_user = user;
    m_started = false;
    state.open.push_back(this);
    m_error.clear();
    return true;
  }
  void Start() override {
    std::lock_guard<std::mutex> lock(ManualCapture().mutex);
    // Close empties the device name, so a Start without an open device leaves the capture stopped.
    m_started = !m_device.empty();
  }
  void Stop() override {
    // A feed holds this mutex while its callbacks run, so Stop waits for a feed in progress on
    // another thread, and no callback follows until the next Start.
    std::lock_guard<std::mutex> lock(ManualCapture().mutex);
    m_started = false;
  }
  void Close() override {
    ManualCaptureState& state = ManualCapture();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.open.erase(std::remove(state.open.begin(), state.open.end(), this), state.open.end());
    m_device.clear();
    m_started = false;
  }

  // Under the state's lock.
  bool Feed(const char* name, const int16_t* samples, int32_t count) {
    if (!m_started || m_device != name) return false;
    // The callback must not call ListDevices, Open, Start, Stop or Close of a manual capture: they
    // would lock the mutex this thread already holds.
    m_callback(m_user, samples, count);
    return true;
  }

 private:
  std::string m_error;
  std::string m_device;
  AudioCaptureCallback m_callback = nullptr;
  void* m_user = nullptr;
  bool m_started = false;
};

}  // namespace

std::unique_ptr<IAudioIn> AudioIn_CreateManual() { return std::make_unique<AudioInManual>(); }

void AudioIn_ManualSetDevices(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(ManualCapture().mutex);
  // Captures already open are left alone, even when their device is no longer named: the list is
  // only checked in Open.
  ManualCapture().devices = names;
}

int32_t AudioIn_ManualFeed(const char* name, const int16_t* samples, int32_t count) {
  if (!name || !samples || count <= 0) return 0;
  ManualCaptureState& state = ManualCapture();
  std::lock_guard<std::mutex> lock(state.mutex);
  int32_t taken = 0;
  // Counts captures, not samples: with two started on "a" and one on "b", feeding "a" gives 2. A
  // stopped capture counts 0 and its samples are dropped, not queued.
  for (AudioInManual* in : state.open) taken += in->Feed(name, samples, count) ? 1 : 0;
  return taken;
}

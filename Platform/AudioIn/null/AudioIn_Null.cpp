// The null audio capture: no devices, so nothing opens.
#include "AudioIn/AudioIn.h"

namespace {

class AudioInNull final : public IAudioIn {
 public:
  const char* Name() const override { return "null"; }
  bool Init() override { return true; }
  const char* LastError() const override { return m_error.c_str(); }
  std::vector<std::string> ListDevices() override { return {}; }
  bool Open(const char* name, int32_t, AudioCaptureCallback, void*) override {
    // Every Open fails, even for a good name, and leaves its reason here. LastError hands out a
    // pointer into this string, so the next Open may invalidate it.
    m_error = std::string("no capture device called ") + (name ? name : "(none)");
    return false;
  }
  void Start() override {}
  void Stop() override {}
  void Close() override {}

 private:
  std::string m_error;
};

}  // namespace

std::unique_ptr<IAudioIn> AudioIn_CreateNull() { return std::make_unique<AudioInNull>(); }

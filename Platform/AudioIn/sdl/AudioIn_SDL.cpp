// The SDL2 audio capture: one SDL capture device opened for exactly the
// format asked for (SDL converts whatever the device gives), paused except
// between Start and Stop.
#include <SDL.h>

#include "AudioIn/AudioIn.h"

namespace {

class AudioInSDL final : public IAudioIn {
 public:
  ~AudioInSDL() override {
    // The device goes first, while the audio subsystem it belongs to is still up.
    Close();
    if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  const char* Name() const override { return "sdl"; }

  bool Init() override {
    // SDL counts the starts of a subsystem. Starting it once per object matches the single quit in
    // the destructor.
    if (m_subsystem) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      m_error = std::string("SDL audio does not start: ") + SDL_GetError();
      return false;
    }
    m_subsystem = true;
    return true;
  }
  const char* LastError() const override { return m_error.c_str(); }

  std::vector<std::string> ListDevices() override {
    std::vector<std::string> names;
    if (!m_subsystem) return names;
    // The argument 1 asks for capture devices. SDL may answer -1 when it cannot list them; the
    // loop then does not run and the list is empty.
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 1);
      names.emplace_back(name ? name : "");
    }
    return names;
  }

  bool Open(const char* name, int32_t rate, AudioCaptureCallback callback, void* user) override {
    Close();
    if (!m_subsystem || !name || !callback || rate <= 0) {
      m_error = "capture not started, or no device, callback or rate";
      return false;
    }
    // Set before the device exists, because SDL calls back on its own thread. A new device is
    // paused, so nothing arrives before Start.
    m_callback = callback;
    m_user = user;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    // Frames per callback: at 16000 Hz, 512 frames are 32 ms of sound.
    want.samples = 512;
    want.callback = &AudioInSDL::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The final 0 allows no change of format, so SDL converts to mono 16-bit at `rate` and `have`
    // needs no check. Callback relies on this when it casts the stream.
    m_device = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
    if (m_device == 0) {
      m_error = std::string("no SDL capture device: ") + SDL_GetError();
      return false;
    }
    m_error.clear();
    return true;
  }

  void Start() override {
    if (m_device != 0) SDL_PauseAudioDevice(m_device, 0);
  }
  // Pausing and then taking the device lock waits for a callback in progress.
  void Stop() override {
    if (m_device == 0) return;
    SDL_PauseAudioDevice(m_device, 1);
    SDL_LockAudioDevice(m_device);
    SDL_UnlockAudioDevice(m_device);
  }
  void Close() override {
    if (m_device == 0) return;
    Stop();
    SDL_CloseAudioDevice(m_device);
    m_device = 0;
  }

 private:
  static void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<AudioInSDL*>(userdata);
    // `len` is in bytes and a mono 16-bit sample takes two, so 1024 bytes are passed on as 512
    // samples.
    self->m_callback(self->m_user, reinterpret_cast<const int16_t*>(stream), len / 2);
  }

  SDL_AudioDeviceID m_device = 0;
  bool m_subsystem = false;
  std::string m_error;
  AudioCaptureCallback m_callback = nullptr;
  void* m_user = nullptr;
};

}  // namespace

std::unique_ptr<IAudioIn> AudioIn_CreateSDL() { return std::make_unique<AudioInSDL>(); }

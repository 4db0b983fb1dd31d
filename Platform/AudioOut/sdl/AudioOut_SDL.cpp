// The SDL2 audio output: one SDL audio device whose callback renders a block.
// The device keeps the rate SDL offers and 16-bit or float samples; its
// channel count is SDL's when that is 1, 2, 4, 6 or 8, else stereo (SDL then
// converts). SDL's device-removed event for the open device calls the removed
// handler.
#include <SDL.h>

#include <atomic>

#include "AudioOut/AudioOut.h"

namespace {

bool UsableChannels(int channels) {
  return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

class AudioOutSDL final : public IAudioOut {
 public:
  ~AudioOutSDL() override { Close(); }

  const char* Name() const override { return "sdl"; }

  bool Open(const AudioOutSpec& wanted) override {
    Close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
      m_error = std::string("SDL audio does not start: ") + SDL_GetError();
      return false;
    }
    m_subsystem = true;
    SDL_AudioSpec want{};
    want.freq = wanted.frequency > 0 ? wanted.frequency : 48000;
    want.format = wanted.kind == AudioSampleKind::F32 ? AUDIO_F32SYS : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(UsableChannels(wanted.channels) ? wanted.channels : 2);
    // A power of two near 10 ms at the rate asked for.
    Uint16 samples = 256;
    while (samples < 4096 && samples * 100 < want.freq) samples = static_cast<Uint16>(samples * 2);
    want.samples = samples;
    want.callback = &AudioOutSDL::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                   SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                                       SDL_AUDIO_ALLOW_FORMAT_CHANGE);
    if (m_device != 0 && ((have.format != AUDIO_S16SYS && have.format != AUDIO_F32SYS) ||
                          !UsableChannels(have.channels))) {
      // Keep what we can render; SDL converts the rest.
      SDL_CloseAudioDevice(m_device);
      want.freq = have.freq;
      if (have.format == AUDIO_F32SYS || have.format == AUDIO_S16SYS) want.format = have.format;
      if (UsableChannels(have.channels)) want.channels = have.channels;
      m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (m_device == 0) {
      m_error = std::string("no SDL audio device: ") + SDL_GetError();
      Close();
      return false;
    }
    m_spec.frequency = have.freq;
    m_spec.channels = have.channels;
    m_spec.kind = have.format == AUDIO_F32SYS ? AudioSampleKind::F32 : AudioSampleKind::S16;
    m_spec.blockFrames = have.samples;
    SDL_AddEventWatch(&AudioOutSDL::EventWatch, this);
    m_error.clear();
    return true;
  }

  const AudioOutSpec& Spec() const override { return m_spec; }

  bool Start(AudioRenderCallback callback, void* user) override {
    if (m_device == 0 || !callback) {
      m_error = m_device == 0 ? "not open" : "no render callback";
      return false;
    }
    SDL_LockAudioDevice(m_device);
    m_callback = callback;
    m_user = user;
    SDL_UnlockAudioDevice(m_device);
    SDL_PauseAudioDevice(m_device, 0);
    return true;
  }

  // Pausing and then taking the device lock waits for a callback in progress.
  void Stop() override {
    if (m_device == 0) return;
    SDL_PauseAudioDevice(m_device, 1);
    SDL_LockAudioDevice(m_device);
    m_callback = nullptr;
    SDL_UnlockAudioDevice(m_device);
  }

  void Close() override {
    if (m_device != 0) {
      Stop();
      SDL_DelEventWatch(&AudioOutSDL::EventWatch, this);
      SDL_CloseAudioDevice(m_device);
      m_device = 0;
    }
    if (m_subsystem) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
      m_subsystem = false;
    }
  }

  const char* LastError() const override { return m_error.c_str(); }

 private:
  static void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<AudioOutSDL*>(userdata);
    const int bytesPerFrame = self->m_spec.channels * (self->m_spec.kind == AudioSampleKind::F32 ? 4 : 2);
    // SDL does not clear the buffer before the callback, and a render pass
    // with nothing to mix yet leaves it as it is: it starts from silence.
    SDL_memset(stream, 0, static_cast<size_t>(len));
    if (!self->m_callback || bytesPerFrame <= 0) return;
    self->m_callback(self->m_user, stream, len / bytesPerFrame);
  }

  static int SDLCALL EventWatch(void* userdata, SDL_Event* event) {
    auto* self = static_cast<AudioOutSDL*>(userdata);
    if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 &&
        event->adevice.which == self->m_device) {
      if (AudioRemovedHandler handler = AudioOut_GetRemovedHandler()) handler();
    }
    return 1;
  }

  AudioOutSpec m_spec;
  SDL_AudioDeviceID m_device = 0;
  bool m_subsystem = false;
  std::string m_error;
  AudioRenderCallback m_callback = nullptr;
  void* m_user = nullptr;
};

}  // namespace

std::unique_ptr<IAudioOut> AudioOut_CreateSDL() { return std::make_unique<AudioOutSDL>(); }

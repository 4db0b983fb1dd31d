// An audio output stream: the engine renders blocks of interleaved frames on
// the back end's own thread through one render callback.
//
// Back ends: sdl/ (an SDL2 audio device with a callback), null/ (a timer
// thread on the engine clock that renders fixed blocks into memory nobody
// plays, so sounds still end on time; between blocks it waits on the clock,
// which it never moves) and manual/ (test only: nothing runs by
// itself, `Pump` renders on the caller's thread). `AudioOut_Create` picks one
// by the shared walk of Platform/Backend.h over "sdl", then "null" (CORVID_AUDIO
// names others; "manual" runs only when named). Start failures come back
// through `LastError`.
//
// Conventions shared by every back end:
// - Lifecycle: Open (the stream's format is fixed and reported in `Spec`),
//   Start (the callback starts being called), Stop (returns once the callback
//   has returned for the last time and will not be called again), Close.
//   Stop and Close may be called in any state; the destructor does both.
// - The callback gets a buffer of `frames` × channels samples, 16-bit signed
//   or 32-bit float by the format's sample kind, to fill completely.
// - `SetRemovedHandler`: called (on any thread) when the system takes the
//   open device away; the owner reopens on its own thread.
// - Open, Start, Stop and Close belong to the thread that owns the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class AudioSampleKind : int32_t { S16, F32 };

struct AudioOutSpec {
  int32_t frequency = 48000;
  int32_t channels = 2;                          // 1, 2, 4, 6, 7 or 8
  AudioSampleKind kind = AudioSampleKind::S16;
  int32_t blockFrames = 1600;                    // frames per callback (a hint for sdl; exact for null)
};

using AudioRenderCallback = void (*)(void* user, void* output, int32_t frames);
using AudioRemovedHandler = void (*)();

class IAudioOut {
 public:
  virtual ~IAudioOut() = default;
  virtual const char* Name() const = 0;
  // Opens with `wanted`; the format the stream really uses is then `Spec()`.
  // False with `LastError()` when no stream can be opened.
  virtual bool Open(const AudioOutSpec& wanted) = 0;
  virtual const AudioOutSpec& Spec() const = 0;
  virtual bool Start(AudioRenderCallback callback, void* user) = 0;
  virtual void Stop() = 0;
  virtual void Close() = 0;
  virtual const char* LastError() const = 0;
  // Renders `frames` frames now on the caller's thread into the back end's
  // own block and returns the frames rendered: the manual back end only
  // (the others answer 0 and render on their own).
  virtual int32_t Pump(int32_t frames) { (void)frames; return 0; }
  // The last block `Pump` rendered (null before, and on other back ends).
  virtual const void* PumpedOutput() const { return nullptr; }
};

void AudioOut_SetRemovedHandler(AudioRemovedHandler handler);
AudioRemovedHandler AudioOut_GetRemovedHandler();

// A back end chosen by the walk, already open with `wanted`: the names of
// `requested` (a comma list) when given, else CORVID_AUDIO's, else those of
// `defaults`, else the default walk. Null with the reasons in `error` when
// none opens.
std::unique_ptr<IAudioOut> AudioOut_Create(const AudioOutSpec& wanted, const char* requested = nullptr,
                                           const char* defaults = nullptr, std::string* error = nullptr);

std::unique_ptr<IAudioOut> AudioOut_CreateSDL();
std::unique_ptr<IAudioOut> AudioOut_CreateNull();
std::unique_ptr<IAudioOut> AudioOut_CreateManual();

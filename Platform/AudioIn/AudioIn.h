// Audio capture: a microphone (or what stands for one) delivering 16-bit mono
// samples at a fixed rate through one callback.
//
// Back ends: sdl/ (an SDL2 capture device; SDL converts to the format asked
// for, and its "disk" driver reads a raw file named by SDL_DISKAUDIOFILEIN),
// null/ (no capture devices) and manual/ (test only: devices named by the
// test, samples handed over by AudioIn_ManualFeed on the caller's thread).
// `AudioIn_Create` picks one by the shared walk of Platform/Backend.h over
// "sdl", then "null" (CORVID_AUDIO_IN names others; "manual" runs only when
// named).
//
// Conventions shared by every back end:
// - One object lists devices and can hold one open device.
// - Lifecycle: Open (the device and format fixed; nothing delivered yet),
//   Start (samples start arriving), Stop (returns once the callback has
//   returned for the last time; Start may follow again), Close. Stop and
//   Close may be called in any state; the destructor does both.
// - The callback runs on the back end's thread (manual: the feeding thread)
//   with whole samples.
// - Open, Start, Stop and Close belong to the thread that owns the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using AudioCaptureCallback = void (*)(void* user, const int16_t* samples, int32_t count);

class IAudioIn {
 public:
  virtual ~IAudioIn() = default;
  virtual const char* Name() const = 0;
  // The walk's start step: false with `LastError()` when the back end cannot
  // run here.
  virtual bool Init() = 0;
  virtual const char* LastError() const = 0;
  // The capture devices' names, in the system's order.
  virtual std::vector<std::string> ListDevices() = 0;
  // Opens the named device for 16-bit mono at `rate` Hz; false with
  // `LastError()` when it does not open.
  virtual bool Open(const char* name, int32_t rate, AudioCaptureCallback callback, void* user) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Close() = 0;
};

// A back end chosen by the walk and initialised: the names of `requested` (a
// comma list) when given, else CORVID_AUDIO_IN's, else the default walk. Null
// with the reasons in `error` when none starts.
std::unique_ptr<IAudioIn> AudioIn_Create(const char* requested = nullptr, std::string* error = nullptr);

std::unique_ptr<IAudioIn> AudioIn_CreateSDL();
std::unique_ptr<IAudioIn> AudioIn_CreateNull();
std::unique_ptr<IAudioIn> AudioIn_CreateManual();

// The manual back end's devices (empty at first).
void AudioIn_ManualSetDevices(const std::vector<std::string>& names);
// Hands `count` samples to every started manual device called `name`, as if
// captured; the number of devices that took them.
int32_t AudioIn_ManualFeed(const char* name, const int16_t* samples, int32_t count);

// The mixer's output devices: the device record the mixer reads (format,
// rate, speaker layout, panning table) and its operations, which the device
// classes implement over the platform's audio output (Platform/AudioOut).
//
// - ALCdevice_out plays through an output back end chosen by the walk of
//   Platform/AudioOut (CORVID_AUDIO, else SDL): each render pass is catch-up,
//   mix, advance. Its open fails (AL_INVALID_VALUE) when no back end opens.
// - ALCdevice_null mixes on the null back end's timer thread into memory
//   nobody plays (1600 frames at 48 kHz every 33,333 µs) and never catches up.
//   It is the fallback when the output device cannot be opened.
// - ALCdevice_capture records 16-bit mono samples from a capture back end of
//   Platform/AudioIn (CORVID_AUDIO_IN, else SDL) into a ring the main thread
//   reads; the base class answers the capture operations with nothing and 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Sound/Mixer/Mixer_AL.h"

class IAudioOut;
class IAudioIn;

namespace mixer {

// Speaker ids.
enum : int32_t {
  kSpeakerFrontLeft = 0,
  kSpeakerFrontRight = 1,
  kSpeakerFrontCentre = 2,
  kSpeakerLowFrequency = 3,
  kSpeakerBackLeft = 4,
  kSpeakerBackRight = 5,
  kSpeakerBackCentre = 6,
  kSpeakerSideLeft = 7,
  kSpeakerSideRight = 8,
};
constexpr int32_t kMaxSpeakers = 9;
constexpr int32_t kPanDirections = 512;

class ALCdevice_struct {
 public:
  ALCdevice_struct();
  virtual ~ALCdevice_struct();
  ALCdevice_struct(const ALCdevice_struct&) = delete;
  ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

  // Fills the speaker map from the format (quad, 5.1, 6.1, 7.1).
  virtual void SetChannelOrder();
  // Output: acquire the endpoint, start it, start the mixing thread, stop it.
  // A failing step sets AL_INVALID_VALUE.
  virtual void Open(const char* name);
  virtual void Close();
  virtual void Reset();
  virtual void Start();
  virtual void Stop();
  // Capture.
  virtual void CaptureOpen(int32_t rate, int32_t bytes);
  virtual void CaptureClose();
  virtual void CaptureStart();
  virtual void CaptureStop();
  virtual void CaptureSamples(void* buffer, int32_t samples);
  virtual int32_t AvailableSamples();
  // Manual output only: one render pass now; the frames rendered.
  virtual int32_t Pump(int32_t frames);
  virtual const void* PumpedOutput() const;
  // The output back end's name ("sdl", "null", "manual"), "" when none.
  virtual const char* BackendName() const;

  ALenum format = AL_FORMAT_STEREO16;
  int32_t frequency = 48000;
  int32_t updateSize = 1600;
  uint32_t listenerMask = 1;
  int32_t speakerCount = 2;
  int32_t speakerMap[kMaxSpeakers] = {};
  float panning[kPanDirections][kMaxSpeakers] = {};
  std::atomic<bool> catchUp{false};
  // The panning speakers in table order, with their angles in radians.
  int32_t panCount = 0;
  int32_t panSpeakers[kMaxSpeakers] = {};
  float panAngles[kMaxSpeakers] = {};
};

class ALCdevice_out : public ALCdevice_struct {
 public:
  // `requested`: back-end names to try (a comma list); null for CORVID_AUDIO,
  // else SDL.
  explicit ALCdevice_out(const char* requested = nullptr);
  ~ALCdevice_out() override;
  void Open(const char* name) override;
  void Close() override;
  void Start() override;
  void Stop() override;
  int32_t Pump(int32_t frames) override;
  const void* PumpedOutput() const override;
  const char* BackendName() const override;

 private:
  static void RenderPass(void* self, void* output, int32_t frames);

  const char* m_requested;
  std::unique_ptr<IAudioOut> m_out;
  bool m_runsCatchUp = true;
};

class ALCdevice_null final : public ALCdevice_out {
 public:
  ALCdevice_null() : ALCdevice_out("null") {}
};

// A ring of 16-bit samples between a capture thread and the main thread; only
// whole samples move. One slot always stays free.
class CaptureRingBuffer {
 public:
  explicit CaptureRingBuffer(int32_t samples);
  ~CaptureRingBuffer();
  CaptureRingBuffer(const CaptureRingBuffer&) = delete;
  CaptureRingBuffer& operator=(const CaptureRingBuffer&) = delete;
  // Copies as many samples as fit; the count copied (the rest is dropped).
  int32_t Write(const int16_t* data, int32_t count);
  // Copies up to `count` waiting samples out; the count copied.
  int32_t Read(int16_t* data, int32_t count);
  int32_t Available();

 private:
  std::mutex m_mutex;
  int16_t* m_data = nullptr;
  int32_t m_size = 0;
  int32_t m_read = 0;
  int32_t m_write = 0;
};

// A capture device: 16-bit mono samples at the opened rate into a ring of
// twice the requested bytes.
class ALCdevice_capture final : public ALCdevice_struct {
 public:
  explicit ALCdevice_capture(const char* name);
  ~ALCdevice_capture() override;
  void CaptureOpen(int32_t rate, int32_t bytes) override;
  void CaptureClose() override;
  void CaptureStart() override;
  void CaptureStop() override;
  void CaptureSamples(void* buffer, int32_t samples) override;
  int32_t AvailableSamples() override;
  bool IsOpen() const { return m_open; }

 private:
  static void Captured(void* self, const int16_t* samples, int32_t count);

  std::string m_name;
  std::unique_ptr<IAudioIn> m_in;
  std::unique_ptr<CaptureRingBuffer> m_ring;
  bool m_open = false;
};

// Open, the speaker set-up, Reset and Start; with `checked`, stops at the
// first step after which alGetError reads non-zero and answers false.
bool Device_OpenSteps(ALCdevice_struct* device, bool checked);
// Speakers, layout option and panning table for the device's format.
void Device_SetupSpeakers(ALCdevice_struct* device);
// Re-angles the device's panning speakers from a "layout" text
// ("fl=-30, fr=30": short or long speaker names, whole degrees within
// -180 … 180) and sorts them by angle. Unknown names and angles out of range
// are reported and skipped; speakers the layout lacks are ignored.
void Device_ApplyLayout(ALCdevice_struct* device, const char* layout);
// The 512-direction panning table from the panning speakers and angles.
void Device_BuildPanningTable(ALCdevice_struct* device);
// The direction index of a horizontal vector (re forward, im right), 0 … 511.
int32_t Mixer_PanIndex(float re, float im);

// Options: this system has no option store; both answer the default.
const char* Config_GetString(const char* section, const char* name, const char* defaultValue);
int32_t Config_GetInt(const char* section, const char* name, int32_t defaultValue);

// Capture endpoints: the names (NUL-separated, ending with an empty name) and
// opening one by name (null when none matches or it does not open).
const char* Capture_ListDevices();
ALCdevice_struct* Capture_OpenByName(const char* name);

}  // namespace mixer

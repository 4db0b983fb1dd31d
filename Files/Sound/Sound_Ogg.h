// The Ogg Vorbis player: sounds whose data is Ogg Vorbis, decoded with Tremor
// either whole when their data arrives (DecompressOgg) or while playing, on
// four decoding threads that keep two 16 KiB buffers queued on each voice's
// mixer source (COggAudio).
//
// Voice slot s (the index of the voice's source) is served by decoding thread
// s mod 4, channel s div 4 of that thread. Each thread's recursive lock guards
// its channels' requests, active flags, loop points, position markers and
// error text; the order is always that lock, then the mixer's.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AudioSound;
struct AudioVoice;
struct SOggChannel;
struct OggVoiceThread;

// Tremor's error codes as the messages show them.
const char* Ogg_ErrorText(int32_t code);
// Adds a formatted message to a decoding thread's error text, which keeps at
// most 2047 bytes until the main thread prints and clears it (the caller holds
// the thread's lock).
void Ogg_AppendErrorText(std::string* text, const char* format, va_list args);

class COggAudio {
 public:
  static constexpr int32_t kThreadCount = 4;
  static constexpr int32_t kBlockBytes = 16384;

  COggAudio();
  ~COggAudio();

  // Sets the counts and makes the (not yet started) decoding threads.
  void Init(int32_t threadCount, int32_t voiceCount);
  // Stops and joins every decoding thread and frees them.
  void Reset();
  // Per frame: prints the threads' messages, runs polling steps and reports
  // voices whose channel has ended.
  void Update(std::vector<AudioVoice*>& voices);
  // Starts the voice's channel: its index within its thread, or -1.
  int32_t PlaySound(AudioSound* sound, AudioVoice* voice, int32_t group);
  void PauseSound(int32_t slot);
  void ResumeSound(int32_t slot, AudioVoice* voice);
  void StopSound(int32_t slot);
  void SetTrackPosition(int32_t slot, float seconds);
  void SetLoopStart(int32_t slot, double seconds);
  void SetLoopEnd(int32_t slot, double seconds);
  void SetLoop(int32_t slot, bool loop);
  SOggChannel* FindChannel(int32_t slot);
  OggVoiceThread* GetVoiceThread(int32_t slot);
  // The play position of the voice on `slot` in seconds, from the channel's
  // buffer position maps and its source's sample offset (0 when unknown).
  float VoicePosition(int32_t slot, int32_t rate);
  // True when the channel of `slot` is busy with a voice.
  bool ChannelActive(int32_t slot);
  // True while a channel's decoder reads the in-memory data of a sound of the
  // audio group; the caller holds Sound_DataLock.
  bool HoldsAudioGroupData(uint32_t audioGroup) const;

  // The decoding threads run their steps from Update instead (set when a
  // thread cannot be started; tests set it to step deterministically).
  void SetPolling(bool polling) { m_polling = polling; }
  bool Polling() const { return m_polling; }
  // Runs one step of every started thread now (polling mode, tests).
  void StepAll();

 private:
  bool StartThread(OggVoiceThread* thread);
  // Runs change(channel) on the slot's channel under its thread's lock;
  // false, with nothing run, for a slot without one.
  template <typename Change>
  bool WithChannel(int32_t slot, Change&& change);

  std::vector<std::unique_ptr<OggVoiceThread>> m_threads;
  int32_t m_threadCount = kThreadCount;
  int32_t m_channelCount = 0;
  int32_t m_voiceCount = 0;
  bool m_polling = false;
};

COggAudio& Ogg_Player();

// Opens the sound once to learn its length, rate, channels and total samples.
void Ogg_ReadSoundInfo(AudioSound* sound);
// Decodes the sound's whole Ogg data into a new mixer buffer that owns the
// samples: the buffer name, or 0 (the reason printed).
int32_t DecompressOgg(AudioSound* sound);

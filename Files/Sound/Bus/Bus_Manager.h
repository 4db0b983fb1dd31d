// The bus graph the mixer adds sources into: float work buffers, the main bus
// and created buses with the emitters routed to them, and the audio memory
// helpers. Buses here have their bypass switch and gain stage; effect slots
// come with the effects.
//
// Conventions:
// - g_AudioBusManager is made by the sound system's start and destroyed by
//   its shutdown; the mixer mixes only while it and its main bus exist.
// - The bus lock (Audio_BusLock) guards the bus list and the buffers during a
//   mixing pass. Lock order: the mixer context's mutex first, then the bus
//   lock; never the other way.
// - SetBypass and SetGain are single stores from the main thread, unlocked.
// - Routing changes a bus's emitter list under the bus lock, then points the
//   emitter's voices at the new bus with the bus lock released (the mixer
//   calls take the context's mutex, which must come first).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Zero-filled memory of `size` bytes whose start is a multiple of `alignment`
// (0 or a power of two; 0 means none), from the engine's allocator. Null for
// size 0. The start of the allocation is kept in the 8 bytes before the block.
void* Audio_AlignedAlloc(size_t size, size_t alignment);
// Frees a block from Audio_AlignedAlloc; nothing for null.
void Audio_AlignedFree(void* block);

// A float buffer of rows (frames) × columns (channels), interleaved.
class AudioBuffer {
 public:
  AudioBuffer() = default;
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Arguments below 1 count as 1. Grows the allocation when either dimension
  // exceeds it (never shrinks), sets the size in use and zeroes it.
  virtual void Resize(int32_t columns, int32_t rows);
  float* Data() { return m_data; }
  const float* Data() const { return m_data; }
  int32_t Columns() const { return m_columns; }
  int32_t Rows() const { return m_rows; }
  // 0 outside the size in use.
  float Get(int32_t column, int32_t row) const;
  // Ignored outside the size in use.
  void Set(int32_t column, int32_t row, float value);

 private:
  float* m_data = nullptr;
  int32_t m_capacityColumns = 0;
  int32_t m_capacityRows = 0;
  int32_t m_columns = 0;
  int32_t m_rows = 0;
};

struct AudioEmitter;

class AudioBus {
 public:
  AudioBus();
  int32_t GetId() const { return m_id; }
  int32_t GetBypass() const { return m_bypass.load(std::memory_order_relaxed); }
  void SetBypass(bool on) { m_bypass.store(on ? 1 : 0, std::memory_order_relaxed); }
  float GetGain() const { return m_gain.load(std::memory_order_relaxed); }
  // Clamped to 0 … the largest finite float (NaN counts as 0); applies from
  // the next pass.
  void SetGain(float gain);
  AudioBuffer& GetBuffer() { return m_buffer; }
  // The emitters routed here, in routing order (bus lock or main thread).
  const std::vector<AudioEmitter*>& GetEmitters() const { return m_emitters; }
  // Runs the bus's chain on its buffer: the gain stage, unless bypassed.
  void RunChain(int32_t channels, int32_t frames);

 private:
  friend class AudioBusManager;
  int32_t m_id;
  std::atomic<int32_t> m_bypass{0};
  std::atomic<float> m_gain{1.0f};
  AudioBuffer m_buffer;
  std::vector<AudioEmitter*> m_emitters;
};

class AudioBusManager {
 public:
  AudioBusManager();
  ~AudioBusManager();

  // Under the bus lock: a new bus appended to the list; its id.
  int32_t CreateBus();
  // Destroys a created bus (never the main bus); its emitters and their
  // voices move to the main bus first.
  void DestroyBus(AudioBus* bus);
  // Moves the emitter (and its playing voices) to the bus; nothing when it is
  // null or already there.
  void RouteEmitter(AudioEmitter* emitter, AudioBus* bus);
  void RouteEmitterToMain(AudioEmitter* emitter) { RouteEmitter(emitter, m_main.get()); }
  // The main bus for its id, else the first created bus with `id`, else null.
  AudioBus* FindBus(int32_t id);
  AudioBus* GetMainBus() { return m_main.get(); }
  // Scratch to (largest source channels, frames); every bus buffer to
  // (device channels, frames); all zeroed.
  void PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames);
  AudioBuffer& GetScratchBuffer() { return m_scratch; }
  // Created buses with emitters run their chains (a bus without emitters is
  // frozen); every created bus is added into the main bus; the main bus runs
  // its chain and is added to `output`.
  void MixBuses(float* output, int32_t channels, int32_t frames);

 private:
  std::unique_ptr<AudioBus> m_main;
  std::vector<std::unique_ptr<AudioBus>> m_buses;
  AudioBuffer m_scratch;
};

extern AudioBusManager* g_AudioBusManager;
std::mutex& Audio_BusLock();

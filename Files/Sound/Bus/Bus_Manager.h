// The bus graph the mixer adds sources into: float work buffers, the main bus
// and created buses with their bypass switch, eight effect slots, gain stage
// and the emitters routed to them, the registry of live effects, and the
// audio memory helpers.
//
// Conventions:
// - g_AudioBusManager is made by the sound system's start before the output
//   device opens and destroyed by its shutdown after the device has closed,
//   so the mixer's thread reads the pointer without a lock; the mixer mixes
//   only while it and its main bus exist.
// - The bus lock (Audio_BusLock) guards the bus list and the buffers during a
//   mixing pass. Lock order: the mixer context's mutex first, then the bus
//   lock; never the other way.
// - SetBypass and SetGain are single atomic stores from the main thread,
//   unlocked. Slots change under the bus lock; the registry is the main
//   thread's alone.
// - Effects are shared: the registry holds one reference and every slot the
//   effect sits in another; emptying the last destroys it.
// - Routing changes a bus's emitter list under the bus lock, then points the
//   emitter's voices at the new bus with the bus lock released (the mixer
//   calls take the context's mutex, which must come first).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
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
struct DeviceParams;
class AudioEffect;
class GainEffect;

constexpr int32_t kBusSlots = 8;

class AudioBus {
 public:
  AudioBus();
  ~AudioBus();
  int32_t GetId() const { return m_id; }
  int32_t GetBypass() const { return m_bypass.load(std::memory_order_relaxed); }
  void SetBypass(bool on) { m_bypass.store(on ? 1 : 0, std::memory_order_relaxed); }
  float GetGain() const;
  // Clamped to 0 … the largest finite float (NaN counts as 0); applies from
  // the next pass, without a ramp.
  void SetGain(float gain);
  // The effect in a slot (0 .. 7, else none).
  std::shared_ptr<AudioEffect> GetSlot(int32_t index);
  // Under the bus lock; an index outside 0 .. 7 changes nothing. The effect
  // that was there is let go after the lock.
  void SetSlot(int32_t index, std::shared_ptr<AudioEffect> effect);
  AudioBuffer& GetBuffer() { return m_buffer; }
  // The emitters routed here, in routing order (bus lock or main thread).
  const std::vector<AudioEmitter*>& GetEmitters() const { return m_emitters; }
  // Runs the bus's chain on its buffer unless bypassed: slots 0 .. 7, then
  // the gain stage (bus lock held).
  void RunChain(int32_t channels, int32_t frames);

 private:
  friend class AudioBusManager;
  int32_t m_id;
  std::atomic<int32_t> m_bypass{0};
  std::unique_ptr<GainEffect> m_gain;
  std::shared_ptr<AudioEffect> m_slots[kBusSlots];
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
  // The created buses in creation order (main thread).
  const std::vector<std::unique_ptr<AudioBus>>& GetBuses() const { return m_buses; }

  // The registry of live effects (main thread). CreateEffect builds the kind
  // with the device's current rate and channels; its id, or -1 for an
  // unknown type.
  int32_t CreateEffect(int32_t type, const std::vector<double>& values);
  void FreeEffect(int32_t id);
  std::shared_ptr<AudioEffect> FindEffect(int32_t id);
  int32_t CountEffects() const { return static_cast<int32_t>(m_effects.size()); }
  // Under the bus lock: every registered effect adapts to the device.
  void NotifyDeviceChange(const DeviceParams& params);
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
  std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> m_effects;
};

// The open output device's rate and channels (0 and 0 without one).
DeviceParams Audio_CurrentDeviceParams();

extern AudioBusManager* g_AudioBusManager;
std::mutex& Audio_BusLock();

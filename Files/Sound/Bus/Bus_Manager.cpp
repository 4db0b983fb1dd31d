// Audio memory, float work buffers and the bus graph's mixing pass.
#include "Sound/Bus/Bus_Manager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "MemoryManager/MemoryManager.h"
#include "Sound/Bus/Bus_Effects.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Internal.h"

// The code keeps the graph of buses and turns it into sound. For each mixing pass PrepareBuffers
// sizes and zeroes the buffers, sources are then added into them, and MixBuses runs each fed bus's
// chain, sums the created buses into the main bus and adds that to the output. Routing, slot
// changes and the bus list share one bus lock with the pass, while the effect registry is a plain
// map used without it, except when a device change walks it.
AudioBusManager* g_AudioBusManager = nullptr;

namespace {
std::atomic<int32_t> s_nextBusId{0};
}  // namespace

// A function-local static is built on first use, so the lock is ready whatever the start-up order.
// The mutex is not recursive: calling SetSlot, GetSlot or RouteEmitter with it already held would
// lock it twice.
std::mutex& Audio_BusLock() {
  static std::mutex lock;
  return lock;
}

// ---------------------------------------------------------------------------
// Audio memory

void* Audio_AlignedAlloc(size_t size, size_t alignment) {
  if (size == 0) return nullptr;
  // Keeps size + alignment + 8 from wrapping round to a small allocation.
  if (size > SIZE_MAX - alignment - 8) return nullptr;
  auto* base = static_cast<uint8_t*>(MemoryManager_Alloc(size + alignment + 8, __FILE__, __LINE__, false));
  if (!base) return nullptr;
  // Skipping 8 bytes before rounding up leaves room for the saved pointer. With base 0x1000 and
  // alignment 16, 0x1008 rounds up to 0x1010 and the pointer sits at 0x1008. Rounding adds at most
  // alignment - 1, which the extra bytes requested cover.
  uintptr_t block = reinterpret_cast<uintptr_t>(base) + 8;
  if (alignment > 1) block = (block + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
  auto* out = reinterpret_cast<uint8_t*>(block);
  // Copied bytewise because with a small alignment the slot itself need not be aligned for a
  // pointer.
  std::memcpy(out - 8, &base, sizeof(base));
  std::memset(out, 0, size);
  return out;
}

void Audio_AlignedFree(void* block) {
  if (!block) return;
  void* base;
  std::memcpy(&base, static_cast<uint8_t*>(block) - 8, sizeof(base));
  MemoryManager_Free(base);
}

// ---------------------------------------------------------------------------
// AudioBuffer

AudioBuffer::~AudioBuffer() { Audio_AlignedFree(m_data); }

void AudioBuffer::Resize(int32_t columns, int32_t rows) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  // Both dimensions are compared, not their product: going from 2 x 1024 to 8 x 512 reallocates,
  // and the capacity becomes exactly 8 x 512. Old samples are not carried over, since every Resize
  // ends zeroed.
  if (m_capacityColumns < columns || m_capacityRows < rows) {
    Audio_AlignedFree(m_data);
    m_data = static_cast<float*>(
        Audio_AlignedAlloc(static_cast<size_t>(columns) * static_cast<size_t>(rows) * sizeof(float), 0));
    // A failed allocation records capacity 0, so the next Resize tries again instead of trusting a
    // null buffer.
    m_capacityColumns = m_data ? columns : 0;
    m_capacityRows = m_data ? rows : 0;
  }
  if (!m_data) {
    m_columns = m_rows = 0;
    return;
  }
  m_columns = columns;
  m_rows = rows;
  std::memset(m_data, 0, static_cast<size_t>(columns) * static_cast<size_t>(rows) * sizeof(float));
}

float AudioBuffer::Get(int32_t column, int32_t row) const {
  // The unsigned cast turns a negative index into a huge one, so one comparison covers both ends.
  // In a stereo buffer, column 1 of row 3 is sample 1 + 3 * 2 = 7.
  if (static_cast<uint32_t>(column) >= static_cast<uint32_t>(m_columns) ||
      static_cast<uint32_t>(row) >= static_cast<uint32_t>(m_rows)) {
    return 0.0f;
  }
  return m_data[column + row * m_columns];
}

void AudioBuffer::Set(int32_t column, int32_t row, float value) {
  if (static_cast<uint32_t>(column) >= static_cast<uint32_t>(m_columns) ||
      static_cast<uint32_t>(row) >= static_cast<uint32_t>(m_rows)) {
    return;
  }
  m_data[column + row * m_columns] = value;
}

// ---------------------------------------------------------------------------
// AudioBus

AudioBus::AudioBus() : m_id(s_nextBusId.fetch_add(1)), m_gain(std::make_unique<GainEffect>()) {}

// Defined here because the header only forward-declares GainEffect, and unique_ptr needs the
// complete type to delete it.
AudioBus::~AudioBus() = default;

float AudioBus::GetGain() const { return m_gain->GetGain(); }

void AudioBus::SetGain(float gain) {
  // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
  // negative values. Infinity is cut to FLT_MAX below.
  if (!(gain >= 0.0f)) gain = 0.0f;
  m_gain->SetParam(1, std::min(gain, FLT_MAX));
}

std::shared_ptr<AudioEffect> AudioBus::GetSlot(int32_t index) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kBusSlots)) return nullptr;
  // The returned reference is copied before the lock is released, so the effect stays alive for
  // the caller even if the slot is changed right after.
  std::lock_guard<std::mutex> lock(Audio_BusLock());
  return m_slots[index];
}

void AudioBus::SetSlot(int32_t index, std::shared_ptr<AudioEffect> effect) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kBusSlots)) return;
  {
    // Only the pointer exchange happens under the lock, so freeing an old effect's memory does not
    // hold up a mixing pass.
    std::lock_guard<std::mutex> lock(Audio_BusLock());
    m_slots[index].swap(effect);
  }
  // `effect` now holds the old one, destroyed here when nothing else does.
}

void AudioBus::RunChain(int32_t channels, int32_t frames) {
  // Bypass skips the gain stage as well as the slots; MixBuses still adds the buffer, unprocessed.
  if (GetBypass() == 1) return;
  float* data = m_buffer.Data();
  if (!data) return;
  for (const std::shared_ptr<AudioEffect>& effect : m_slots)
    if (effect) effect->Process(data, channels, frames);
  m_gain->Process(data, channels, frames);
}

// ---------------------------------------------------------------------------
// AudioBusManager

namespace {

// Bus ids start again with each manager, so its main bus is bus 0.
std::unique_ptr<AudioBus> NewMainBus() {
  // Must come before the bus is built, because the AudioBus constructor takes its id from this
  // counter.
  s_nextBusId.store(0);
  return std::make_unique<AudioBus>();
}

}  // namespace

AudioBusManager::AudioBusManager() : m_main(NewMainBus()) {}

AudioBusManager::~AudioBusManager() = default;

int32_t AudioBusManager::CreateEffect(int32_t type, const std::vector<double>& values) {
  std::shared_ptr<AudioEffect> effect = AudioEffect_Create(type, values, Audio_CurrentDeviceParams());
  if (!effect) return -1;
  // Read before the move below, which leaves `effect` empty.
  const int32_t id = effect->GetId();
  m_effects[id] = std::move(effect);
  return id;
}

// Drops only the registry's reference; an effect still in a slot lives on and keeps playing there.
// An unknown id changes nothing.
void AudioBusManager::FreeEffect(int32_t id) { m_effects.erase(id); }

std::shared_ptr<AudioEffect> AudioBusManager::FindEffect(int32_t id) {
  auto it = m_effects.find(id);
  return it == m_effects.end() ? nullptr : it->second;
}

void AudioBusManager::NotifyDeviceChange(const DeviceParams& params) {
  // Keeps a pass from running an effect while it adapts its state to the new device.
  std::lock_guard<std::mutex> lock(Audio_BusLock());
  for (auto& entry : m_effects) entry.second->OnDeviceChange(params);
}

DeviceParams Audio_CurrentDeviceParams() {
  DeviceParams params;
  mixer::ALCcontext* context = mixer::alcGetCurrentContext();
  mixer::ALCdevice* device = context ? mixer::alcGetContextsDevice(context) : nullptr;
  if (device) {
    params.sampleRate = device->frequency;
    params.channels = mixer::Format_Channels(device->format);
  }
  return params;
}

int32_t AudioBusManager::CreateBus() {
  std::lock_guard<std::mutex> lock(Audio_BusLock());
  m_buses.push_back(std::make_unique<AudioBus>());
  return m_buses.back()->GetId();
}

void AudioBusManager::DestroyBus(AudioBus* bus) {
  auto owned = [this, bus] {
    return std::find_if(m_buses.begin(), m_buses.end(), [bus](const auto& b) { return b.get() == bus; });
  };
  if (!bus || owned() == m_buses.end()) return;
  // A copy, because each RouteEmitterToMain removes its emitter from the bus's own list. The loop
  // runs before the lock is taken, since RouteEmitter locks for itself.
  const std::vector<AudioEmitter*> emitters = bus->m_emitters;
  for (AudioEmitter* e : emitters) RouteEmitterToMain(e);
  // Sources that played on the bus and ended keep pointing at it: the main
  // bus for them too, before the bus goes.
  mixer::Mixer_ReplaceSourceBus(bus, nullptr);
  std::lock_guard<std::mutex> lock(Audio_BusLock());
  // Searched again under the lock rather than reusing an earlier iterator; erasing destroys the
  // bus while no pass can be reading it.
  auto it = owned();
  if (it != m_buses.end()) m_buses.erase(it);
}

void AudioBusManager::RouteEmitter(AudioEmitter* emitter, AudioBus* bus) {
  if (!emitter || !bus || emitter->bus == bus) return;
  {
    std::lock_guard<std::mutex> lock(Audio_BusLock());
    if (emitter->bus) {
      auto& list = emitter->bus->m_emitters;
      list.erase(std::remove(list.begin(), list.end(), emitter), list.end());
    }
    // An emitter without a bus (a new record) is on no bus's list: no search
    // (it walked every emitter on the main bus, each create).
    if (!emitter->bus || std::find(bus->m_emitters.begin(), bus->m_emitters.end(), emitter) == bus->m_emitters.end()) {
      bus->m_emitters.push_back(emitter);
    }
  }
  emitter->SetBus(bus);
}

AudioBus* AudioBusManager::FindBus(int32_t id) {
  if (m_main->GetId() == id) return m_main.get();
  for (const auto& bus : m_buses) {
    if (bus->GetId() == id) return bus.get();
  }
  return nullptr;
}

// Call with the bus lock held, before sources are added: it walks the bus list and wipes what the
// last pass left, which MixBuses would otherwise add again.
void AudioBusManager::PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) {
  m_scratch.Resize(sourceChannels, frames);
  m_main->GetBuffer().Resize(deviceChannels, frames);
  for (const auto& bus : m_buses) bus->GetBuffer().Resize(deviceChannels, frames);
}

void AudioBusManager::MixBuses(float* output, int32_t channels, int32_t frames) {
  AudioBuffer& main = m_main->GetBuffer();
  const int64_t count = static_cast<int64_t>(channels) * frames;
  // Also covers a failed allocation, whose size is 0 x 0, so null data is not touched; the output
  // is then left as it was.
  if (main.Columns() != channels || main.Rows() != frames) return;
  float* mainData = main.Data();
  for (const auto& bus : m_buses) {
    const float* data = bus->GetBuffer().Data();
    if (bus->GetBuffer().Columns() != channels || bus->GetBuffer().Rows() != frames) continue;
    // The chain must run before the sum, so the main bus receives the processed signal. A bus
    // without emitters skips it, and its effects' delay and filter history stays where it was.
    if (!bus->m_emitters.empty()) bus->RunChain(channels, frames);
    for (int64_t i = 0; i < count; ++i) mainData[i] += data[i];
  }
  // Comes after all created buses are summed, so the main bus's effects and gain act on the whole
  // mix.
  m_main->RunChain(channels, frames);
  for (int64_t i = 0; i < count; ++i) output[i] += mainData[i];
}

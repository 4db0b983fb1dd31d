// Buses and effects as scripts see them: collected structs whose native
// properties keep the engine side in step. A bus struct owns its engine bus;
// an effect struct owns one engine effect for every bus slot it has been put
// into and forwards each parameter change to all of them.
//
// - Engine buses and effects are released on the main thread when the
//   collector finds a struct dead (ClearWeakRefs runs there at the sweep),
//   never from the collector's thread.
// - The main bus struct (bus 0) is a collector root from audio start until
//   audio shutdown.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Code/Code_Object.h"

struct AudioParamDesc;
class AudioEffectStruct;

class AudioBusStruct final : public TGObjectBase {
 public:
  // A new engine bus and its struct, entered in the registry; null without
  // a bus manager.
  static AudioBusStruct* Create();
  // The struct of bus 0, kept as a root.
  static AudioBusStruct* CreateMain();
  static AudioBusStruct* GetMain();
  // Audio shutdown: the main struct is no longer a root nor known, and the
  // created ones let go of their (gone) engine buses.
  static void ForgetAll();
  // The main struct for its id, else the registered struct, else null.
  static AudioBusStruct* Find(int32_t busId);

  ~AudioBusStruct() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;
  void ClearWeakRefs() override;

  int32_t GetBusId() const { return m_busId; }
  const std::vector<double>& GetValues() const { return m_values; }
  AudioEffectStruct* GetEffect(int32_t index) const;
  // Index 0 .. 7: the slot's old engine effect is taken out and freed, and a
  // struct given gets a fresh engine effect there.
  void SetEffect(int32_t index, AudioEffectStruct* effect);
  // Clamped to the bus table (bypass floored), stored and passed to the bus.
  void SetParam(int32_t index, double value);

 private:
  explicit AudioBusStruct(int32_t busId);
  void ReleaseEngine();

  int32_t m_busId;
  std::vector<double> m_values;
  AudioEffectStruct* m_effects[8] = {};
  bool m_released = false;
};

class AudioEffectStruct : public TGObjectBase {
 public:
  // The struct of a type (0 .. 11) with values from the parameter struct
  // (defaults where it has none); null for an unknown type.
  static AudioEffectStruct* Create(int32_t type, TGObjectBase* params);

  ~AudioEffectStruct() override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;
  void ClearWeakRefs() override;

  // A new engine effect from the current values; its id.
  virtual int32_t CreateEngineEffect();
  // Clamped to the kind's row (integer rows floored; a filter's frequency
  // also to the device's Nyquist frequency), stored and forwarded to every
  // engine effect made from this struct.
  virtual void SetParam(int32_t index, float value);
  // Frees one of its engine effects (with an EQ's band effects made for it).
  virtual void DetachEngineEffect(int32_t engineId);
  const AudioParamDesc* GetParamTable(int32_t* count) const;

  int32_t GetType() const { return m_type; }
  const std::vector<double>& GetValues() const { return m_values; }
  const std::vector<int32_t>& GetEngineIds() const { return m_engineIds; }

 protected:
  explicit AudioEffectStruct(int32_t type);
  void Bind();
  void ReleaseEngine();

  int32_t m_type;
  std::vector<double> m_values;
  std::vector<int32_t> m_engineIds;
  bool m_released = false;
};

class EQEffectStruct final : public AudioEffectStruct {
 public:
  static constexpr int32_t kBands = 8;
  EQEffectStruct();
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  int32_t CreateEngineEffect() override;
  void DetachEngineEffect(int32_t engineId) override;
  AudioEffectStruct* GetBand(int32_t band) const { return band >= 0 && band < kBands ? m_bands[band] : nullptr; }
  void SetBands(AudioEffectStruct* const bands[kBands]);

 private:
  AudioEffectStruct* m_bands[kBands] = {};
  // The band engine effects made with each engine EQ effect.
  std::map<int32_t, std::vector<int32_t>> m_bandEngineIds;
};

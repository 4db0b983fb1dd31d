// The effects a bus runs in its slots: the base class with its bypass switch,
// the parameter tables of every kind, one-pole smoothing and 720-frame ramps,
// the factory, and the twelve kinds (gain, second-order filters and the EQ
// that chains them; bitcrusher, delay, reverb, tremolo and compressor).
//
// Conventions:
// - Process works in place on interleaved floats, on the mixer thread under
//   the bus lock. SetParam runs on the main thread without it: every value
//   Process reads of a parameter (targets, coefficients, bypass) is an atomic
//   32-bit store, so a pass sees the old or the new value of each.
// - Parameters are addressed by their row in the kind's table; row 0 is
//   always "bypass". Values are clamped to the row, never refused; an index
//   the kind lacks is ignored.
// - At most 8 channels are processed (per-channel state is 8 wide); the gain
//   and the delay take every channel their state covers and pass the rest.
// - A sample rate of 0 (no device) never reaches a formula: filters and LFOs
//   keep the rate they had (48000 at first) until OnDeviceChange brings one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Sound/Bus/Bus_Manager.h"

// The output device's properties effects depend on (0 and 0 without a device).
struct DeviceParams {
  int32_t sampleRate = 0;
  int32_t channels = 0;
};

// One row of a parameter table.
struct AudioParamDesc {
  const char* name;
  float minimum;
  float maximum;
  float defaultValue;
  bool integer;  // the script side floors the value after clamping
};

enum AudioEffectType : int32_t {
  kEffect_Bitcrusher = 0,
  kEffect_Delay = 1,
  kEffect_Gain = 2,
  kEffect_HPF2 = 3,
  kEffect_LPF2 = 4,
  kEffect_Reverb1 = 5,
  kEffect_Tremolo = 6,
  kEffect_PeakEQ = 7,
  kEffect_HiShelf = 8,
  kEffect_LoShelf = 9,
  kEffect_EQ = 10,
  kEffect_Compressor = 11,
};
constexpr int32_t kEffectTypeCount = 12;
constexpr int32_t kEffectMaxChannels = 8;
constexpr int32_t kEffectRampFrames = 720;

// The kind's table (rows and count); null for an unknown type.
const AudioParamDesc* AudioEffect_ParamTable(int32_t type, int32_t* count);
// The bus's own table: bypass, gain.
const AudioParamDesc* AudioBus_ParamTable(int32_t* count);
// value clamped to the row (NaN to the minimum).
float AudioParam_Clamp(const AudioParamDesc& row, float value);

class DeviceDependent {
 public:
  virtual void OnDeviceChange(const DeviceParams& params) = 0;

 protected:
  ~DeviceDependent() = default;
};

class AudioEffect : public DeviceDependent {
 public:
  AudioEffect();
  virtual ~AudioEffect();
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
  virtual void SetParam(int32_t index, float value) = 0;
  int32_t GetId() const { return m_id; }
  bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }

 protected:
  void SetBypass(float value);

 private:
  int32_t m_id;
  std::atomic<bool> m_bypass{false};
};

// A parameter smoothed once per frame towards its target.
struct SmoothedParam {
  std::atomic<float> target{0};
  float current = 0;
  void Reset(float v) {
    target.store(v, std::memory_order_relaxed);
    current = v;
  }
  float Step();
};

// A parameter that moves to a new target in a straight line over 720 frames.
// Set (main thread) publishes target, step and count; Step (mixer thread)
// advances one frame.
struct RampedParam {
  std::atomic<float> target{0};
  std::atomic<float> step{0};
  std::atomic<int32_t> left{0};
  float current = 0;
  void Reset(float v);
  void Set(float v);
  float Step();
};

// Builds the effect of a type from values in table order (missing values take
// the defaults); null for an unknown type.
std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t type, const std::vector<double>& values,
                                                const DeviceParams& device);

class GainEffect final : public AudioEffect {
 public:
  GainEffect();  // a bus's gain stage: gain 1
  GainEffect(const std::vector<double>& values, const DeviceParams& device);
  void OnDeviceChange(const DeviceParams&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  float GetGain() const { return m_gain.target.load(std::memory_order_relaxed); }

 private:
  SmoothedParam m_gain;
};

// The five biquads: direct form I over 8 channels of history.
class BiquadEffect : public AudioEffect {
 public:
  enum Shape { kLowPass, kHighPass, kPeak, kLowShelf, kHighShelf };
  BiquadEffect(Shape shape, int32_t type, const std::vector<double>& values, const DeviceParams& device);
  void OnDeviceChange(const DeviceParams& params) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  // The stored coefficients b0, b1, b2, a1, a2 (normalised).
  void Coefficients(float out[5]) const;
  float Frequency() const { return m_frequency.load(std::memory_order_relaxed); }
  int32_t SampleRate() const { return m_rate.load(std::memory_order_relaxed); }

 private:
  void Recompute();

  Shape m_shape;
  int32_t m_type;
  std::atomic<int32_t> m_rate{48000};
  std::atomic<float> m_frequency{1000};
  std::atomic<float> m_q{1};
  std::atomic<float> m_gain{1};
  std::atomic<float> m_c[5] = {};
  float m_x1[kEffectMaxChannels] = {}, m_x2[kEffectMaxChannels] = {};
  float m_y1[kEffectMaxChannels] = {}, m_y2[kEffectMaxChannels] = {};
};

class HPF2Effect final : public BiquadEffect {
 public:
  HPF2Effect(const std::vector<double>& v, const DeviceParams& d) : BiquadEffect(kHighPass, kEffect_HPF2, v, d) {}
};
class LPF2Effect final : public BiquadEffect {
 public:
  LPF2Effect(const std::vector<double>& v, const DeviceParams& d) : BiquadEffect(kLowPass, kEffect_LPF2, v, d) {}
};
class PeakEQEffect final : public BiquadEffect {
 public:
  PeakEQEffect(const std::vector<double>& v, const DeviceParams& d) : BiquadEffect(kPeak, kEffect_PeakEQ, v, d) {}
};
class HiShelfEffect final : public BiquadEffect {
 public:
  HiShelfEffect(const std::vector<double>& v, const DeviceParams& d)
      : BiquadEffect(kHighShelf, kEffect_HiShelf, v, d) {}
};
class LoShelfEffect final : public BiquadEffect {
 public:
  LoShelfEffect(const std::vector<double>& v, const DeviceParams& d)
      : BiquadEffect(kLowShelf, kEffect_LoShelf, v, d) {}
};

// Eight bands held weakly, run in order over the first 8 channels; bypassed,
// it puts back its dry input (the bands still advance).
class EQEffect final : public AudioEffect {
 public:
  EQEffect(const std::vector<double>& values, const DeviceParams& device);
  void OnDeviceChange(const DeviceParams&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  // Under the bus lock (the mixer reads the bands during a pass).
  void SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect);

 private:
  std::weak_ptr<AudioEffect> m_bands[8];
  AudioBuffer m_dry;
};

class BitcrusherEffect final : public AudioEffect {
 public:
  BitcrusherEffect(const std::vector<double>& values, const DeviceParams& device);
  void OnDeviceChange(const DeviceParams&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;

 private:
  SmoothedParam m_gain;
  std::atomic<int32_t> m_factor{20};
  std::atomic<int32_t> m_resolution{8};
  RampedParam m_mix;
  float m_held[kEffectMaxChannels] = {};
  int32_t m_counter = 0;
};

// A buffer of (channels, frames) with a write position per channel.
class DelayLine : public AudioBuffer {
 public:
  ~DelayLine() override;
  void Resize(int32_t columns, int32_t rows) override;
  int32_t* Positions() { return m_positions; }

 private:
  int32_t* m_positions = nullptr;
  int32_t m_positionCount = 0;
};

class DelayEffect final : public AudioEffect {
 public:
  DelayEffect(const std::vector<double>& values, const DeviceParams& device);
  void OnDeviceChange(const DeviceParams& params) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;

 private:
  RampedParam m_time, m_feedback, m_mix;
  DelayLine m_line;
  int32_t m_rate = 48000;
};

class Reverb1Effect final : public AudioEffect {
 public:
  Reverb1Effect(const std::vector<double>& values, const DeviceParams& device);
  ~Reverb1Effect() override;
  void OnDeviceChange(const DeviceParams&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;

 private:
  struct Comb {
    std::atomic<float> damp1{0}, damp2{1}, feedback{0};
    float store = 0;
    float* buffer = nullptr;
    int32_t position = 0, length = 0;
  };
  struct AllPass {
    float feedback = 0.5f;
    float* buffer = nullptr;
    int32_t position = 0, length = 0;
  };
  RampedParam m_mix;
  std::vector<std::unique_ptr<Comb>> m_combs;
  std::vector<std::unique_ptr<AllPass>> m_allPasses;
};

// A low-frequency oscillator over the shared 512-entry shape tables.
struct AudioLFO {
  std::atomic<int32_t> rate{48000};
  std::atomic<int32_t> shape{0};
  std::atomic<float> frequency{1.0f};
  float phase = 0;
  std::atomic<float> increment{0};
  float offset = 0;
  void SetRate(int32_t r);
  void SetFrequency(float f);
  float Next();
};
// The five shape tables (built on first use); null when one is missing.
const float* AudioLFO_Table(int32_t shape);

class TremoloEffect final : public AudioEffect {
 public:
  TremoloEffect(const std::vector<double>& values, const DeviceParams& device);
  void OnDeviceChange(const DeviceParams& params) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;

 private:
  SmoothedParam m_intensity;
  AudioLFO m_lfos[kEffectMaxChannels];
};

class CompressorEffect final : public AudioEffect {
 public:
  CompressorEffect(const std::vector<double>& values, const DeviceParams& device);
  void OnDeviceChange(const DeviceParams&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  float AttackCoefficient() const { return m_attackCoefficient; }
  float Envelope() const { return m_envelope; }

 private:
  SmoothedParam m_inGain, m_outGain;
  std::atomic<float> m_threshold{0.125f}, m_ratio{4}, m_attack{0.05f}, m_release{0.25f};
  float m_envelope = 0;
  float m_attackCoefficient = 0, m_releaseCoefficient = 0;
  float m_attackTime = -1, m_releaseTime = -1;
  int32_t m_rate = 48000;
};

// The bus effects: parameter tables, smoothing and ramps, the factory and
// the twelve kinds.
//
// Sections: tables; the base, smoothing and ramps; gain; biquads; EQ;
// bitcrusher; delay; reverb; LFO and tremolo; compressor; the factory.
#include "Sound/Bus/Bus_Effects.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Bus_Effects {
namespace {

// Feedback paths (filter histories, delay lines, combs, envelopes) decay
// towards zero through numbers so small that the processor takes a slow
// path for each: while an effect processes, such numbers count as zero.
class DenormalGuard {
 public:
#if defined(__SSE__)
  // The thread's control word is kept and put back on scope exit, so the code that calls Process()
  // gets its own float mode back. Without SSE the class is empty and the guard changes nothing.
  DenormalGuard() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | 0x8040u); }  // flush to zero, denormals are zero
  ~DenormalGuard() { _mm_setcsr(m_saved); }

 private:
  unsigned int m_saved;
#endif
};

// Shared by effects of every kind. The atomic add gives two effects built at once on different
// threads different ids.
std::atomic<int32_t> s_nextEffectId{0};

// e^(-0.02617993764579296): the one-pole coefficient of every smoothed
// parameter (it does not follow the device's rate).
const float kSmoothA = static_cast<float>(std::exp(-0.02617993764579296));
// The two weights add up to 1, so a smoothed value settles on its target itself and not on a
// multiple of it. It is computed from kSmoothA, which therefore has to stay above it.
const float kSmoothB = 1.0f - kSmoothA;

// Stands for "no practical upper limit": AudioParam_Clamp() still turns an infinite value into
// this finite one.
constexpr float kBig = FLT_MAX;
// Row 0 of every table below, so parameter index 0 means bypass for every kind.
constexpr AudioParamDesc kBypass = {"bypass", 0, 1, 0, true};

const AudioParamDesc kBusTable[] = {kBypass, {"gain", 0, kBig, 1, false}};
// A row's position is the parameter index that SetParam() and the construction lists use. Moving a
// row here means changing the constructor and the switch of the effect as well.
const AudioParamDesc kBitcrusherTable[] = {kBypass,
                                           {"gain", 0, kBig, 1, false},
                                           {"factor", 1, 100, 20, true},
                                           {"resolution", 2, 16, 8, true},
                                           {"mix", 0, 1, 0.8f, false}};
const AudioParamDesc kDelayTable[] = {
    kBypass, {"time", 0, 5, 0.2f, false}, {"feedback", 0, 1, 0.5f, false}, {"mix", 0, 1, 0.35f, false}};
const AudioParamDesc kGainTable[] = {kBypass, {"gain", 0, kBig, 0.5f, false}};
const AudioParamDesc kHPF2Table[] = {kBypass, {"cutoff", 10, 20000, 1500, false}, {"q", 1, 100, 1.5f, false}};
const AudioParamDesc kLPF2Table[] = {kBypass, {"cutoff", 10, 20000, 500, false}, {"q", 1, 100, 1.5f, false}};
const AudioParamDesc kReverbTable[] = {
    kBypass, {"size", 0, 1, 0.7f, false}, {"damp", 0, 1, 0.1f, false}, {"mix", 0, 1, 0.35f, false}};
// The shape range 0 to 4 matches the five waveforms that AudioLFO_Table() builds.
const AudioParamDesc kTremoloTable[] = {kBypass,
                                        {"rate", 0, 20, 5, false},
                                        {"intensity", 0, 1, 1, false},
                                        {"offset", 0, 1, 0, false},
                                        {"shape", 0, 4, 0, true}};
// The lower bounds guard divisions in BiquadEffect::Recompute(): q is a divisor there, and the
// peak shape also divides by the square root of the gain, so neither may reach zero.
const AudioParamDesc kPeakTable[] = {
    kBypass, {"freq", 10, 20000, 1500, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001f, kBig, 0.01f, false}};
const AudioParamDesc kHiShelfTable[] = {
    kBypass, {"freq", 10, 20000, 5000, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001f, kBig, 0.01f, false}};
const AudioParamDesc kLoShelfTable[] = {
    kBypass, {"freq", 10, 20000, 500, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001f, kBig, 0.01f, false}};
const AudioParamDesc kEQTable[] = {kBypass};
// The bounds above zero matter to the arithmetic: the threshold goes through a logarithm, and
// attack and release are divisors in the envelope coefficients. A ratio of 1 means no reduction at
// all.
const AudioParamDesc kCompressorTable[] = {kBypass,
                                           {"ingain", 0, kBig, 1, false},
                                           {"threshold", 0.001f, 1, 0.125f, false},
                                           {"ratio", 1, kBig, 4, false},
                                           {"attack", 0.001f, 0.1f, 0.05f, false},
                                           {"release", 0.01f, 1, 0.25f, false},
                                           {"outgain", 0, kBig, 1, false}};

struct TableEntry {
  const AudioParamDesc* rows;
  int32_t count;
};
// The array size is deduced, so the count follows by itself when a table gains or loses a row.
template <size_t N>
constexpr TableEntry Entry(const AudioParamDesc (&rows)[N]) {
  return {rows, static_cast<int32_t>(N)};
}
// Indexed directly by effect type, so the order must follow the numeric values of the kEffect_
// constants.
const TableEntry kTables[kEffectTypeCount] = {
    Entry(kBitcrusherTable), Entry(kDelayTable),   Entry(kGainTable),    Entry(kHPF2Table),
    Entry(kLPF2Table),       Entry(kReverbTable),  Entry(kTremoloTable), Entry(kPeakTable),
    Entry(kHiShelfTable),    Entry(kLoShelfTable), Entry(kEQTable),      Entry(kCompressorTable),
};

// Value `index` of a construction list, clamped to the kind's row (the
// default when the list is shorter).
float InitialValue(int32_t type, int32_t index, const std::vector<double>& values) {
  int32_t count = 0;
  const AudioParamDesc* rows = AudioEffect_ParamTable(type, &count);
  // An unknown type or a row the kind does not have gives 0 and not an error.
  if (!rows || index >= count) return 0.0f;
  // For a delay built from the list {0, 9}, time is 9 clamped to 5, while feedback and mix take
  // their defaults 0.5 and 0.35.
  const float v = static_cast<size_t>(index) < values.size() ? static_cast<float>(values[static_cast<size_t>(index)])
                                                              : rows[index].defaultValue;
  return AudioParam_Clamp(rows[index], v);
}

// The setters' counterpart of InitialValue(): it clamps a new value to the kind's row. An index
// past the end of the table hands the value back unclamped.
float Row(int32_t type, int32_t index, float value) {
  int32_t count = 0;
  const AudioParamDesc* rows = AudioEffect_ParamTable(type, &count);
  return rows && index < count ? AudioParam_Clamp(rows[index], value) : value;
}

// The device's rate, or `previous` when there is none.
int32_t UsableRate(int32_t rate, int32_t previous) { return rate > 0 ? rate : previous; }

}  // namespace
}  // namespace Bus_Effects

using namespace Bus_Effects;

// ---------------------------------------------------------------------------
// [Tables]

const AudioParamDesc* AudioEffect_ParamTable(int32_t type, int32_t* count) {
  if (type < 0 || type >= kEffectTypeCount) {
    // The count is zeroed as well, so a caller that loops over it without testing the pointer does
    // nothing. Passing no count pointer is allowed.
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = kTables[type].count;
  return kTables[type].rows;
}

const AudioParamDesc* AudioBus_ParamTable(int32_t* count) {
  // Written out by hand, unlike the counts in kTables: it must change together with the rows of
  // kBusTable.
  if (count) *count = 2;
  return kBusTable;
}

float AudioParam_Clamp(const AudioParamDesc& row, float value) {
  if (!(value >= row.minimum)) return row.minimum;  // NaN too
  return std::min(value, row.maximum);
}

// ---------------------------------------------------------------------------
// [The base, smoothing and ramps]

AudioEffect::AudioEffect() : m_id(s_nextEffectId.fetch_add(1)) {}
AudioEffect::~AudioEffect() = default;

void AudioEffect::SetBypass(float value) {
  // There is no rounding, so any value above zero turns bypass on, 0.3 included. Negative values
  // and NaN clamp to 0 and turn it off.
  const float v = AudioParam_Clamp(kBypass, value);
  m_bypass.store(v != 0.0f, std::memory_order_relaxed);
}

// Closes about 2.6% of the remaining distance per call: from 0 towards 1 it gives 0.0258, then
// 0.0510, and is halfway after some 27 calls. Call it once per frame and not once per channel, or
// the speed would depend on the channel count.
float SmoothedParam::Step() {
  current = kSmoothA * current + kSmoothB * target.load(std::memory_order_relaxed);
  return current;
}

// Jumps to the value with no ramp: target and current agree and no frames are left to run. The
// constructors use it so that a new effect starts at its settings.
void RampedParam::Reset(float v) {
  target.store(v, std::memory_order_relaxed);
  step.store(0, std::memory_order_relaxed);
  left.store(0, std::memory_order_relaxed);
  current = v;
}

void RampedParam::Set(float v) {
  // The step is measured from where the mixer is; a pass at this moment may
  // start the ramp a frame late.
  target.store(v, std::memory_order_relaxed);
  // Going from 0.2 to 0.5 makes the step 0.3 / kEffectRampFrames. A call during a running ramp
  // starts a new one of full length from the value reached so far, so the output does not jump.
  step.store((v - current) / static_cast<float>(kEffectRampFrames), std::memory_order_relaxed);
  // Stored last, with release order: a Step() that reads this count with its acquire load also
  // sees the target and the step written above.
  left.store(kEffectRampFrames, std::memory_order_release);
}

float RampedParam::Step() {
  const int32_t n = left.load(std::memory_order_acquire);
  if (n > 0) {
    current += step.load(std::memory_order_relaxed);
    left.store(n - 1, std::memory_order_relaxed);
  } else {
    // With no frames left, the value is taken from the target itself, which drops the rounding
    // error that the repeated additions gathered. It also means that a bare store to target takes
    // effect at the next call.
    current = target.load(std::memory_order_relaxed);
  }
  return current;
}

// ---------------------------------------------------------------------------
// [Gain]

GainEffect::GainEffect() { m_gain.Reset(1.0f); }

// An empty list gives the table's default gain of 0.5, not the 1.0 of the default constructor.
GainEffect::GainEffect(const std::vector<double>& values, const DeviceParams&) {
  SetBypass(InitialValue(kEffect_Gain, 0, values));
  m_gain.Reset(InitialValue(kEffect_Gain, 1, values));
}

void GainEffect::SetParam(int32_t index, float value) {
  if (index == 0) SetBypass(value);
  // Target and current together: the new gain holds from the next frame.
  if (index == 1) m_gain.target.store(Row(kEffect_Gain, 1, value), std::memory_order_relaxed);
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
  DenormalGuard guard;
  const float gain = m_gain.target.load(std::memory_order_relaxed);
  // Written before the early return, so current follows the target even while the effect is
  // bypassed or at unity.
  m_gain.current = gain;
  if (IsBypassed() || gain == 1.0f) return;
  // Gain keeps no state per channel, so it scales all channels and needs no kEffectMaxChannels
  // limit. The product is taken in 64 bits so that it cannot overflow.
  const int64_t count = static_cast<int64_t>(channels) * frames;
  for (int64_t i = 0; i < count; ++i) samples[i] *= gain;
}

// ---------------------------------------------------------------------------
// [Biquads]

BiquadEffect::BiquadEffect(Shape shape, int32_t type, const std::vector<double>& values, const DeviceParams& device)
    : m_shape(shape), m_type(type) {
  // The order matters: the frequency goes last, through SetParam(), because that call limits it by
  // the rate and then runs Recompute(), which reads the rate, q and gain stored before it.
  m_rate.store(UsableRate(device.sampleRate, 48000));
  SetBypass(InitialValue(type, 0, values));
  m_q.store(InitialValue(type, 2, values));
  // The low-pass and high-pass tables have no row 3; InitialValue() would return 0 for them.
  if (shape == kPeak || shape == kLowShelf || shape == kHighShelf) m_gain.store(InitialValue(type, 3, values));
  SetParam(1, InitialValue(type, 1, values));
}

void BiquadEffect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); return;
    case 1: {
      // The frequency stops at half the sample rate, the highest a digital filter can represent:
      // at 32000 Hz the limit is 16000, at 48000 Hz it is 20000.
      const float nyquist = std::min(20000.0f, static_cast<float>(m_rate.load()) * 0.5f);
      // The value has to be the first argument: std::min then returns a NaN unchanged, and the
      // next line catches it. The other way round, NaN would become the upper limit.
      float f = std::min(value, nyquist);
      if (!(f >= 10.0f)) f = 10.0f;  // the lower bound wins, and takes NaN
      m_frequency.store(f);
      break;
    }
    case 2: m_q.store(Row(m_type, 2, value)); break;
    case 3:
      // These two shapes have no gain, so the call ends here without recomputing anything.
      if (m_shape == kLowPass || m_shape == kHighPass) return;
      m_gain.store(Row(m_type, 3, value));
      break;
    default: return;
  }
  Recompute();
}

void BiquadEffect::OnDeviceChange(const DeviceParams& params) {
  // No device: the coefficients of the last rate stay.
  if (params.sampleRate <= 0) return;
  m_rate.store(params.sampleRate);
  Recompute();
}

// Turns frequency, q, gain and rate into the five numbers Process() needs. For a low-pass at 12000
// Hz, rate 48000 and q 1, w0 is a quarter turn, cw is 0 and alpha 0.5, giving b = 0.5, 1, 0.5 and
// a = 1.5, 0, 0.5. Stored are 1/3, 2/3, 1/3, 0 and 1/3, which pass a constant signal at gain 1.
void BiquadEffect::Recompute() {
  const float f = m_frequency.load(), q = m_q.load();
  const float w0 = 6.2831855f * f / static_cast<float>(m_rate.load());
  const float cw = std::cos(w0), sw = std::sin(w0);
  const float alpha = sw / (2.0f * q);
  // The root is taken because the formulas reach A * A at the peak's centre or on the shelf's
  // plateau: a gain of 4 gives A = 2 and a boost of 4. At gain 1 the b and a terms become equal
  // and the signal passes unchanged.
  const float A = std::sqrt(m_gain.load());
  float b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (m_shape) {
    case kLowPass:
      b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
    case kHighPass:
      b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
    case kPeak:
      b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A;
      break;
    case kLowShelf: {
      const float s = 2 * std::sqrt(A) * alpha;
      b0 = A * ((A + 1) - (A - 1) * cw + s), b1 = 2 * A * ((A - 1) - (A + 1) * cw);
      b2 = A * ((A + 1) - (A - 1) * cw - s), a0 = (A + 1) + (A - 1) * cw + s;
      a1 = -2 * ((A - 1) + (A + 1) * cw), a2 = (A + 1) + (A - 1) * cw - s;
      break;
    }
    // The mirror image of the low shelf: the terms with cw change sign, which moves the plateau
    // from the low end of the spectrum to the high end.
    case kHighShelf: {
      const float s = 2 * std::sqrt(A) * alpha;
      b0 = A * ((A + 1) + (A - 1) * cw + s), b1 = -2 * A * ((A - 1) + (A + 1) * cw);
      b2 = A * ((A + 1) + (A - 1) * cw - s), a0 = (A + 1) - (A - 1) * cw + s;
      a1 = 2 * ((A - 1) - (A + 1) * cw), a2 = (A + 1) - (A - 1) * cw - s;
      break;
    }
  }
  // Dividing by a0 here makes the weight of the current output 1, so Process() needs no division
  // per sample and a0 need not be kept.
  const float c[5] = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  for (int i = 0; i < 5; ++i) m_c[i].store(c[i], std::memory_order_relaxed);
}

void BiquadEffect::Coefficients(float out[5]) const {
  for (int i = 0; i < 5; ++i) out[i] = m_c[i].load(std::memory_order_relaxed);
}

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames) {
  DenormalGuard guard;
  // The histories have room for kEffectMaxChannels. Further channels stay as they are, while the
  // frame stride below still uses the full channel count.
  const int32_t n = std::min(channels, kEffectMaxChannels);
  float c[5];
  // Read once per call, so a parameter change during the call is heard from the next one on.
  Coefficients(c);
  const bool bypass = IsBypassed();
  for (int32_t f = 0; f < frames; ++f) {
    float* frame = samples + static_cast<int64_t>(f) * channels;
    for (int32_t ch = 0; ch < n; ++ch) {
      const float x = frame[ch];
      // The output is a weighted sum of this input, the last two inputs and the last two outputs.
      // These histories carry over between calls, so one instance can serve one continuous stream
      // only.
      const float y = c[0] * x + c[1] * m_x1[ch] + c[2] * m_x2[ch] - c[3] * m_y1[ch] - c[4] * m_y2[ch];
      // The older slot must take the newer one's value before that is overwritten; the same holds
      // for the outputs below.
      m_x2[ch] = m_x1[ch];
      m_x1[ch] = x;
      m_y2[ch] = m_y1[ch];
      m_y1[ch] = y;
      // The filter runs on during bypass and just its output is dropped, so the histories are up
      // to date when bypass ends and there is no jump from stale ones.
      if (!bypass) frame[ch] = y;
    }
  }
}

// ---------------------------------------------------------------------------
// [EQ]

EQEffect::EQEffect(const std::vector<double>& values, const DeviceParams&) {
  SetBypass(InitialValue(kEffect_EQ, 0, values));
}

void EQEffect::SetParam(int32_t index, float value) {
  if (index == 0) SetBypass(value);
}

void EQEffect::SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect) {
  if (band < 0 || band >= 8) return;
  // Audio_BusLock() is a plain mutex, so a caller that already holds it would deadlock here.
  std::lock_guard<std::mutex> lock(Audio_BusLock());
  // The band is held weakly: someone else has to keep the effect alive. A null pointer empties the
  // slot.
  m_bands[band] = effect;
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
  DenormalGuard guard;
  const int32_t n = std::min(channels, kEffectMaxChannels);
  const bool bypass = IsBypassed();
  // In bypass the input is set aside, the bands still run so that their own state moves on, and
  // the saved input is copied back at the end.
  if (bypass) {
    m_dry.Resize(n, frames);
    if (m_dry.Data()) std::memcpy(m_dry.Data(), samples, sizeof(float) * static_cast<size_t>(n) * frames);
  }
  for (auto& weak : m_bands) {
    // The bands work in series, 0 to 7, each on the output of the one before. Empty slots and
    // destroyed effects are skipped, and the locked pointer keeps a band alive for the length of
    // its call.
    if (std::shared_ptr<AudioEffect> band = weak.lock()) band->Process(samples, n, frames);
  }
  if (bypass && m_dry.Data()) std::memcpy(samples, m_dry.Data(), sizeof(float) * static_cast<size_t>(n) * frames);
}

// ---------------------------------------------------------------------------
// [Bitcrusher]

BitcrusherEffect::BitcrusherEffect(const std::vector<double>& values, const DeviceParams&) {
  SetBypass(InitialValue(kEffect_Bitcrusher, 0, values));
  m_gain.Reset(InitialValue(kEffect_Bitcrusher, 1, values));
  // The cast drops the fraction: a factor of 20.7 becomes 20. Clamping comes first, so the result
  // is between 1 and 100.
  m_factor.store(static_cast<int32_t>(InitialValue(kEffect_Bitcrusher, 2, values)));
  m_resolution.store(static_cast<int32_t>(InitialValue(kEffect_Bitcrusher, 3, values)));
  m_mix.Reset(InitialValue(kEffect_Bitcrusher, 4, values));
}

void BitcrusherEffect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); break;
    // Just the target is stored here and Step() picks it up in the mixer, whereas the mix below
    // starts a timed ramp through Set().
    case 1: m_gain.target.store(Row(kEffect_Bitcrusher, 1, value), std::memory_order_relaxed); break;
    case 2: m_factor.store(static_cast<int32_t>(Row(kEffect_Bitcrusher, 2, value))); break;
    case 3: m_resolution.store(static_cast<int32_t>(Row(kEffect_Bitcrusher, 3, value))); break;
    case 4: m_mix.Set(Row(kEffect_Bitcrusher, 4, value)); break;
    default: break;
  }
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
  DenormalGuard guard;
  const int32_t n = std::min(channels, kEffectMaxChannels);
  const bool bypass = IsBypassed();
  const int32_t factor = std::max(m_factor.load(std::memory_order_relaxed), 1);
  // A resolution of 8 gives 128 levels, 4 gives 8. The table's minimum of 2 keeps levels - 1 at 1
  // or more, which matters because it becomes a divisor below.
  const int32_t levels = static_cast<int32_t>(std::pow(2.0f, static_cast<float>(m_resolution.load() - 1)));
  for (int32_t f = 0; f < frames; ++f) {
    const float g = m_gain.Step();
    const float m = m_mix.Step();
    float* frame = samples + static_cast<int64_t>(f) * channels;
    for (int32_t ch = 0; ch < n; ++ch) {
      const float x = frame[ch];
      // Sample and hold: a new input is taken when the counter is 0 and kept for the other frames
      // of the group, so a factor of 20 uses one frame in 20. Clipping to -1..1 keeps the rounded
      // value within the levels.
      if (m_counter == 0) m_held[ch] = std::min(std::max(g * x, -1.0f), 1.0f);
      if (bypass) continue;
      // Positive values have one level fewer than negative ones, like signed integers: at 8 bits,
      // 127 steps up and 128 down.
      const float q = static_cast<float>(m_held[ch] > 0 ? levels - 1 : levels);
      // At 8 bits, 0.3 becomes round(38.1) / 127 = 0.2992. Held frames go through this again and
      // land on the same level.
      m_held[ch] = std::round(q * m_held[ch]) / q;
      // The dry part is the input without the gain, so the gain is heard in the crushed part
      // alone.
      frame[ch] = (1 - m) * x + m * m_held[ch];
    }
    // Advanced once per frame, after all channels, so they take new samples together. The modulo
    // also copes with a lowered factor: counter 15 with a new factor of 4 gives 16 % 4 = 0.
    m_counter = (m_counter + 1) % factor;
  }
}

// ---------------------------------------------------------------------------
// [Delay]

DelayLine::~DelayLine() { Audio_AlignedFree(m_positions); }

void DelayLine::Resize(int32_t columns, int32_t rows) {
  const int32_t wanted = std::max(columns, 1);
  // The write positions, one per column, are replaced only when more columns are needed; otherwise
  // they keep their old values, even if the number of rows changes.
  if (m_positionCount < wanted) {
    Audio_AlignedFree(m_positions);
    m_positions = static_cast<int32_t*>(Audio_AlignedAlloc(sizeof(int32_t) * static_cast<size_t>(wanted), 0));
    // After a failed allocation the count is 0, so the next Resize() tries again, and Process()
    // returns early on the null pointer.
    m_positionCount = m_positions ? wanted : 0;
  }
  AudioBuffer::Resize(columns, rows);
}

DelayEffect::DelayEffect(const std::vector<double>& values, const DeviceParams& device) {
  SetBypass(InitialValue(kEffect_Delay, 0, values));
  m_time.Reset(InitialValue(kEffect_Delay, 1, values));
  m_feedback.Reset(InitialValue(kEffect_Delay, 2, values));
  m_mix.Reset(InitialValue(kEffect_Delay, 3, values));
  // Without a device: a line for every channel an effect processes, at
  // 48 kHz, until OnDeviceChange brings the real ones.
  m_rate = UsableRate(device.sampleRate, 48000);
  const int32_t channels = device.channels > 0 ? device.channels : kEffectMaxChannels;
  // Five seconds is the longest time in the table, and the extra row gives the longest delay a
  // place to read from: at 48000 Hz the line has 240001 rows.
  m_line.Resize(channels, static_cast<int32_t>(static_cast<float>(m_rate) * 5.0f + 1.0f));
}

void DelayEffect::OnDeviceChange(const DeviceParams& params) {
  // Without a device the line and rate stay as they are, so the echoes in it are not lost.
  if (params.sampleRate <= 0) return;
  m_rate = params.sampleRate;
  const int32_t channels = params.channels > 0 ? params.channels : kEffectMaxChannels;
  m_line.Resize(channels, static_cast<int32_t>(static_cast<float>(m_rate) * 5.0f + 1.0f));
}

void DelayEffect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_time.Set(Row(kEffect_Delay, 1, value)); break;
    case 2: m_feedback.Set(Row(kEffect_Delay, 2, value)); break;
    case 3: m_mix.Set(Row(kEffect_Delay, 3, value)); break;
    default: break;
  }
}

void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
  DenormalGuard guard;
  const int32_t rows = m_line.Rows();
  float* line = m_line.Data();
  int32_t* positions = m_line.Positions();
  if (!line || !positions || rows <= 0) return;
  // Channels past the line's pass through dry.
  const int32_t n = std::min(channels, m_line.Columns());
  const int32_t stride = m_line.Columns();
  const bool bypass = IsBypassed();
  for (int32_t f = 0; f < frames; ++f) {
    const float T = m_time.Step();
    const float F = m_feedback.Step();
    float M = m_mix.Step();
    // Bypass only mutes the wet part. The line is still filled and the ramps still move, so the
    // echoes are current when bypass ends.
    if (bypass) M = 0;
    float* frame = samples + static_cast<int64_t>(f) * channels;
    // The delay in frames usually has a fraction. While the time ramps, d glides from frame to
    // frame and the interpolation below lets the read point move smoothly.
    const float d = static_cast<float>(m_rate) * T;
    const int32_t whole = static_cast<int32_t>(d);
    const float frac = d - static_cast<float>(whole);
    for (int32_t ch = 0; ch < n; ++ch) {
      const float x = frame[ch];
      int32_t& w = positions[ch];
      // At this point w is the row written in the previous frame, so a time of 0 reads one frame
      // back. With 0.2 s at 48000 Hz, whole is 9600; for w = 100 the row is -9500, wrapped to
      // 230501 in a line of 240001 rows.
      int32_t r0 = w - whole;
      while (r0 < 0) r0 += rows;
      int32_t r1 = r0 - 1;
      while (r1 < 0) r1 += rows;
      // The row can lie past the end when w dates from a longer line. Such a read counts as
      // silence, and the modulo below brings w back into range.
      const float s0 = r0 < rows ? line[ch + static_cast<int64_t>(r0) * stride] : 0.0f;
      const float s1 = r1 < rows ? line[ch + static_cast<int64_t>(r1) * stride] : 0.0f;
      // r1 is one frame older than r0, so a delay of 2.25 frames takes three quarters of s0 and
      // one quarter of s1.
      const float y = s0 + (s1 - s0) * frac;
      w = (w + 1) % rows;
      // The write comes after both reads and one row further on, so at the longest delay the
      // oldest row is read before it is replaced. The index uses the line's own stride, which may
      // differ from the channel count.
      line[ch + static_cast<int64_t>(w) * stride] = F * y + x;
      frame[ch] = (1 - M) * x + M * y;
    }
  }
}

// ---------------------------------------------------------------------------
// [Reverb]

Reverb1Effect::Reverb1Effect(const std::vector<double>& values, const DeviceParams&) {
  // The second set is the first with 23 added to every length. Neighbouring channels therefore
  // echo at slightly different times and sound less alike. The lengths are in samples and do not
  // follow the device's rate.
  static const int32_t kCombs[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                                       {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
  static const int32_t kAllPasses[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};
  // Four rounds of two sets serve eight channels, even ones from the first set and odd ones from
  // the second. Process() finds channel ch's combs at 8 * ch and its all-passes at 4 * ch, so this
  // order has to stay, and kEffectMaxChannels must not exceed 8.
  for (int round = 0; round < 4; ++round) {
    for (int set = 0; set < 2; ++set) {
      for (int32_t length : kCombs[set]) {
        auto comb = std::make_unique<Comb>();
        comb->length = length;
        comb->buffer = static_cast<float*>(Audio_AlignedAlloc(sizeof(float) * static_cast<size_t>(length), 0));
        m_combs.push_back(std::move(comb));
      }
      for (int32_t length : kAllPasses[set]) {
        auto pass = std::make_unique<AllPass>();
        pass->length = length;
        pass->buffer = static_cast<float*>(Audio_AlignedAlloc(sizeof(float) * static_cast<size_t>(length), 0));
        m_allPasses.push_back(std::move(pass));
      }
    }
  }
  for (auto& pass : m_allPasses) pass->feedback = 0.5f;
  SetBypass(InitialValue(kEffect_Reverb1, 0, values));
  // Size and damp go through SetParam() because they are stored in every comb, which therefore has
  // to exist by now.
  SetParam(1, InitialValue(kEffect_Reverb1, 1, values));
  SetParam(2, InitialValue(kEffect_Reverb1, 2, values));
  m_mix.Reset(InitialValue(kEffect_Reverb1, 3, values));
}

Reverb1Effect::~Reverb1Effect() {
  // The combs and all-passes hold plain pointers, so their buffers are released here.
  for (auto& comb : m_combs) Audio_AlignedFree(comb->buffer);
  for (auto& pass : m_allPasses) Audio_AlignedFree(pass->buffer);
}

void Reverb1Effect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: {
      // Maps size 0..1 to a feedback of 0.7..0.98; the default 0.7 gives 0.896. Staying below 1 is
      // what makes the tail die away.
      const float room = Row(kEffect_Reverb1, 1, value) * 0.28f + 0.7f;
      for (auto& comb : m_combs) comb->feedback.store(std::min(std::max(room, 0.0f), 1.0f));
      break;
    }
    case 2: {
      const float damp = std::min(std::max(Row(kEffect_Reverb1, 2, value) * 0.4f, 0.0f), 1.0f);
      for (auto& comb : m_combs) {
        comb->damp1.store(damp);
        // The two weights add up to 1, so the low-pass inside the comb darkens the tail without
        // changing its gain for slow signals.
        comb->damp2.store(1.0f - damp);
      }
      break;
    }
    case 3: m_mix.Set(Row(kEffect_Reverb1, 3, value)); break;
    default: break;
  }
}

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
  DenormalGuard guard;
  const int32_t n = std::min(channels, kEffectMaxChannels);
  const bool bypass = IsBypassed();
  for (int32_t f = 0; f < frames; ++f) {
    float M = m_mix.Step();
    if (bypass) M = 0;
    float* frame = samples + static_cast<int64_t>(f) * channels;
    for (int32_t ch = 0; ch < n; ++ch) {
      const float x = frame[ch];
      // The input is made small because eight combs add up, and each builds up its own level: at a
      // feedback of 0.98 a constant input grows fiftyfold.
      const float in = x * 0.015f;
      float s = 0;
      for (int32_t k = 0; k < 8; ++k) {
        Comb& c = *m_combs[static_cast<size_t>(8 * ch + k)];
        // A comb or all-pass whose buffer could not be allocated is left out and the rest still
        // work.
        if (!c.buffer) continue;
        const float out = c.buffer[c.position];
        // The oldest sample is smoothed with the previous result before it is fed back, so high
        // frequencies fade faster than low ones on each trip round the buffer.
        c.store = out * c.damp2.load(std::memory_order_relaxed) + c.store * c.damp1.load(std::memory_order_relaxed);
        c.buffer[c.position] = c.store * c.feedback.load(std::memory_order_relaxed) + in;
        c.position = (c.position + 1) % c.length;
        s += out;
      }
      float v = s;
      for (int32_t k = 0; k < 4; ++k) {
        AllPass& a = *m_allPasses[static_cast<size_t>(4 * ch + k)];
        if (!a.buffer) continue;
        const float b = a.buffer[a.position];
        // The buffer has to be written before v is replaced two lines below, as it needs the
        // stage's input. The four stages run in series, unlike the combs, which run side by side
        // on the same input.
        a.buffer[a.position] = b * a.feedback + v;
        a.position = (a.position + 1) % a.length;
        v = b - v;
      }
      frame[ch] = (1 - M) * x + M * v;
    }
  }
}

// ---------------------------------------------------------------------------
// [LFO and tremolo]

const float* AudioLFO_Table(int32_t shape) {
  // Built once, on the first call, and shared by all LFOs after that.
  static const std::vector<std::vector<float>> tables = [] {
    std::vector<std::vector<float>> t(5, std::vector<float>(512));
    for (int i = 0; i < 512; ++i) {
      // The factor is 1/512, so p runs from 0 to just below 1. The shapes are: falling ramp,
      // rising ramp, sine that starts at its low point, square that starts low, and triangle, all
      // within 0..1.
      const float p = 0.001953125f * static_cast<float>(i);
      t[0][i] = 1 - p;
      t[1][i] = p;
      t[2][i] = (std::sin(6.2831855f * p - 1.5707964f) + 1) * 0.5f;
      t[3][i] = p < 0.5f ? 0.0f : 1.0f;
      t[4][i] = p < 0.5f ? 2 * p : 2 - 2 * p;
    }
    return t;
  }();
  return shape >= 0 && shape < 5 ? tables[static_cast<size_t>(shape)].data() : nullptr;
}

void AudioLFO::SetRate(int32_t r) {
  // A rate of zero or less keeps the previous one. The increment, in cycles per frame, is worked
  // out again in both cases: 5 Hz at 48000 gives about 0.000104, or 9600 frames per cycle.
  if (r > 0) rate.store(r);
  increment.store(frequency.load() / static_cast<float>(rate.load()));
}

void AudioLFO::SetFrequency(float f) {
  frequency.store(f);
  increment.store(f / static_cast<float>(rate.load()));
}

float AudioLFO::Next() {
  const float* table = AudioLFO_Table(shape.load(std::memory_order_relaxed));
  // Stays at 1 for an unknown shape, which leaves the volume as it is.
  float value = 1.0f;
  if (table) {
    // The clamp keeps the table index between 0 and 512, and the wrapped lookups below map 512
    // back to entry 0. Phase 0.25 gives p = 128 and, for the rising ramp, 0.25.
    const float p = std::min(std::max(phase, 0.0f), 1.0f) * 512.0f;
    const int32_t i = static_cast<int32_t>(p);
    const float frac = p - static_cast<float>(i);
    const float e0 = table[i >= 512 ? i - 512 : i];
    const float e1 = table[i + 1 >= 512 ? i + 1 - 512 : i + 1];
    value = e0 + (e1 - e0) * frac;
  }
  phase += increment.load(std::memory_order_relaxed);
  while (phase >= 1.0f) phase -= 1.0f;
  return value;
}

TremoloEffect::TremoloEffect(const std::vector<double>& values, const DeviceParams& device) {
  // Called for its side effect: the tables are built now and not during the first mixing pass.
  AudioLFO_Table(0);
  // Sets the fallback rate first. OnDeviceChange() then passes the raw rate, and SetRate() ignores
  // that one if it is zero or less.
  for (AudioLFO& lfo : m_lfos) lfo.SetRate(UsableRate(device.sampleRate, 48000));
  OnDeviceChange(device);
  SetBypass(InitialValue(kEffect_Tremolo, 0, values));
  SetParam(1, InitialValue(kEffect_Tremolo, 1, values));
  SetParam(3, InitialValue(kEffect_Tremolo, 3, values));
  SetParam(4, InitialValue(kEffect_Tremolo, 4, values));
  m_intensity.Reset(InitialValue(kEffect_Tremolo, 2, values));
}

void TremoloEffect::OnDeviceChange(const DeviceParams& params) {
  for (AudioLFO& lfo : m_lfos) lfo.SetRate(params.sampleRate);
  for (AudioLFO& lfo : m_lfos) {
    // Lines all LFOs up again with the first one, each shifted by its own offset: phase 0.8 and
    // offset 0.5 give 0.3.
    float p = std::fmod(m_lfos[0].phase + lfo.offset, 1.0f);
    if (p < 0) p += 1.0f;
    lfo.phase = p;
  }
}

void TremoloEffect::SetParam(int32_t index, float value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: {
      const float rate = Row(kEffect_Tremolo, 1, value);
      for (AudioLFO& lfo : m_lfos) lfo.SetFrequency(rate);
      break;
    }
    case 2: m_intensity.target.store(Row(kEffect_Tremolo, 2, value), std::memory_order_relaxed); break;
    case 3: {
      // The odd channels' LFOs move against the even ones. The phase belongs
      // to the mixer: under the bus lock, so no pass sees half a change.
      const float o = Row(kEffect_Tremolo, 3, value);
      // This also runs in the constructor, so neither building a tremolo nor setting its offset
      // may happen while the caller holds the bus lock: the mutex is not recursive.
      std::lock_guard<std::mutex> lock(Audio_BusLock());
      for (int32_t ch = 1; ch < kEffectMaxChannels; ch += 2) {
        AudioLFO& lfo = m_lfos[ch];
        // Shifts by the difference between the new and old offset, so the LFO keeps its place in
        // the cycle: phase 0.9 going from offset 0.25 to 0.5 becomes 1.15, wrapped to 0.15.
        float p = lfo.phase + o - lfo.offset;
        while (p >= 1.0f) p -= 1.0f;
        while (p < 0.0f) p += 1.0f;
        lfo.phase = p;
        lfo.offset = o;
      }
      break;
    }
    case 4: {
      const int32_t shape = static_cast<int32_t>(Row(kEffect_Tremolo, 4, value));
      for (AudioLFO& lfo : m_lfos) lfo.shape.store(shape);
      break;
    }
    default: break;
  }
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
  DenormalGuard guard;
  const int32_t n = std::min(channels, kEffectMaxChannels);
  const bool bypass = IsBypassed();
  for (int32_t f = 0; f < frames; ++f) {
    const float I = m_intensity.Step();
    float* frame = samples + static_cast<int64_t>(f) * channels;
    for (int32_t ch = 0; ch < n; ++ch) {
      // Called in bypass too, since it advances the phase: the wave runs on and resumes where it
      // would have been.
      const float w = m_lfos[ch].Next();
      // Intensity blends between the plain and the modulated sample: with I = 0.5 and w = 0.2 the
      // sample is scaled by 0.6.
      if (!bypass) frame[ch] = (1 - I) * frame[ch] + I * w * frame[ch];
    }
  }
}

// ---------------------------------------------------------------------------
// [Compressor]

CompressorEffect::CompressorEffect(const std::vector<double>& values, const DeviceParams& device) {
  SetBypass(InitialValue(kEffect_Compressor, 0, values));
  m_threshold.store(InitialValue(kEffect_Compressor, 2, values));
  m_ratio.store(InitialValue(kEffect_Compressor, 3, values));
  m_attack.store(InitialValue(kEffect_Compressor, 4, values));
  m_release.store(InitialValue(kEffect_Compressor, 5, values));
  m_inGain.Reset(InitialValue(kEffect_Compressor, 1, values));
  m_outGain.Reset(InitialValue(kEffect_Compressor, 6, values));
  m_rate = UsableRate(device.sampleRate, 48000);
  // These remember which times the coefficients were computed for; Process() compares them with
  // the current settings.
  m_attackTime = m_attack.load();
  m_releaseTime = m_release.load();
  // The share of the distance left after one frame. At 48000 Hz an attack of 0.05 s is 2400
  // frames, the coefficient is about 0.99958, and after those 2400 frames some 37% of the distance
  // remains.
  m_attackCoefficient = std::exp(-1.0f / (static_cast<float>(m_rate) * m_attackTime));
  m_releaseCoefficient = std::exp(-1.0f / (static_cast<float>(m_rate) * m_releaseTime));
}

void CompressorEffect::SetParam(int32_t index, float value) {
  const float v = Row(kEffect_Compressor, index, value);
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_inGain.target.store(v, std::memory_order_relaxed); break;
    case 2: m_threshold.store(v); break;
    case 3: m_ratio.store(v); break;
    case 4: m_attack.store(v); break;
    case 5: m_release.store(v); break;
    case 6: m_outGain.target.store(v, std::memory_order_relaxed); break;
    default: break;
  }
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
  DenormalGuard guard;
  const int32_t n = std::min(channels, kEffectMaxChannels);
  const bool bypass = IsBypassed();
  for (int32_t f = 0; f < frames; ++f) {
    float* frame = samples + static_cast<int64_t>(f) * channels;
    const float gi = m_inGain.Step();
    float s[kEffectMaxChannels];
    float peak = 0;
    for (int32_t ch = 0; ch < n; ++ch) {
      // The gained samples go into a separate array, so in bypass the frame keeps its original
      // input.
      s[ch] = gi * frame[ch];
      // One peak for all channels leads to one gain for all, which keeps their balance while the
      // level is reduced.
      peak = std::max(peak, std::fabs(s[ch]));
    }
    const float threshold = m_threshold.load(std::memory_order_relaxed);
    // How far the peak lies above the threshold, in decibels: 0.5 against 0.125 gives about 12. A
    // silent frame gives minus infinity, which the next statement turns into 0.
    const float over = static_cast<float>(20.0 * std::log10(static_cast<double>(peak))) -
                       static_cast<float>(20.0 * std::log10(static_cast<double>(threshold)));
    const float level = over > 0 ? over : 0.0f;
    const float attack = m_attack.load(std::memory_order_relaxed);
    const float release = m_release.load(std::memory_order_relaxed);
    // The exponential is costly, so it is computed again only after the time has changed.
    if (attack != m_attackTime) {
      m_attackTime = attack;
      m_attackCoefficient = std::exp(-1.0f / (static_cast<float>(m_rate) * attack));
    }
    if (release != m_releaseTime) {
      m_releaseTime = release;
      m_releaseCoefficient = std::exp(-1.0f / (static_cast<float>(m_rate) * release));
    }
    const float previous = m_envelope;
    // A level above the envelope uses the attack time, anything else the release time.
    const float k = level > previous ? m_attackCoefficient : m_releaseCoefficient;
    m_envelope = level + (previous - level) * k;
    // The envelope has already been updated, so the compressor is in step with the signal when
    // bypass ends. The output gain does not step during bypass.
    if (bypass) continue;
    const float ratio = m_ratio.load(std::memory_order_relaxed);
    // Keeps 1/ratio of the overshoot: a settled envelope of 12 dB at ratio 4 keeps 3, so the gain
    // is -9 dB, about 0.355. The result multiplies the whole signal, as do the two gains.
    const float gr = static_cast<float>(std::pow(10.0, (m_envelope / ratio - m_envelope) / 20.0));
    const float go = m_outGain.Step();
    for (int32_t ch = 0; ch < n; ++ch) frame[ch] = s[ch] * gr * go;
  }
}

// ---------------------------------------------------------------------------
// [The factory]

std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t type, const std::vector<double>& values,
                                                const DeviceParams& device) {
  // An unknown type gives a null pointer, which the caller has to test. The value list may be
  // short or empty, and the device's rate may be 0; the constructors then fall back on defaults.
  switch (type) {
    case kEffect_Bitcrusher: return std::make_shared<BitcrusherEffect>(values, device);
    case kEffect_Delay: return std::make_shared<DelayEffect>(values, device);
    case kEffect_Gain: return std::make_shared<GainEffect>(values, device);
    case kEffect_HPF2: return std::make_shared<HPF2Effect>(values, device);
    case kEffect_LPF2: return std::make_shared<LPF2Effect>(values, device);
    case kEffect_Reverb1: return std::make_shared<Reverb1Effect>(values, device);
    case kEffect_Tremolo: return std::make_shared<TremoloEffect>(values, device);
    case kEffect_PeakEQ: return std::make_shared<PeakEQEffect>(values, device);
    case kEffect_HiShelf: return std::make_shared<HiShelfEffect>(values, device);
    case kEffect_LoShelf: return std::make_shared<LoShelfEffect>(values, device);
    case kEffect_EQ: return std::make_shared<EQEffect>(values, device);
    case kEffect_Compressor: return std::make_shared<CompressorEffect>(values, device);
    default: return nullptr;
  }
}

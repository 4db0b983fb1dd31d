// The bus effects on their own: parameter clamping and bypass, the filters'
// coefficients and responses, the time-based and dynamics kinds' golden
// values, and effects made with no device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "Sound/Bus/Bus_Effects.h"

namespace {

// Runs single effect objects directly on blocks of floats, with no bus, mixer or output device
// between them and the checks. A test builds an effect from a list of parameter values and a
// DeviceParams, then hands Process an interleaved block, a channel count and a frame count, and
// reads the result from the same memory. Value 0 of a list is the bypass switch, so lists starting
// with 0 run the effect. Effects carry state from one Process call to the next, which makes the
// order of calls part of several tests.
const DeviceParams k48k{48000, 2};

template <typename T>
std::unique_ptr<T> Make(std::vector<double> values, DeviceParams device = k48k) {
  return std::make_unique<T>(values, device);
}

// The steady peak of a sine of `hz` through the effect (mono, 48 kHz).
float SinePeak(AudioEffect& effect, float hz, int32_t rate = 48000) {
  // One second of signal. Only its second half is measured, so that the effect's start-up
  // transient has died away before the peak is taken.
  std::vector<float> block(static_cast<size_t>(rate));
  for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(6.2831853f * hz * static_cast<float>(i) / rate);
  effect.Process(block.data(), 1, static_cast<int32_t>(block.size()));
  float peak = 0;
  for (size_t i = block.size() / 2; i < block.size(); ++i) peak = std::max(peak, std::fabs(block[i]));
  return peak;
}

TEST(BusEffects, TablesClampAndBypassIsAnyNonZeroValue) {
  int32_t count = 0;
  const AudioParamDesc* rows = AudioEffect_ParamTable(kEffect_Compressor, &count);
  ASSERT_EQ(count, 7);
  EXPECT_STREQ(rows[3].name, "ratio");
  EXPECT_EQ(rows[3].maximum, FLT_MAX);
  EXPECT_EQ(AudioEffect_ParamTable(12, &count), nullptr);
  // NaN compares false with everything, so plain minimum and maximum checks can let it through; a
  // usable 0.001 must come out instead.
  EXPECT_EQ(AudioParam_Clamp(rows[2], NAN), 0.001f);

  auto gain = Make<GainEffect>({0, 0});
  std::vector<float> block(8, 0.5f);
  gain->Process(block.data(), 2, 4);
  EXPECT_EQ(block[7], 0.0f) << "gain 0 is silence";
  struct Case {
    float value;
    bool bypassed;
  };
  // The values -1 and NaN are not zero either, yet they must leave the effect running, so the raw
  // value cannot simply be compared with zero.
  for (const Case& c : {Case{0.3f, true}, Case{-1, false}, Case{7, true}, Case{NAN, false}}) {
    gain->SetParam(0, c.value);
    EXPECT_EQ(gain->IsBypassed(), c.bypassed) << c.value;
  }
  // The gain is still 0 here, so 0.5 coming out shows that bypass skips the multiplication.
  gain->SetParam(0, 1);
  block.assign(8, 0.5f);
  gain->Process(block.data(), 2, 4);
  EXPECT_EQ(block[7], 0.5f) << "bypassed gain passes its input";
  EXPECT_NO_THROW(gain->SetParam(9, 1)) << "an index the kind lacks is ignored";
}

TEST(BusEffects, FilterFrequencyStaysBelowTheDevicesNyquist) {
  struct Case {
    int32_t rate;
    float asked, runs;
  } cases[] = {{48000, 30000, 20000}, {22050, 30000, 11025}, {48000, 5, 10}, {44100, 1000, 1000}};
  // The upper limit is the lower of 20,000 Hz and half the sample rate: 30,000 asked at 22,050 Hz
  // runs at 11,025, but at 48,000 Hz it runs at 20,000. The lower limit is 10 Hz.
  for (const Case& c : cases) {
    LPF2Effect lpf({0, c.asked, 1.5}, DeviceParams{c.rate, 2});
    EXPECT_EQ(lpf.Frequency(), c.runs) << c.rate << " " << c.asked;
  }
}

TEST(BusEffects, PeakAtGainOneHundredthCutsFortyDecibels) {
  PeakEQEffect cut({0, 1500, 1, 0.01}, k48k);
  // Measured at the centre frequency, where a peak filter reaches its full gain: 20 * log10(0.01)
  // is -40 dB.
  EXPECT_NEAR(20 * std::log10(SinePeak(cut, 1500)), -40.0, 0.2);
  PeakEQEffect flat({0, 1500, 1, 1}, k48k);
  // Three numerator coefficients come first, then two denominator ones. When both sets match and
  // the first is 1, the filter's output equals its input.
  float c[5];
  flat.Coefficients(c);
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_FLOAT_EQ(c[1], c[3]) << "b = a at gain 1";
  EXPECT_FLOAT_EQ(c[2], c[4]);
  EXPECT_NEAR(SinePeak(flat, 440), 1.0, 1e-3);
  // The passes and shelves do what their names say, away from the corner.
  HPF2Effect high({0, 1000, 1}, k48k);
  EXPECT_LT(SinePeak(high, 50), 0.01);
  LoShelfEffect shelf({0, 500, 1, 4}, k48k);
  // A shelf reaches its full gain only well away from its corner, hence 30 Hz against a corner of
  // 500 Hz, and 20,000 Hz against 5,000 Hz below.
  EXPECT_NEAR(SinePeak(shelf, 30), 4.0, 0.05);
  HiShelfEffect hiShelf({0, 5000, 1, 0.25}, k48k);
  EXPECT_NEAR(SinePeak(hiShelf, 20000), 0.25, 0.01);
}

TEST(BusEffects, BypassedFilterFollowsItsInputAndResumesWithoutAJump) {
  LPF2Effect lpf({1, 500, 1.5}, k48k);
  LPF2Effect reference({0, 500, 1.5}, k48k);
  std::vector<float> a(480), b(480);
  for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = std::sin(static_cast<float>(i) * 0.05f);
  const std::vector<float> input = a;
  // The bypassed filter must return its input untouched and still update its history from it, as
  // the running reference does.
  lpf.Process(a.data(), 1, 480);
  reference.Process(b.data(), 1, 480);
  EXPECT_EQ(a, input);
  lpf.SetParam(0, 0);
  std::vector<float> next(4, 0.25f), expected(4, 0.25f);
  lpf.Process(next.data(), 1, 4);
  reference.Process(expected.data(), 1, 4);
  // Exact equality is possible only if both filters hold the same history. A history left idle
  // during bypass would make the output jump here.
  EXPECT_EQ(next, expected);
}

TEST(BusEffects, BitcrusherHoldsAndQuantises) {
  // Resolution 2: positives become 0 or 1, negatives -1, -0.5 or 0.
  BitcrusherEffect two({0, 1, 1, 2, 1}, k48k);
  std::vector<float> block = {0.2f, 0.7f, -0.2f, -0.4f, -0.9f, 0.49f};
  two.Process(block.data(), 1, static_cast<int32_t>(block.size()));
  // The steps are 1 wide above zero and 0.5 wide below, and values go to the nearest: 0.49 gives
  // 0, 0.7 gives 1, -0.2 gives 0, -0.4 gives -0.5 and -0.9 gives -1.
  EXPECT_EQ(block, (std::vector<float>{0, 1, 0, -0.5f, -1, 0}));
  // Factor 4 holds each sampled value for 4 frames; 16 bits keep it closely.
  BitcrusherEffect hold({0, 1, 4, 16, 1}, k48k);
  std::vector<float> ramp(8);
  for (int i = 0; i < 8; ++i) ramp[i] = 0.1f * static_cast<float>(i);
  hold.Process(ramp.data(), 1, 8);
  // Frames 0 to 3 repeat sample 0 and frames 4 to 7 repeat sample 4, so the last frame is 0.4
  // although its input was 0.7.
  EXPECT_NEAR(ramp[3], 0.0f, 1e-4f);
  EXPECT_NEAR(ramp[4], 0.4f, 1e-4f);
  EXPECT_NEAR(ramp[7], 0.4f, 1e-4f);
}

TEST(BusEffects, DelayOfTimeZeroGivesTheFrameBeforePlusFeedback) {
  // After bypass come time, feedback and mix. Mix 1 leaves only the delayed signal, so frame 0 is
  // silent.
  DelayEffect delay({0, 0, 0.5, 1}, DeviceParams{48000, 1});
  std::vector<float> block = {1, 0, 0, 0};
  delay.Process(block.data(), 1, 4);
  // Never the current input: frame 1 hears frame 0; the echo decays by the feedback.
  EXPECT_EQ(block, (std::vector<float>{0, 1, 0.5f, 0.25f}));
  DelayEffect dry({0, 0.1, 0.5, 0}, DeviceParams{48000, 1});
  std::vector<float> x = {0.3f, -0.2f};
  dry.Process(x.data(), 1, 2);
  EXPECT_EQ(x, (std::vector<float>{0.3f, -0.2f})) << "mix 0 is the dry input";
}

TEST(BusEffects, TremoloSquareAlternatesSilenceAndFullLevel) {
  // Rate 1 Hz at 48 kHz: half a second of silence, then half at full level.
  TremoloEffect tremolo({0, 1, 1, 0, 3}, k48k);
  // With a constant input of 1 the output is the tremolo's gain itself. The frames checked lie
  // clear of the switch at frame 24,000.
  std::vector<float> block(48000, 1.0f);
  tremolo.Process(block.data(), 1, 48000);
  EXPECT_NEAR(block[1000], 0.0f, 1e-6f);
  EXPECT_NEAR(block[23000], 0.0f, 1e-6f);
  EXPECT_NEAR(block[25000], 1.0f, 1e-6f);
  EXPECT_NEAR(block[47000], 1.0f, 1e-6f);
  TremoloEffect none({0, 5, 0, 0, 2}, k48k);
  std::vector<float> same(100, 0.5f);
  none.Process(same.data(), 1, 100);
  EXPECT_EQ(same, std::vector<float>(100, 0.5f)) << "intensity 0";
}

TEST(BusEffects, CompressorFollowsAndReduces) {
  CompressorEffect fast({0, 1, 0.125, 4, 0.001, 0.25, 1}, k48k);
  // An attack of 0.001 s is 48 frames at 48 kHz, which gives exp(-1/48), about 0.979 per frame.
  EXPECT_FLOAT_EQ(fast.AttackCoefficient(), std::exp(-1.0f / 48.0f));
  // A peak 12 dB over the threshold: the envelope rises by that coefficient.
  std::vector<float> loud(2, 0.5f);
  // Only one frame is processed, so the envelope makes a single step up from zero.
  fast.Process(loud.data(), 1, 1);
  const float over = 20 * std::log10(0.5f / 0.125f);
  // The peak is 4 times the threshold, about 12.04 dB, and one step covers 0.0206 of that: the
  // envelope reads about 0.248 dB.
  EXPECT_NEAR(fast.Envelope(), over * (1 - std::exp(-1.0f / 48.0f)), 1e-4);
  // Ratio 1: only the gains act.
  CompressorEffect unity({0, 2, 0.001, 1, 0.05, 0.25, 0.5}, k48k);
  std::vector<float> x(16, 0.3f);
  unity.Process(x.data(), 1, 16);
  // The input gain 2 and the output gain 0.5 cancel out, and ratio 1 must not reduce a signal that
  // is far above the threshold of 0.001.
  EXPECT_NEAR(x[15], 0.3f, 1e-5f);
}

TEST(BusEffects, ReverbWithMixZeroPassesItsInput) {
  Reverb1Effect reverb({0, 0.7, 0.1, 0}, k48k);
  std::vector<float> x(2000, 0.25f);
  reverb.Process(x.data(), 2, 1000);
  EXPECT_EQ(x, std::vector<float>(2000, 0.25f));
  reverb.SetParam(3, 1);
  std::vector<float> wet(2 * 4000, 0.0f);
  wet[0] = 1;
  reverb.Process(wet.data(), 2, 4000);
  // Index 2000 is frame 1000 of the stereo block. The input there is zero and the mix is fully
  // wet, so whatever sounds is the reverb's own tail.
  EXPECT_GT(*std::max_element(wet.begin() + 2000, wet.end()), 0.0f) << "the combs kept filling";
}

TEST(BusEffects, EqRunsItsLiveBandsAndPutsBackItsDryInputWhenBypassed) {
  auto eq = Make<EQEffect>({0});
  // The test keeps the owning pointer, because the EQ must not keep a band alive by itself;
  // resetting this pointer later destroys the band.
  auto band = std::shared_ptr<AudioEffect>(Make<GainEffect>({0, 0.5}).release());
  eq->SetBand(0, band);
  std::vector<float> x(4, 1.0f);
  eq->Process(x.data(), 1, 4);
  EXPECT_EQ(x[3], 0.5f);
  eq->SetParam(0, 1);
  x.assign(4, 1.0f);
  eq->Process(x.data(), 1, 4);
  EXPECT_EQ(x[3], 1.0f);
  eq->SetParam(0, 0);
  band.reset();
  x.assign(4, 1.0f);
  eq->Process(x.data(), 1, 4);
  EXPECT_EQ(x[3], 1.0f) << "a destroyed band is skipped";
}

TEST(BusEffects, MadeWithoutADeviceTheyStaySafe) {
  const DeviceParams none{0, 0};
  for (int32_t type = 0; type < kEffectTypeCount; ++type) {
    SCOPED_TRACE(type);
    // A rate and channel count of 0 would give zero-length delay lines and divisions by zero if
    // used as they are, so each kind has to cope with them both when made and on a device change.
    std::shared_ptr<AudioEffect> effect = AudioEffect_Create(type, {}, none);
    ASSERT_NE(effect, nullptr);
    // Eight interleaved channels of 64 frames, although the device claims to have none.
    std::vector<float> block(8 * 64);
    for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i));
    effect->Process(block.data(), 8, 64);
    for (float v : block) ASSERT_TRUE(std::isfinite(v));
    effect->OnDeviceChange(none);
    effect->Process(block.data(), 8, 64);
    for (float v : block) ASSERT_TRUE(std::isfinite(v));
  }
  EXPECT_EQ(AudioEffect_Create(12, {}, none), nullptr);
  // A filter without a device runs at 48 kHz until a device comes.
  LPF2Effect lpf({0, 30000, 1.5}, none);
  EXPECT_EQ(lpf.SampleRate(), 48000);
  lpf.OnDeviceChange(DeviceParams{22050, 2});
  EXPECT_EQ(lpf.SampleRate(), 22050);
}

TEST(BusEffects, EffectIdsAreUniqueAndGrow) {
  GainEffect a, b;
  // Members of one declaration are constructed from left to right, so a takes its id first.
  EXPECT_GT(b.GetId(), a.GetId());
}

}  // namespace

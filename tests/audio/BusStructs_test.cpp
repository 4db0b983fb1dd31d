// Buses and effect structs through the script interface, with the collector
// running and sound mixed on the manual output device: buses heard through
// their chains, the structs' properties and their errors, engine effects per
// slot, the EQ's bands, emitters on buses, and what the collector frees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Variable.h"
#include "DataFile/SoundChunks.h"
#include "Sound/Bus/Bus_Effects.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_BusStructs.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"
#include "SoundTestSupport.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"
#include "core/RuntimeTestSupport.h"
#include "support/EnvGuard.h"

namespace {

using namespace mixer;

// Drives buses and effects as a script would, through struct properties, and checks both the
// engine objects behind them and the sound that comes out. A property write passes through the
// variable system to the struct, which creates or updates engine effects held by
// g_AudioBusManager; the next pumped block is then mixed through them. Keep stores a struct in the
// global object so that the collector cannot free it while a test uses it. Blocks are mixed when a
// test pumps the manual device, so the order of writes and pumps decides what is heard.
class BusStructs : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_NoAudio = false;
    soundtest::ResetSoundTables();
    Timing_SetClockSource(&m_clock);
    m_tone = soundtest::AddToneWav(&m_block);
    Audio_InitInterface();
    ASSERT_TRUE(Audio_IsInitialised());
    // With catch-up off, a signalled change does not mix extra frames, and the frame counts in the
    // tests stay exact.
    if (ALCdevice* d = Device()) d->catchUp.store(false);
  }
  void TearDown() override {
    Audio_Shutdown();
    soundtest::ResetSoundTables();
    // The clock is a member of the fixture and dies with it, so the timing code must not keep its
    // address.
    Timing_SetClockSource(nullptr);
    RuntimeTest::TearDown();
  }

  ALCdevice* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }
  // The left sample of the last frame of two blocks.
  int32_t Heard() {
    // Only the second block is read, so whatever happens while a change takes effect in the first
    // one does not reach the result.
    Device_Pump(Device(), 480);
    Device_Pump(Device(), 480);
    const auto* out = static_cast<const int16_t*>(Device_Output(Device()));
    return out ? out[479 * 2] : -1;
  }
  int32_t PlayOn(int32_t emitter, int32_t sound = -1) {
    AudioPlayParams p;
    p.play_mode = 2;
    // A negative sound means the fixture's tone, which loops and can be heard for as long as a
    // test pumps. A sound that is passed in plays once.
    p.sound = sound < 0 ? m_tone : sound;
    p.emitter = emitter;
    p.loop = sound < 0;
    return Sound_Play(p);
  }
  // Keeps a struct alive in the global object, as a script variable would.
  template <typename T>
  T* Keep(const char* name, T* object) {
    Store(m_global, name, Object(object));
    return object;
  }
  static TGObjectBase* Params(std::vector<std::pair<const char*, double>> values) {
    TGObjectBase* p = NewStruct();
    for (auto& [name, v] : values) Store(p, name, Real(v));
    return p;
  }
  static RValue Read(TGObjectBase* object, const char* name, int32_t index = kArrayIndexNone) {
    RValue out;
    // The result starts as undefined, so a getter that raises an error and writes nothing still
    // leaves the caller a valid value.
    out.flags = 0;
    RValue_InitUndefined(&out);
    Variable_GetFromObject(object, Variable_FindOrAddInstanceName(name), index, &out, false, false);
    return out;
  }
  static void Write(TGObjectBase* object, const char* name, RValue value, int32_t index = kArrayIndexNone) {
    Variable_SetOnObject(object, Variable_FindOrAddInstanceName(name), index, &value);
    // The value is given up to this helper, which frees it after the set. Callers therefore pass
    // temporaries and must not use the value again.
    RValue_Free(&value);
  }
  static RValue Undefined() {
    RValue v;
    v.flags = 0;
    RValue_InitUndefined(&v);
    return v;
  }
  static AudioEffectStruct* Effect(int32_t type, TGObjectBase* params = nullptr) {
    // Casting a null pointer gives null, so an unknown effect type still reaches the caller as
    // null.
    return static_cast<AudioEffectStruct*>(Audio_CreateEffect(type, params));
  }

  ManualClock m_clock{1000000};
  // Set when the fixture is constructed, hence before SetUp starts the audio interface and opens a
  // device.
  testsupport::EnvGuard m_audio{"CORVID_AUDIO", "manual"};
  std::vector<uint8_t> m_block;
  int32_t m_tone = -1;
};

constexpr int32_t kBusFull = 11585;  // mono at gain 1 on a stereo device

TEST_F(BusStructs, MainBusStructIsBusZeroAndARoot) {
  auto* main = static_cast<AudioBusStruct*>(Audio_GetMainBus());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetBusId(), 0);
  EXPECT_STREQ(main->m_pClassName, "AudioBus");
  EXPECT_STREQ(main->m_pPrototype->m_pClassName, "AudioBusPrototype");
  // The struct is not stored in the global object here, so it has to survive the collection as a
  // root of its own.
  GC_CollectAll();
  EXPECT_TRUE(IsLive(main));
  const int32_t e = Emitter_Create();
  // A new emitter starts on the main bus, and the same struct comes back rather than a second one
  // for bus 0.
  EXPECT_EQ(Audio_EmitterGetBus(e), main);
}

TEST_F(BusStructs, ABypassedBusPassesItsSoundAndAnEmptyOneIsSilent) {
  auto* bus = Keep("bus", static_cast<AudioBusStruct*>(Audio_CreateBus()));
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(bus->GetBusId(), 1);
  AudioEffectStruct* mute = Keep("mute", Effect(kEffect_Gain, Params({{"gain", 0}})));
  Write(bus, "effects", Object(mute), 0);
  const int32_t e = Emitter_Create();
  Audio_EmitterSetBus(e, bus);
  EXPECT_EQ(Audio_EmitterGetBus(e), bus);
  ASSERT_NE(PlayOn(e), -1);
  EXPECT_EQ(Heard(), 0) << "through the mute";
  Write(bus, "bypass", Real(1));
  EXPECT_EQ(Read(bus, "bypass").val, 1.0);
  EXPECT_NEAR(Heard(), kBusFull, 1) << "bypass skips effects and gain, not the sound";
  // The bus property is stricter than an effect's own bypass value, where 0.3 already counts as
  // on.
  Write(bus, "bypass", Real(0.4));
  EXPECT_EQ(Read(bus, "bypass").val, 0.0) << "0.4 is false";
  Write(bus, "gain", Real(-1));
  EXPECT_EQ(Read(bus, "gain").val, 0.0);
  // Twice the full level is 23,170, still inside the 16-bit range, so the gain can be measured
  // without clipping.
  Write(bus, "gain", Real(2));
  Write(bus, "effects", Undefined(), 0);  // empties the slot
  EXPECT_NEAR(Heard(), 2 * kBusFull, 2);
}

TEST_F(BusStructs, ABusWithoutEmittersIsFrozenAndResumes) {
  auto* bus = Keep("bus", static_cast<AudioBusStruct*>(Audio_CreateBus()));
  // Only the echo, 20 ms late, kept for ever.
  AudioEffectStruct* delay = Keep("delay", Effect(kEffect_Delay, Params({{"time", 0.02}, {"feedback", 1}, {"mix", 1}})));
  // Slots 0 to 2 stay empty: the chain must pass over them and still reach this one.
  Write(bus, "effects", Object(delay), 3);
  // 480 frames at 48 kHz last 10 ms, so the burst is over before its first echo is due at 20 ms.
  const std::vector<uint8_t> wav = buildWavImage(std::vector<int16_t>(480, 16384), 1, 48000);
  std::vector<uint8_t> block(4 + wav.size());
  const uint32_t n = static_cast<uint32_t>(wav.size());
  // The image is preceded by its length in four bytes, and the WAV data starts right after them.
  std::memcpy(block.data(), &n, 4);
  std::memcpy(block.data() + 4, wav.data(), wav.size());
  SoundEntry entry;
  entry.fileName = "burst.wav";
  entry.dataIndex = 2;
  const int32_t burst = Sound_Add(entry);
  // The entry only points into the local block, so the pointer must be set before CreateBuffer,
  // and the block must live as long as the entry uses it.
  Sound_Get(burst)->data = block.data();
  Sound_Get(burst)->CreateBuffer();
  const int32_t e = Emitter_Create();
  Audio_EmitterSetBus(e, bus);
  ASSERT_NE(PlayOn(e, burst), -1);
  // Pumps the given number of frames and returns the highest absolute level on the left channel.
  const auto left = [&](int32_t frames) {
    Device_Pump(Device(), frames);
    const auto* out = static_cast<const int16_t*>(Device_Output(Device()));
    int32_t peak = 0;
    for (int32_t f = 0; f < frames; ++f) peak = std::max(peak, std::abs(static_cast<int32_t>(out[f * 2])));
    return peak;
  };
  // The mix is fully wet and the echo is 20 ms late, so the first 10 ms are silent. They still
  // fill the delay line, which the rest of the test needs.
  EXPECT_EQ(left(480), 0) << "the burst, wet only";
  Audio_BusClearEmitters(bus);
  std::vector<double> listed;
  Audio_BusGetEmitters(bus, &listed);
  EXPECT_TRUE(listed.empty());
  // These 20 ms would reach the echo if the bus were still processed. Silence shows that its delay
  // line stands still.
  EXPECT_EQ(left(960), 0) << "no emitters: the echo does not come";
  Audio_EmitterSetBus(e, bus);
  // The delay line continues from 10 ms, so the echo arrives 10 ms into this block. The burst
  // itself ended long ago and cannot be what is heard.
  EXPECT_GT(left(960), 5000) << "the frozen echo resumes";
}

TEST_F(BusStructs, EffectsPropertyErrorsAndIgnoredSlots) {
  auto* bus = Keep("bus", static_cast<AudioBusStruct*>(Audio_CreateBus()));
  AudioEffectStruct* gain = Keep("gain", Effect(kEffect_Gain));
  m_errors.Clear();
  // The slots are numbered 0 to 7, so 8 is the first index that raises the error.
  Write(bus, "effects", Object(gain), 8);
  EXPECT_TRUE(m_errors.Contains("Invalid index 8 for array of size 8.")) << m_errors.Text();
  m_errors.Clear();
  Write(bus, "effects", Object(gain), -1);
  EXPECT_EQ(m_errors.Text(), "");
  // A struct gets an engine id for each slot it sits in, so an empty list proves that nothing was
  // attached.
  EXPECT_TRUE(gain->GetEngineIds().empty()) << "slot -1 ignored";
  // Without an index the write is aimed at the whole array, which is refused whatever the value
  // is.
  Write(bus, "effects", Real(0));
  EXPECT_TRUE(m_errors.Contains("Cannot overwrite Struct.AudioBus.effects - access elements by index."));
  m_errors.Clear();
  Write(bus, "effects", Real(5), 0);
  EXPECT_TRUE(m_errors.Contains("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."));
  m_errors.Clear();
  Read(bus, "effects", 8);
  EXPECT_TRUE(m_errors.Contains("Invalid index 8 for array of size 8."));
  RValue whole = Read(bus, "effects");
  ASSERT_EQ(RValue_GetKind(&whole), VALUE_ARRAY);
  EXPECT_EQ(whole.pRefArray->m_length, 8);
  RValue_Free(&whole);
  // The direct call does not go through the property's index check, so SetEffect has to ignore a
  // bad slot by itself.
  bus->SetEffect(8, gain);
  EXPECT_TRUE(gain->GetEngineIds().empty());
}

TEST_F(BusStructs, ValuesAreClampedAndFloored) {
  AudioEffectStruct* crush = Keep("crush", Effect(kEffect_Bitcrusher, Params({{"mix", 2}, {"factor", 7.9}})));
  EXPECT_STREQ(crush->m_pClassName, "BitcrusherEffect");
  EXPECT_EQ(Read(crush, "mix").val, 1.0);
  // This parameter takes whole numbers: 7.9 is floored to 7, not rounded to 8.
  EXPECT_EQ(Read(crush, "factor").val, 7.0);
  EXPECT_EQ(Read(crush, "resolution").val, 8.0) << "the default";
  RValue type = Read(crush, "type");
  EXPECT_EQ(RValue_GetKind(&type), VALUE_INT32);
  // The type is an integer value, so it is read from v32 and not from the real field.
  EXPECT_EQ(type.v32, 0);
  Write(crush, "resolution", Real(40));
  EXPECT_EQ(Read(crush, "resolution").val, 16.0);
  AudioEffectStruct* lpf = Keep("lpf", Effect(kEffect_LPF2));
  Write(lpf, "cutoff", Real(30000));
  // The effect sits on no bus, so the struct clamps the value itself, without an engine effect to
  // do it.
  EXPECT_EQ(Read(lpf, "cutoff").val, 20000.0);
  EXPECT_EQ(Effect(99), nullptr);
}

TEST_F(BusStructs, OneStructInTwoSlotsRunsTwoEngineEffects) {
  auto* bus = Keep("bus", static_cast<AudioBusStruct*>(Audio_CreateBus()));
  AudioEffectStruct* gain = Keep("gain", Effect(kEffect_Gain));
  Write(bus, "effects", Object(gain), 0);
  Write(bus, "effects", Object(gain), 5);
  // Engine effects keep running state, so two slots cannot share one.
  ASSERT_EQ(gain->GetEngineIds().size(), 2u);
  // One write on the struct must reach both engine effects.
  Write(gain, "gain", Real(0.25));
  for (int32_t id : gain->GetEngineIds()) {
    auto engine = std::dynamic_pointer_cast<GainEffect>(g_AudioBusManager->FindEffect(id));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetGain(), 0.25f);
  }
  // Each slot's effect heard: 0.25 twice.
  const int32_t e = Emitter_Create();
  Audio_EmitterSetBus(e, bus);
  ASSERT_NE(PlayOn(e), -1);
  // Both gains apply in series: 0.25 * 0.25 is 1/16, so about 724 is heard. With one slot emptied,
  // 1/4 gives about 2896.
  EXPECT_NEAR(Heard(), kBusFull / 16, 1);
  // Emptying a slot frees the engine effect made for it.
  Write(bus, "effects", Undefined(), 5);
  EXPECT_EQ(gain->GetEngineIds().size(), 1u);
  EXPECT_NEAR(Heard(), kBusFull / 4, 1);
}

TEST_F(BusStructs, PuttingADelayBackInItsSlotClearsItsEcho) {
  auto* main = static_cast<AudioBusStruct*>(Audio_GetMainBus());
  AudioEffectStruct* delay = Keep("delay", Effect(kEffect_Delay, Params({{"time", 0.02}, {"feedback", 1}, {"mix", 1}})));
  Write(main, "effects", Object(delay), 0);
  AudioPlayParams p;
  // No emitter is set, so the sound goes to the main bus and through its delay.
  p.sound = m_tone;
  const int32_t voice = Sound_Play(p);
  ASSERT_NE(voice, -1);
  Device_Pump(Device(), 480);
  // Stops the tone so that from here on only the delay line could produce sound.
  Sound_StopAll(true);
  // Writing the same struct into the same slot must replace the engine effect and not be skipped
  // as no change.
  Write(main, "effects", Object(delay), 0);
  // 40 ms, well past the delay time of 20 ms. With feedback 1 an old echo would still be at full
  // strength.
  Device_Pump(Device(), 1920);
  const auto* out = static_cast<const int16_t*>(Device_Output(Device()));
  int32_t peak = 0;
  for (int32_t f = 0; f < 1920; ++f) peak = std::max(peak, std::abs(static_cast<int32_t>(out[f * 2])));
  EXPECT_EQ(peak, 0) << "a fresh engine effect, no echo";
  Write(main, "effects", Undefined(), 0);
}

TEST_F(BusStructs, EqBandsWithAndWithoutParameters) {
  struct Case {
    TGObjectBase* params;
    double loshelf, eq1, hishelf;
  };
  // Without a parameter struct the EQ takes its preset band gains, 12, -24 and 18 dB here. An
  // empty struct gives flat bands at 0 dB instead.
  const Case cases[] = {{nullptr, 12, -24, 18}, {NewStruct(), 0, 0, 0}};
  for (const Case& c : cases) {
    auto* eq = static_cast<EQEffectStruct*>(Keep("eq", Effect(kEffect_EQ, c.params)));
    ASSERT_NE(eq, nullptr);
    // Value 3 of a band is a linear gain, turned into decibels for the check: 12 dB is about 3.98.
    // Value 1 is its frequency.
    const auto gain = [&](int32_t band) { return 20 * std::log10(eq->GetBand(band)->GetValues()[3]); };
    EXPECT_NEAR(gain(1), c.loshelf, 1e-4);
    EXPECT_NEAR(gain(2), c.eq1, 1e-4);
    EXPECT_NEAR(gain(6), c.hishelf, 1e-4);
    EXPECT_NEAR(gain(4), 0, 1e-6);
    EXPECT_EQ(eq->GetBand(1)->GetValues()[1], 200.0);
    EXPECT_EQ(eq->GetBand(7)->GetValues()[1], 20000.0);
    RValue band = Read(eq, "hishelf");
    // The script property and GetBand must give the same struct, or changes made by a script would
    // miss the band in use.
    EXPECT_EQ(RValue_GetObject(&band), eq->GetBand(6));
  }
}

TEST_F(BusStructs, DetachingAnEqFreesItsBandEffectsAndCollectedStructsFreeTheirs) {
  const int32_t before = g_AudioBusManager->CountEffects();
  {
    auto* bus = Keep("bus", static_cast<AudioBusStruct*>(Audio_CreateBus()));
    AudioEffectStruct* eq = Keep("eq", Effect(kEffect_EQ));
    Write(bus, "effects", Object(eq), 2);
    // One for the EQ and eight for its bands.
    EXPECT_EQ(g_AudioBusManager->CountEffects(), before + 9);
    Write(bus, "effects", Undefined(), 2);
    EXPECT_EQ(g_AudioBusManager->CountEffects(), before) << "the bands go with the EQ";
    Write(bus, "effects", Object(eq), 2);
    AudioEffectStruct* reverb = Keep("reverb", Effect(kEffect_Reverb1));
    Write(bus, "effects", Object(reverb), 3);
    const int32_t e = Emitter_Create();
    Audio_EmitterSetBus(e, bus);
    // The list holds created buses only; the main bus is not in it.
    EXPECT_EQ(g_AudioBusManager->GetBuses().size(), 1u);
    // Nine for the EQ with its bands, plus one for the reverb.
    EXPECT_EQ(g_AudioBusManager->CountEffects(), before + 10);
  }
  // Nothing refers to them any more.
  Store(m_global, "bus", Unset());
  Store(m_global, "eq", Unset());
  Store(m_global, "reverb", Unset());
  // The collection may free the three structs, so the local pointers to them were confined to the
  // block above.
  GC_CollectAll();
  EXPECT_EQ(g_AudioBusManager->CountEffects(), before);
  EXPECT_TRUE(g_AudioBusManager->GetBuses().empty());
  // The emitter did not keep its bus alive, so it must not go on pointing at the one that was
  // freed.
  EXPECT_EQ(Emitter_Get(0)->bus, g_AudioBusManager->GetMainBus()) << "its emitter is back on the main bus";
}

TEST_F(BusStructs, BusCountsAndListsOfEmitters) {
  auto* bus = Keep("bus", static_cast<AudioBusStruct*>(Audio_CreateBus()));
  for (int i = 0; i < 3; ++i) Audio_EmitterSetBus(Emitter_Create(), bus);
  Emitter_Free(1);
  std::vector<double> listed;
  Audio_BusGetEmitters(bus, &listed);
  // Freeing emitter 1 does not renumber the others.
  EXPECT_EQ(listed, (std::vector<double>{0, 2}));
  EXPECT_EQ(Bus_CountEmitters(bus->GetBusId()), 2);
  // The main bus counts freed emitters too (freeing routes them there).
  EXPECT_EQ(Bus_CountEmitters(0), 1);
  std::vector<int32_t> onMain;
  Bus_ListEmitters(0, &onMain);
  // The main bus's count and list differ here: the freed emitter is counted but not listed, so the
  // count cannot be used as the length of the list.
  EXPECT_TRUE(onMain.empty());
}

}  // namespace

// The audio built-ins over the audio script interface: the family's place in
// the registry, the "-noaudio" gate, argument errors, the play requests the
// play built-ins make, and the asynchronous events' maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "Base/Base_CommandLine.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Function/Function_Families.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_System.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"
#include "functions/FamilyRegistry.h"

namespace {

using builtintest::Call;
using builtintest::CallResult;
using builtintest::Value;
using audiotest::MapContents;
using audiotest::PostedEvent;
using audiotest::RegisterAudioOnce;
using audiotest::TakePostedEvents;

// Type code that RValue_InitRef stores beside the index to mark a value as a reference to a sound.
constexpr int32_t kRefSound = 0x1000002;

Value Undefined() { return Value(); }
// The Int64 value only provides storage, which RValue_InitRef then overwrites in place with the
// reference.
Value SoundRef(int32_t index) {
  Value v = Value::Int64(0);
  RValue_InitRef(v.Raw(), kRefSound, index);
  return v;
}

// Every test starts with audio on, no wallpaper and play requests recorded
// instead of played.
class AudioBuiltins : public testing::Test {
 protected:
  // The request list is static and outlives each fixture object, so it is emptied here before the
  // recording handler is installed.
  void SetUp() override {
    RegisterAudioOnce();
    TakePostedEvents();
    s_requests.clear();
    Audio_SetPlayHandler(Record);
  }
  // Puts back the process-wide switches that single tests turn on, even when a test stops early at
  // a failed ASSERT, so the next test starts with audio on and no wallpaper.
  void TearDown() override {
    Audio_SetPlayHandler(nullptr);
    g_NoAudio = false;
    g_CommandLine.wallpaper = false;
    TakePostedEvents();
  }
  // Static because the handler is called without a fixture object. It keeps a copy of each request
  // and answers with a fixed voice id, which lets tests check that a play built-in hands the
  // handler's answer back to the script.
  static int32_t Record(const AudioPlayParams& p) {
    s_requests.push_back(p);
    return kFirstVoiceId;
  }
  static std::vector<AudioPlayParams> s_requests;
};
std::vector<AudioPlayParams> AudioBuiltins::s_requests;

// ---------------------------------------------------------------------------
// Registration

TEST(AudioBuiltinsRegistry, RegistersTheFamilyOfOneHundredFifteenInItsOrder) {
  // The exact count and the positions below hold only if the registry is empty when the family is
  // registered.
  familyregistry::SavedRegistry empty;
  Sound_RegisterFunctions();
  // This is an ASSERT because the table reads positions up to 114, the last one in a registry of
  // 115.
  ASSERT_EQ(Function_GetCount(), 115);
  // Positions compiled code depends on, and the counts that differ from what
  // the built-ins read (-1: any number).
  const struct {
    int32_t index;
    const char* name;
    int32_t argc;
  } cases[] = {
      {0, "audio_listener_position", 3},     {3, "audio_emitter_create", 0},
      {23, "audio_system", 0},               {24, "audio_play_sound", -1},
      {25, "audio_play_sound_on", -1},       {26, "audio_play_sound_at", -1},
      {43, "audio_play_music", 2},           {48, "audio_music_gain", 2},
      {55, "audio_listener_set_orientation", 7}, {80, "audio_create_buffer_sound", 6},
      {83, "audio_free_play_queue", 0},      {93, "audio_get_listener_info", 0},
      {97, "audio_play_in_sync_group", 4},   {109, "audio_effect_create", -1},
      {114, "db_to_lin", 1},
  };
  for (const auto& c : cases) {
    // Reset for each row, so that a lookup which fills in nothing is caught by the null check
    // rather than passing with the previous row's name.
    const char* name = nullptr;
    int32_t argc = 0;
    Function_GetInfo(c.index, &name, nullptr, &argc);
    ASSERT_NE(name, nullptr) << c.index;
    EXPECT_STREQ(name, c.name) << c.index;
    EXPECT_EQ(argc, c.argc) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Audio switched off

TEST_F(AudioBuiltins, NoAudioAnswersEveryBuiltinNeutrally) {
  g_NoAudio = true;
  const double inf = std::numeric_limits<double>::infinity();
  // The kind is checked along with the number, because neutral answers differ in type:
  // audio_group_load gives a bool 0, audio_exists a real 0. Some also differ from the normal
  // result: with audio off, lin_to_db of 0.5 is minus infinity instead of about -6.02, and
  // db_to_lin of -6 is 0 instead of about 0.5.
  const struct {
    const char* name;
    std::vector<Value> args;
    uint32_t kind;
    double number;  // or the text below for strings
    const char* text;
  } cases[] = {
      {"audio_system", {}, VALUE_INT32, 1, nullptr},
      {"audio_system_is_initialised", {}, VALUE_BOOL, 1, nullptr},
      {"audio_system_is_available", {}, VALUE_BOOL, 0, nullptr},
      {"audio_play_sound", {3, 10, 0}, VALUE_REAL, -1, nullptr},
      {"audio_play_sound_at", {3, 0, 0, 0, 1, 2, 1, 0, 10}, VALUE_REAL, -1, nullptr},
      {"audio_play_sound_on", {0, 3, 0, 10}, VALUE_REAL, -1, nullptr},
      {"audio_sound_length", {3}, VALUE_REAL, -1, nullptr},
      {"lin_to_db", {0.5}, VALUE_REAL, -inf, nullptr},
      {"db_to_lin", {-6}, VALUE_REAL, 0, nullptr},
      {"audio_exists", {3}, VALUE_REAL, 0, nullptr},
      {"audio_is_playing", {3}, VALUE_REAL, 0, nullptr},
      {"audio_get_type", {3}, VALUE_REAL, -1, nullptr},
      {"audio_sound_get_pitch", {3}, VALUE_REAL, 1, nullptr},
      {"audio_sound_get_gain", {3}, VALUE_REAL, 0, nullptr},
      {"audio_sound_get_listener_mask", {3}, VALUE_INT32, 0, nullptr},
      {"audio_sound_get_audio_group", {3}, VALUE_INT32, -1, nullptr},
      {"audio_get_listener_count", {}, VALUE_REAL, 0, nullptr},
      {"audio_get_listener_mask", {}, VALUE_INT32, 0, nullptr},
      {"audio_get_listener_info", {0}, VALUE_REAL, -1, nullptr},
      {"audio_group_load", {1}, VALUE_BOOL, 0, nullptr},
      {"audio_group_is_loaded", {0}, VALUE_BOOL, 0, nullptr},
      {"audio_group_load_progress", {0}, VALUE_REAL, 0, nullptr},
      {"audio_group_get_gain", {0}, VALUE_REAL, 0, nullptr},
      {"audio_get_name", {3}, VALUE_STRING, 0, "<undefined>"},
      {"audio_group_name", {0}, VALUE_STRING, 0, "<undefined>"},
      {"audio_emitter_create", {}, VALUE_INT32, -1, nullptr},
      {"audio_create_sync_group", {1}, VALUE_INT32, -1, nullptr},
      {"audio_sync_group_debug", {0}, VALUE_REAL, 0, nullptr},
      {"audio_bus_create", {}, VALUE_UNDEFINED, 0, nullptr},
      {"audio_emitter_get_bus", {0}, VALUE_UNDEFINED, 0, nullptr},
      {"audio_stop_sound", {3}, VALUE_UNDEFINED, 0, nullptr},
  };
  for (const auto& c : cases) {
    const CallResult r = Call(c.name, c.args);
    EXPECT_EQ(r.errors, "") << c.name;
    // A wrong kind ends the test here, because the branches below read the value as text or as a
    // number according to the expected kind.
    ASSERT_EQ(r.result.Kind(), c.kind) << c.name;
    if (c.text) {
      EXPECT_EQ(r.result.Text(), c.text) << c.name;
    } else if (c.kind != VALUE_UNDEFINED) {
      // RValue_ToReal lets bool, int32 and real answers share one column. The comparison is exact
      // because minus infinity equals itself, while a tolerance check would subtract the two and
      // get NaN.
      EXPECT_EQ(RValue_ToReal(r.result.Raw()), c.number) << c.name;
    }
  }
  EXPECT_TRUE(s_requests.empty()) << "nothing reaches the sound system";
  // Kept out of the table because an array fits neither its number nor its text column. The answer
  // is an empty array rather than undefined, so a script can still take its length.
  const CallResult assets = Call("audio_group_get_assets", {0});
  ASSERT_EQ(assets.result.Kind(), VALUE_ARRAY);
  EXPECT_EQ(assets.result.Raw()->pRefArray->Length(), 0);
}

// ---------------------------------------------------------------------------
// Argument errors

TEST_F(AudioBuiltins, MisuseRaisesAnErrorNamingTheBuiltinAndLeavesTheResultUndefined) {
  // The rows that test a minimum pass exactly one argument too few, for example two of three for
  // audio_play_sound and eight of nine for audio_play_sound_at, so an off-by-one in the check
  // would show.
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* message;
  } cases[] = {
      {"audio_play_sound", {3, 10}, "audio_play_sound requires at least 3 arguments"},
      {"audio_play_sound_on", {0, 3, 0}, "audio_play_sound_on requires at least 4 arguments"},
      {"audio_play_sound_at", {3, 0, 0, 0, 1, 2, 1, 0}, "audio_play_sound_at requires at least 9 arguments"},
      {"audio_effect_create", {}, "audio_effect_create requires at least 1 argument"},
      {"audio_play_sound_ext", {7}, "Error: audio_play_sound_ext -> argument must be a struct"},
      // Registered with fewer arguments than they read.
      {"audio_get_listener_info", {}, "audio_get_listener_info requires at least 1 argument"},
      {"audio_free_play_queue", {}, "audio_free_play_queue requires at least 1 argument"},
      {"audio_play_in_sync_group", {0}, "audio_play_in_sync_group requires at least 2 arguments"},
  };
  for (const auto& c : cases) {
    const CallResult r = Call(c.name, c.args);
    // Only part of the text is matched, so the error may carry more around the message.
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": " << r.errors;
    EXPECT_EQ(r.result.Kind(), VALUE_UNDEFINED) << c.name;
  }
  // No row may have reached the play handler: the arguments are refused before a request is made.
  EXPECT_TRUE(s_requests.empty());
}

TEST_F(AudioBuiltins, SoundArgumentsOfThePlayFunctionsAreCheckedReferences) {
  // The fixture adds no sounds, so 5 and 6 name nothing. Undefined fails on its type, while a
  // plain number and a real sound reference both get past that and fail on the lookup, with the
  // requested index in the message.
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* message;  // null: no error
  } cases[] = {
      {"audio_play_sound", {Undefined(), 10, 0}, "audio_play_sound argument 1 incorrect type (undefined) expecting a sound"},
      {"audio_play_sound", {5, 10, 0}, "audio_play_sound argument 1 invalid reference to (sound) - requested 5"},
      {"audio_play_sound_at", {SoundRef(6), 0, 0, 0, 1, 2, 1, 0, 10},
       "audio_play_sound_at argument 1 invalid reference to (sound) - requested 6"},
      // Not validated: an emitter play of a missing sound, and audio_exists,
      // which answers 0 for undefined without a word.
      {"audio_play_sound_on", {0, 5, 0, 10}, nullptr},
      {"audio_exists", {Undefined()}, nullptr},
  };
  for (const auto& c : cases) {
    const CallResult r = Call(c.name, c.args);
    if (c.message) {
      EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": " << r.errors;
    } else {
      EXPECT_EQ(r.errors, "") << c.name;
    }
  }
  // The loop looks only at errors, so the answer itself is checked here.
  EXPECT_EQ(Call("audio_exists", {Undefined()}).result.Number(), 0.0);
}

TEST_F(AudioBuiltins, RecordingIsRefusedInALiveWallpaper) {
  // TearDown clears this flag again.
  g_CommandLine.wallpaper = true;
  for (const char* name : {"audio_get_recorder_info", "audio_start_recording", "audio_stop_recording"}) {
    const CallResult r = Call(name, {0});
    EXPECT_NE(r.errors.find(std::string("Error :: ") + name + " invalid in a Live Wallpaper"), std::string::npos)
        << name << ": " << r.errors;
    EXPECT_EQ(r.result.Kind(), VALUE_UNDEFINED) << name;
  }
  // Counting recorders is not refused like the three calls above; it quietly answers 0. The kind
  // is checked first because v32 is then read straight from the value.
  const CallResult count = Call("audio_get_recorder_count", {});
  EXPECT_EQ(count.errors, "");
  EXPECT_EQ(count.result.Kind(), VALUE_INT32);
  EXPECT_EQ(count.result.Raw()->v32, 0);
}

// ---------------------------------------------------------------------------
// Play requests

TEST_F(AudioBuiltins, OptionalPlayArgumentsAreReadByTheirExactCount) {
  const double nan = std::nan("");
  // The first row shows the defaults: gain 1, offset -1, pitch 1, mask 1. A gain of -1 is raised
  // to 0 and a NaN pitch becomes 0, while undefined leaves the default and still lets the next
  // argument be read. A fifth extra makes the call fall back to all the defaults, even though its
  // first four values are the same as in the row before.
  const struct {
    const char* what;
    std::vector<Value> extra;  // after emitter 4, sound 7, loop true, priority 10
    double gain, offset, pitch;
    int32_t mask;
  } cases[] = {
      {"none", {}, 1, -1, 1, 1},
      {"negative gain", {-1}, 0, -1, 1, 1},
      {"undefined gain keeps it", {Undefined(), 2.5}, 1, 2.5, 1, 1},
      {"NaN pitch", {0.5, 0.25, nan}, 0.5, 0.25, 0, 1},
      {"all four", {0.5, 1, 2, 6}, 0.5, 1, 2, 6},
      {"more than four: none read", {0.5, 1, 2, 6, 9}, 1, -1, 1, 1},
  };
  for (const auto& c : cases) {
    // Emptied per row so that the size check and s_requests[0] refer to this row's call alone.
    s_requests.clear();
    std::vector<Value> args = {4, 7, Value::Bool(true), 10};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CallResult r = Call("audio_play_sound_on", args);
    EXPECT_EQ(r.errors, "") << c.what;
    EXPECT_EQ(r.result.Number(), kFirstVoiceId) << c.what;
    ASSERT_EQ(s_requests.size(), 1u) << c.what;
    const AudioPlayParams& p = s_requests[0];
    // Mode 2 is a play on an emitter; the option struct test below gets mode 1 when a position is
    // given.
    EXPECT_EQ(p.play_mode, 2) << c.what;
    EXPECT_EQ(p.emitter, 4) << c.what;
    EXPECT_EQ(p.sound, 7) << c.what;
    EXPECT_TRUE(p.loop) << c.what;
    EXPECT_EQ(p.priority, 10) << c.what;
    EXPECT_EQ(p.gain, c.gain) << c.what;
    EXPECT_EQ(p.offset, c.offset) << c.what;
    EXPECT_EQ(p.pitch, c.pitch) << c.what;
    EXPECT_EQ(p.listener_mask, c.mask) << c.what;
  }
}

TEST_F(AudioBuiltins, OptionStructPlaysAtItsPositionBeforeItsEmitterWithoutClamping) {
  // The struct carries both emitter 9 and a position. The position wins: the request has mode 1
  // and its emitter stays at -1. The gain of -2 arrives unchanged, unlike in audio_play_sound_on,
  // where a negative gain becomes 0.
  Value options;
  TGObjectBase* o = RValue_InitStruct(options.Raw());
  Value position;
  TGObjectBase* at = RValue_InitStruct(position.Raw());
  at->SetPropReal("x", 1.5, 0);
  at->SetPropReal("y", -2, 0);
  at->SetPropReal("falloff_fac", 3, 0);
  o->SetProp("sound", SoundRef(12).Raw(), 0);
  o->SetPropReal("gain", -2, 0);
  o->SetPropBool("loop", true, 0);
  o->SetPropReal("listener_mask", 5, 0);
  o->SetPropReal("emitter", 9, 0);
  o->SetProp("position", position.Raw(), 0);

  ASSERT_EQ(Call("audio_play_sound_ext", {options}).result.Number(), kFirstVoiceId);
  ASSERT_EQ(s_requests.size(), 1u);
  // A copy, not a reference: the second play below appends to s_requests, which may move its
  // elements, and p is then reused for that request.
  AudioPlayParams p = s_requests[0];
  EXPECT_EQ(p.play_mode, 1);
  EXPECT_EQ(p.sound, 12);
  EXPECT_EQ(p.gain, -2);
  EXPECT_TRUE(p.loop);
  EXPECT_EQ(p.listener_mask, 5);
  EXPECT_EQ(p.emitter, -1);
  EXPECT_EQ(p.x, 1.5f);
  EXPECT_EQ(p.y, -2.0f);
  // The position struct has no z, so the coordinate falls back to 0.
  EXPECT_EQ(p.z, 0.0f);
  EXPECT_EQ(p.falloff_fac, 3.0f);
  // Pitch and offset were left out of the struct and take the same defaults as in the positional
  // calls, 1 and -1.
  EXPECT_EQ(p.pitch, 1);
  EXPECT_EQ(p.offset, -1);

  // Without a position the emitter counts.
  Value onEmitter;
  TGObjectBase* e = RValue_InitStruct(onEmitter.Raw());
  // The sound is given here as a plain number instead of a reference, and both forms are accepted.
  e->SetPropReal("sound", 3, 0);
  e->SetPropReal("emitter", 9, 0);
  Call("audio_play_sound_ext", {onEmitter});
  ASSERT_EQ(s_requests.size(), 2u);
  p = s_requests[1];
  EXPECT_EQ(p.play_mode, 2);
  EXPECT_EQ(p.emitter, 9);
  EXPECT_EQ(p.sound, 3);
}

TEST_F(AudioBuiltins, GainsConvertBetweenLinearAndDecibels) {
  // Decibels are 20 times the base-10 logarithm of the linear gain: 0.5 gives 20 * -0.30103 =
  // -6.0206, and back, -6 gives 10 to the power -0.3 = 0.501187. The expected values are rounded,
  // hence the tolerance of 1e-4.
  const struct {
    const char* name;
    double in, out;
  } cases[] = {
      {"lin_to_db", 1, 0}, {"lin_to_db", 0.5, -6.0206}, {"lin_to_db", 10, 20},
      {"db_to_lin", 0, 1}, {"db_to_lin", -6, 0.501187}, {"db_to_lin", 20, 10},
  };
  for (const auto& c : cases) EXPECT_NEAR(Call(c.name, {c.in}).result.Number(), c.out, 1e-4) << c.name << " " << c.in;
  // Zero has no finite level in decibels, and a tolerance check cannot compare infinities, so this
  // one is exact.
  EXPECT_EQ(Call("lin_to_db", {0}).result.Number(), -std::numeric_limits<double>::infinity());
}

// ---------------------------------------------------------------------------
// Listener info and events

TEST_F(AudioBuiltins, ListenerInfoIsAMapForListenerZeroOnly) {
  const CallResult r = Call("audio_get_listener_info", {0});
  ASSERT_EQ(r.result.Kind(), VALUE_REAL);
  // The number returned is the id of a newly made map, which the caller has to destroy once it has
  // been read.
  const int32_t map = static_cast<int32_t>(r.result.Number());
  EXPECT_EQ(MapContents(map), (std::map<std::string, std::string>{{"name", "default"}, {"mask", "1"}, {"index", "0"}}));
  DsMap_Destroy(map);
  // There is one listener, so index 1 is already out of range and answers -1 instead of a map id.
  EXPECT_EQ(Call("audio_get_listener_info", {1}).result.Number(), -1);
  EXPECT_EQ(Call("audio_get_listener_count", {}).result.Number(), 1);
}

TEST_F(AudioBuiltins, SystemStatusEventSaysWhetherAudioIsAvailable) {
  // The order matters: the loop ends with audio off, and the Audio_Update check after it relies on
  // that. The status event itself is posted in both states, since a script must also be able to
  // learn that audio is unavailable.
  for (bool off : {false, true}) {
    g_NoAudio = off;
    Audio_PostSystemStatus();
    const std::vector<PostedEvent> events = TakePostedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 'K');
    EXPECT_EQ(events[0].map, (std::map<std::string, std::string>{{"event_type", "audio_system_status"},
                                                                 {"status", off ? "unavailable" : "available"}}));
  }
  // With audio off the frame step posts nothing.
  Audio_Update();
  EXPECT_TRUE(TakePostedEvents().empty());
}

}  // namespace

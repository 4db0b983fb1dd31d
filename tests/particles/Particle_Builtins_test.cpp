// The part_*, particle_* and effect_* built-ins called by name: how their
// arguments are read and refused (with the messages scripts see), what they
// return, the info structs, and the effect built-ins' systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ParticleChunks.h"
#include "MemoryManager/MemoryManager.h"
#include "Particle/Particle_Main.h"
#include "functions/BuiltinFixture.h"
#include "particles/ParticleFixture.h"

namespace particle_builtins_test {
namespace {

using builtintest::Call;
using builtintest::CallWithConsoles;
using builtintest::Value;
using particlefixture::ParticleRoom;

// Builds a reference value from a type code and an index. Built-ins that return references are
// compared through the same two parts, RValue_RefType and RValue_RefIndex.
Value Ref(int32_t code, int32_t index) {
  Value v;
  RValue_InitRef(v.Raw(), code, index);
  return v;
}
// The code in a reference says what kind of thing the index belongs to, so system 0, type 0 and
// emitter 0 are three different arguments. The tests use this to pass a reference of the wrong
// kind whose index would be valid.
Value SystemRef(int32_t id) { return Ref(0x4000004, id); }
Value TypeRef(int32_t id) { return Ref(0x4000010, id); }
Value EmitterRef(int32_t id) { return Ref(0x4000008, id); }

// Reads the index without looking at the kind, so a test that cares about the kind has to check it
// separately.
int32_t RefIndex(const Value& v) { return RValue_RefIndex(v.Raw()); }

// A struct value's property, or null.
const RValue* Prop(const Value& v, const char* key) {
  // The kind is checked before the object pointer is used, because the pointer means something
  // only for a struct value.
  if (v.Raw()->kind != VALUE_OBJECT || !v.Raw()->pObj) return nullptr;
  return v.Raw()->pObj->FindVarByName(key);
}
// The same lookup for a property that was itself found by Prop. It accepts null, so lookups can be
// nested, but a test that reads `->val` from the result still relies on the property being there.
const RValue* Prop(const RValue* v, const char* key) {
  if (!v || v->kind != VALUE_OBJECT || !v->pObj) return nullptr;
  return v->pObj->FindVarByName(key);
}

class ParticleBuiltins : public ParticleRoom {
 protected:
  void SetUp() override {
    ParticleRoom::SetUp();
    // The static local is set up once per process, so the built-ins are registered by the first
    // test that runs and not again by the later ones, while the particle state is set up anew by
    // the base fixture each time.
    static const bool registered = [] {
      Particle_RegisterFunctions();
      return true;
    }();
    (void)registered;
  }
};

TEST_F(ParticleBuiltins, TypeCreateReusesTheLowestFreeSlot) {
  // Fills the slots 0 to 4. Destroying 2 leaves one gap, which the next create takes; the one
  // after that finds no gap and gets 5.
  for (int i = 0; i < 5; ++i) Call("part_type_create", {});
  Call("part_type_destroy", {TypeRef(2)});
  const auto made = Call("part_type_create", {});
  EXPECT_EQ(made.result.Kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(RefIndex(made.result), 2);
  // The returned reference carries the particle type code, so it can be passed straight back to
  // the other part_type built-ins.
  EXPECT_EQ(RValue_RefType(made.result.Raw()), 0x4000010);
  EXPECT_EQ(RefIndex(Call("part_type_create", {}).result), 5);
}

TEST_F(ParticleBuiltins, ExistsAnswersQuietlyForAnythingThatIsNotALiveId) {
  const int32_t type = ParticleType_Create();
  // The first system and the first type have the same index in their own tables. A system
  // reference given to part_type_exists must therefore be turned down for its kind, as its index
  // alone would find a live type.
  const int32_t system = ParticleSystem_CreateOnLayer(-1, true);
  const int32_t destroyed = ParticleType_Create();
  ParticleType_Destroy(destroyed);
  struct Case {
    const char* fn;
    Value arg;
    double want;
  } cases[] = {
      {"part_type_exists", TypeRef(type), 1},      {"part_type_exists", Value(double(type)), 1},
      {"part_type_exists", Value(), 0},             {"part_type_exists", SystemRef(system), 0},
      {"part_type_exists", Value(-1), 0},           {"part_type_exists", TypeRef(destroyed), 0},
      {"part_system_exists", SystemRef(system), 1}, {"part_system_exists", TypeRef(type), 0},
      {"part_system_exists", Value(), 0},           {"part_system_exists", Value(7), 0},
  };
  // A plain number is accepted as an id as well as a reference, while undefined, -1, a destroyed
  // id and a reference of the wrong kind answer 0. In each case the error text must stay empty,
  // since scripts use these calls to ask before acting.
  for (Case& c : cases) {
    const auto out = Call(c.fn, {c.arg});
    EXPECT_EQ(out.result.Number(), c.want) << c.fn;
    EXPECT_EQ(out.errors, "") << c.fn;
  }
  // The kind of the answer and the silence are what is tested here; the answer itself is checked
  // once an asset has been loaded, in AssetInfoListsDefinitionsInListOrder.
  const auto exists = Call("particle_exists", {Value(0)});
  EXPECT_EQ(exists.result.Kind(), uint32_t(VALUE_BOOL));
  EXPECT_EQ(exists.errors, "");
}

TEST_F(ParticleBuiltins, ArgumentMessages) {
  const int32_t type = ParticleType_Create();
  // Takes slot 1 and gives it up again. The slot still counts, which is why the message for it
  // reads "requested 1 max is 2" although one type is alive.
  const int32_t gone = ParticleType_Create();
  ParticleType_Destroy(gone);
  const int32_t system = ParticleSystem_CreateOnLayer(-1, true);
  struct Case {
    const char* fn;
    std::vector<Value> args;
    // Looked for as a part of the reported text, so the text around it may differ. An empty string
    // demands that nothing is reported: destroying a system that is not there is silent, while
    // clearing one is an error.
    const char* message;  // "" for none
  } cases[] = {
      {"part_type_destroy", {TypeRef(gone)},
       "part_type_destroy argument 1 invalid reference to (particle type) - requested 1 max is 2"},
      {"part_type_clear", {SystemRef(system)}, "part_type_clear argument 1 incorrect type"},
      {"part_type_sprite", {TypeRef(type), Value(-1), Value(1), Value(0), Value(0)},
       "part_type_sprite argument 2 invalid reference to (sprite) - requested -1"},
      {"part_system_destroy", {SystemRef(9)}, ""},
      {"part_system_clear", {SystemRef(9)}, "invalid reference to (particle system instance) - requested 9 max is 1"},
      {"part_system_create", {Value(3)}, "part_system_create particle system resource 3 does not exist"},
      {"part_system_create_layer", {Value("NoSuchLayer")},
       "part_system_create_layer invalid argument 1 layer name (NoSuchLayer) does not exist"},
      {"part_system_create_layer", {Value(4242)},
       "part_system_create_layer invalid argument 1 layer ID (4242) does not exist"},
      {"part_emitter_delay", {SystemRef(system), EmitterRef(0), Value(1), Value(2), Value(2)},
       "part_emitter_delay invalid argument 5 expecting a time source unit"},
      {"part_emitter_enable", {SystemRef(system), EmitterRef(3), Value(1)},
       "invalid reference to (particle emitter) - requested 3 max is 1"},
      {"effect_create_layer", {Value(4242), Value(0), Value(0), Value(0), Value(0), Value(0)},
       "Specified layer does not exist"},
  };
  // Has to come before the loop: the delay case needs emitter 0 to get as far as its unit
  // argument, and the enable case expects "max is 1". The table above holds argument values only,
  // so it can be built earlier.
  ParticleEmitter_Create(system);
  for (Case& c : cases) {
    const auto out = Call(c.fn, c.args);
    // An empty expectation is handled apart because searching for an empty string succeeds in any
    // text and would let every error through.
    if (*c.message == 0) {
      EXPECT_EQ(out.errors, "") << c.fn;
    } else {
      EXPECT_NE(out.errors.find(c.message), std::string::npos) << c.fn << ": " << out.errors;
    }
  }
  // The reporter returned: the sprite is stored as read (-1, the shape is
  // drawn) with its flags.
  EXPECT_EQ(ParticleType_Get(type)->sprite, -1);
  EXPECT_TRUE(ParticleType_Get(type)->animate);
  // ... and the delay unit stored as given, counting in seconds.
  EXPECT_EQ(ParticleEmitter_Get(system, 0)->delay_unit, 2);
  // A missing layer or asset builds nothing.
  EXPECT_EQ(ParticleSystem_GetCount(), 1);
}

TEST_F(ParticleBuiltins, CreatedSystemsAndTheirLayers) {
  CLayer* layer = Layer_Create(&room, 40, "Sparks");
  const auto persistent = Call("part_system_create", {});
  // A system made with no layer argument outlives the room, while one made on a layer ends with it
  // unless the script asks otherwise.
  EXPECT_FALSE(ParticleSystem_Get(RefIndex(persistent.result))->destroy_at_room_end);
  // The name differs from "Sparks" in case and must still find the layer.
  const auto onLayer = Call("part_system_create_layer", {Value("SPARKS")});
  const int32_t id = RefIndex(onLayer.result);
  EXPECT_TRUE(ParticleSystem_Get(id)->destroy_at_room_end);
  const auto layerId = Call("part_system_get_layer", {SystemRef(id)});
  // The layer comes back as a plain number and not as a reference, so a script can compare it with
  // the numeric id.
  EXPECT_EQ(layerId.result.Kind(), uint32_t(VALUE_REAL));
  EXPECT_EQ(layerId.result.Number(), layer->id);
  // The layer is given by its number this time, and the second argument set to true turns off the
  // destruction at the end of the room.
  const auto kept = Call("part_system_create_layer", {Value(double(layer->id)), Value::Bool(true)});
  EXPECT_FALSE(ParticleSystem_Get(RefIndex(kept.result))->destroy_at_room_end);
  // Moves a system that already lives on another layer; LayerOf then has to report the new one.
  Call("part_system_layer", {SystemRef(RefIndex(persistent.result)), Value("Sparks")});
  EXPECT_EQ(LayerOf(RefIndex(persistent.result)), layer);
}

TEST_F(ParticleBuiltins, EmittersAndParticlesThroughTheBuiltins) {
  const int32_t system = RefIndex(Call("part_system_create", {}).result);
  const int32_t type = RefIndex(Call("part_type_create", {}).result);
  // No update runs in this test, so the counts below change through the calls alone and not
  // through particles growing old.
  Call("part_type_life", {TypeRef(type), Value(50), Value(50)});
  // Creating particles in a system without emitters makes one.
  Call("part_particles_create", {SystemRef(system), Value(1), Value(2), TypeRef(type), Value(3)});
  EXPECT_EQ(Call("part_emitter_exists", {SystemRef(system), EmitterRef(0)}).result.Number(), 1);
  EXPECT_EQ(Call("part_particles_count", {SystemRef(system)}).result.Number(), 3);
  // Burst counts go toward zero: 2.7 makes 2.
  const int32_t emitter = RefIndex(Call("part_emitter_create", {SystemRef(system)}).result);
  // Index 0 is already taken by the emitter that part_particles_create made by itself.
  EXPECT_EQ(emitter, 1);
  Call("part_emitter_burst", {SystemRef(system), EmitterRef(emitter), TypeRef(type), Value(2.7)});
  EXPECT_EQ(ParticleEmitter_Get(system, emitter)->particle_count, 2);
  // The count is negative on purpose: toward zero gives -2, while rounding down would give -3.
  Call("part_emitter_stream", {SystemRef(system), EmitterRef(emitter), TypeRef(type), Value(-2.7)});
  EXPECT_EQ(ParticleEmitter_Get(system, emitter)->number, -2.0f);
  // Counts include draining emitters; clearing keeps the emitters' settings.
  Call("part_emitter_destroy", {SystemRef(system), EmitterRef(emitter)});
  EXPECT_EQ(Call("part_emitter_exists", {SystemRef(system), EmitterRef(emitter)}).result.Number(), 0);
  EXPECT_EQ(Call("part_particles_count", {SystemRef(system)}).result.Number(), 5);
  Call("part_particles_clear", {SystemRef(system)});
  EXPECT_EQ(Call("part_particles_count", {SystemRef(system)}).result.Number(), 0);
  // The destroyed emitter's slot can still be read from C++ and keeps its stream number after the
  // clear.
  EXPECT_EQ(ParticleEmitter_Get(system, emitter)->number, -2.0f);
  // A missing type: the reader's report, then the console line.
  const auto missing = CallWithConsoles("part_particles_create", {SystemRef(system), Value(0), Value(0), TypeRef(9), Value(1)});
  // Two separate outputs are checked: the script error from reading the argument, and the line the
  // built-in itself prints when it finds no type.
  EXPECT_NE(missing.errors.find("invalid reference to (particle type)"), std::string::npos) << missing.errors;
  EXPECT_NE(missing.console.find("part_particles_create :: particle type does not exist!"), std::string::npos);
}

// A count of particles whose records pass what one block a script sizes may
// take, from one call or a burst, makes none, before anything is allocated
// (2^25 took 4.3 GB, a burst of 10^8 more); a count within it is made.
// Counts far past what a system holds (up to a count whose particles would
// take gigabytes) make the system full, not more, with memory to match,
// and say so once on the debug console; the limit itself is reached
// without a word; a cleared system takes its full count again.
TEST_F(ParticleBuiltins, CountsPastTheSystemLimitMakeWhatFits) {
  // The cases are built from the constant, so they follow it if it changes: exactly the limit, one
  // more, and the largest 32-bit signed number.
  const double limit = kParticleSystem_MaxParticles;
  struct Case {
    double count;
    bool told;
  } cases[] = {{limit, false}, {limit + 1, true}, {2147483647.0, true}};
  // Both ways of making particles go through the same cases, since each has to respect the limit
  // by itself.
  for (const char* how : {"part_particles_create", "part_emitter_burst"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(how) + " " + std::to_string(c.count));
      // Each pass needs a new system, because the message is given once a system and a full one
      // could not show what a first call makes.
      Particle_Reset();
      const int32_t system = RefIndex(Call("part_system_create", {}).result);
      const int32_t type = RefIndex(Call("part_type_create", {}).result);
      const int32_t emitter = RefIndex(Call("part_emitter_create", {SystemRef(system)}).result);
      Call("part_emitter_region", {SystemRef(system), EmitterRef(emitter), Value(0), Value(10), Value(0), Value(10),
                                   Value(0), Value(0)});
      int64_t inUse = 0, peak = 0, peakAfter = 0;
      int32_t blocks = 0;
      // Taken right before the call under test: the bytes in use serve as the base line, and the
      // peak tells later whether the call pushed it higher.
      MemoryManager_GetLargeStats(&inUse, &peak, &blocks);
      // The two built-ins take different arguments, a position for the one and an emitter for the
      // other, so the call is picked by name here.
      const auto made = std::string(how) == "part_particles_create"
                            ? CallWithConsoles(how, {SystemRef(system), Value(0), Value(0), TypeRef(type), Value(c.count)})
                            : CallWithConsoles(how, {SystemRef(system), EmitterRef(emitter), TypeRef(type), Value(c.count)});
      MemoryManager_GetLargeStats(nullptr, &peakAfter, &blocks);
      // A full system's particles and their table: about 80 bytes each.
      EXPECT_LT(peakAfter > peak ? peakAfter - inUse : 0, int64_t(limit) * 128);
      // One more than the limit makes exactly the limit, and so does the largest count; a request
      // that fits is made in full.
      EXPECT_EQ(Call("part_particles_count", {SystemRef(system)}).result.Number(), std::min(c.count, limit));
      EXPECT_EQ(made.console.find("its limit") != std::string::npos, c.told) << made.console;
      // Told once a system.
      const auto again = CallWithConsoles("part_particles_create",
                                          {SystemRef(system), Value(0), Value(0), TypeRef(type), Value(c.count)});
      // Also holds for the case that filled the system exactly: this second call is the one that
      // goes past the limit there, and it must add nothing.
      EXPECT_EQ(Call("part_particles_count", {SystemRef(system)}).result.Number(), limit);
      // Silence is demanded only where the first call already gave the message. After an exact
      // fill, the second call is the first to pass the limit, so what it prints is left open.
      if (c.told) {
        EXPECT_EQ(again.console.find("its limit"), std::string::npos);
      }
      // Clearing must give the room back: if the particles removed still counted toward the limit,
      // the burst of 1000 would come out short.
      Call("part_particles_clear", {SystemRef(system)});
      Call("part_emitter_burst", {SystemRef(system), EmitterRef(emitter), TypeRef(type), Value(1000)});
      EXPECT_EQ(Call("part_particles_count", {SystemRef(system)}).result.Number(), 1000);
    }
  }
}

TEST_F(ParticleBuiltins, SystemInfoStructs) {
  const int32_t system = RefIndex(Call("part_system_create", {}).result);
  const auto empty = Call("part_system_get_info", {SystemRef(system)});
  // Checked for null before its kind is read. A system without emitters has a number here instead
  // of an empty array, so readers of the struct must look at the kind before indexing.
  ASSERT_NE(Prop(empty.result, "emitters"), nullptr);
  EXPECT_EQ(Prop(empty.result, "emitters")->kind, uint32_t(VALUE_REAL));  // the number 0
  EXPECT_STREQ(RValue_GetCString(Prop(empty.result, "name")), "");

  const int32_t type = ParticleType_Create();
  // Two different limits, so that the life_max of 9 read back below cannot be the minimum of 7.
  ParticleType_SetLife(type, 7, 9);
  const int32_t e = ParticleEmitter_Create(system);
  ParticleEmitter_Stream(system, e, type, 4);
  ParticleSystem_SetPosition(system, 3, 4);
  const int32_t noType = ParticleEmitter_Create(system);
  // Type 99 does not exist, but the emitter stores the number all the same; the info struct has to
  // cope with it.
  ParticleEmitter_Stream(system, noType, 99, 1);
  ParticleEmitter_Destroy(system, noType);  // still listed
  // particle_get_info is given a live system's reference here and answers with that system's
  // struct. A plain number makes it describe an asset, as the next test shows.
  const auto info = Call("particle_get_info", {SystemRef(system)});
  // The origin of a live system is its position, set to 3 and 4 above.
  EXPECT_EQ(Prop(info.result, "xorigin")->val, 3);
  const RValue* emitters = Prop(info.result, "emitters");
  ASSERT_EQ(emitters->kind, uint32_t(VALUE_ARRAY));
  // Both emitters count, the destroyed one included, so positions in this array match emitter
  // indexes.
  ASSERT_EQ(emitters->pRefArray->Length(), 2);
  const RValue* first = emitters->pRefArray->ElementAt(0);
  // An emitter set up by calls and not made from a definition: its mode reads -1 and its name is
  // empty.
  EXPECT_EQ(Prop(first, "mode")->val, -1);
  EXPECT_EQ(Prop(first, "number")->val, 4);
  EXPECT_STREQ(RValue_GetCString(Prop(first, "name")), "");
  const RValue* partType = Prop(first, "parttype");
  // The particle type is nested as a struct of its own, with its index under "ind" and its
  // settings beside it.
  EXPECT_EQ(Prop(partType, "ind")->val, type);
  EXPECT_EQ(Prop(partType, "life_max")->val, 9);
  // A type that names nothing: undefined.
  EXPECT_EQ(Prop(emitters->pRefArray->ElementAt(1), "parttype")->kind, uint32_t(VALUE_UNDEFINED));
  // A destroyed system: undefined.
  ParticleSystem_Destroy(system);
  // The id is passed as a plain number; a system that is gone answers undefined where a live one
  // gives a struct.
  EXPECT_EQ(Call("part_system_get_info", {Value(double(system))}).result.Kind(), uint32_t(VALUE_UNDEFINED));
}

TEST_F(ParticleBuiltins, AssetInfoListsDefinitionsInListOrder) {
  ParticleEmitterChunkFields emitters;
  // The two definitions differ in name, which is what the order checks below rely on.
  emitters.add("first").mode = 1;
  emitters.add("second").mode = 0;
  ParticleSystemChunkFields systems;
  ParticleSystemFields& ps = systems.add("ps_two");
  ps.emitters = {0, 1};
  ps.xorigin = 12;
  DataFileWriter w;
  writeParticleEmitterChunk(w, emitters);
  writeParticleSystemChunk(w, systems);
  w.addStringTable();
  const std::vector<uint8_t> bytes = w.build();
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "ps.win", &error));
  GameChunkWalker walker(image);
  GameChunk chunk;
  // Reads each chunk with the loader for it and stops the test at the first refusal. The check of
  // definition indexes that normally follows is not run; the list {0, 1} names the two definitions
  // that were written.
  while (walker.Next(&chunk)) {
    if (chunk.Is("PSEM")) {
      ASSERT_TRUE(ParticleEmitter_LoadChunk(image, chunk, &error));
    } else if (chunk.Is("PSYS")) {
      ASSERT_TRUE(ParticleSystem_LoadChunk(image, chunk, &error));
    }
  }
  // A plain 0 is taken as an asset index, which exists now that the chunks are loaded.
  EXPECT_EQ(Call("particle_exists", {Value(0)}).result.Raw()->val, 1);
  const auto asset = Call("particle_get_info", {Value(0)});
  EXPECT_STREQ(RValue_GetCString(Prop(asset.result, "name")), "ps_two");
  EXPECT_EQ(Prop(asset.result, "xorigin")->val, 12);
  const RValue* defs = Prop(asset.result, "emitters");
  ASSERT_EQ(defs->pRefArray->Length(), 2);
  // The asset's struct keeps the order in which the file lists the definitions.
  EXPECT_STREQ(RValue_GetCString(Prop(defs->pRefArray->ElementAt(0), "name")), "first");
  // The system made from it lists them the other way round.
  const int32_t system = RefIndex(Call("part_system_create", {Value(0)}).result);
  const auto live = Call("part_system_get_info", {SystemRef(system)});
  const RValue* made = Prop(live.result, "emitters");
  ASSERT_EQ(made->pRefArray->Length(), 2);
  EXPECT_STREQ(RValue_GetCString(Prop(made->pRefArray->ElementAt(0), "name")), "second");
  // The live system has no name of its own here; it reports that of the asset it was made from.
  EXPECT_STREQ(RValue_GetCString(Prop(live.result, "name")), "ps_two");
}

TEST_F(ParticleBuiltins, EffectSystemsOfLayersAndDepths) {
  CLayer* layer = Layer_Create(&room, 10, "Fx");
  // Effect 6 makes a single particle at this size, which lets the counts below stand for the
  // number of calls.
  Call("effect_create_layer", {Value("Fx"), Value(6), Value(5), Value(5), Value(1), Value(0xFFFFFF)});
  // The system made for the first effect is remembered on the layer, so the second call, which
  // gives the layer by number, must reuse it instead of making another.
  const int32_t system = layer->effectSystem;
  EXPECT_TRUE(ParticleSystem_Exists(system));
  EXPECT_EQ(ParticleSystem_CountParticles(system), 1);
  Call("effect_create_layer", {Value(double(layer->id)), Value(6), Value(5), Value(5), Value(1), Value(0xFFFFFF)});
  EXPECT_EQ(layer->effectSystem, system);
  // A depth with only a room layer gets an auto-created one, kept for the next.
  Call("effect_create_depth", {Value(10), Value(6), Value(5), Value(5), Value(1), Value(0xFFFFFF)});
  // The last argument limits the search to layers that were created automatically. "Fx" has the
  // same depth of 10 but belongs to the room and must be passed over.
  CLayer* automatic = Layer_FindAtDepth(&room, 10, true);
  ASSERT_NE(automatic, nullptr);
  const int32_t depthSystem = automatic->effectSystem;
  Call("effect_create_depth", {Value(10), Value(6), Value(5), Value(5), Value(1), Value(0xFFFFFF)});
  EXPECT_EQ(Layer_FindAtDepth(&room, 10, true), automatic);
  EXPECT_EQ(automatic->effectSystem, depthSystem);
  // One particle from each of the two calls at this depth, so both went into the same system.
  EXPECT_EQ(ParticleSystem_CountParticles(depthSystem), 2);
  // effect_create_above makes the two internal systems first.
  Call("effect_create_above", {Value(0), Value(5), Value(5), Value(1), Value(0xFFFFFF)});
  EXPECT_TRUE(ParticleSystem_Exists(g_EffectSystemAbove));
  // Effect 0 at size 1 makes 21 particles, in the system drawn above and nowhere else that is
  // checked here.
  EXPECT_EQ(ParticleSystem_CountParticles(g_EffectSystemAbove), 21);
  Call("effect_clear", {});
  EXPECT_EQ(ParticleSystem_CountParticles(g_EffectSystemAbove), 0);
}

}  // namespace
}  // namespace particle_builtins_test

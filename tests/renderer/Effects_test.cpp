// Layer filters and effects without pixels: effect descriptions parsed from
// their JSON (parameters, values, malformed entries), the "FEDS" chunk from
// the writer and the broken forms it refuses whole, descriptions found by
// name (default ones, "<name>_info" globals), instances made for layers at
// game start, the frame's step (a shared instance once a frame, enabling one
// frame late), the temporary surface pool, time modulation, parameter access
// through the fx built-ins, and filter hosts idle outside the Draw pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_JS.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "DataFile/EffectChunk.h"
#include "DataFile/ScriptChunks.h"
#include "Function/Function_Resource.h"
#include "Graphics/Graphics_Effects.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Texture.h"
#include "Sprite/Sprite_Class.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Object/Object_Events.h"
#include "RecordedFrame.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "ShaderFixtures.h"
#include "functions/BuiltinFixture.h"
#include "objects/InstanceFixtures.h"
#include "support/RoomFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace effects_test {

// ---------------------------------------------------------------------------
// Descriptions from JSON

EffectInfo Parsed(const std::string& json, bool* ok = nullptr, std::string* console = nullptr) {
  // The record is returned by value, so a test can read it after the parser's own state is gone.
  // After text that is not JSON it comes back with type 0 and a null name.
  EffectInfo info;
  TextConsole debug;
  tagIConsole* saved = g_pDebugConsole;
  // The parser logs malformed entries through the global console pointer. It points at the local
  // console just for the call and is put back before the return, because that console dies with
  // this function.
  g_pDebugConsole = &debug;
  std::string error;
  const bool parsed = EffectInfo_Parse(&info, json.c_str(), &error);
  g_pDebugConsole = saved;
  if (ok) *ok = parsed;
  if (console) *console = debug.text;
  return info;
}

// The target is built from the type: an effect keeps its bare name, while a filter gets "_shader"
// appended. The suffix is also given when the type is not recognised, so "odd" with type 0 gives
// "odd_shader" and an entry without a name gives just "_shader".
TEST(EffectInfoParse, NameTypeAndTargetOfFiltersAndEffects) {
  struct Case {
    const char* json;
    int32_t type;
    const char* target;
  };
  const Case cases[] = {
      {R"({"name": "_filter_blur", "displayname": "Blur", "type": "filter"})", 1, "_filter_blur_shader"},
      {R"({"name": "_effect_rain", "type": "effect"})", 2, "_effect_rain"},
      {R"({"name": "odd", "type": "Filter"})", 0, "odd_shader"},  // exact texts only
      {R"({"type": "filter"})", 0, "_shader"},                    // nothing to look up by
  };
  for (const Case& c : cases) {
    const EffectInfo info = Parsed(c.json);
    EXPECT_EQ(info.type, c.type) << c.json;
    EXPECT_EQ(info.target, c.target) << c.json;
  }
  const EffectInfo blur = Parsed(cases[0].json);
  EXPECT_STREQ(blur.name, "_filter_blur");
  EXPECT_EQ(blur.displayName, "Blur");
}

// Two outcomes are kept apart: text that does not parse returns false, while valid JSON whose top
// level is an array, string or number returns true with an empty description. The flag starts at
// the opposite of the expected value each time, so a call that left it unset would fail.
TEST(EffectInfoParse, TextThatIsNotJsonLeavesTheRecordEmptyAndOtherTopLevelsAreEmptyToo) {
  for (const char* text : {"{\"name\": ", "not json", ""}) {
    bool ok = true;
    const EffectInfo info = Parsed(text, &ok);
    EXPECT_FALSE(ok) << text;
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.name, nullptr);
  }
  for (const char* text : {"[1, 2]", "\"filter\"", "7"}) {
    bool ok = false;
    const EffectInfo info = Parsed(text, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.paramCount, 0);
  }
}

// The list has four entries and one survives. The number 5 and the string "b" are not objects, and
// "huge" asks for 100000 x 9 = 900000 values. Each refused entry logs one line, and the good one
// keeps its place at index 0 even though a bad one came before it.
TEST(EffectInfoParse, MalformedParameterEntriesAreLoggedAndLeftOut) {
  std::string console;
  const EffectInfo info = Parsed(R"({"name": "fx", "type": "filter",
      "parameters": [5, {"name": "a", "type": "float"}, "b", {"name": "huge", "elements": 100000, "arraysize": 9}]})",
                                 nullptr, &console);
  ASSERT_EQ(info.paramCount, 1);
  // "a" gives neither "elements" nor "arraysize", so leaving those out does not make an entry
  // malformed.
  EXPECT_STREQ(info.paramNames[0], "a");
  EXPECT_EQ(info.parameters[0].type, kEffectParam_Float);
  EXPECT_EQ(console,
            "Malformed parameter in filter/effect fx\n"
            "Malformed parameter in filter/effect fx\n"
            "Malformed parameter in filter/effect fx\n");
}

TEST(EffectInfoParse, ValuesFillAZeroedSetOfElementsTimesArraySize) {
  const EffectInfo info = Parsed(R"({"name": "fx", "type": "filter", "parameters": [
      {"name": "v", "type": "float", "elements": 4, "arraysize": 2, "defaults": [1, 2, 3]},
      {"name": "one", "type": "int", "elements": 1, "default": 7.9, "min": -2, "max": [9]},
      {"name": "flag", "type": "bool", "elements": 1, "defaults": true},
      {"name": "many", "type": "int", "elements": 2, "default": 5},
      {"name": "tex", "type": "sampler", "elements": 1, "default": "spr_noise", "options": "filter|repeat"},
      {"name": "spin", "type": "float", "elements": 1, "default": 0.5, "convertValueToTimeModulated": 2},
      {"name": "none", "type": "float", "elements": 0, "default": 3},
      {"name": "negative", "type": "float", "elements": -4, "arraysize": 2, "defaults": [1]}]})");
  ASSERT_EQ(info.paramCount, 8);
  const auto& p = info.parameters;
  // 4 elements x 2 array entries make 8 values. The JSON gives three, and the other five stay 0.
  EXPECT_EQ(p[0].defaults.numbers, (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0}));
  // An int parameter drops the fraction, so 7.9 is stored as 7. The limits are read the same way,
  // whether given as a bare number (min) or as a one-entry array (max).
  EXPECT_EQ(p[1].defaults.numbers, (std::vector<double>{7}));
  EXPECT_EQ(p[1].min.numbers, (std::vector<double>{-2}));
  EXPECT_EQ(p[1].max.numbers, (std::vector<double>{9}));
  // A bool is stored as a number, and the plural key "defaults" also takes a bare value, not just
  // an array.
  EXPECT_EQ(p[2].defaults.numbers, (std::vector<double>{1}));
  EXPECT_FALSE(p[3].defaults.present);  // two values: a single one does not fill them
  // A sampler's default is the sprite's name kept as text; it is resolved later, when an instance
  // is made.
  EXPECT_EQ(p[4].defaults.texts, (std::vector<std::string>{"spr_noise"}));
  EXPECT_TRUE(p[4].repeat);
  EXPECT_TRUE(p[4].filter);
  EXPECT_FLOAT_EQ(p[5].timeModulation, 2.0f);
  // A count of zero or less gives no values. The product -4 x 2 must come out as 0 and not as -8
  // or a huge unsigned size, or the value vector would be sized from it.
  EXPECT_EQ(p[6].ValueCount(), 0);
  EXPECT_EQ(p[7].ValueCount(), 0);
  EXPECT_TRUE(p[7].defaults.numbers.empty());
}

// ---------------------------------------------------------------------------
// The "FEDS" chunk

struct FedsFile {
  // The built file, kept so that a test can copy it and overwrite single words.
  std::vector<uint8_t> bytes;
  // Where the chunk's data begins, counted from the start of the file. Offsets in the layout are
  // relative to this point, so a patch position is the sum of the two.
  size_t dataAt = 0;
  EffectChunkLayout layout;
};

FedsFile WriteFeds(const EffectChunkFields& fields) {
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  FedsFile f;
  writeEffectChunk(w, fields, &f.layout);
  w.addStringTable();
  f.dataAt = w.chunkDataOffset("FEDS");
  f.bytes = w.build();
  return f;
}

// Reads the file's FEDS chunk; empty text when it was read, else the error.
std::string ReadFeds(const std::vector<uint8_t>& bytes) {
  // The image is local to this function, so the descriptions that tests look up afterwards must
  // outlive the image they were read from.
  GameImage image;
  GameFileError error;
  if (!image.LoadBytes(bytes.data(), bytes.size(), "effects.win", &error)) return "load: " + error.Text();
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    if (chunk.Is("FEDS")) return Effects_ReadFEDS(image, chunk, &error) ? "" : error.Text();
  }
  // A missing chunk gives text as well, so a test that compares with "" cannot pass without the
  // chunk having been read.
  return "no FEDS chunk";
}

// The descriptions live in a global manager. They are cleared before and after each test so that a
// name found by one test cannot come from another.
class FedsChunk : public ::testing::Test {
 protected:
  void SetUp() override { g_EffectsManager.ResetDescriptions(); }
  void TearDown() override { g_EffectsManager.ResetDescriptions(); }
};

TEST_F(FedsChunk, WriterMadeEntriesBecomeDescriptionsByName) {
  EffectChunkFields fields;
  fields.add("_filter_grey", R"({"name": "_filter_grey", "type": "filter",
                                  "parameters": [{"name": "g_Amount", "type": "float", "elements": 1}]})");
  fields.add("_effect_shake", R"({"name": "_effect_shake", "type": "effect"})");
  ASSERT_EQ(ReadFeds(WriteFeds(fields).bytes), "");
  // Lookup here uses FindEffectInfo, which gives null for an unknown name. GetEffectInfo would
  // make a default description and hide an entry that was not loaded.
  const EffectInfo* grey = g_EffectsManager.FindEffectInfo("_filter_grey");
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->type, 1);
  EXPECT_EQ(grey->target, "_filter_grey_shader");
  ASSERT_EQ(grey->paramCount, 1);
  EXPECT_STREQ(grey->paramNames[0], "g_Amount");
  ASSERT_NE(g_EffectsManager.FindEffectInfo("_effect_shake"), nullptr);
  EXPECT_EQ(g_EffectsManager.FindEffectInfo("_effect_shake")->type, 2);
}

TEST_F(FedsChunk, BrokenChunksAreRefusedWholeWithNothingAdded) {
  EffectChunkFields fields;
  fields.add("_filter_first", R"({"name": "_filter_first", "type": "filter"})");
  fields.add("_filter_second", R"({"name": "_filter_second", "type": "filter"})");
  const FedsFile good = WriteFeds(fields);
  // The chunk's second word is the entry count and the entry offsets follow it, so offset 0 sits
  // at dataAt + 8 and offset 1 at dataAt + 12, the word patched in the second case.
  const size_t count = good.dataAt + 4;
  // An entry starts with its name offset, followed 4 bytes later by its info offset. All cases but
  // the count damage the second entry, leaving the first one intact.
  const size_t second = good.dataAt + good.layout.entryAt[1];
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"a count past the chunk", count, 1000},
      {"an entry offset outside the file", good.dataAt + 12, 0x7fffff00u},
      {"a name offset outside the file", second, 0x7fffff00u},
      {"an info offset of 0", second + 4, 0},
      {"an info that is the header, not JSON", second + 4, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good.bytes;
    shaderfixture::Put32(bytes, c.at, c.value);
    // Without this reset, a description left by an earlier round could be found below and blamed
    // on the wrong case.
    g_EffectsManager.ResetDescriptions();
    const std::string error = ReadFeds(bytes);
    EXPECT_NE(error.find("chunk \"FEDS\""), std::string::npos) << c.what << ": " << error;
    // The first entry is well formed in the file, so finding it would mean that entries were added
    // before the whole chunk had been checked.
    EXPECT_EQ(g_EffectsManager.FindEffectInfo("_filter_first"), nullptr) << c.what;
  }
  // An info that is text but not JSON names the effect.
  EffectChunkFields bad;
  // The chunk's structure is sound here and just the JSON is cut short, so the error has to come
  // from the parser and be passed on with the effect's name.
  bad.add("_filter_bad", "{\"name\": ");
  const std::string error = ReadFeds(WriteFeds(bad).bytes);
  EXPECT_NE(error.find("_filter_bad"), std::string::npos) << error;
  EXPECT_NE(error.find("not JSON"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The manager over a runtime: descriptions by name, instances, step

int32_t g_stepCalls = 0;
// The built-in function signature has no room for captured state, so the calls are counted in a
// global that the fixture's SetUp sets back to 0.
void CountStep(RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++g_stepCalls; }

// Gives each test an empty manager on top of the instance fixture. Teardown order matters: layers
// go first, then the manager's instances, then the descriptions those instances point to, and last
// the rooms, the shaders and the image the shaders were loaded from.
class EffectsWorld : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    g_EffectsManager.ResetDescriptions();
    g_stepCalls = 0;
  }
  void TearDown() override {
    while (room.m_Layers.first) Layer_Destroy(&room, room.m_Layers.first->id);
    g_EffectsManager.Cleanup();
    g_EffectsManager.ResetDescriptions();
    Room_FreeAll();
    Shader_FreeAll();
    shaderImage.Free();
    InstanceTest::TearDown();
  }

  // Shaders named `names` in the shader table (no device: records only).
  void LoadShaders(const std::vector<const char*>& names) {
    // A failed ASSERT in this helper leaves the helper and not the test, which then goes on
    // without its shaders and fails at its own checks.
    ShaderChunkFields fields;
    for (const char* n : names) shaderfixture::AddInverting(fields, n);
    ASSERT_EQ(shaderfixture::Load(shaderImage, shaderfixture::Write(fields).bytes), "");
  }

  void SetGlobalText(const char* name, const char* text) {
    // The slot is found or created by name and may already hold a value, so it is freed before the
    // new string is written over it.
    RValue* slot = g_GlobalObject->FindOrAllocVar(Variable_FindOrAddInstanceName(name));
    ASSERT_NE(slot, nullptr);
    RValue_Free(slot);
    RValue_InitString(slot, text);
  }

  // A plain struct host whose "step" counts its calls, in an instance of
  // `info`, kept alive by the value.
  EffectInstance* CountingInstance(const EffectInfo* info, builtintest::Value* keep) {
    // This temporary value keeps the new struct alive until the instance has taken it as its host.
    // It is freed at the end, after the instance has been stored in the caller's value.
    RValue hostValue;
    hostValue.flags = 0;
    RValue_InitUndefined(&hostValue);
    TGObjectBase* host = RValue_InitStruct(&hostValue);
    host->SetPropObject("step", JS_CreateBuiltinFunction(CountStep, 0, false), 0);
    // The instance keeps the description by pointer, so the caller's description must live longer
    // than the value that holds the instance.
    auto* instance = new EffectInstance(host, info);
    RValue_InitObject(keep->Raw(), instance);
    RValue_Free(&hostValue);
    return instance;
  }

  // Gives a pointer to the member inside the host, or null when there is none. It is valid while
  // the effect's host lives, and fx must hold an effect instance.
  static const RValue* HostMember(const RValue& fx, const char* name) {
    bool found = false;
    return Struct_GetMemberIfPresent(FX_GetHost(fx), name, &found);
  }

  GameImage shaderImage;
};

TEST_F(EffectsWorld, UnknownNamesGetDefaultDescriptionsAndInfoGlobalsAreReadOnce) {
  // With no description loaded, the name's prefix decides the type: "_filter_" gives 1 and a
  // target ending in "_shader", "_effect_" gives 2 and the bare name.
  const EffectInfo* filter = g_EffectsManager.GetEffectInfo("_filter_9");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->type, 1);
  EXPECT_EQ(filter->target, "_filter_9_shader");
  EXPECT_EQ(filter->paramCount, 0);
  const EffectInfo* effect = g_EffectsManager.GetEffectInfo("_effect_wind");
  EXPECT_EQ(effect->type, 2);
  EXPECT_EQ(effect->target, "_effect_wind");

  SetGlobalText("glow_info", R"({"name": "glow", "type": "filter", "parameters": [{"name": "g_Size", "type": "float"}]})");
  // The console is cleared so that the exact text compared below holds nothing but the messages of
  // the lookups of "glow".
  m_debug.Clear();
  const EffectInfo* glow = g_EffectsManager.GetEffectInfo("glow");
  ASSERT_EQ(glow->paramCount, 1);
  EXPECT_STREQ(glow->paramNames[0], "g_Size");
  // The second lookup returns the same record. The message below appears once for both, which
  // shows that the global was not parsed again.
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("glow"), glow);
  EXPECT_EQ(m_debug.Text(), "Info string found for filter/effect \"glow\":\n" +
                                std::string(R"({"name": "glow", "type": "filter", "parameters": [{"name": "g_Size", "type": "float"}]})") +
                                "\n");
}

TEST_F(EffectsWorld, GameStartGivesNamedLayersAndLayersWithSettingsTheirInstances) {
  LoadShaders({"_filter_7_shader", "_filter_tint_shader"});
  RoomChunkFields rooms;
  RoomEntryFields& r = rooms.add("rm_fx");
  RoomLayerFields named;
  // This layer has no effect settings. Its name alone selects the effect, with an underscore put
  // in front: "filter_7" becomes "_filter_7", whose shader is loaded above.
  named.name = "filter_7";
  named.id = 1;
  RoomLayerFields plain;
  plain.name = "plain";
  plain.id = 2;
  RoomLayerFields set;
  set.name = "tinted";
  set.id = 3;
  // This layer's name means nothing to the effects; the effect comes from its type and effectType
  // fields instead.
  set.type = 6;
  set.effectType = "_filter_tint";
  // The setting is text in the room data and has to arrive at the host as the number 0.25. No
  // description of "_filter_tint" was loaded to declare it, so the room's settings reach the host
  // without a declaration.
  set.properties = {{0, "g_Amount", "0.25"}};
  RoomLayerFields missing;
  // The name has the filter prefix but no shader "_filter_nothing_shader" exists, so the layer
  // must end up like the plain one.
  missing.name = "filter_nothing";
  missing.id = 4;
  r.layers = {named, plain, set, missing};
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");

  // Init works on the room definitions, so the instances are found on the layers of Room_Get(0)
  // without a room having been entered.
  g_EffectsManager.Init();
  CRoom* def = Room_Get(0);
  ASSERT_NE(def, nullptr);
  CLayer* l7 = Layer_FindByID(def, 1);
  CLayer* tinted = Layer_FindByID(def, 3);
  ASSERT_TRUE(FX_IsEffectInstance(l7->effect));
  ASSERT_TRUE(FX_IsEffectInstance(tinted->effect));
  EXPECT_FALSE(FX_IsEffectInstance(Layer_FindByID(def, 2)->effect));
  EXPECT_FALSE(FX_IsEffectInstance(Layer_FindByID(def, 4)->effect));  // no such shader
  // The room lists just the layers that were given an instance. Layers 2 and 4 must be missing
  // from it.
  EXPECT_EQ(def->m_EffectLayerIDs, (std::vector<int32_t>{1, 3}));

  EXPECT_EQ(FX_GetInfo(l7->effect)->target, "_filter_7_shader");
  TGObjectBase* host = FX_GetHost(l7->effect);
  EXPECT_EQ(host->m_kind, OBJECT_KIND_FILTER_HOST);
  const RValue* single = HostMember(l7->effect, "cvAffectsSingleLayerOnly");
  ASSERT_NE(single, nullptr);
  // The flag is stored as a 32-bit integer 0 or 1, not as a bool value, and it exists on the host
  // even when no setting mentions it.
  EXPECT_EQ(RValue_GetKind(single), VALUE_INT32);
  EXPECT_EQ(single->v32, 0);
  const RValue* amount = HostMember(tinted->effect, "g_Amount");
  ASSERT_NE(amount, nullptr);
  EXPECT_DOUBLE_EQ(RValue_ToReal(amount), 0.25);
  EXPECT_EQ(HostMember(tinted->effect, "cvAffectsSingleLayerOnly")->v32,
            tinted->effectInfo->singleLayerOnly ? 1 : 0);

  // Cleanup undoes Init: the layer's value goes back to undefined and the room's list is emptied,
  // while the room and its layers stay.
  g_EffectsManager.Cleanup();
  EXPECT_EQ(RValue_GetKind(&l7->effect), VALUE_UNDEFINED);
  EXPECT_TRUE(def->m_EffectLayerIDs.empty());
}

// Here the shader is in the table under the right name but its vertex text is an error message.
// Finding the name is therefore not enough; the shader must be usable, or the call returns false
// and leaves the result undefined.
TEST_F(EffectsWorld, AFilterWhoseShaderCannotBeUsedIsNotMade) {
  ShaderChunkFields fields;
  fields.add("_filter_broken_shader").vertexText = "ERROR: 0:1: syntax error";
  ASSERT_EQ(shaderfixture::Load(shaderImage, shaderfixture::Write(fields).bytes), "");
  m_debug.Clear();
  builtintest::Value fx;
  EXPECT_FALSE(EffectsManager_CreateEffectInstance("_filter_broken", fx.Raw()));
  EXPECT_EQ(fx.Kind(), VALUE_UNDEFINED);
  EXPECT_TRUE(m_debug.Contains("Filter \"_filter_broken\" not made: its shader \"_filter_broken_shader\" cannot be used"))
      << m_debug.Text();
}

TEST_F(EffectsWorld, DefaultsBecomeHostMembersOfTheirKinds) {
  auto info = std::make_unique<EffectInfo>();
  ASSERT_TRUE(EffectInfo_Parse(info.get(), R"({"name": "_filter_vals", "type": "filter", "parameters": [
      {"name": "v", "type": "float", "elements": 4, "arraysize": 2, "defaults": [1, 2, 3]},
      {"name": "n", "type": "int", "elements": 1, "default": 3},
      {"name": "b", "type": "bool", "elements": 1, "default": true},
      {"name": "s", "type": "sampler", "elements": 1, "default": "spr_missing"},
      {"name": "z", "type": "float", "elements": 0, "default": 1}]})", nullptr));
  // Ownership moves to the manager and the instance is then made by name, so this description is
  // found instead of a default one being built.
  g_EffectsManager.AddEffectInfo("_filter_vals", std::move(info));
  LoadShaders({"_filter_vals_shader"});
  builtintest::Value fx;
  ASSERT_TRUE(EffectsManager_CreateEffectInstance("_filter_vals", fx.Raw()));

  const RValue* v = HostMember(*fx.Raw(), "v");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(RValue_GetKind(v), VALUE_ARRAY);
  std::vector<double> values;
  // The 4 x 2 values become one flat array of 8 on the host, not an array of arrays.
  for (int32_t i = 0; i < v->pRefArray->Length(); ++i) values.push_back(RValue_ToReal(v->pRefArray->ElementAt(i)));
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0}));
  struct Single {
    const char* name;
    uint32_t kind;
    double value;
  };
  // An int and a bool both become 32-bit integers. A sampler default becomes the sprite's index,
  // and -1 stands for a name with no sprite.
  for (const Single& s : {Single{"n", VALUE_INT32, 3}, Single{"b", VALUE_INT32, 1}, Single{"s", VALUE_INT32, -1}}) {
    const RValue* m = HostMember(*fx.Raw(), s.name);
    ASSERT_NE(m, nullptr) << s.name;
    EXPECT_EQ(RValue_GetKind(m), s.kind) << s.name;
    EXPECT_EQ(RValue_ToReal(m), s.value) << s.name;
  }
  EXPECT_EQ(HostMember(*fx.Raw(), "z"), nullptr);  // no values: left unset
}

TEST_F(EffectsWorld, AnUndeclaredNameGivesNothingThroughTheBuiltinsEvenWhenTheHostHasIt) {
  int32_t id = -1;
  // Function tables last longer than one test, so the built-ins are registered just when an
  // earlier test has not done so already.
  if (!Function_Find("fx_get_parameter", &id)) ResourceEffect_RegisterFunctions();
  ResourceEffect_SetAccess(nullptr);
  // Declared before fx, so it is destroyed after it; the instance points to this description and
  // must go first.
  auto info = std::make_unique<EffectInfo>();
  ASSERT_TRUE(EffectInfo_Parse(info.get(), R"({"name": "p", "type": "filter",
      "parameters": [{"name": "g_Declared", "type": "float", "elements": 1, "default": 4}]})", nullptr));
  builtintest::Value fx;
  EffectInstance* instance = CountingInstance(info.get(), &fx);
  EffectInstance::ApplyDefaults(instance);
  builtintest::Value other(9);
  // Written straight onto the host, past the declared parameters, so the host has the member while
  // the description does not know it.
  instance->m_host->SetProp("g_Other", other.Raw(), 0);

  // The built-in returns 4, the declared default, for the known name and -1 for the undeclared
  // one.
  EXPECT_EQ(builtintest::CallWithConsoles("fx_get_parameter", {fx, "g_Declared"}).result.Number(), 4);
  EXPECT_EQ(builtintest::CallWithConsoles("fx_get_parameter", {fx, "g_Other"}).result.Number(), -1);
  EXPECT_EQ(EffectInstance::GetParameter(instance, "g_Other"), nullptr);
  // The raw host lookup does find the member, which proves that GetParameter refused it for lack
  // of a declaration and not because it was absent.
  EXPECT_NE(EffectInstance::GetHostMember(instance, "g_Other"), nullptr);
  builtintest::Value two(2);
  EXPECT_FALSE(EffectInstance::SetParameter(instance, "g_Other", two.Raw()));
  EXPECT_TRUE(EffectInstance::SetParameter(instance, "g_Declared", two.Raw()));
  EXPECT_EQ(RValue_ToReal(EffectInstance::GetParameter(instance, "g_Declared")), 2);
}

TEST_F(EffectsWorld, AnInstanceSharedByLayersStepsOnceAFrameAndEnablingTakesAFrame) {
  EffectInfo info;
  info.Publish();
  builtintest::Value fx;
  CountingInstance(&info, &fx);
  CLayer* a = Layer_Create(&room, 10, "a");
  CLayer* b = Layer_Create(&room, 20, "b");
  // Both layers hold the same instance, not two copies, so the manager has to notice that it has
  // already stepped it this frame.
  for (CLayer* l : {a, b}) {
    Layer_SetFX(l, *fx.Raw());
    room.AddEffectLayer(l->id);
  }
  g_CurrentRoom = &room;
  // A null room means the current one. Three frames with two layers give 3 calls; stepping once
  // for each layer would give 6.
  for (int frame = 0; frame < 3; ++frame) g_EffectsManager.Step(nullptr);
  EXPECT_EQ(g_stepCalls, 3);

  // Switched off on both layers: this frame still steps (the request is
  // taken at the step), the next does not.
  a->effectToBeEnabled = b->effectToBeEnabled = false;
  g_EffectsManager.Step(&room);
  // The step has copied the request into effectEnabled, and the host's method was not called: the
  // count stays at 3.
  EXPECT_FALSE(a->effectEnabled);
  EXPECT_EQ(g_stepCalls, 3);
  // Only layer a is switched back on. Being enabled is not enough while it is hidden; once
  // visible, it adds one call although b is still off.
  a->effectToBeEnabled = true;
  a->visible = false;
  g_EffectsManager.Step(&room);
  EXPECT_EQ(g_stepCalls, 3);  // enabled but invisible
  a->visible = true;
  g_EffectsManager.Step(&room);
  EXPECT_EQ(g_stepCalls, 4);

  // "room_start" and the like reach every effect layer's host.
  g_CurrentRoom = nullptr;
  // Without a room the frame counter must stand still as well, not just the hosts.
  const int32_t frame = g_EffectsManager.FrameCounter();
  g_EffectsManager.Step(nullptr);  // no room: nothing at all
  EXPECT_EQ(g_EffectsManager.FrameCounter(), frame);
}

TEST_F(EffectsWorld, FilterHostsStayIdleOutsideTheDrawPass) {
  LoadShaders({"_filter_idle_shader"});
  builtintest::Value fx;
  ASSERT_TRUE(EffectsManager_CreateEffectInstance("_filter_idle", fx.Raw()));
  // The cast holds because a filter's host is created by the engine as a FilterHost. An effect
  // made by a script has a plain struct here instead.
  auto* host = static_cast<FilterHost*>(FX_GetHost(*fx.Raw()));
  builtintest::Value on(1);
  host->SetProp("cvAffectsSingleLayerOnly", on.Raw(), 0);
  // Draw Begin, Draw End and the GUI passes.
  for (int32_t subtype : {72, 73, 64, 74, 75}) {
    // The scope sets the running event that the host looks at and ends with each round. Subtype 0,
    // the Draw pass itself, is left out of the list.
    EventContextScope scope(1, 8, subtype);
    host->LayerBegin();
    EXPECT_EQ(host->m_tempSurface, -1) << subtype;
    host->LayerEnd();
  }
  // No surface was taken from the pool and no render target was left set by the ten calls above.
  EXPECT_TRUE(g_EffectsManager.TempSurfaces().empty());
  EXPECT_EQ(Surface_GetTarget(), -1);
  // The clock starts at the first step.
  host->Step();
  EXPECT_EQ(host->m_elapsed, 0);
  EXPECT_GE(host->m_startTime, 0);
}

// ---------------------------------------------------------------------------
// Effects made by a script constructor

int32_t g_windConstructed = 0;
// These counters are set back to 0 in the fixture's SetUp, since the methods that raise them are
// plain functions without state.
int32_t g_windRoomStarts = 0;
int32_t g_windCleanups = 0;
// Kept just to compare with the effect's host. It does not own the struct and must not be used
// once the effect is gone.
TGObjectBase* g_windSelf = nullptr;
void WindRoomStart(RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++g_windRoomStarts; }
void WindCleanup(RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++g_windCleanups; }

// The constructor: "step", "room_start" and "cleanup" methods on the new struct.
RValue* ScriptWind(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
  ++g_windConstructed;
  // The new struct arrives as self, typed as an instance, and is cast back to the object base to
  // receive its methods.
  g_windSelf = reinterpret_cast<TGObjectBase*>(self);
  g_windSelf->SetPropObject("step", JS_CreateBuiltinFunction(CountStep, 0, false), 0);
  g_windSelf->SetPropObject("room_start", JS_CreateBuiltinFunction(WindRoomStart, 0, false), 0);
  g_windSelf->SetPropObject("cleanup", JS_CreateBuiltinFunction(WindCleanup, 0, false), 0);
  // The result value is passed back untouched; what the caller gets as the host is the struct
  // itself, not what the constructor returns.
  return result;
}

// The code name must match the one used when the script entry is written in SetUp, or the script
// cannot be linked to this function.
const NativeCodeEntry kWindCode[] = {NativeCode_Script("csl_Script_wind", ScriptWind)};
const NativeCodeTable kWindTable{kWindCode, 1, nullptr, nullptr, 0, nullptr, 0};

class ScriptEffects : public EffectsWorld {
 protected:
  void SetUp() override {
    EffectsWorld::SetUp();
    g_windConstructed = g_windRoomStarts = g_windCleanups = 0;
    g_windSelf = nullptr;
    int32_t id = -1;
    // The engine helper for making constructor structs is registered once for the process and
    // looked up first to avoid a second registration.
    if (!Function_Find("@@NewCSLObject@@", &id)) Function_RegisterRuntimeHelpers();
    // An earlier link is dropped before the table is replaced, and the new link is made before the
    // scripts are loaded, since they are tied to the table's code.
    Code_FreeNativeLink();
    Code_SetNativeTable(&kWindTable);
    Code_CreateNativeLink();
    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    // The script is a constructor named "_effect_wind", the same text as the effect's target, and
    // that is how the effect finds it.
    writeScripts(w, {scriptFromCode(kWindTable, "csl_Script_wind", true, "_effect_wind")});
    w.addStringTable();
    bytes = w.build();
    GameFileError error;
    ASSERT_TRUE(scripts.LoadBytes(bytes.data(), bytes.size(), "scripts.win", &error));
    GameChunkWalker walk(scripts);
    GameChunk chunk;
    while (walk.Next(&chunk)) {
      if (chunk.Is("SCPT")) {
        ASSERT_TRUE(Script_Load(scripts, chunk, &error)) << error.Text();
      }
    }
    // Runs after the whole file has been walked, when the script chunk has been loaded.
    ASSERT_TRUE(Script_Prepare());
  }
  void TearDown() override {
    {
      // Output while the scripts are freed goes to a throwaway console. The pointer is restored
      // before the block ends, because the console dies there.
      CaptureConsoles quiet;
      tagIConsole* saved = g_pOutputConsole;
      g_pOutputConsole = &quiet;
      Script_Free();
      g_pOutputConsole = saved;
    }
    EffectsWorld::TearDown();
  }

  // Declared before the image, so the bytes are destroyed after it.
  std::vector<uint8_t> bytes;
  GameImage scripts;
};

TEST_F(ScriptEffects, AnEffectIsTheStructItsConstructorMakesWithItsMethodsCalled) {
  builtintest::Value fx;
  ASSERT_TRUE(EffectsManager_CreateEffectInstance("_effect_wind", fx.Raw())) << m_errors.Text();
  EXPECT_EQ(g_windConstructed, 1);
  TGObjectBase* host = FX_GetHost(*fx.Raw());
  ASSERT_NE(host, nullptr);
  // The host is the very struct that the constructor received, not a copy of it, so later method
  // calls reach the same object.
  EXPECT_EQ(host, g_windSelf);
  // The constructor did not set this member; making the instance adds it with the value 0.
  EXPECT_EQ(HostMember(*fx.Raw(), "cvAffectsSingleLayerOnly")->v32, 0);

  CLayer* layer = Layer_Create(&room, 0, "windy");
  Layer_SetFX(layer, *fx.Raw());
  room.AddEffectLayer(layer->id);
  g_EffectsManager.Step(&room);
  EXPECT_EQ(g_stepCalls, 1);
  layer->visible = false;  // the room's calls reach invisible layers too
  Effects_CallLayerMethod(&room, "room_start");
  EXPECT_EQ(g_windRoomStarts, 1);
  // Its dispose runs the struct's own "cleanup".
  Struct_CallMethodIfPresent(host, "@@Dispose@@", 0, nullptr);
  EXPECT_EQ(g_windCleanups, 1);

  // No script of that name: no instance.
  builtintest::Value none;
  // An effect without a matching script is refused in the same way as a filter without a usable
  // shader: false, and the result stays undefined.
  EXPECT_FALSE(EffectsManager_CreateEffectInstance("_effect_calm", none.Raw()));
  EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);
}

// ---------------------------------------------------------------------------
// Temporary surfaces (recording device)

class TempSurfaces : public RecordedFrame {
 protected:
  // The pooled surfaces belong to the recording device, so they are released before the base class
  // takes it down. The current room pointer is cleared because it points at this fixture's member.
  void TearDown() override {
    g_EffectsManager.Cleanup();
    g_CurrentRoom = nullptr;
    RecordedFrame::TearDown();
  }
  CRoom room;
};

// The pool matches on size and on not being in use. Stepping is what ages the entries, so acquire,
// release and step must come in this order within a frame.
TEST_F(TempSurfaces, OneSizeUsedEveryFrameReusesOneSurfaceFreedAfterTwoUnusedFrames) {
  g_CurrentRoom = &room;
  int32_t first = -1;
  for (int frame = 0; frame < 4; ++frame) {
    const int32_t s = g_EffectsManager.AcquireTempSurface(64, 32);
    ASSERT_GE(s, 0);
    if (frame == 0) first = s;
    // The same id must come back in all four frames. The surface is used every frame, so it does
    // not reach the age at which it is freed.
    EXPECT_EQ(s, first) << frame;
    g_EffectsManager.ReleaseTempSurface(s);
    g_EffectsManager.Step(&room);
  }
  EXPECT_EQ(g_EffectsManager.TempSurfaces().size(), 1u);
  // Two sizes at once, or the same size twice, are two surfaces.
  const int32_t a = g_EffectsManager.AcquireTempSurface(64, 32);
  const int32_t b = g_EffectsManager.AcquireTempSurface(64, 32);
  const int32_t c = g_EffectsManager.AcquireTempSurface(32, 32);
  EXPECT_EQ(a, first);
  EXPECT_NE(b, a);
  EXPECT_NE(c, b);
  for (int32_t s : {a, b, c}) g_EffectsManager.ReleaseTempSurface(s);

  g_EffectsManager.Step(&room);  // released this frame
  g_EffectsManager.Step(&room);  // one frame unused
  EXPECT_TRUE(Surface_Exists(first));
  g_EffectsManager.Step(&room);  // two
  // Released before the first of the three steps, the surfaces count as used in that frame. The
  // next two steps make two unused frames, and the third step frees them all.
  EXPECT_FALSE(Surface_Exists(first));
  EXPECT_TRUE(g_EffectsManager.TempSurfaces().empty());
}

// Covers a second release of the same surface and the release of an id the pool does not know.
// Both must leave the pool unchanged, with its single entry still marked free.
TEST_F(TempSurfaces, ReleasingASurfaceNotInUseOnlyWarns) {
  CaptureConsoles console;
  const int32_t s = g_EffectsManager.AcquireTempSurface(8, 8);
  g_EffectsManager.ReleaseTempSurface(s);
  g_EffectsManager.ReleaseTempSurface(s);
  g_EffectsManager.ReleaseTempSurface(12345);
  EXPECT_NE(console.text.find("surface " + std::to_string(s) + " released while not in use"), std::string::npos)
      << console.text;
  ASSERT_EQ(g_EffectsManager.TempSurfaces().size(), 1u);
  EXPECT_FALSE(g_EffectsManager.TempSurfaces()[0].inUse);
}

// ---------------------------------------------------------------------------
// The filter's uniforms (recording device)

// A filter shader with the engine's six uniforms and three parameters.
void AddUniformFilter(ShaderChunkFields& fields) {
  ShaderEntryFields& e = shaderfixture::AddInverting(fields, "_filter_uniforms_shader");
  e.pixel->buffers = {{"FilterGlobals", 0}};
  // The fields after the name include the type, the vector size and, last, the array length, so
  // g_Weights is an array of three single floats and g_Count a lone int.
  e.pixel->uniforms = {{"cv_vTime"},
                       {"cv_pSurfaceDimensions", 0, kShaderFieldFloat, 2},
                       {"cv_pSurfaceTexelSize", 0, kShaderFieldFloat, 2},
                       {"cv_pCamOffset", 0, kShaderFieldFloat, 2},
                       {"cv_pPreMultiplyAlpha"},
                       {"g_Spin"},
                       {"g_Weights", 0, kShaderFieldFloat, 1, 1, 3},
                       {"g_Count", 0, kShaderFieldInt},
                       {"g_NoiseDimensions", 0, kShaderFieldFloat, 2},
                       {"g_NoiseTexelSize", 0, kShaderFieldFloat, 2}};
  // Slot 3 for g_Noise is deliberately not the next free number, so the sampler test can tell that
  // the slot came from the shader. The two uniforms beginning with g_Noise above carry that
  // texture's size.
  e.pixel->samplers = {{"cv_BaseTexture", 1}, {"g_Noise", 3}};
}

class FilterUniforms : public EffectsWorld {
 protected:
  void SetUp() override {
    EffectsWorld::SetUp();
    // The renderer must be running before the shaders are loaded, because the uniform checks read
    // the data of a real program and not just a record in the table.
    ASSERT_NE(StartRecordedRenderer(), nullptr);
    ShaderChunkFields fields;
    AddUniformFilter(fields);
    ASSERT_EQ(shaderfixture::Load(shaderImage, shaderfixture::Write(fields).bytes), "");
    auto info = std::make_unique<EffectInfo>();
    ASSERT_TRUE(EffectInfo_Parse(info.get(), R"({"name": "_filter_uniforms", "type": "filter", "parameters": [
        {"name": "g_Spin", "type": "float", "elements": 1, "default": 0.5, "convertValueToTimeModulated": 2},
        {"name": "g_Weights", "type": "float", "elements": 1, "arraysize": 3, "defaults": [0.5, -0.5, 1],
         "convertValueToTimeModulated": 2},
        {"name": "g_Count", "type": "int", "elements": 1, "default": 7},
        {"name": "g_Noise", "type": "sampler", "elements": 1, "default": "spr_none", "options": "repeat"}]})",
                                nullptr));
    g_EffectsManager.AddEffectInfo("_filter_uniforms", std::move(info));
    ASSERT_TRUE(EffectsManager_CreateEffectInstance("_filter_uniforms", fx.Raw()));
    host = static_cast<FilterHost*>(FX_GetHost(*fx.Raw()));
    // The sides differ, 40 by 20, so swapped width and height would show up in the size uniforms.
    surface = Surface_Create(40, 20, -1, eSurfaceFormat_RGBA8);
    ASSERT_GE(surface, 0);
  }
  void TearDown() override {
    while (Surface_GetTarget() != -1) Surface_ResetTarget();
    // The test's own reference is dropped first, then the pool, then the shaders, and the device
    // goes last among them since they depend on it. The base TearDown then repeats some of these
    // calls on tables that are already empty.
    fx = builtintest::Value();
    g_EffectsManager.Cleanup();
    Shader_ResetUse();
    Shader_FreeAll();
    StopRecordedRenderer();
    EffectsWorld::TearDown();
  }

  // Floats of a uniform of the filter's program; `stride` 4 for an array's
  // 16-byte elements.
  static std::vector<float> Uniform(const char* name, size_t count, size_t stride = 1) {
    // The filter's shader is the only one loaded, so it has index 0.
    const CShader* shader = Shader_Get(0);
    const ShaderProgram* program = ShaderProgram_Get(shader->m_nativeIndex);
    const int h = Shader_GetUniformIndex(shader, name);
    // An unknown uniform gives an empty vector, so the comparison with expected values fails
    // instead of reading other memory.
    if (!program || h < 0) return {};
    std::vector<float> out(count);
    // With stride 4, element 1 is read at byte 16 and element 2 at byte 32. The bytes are copied
    // without conversion, which lets the caller read an int uniform through the same function.
    for (size_t i = 0; i < count; ++i) std::memcpy(&out[i], program->uniforms[size_t(h)].data + 4 * stride * i, 4);
    return out;
  }

  static EffectInstance* EffectInstance_Of(const RValue& value) {
    return static_cast<EffectInstance*>(RValue_GetObject(&value));
  }
  static GPURecording* recorded() { return static_cast<GPURecording*>(GR_D3D_GetDevice()); }

  // The layer's pass: "layer_begin" and "layer_end" in the Draw event.
  void Pass() {
    // Subtype 0 is the Draw event proper, the one in which the host is not idle. The scope covers
    // both calls, since the end has to see the same event as the beginning.
    EventContextScope draw(1, 8, 0);
    host->LayerBegin();
    host->LayerEnd();
  }

  builtintest::Value fx;
  FilterHost* host = nullptr;
  int32_t surface = -1;
};

TEST_F(FilterUniforms, TheEngineUniformsAndTheParametersReachTheShaderAtTheFilterTime) {
  // The surface set here is what the pass draws to, and the size uniforms are taken from it. The
  // pass has to leave it as the target again, whatever it sets in between.
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  struct Case {
    int64_t elapsed;
    bool single;
    float spin;
    std::vector<float> weights;
  };
  // 0.5 under modulation 2 has a period of 4 s; 1 one of 2 s; -0.5 cycles
  // towards -1.
  const Case cases[] = {{1000000, false, 0.25f, {0.25f, -0.25f, 0.5f}},
                        {3000000, true, 0.75f, {0.75f, -0.75f, 0.5f}},
                        {4000000, false, 0.0f, {0.0f, 0.0f, 0.0f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    // The time is set directly, in microseconds, instead of through Step, so that the expected
    // phases are exact: 1000000 reaches the shader as 1.0.
    host->m_elapsed = c.elapsed;
    builtintest::Value flag(c.single ? 1 : 0);
    host->SetProp("cvAffectsSingleLayerOnly", flag.Raw(), 0);
    Pass();
    EXPECT_EQ(Surface_GetTarget(), surface);
    EXPECT_EQ(Uniform("cv_vTime", 1), (std::vector<float>{float(c.elapsed) / 1e6f}));
    EXPECT_EQ(Uniform("cv_pSurfaceDimensions", 2), (std::vector<float>{40, 20}));
    EXPECT_EQ(Uniform("cv_pSurfaceTexelSize", 2), (std::vector<float>{1.0f / 40, 1.0f / 20}));
    EXPECT_EQ(Uniform("cv_pCamOffset", 2), (std::vector<float>{0, 0}));
    EXPECT_EQ(Uniform("cv_pPreMultiplyAlpha", 1), (std::vector<float>{c.single ? 1.0f : 0.0f}));
    EXPECT_NEAR(Uniform("g_Spin", 1).at(0), c.spin, 1e-6);
    const std::vector<float> weights = Uniform("g_Weights", 3, 4);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(weights.at(i), c.weights[i], 1e-6) << i;
    int32_t count = 0;
    // The helper copied the int's four bytes into a float without changing them, so copying them
    // back gives the int. A numeric conversion would give a wrong number.
    std::memcpy(&count, Uniform("g_Count", 1).data(), 4);
    EXPECT_EQ(count, 7);
  }
}

TEST_F(FilterUniforms, ASamplerParameterBindsItsSpritesFirstFrameWithItsOptions) {
  std::vector<uint8_t> pixels(32 * 16 * 4, 0x80);
  const int32_t page = Texture_CreateFromPixels(32, 16, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
  ASSERT_GE(page, 0);
  // The entry covers the whole 32 x 16 page, so the size uniforms below are the same whether taken
  // from the sprite or from its page.
  TexturePageEntry entry{0, 0, 32, 16, 0, 0, 32, 16, 32, 16, int16_t(page)};
  TextureEntry_Register(&entry);
  CSprite noise;
  noise.m_ppTPE.push_back(&entry);
  noise.m_numb = 1;
  noise.m_width = 32;
  noise.m_height = 16;
  Sprite_SetSlot(5, &noise);
  builtintest::Value five(5);
  // A sprite index replaces the default name, which matched no sprite. Slot 5 must be filled
  // before the pass, where the index is turned into a texture.
  ASSERT_TRUE(EffectInstance::SetParameter(EffectInstance_Of(*fx.Raw()), "g_Noise", five.Raw()));
  const GPUShaderId program = ShaderProgram_Get(Shader_Get(0)->m_nativeIndex)->program;

  ASSERT_TRUE(Surface_SetTarget(0, surface));
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single layer" : "range");
    builtintest::Value flag(single ? 1 : 0);
    host->SetProp("cvAffectsSingleLayerOnly", flag.Raw(), 0);
    // Clears the draws of the previous round, so the search below cannot find the draw made with
    // the other flag.
    recorded()->ClearRecording();
    Pass();
    EXPECT_EQ(Uniform("g_NoiseDimensions", 2), (std::vector<float>{32, 16}));
    EXPECT_EQ(Uniform("g_NoiseTexelSize", 2), (std::vector<float>{1.0f / 32, 1.0f / 16}));
    const GPURecordedDraw* filtered = nullptr;
    for (const GPURecordedDraw& d : recorded()->Draws())
      if (d.shader == program && !filtered) filtered = &d;
    // The pass may record other draws too, so the first one made with the filter's own program is
    // the one examined.
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->textures[3], Texture_GetNativeTexture(page)->gpu->texture);
    // The options text is just "repeat", so both directions wrap while the magnifying filter stays
    // at point sampling.
    EXPECT_EQ(filtered->samplers[3].addressU, GPUAddress::Wrap);
    EXPECT_EQ(filtered->samplers[3].addressV, GPUAddress::Wrap);
    EXPECT_EQ(filtered->samplers[3].magFilter, GPUFilter::Point);
    // The layer's surface holds premultiplied colour; a range copy is
    // written as it is.
    EXPECT_EQ(filtered->blend.enable, single);
    if (single) {
      EXPECT_EQ(filtered->blend.srcColour, GPUBlend::One);
      EXPECT_EQ(filtered->blend.dstColour, GPUBlend::InvSrcAlpha);
    }
    EXPECT_FALSE(filtered->depthStencil.depthTest);
  }
  // The sprite and its entry live on this function's stack. The slot, the sprite's list and the
  // registration are all cleared before they go out of scope, so that no table keeps a pointer to
  // them.
  Sprite_SetSlot(5, nullptr);
  noise.m_ppTPE.clear();
  TextureEntry_Unregister(&entry);
  Texture_Free(page);
}

// ---------------------------------------------------------------------------
// Time modulation

TEST(EffectsTimeModulation, AValueBecomesAPhaseOverItsPeriod) {
  struct Case {
    float value, modulation;
    double seconds;
    float expected;
  };
  // The period is modulation / |value| seconds and the result is the fraction of it that has
  // passed, with the value's sign. For 0.5 and 2 that is 4 s, so second 5 is 1.25 periods and
  // gives 0.25. A modulation of 0 or below returns the value unchanged, and a value of 0, which
  // has no period, stays 0.
  const Case cases[] = {
      {0.5f, 2, 0, 0},      {0.5f, 2, 1, 0.25f},   {0.5f, 2, 3, 0.75f},   {0.5f, 2, 4, 0},
      {0.5f, 2, 5, 0.25f},  {-0.5f, 2, 1, -0.25f}, {-0.5f, 2, 3, -0.75f}, {0.5f, 0, 3, 0.5f},
      {0.0f, 2, 3, 0.0f},   {0.7f, -1, 3, 0.7f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Effects_TimeModulate(c.value, c.modulation, c.seconds), c.expected, 1e-6)
        << c.value << " x " << c.modulation << " at " << c.seconds;
  }
}

}  // namespace effects_test

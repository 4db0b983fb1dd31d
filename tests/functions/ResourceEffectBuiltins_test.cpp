// The effect built-ins called by name through the registry, over a small
// fake of the effects manager (effect instances are plain structs the fake
// knows, each with a host struct and a declared parameter list): creation,
// names, parameter reads and writes with exact-name matching, the
// single-layer flag, messages, and effects attached to the layers of the
// target room.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Object.h"
#include "Function/Function_Resource.h"
#include "Graphics/Graphics_Render.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace resource_effect_test {

using builtintest::Value;
using Outcome = builtintest::CallOutcome;

// ---------------------------------------------------------------------------
// The fake effects manager

const char* const kBlurParams[] = {"g_Colour", "g_Strength"};
// Only the pointers are stored, so the name and the parameter array must outlive the returned
// value. String literals and the file-level array meet that; a local array would leave the
// pointers dangling.
EffectInfo FakeInfoOf(const char* name, int32_t count, const char* const* names) {
  EffectInfo info;
  info.name = name;
  info.paramCount = count;
  info.paramNames = names;
  return info;
}
// FakeInfo hands out this object's address, so it must live as long as the effects that point to
// it. Namespace scope ensures that.
const EffectInfo kBlur = FakeInfoOf("Blur", 2, kBlurParams);
// With no parameters the name list is a null pointer, not an empty array. This is the case that
// makes the parameter getters return -1 in the first test.
const EffectInfo kPlain = FakeInfoOf("Plain", 0, nullptr);

// The host pointer is borrowed: the effect struct keeps its host alive through its "host"
// property, so an entry is usable only while the effect struct lives.
struct FakeEffect {
  TGObjectBase* host;
  const EffectInfo* info;
};
// Keyed by the address of the effect struct, which makes membership the whole test for being an
// effect. TearDown empties it, since a later struct could be given an old address and be mistaken
// for an effect.
std::map<const TGObjectBase*, FakeEffect> g_effects;

// The kind is tested before pObj is read, because that member has a meaning only for an object
// value. Numbers, strings and arrays therefore give null, as do ordinary structs that FakeCreate
// did not enter.
const FakeEffect* Find(const RValue& v) {
  if (RValue_GetKind(&v) != VALUE_OBJECT) return nullptr;
  auto it = g_effects.find(v.pObj);
  return it == g_effects.end() ? nullptr : &it->second;
}

bool FakeIsEffect(const RValue& v) { return Find(v) != nullptr; }
TGObjectBase* FakeHost(const RValue& v) { return Find(v) ? Find(v)->host : nullptr; }
const EffectInfo* FakeInfo(const RValue& v) { return Find(v) ? Find(v)->info : nullptr; }

// "Blur" and "Plain" exist; any other name has no shader.
bool FakeCreate(const char* name, RValue* out) {
  const std::string n = name ? name : "";
  // Refusal comes before out is touched, so a failed creation leaves the caller's value as it was.
  // fx_create turns this false into -1 without an error.
  if (n != "Blur" && n != "Plain") return false;
  out->flags = 0;
  TGObjectBase* effect = RValue_InitStruct(out);
  RValue host;
  host.flags = 0;
  RValue_InitUndefined(&host);
  TGObjectBase* h = RValue_InitStruct(&host);
  RValue zero;
  zero.v64 = 0;
  zero.flags = 0;
  zero.kind = VALUE_INT32;
  // The flag starts as an integer 0 on the host, so fx_get_single_layer reads 0 from a new effect.
  // It is not in the declared parameter list, which is why fx_get_parameter refuses the same name.
  h->SetProp("cvAffectsSingleLayerOnly", &zero, 0);
  effect->SetProp("host", &host, 0);  // keeps the host alive with the effect
  // This releases the local reference only after the effect has taken its own. In the opposite
  // order the host could be gone before the effect held it, and h below would dangle.
  RValue_Free(&host);
  g_effects[effect] = {h, n == "Blur" ? &kBlur : &kPlain};
  return true;
}

// The entries are positional, so their order must match the members of ResourceEffectAccess: the
// effect test, the host, the info, then creation.
const ResourceEffectAccess kFake = {FakeIsEffect, FakeHost, FakeInfo, FakeCreate};

// Reads the host struct directly instead of calling fx_get_parameter, so a test of a setter does
// not depend on the getter. The result is undefined both for a value that is no effect and for a
// variable the host lacks, which lets tests show that a refused write left nothing behind.
Value HostValue(const Value& fx, const char* name) {
  Value out;
  TGObjectBase* host = FakeHost(*fx.Raw());
  if (host && host->HasVar(name)) RValue_Assign(out.Raw(), host->FindVarByName(name));
  return out;
}

// A value that is not an array gives an empty vector, so a comparison with expected numbers fails
// cleanly instead of reading through a null pointer.
std::vector<double> Numbers(const Value& array) {
  std::vector<double> out;
  RefArray* a = array.Kind() == VALUE_ARRAY ? array.Raw()->pRefArray : nullptr;
  for (int32_t i = 0; a && i < a->Length(); ++i) out.push_back(RValue_ToReal(a->ElementAt(i)));
  return out;
}

// Gives the tests one room holding one layer, "Water", with the fake in place of the effects
// manager. The globals it changes are shared by the whole process, hence the work in SetUp and
// TearDown.
class EffectBuiltinsTest : public ::testing::Test {
 public:
  void SetUp() override {
    int32_t id = -1;
    // Another test in the same process may already have registered the family, so one known name
    // is looked up first to avoid registering it again.
    if (!Function_Find("fx_create", &id)) ResourceEffect_RegisterFunctions();
    ResourceEffect_SetAccess(&kFake);
    m_savedRoom = g_CurrentRoom;
    g_CurrentRoom = &m_room;
    // With -1 here the layer built-ins work on g_CurrentRoom, which was just pointed at m_room.
    // That is how the name "Water" reaches m_layer.
    g_LayerTargetRoom = -1;
    m_layer = Layer_Create(&m_room, 100, "Water");
  }
  // The layers go first, while m_room is still the current room. The loop takes the head afresh on
  // each pass because destroying a layer unlinks it. The fake's table is cleared last, after the
  // layers that may hold effects are gone.
  void TearDown() override {
    while (m_room.m_Layers.first) Layer_Destroy(&m_room, m_room.m_Layers.first->id);
    g_CurrentRoom = m_savedRoom;
    ResourceEffect_SetAccess(nullptr);
    g_effects.clear();
  }

  static Outcome Call(const char* name, const std::vector<Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }
  // Joins the error text and the console text, so output on either one fails the check. The check
  // is not fatal: the result is still returned and the test goes on.
  static Value Quiet(const char* name, const std::vector<Value>& args) {
    Outcome out = Call(name, args);
    EXPECT_EQ(out.errors + out.console, "") << name;
    return out.result;
  }
  static Value Create(const char* name) {
    Value fx = Quiet("fx_create", {name});
    EXPECT_TRUE(FakeIsEffect(*fx.Raw())) << name;
    return fx;
  }

  CRoom m_room;
  CLayer* m_layer = nullptr;

 private:
  CRoom* m_savedRoom = nullptr;
};

// ---------------------------------------------------------------------------
// Effect instances and parameters

TEST_F(EffectBuiltinsTest, CreateNamesAndParameterLists) {
  // An unknown name is an ordinary result, not an error: Quiet would fail if a message were
  // raised.
  EXPECT_EQ(Quiet("fx_create", {"NoSuchShader"}).Number(), -1);
  const Value blur = Create("Blur");
  EXPECT_EQ(Quiet("fx_get_name", {blur}).Text(), "Blur");
  EXPECT_EQ(Quiet("fx_get_parameter_names", {blur}).Texts(), (std::vector<std::string>{"g_Colour", "g_Strength"}));
  EXPECT_EQ(Quiet("fx_get_single_layer", {blur}).Number(), 0);

  const Value plain = Create("Plain");
  // An effect without parameters yields -1, not an empty array or struct, so a script has to test
  // for it before using the result.
  EXPECT_EQ(Quiet("fx_get_parameter_names", {plain}).Number(), -1);
  EXPECT_EQ(Quiet("fx_get_parameters", {plain}).Number(), -1);
}

TEST_F(EffectBuiltinsTest, ParametersAreSetAndReadByTheirDeclaredNames) {
  const Value fx = Create("Blur");
  // Several values make one array; a single array is stored as it is.
  Quiet("fx_set_parameter", {fx, "g_Colour", 1, 2, 3});
  EXPECT_EQ(Numbers(HostValue(fx, "g_Colour")), (std::vector<double>{1, 2, 3}));
  const Value given = Value::Array({4, 5});
  Quiet("fx_set_parameter", {fx, "g_Colour", given});
  // Comparing the array pointers proves more than equal contents would: the given array is neither
  // copied nor wrapped in another one. By contrast, the values 1, 2, 3 above were gathered into a
  // new array.
  EXPECT_EQ(HostValue(fx, "g_Colour").Raw()->pRefArray, given.Raw()->pRefArray);
  Quiet("fx_set_parameter", {fx, "g_Strength", 0.5});
  // Another letter case, or a name not declared, changes nothing.
  Quiet("fx_set_parameter", {fx, "g_strength", 9});
  Quiet("fx_set_parameter", {fx, "g_Other", 9});
  EXPECT_EQ(HostValue(fx, "g_Strength").Number(), 0.5);
  // Read under the misspelt name as well, to show that the refused write did not create a stray
  // variable on the host next to the real one.
  EXPECT_EQ(HostValue(fx, "g_strength").Kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(HostValue(fx, "g_Other").Kind(), uint32_t(VALUE_UNDEFINED));

  EXPECT_EQ(Quiet("fx_get_parameter", {fx, "g_Strength"}).Number(), 0.5);
  EXPECT_EQ(Quiet("fx_get_parameter", {fx, "g_strength"}).Number(), -1);
  EXPECT_EQ(Quiet("fx_get_parameter", {fx, "cvAffectsSingleLayerOnly"}).Number(), -1) << "not a parameter";

  // A struct of the parameters' values, of its own class.
  const Value all = Quiet("fx_get_parameters", {fx});
  // Fatal, because the lines below read through pObj, which would be meaningless for another kind.
  ASSERT_EQ(all.Kind(), uint32_t(VALUE_OBJECT));
  TGObjectBase* s = all.Raw()->pObj;
  EXPECT_STREQ(s->m_pClassName, "EffectParameterObject");
  ASSERT_NE(s->m_pPrototype, nullptr);
  EXPECT_STREQ(s->m_pPrototype->m_pClassName, "[[EffectParameterObject]]");
  EXPECT_TRUE(s->m_pPrototype->HasVar("toString"));
  // Two is the number of declared parameters. The host also carries cvAffectsSingleLayerOnly, so a
  // plain copy of the host would give at least three.
  EXPECT_EQ(s->m_pPropertyMap->Count(), 2);
  EXPECT_EQ(RValue_ToReal(s->FindVarByName("g_Strength")), 0.5);

  // From a struct: declared names only.
  Value source;
  // The source mixes a declared name with an undeclared one. The first must replace the stored 0.5
  // with 2 and the second must be skipped without an error.
  TGObjectBase* src = RValue_InitStruct(source.Raw());
  src->SetPropReal("g_Strength", 2, 0);
  src->SetPropReal("g_Other", 3, 0);
  Quiet("fx_set_parameters", {fx, source});
  EXPECT_EQ(HostValue(fx, "g_Strength").Number(), 2);
  EXPECT_EQ(HostValue(fx, "g_Other").Kind(), uint32_t(VALUE_UNDEFINED));

  Quiet("fx_set_single_layer", {fx, Value::Bool(true)});
  // A boolean was passed but an integer is stored, so the setter converts it and the host variable
  // keeps the kind it had at creation.
  EXPECT_EQ(HostValue(fx, "cvAffectsSingleLayerOnly").Kind(), uint32_t(VALUE_INT32));
  EXPECT_EQ(Quiet("fx_get_single_layer", {fx}).Number(), 1);
  Quiet("fx_set_single_layer", {fx, 0});
  EXPECT_EQ(Quiet("fx_get_single_layer", {fx}).Number(), 0);
}

// Runs a table of bad calls, so a new message needs only a new row. Both the message and the -1
// result are checked for a row, since scripts can see either one.
TEST_F(EffectBuiltinsTest, WrongCountsAndArgumentsRaiseTheirMessages) {
  const Value fx = Create("Blur");
  // An array is a compound value but not a struct, so it gets past the check on the first argument
  // and fails on the second.
  Value notStruct = Value::Array({1});
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {"fx_create", {}, "fx_create() - wrong number of arguments"},
      {"fx_get_name", {fx, 1}, "fx_get_name() - wrong number of arguments"},
      {"fx_get_name", {5}, "fx_get_name() - parameter should be an FX object"},
      {"fx_get_parameter_names", {}, "fx_get_parameter_names() - wrong number of arguments"},
      {"fx_get_parameter_names", {"Blur"}, "fx_get_parameter_names() - parameter should be an FX object"},
      {"fx_get_parameter", {fx}, "fx_get_parameter() - wrong number of arguments"},
      {"fx_get_parameter", {1, "g_Colour"}, "fx_get_parameter() - first parameter should be an FX object"},
      {"fx_get_parameters", {}, "fx_get_parameters() - wrong number of arguments"},
      {"fx_get_parameters", {1}, "fx_get_parameters() - parameter should be an FX object"},
      {"fx_set_parameter", {fx, "g_Colour"}, "fx_set_parameter() - wrong number of arguments"},
      {"fx_set_parameter", {1, "g_Colour", 1}, "fx_set_parameter() - first parameter should be an FX object"},
      {"fx_set_parameters", {fx}, "fx_set_parameters() - wrong number of arguments"},
      {"fx_set_parameters", {1, fx}, "fx_set_parameters() - first parameter should be an FX object"},
      {"fx_set_parameters", {fx, notStruct}, "fx_set_parameters() - second parameter should be a parameter struct"},
      {"fx_get_single_layer", {}, "fx_get_single_layer() - wrong number of arguments"},
      {"fx_get_single_layer", {1}, "fx_get_single_layer() - parameter should be an FX object"},
      {"fx_set_single_layer", {fx}, "fx_set_single_layer() - wrong number of arguments"},
      {"fx_set_single_layer", {1, 1}, "fx_set_single_layer() - first parameter should be an FX object"},
      {"layer_set_fx", {"Water"}, "layer_set_fx() - wrong number of arguments"},
      {"layer_set_fx", {"Water", 1}, "layer_set_fx() - second parameter should be an FX object"},
      {"layer_get_fx", {}, "layer_get_fx() - wrong number of arguments"},
      {"layer_clear_fx", {}, "layer_clear_fx() - wrong number of arguments"},
      {"layer_enable_fx", {"Water"}, "layer_enable_fx() - wrong number of arguments"},
      {"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"},
  };
  for (const Case& c : cases) {
    Outcome out = Call(c.name, c.args);
    // Searched for as a substring, because the captured error may carry other text around the
    // message.
    EXPECT_NE(out.errors.find(c.message), std::string::npos) << c.name << ": " << out.errors;
    EXPECT_EQ(out.result.Number(), -1) << c.name;
  }
  // The failed layer_set_fx calls above named the real layer, so this shows that their arguments
  // were refused before anything was attached.
  EXPECT_EQ(RValue_GetKind(&m_layer->effect), uint32_t(VALUE_UNDEFINED));
}

// ---------------------------------------------------------------------------
// Layers

TEST_F(EffectBuiltinsTest, LayerEffectsAttachDetachAndSwitch) {
  const Value fx = Create("Blur");
  EXPECT_EQ(Quiet("layer_get_fx", {"Water"}).Number(), -1);
  // Lower case still finds "Water": layer names ignore letter case, unlike effect parameter names.
  // The call returns -1 on success too, as it does for the missing layer "Sky" below, so the
  // result cannot tell the two apart.
  EXPECT_EQ(Quiet("layer_set_fx", {"water", fx}).Number(), -1);
  // The same effect is attached again, this time by layer id. The list of effect layers must still
  // hold that id a single time.
  Quiet("layer_set_fx", {m_layer->id, fx});
  EXPECT_EQ(m_layer->effect.pObj, fx.Raw()->pObj);
  EXPECT_NE(m_layer->gcProxy, nullptr) << "the collector keeps the effect through the layer";
  EXPECT_EQ(m_room.m_EffectLayerIDs, (std::vector<int32_t>{m_layer->id})) << "entered once";
  EXPECT_EQ(Quiet("layer_get_fx", {"WATER"}).Raw()->pObj, fx.Raw()->pObj);

  // A layer that is not there: nothing happens.
  EXPECT_EQ(Quiet("layer_set_fx", {"Sky", fx}).Number(), -1);
  EXPECT_EQ(Quiet("layer_get_fx", {"Sky"}).Number(), -1);
  EXPECT_EQ(m_room.m_EffectLayerIDs.size(), 1u);

  // A value that is not an effect instance is never handed out.
  Layer_SetFX(m_layer, *Value(3).Raw());
  EXPECT_EQ(Quiet("layer_get_fx", {"Water"}).Number(), -1);
  // Puts the real effect back, so that the clear below has something to remove.
  Layer_SetFX(m_layer, *fx.Raw());

  Quiet("layer_clear_fx", {"Water"});
  EXPECT_EQ(RValue_GetKind(&m_layer->effect), uint32_t(VALUE_UNDEFINED));
  EXPECT_TRUE(m_room.m_EffectLayerIDs.empty());
  EXPECT_EQ(Quiet("layer_get_fx", {"Water"}).Number(), -1);

  // The switch belongs to the layer and not to the effect: it reads 1 although the effect has just
  // been cleared.
  EXPECT_EQ(Quiet("layer_fx_is_enabled", {"Water"}).Number(), 1);
  Quiet("layer_enable_fx", {"Water", Value::Bool(false)});
  // Disabling writes only the pending flag. layer_fx_is_enabled then answers 0 while effectEnabled
  // is still true, so it reports the pending state and not the applied one.
  EXPECT_FALSE(m_layer->effectToBeEnabled);
  EXPECT_TRUE(m_layer->effectEnabled) << "the effects manager applies it at its next step";
  EXPECT_EQ(Quiet("layer_fx_is_enabled", {"Water"}).Number(), 0);
  EXPECT_EQ(Quiet("layer_fx_is_enabled", {"Sky"}).Number(), 1) << "a missing layer";
}

}  // namespace resource_effect_test

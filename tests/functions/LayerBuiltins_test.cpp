// The general layer built-ins, called through the registry by name in a
// current room with layers, elements and instances: their messages, results
// and effects; and the layer family's registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Function.h"
#include "Function/Function_Families.h"
#include "Room/Room_Layer.h"
#include "Room/Room_LayerScript.h"
#include "Object/Object_Create.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Main.h"
#include "objects/InstanceFixtures.h"
#include "support/RoomFixtures.h"

namespace layerbuiltintest {

using builtintest::Value;
using V = std::vector<Value>;

// A current room (the instance fixture's) with the layer family registered;
// run-time errors land in m_errors, console notices in m_debug.
class LayerBuiltinTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    int32_t id = -1;
    // One name stands for the whole family: when it is found, the family is taken as registered
    // and registration is skipped. The id itself isn't used.
    if (!Function_Find("layer_get_id", &id)) Layer_RegisterFunctions();
    // Done before and after each test, so a test starts from the same layer globals whichever test
    // ran before it.
    Layer_ResetGlobals();
  }
  void TearDown() override {
    // The globals go first, while the room of the base fixture is still there; the base then takes
    // that room down.
    Layer_ResetGlobals();
    InstanceTest::TearDown();
  }

  // The result starts as a default Value, which reads as VALUE_UNDEFINED. A built-in that stores
  // nothing can therefore be told from one that stores 0 or -1.
  Value Call(const char* name, const V& args) {
    Value result;
    builtintest::CallInto(name, args, &result);
    return result;
  }
  // The errors and notices of one call.
  struct Said {
    Value result;
    std::string errors;
    std::string notices;
  };
  // Both consoles are emptied before the call, so the texts belong to this call alone. They are
  // copied out because the next CallSaid empties the consoles again.
  Said CallSaid(const char* name, const V& args) {
    m_errors.Clear();
    m_debug.Clear();
    Said said;
    said.result = Call(name, args);
    said.errors = m_errors.Text();
    said.notices = m_debug.Text();
    return said;
  }
};

// What a failed call leaves as its result.
enum class Preset { MinusOne, Zero, False, NoInstance, Untouched };

// Checks the kind as well as the number, since a real 0 and a false have the same number and only
// the kind tells Preset::Zero from Preset::False.
void ExpectPreset(const Value& result, Preset preset, const std::string& what) {
  switch (preset) {
    case Preset::MinusOne:
    case Preset::Zero:
    case Preset::NoInstance:
      EXPECT_EQ(result.Kind(), VALUE_REAL) << what;
      // The three real presets share this check: -1 for MinusOne, 0 for Zero and -4 for
      // NoInstance.
      EXPECT_EQ(result.Number(), preset == Preset::MinusOne ? -1 : preset == Preset::Zero ? 0 : -4) << what;
      break;
    case Preset::False:
      EXPECT_EQ(result.Kind(), VALUE_BOOL) << what;
      EXPECT_EQ(result.Number(), 0) << what;
      break;
    case Preset::Untouched: EXPECT_EQ(result.Kind(), VALUE_UNDEFINED) << what; break;
  }
}

TEST_F(LayerBuiltinTest, AWrongArgumentCountIsARunTimeErrorAndChangesNothing) {
  struct Case {
    const char* name;
    V args;
    const char* message;
    Preset preset;
  };
  // Each row passes too few or too many arguments. The preset differs by built-in: layer_get_x
  // leaves 0, for example, while layer_get_depth leaves -1, so a new row needs its own preset and
  // not a copied one.
  const Case cases[] = {
      {"layer_get_id", {}, "layer_get_id() - wrong number of arguments", Preset::MinusOne},
      {"layer_get_id_at_depth", {0, 1}, "layer_get_id_at_depth() - takes a single argument", Preset::MinusOne},
      {"layer_get_depth", {}, "layer_get_depth() - wrong number of arguments", Preset::MinusOne},
      {"layer_create", {}, "layer_create() - must have at least 1 argument", Preset::MinusOne},
      {"layer_destroy", {}, "layer_destroy() - wrong number of arguments", Preset::MinusOne},
      {"layer_destroy_instances", {1, 2}, "layer_destroy_instances() - takes one argument", Preset::MinusOne},
      {"layer_add_instance", {1}, "layer_add_instance() - wrong number of arguments", Preset::MinusOne},
      {"layer_has_instance", {1}, "layer_has_instance() - wrong number of arguments", Preset::False},
      {"layer_set_visible", {1}, "layer_set_visible() - wrong number of arguments", Preset::MinusOne},
      {"layer_get_visible", {}, "layer_get_visible() - wrong number of arguments", Preset::Zero},
      {"layer_exists", {}, "layer_exists() - wrong number of arguments", Preset::Zero},
      {"layer_x", {1}, "layer_x() - wrong number of arguments", Preset::MinusOne},
      {"layer_y", {1}, "layer_y() - wrong number of arguments", Preset::MinusOne},
      {"layer_get_x", {}, "layer_get_x() - wrong number of arguments", Preset::Zero},
      {"layer_get_y", {}, "layer_get_y() - wrong number of arguments", Preset::Zero},
      {"layer_hspeed", {1}, "layer_hspeed() - wrong number of arguments", Preset::MinusOne},
      {"layer_vspeed", {1}, "layer_vspeed() - wrong number of arguments", Preset::MinusOne},
      {"layer_get_hspeed", {}, "layer_get_hspeed() - wrong number of arguments", Preset::Zero},
      {"layer_get_vspeed", {}, "layer_get_vspeed() - wrong number of arguments", Preset::Zero},
      {"layer_script_begin", {1}, "layer_script_begin() - wrong number of arguments", Preset::MinusOne},
      {"layer_script_end", {1}, "layer_script_end() - wrong number of arguments", Preset::MinusOne},
      {"layer_shader", {1}, "layer_shader() - wrong number of arguments", Preset::MinusOne},
      {"layer_get_script_begin", {}, "layer_get_script_begin() - wrong number of arguments", Preset::MinusOne},
      {"layer_get_script_end", {}, "layer_get_script_end() - wrong number of arguments", Preset::MinusOne},
      {"layer_get_shader", {}, "layer_get_shader() - wrong number of arguments", Preset::MinusOne},
      {"layer_get_all", {1}, "layer_get_all() - doesn't take any arguments", Preset::MinusOne},
      {"layer_get_all_elements", {}, "layer_get_all_elements() - takes one argument", Preset::MinusOne},
      {"layer_get_name", {}, "layer_get_name() - takes a layer name or ID", Preset::MinusOne},
      {"layer_depth", {1}, "layer_depth() - wrong number of parameters", Preset::MinusOne},
      {"layer_get_element_layer", {}, "layer_get_element_layer() - takes a single parameter", Preset::MinusOne},
      {"layer_get_element_type", {}, "layer_get_element_type() - takes a single parameter", Preset::MinusOne},
      {"layer_element_move", {1}, "layer_element_move() - takes two parameters", Preset::MinusOne},
      {"layer_force_draw_depth", {1}, "layer_force_draw_depth() - takes two parameters", Preset::Untouched},
      {"instance_activate_layer", {}, "instance_activate_layer() - wrong number of arguments", Preset::Zero},
      {"instance_deactivate_layer", {}, "instance_deactivate_layer() - wrong number of arguments", Preset::Zero},
      {"layer_instance_get_instance", {}, "layer_instance_get_instance() - wrong number of arguments",
       Preset::NoInstance},
  };
  for (const Case& c : cases) {
    const Said said = CallSaid(c.name, c.args);
    // The message is searched for inside the error text, so anything the error report puts around
    // it doesn't matter. A wrong count must show up as an error and leave the notices empty.
    EXPECT_NE(said.errors.find(c.message), std::string::npos) << c.name << ": got \"" << said.errors << "\"";
    EXPECT_EQ(said.notices, "") << c.name;
    ExpectPreset(said.result, c.preset, c.name);
  }
  // layer_force_draw_depth with one argument stored nothing.
  EXPECT_EQ(Call("layer_is_draw_depth_forced", {}).Number(), 0);
}

// The fixture's room with layers and elements made through the layer core.
class LayerRoomTest : public LayerBuiltinTest {
 protected:
  // Goes straight to the layer core instead of calling layer_create, which gives the test the
  // layer's pointer and leaves the built-in under test out of the setup.
  CLayer* NewLayer(int32_t depth, const char* name) { return Layer_Create(&room, depth, name); }
  // Returns the element's id, which is what the element built-ins take as their argument.
  int32_t NewSprite(CLayer* layer) {
    return Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
  }
  // An instance element of an instance id that no instance answers yet.
  int32_t NewUnboundInstanceElement(CLayer* layer, int32_t instanceId) {
    auto* element = Layer_Take<CLayerInstanceElement>();
    // Just the id is filled in, not the instance pointer, so the element names an instance without
    // being tied to one.
    element->inst_id = instanceId;
    return Layer_AddElement(&room, layer, element, false);
  }
  // Follows the links from the first layer, so the result shows list order: lower depths come
  // first, and layers of equal depth keep the order the list gives them.
  std::vector<int32_t> LayerIds(const CRoom* r) const {
    std::vector<int32_t> ids;
    for (const CLayer* l = r->m_Layers.first; l; l = l->next) ids.push_back(l->id);
    return ids;
  }
  // Gives the ids from the front element to the last, so a comparison checks the order as well as
  // the members.
  static std::vector<int32_t> ElementIds(const CLayer* layer) {
    std::vector<int32_t> ids;
    for (const CLayerElement* e = layer->elements.first; e; e = e->next) ids.push_back(e->id);
    return ids;
  }
  // The numbers of an array result.
  static std::vector<int32_t> Numbers(Value& v) {
    std::vector<int32_t> out;
    // Any other kind is reported as a failure and gives an empty list, because the array pointer
    // read below means something only when the value holds an array.
    if (v.Kind() != VALUE_ARRAY) {
      ADD_FAILURE() << "not an array, kind " << v.Kind();
      return out;
    }
    RefArray* array = v.Raw()->pRefArray;
    for (int32_t i = 0; i < array->Length(); ++i) out.push_back(static_cast<int32_t>(array->ElementAt(i)->val));
    return out;
  }
  std::vector<int32_t> Ids(const char* name, const V& args) {
    // Kept in a named variable because Numbers takes a non-const reference, which can't bind to
    // the temporary that Call returns.
    Value v = Call(name, args);
    return Numbers(v);
  }
};

TEST_F(LayerRoomTest, CreatedLayersGoAfterTheirDepthNamedByTheirIdInHex) {
  // With the highest data id at 25 the next layer gets 26, which is 1a in hex. A name built from
  // the decimal number would therefore be caught.
  g_MaxDataLayerID = 25;
  CLayer* data = NewLayer(100, "Data");
  data->id = 3;  // as read from the data file
  // NewLayer has just entered the layer under 26. The lookup is keyed by id, so the entry has to
  // move to 3 along with the id field; otherwise 3 would not be found and the next layer would
  // clash with the stale 26.
  room.m_LayerLookup.Remove(26);
  room.m_LayerLookup.Insert(3, data);
  // Sets the counter back so numbering starts again after the highest data id: 25 + 1 = 26, then
  // 27.
  g_LastLayerID = 0;
  const int32_t first = static_cast<int32_t>(Call("layer_create", {100}).Number());
  const int32_t second = static_cast<int32_t>(Call("layer_create", {100}).Number());
  const int32_t named = static_cast<int32_t>(Call("layer_create", {50, "Backdrop"}).Number());
  EXPECT_EQ(first, 26);
  EXPECT_EQ(second, 27);
  // The layer at depth 50 goes ahead of those at 100. At 100 the new layers line up behind the
  // data layer, giving 3, 26, 27.
  EXPECT_EQ(LayerIds(&room), (std::vector<int32_t>{named, 3, 26, 27}));
  EXPECT_EQ(Call("layer_get_name", {26}).Text(), "_layer_1a");
  EXPECT_EQ(Call("layer_get_name", {27}).Text(), "_layer_1b");
  EXPECT_EQ(Call("layer_get_name", {named}).Text(), "Backdrop");
  // Names are found ignoring case; an empty name is a name.
  EXPECT_EQ(Call("layer_get_id", {"BACKDROP"}).Number(), named);
  EXPECT_EQ(Call("layer_get_id", {"_LAYER_1B"}).Number(), 27);
  EXPECT_EQ(Call("layer_get_id", {"nothing"}).Number(), -1);
  const int32_t empty = static_cast<int32_t>(Call("layer_create", {0, ""}).Number());
  EXPECT_EQ(Call("layer_get_name", {empty}).Kind(), VALUE_STRING);
  EXPECT_EQ(Call("layer_get_name", {empty}).Text(), "");
  EXPECT_EQ(Call("layer_get_depth", {"backdrop"}).Number(), 50);
  // Without a room nothing is made.
  Run_Room = nullptr;
  EXPECT_EQ(Call("layer_create", {10}).Number(), -1);
  Run_Room = &room;
  // Five layers: the data one, the two unnamed ones, Backdrop and the one with the empty name. The
  // call without a room added none.
  EXPECT_EQ(room.m_Layers.count, 5);
}

TEST_F(LayerRoomTest, AutoCreatedLayersAreHiddenFromTheLists) {
  CLayer* named = NewLayer(300, "Named");
  CLayer* autoAt300 = Layer_CreateAutoLayer(&room, 300);
  CLayer* autoAt40 = Layer_CreateAutoLayer(&room, 40);
  CLayer* front = NewLayer(-10, "Front");
  // Four layers exist but two are listed, the one at -10 ahead of the one at 300.
  EXPECT_EQ(Ids("layer_get_all", {}), (std::vector<int32_t>{front->id, named->id}));
  EXPECT_EQ(Ids("layer_get_id_at_depth", {300}), (std::vector<int32_t>{named->id}));
  // At depth 40 there is just an auto-created layer, and the answer is the same as for depth 41,
  // where there is none: an array holding -1, not an empty array.
  EXPECT_EQ(Ids("layer_get_id_at_depth", {40}), (std::vector<int32_t>{-1}));
  EXPECT_EQ(Ids("layer_get_id_at_depth", {41}), (std::vector<int32_t>{-1}));
  // Auto-created layers are still layers: found by id, with no name.
  EXPECT_EQ(Call("layer_exists", {autoAt300->id}).Number(), 1);
  EXPECT_EQ(Call("layer_get_name", {autoAt40->id}).Text(), "");
  // Two named layers at one depth, in list order.
  CLayer* second = NewLayer(300, "Second");
  EXPECT_EQ(Ids("layer_get_id_at_depth", {300}), (std::vector<int32_t>{named->id, second->id}));
  // Without a room: -1, and an array holding -1.
  Run_Room = nullptr;
  EXPECT_EQ(Call("layer_get_all", {}).Number(), -1);
  EXPECT_EQ(Ids("layer_get_id_at_depth", {300}), (std::vector<int32_t>{-1}));
}

// The setters get the layer by name in another letter case and the getters by id, so each pair
// passes only if both ways lead to the same layer.
TEST_F(LayerRoomTest, PropertiesAreSetAndReadByIdOrName) {
  CLayer* layer = NewLayer(0, "Props");
  struct Case {
    const char* setter;
    const char* getter;
    Value value;
    double read;
  };
  // The expected readings show how values are stored. The speed 0.1 is kept as a float and reads
  // back as double(0.1f), the shader 7.9 loses its fraction and becomes 7, and the visibility 0.6
  // counts as true and reads 1.
  const Case cases[] = {
      {"layer_x", "layer_get_x", 12.5, 12.5},         {"layer_y", "layer_get_y", -3.25, -3.25},
      {"layer_hspeed", "layer_get_hspeed", 0.1, double(0.1f)},
      {"layer_vspeed", "layer_get_vspeed", -2, -2},   {"layer_shader", "layer_get_shader", 7.9, 7},
      {"layer_set_visible", "layer_get_visible", 0, 0}, {"layer_set_visible", "layer_get_visible", 0.6, 1},
  };
  for (const Case& c : cases) {
    Value set = Call(c.setter, {"props", c.value});
    // Setters give -1 on success too, the same as on failure, so the result can't tell the two
    // apart; the getter below is the real check.
    EXPECT_EQ(set.Number(), -1) << c.setter;
    EXPECT_EQ(Call(c.getter, {layer->id}).Number(), c.read) << c.getter;
  }
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(LayerRoomTest, AMissingLayerGivesThePresetWithOrWithoutANotice) {
  // One layer exists, so the misses below come from a wrong id or name and not from an empty room.
  NewLayer(0, "Present");
  struct Case {
    const char* name;
    V args;
    const char* notice;  // "" when silent
    Preset preset;
  };
  const Case cases[] = {
      {"layer_get_id", {"absent"}, "", Preset::MinusOne},
      {"layer_get_depth", {999}, "layer_get_depth() - layer not found in current room\n", Preset::MinusOne},
      {"layer_destroy", {"absent"}, "layer_destroy() - layer not found in current room\n", Preset::MinusOne},
      {"layer_destroy_instances", {999}, "layer_destroy_instances() - can't find specified layer\n",
       Preset::MinusOne},
      {"layer_has_instance", {999, 100000},
       "layer_has_instance() - could not find specified layer in current room\n", Preset::False},
      {"layer_set_visible", {999, 1}, "layer_set_visible() - could not find specified layer in current room\n",
       Preset::MinusOne},
      {"layer_get_visible", {999}, "layer_get_visible() - could not find specified layer in current room\n",
       Preset::Zero},
      {"layer_exists", {999}, "", Preset::Zero},
      {"layer_x", {999, 3}, "", Preset::MinusOne},
      {"layer_get_x", {999}, "", Preset::Zero},
      {"layer_get_vspeed", {"absent"}, "", Preset::Zero},
      {"layer_script_begin", {999, 2}, "", Preset::MinusOne},
      {"layer_get_script_end", {999}, "", Preset::MinusOne},
      {"layer_shader", {999, 2}, "", Preset::MinusOne},
      {"layer_get_shader", {999}, "", Preset::MinusOne},
      {"layer_get_all_elements", {999}, "layer_get_all_elements() - can't find specified layer\n",
       Preset::MinusOne},
      {"layer_get_name", {999}, "", Preset::MinusOne},
      {"layer_depth", {999, 4}, "layer_depth() - can't find specified layer\n", Preset::MinusOne},
      {"instance_activate_layer", {999}, "", Preset::Zero},
      {"instance_deactivate_layer", {"absent"}, "", Preset::Zero},
      {"layer_get_element_layer", {12345}, "layer_get_element_layer() - can't find specified element\n",
       Preset::MinusOne},
      {"layer_get_element_type", {12345}, "layer_get_element_type() - can't find specified element\n",
       Preset::MinusOne},
      {"layer_element_move", {12345, 0}, "layer_element_move() - can't find specified element\n",
       Preset::MinusOne},
      {"layer_instance_get_instance", {12345}, "", Preset::NoInstance},
  };
  for (const Case& c : cases) {
    const Said said = CallSaid(c.name, c.args);
    // The notice is compared whole, line break included, so a silent built-in that starts to speak
    // fails here as surely as a changed text.
    EXPECT_EQ(said.notices, c.notice) << c.name;
    EXPECT_EQ(said.errors, "") << c.name;
    ExpectPreset(said.result, c.preset, c.name);
  }
  // The failed calls neither made a layer nor removed the one that was there.
  EXPECT_EQ(room.m_Layers.count, 1);

  // layer_add_instance raises its failures as run-time errors.
  Said said = CallSaid("layer_add_instance", {999, 100000});
  EXPECT_NE(said.errors.find("layer_add_instance() - could not find specified layer in current room"),
            std::string::npos)
      << said.errors;
  said = CallSaid("layer_add_instance", {"present", 100123});
  EXPECT_NE(said.errors.find("layer_add_instance() - could not find specified instance"), std::string::npos)
      << said.errors;

  // Without a room, the element queries say so.
  Run_Room = nullptr;
  const char* const queries[] = {"layer_get_element_layer", "layer_get_element_type"};
  for (const char* q : queries) {
    said = CallSaid(q, {0});
    EXPECT_EQ(said.notices, std::string(q) + "() - room is invalid\n");
  }
  said = CallSaid("layer_element_move", {0, 0});
  EXPECT_EQ(said.notices, "layer_element_move() - room is invalid\n");
}

TEST_F(LayerRoomTest, ElementQueriesAndMoves) {
  CLayer* a = NewLayer(10, "A");
  CLayer* b = NewLayer(20, "B");
  const int32_t sprite = NewSprite(a);
  // No instance with id 100042 is made in this test, so the queries below must answer from the
  // element alone.
  const int32_t placed = NewUnboundInstanceElement(a, 100042);
  EXPECT_EQ(Call("layer_get_element_layer", {sprite}).Number(), a->id);
  EXPECT_EQ(Call("layer_get_element_type", {sprite}).Number(), LAYER_ELEMENT_SPRITE);
  EXPECT_EQ(Call("layer_get_element_type", {placed}).Number(), LAYER_ELEMENT_INSTANCE);
  // An instance element gives a reference to its instance id, whether or not
  // the instance exists; any other element gives -4.
  Value ref = Call("layer_instance_get_instance", {placed});
  EXPECT_EQ(ref.Kind(), VALUE_REF);
  EXPECT_EQ(RValue_RefType(ref.Raw()), REFTYPE_INSTANCE);
  EXPECT_EQ(RValue_RefIndex(ref.Raw()), 100042);
  ExpectPreset(Call("layer_instance_get_instance", {sprite}), Preset::NoInstance, "sprite element");

  // Onto its own layer: nothing changes.
  const std::vector<int32_t> before = ElementIds(a);
  // The result is -1 here as well, so the element order, copied beforehand, is what shows that
  // nothing moved.
  EXPECT_EQ(Call("layer_element_move", {sprite, a->id}).Number(), -1);
  EXPECT_EQ(ElementIds(a), before);
  // Onto another layer, named only by id.
  Said said = CallSaid("layer_element_move", {sprite, "B"});
  EXPECT_EQ(said.notices, "layer_element_move() - can't find target layer\n");
  Call("layer_element_move", {sprite, b->id});
  EXPECT_EQ(ElementIds(a), (std::vector<int32_t>{placed}));
  EXPECT_EQ(ElementIds(b), (std::vector<int32_t>{sprite}));
  // The count is a field of its own beside the links. Checking both catches a move that relinks
  // the element but forgets to adjust one of the layers' counts.
  EXPECT_EQ(a->elements.count, 1);
  EXPECT_EQ(b->elements.count, 1);
  EXPECT_EQ(Call("layer_get_element_layer", {sprite}).Number(), b->id);
  // A sprite moved in front of a layer's instance element lands after it.
  Call("layer_element_move", {sprite, a->id});
  EXPECT_EQ(ElementIds(a), (std::vector<int32_t>{placed, sprite}));

  // Listed in order.
  EXPECT_EQ(Ids("layer_get_all_elements", {"a"}), (std::vector<int32_t>{placed, sprite}));
  // A layer without elements gives an empty array, not -1; Numbers would report a failure for
  // anything that isn't an array.
  EXPECT_EQ(Ids("layer_get_all_elements", {"b"}), (std::vector<int32_t>{}));
}

TEST_F(LayerRoomTest, ScriptsAreStoredCheckedAndReadBack) {
  CLayer* layer = NewLayer(0, "Scripted");
  // -1 stores a script that never runs: no script instance.
  Call("layer_script_begin", {layer->id, -1});
  EXPECT_EQ(g_LayerScriptInstance, nullptr);
  Call("layer_script_end", {"scripted", 5});
  EXPECT_EQ(layer->endScript.val, 5);
  // Script 5 can run, so storing it makes the shared script instance that -1 did not. The layer's
  // gcProxy stays null because a number holds no object that the collector would have to keep.
  ASSERT_NE(g_LayerScriptInstance, nullptr);
  EXPECT_EQ(layer->gcProxy, nullptr);
  EXPECT_EQ(Call("layer_get_script_end", {layer->id}).Number(), 5);
  EXPECT_EQ(Call("layer_get_script_begin", {layer->id}).Number(), -1);
  // A text is no script: the error names the built-in, the old value stays.
  Said said = CallSaid("layer_script_end", {layer->id, "scr_thing"});
  EXPECT_NE(said.errors.find("layer_script_end :: invalid script reference"), std::string::npos) << said.errors;
  EXPECT_EQ(said.result.Number(), -1);
  EXPECT_EQ(layer->endScript.val, 5);
  g_LayerScriptInstance = nullptr;  // the collector frees it
}

// Gives RValue_MakeMethod a function to wrap. The test stores and collects the method but doesn't
// call it, so the body just hands its result back.
RValue* LayerTestMethod(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

TEST_F(LayerRoomTest, AMethodHeldAsBeginScriptLivesWithItsLayer) {
  CLayer* layer = NewLayer(0, "Held");
  Value method;
  RValue_MakeMethod(method.Raw(), LayerTestMethod, nullptr);
  // A bare pointer that doesn't keep the object alive. It serves to compare identity and to ask
  // IsLive about the object after the Values are gone.
  TGObjectBase* callee = RValue_GetObject(method.Raw());
  Call("layer_script_begin", {layer->id, method});
  // Unlike a script number, a method is an object the collector could free, so storing one gives
  // the layer a proxy. The pointer is kept to check later that the proxy goes with the layer.
  Layer_GCProxy* proxy = layer->gcProxy;
  ASSERT_NE(proxy, nullptr);
  EXPECT_NE(g_LayerScriptInstance, nullptr);  // runnable: the script instance is made
  // The built-in hands back the method itself.
  Value back = Call("layer_get_script_begin", {layer->id});
  EXPECT_EQ(RValue_GetObject(back.Raw()), callee);
  // Both Values must let go before the collection, or they could keep the method alive and the
  // IsLive check would say nothing about the layer's own hold.
  method = Value();
  back = Value();
  GC_CollectAll();
  EXPECT_TRUE(IsLive(callee));
  Call("layer_destroy", {layer->id});
  // Once the layer is gone nothing in the test holds the method, so this collection must free both
  // it and the proxy.
  GC_CollectAll();
  EXPECT_FALSE(IsLive(callee));
  EXPECT_FALSE(IsLive(proxy));
  g_LayerScriptInstance = nullptr;
}

TEST_F(LayerRoomTest, TheForcedDrawDepthIsClampedAndKeptWhenOff) {
  // The depth is held within -16000 to 16000: 20000 is stored as 16000 and -20000 as -16000. The
  // second row also shows the depth being stored while forcing is off, and 0.4 counts as false.
  struct Case {
    Value force;
    int depth;
    double forced, stored;
  } cases[] = {
      {1, 20000, 1, 16000}, {0, -20000, 0, -16000}, {Value::Bool(true), 123, 1, 123}, {0.4, 5, 0, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("layer_force_draw_depth", {c.force, c.depth}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("layer_is_draw_depth_forced", {}).Number(), c.forced) << c.depth;
    EXPECT_EQ(Call("layer_get_forced_depth", {}).Number(), c.stored) << c.depth;
  }
}

// Rooms r0 (current) and r1 in the room table; the fixture's room stands for
// the running r0.
class LayerTargetRoomTest : public LayerRoomTest {
 protected:
  void SetUp() override {
    LayerRoomTest::SetUp();
    // The loader returns its error as text, so an empty string means success. A fatal failure in
    // SetUp keeps the test body from running with half a room table.
    ASSERT_EQ(roomfixtures::LoadPlainRooms(2, {0, 1}), "");
  }
  void TearDown() override {
    // The room table was filled by this fixture, so it is emptied here before the base fixtures
    // take down what they made.
    Room_FreeAll();
    LayerRoomTest::TearDown();
  }
};

TEST_F(LayerTargetRoomTest, BuiltInsActOnTheChosenRoomUntilReset) {
  EXPECT_EQ(Call("layer_get_target_room", {}).Number(), -1);
  EXPECT_EQ(Call("layer_set_target_room", {1}).Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("layer_get_target_room", {}).Number(), 1);
  // The target room is 1, so the layer goes into that room's definition; the current room's layer
  // count stays 0.
  const int32_t made = static_cast<int32_t>(Call("layer_create", {5, "Later"}).Number());
  CRoom* definition = Room_Get(1);
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(LayerIds(definition), (std::vector<int32_t>{made}));
  EXPECT_EQ(room.m_Layers.count, 0);
  EXPECT_EQ(Call("layer_get_id", {"later"}).Number(), made);
  // Instances named for a room that is not live stay unresolved: an unbound
  // element is made for the id, and a second add moves it, taking an
  // auto-created layer it leaves empty with it.
  Call("layer_add_instance", {made, 100500});
  CLayerInstanceElement* element = definition->m_InstanceElementLookup.Find(100500);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->instance, nullptr);
  EXPECT_EQ(element->layer, Layer_FindByID(definition, made));
  CLayer* autoLayer = Layer_CreateAutoLayer(definition, 7);
  // Copied now because the second add below destroys this layer, after which its pointer can't be
  // read.
  const int32_t autoId = autoLayer->id;
  Call("layer_add_instance", {autoId, 100500});
  // The named layer is left empty by the move yet stays in the room, unlike the auto-created one
  // further down.
  EXPECT_EQ(Layer_FindByID(definition, made)->elements.count, 0);
  const int32_t other = static_cast<int32_t>(Call("layer_create", {6, "Other"}).Number());
  Call("layer_add_instance", {other, 100500});
  // Looked up again instead of reusing the earlier pointer, so the check doesn't depend on the
  // move keeping the same element object.
  element = definition->m_InstanceElementLookup.Find(100500);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->layer, Layer_FindByID(definition, other));
  EXPECT_EQ(Layer_FindByID(definition, autoId), nullptr);
  EXPECT_EQ(Layer_FindByID(definition, made)->elements.count, 0);
  EXPECT_EQ(Layer_FindByID(definition, other)->elements.count, 1);
  // The adds went to the definition alone; the running room has no element for this instance id.
  EXPECT_EQ(room.m_InstanceElementLookup.Find(100500), nullptr);

  EXPECT_EQ(Call("layer_reset_target_room", {}).Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("layer_get_target_room", {}).Number(), -1);
  // After the reset, lookups go to the current room again, and the layer made in room 1 isn't
  // there.
  EXPECT_EQ(Call("layer_exists", {made}).Number(), 0);
}

// Objects o_parent (0, whose Destroy event is logged) and o_child (1, a child
// of o_parent), with instances put on the fixture room's layers.
class LayerInstanceTest : public LayerRoomTest {
 protected:
  void SetUp() override {
    LayerRoomTest::SetUp();
    ObjectChunkFields objects;
    objects.add("o_parent").events = {objtest::Ev(EVENT_DESTROY, 0, 0)};
    objects.add("o_child").parent = 0;
    LoadObjects(objects);
    // The id is logged before the hook runs, so destroyed holds the order in which the events
    // began, even when the hook destroys further instances. The child has no Destroy event of its
    // own and is logged through its parent's.
    On(0, [this](CInstance* self, CInstance*) {
      destroyed.push_back(self->id);
      if (onDestroy) onDestroy(self);
    });
    m_errors.Clear();  // what loading the objects reported
  }
  void TearDown() override {
    // A hook may refer to locals of a test that has ended, so it is dropped before teardown can
    // destroy instances and set it off.
    onDestroy = nullptr;
    // The elements let go of the instances before the collector frees them.
    Layer_ClearRoom(&room);
    LayerRoomTest::TearDown();
  }

  // A new instance goes to the front of its layer, ahead of those already there. Tests that check
  // the order of a walk depend on this.
  CInstance* OnLayer(CLayer* layer, int32_t objectIndex = 0) {
    CInstance* instance = Make(objectIndex);
    Layer_AddInstance(&room, layer, instance);
    return instance;
  }
  CInstance* AtDepth(float depth) {
    CInstance* instance = Make(0);
    // The depth has to be set first, because Layer_PlaceInstance picks the layer by it. In an
    // otherwise empty room that is an auto-created layer.
    instance->depth = depth;
    Layer_PlaceInstance(&room, instance);
    return instance;
  }
  // Gives -1 when the room has no element for the instance.
  int32_t ElementOf(const CInstance* instance) {
    CLayerInstanceElement* element = room.m_InstanceElementLookup.Find(instance->id);
    return element ? element->id : -1;
  }
  // Reads the flag from the instance itself. This works after a destroy because the instance is
  // marked at once and its memory is left for the collector.
  static bool Destroyed(const CInstance* instance) { return (instance->m_instFlags & INSTANCE_DESTROYED) != 0; }

  std::vector<int32_t> destroyed;
  std::function<void(CInstance*)> onDestroy;
};

TEST_F(LayerInstanceTest, DestroyingALayerDestroysItsInstancesDestroyingTheirsKeepsIt) {
  CLayer* doomed = NewLayer(0, "Doomed");
  CInstance* a = OnLayer(doomed);
  CInstance* b = OnLayer(doomed, 1);
  NewSprite(doomed);
  Call("layer_destroy", {"doomed"});
  EXPECT_EQ(Call("layer_exists", {"doomed"}).Number(), 0);
  // b was added last and so stands in front, which makes it the first to go. It is an o_child, so
  // its entry also shows the inherited event running.
  EXPECT_EQ(destroyed, (std::vector<int32_t>{b->id, a->id}));
  EXPECT_TRUE(Destroyed(a));
  EXPECT_TRUE(Destroyed(b));

  CLayer* kept = NewLayer(0, "Kept");
  CInstance* c = OnLayer(kept);
  const int32_t sprite = NewSprite(kept);
  CInstance* d = OnLayer(kept);
  destroyed.clear();
  Call("layer_destroy_instances", {kept->id});
  EXPECT_EQ(destroyed, (std::vector<int32_t>{d->id, c->id}));  // front to back
  EXPECT_EQ(ElementIds(kept), (std::vector<int32_t>{sprite}));
  EXPECT_EQ(Layer_FindByID(&room, kept->id), kept);
  // -1 means the instance is on no layer; it was taken off before the layer's remaining elements
  // were checked.
  EXPECT_EQ(c->layer, -1);
}

TEST_F(LayerInstanceTest, DestroyEventsMayTakeAwayWhatTheWalkStillHolds) {
  // The first Destroy event destroys the whole layer; the second one the
  // next instance of the walk. Each instance is destroyed once.
  struct Case {
    const char* what;
    std::function<void(CLayer*, CInstance*)> action;
  };
  // The actions remove, in turn, the layer being walked, the instance the walk would reach next,
  // and what is left of the layer through a nested walk. The outer walk must cope with elements
  // that vanish between its steps.
  const Case cases[] = {
      {"layer destroyed", [this](CLayer* layer, CInstance*) { Call("layer_destroy", {layer->id}); }},
      {"next instance destroyed", [](CLayer*, CInstance* next) { DestroyInstances(next, next, -1, true, true); }},
      {"layer's instances destroyed again",
       [this](CLayer* layer, CInstance*) { Call("layer_destroy_instances", {layer->id}); }},
  };
  for (const Case& c : cases) {
    CLayer* layer = NewLayer(0, "Walked");
    // Copied because the first action destroys the layer during the walk, and from then on only
    // the id may be used.
    const int32_t layerId = layer->id;
    // Added in reverse, since each one goes to the front: the walk meets first, then middle, then
    // last.
    CInstance* last = OnLayer(layer);
    CInstance* middle = OnLayer(layer);
    CInstance* first = OnLayer(layer);
    NewSprite(layer);
    destroyed.clear();
    bool once = false;
    onDestroy = [&](CInstance*) {
      // The action destroys further instances, whose events call this hook again. Without the flag
      // the action would be started anew from inside itself.
      if (once) return;
      once = true;
      c.action(layer, middle);
    };
    Call("layer_destroy_instances", {layerId});
    onDestroy = nullptr;
    // The order after the first instance depends on the action, so the ids are sorted before
    // comparing. Ids grow with creation, which puts last before middle before first, and an
    // instance destroyed twice would show as an extra entry.
    std::vector<int32_t> sorted = destroyed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{last->id, middle->id, first->id})) << c.what;
    EXPECT_EQ(destroyed.front(), first->id) << c.what;
    // The first action has already removed the layer. The others leave it with just the sprite,
    // and it is then destroyed so the next round can reuse the name.
    if (CLayer* left = Layer_FindByID(&room, layerId)) {
      EXPECT_EQ(left->elements.count, 1) << c.what;  // the sprite
      Layer_Destroy(&room, layerId);
    }
  }
}

TEST_F(LayerInstanceTest, ElementListsSkipInstancesDestroyedThisStep) {
  CLayer* layer = NewLayer(0, "Listed");
  CInstance* a = OnLayer(layer);
  CInstance* b = OnLayer(layer);
  const int32_t sprite = NewSprite(layer);
  DestroyInstances(a, a, -1, true, true);
  ASSERT_TRUE(Destroyed(a));
  // The destroyed instance is left out although the step hasn't ended. The sprite comes last
  // because b was put in front of the layer's other elements.
  EXPECT_EQ(Ids("layer_get_all_elements", {layer->id}), (std::vector<int32_t>{ElementOf(b), sprite}));
}

TEST_F(LayerInstanceTest, MovingAnInstanceElementKeepsTheInstanceDepth) {
  CInstance* a = AtDepth(30);
  const int32_t autoLayer = a->layer;
  ASSERT_NE(Layer_FindByID(&room, autoLayer), nullptr);
  CLayer* named = NewLayer(20, "Named");
  // The target layer is at depth 20, but the instance keeps its 30. layer_add_instance behaves
  // differently and gives the instance the depth of its new layer.
  Call("layer_element_move", {ElementOf(a), named->id});
  EXPECT_EQ(a->depth, 30.0f);
  EXPECT_EQ(a->layer, named->id);
  EXPECT_TRUE(a->m_instFlags & INSTANCE_ON_LAYER);
  EXPECT_EQ(Call("layer_has_instance", {named->id, a->id}).Number(), 1);
  // The auto-created layer it left stays, empty.
  CLayer* left = Layer_FindByID(&room, autoLayer);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->elements.count, 0);
  // A deactivated instance's element goes to the end of its new layer.
  CInstance* b = OnLayer(named);
  b->SetDeactivated(true);
  Call("layer_element_move", {ElementOf(b), autoLayer});
  const int32_t sprite = NewSprite(left);
  // The active instance goes ahead of the sprite, which gives the last check its contrast: the
  // deactivated b lands behind that same sprite.
  CInstance* c = OnLayer(left);
  Call("layer_element_move", {ElementOf(b), named->id});
  EXPECT_EQ(ElementIds(named), (std::vector<int32_t>{ElementOf(a), ElementOf(b)}));
  Call("layer_element_move", {ElementOf(b), autoLayer});
  EXPECT_EQ(ElementIds(left), (std::vector<int32_t>{ElementOf(c), sprite, ElementOf(b)}));
}

TEST_F(LayerInstanceTest, ChangingAnAutoCreatedLayersDepthNeverMergesIt) {
  CInstance* a = AtDepth(100);
  CInstance* b = AtDepth(200);
  const int32_t layerOfA = a->layer;
  const int32_t layerOfB = b->layer;
  ASSERT_NE(layerOfA, layerOfB);
  // Moves the layer from 100 to 200, the depth that b's auto-created layer already has. Both
  // layers must survive with their ids.
  Call("layer_depth", {layerOfA, 200});
  ASSERT_NE(Layer_FindByID(&room, layerOfA), nullptr);
  ASSERT_NE(Layer_FindByID(&room, layerOfB), nullptr);
  EXPECT_EQ(Layer_FindByID(&room, layerOfA)->depth, 200);
  EXPECT_EQ(LayerIds(&room), (std::vector<int32_t>{layerOfB, layerOfA}));  // after the layers of its new depth
  EXPECT_EQ(a->depth, 200.0f);
  // The instance whose depth changed is queued for a layer move; the one that was already at 200
  // is not.
  EXPECT_TRUE(Run_PendingListContains(g_PendingLayerMoves, a));
  EXPECT_FALSE(Run_PendingListContains(g_PendingLayerMoves, b));
  // Applying the move leaves the instance where it is.
  Layer_UpdateInstanceDepth(&room, a);
  EXPECT_EQ(a->layer, layerOfA);
  // The same depth again: nothing.
  g_PendingLayerMoves.Clear();
  Call("layer_depth", {layerOfA, 200});
  EXPECT_EQ(g_PendingLayerMoves.Count(), 0);
}

TEST_F(LayerInstanceTest, DeactivatingALayerAndActivatingItAgainRestoresEveryInstance) {
  CLayer* layer = NewLayer(0, "Sleepy");
  CInstance* instances[] = {OnLayer(layer), OnLayer(layer), OnLayer(layer)};
  const int32_t sprite = NewSprite(layer);
  CInstance* elsewhere = OnLayer(NewLayer(5, "Awake"));
  EXPECT_EQ(Call("instance_deactivate_layer", {"sleepy"}).Number(), 0);
  for (CInstance* i : instances) EXPECT_TRUE(i->m_instFlags & INSTANCE_DEACTIVATED);
  EXPECT_FALSE(elsewhere->m_instFlags & INSTANCE_DEACTIVATED);
  // Three entries for the three instances; the sprite and the instance on the other layer add
  // none.
  EXPECT_EQ(g_PendingActivationList.Count(), 3);
  // Applied: the deactivated instances' elements go last.
  room.ApplyActivation();
  g_PendingActivationList.Clear();
  // The sprite was behind all three instances, so finding it in front shows that they moved past
  // it.
  EXPECT_EQ(ElementIds(layer).front(), sprite);
  // Deactivating again finds the first instance already deactivated.
  Call("instance_deactivate_layer", {layer->id});
  EXPECT_EQ(g_PendingActivationList.Count(), 0);
  EXPECT_EQ(Call("instance_activate_layer", {layer->id}).Number(), 0);
  for (CInstance* i : instances) EXPECT_FALSE(i->m_instFlags & INSTANCE_DEACTIVATED);
  EXPECT_EQ(g_PendingActivationList.Count(), 3);
  room.ApplyActivation();
  g_PendingActivationList.Clear();
  // Activation takes the instances back ahead of the sprite, the reverse of what deactivation did.
  EXPECT_EQ(ElementIds(layer).back(), sprite);
  // Activating an active layer does nothing.
  Call("instance_activate_layer", {layer->id});
  EXPECT_EQ(g_PendingActivationList.Count(), 0);
}

TEST_F(LayerInstanceTest, HasInstanceTakesAnInstanceIdOrAnObjectWithItsDescendants) {
  CLayer* layer = NewLayer(0, "Family");
  CLayer* other = NewLayer(1, "Other");
  CInstance* child = OnLayer(layer, 1);
  CInstance* parent = OnLayer(other, 0);
  struct Case {
    CLayer* layer;
    int32_t target;
    // Targets 0 to 2 are taken as object indices, while the ids of child and parent name single
    // instances. An object matches through its descendants but not through its parent, so o_child
    // isn't found on the layer that holds just an o_parent.
    bool has;
  } cases[] = {
      {layer, 0, true},           // o_parent, through its child
      {layer, 1, true},           // o_child itself
      {layer, 2, false},          // no such object
      {layer, child->id, true},   // the instance
      {layer, parent->id, false}, // an instance on another layer
      {other, 1, false},
      {other, 0, true},
  };
  for (const Case& c : cases) {
    Value v = Call("layer_has_instance", {c.layer->id, c.target});
    EXPECT_EQ(v.Kind(), VALUE_BOOL) << c.target;
    EXPECT_EQ(v.Number() != 0, c.has) << c.layer->name << " " << c.target;
  }
  // A number in the range of instance ids that no instance has gives a notice along with the false
  // result.
  const Said said = CallSaid("layer_has_instance", {layer->id, 100999});
  EXPECT_EQ(said.notices, "layer_has_instance() - could not find specified instance\n");
  ExpectPreset(said.result, Preset::False, "missing instance");
}

TEST_F(LayerInstanceTest, AddingAnInstanceOfTheCurrentRoomMovesItToTheLayer) {
  CLayer* from = NewLayer(10, "From");
  CLayer* to = NewLayer(60, "To");
  CInstance* a = OnLayer(from);
  EXPECT_EQ(a->depth, 10.0f);
  // -1 is also the result of a failed call, so the layer, depth and error checks below are what
  // prove the move.
  EXPECT_EQ(Call("layer_add_instance", {"to", a->id}).Number(), -1);
  EXPECT_EQ(a->layer, to->id);
  // The instance takes the depth of the layer it was added to, going from 10 to 60.
  EXPECT_EQ(a->depth, 60.0f);
  EXPECT_EQ(from->elements.count, 0);
  EXPECT_EQ(to->elements.count, 1);
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(LayerInstanceTest, ALayerMadeForAnotherRoomIsThereWhenThatRoomStarts) {
  ASSERT_EQ(roomfixtures::LoadPlainRooms(2, {0, 1}), "");
  // Room 0 is running and not persistent: its definition is the target.
  Call("layer_set_target_room", {0});
  const int32_t later = static_cast<int32_t>(Call("layer_create", {5, "Later"}).Number());
  Call("layer_set_target_room", {1});
  const int32_t next = static_cast<int32_t>(Call("layer_create", {5, "Next"}).Number());
  Call("layer_reset_target_room", {});
  // Neither layer is in the running room, not even the one made for room 0, because it went into
  // the definition and not into the live room.
  EXPECT_EQ(Call("layer_exists", {"later"}).Number(), 0);
  EXPECT_EQ(Call("layer_exists", {"next"}).Number(), 0);
  // Building a room from its definition must carry the added layer over under the id that
  // layer_create returned.
  CRoom* r0 = Room_BuildObject(0);
  CRoom* r1 = Room_BuildObject(1);
  ASSERT_NE(r0, nullptr);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(LayerIds(r0), (std::vector<int32_t>{later}));
  EXPECT_EQ(LayerIds(r1), (std::vector<int32_t>{next}));
  // The built rooms belong to the test and are freed here. The room table follows, since this
  // fixture's TearDown, unlike that of LayerTargetRoomTest, doesn't empty it.
  Room_FreeObject(r0);
  Room_FreeObject(r1);
  Room_FreeAll();
}

}  // namespace layerbuiltintest

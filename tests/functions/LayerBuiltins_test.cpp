// The general layer built-ins, called through the registry by name in a
// current room with layers, elements and instances: their messages, results
// and effects; and the layer family's registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Function.h"
#include "Function/Function_Families.h"
#include "Room/Room_Layer.h"
#include "objects/InstanceFixtures.h"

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
    if (!Function_Find("layer_get_id", &id)) Layer_RegisterFunctions();
    Layer_ResetGlobals();
  }
  void TearDown() override {
    Layer_ResetGlobals();
    InstanceTest::TearDown();
  }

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

void ExpectPreset(const Value& result, Preset preset, const std::string& what) {
  switch (preset) {
    case Preset::MinusOne:
    case Preset::Zero:
    case Preset::NoInstance:
      EXPECT_EQ(result.Kind(), VALUE_REAL) << what;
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
    EXPECT_NE(said.errors.find(c.message), std::string::npos) << c.name << ": got \"" << said.errors << "\"";
    EXPECT_EQ(said.notices, "") << c.name;
    ExpectPreset(said.result, c.preset, c.name);
  }
  // layer_force_draw_depth with one argument stored nothing.
  EXPECT_EQ(Call("layer_is_draw_depth_forced", {}).Number(), 0);
}

}  // namespace layerbuiltintest

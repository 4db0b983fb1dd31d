// The built-in instance variables through the table: ids, read-only
// refusals, the setters' conversions and side effects, and the defaults of
// state an instance does not have.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "GPU/GPU.h"
#include "Object/Object_Pending.h"
#include "Renderer/Renderer_Device.h"
#include "Room/Room_Layer.h"
#include "Run/Run_Update.h"
#include "variables/VariableFixtures.h"

namespace {

using vartest::VariableTest;

// An id is the variable's position in the table, so inserting or moving one registration shifts
// the ids after it and fails the rows from there on.
TEST_F(VariableTest, RegistrationOrderPinsTheIds) {
  struct Row {
    const char* name;
    int32_t id;
  };
  const Row rows[] = {
      {"x", 0},           {"hspeed", 6},          {"speed", 9},           {"id", 15},
      {"alarm", 16},      {"depth", 21},          {"sprite_index", 26},   {"mask_index", 40},
      {"path_index", 41}, {"timeline_loop", 52},  {"phy_rotation", 56},   {"phy_col_normal_y", 83},
      {"layer", 87},      {"drawn_by_sequence", 90}, {"argument_relative", 91}, {"argument", 92},
      {"argument0", 93},  {"argument15", 108},    {"argument_count", 109}, {"room", 116},
      {"lives", 122},     {"room_speed", 137},    {"background_alpha", 157}, {"view_camera", 176},
      {"caption_health", 191}, {"error_last", 207}, {"audio_bus_main", 210},
      {"os_type", 211},   {"browser_height", 216}, {"rollback_current_frame", 217}, {"rollback_api_server", 222},
      {"wallpaper_config", 223}, {"wallpaper_subscription_data", 224},
  };
  for (const Row& r : rows) EXPECT_EQ(Variable_BuiltIn_Find(r.name), r.id) << r.name;
  EXPECT_EQ(g_BuiltinVariableCount, 225);
  // Ids 0 to 90 are the instance variables: drawn_by_sequence is the last at 90, and
  // argument_relative starts the rest at 91.
  EXPECT_EQ(g_BuiltinInstanceVariableCount, 91);
  // Every name is registered once.
  for (int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
    // Find returns a single index per name, so if two entries shared a name, one of them would get
    // back the other's index here.
    EXPECT_EQ(Variable_BuiltIn_Find(g_BuiltinVariables[i].name), i) << g_BuiltinVariables[i].name;
  }
}

TEST_F(VariableTest, ReadOnlyVariablesRefuseWritesAndKeepTheirValue) {
  LoadPlainObject();
  CInstance* inst = Make(0, 10, 20);
  const char* readOnly[] = {"id",         "object_index", "bbox_left", "image_number",
                            "sprite_width", "path_index", "async_load", "phy_mass"};
  for (const char* name : readOnly) {
    const int32_t id = Id(name);
    // Cleared per name, so the message found below was raised by this write and not by an earlier
    // row.
    m_errors.Clear();
    RValue v = Real(5);
    // These names go through the object route with a real instance. The second loop goes through
    // the table's own setter with no self, so both ways in are shown to refuse and report.
    EXPECT_FALSE(Variable_SetOnObject(inst, id, ARRAY_INDEX_NO_INDEX, &v)) << name;
    EXPECT_TRUE(m_errors.Contains(std::string("unable to set built in variable ") + name)) << m_errors.Text();
  }
  EXPECT_EQ(inst->id, 100000);
  for (const char* name : {"argument_count", "instance_count", "fps", "NaN", "room_first"}) {
    m_errors.Clear();
    EXPECT_FALSE(SetNum(nullptr, name, 1)) << name;
    EXPECT_TRUE(m_errors.Contains(std::string("unable to set built in variable ") + name)) << name;
  }
}

TEST_F(VariableTest, SpeedAndDirectionKeepTheirPartnersInStep) {
  LoadPlainObject();
  CInstance* a = Make(0);
  // Each component write recomputes the pair: (3, 4) has length 5, and with y growing downward its
  // angle is 360 - 53.13 = 306.87.
  ASSERT_TRUE(SetNum(a, "vspeed", 4));
  ASSERT_TRUE(SetNum(a, "hspeed", 3));
  EXPECT_DOUBLE_EQ(Num(a, "speed"), 5.0);
  EXPECT_NEAR(Num(a, "direction"), 306.87, 0.005);  // vspeed points down

  CInstance* b = Make(0);
  ASSERT_TRUE(SetNum(b, "speed", 2));
  // The angle wraps into 0..360, so -90 becomes 270, which is straight down: hspeed 0 and vspeed
  // 2. The zero must be exact, since EXPECT_DOUBLE_EQ would reject the tiny residue a plain cosine
  // of 270 degrees leaves.
  ASSERT_TRUE(SetNum(b, "direction", -90));
  EXPECT_DOUBLE_EQ(Num(b, "direction"), 270.0);
  EXPECT_DOUBLE_EQ(Num(b, "hspeed"), 0.0);
  EXPECT_DOUBLE_EQ(Num(b, "vspeed"), 2.0);

  // x and y go through the position setter: the box follows.
  ASSERT_TRUE(SetNum(b, "x", 40.5));
  ASSERT_TRUE(SetNum(b, "y", -3));
  EXPECT_FLOAT_EQ(b->x, 40.5f);
  EXPECT_FLOAT_EQ(b->y, -3.0f);
  EXPECT_TRUE(b->m_instFlags & INSTANCE_BBOX_DIRTY);
}

TEST_F(VariableTest, AlarmIndexesOutsideTheTwelveAddressAlarmZero) {
  LoadPlainObject();
  CInstance* inst = Make(0);
  // A marker in the last valid slot. It is read again after the loop to show that index 12 and the
  // others did not spill into slot 11.
  ASSERT_TRUE(SetNum(inst, "alarm", 7, 11));
  struct Case {
    int32_t index;
    double value;
  };
  // Each row writes a different value, so a write that went nowhere would leave the previous row's
  // number in alarm 0 and fail.
  const Case cases[] = {{12, 30}, {-1, 31}, {ARRAY_INDEX_NO_INDEX, 32}, {1000, 33}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetNum(inst, "alarm", c.value, c.index));
    EXPECT_EQ(inst->alarm[0], static_cast<int32_t>(c.value)) << c.index;
    EXPECT_EQ(Num(inst, "alarm", c.index), c.value) << c.index;
    EXPECT_EQ(Num(inst, "alarm", 0), c.value);
  }
  EXPECT_EQ(Num(inst, "alarm", 11), 7);
  // Truncated toward zero.
  ASSERT_TRUE(SetNum(inst, "alarm", -2.9, 3));
  EXPECT_EQ(inst->alarm[3], -2);
}

TEST_F(VariableTest, SettersConvertAsTheirVariableSays) {
  LoadPlainObject();
  CInstance* inst = Make(0);
  struct Case {
    const char* name;
    double written;
    double read;
  };
  // The two bool conversions differ on negatives: -1 is true for a float-bool, while -3 is false
  // for a rounded-bool. The float rows rely on exact comparison: 0.1 must come back as the widened
  // 0.1f, 1e-46 is under the smallest float (about 1.4e-45) and becomes 0, and -7.25 fits a float
  // exactly.
  const Case cases[] = {
      {"visible", -1, 1},          // float-bool: any non-zero whole number
      {"visible", 0.4, 0},         // rounds to 0
      {"persistent", 0.6, 1},      //
      {"timeline_running", 0.4, 0},  // rounded-bool: 0.4 rounds to 0
      {"timeline_running", 1.5, 1},
      {"timeline_loop", -3, 0},    // rounded-bool: only 1 or more
      {"path_endaction", 2.5, 2},  // halves to even
      {"path_endaction", 3.5, 4},
      {"timeline_index", -0.5, 0},
      {"image_speed", 0.1, 0.1f},  // single precision
      {"friction", 1e-46, 0},      // below the float range
      {"depth", -7.25, -7.25},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetNum(inst, c.name, c.written)) << c.name;
    EXPECT_EQ(Num(inst, c.name), c.read) << c.name << " = " << c.written;
  }
}

TEST_F(VariableTest, ClearingSolidLeavesTheTreeOnlyWhenNothingElseNeedsIt) {
  LoadObjects([] {
    ObjectChunkFields f;
    f.add("o_plain");
    f.add("o_collides");
    return f;
  }());
  // The flag is set directly on the loaded object, which stands in for it having collision events
  // without loading any.
  Object_Get(1)->m_flags |= OBJECT_COLLISION_EVENTS;
  struct Case {
    int32_t object;
    bool wholeRoomInTree;
    bool staysListed;
  };
  // An instance that stops being solid stays listed if the whole room is kept in the tree (row 2)
  // or its object has collision events (row 3). Row 1 has neither reason, so it leaves.
  const Case cases[] = {{0, false, false}, {0, true, true}, {1, false, true}};
  for (const Case& c : cases) {
    // Set before the instance is made, so that creation and both solid writes run under the same
    // setting.
    g_CollisionAllInTree = c.wholeRoomInTree;
    CInstance* inst = Make(c.object);
    ASSERT_TRUE(SetNum(inst, "solid", -1));  // float-bool: true
    EXPECT_TRUE(inst->m_instFlags & INSTANCE_SOLID);
    EXPECT_TRUE(inst->m_instFlags & INSTANCE_BBOX_DIRTY);
    ASSERT_EQ(inst->m_movedLink.m_pList, &g_CollisionMovedList) << "a solid instance is seen by the next update";
    ASSERT_TRUE(SetNum(inst, "solid", 0.4));  // rounds to 0: false
    EXPECT_FALSE(inst->m_instFlags & INSTANCE_SOLID);
    // A null m_pList means the link is in no list, so this pointer alone tells whether the
    // instance was taken off.
    EXPECT_EQ(inst->m_movedLink.m_pList != nullptr, c.staysListed) << c.object << " " << c.wholeRoomInTree;
  }
  // The flag is global and the last row leaves it to chance of order, so it is put back for the
  // tests that follow.
  g_CollisionAllInTree = false;
}

TEST_F(VariableTest, PathAndTimelineReadDefaultsUntilWritten) {
  LoadPlainObject();
  CInstance* inst = Make(0);
  EXPECT_EQ(Num(inst, "path_scale"), 1);
  EXPECT_EQ(Num(inst, "path_position"), 0);
  EXPECT_EQ(Num(inst, "timeline_index"), -1);
  EXPECT_EQ(Num(inst, "timeline_speed"), -1);
  RValue path = Get(inst, "path_index");
  EXPECT_EQ(RValue_GetKind(&path), VALUE_REF);
  EXPECT_EQ(RValue_RefType(&path), 0x1000005);
  EXPECT_EQ(RValue_RefIndex(&path), -1);
  EXPECT_EQ(inst->m_pPathTimeline, nullptr);  // reading made nothing

  ASSERT_TRUE(SetNum(inst, "timeline_speed", 2));
  // The first write creates the path and timeline state. The fields it did not write start at the
  // same defaults the reads gave before, so timeline_index is still -1 below.
  ASSERT_NE(inst->m_pPathTimeline, nullptr);
  EXPECT_EQ(Num(inst, "timeline_speed"), 2);
  EXPECT_EQ(Num(inst, "timeline_index"), -1);
  ASSERT_TRUE(SetNum(inst, "path_position", 1.5));  // clamped to 0..1
  EXPECT_EQ(Num(inst, "path_position"), 1);
}

TEST_F(VariableTest, DepthQueuesOneLayerMovePerChange) {
  LoadPlainObject();
  CInstance* inst = Make(0);
  // Drops anything queued while the instance was made, so the count below comes from the three
  // depth writes alone.
  g_PendingLayerMoves.Clear();
  ASSERT_TRUE(SetNum(inst, "depth", 10));
  ASSERT_TRUE(SetNum(inst, "depth", 10));
  ASSERT_TRUE(SetNum(inst, "depth", 20));
  // Two real changes, to 10 and then 20, still leave a single entry: an instance already queued is
  // not queued again, and its depth field holds the latest value.
  EXPECT_EQ(g_PendingLayerMoves.Count(), 1);
  EXPECT_EQ(inst->depth, 20);
}

// Applied between event passes: the instance follows its depth to the
// auto-created layer of that depth.
TEST_F(VariableTest, ADepthChangeMovesTheInstanceWhenThePendingListsAreApplied) {
  LoadPlainObject();
  Layer_ResetGlobals();
  CInstance* inst = Make(0);
  // The instance has to be on a layer before the write, so that applying the queue moves it from
  // one layer to another.
  Layer_PlaceInstance(&room, inst);
  ASSERT_TRUE(inst->m_instFlags & INSTANCE_ON_LAYER);
  ASSERT_TRUE(SetNum(inst, "depth", -250.5));
  // Until this call the write has changed the depth and queued a move; the layer changes here.
  UpdateActiveLists();  // on the current room, the fixture's
  const CLayer* layer = Layer_FindByID(&room, inst->layer);
  ASSERT_NE(layer, nullptr);
  // Layer depths are whole numbers: -250.5 gives -250, where rounding down would give -251.
  EXPECT_EQ(layer->depth, -250);
  // A single layer remains, so the auto-created one the instance left was removed once it was
  // empty.
  EXPECT_EQ(room.m_Layers.count, 1);
  EXPECT_EQ(g_PendingLayerMoves.Count(), 0);
  Layer_ClearRoom(&room);
}

// `layer` reads the layer only when it is a layer of the current room that
// was not made for a depth; writing it moves the instance when the room has
// that layer and otherwise leaves the id waiting.
TEST_F(VariableTest, LayerReadsNamedLayersOnlyAndWritingMovesTheInstance) {
  LoadPlainObject();
  Layer_ResetGlobals();
  CLayer* named = Layer_Create(&room, 40, "Named");
  CInstance* inst = Make(0);
  // Written to the field, not through the setter, so no move is queued. Depth 7 differs from the
  // named layer's 40, which makes the placement below create a layer of its own.
  inst->depth = 7;
  Layer_PlaceInstance(&room, inst);
  const CLayer* autoLayer = Layer_FindByID(&room, inst->layer);
  ASSERT_NE(autoLayer, nullptr);
  EXPECT_EQ(Num(inst, "layer"), -1);  // an auto-created layer reads -1

  // The move destroys the emptied auto-created layer, so autoLayer must not be used from here on.
  ASSERT_TRUE(SetNum(inst, "layer", named->id));
  EXPECT_EQ(Num(inst, "layer"), named->id);
  // Moving to a layer also gives the instance that layer's depth: 7 becomes 40.
  EXPECT_EQ(inst->depth, 40.0f);
  EXPECT_EQ(Layer_GetInstanceLayerID(&room, inst->id), named->id);
  EXPECT_EQ(room.m_Layers.count, 1);  // the emptied auto-created layer went

  ASSERT_TRUE(SetNum(inst, "layer", 999));  // no such layer: off every layer
  // The unknown id is kept in the field even though the variable reads -1, so the field and the
  // variable can disagree.
  EXPECT_EQ(inst->layer, 999);
  EXPECT_FALSE(inst->m_instFlags & INSTANCE_ON_LAYER);
  EXPECT_EQ(Num(inst, "layer"), -1);
  EXPECT_EQ(named->elements.count, 0);
  Run_Room = nullptr;  // and without a room it reads -1 too
  EXPECT_EQ(Num(inst, "layer"), -1);
  // Put back before the clean-up, so that later code finds the fixture's room as the current one
  // again.
  Run_Room = &room;
  Layer_ClearRoom(&room);
}

TEST_F(VariableTest, ImageSingleStopsOrResumesTheAnimation) {
  LoadPlainObject();
  CInstance* inst = Make(0);
  inst->image_speed = 0.5f;
  EXPECT_EQ(Num(inst, "image_single"), -1);  // animating
  ASSERT_TRUE(SetNum(inst, "image_single", 3));
  EXPECT_EQ(inst->image_speed, 0);
  EXPECT_EQ(inst->image_index, 3);
  // Resuming sets the speed to 1 and does not restore the 0.5 from before the stop; the frame
  // stays at 3.
  ASSERT_TRUE(SetNum(inst, "image_single", -1));
  EXPECT_EQ(inst->image_speed, 1);
  EXPECT_EQ(inst->image_index, 3);
  // NaN is not equal to 0, so it counts as animating and the read gives -1 instead of the frame.
  inst->image_speed = NAN;
  EXPECT_EQ(Num(inst, "image_single"), -1);
}

TEST_F(VariableTest, SpriteMeasuresAndPhysicsReadNothingWithoutTheirState) {
  LoadPlainObject();
  CInstance* inst = Make(0);
  // A scale other than 1 shows that scale alone produces no size when there is no sprite to
  // measure.
  inst->image_xscale = 3;
  for (const char* name : {"sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset"}) {
    EXPECT_EQ(Num(inst, name), 0) << name;
  }
  for (const char* name : {"phy_speed_x", "phy_rotation", "phy_collision_points", "phy_collision_x"}) {
    RValue v = Get(inst, name, 0);
    EXPECT_EQ(RValue_GetKind(&v), VALUE_UNDEFINED) << name;
  }
  m_errors.Clear();
  // Without physics a read quietly gives undefined, but a write fails and reports an error that
  // names the object.
  EXPECT_FALSE(SetNum(inst, "phy_speed_x", 1));
  EXPECT_TRUE(m_errors.Contains("Can not set the physics property for object \"o_plain\", as physics have not "
                                "been enabled for this object."))
      << m_errors.Text();
}

// display_aa: the sample counts the device can multisample (2, 4, 8, 16 as
// bits); none without a device, and none on the null device, which draws
// nothing.
TEST_F(VariableTest, DisplayAAReadsTheDevicesMultisampleCounts) {
  LoadPlainObject();
  CInstance* inst = Make(0);
  EXPECT_EQ(Num(inst, "display_aa"), 0) << "no device";
  // The kind has to be chosen before GR_D3D_Init, which creates the device from it, and is set
  // back to Auto after each shutdown.
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
  ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
  EXPECT_EQ(Num(inst, "display_aa"), 0) << "the null device";
  GR_D3D_Shutdown();
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
  // The checks without a device and on the null device have already run by now, so a machine
  // without OpenGL skips just the rest.
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::GL);
  ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
  // 0x1E keeps the bits for 2, 4, 8 and 16 samples and drops bit 0, the single-sample case: a mask
  // of 0x17 would read as 0x16.
  const uint32_t mask = GR_D3D_GetDevice()->GetCaps().sampleCountMask & 0x1Eu;
  // Read while the device is alive, since the variable goes back to 0 after the shutdown. The
  // comparisons wait until then, so a mismatch does not leave a device behind.
  const double aa = Num(inst, "display_aa");
  GR_D3D_Shutdown();
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
  EXPECT_EQ(aa, double(mask));
  EXPECT_NE(aa, 0) << "llvmpipe offers multisampling";
  EXPECT_EQ(Num(inst, "display_aa"), 0) << "the device is gone";
}

TEST_F(VariableTest, ASelfThatIsNoInstanceReadsUndefinedAndIsNotWritten) {
  TGObjectBase* object = NewStruct();
  // The struct is passed where an instance is expected, so getters and setters must check the
  // object's kind before touching instance fields.
  auto* self = reinterpret_cast<CInstance*>(object);
  RValue x = Get(self, "x");
  EXPECT_EQ(RValue_GetKind(&x), VALUE_UNDEFINED);
  // id answers with the number -1 where x gives undefined; Num would return NaN if this were
  // undefined too.
  EXPECT_EQ(Num(self, "id"), -1);
  EXPECT_FALSE(SetNum(self, "x", 4));
  EXPECT_FALSE(SetNum(self, "alarm", 4, 2));
  // Ordinary variable ids stay members of the struct.
  RValue v = Real(9);
  // 5 also falls within the built-in table's ids, 0 to 224, yet on a struct this route accepts the
  // write.
  EXPECT_TRUE(Variable_SetOnObject(object, 5, ARRAY_INDEX_NO_INDEX, &v));
}

TEST_F(VariableTest, IdentityAndSpriteReadAsTypedReferences) {
  LoadObjects([] {
    ObjectChunkFields f;
    f.add("o_a");
    f.add("o_b");
    return f;
  }());
  CInstance* inst = Make(1);
  struct Case {
    const char* name;
    int32_t type;
    int32_t index;
  };
  inst->sprite_index = 4;
  // The index of an id reference is the instance id itself, while the others carry a table index,
  // with -1 for no mask. object_index is 1 because the instance was made from the second object.
  const Case cases[] = {{"id", 0x4000001, 100000}, {"object_index", 0x1000000, 1}, {"sprite_index", 0x1000001, 4},
                        {"mask_index", 0x1000001, -1}};
  for (const Case& c : cases) {
    RValue v = Get(inst, c.name);
    ASSERT_EQ(RValue_GetKind(&v), VALUE_REF) << c.name;
    EXPECT_EQ(RValue_RefType(&v), c.type) << c.name;
    EXPECT_EQ(RValue_RefIndex(&v), c.index) << c.name;
  }
  // A sprite reference and a plain number both set the sprite; out-of-table
  // indexes pass.
  RValue ref;
  ref.flags = 0;
  RValue_InitRef(&ref, 0x1000001, 9);
  // The setter keeps the reference's index and drops its type, so the field holds a plain 9.
  ASSERT_TRUE(Set(inst, "sprite_index", ref));
  EXPECT_EQ(inst->sprite_index, 9);
  ASSERT_TRUE(SetNum(inst, "mask_index", 12));
  EXPECT_EQ(inst->mask_index, 12);
}

}  // namespace

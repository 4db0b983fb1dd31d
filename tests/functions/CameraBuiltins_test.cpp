// The camera and view built-ins called by name through the registry:
// creation and its defaults, the matrix getters and setters (the projection's
// y flip, a pending rebuild, a perspective camera that stays perspective),
// copies, the active and default cameras, targets, script values, every
// refusal with its message, unknown ids, and the view built-ins over the
// current room's views (index wrap, rounding, no room).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_Families.h"
#include "Graphics/Graphics_Camera.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Variable/Variable_BuiltIn.h"
#include "core/RuntimeTestSupport.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace camera_builtins_test {

using builtintest::Value;
using Outcome = builtintest::CallOutcome;

// The type code that the surface tests put into a reference and expect to find again in the one
// the getter returns.
constexpr int32_t kSurfaceRef = 0x8000004;

// Does nothing but return the result slot it was given. The tests need a function to build a
// method value from and compare the resulting object, not what a call would do.
RValue* CameraNoOpMethod(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

Value RefValue(int32_t code, int32_t index) {
  Value v;
  RValue_InitRef(v.Raw(), code, index);
  return v;
}

// Each double becomes a real Value through the range constructor, and Value::Array then copies
// those into a new script array.
Value Numbers(const std::vector<double>& numbers) {
  std::vector<Value> elements(numbers.begin(), numbers.end());
  return Value::Array(elements);
}

// Reads each element's number field directly, without converting, so it suits arrays of reals. A
// value that is no array, or has no storage, gives an empty list, which the size check in Matrix
// then reports.
std::vector<double> ArrayNumbers(const Value& v) {
  std::vector<double> out;
  const RValue* raw = v.Raw();
  if (RValue_GetKind(raw) != VALUE_ARRAY || !raw->pRefArray) return out;
  for (int32_t i = 0; i < raw->pRefArray->Length(); ++i) out.push_back(raw->pRefArray->ElementAt(i)->val);
  return out;
}

// Gives every test a freshly started camera manager, no default camera and no current room, and
// puts the process-wide state back afterwards. The static helpers route calls through the registry
// and check on the way that nothing was printed.
class CameraBuiltinsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Runtime_SetGameLoadedOverride(0);  // errors on the console, not thrown
    int32_t id = -1;
    // The registry and the built-in variable table outlive a single test, so each is looked up
    // first and filled only if the name is not there yet.
    if (!Function_Find("camera_create", &id)) Camera_RegisterFunctions();
    if (Variable_BuiltIn_Find("view_camera") < 0) Variable_BuiltIn_Init();
    g_CameraManager.StaticInit();
    // The default camera id and the current room are globals shared with other tests in the
    // program. They are saved here and cleared, so that a test starts with neither.
    m_savedDefault = g_DefaultCameraId;
    g_DefaultCameraId = -1;
    m_savedRoom = g_CurrentRoom;
    g_CurrentRoom = nullptr;
  }
  void TearDown() override {
    // The saved globals go back first and the camera manager is released before the base class
    // tears down the runtime it was set up on.
    g_CurrentRoom = m_savedRoom;
    g_DefaultCameraId = m_savedDefault;
    g_CameraManager.StaticRelease();
    RuntimeTest::TearDown();
    Runtime_SetGameLoadedOverride(-1);
  }

  static Outcome Call(const char* name, const std::vector<Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }
  // A call that must say nothing; its result.
  static Value Quiet(const char* name, const std::vector<Value>& args) {
    // Both consoles are checked, so a message sent to the debug console fails the call just as a
    // run-time error does.
    Outcome out = Call(name, args);
    EXPECT_EQ(out.errors, "") << name;
    EXPECT_EQ(out.console, "") << name;
    return out.result;
  }
  static double Number(const char* name, const std::vector<Value>& args) {
    Value v = Quiet(name, args);
    // Checking the kind matters because Number() returns the raw field whatever the value is.
    // Without it, an undefined value or a reference could pass for a number.
    EXPECT_EQ(v.Kind(), uint32_t(VALUE_REAL)) << name;
    return v.Number();
  }
  static std::vector<double> Matrix(const char* name, int32_t camera) {
    Value v = Quiet(name, {camera});
    EXPECT_EQ(v.Kind(), uint32_t(VALUE_ARRAY)) << name;
    std::vector<double> m = ArrayNumbers(v);
    EXPECT_EQ(m.size(), 16u) << name;
    // The size check above does not stop the test, so the list is brought to 16 entries. A caller
    // indexing up to 15 then stays in range even after a failure.
    m.resize(16);
    return m;
  }
  static int32_t NewView(double x, double y, double w, double h) {
    return int32_t(Number("camera_create_view", {x, y, w, h}));
  }
  static Value Method() {
    Value v;
    RValue_MakeMethod(v.Raw(), CameraNoOpMethod, nullptr);
    return v;
  }

  CRoom* m_savedRoom = nullptr;
  int32_t m_savedDefault = -1;
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(CameraBuiltinsTest, CreateGivesTheSlotIdsInTurn) {
  EXPECT_EQ(Number("camera_create", {}), 0);
  EXPECT_EQ(Number("camera_create", {}), 1);
  EXPECT_EQ(Number("camera_create", {}), 2);
  // Three cameras leave a capacity of 4, so the capacity counts slots and not the cameras in use.
  EXPECT_EQ(g_CameraManager.GetCapacity(), 4);
  // A plain camera: empty rectangle, speeds 0, no target.
  for (const char* getter : {"camera_get_view_width", "camera_get_view_speed_x", "camera_get_view_border_y"}) {
    EXPECT_EQ(Number(getter, {1}), 0) << getter;
  }
  EXPECT_EQ(Number("camera_get_view_target", {1}), -1);
}

TEST_F(CameraBuiltinsTest, CreateViewStoresItsArgumentsAndDefaultsTheRest) {
  // Only the four required arguments are given, so the speeds come out as -1, unlike the 0 of a
  // plain camera_create.
  const int32_t plain = NewView(0, 0, 320, 240);
  const struct {
    const char* getter;
    double value;
  } defaults[] = {{"camera_get_view_speed_x", -1}, {"camera_get_view_speed_y", -1}, {"camera_get_view_border_x", 0},
                  {"camera_get_view_border_y", 0}, {"camera_get_view_angle", 0},    {"camera_get_view_target", -1},
                  {"camera_get_view_width", 320},  {"camera_get_view_height", 240}};
  for (const auto& d : defaults) EXPECT_EQ(Number(d.getter, {plain}), d.value) << d.getter;
  // Built at once, around the centre (the look-at's translation row).
  EXPECT_FALSE(g_CameraManager.GetCamera(plain)->IsDirty());
  // Entries 12 and 13 hold the negated centre of the rectangle: -(0 + 320 / 2) is -160 and -(0 +
  // 240 / 2) is -120.
  const std::vector<double> view = Matrix("camera_get_view_mat", plain);
  EXPECT_FLOAT_EQ(view[12], -160);
  EXPECT_FLOAT_EQ(view[13], -120);

  // After the rectangle come the angle 15, the target 3, the speeds 4 and 5 and the borders 6 and
  // 7. All ten values differ, so two swapped arguments would show.
  const int32_t full = int32_t(Number("camera_create_view", {10, 20, 64, 48, 15, 3, 4, 5, 6, 7}));
  const struct {
    const char* getter;
    double value;
  } stored[] = {{"camera_get_view_x", 10},       {"camera_get_view_y", 20},       {"camera_get_view_width", 64},
                {"camera_get_view_height", 48},  {"camera_get_view_angle", 15},   {"camera_get_view_speed_x", 4},
                {"camera_get_view_speed_y", 5},  {"camera_get_view_border_x", 6}, {"camera_get_view_border_y", 7}};
  for (const auto& s : stored) EXPECT_EQ(Number(s.getter, {full}), s.value) << s.getter;
  // Read from the camera itself, because the getter wraps a target such as 3 in an instance
  // reference, which Number would reject.
  EXPECT_EQ(g_CameraManager.GetCamera(full)->GetTarget(), 3);
}

// ---------------------------------------------------------------------------
// Matrices

TEST_F(CameraBuiltinsTest, TheProjectionComesBackAsSentWithItsYColumnNegated) {
  const int32_t camera = NewView(0, 0, 320, 240);
  // Entries are numbered row by row, four to a row, so 5 is [1][1]. It reads -2 / 240 because the
  // getter negates it on the way out.
  const std::vector<double> proj = Matrix("camera_get_proj_mat", camera);
  EXPECT_FLOAT_EQ(proj[0], 2.0f / 320);
  EXPECT_FLOAT_EQ(proj[5], -2.0f / 240);
  EXPECT_FLOAT_EQ(proj[10], 1.0f / 32000);

  // The setter stores its argument as given, so writing back what was read
  // flips the stored y column (a digit-led text is a number too).
  std::vector<Value> given = {"3", 0, 0, 0, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(Number("camera_set_proj_mat", {camera, Value::Array(given)}), -1);
  // Reads the matrix from the camera and not through the built-in, since the getter's sign change
  // would hide what the setter stored. The stored 5 comes back as -5 from the getter below.
  float stored[16];
  g_CameraManager.GetCamera(camera)->GetProjMat(stored);
  EXPECT_EQ(stored[0], 3.0f);
  EXPECT_EQ(stored[5], 5.0f);
  const std::vector<double> back = Matrix("camera_get_proj_mat", camera);
  EXPECT_EQ(back[0], 3.0);
  EXPECT_EQ(back[5], -5.0);
}

TEST_F(CameraBuiltinsTest, TheViewMatrixFollowsAMoveAndASetterWinsOverAPendingRebuild) {
  const int32_t camera = NewView(0, 0, 320, 240);
  Quiet("camera_set_view_pos", {camera, 100, 50});
  EXPECT_TRUE(g_CameraManager.GetCamera(camera)->IsDirty());
  // The getter rebuilds the moved camera first.
  const std::vector<double> moved = Matrix("camera_get_view_mat", camera);
  // The centre is now (100 + 160, 50 + 120), hence -260 and -170.
  EXPECT_FLOAT_EQ(moved[12], -260);
  EXPECT_FLOAT_EQ(moved[13], -170);

  // Moved again, then given a matrix: the pending rebuild happens before the
  // store, not over it.
  Quiet("camera_set_view_pos", {camera, 0, 0});
  // The translation 7, 8, 9 cannot come from this rectangle, whose rebuilt view matrix would have
  // -160 and -120 there. If the rebuild ran after the store, the comparison below would fail.
  const std::vector<double> mine = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
  Quiet("camera_set_view_mat", {camera, Numbers(mine)});
  EXPECT_EQ(Matrix("camera_get_view_mat", camera), mine);
}

TEST_F(CameraBuiltinsTest, APerspectiveProjectionStaysPerspectiveAfterAMove) {
  const int32_t camera = NewView(0, 0, 320, 240);
  // The 1 at index 11, [2][3], makes this projection a perspective one. The camera has to remember
  // that when the following move makes it rebuild its matrices.
  Quiet("camera_set_proj_mat", {camera, Numbers({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0})});
  Quiet("camera_set_view_pos", {camera, 40, 30});
  const std::vector<double> proj = Matrix("camera_get_proj_mat", camera);
  EXPECT_NE(proj[11], 0);  // [2][3]
  EXPECT_FALSE(g_CameraManager.GetCamera(camera)->Is2D());
  // The perspective eye sits a view width in front of the centre.
  const std::vector<double> view = Matrix("camera_get_view_mat", camera);
  // The centre's x is 40 + 320 / 2 = 200, which gives -200. Entry 14 is the view width, 320, the
  // distance of the eye from the centre.
  EXPECT_FLOAT_EQ(view[12], -200);
  EXPECT_FLOAT_EQ(view[14], 320);
}

TEST_F(CameraBuiltinsTest, CopyTransformsTakesRectangleMotionAndMatricesButNotTargetOrScripts) {
  // The source has an angle, a target, speeds and borders that differ from the destination's
  // defaults, so a field that was not copied would stand out.
  const int32_t from = int32_t(Number("camera_create_view", {10, 20, 64, 48, 30, 3, 4, 5, 6, 7}));
  const int32_t to = NewView(0, 0, 320, 240);
  // Gives the destination a script of its own, which must still be there after the copy.
  Quiet("camera_set_begin_script", {to, 12});
  Quiet("camera_set_view_pos", {from, 11, 21});  // pending in the source
  EXPECT_EQ(Number("camera_copy_transforms", {to, from}), -1);
  for (const char* getter : {"camera_get_view_x", "camera_get_view_y", "camera_get_view_width",
                             "camera_get_view_height", "camera_get_view_angle", "camera_get_view_speed_x",
                             "camera_get_view_speed_y", "camera_get_view_border_x", "camera_get_view_border_y"}) {
    EXPECT_EQ(Number(getter, {to}), Number(getter, {from})) << getter;
  }
  EXPECT_EQ(Matrix("camera_get_view_mat", to), Matrix("camera_get_view_mat", from));
  // (The source's getter rebuilds it here: equal only when the copy took
  // the moved rectangle's matrices.)
  EXPECT_EQ(Matrix("camera_get_proj_mat", to), Matrix("camera_get_proj_mat", from));
  // The destination keeps its own -1 and 12: neither the source's target 3 nor its unset begin
  // script came across.
  EXPECT_EQ(Number("camera_get_view_target", {to}), -1);
  EXPECT_EQ(Number("camera_get_begin_script", {to}), 12);
}

// ---------------------------------------------------------------------------
// Active and default cameras, targets, scripts

TEST_F(CameraBuiltinsTest, DestroyingTheActiveCameraLeavesNoneActive) {
  const int32_t a = NewView(0, 0, 32, 32);
  const int32_t b = NewView(0, 0, 32, 32);
  EXPECT_EQ(Number("camera_get_active", {}), -1);
  // Set on the manager directly, as this test needs an active camera without applying one.
  g_CameraManager.SetActiveCamera(a);
  EXPECT_EQ(Number("camera_get_active", {}), a);
  // Destroying a camera that is not active must leave the active id alone, so b goes first and a
  // only after that.
  Quiet("camera_destroy", {b});
  EXPECT_EQ(Number("camera_get_active", {}), a);
  Quiet("camera_destroy", {a});
  EXPECT_EQ(Number("camera_get_active", {}), -1);
  // A live camera here would answer 0, its x position, so -1 shows that the id no longer leads to
  // a camera.
  EXPECT_EQ(Number("camera_get_view_x", {a}), -1);
}

TEST_F(CameraBuiltinsTest, TheDefaultCameraIsOnlyEverALiveOne) {
  const int32_t a = NewView(0, 0, 32, 32);
  const int32_t gone = NewView(0, 0, 32, 32);
  Quiet("camera_destroy", {gone});
  EXPECT_EQ(Number("camera_get_default", {}), -1);
  EXPECT_EQ(Quiet("camera_set_default", {a}).Kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Number("camera_get_default", {}), a);
  // A destroyed id, an id that was never given out and a negative one are all ignored without a
  // message, and the earlier default stays in place.
  Quiet("camera_set_default", {gone});
  Quiet("camera_set_default", {999});
  Quiet("camera_set_default", {-1});
  // Looks at the recorded id itself, because the getter reports -1 for a camera that is gone and
  // so could not show a dead id being recorded.
  EXPECT_EQ(g_DefaultCameraId, a);
  // The id stays recorded, but a destroyed default is reported as none.
  Quiet("camera_destroy", {a});
  EXPECT_EQ(Number("camera_get_default", {}), -1);
}

TEST_F(CameraBuiltinsTest, TargetsGoInAsIdsAndComeBackAsInstanceReferences) {
  const int32_t camera = NewView(0, 0, 32, 32);
  Quiet("camera_set_view_target", {camera, 3});
  Value target = Quiet("camera_get_view_target", {camera});
  ASSERT_EQ(target.Kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(RValue_RefType(target.Raw()), REFTYPE_INSTANCE);
  EXPECT_EQ(RValue_RefIndex(target.Raw()), 3);

  // An instance reference is accepted as well as a plain number, and the camera keeps just the
  // index from it.
  Quiet("camera_set_view_target", {camera, RefValue(REFTYPE_INSTANCE, 100005)});
  EXPECT_EQ(g_CameraManager.GetCamera(camera)->GetTarget(), 100005);
  // A negative target comes back as a plain number and not as a reference, which Number confirms
  // by checking the kind.
  Quiet("camera_set_view_target", {camera, -4});
  EXPECT_EQ(Number("camera_get_view_target", {camera}), -4);
  // Speeds, borders and targets leave the matrices as they are.
  EXPECT_FALSE(g_CameraManager.GetCamera(camera)->IsDirty());
}

TEST_F(CameraBuiltinsTest, ScriptValuesRoundTrip) {
  const int32_t camera = NewView(0, 0, 32, 32);
  const struct {
    const char* set;
    const char* get;
  } pairs[] = {{"camera_set_update_script", "camera_get_update_script"},
               {"camera_set_begin_script", "camera_get_begin_script"},
               {"camera_set_end_script", "camera_get_end_script"}};
  for (const auto& p : pairs) {
    // A new camera has no scripts, which the getters report as -1. The same camera then takes a
    // number, a script reference and a method in turn, each replacing the one before.
    EXPECT_EQ(Number(p.get, {camera}), -1) << p.get;
    Quiet(p.set, {camera, 5});
    EXPECT_EQ(Number(p.get, {camera}), 5) << p.get;
    Quiet(p.set, {camera, RefValue(REFTYPE_SCRIPT, 2)});
    Value ref = Quiet(p.get, {camera});
    EXPECT_EQ(ref.Kind(), uint32_t(VALUE_REF)) << p.get;
    EXPECT_EQ(RValue_RefIndex(ref.Raw()), 2) << p.get;

    // The method stays in a local value, so its object is alive for the comparison. Equal object
    // pointers mean that the getter returned the same method and not a copy of it.
    Value method = Method();
    Quiet(p.set, {camera, method});
    Value back = Quiet(p.get, {camera});
    EXPECT_EQ(back.Kind(), uint32_t(VALUE_OBJECT)) << p.get;
    EXPECT_EQ(RValue_GetObject(back.Raw()), RValue_GetObject(method.Raw())) << p.get;
  }
  EXPECT_NE(g_CameraManager.GetCamera(camera)->GetProxy(), nullptr);
}

// ---------------------------------------------------------------------------
// Refusals and unknown ids

// Every field a built-in may change, to show that a refused call changed
// none.
std::vector<double> Snapshot(CCamera* c) {
  std::vector<double> s = {c->GetViewX(),   c->GetViewY(),   c->GetViewWidth(), c->GetViewHeight(),
                           c->GetSpeedX(),  c->GetSpeedY(),  c->GetBorderX(),   c->GetBorderY(),
                           c->GetViewAngle(), double(c->GetTarget()), double(c->IsDirty())};
  float m[16];
  c->GetViewMat(m);
  s.insert(s.end(), m, m + 16);
  c->GetProjMat(m);
  s.insert(s.end(), m, m + 16);
  for (const RValue* script : {&c->GetBeginScript(), &c->GetEndScript(), &c->GetUpdateScript()}) {
    s.push_back(RValue_GetKind(script));
    s.push_back(script->val);
  }
  return s;
}

TEST_F(CameraBuiltinsTest, EveryRefusalSaysWhyAndChangesNothing) {
  // Values that differ from the defaults and from each other make it likely that a stray write by
  // a refused call changes the snapshot.
  const int32_t camera = int32_t(Number("camera_create_view", {10, 20, 64, 48, 15, 3, 4, 5, 6, 7}));
  const int32_t other = NewView(0, 0, 32, 32);
  // Ids are handed out in turn, so the next camera made after all the refusals must get this one.
  // A refused create that took a slot would push it further.
  const int32_t nextId = other + 1;
  CCamera* c = g_CameraManager.GetCamera(camera);
  const std::vector<double> before = Snapshot(c);

  std::vector<double> fifteen(15, 1.0);
  struct Case {
    std::string name;
    std::vector<Value> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {"camera_create", {1}, "camera_create() - doesn't take any arguments"},
      {"camera_create_view", {0, 0, 320}, "camera_create_view() - must have at least 4 arguments"},
      {"camera_copy_transforms", {999, camera}, "camera_copy_transforms() - camera to copy to doesn't exist"},
      {"camera_copy_transforms", {camera, 999}, "camera_copy_transforms() - camera to copy from doesn't exist"},
      {"camera_copy_transforms", {camera, camera},
       "camera_copy_transforms() - source and destination cameras are the same"},
      {"camera_set_view_mat", {camera, 5}, "camera_set_view_mat() - array invalid (has it been created properly?)"},
      {"camera_set_proj_mat", {camera, "x"}, "camera_set_proj_mat() - array invalid (has it been created properly?)"},
      {"camera_set_view_mat", {camera, Numbers(fifteen)}, "camera_set_view_mat() - must be 16 entries in array"},
      {"camera_set_proj_mat", {camera, Numbers(fifteen)}, "camera_set_proj_mat() - must be 16 entries in array"},
      {"camera_set_proj_mat", {camera, Numbers({})}, "camera_set_proj_mat() - must be 16 entries in array"},
      {"camera_set_update_script", {camera, "scr"}, "camera_set_update_script :: invalid script reference"},
      {"camera_set_begin_script", {camera, Numbers({1})}, "camera_set_begin_script :: invalid script reference"},
      {"camera_set_end_script", {camera, RefValue(REFTYPE_INSTANCE, 100001)},
       "camera_set_end_script :: invalid script reference"},
  };
  // A wrong count, one more argument than the built-in takes (the camera
  // first, so a missing check would find it and act).
  const struct {
    const char* name;
    int count;
  } counted[] = {{"camera_destroy", 1},           {"camera_apply", 1},
                 {"camera_copy_transforms", 2},   {"camera_set_view_mat", 2},
                 {"camera_set_proj_mat", 2},      {"camera_set_update_script", 2},
                 {"camera_set_begin_script", 2},  {"camera_set_end_script", 2},
                 {"camera_set_view_pos", 3},      {"camera_set_view_size", 3},
                 {"camera_set_view_speed", 3},    {"camera_set_view_border", 3},
                 {"camera_set_view_angle", 2},    {"camera_set_view_target", 2},
                 {"camera_get_view_mat", 1},      {"camera_get_proj_mat", 1},
                 {"camera_get_update_script", 1}, {"camera_get_begin_script", 1},
                 {"camera_get_end_script", 1},    {"camera_get_view_x", 1},
                 {"camera_get_view_y", 1},        {"camera_get_view_width", 1},
                 {"camera_get_view_height", 1},   {"camera_get_view_speed_x", 1},
                 {"camera_get_view_speed_y", 1},  {"camera_get_view_border_x", 1},
                 {"camera_get_view_border_y", 1}, {"camera_get_view_angle", 1},
                 {"camera_get_view_target", 1}};
  for (const auto& k : counted) {
    std::vector<Value> args = {camera};
    // Adds as many arguments as the built-in takes, on top of the camera, which makes one too
    // many. camera_destroy gets {camera, 1}. Built-ins that take two get the other camera second,
    // so camera_copy_transforms is called with {camera, other, 1} and would change the snapshot if
    // it went ahead.
    for (int i = 1; i <= k.count; ++i) args.push_back(i == 1 && k.count == 2 ? Value(other) : Value(1));
    cases.push_back({k.name, args, std::string(k.name) + "() - wrong number of arguments"});
  }
  // And one fewer for those that take more than the camera.
  for (const auto& k : counted) {
    // The camera alone is one short for built-ins that take two and two short for those that take
    // three. Those that take one are skipped, since the camera alone is a valid call for them.
    if (k.count > 1) cases.push_back({k.name, {camera}, std::string(k.name) + "() - wrong number of arguments"});
  }

  // The snapshot is compared after every case, so a change is reported with the name of the
  // built-in that caused it.
  for (const Case& k : cases) {
    Outcome out = Call(k.name.c_str(), k.args);
    EXPECT_NE(out.errors.find(k.message), std::string::npos) << k.name << ": \"" << out.errors << "\"";
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_REAL)) << k.name;
    EXPECT_EQ(out.result.Number(), -1) << k.name;
    EXPECT_EQ(Snapshot(c), before) << k.name;
  }
  // No refusal made or destroyed a camera.
  EXPECT_NE(g_CameraManager.GetCamera(camera), nullptr);
  EXPECT_NE(g_CameraManager.GetCamera(other), nullptr);
  // This create is meant to succeed, so it has to come last: it uses up the id that the check
  // relies on.
  EXPECT_EQ(Number("camera_create", {}), nextId);
}

TEST_F(CameraBuiltinsTest, UnknownCamerasGiveTheDefaultsSilently) {
  const int32_t live = NewView(0, 0, 32, 32);
  const int32_t gone = NewView(0, 0, 32, 32);
  Quiet("camera_destroy", {gone});
  // A call with an unknown id must not fall through to some other camera, so the one live camera
  // is recorded here and compared at the end.
  const std::vector<double> liveBefore = Snapshot(g_CameraManager.GetCamera(live));
  // The rest holds valid arguments to follow the camera id, so the unknown id is the only thing
  // wrong. camera_copy_transforms is not in the list because it answers an unknown camera with a
  // message.
  const struct {
    const char* name;
    std::vector<Value> rest;
  } calls[] = {
      {"camera_destroy", {}},
      {"camera_apply", {}},
      {"camera_set_view_mat", {Numbers(std::vector<double>(16, 0))}},
      {"camera_set_proj_mat", {Numbers(std::vector<double>(16, 0))}},
      {"camera_set_update_script", {3}},
      {"camera_set_begin_script", {3}},
      {"camera_set_end_script", {3}},
      {"camera_set_view_pos", {1, 2}},
      {"camera_set_view_size", {1, 2}},
      {"camera_set_view_speed", {1, 2}},
      {"camera_set_view_border", {1, 2}},
      {"camera_set_view_angle", {1}},
      {"camera_set_view_target", {1}},
      {"camera_get_view_mat", {}},
      {"camera_get_proj_mat", {}},
      {"camera_get_update_script", {}},
      {"camera_get_begin_script", {}},
      {"camera_get_end_script", {}},
      {"camera_get_view_x", {}},
      {"camera_get_view_y", {}},
      {"camera_get_view_width", {}},
      {"camera_get_view_height", {}},
      {"camera_get_view_speed_x", {}},
      {"camera_get_view_speed_y", {}},
      {"camera_get_view_border_x", {}},
      {"camera_get_view_border_y", {}},
      {"camera_get_view_angle", {}},
      {"camera_get_view_target", {}},
  };
  // Covers a slot that was used and freed, an id past those in use, and two negative ids.
  for (int32_t id : {gone, 999, -1, -7}) {
    for (const auto& k : calls) {
      std::vector<Value> args = {id};
      args.insert(args.end(), k.rest.begin(), k.rest.end());
      // Number also requires a plain real and silent consoles. Even the matrix and target getters
      // must therefore return -1 here, and not an array or a reference.
      EXPECT_EQ(Number(k.name, args), -1) << k.name << " " << id;
    }
  }
  EXPECT_EQ(Snapshot(g_CameraManager.GetCamera(live)), liveBefore);
}

// ---------------------------------------------------------------------------
// Views

class ViewBuiltinsTest : public CameraBuiltinsTest {
 protected:
  void SetUp() override {
    CameraBuiltinsTest::SetUp();
    g_CurrentRoom = &m_room;
  }
  // Goes to the test's own room and not through g_CurrentRoom, so views can be inspected even
  // while no room is current. The index is used as it is and must lie below kRoomViews.
  RoomView& View(int k) { return *m_room.m_pViews[k]; }
  CRoom m_room;
};

TEST_F(ViewBuiltinsTest, SettersRoundHalvesToEvenAndGettersReadBack) {
  // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -1.5 to -2 and 7.5 to 8. Visibility is
  // rounded before it becomes a flag, so 0.5 gives 0 and turns the view off, while 1.5 gives 2 and
  // reads back as 1.
  const struct {
    const char* set;
    const char* get;
    int view;
    double value;
    double stored;
  } cases[] = {
      {"view_set_wport", "view_get_wport", 0, 2.5, 2}, {"view_set_wport", "view_get_wport", 0, 3.5, 4},
      {"view_set_hport", "view_get_hport", 1, -1.5, -2}, {"view_set_xport", "view_get_xport", 7, 10.4, 10},
      {"view_set_yport", "view_get_yport", 3, 0.5, 0},   {"view_set_camera", "view_get_camera", 2, 7.5, 8},
      {"view_set_visible", "view_get_visible", 4, 1, 1}, {"view_set_visible", "view_get_visible", 4, 0.5, 0},
      {"view_set_visible", "view_get_visible", 4, 1.5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quiet(c.set, {c.view, c.value}).Kind(), uint32_t(VALUE_UNDEFINED)) << c.set;
    EXPECT_EQ(Number(c.get, {c.view}), c.stored) << c.set << " " << c.value;
  }
  // View 0 was set twice, and the later value, 3.5 rounded to 4, is the one that remains.
  EXPECT_EQ(View(0).wport, 4);
  EXPECT_EQ(View(2).cameraID, 8);
}

TEST_F(ViewBuiltinsTest, AnIndexOutsideTheEightMeansViewZero) {
  for (int index : {9, 8, -1, -2147483647}) {
    // Starts view 0 afresh for each index, so a value left by the previous round cannot satisfy
    // the checks.
    View(0) = RoomView();
    View(0).cameraID = 5;
    Quiet("view_set_visible", {index, 1});
    EXPECT_TRUE(View(0).visible) << index;
    EXPECT_EQ(Number("view_get_camera", {index}), 5) << index;
    Quiet("view_set_xport", {index, 33});
    EXPECT_EQ(View(0).xport, 33) << index;
  }
  // A remainder would have sent 9 to view 1 and -1 to view 7 or out of range. All the other views
  // still being invisible shows that no such wrap took place.
  for (int k = 1; k < kRoomViews; ++k) EXPECT_FALSE(View(k).visible) << k;
}

TEST_F(ViewBuiltinsTest, SurfaceIdsAreSurfaceReferences) {
  Quiet("view_set_surface_id", {3, RefValue(kSurfaceRef, 6)});
  // The view keeps only the index, and the getter builds the reference around it again with the
  // surface type.
  EXPECT_EQ(View(3).surfaceId, 6);
  Value got = Quiet("view_get_surface_id", {3});
  ASSERT_EQ(got.Kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(RValue_RefType(got.Raw()), kSurfaceRef);
  EXPECT_EQ(RValue_RefIndex(got.Raw()), 6);
}

TEST_F(ViewBuiltinsTest, WithoutARoomGettersGiveTheirDefaultsAndSettersChangeNothing) {
  g_CurrentRoom = nullptr;
  // The camera getter answers 0 without a room while the other number getters answer -1, so the
  // values are listed one by one.
  const struct {
    const char* get;
    double value;
  } getters[] = {{"view_get_camera", 0},  {"view_get_visible", -1}, {"view_get_xport", -1},
                 {"view_get_yport", -1},  {"view_get_wport", -1},   {"view_get_hport", -1}};
  for (const auto& g : getters) EXPECT_EQ(Number(g.get, {2}), g.value) << g.get;
  Value surface = Quiet("view_get_surface_id", {2});
  EXPECT_EQ(surface.Kind(), uint32_t(VALUE_REF));
  // Without a room the surface getter still returns a reference, with index -1, and not a plain
  // number.
  EXPECT_EQ(RValue_RefIndex(surface.Raw()), -1);

  // A copy and not a reference, since a reference would follow any change made by the setters and
  // the comparison below could not fail.
  const RoomView untouched = View(2);
  for (const char* set : {"view_set_camera", "view_set_visible", "view_set_xport", "view_set_yport",
                          "view_set_wport", "view_set_hport"}) {
    Quiet(set, {2, 9});
  }
  Quiet("view_set_surface_id", {2, RefValue(kSurfaceRef, 4)});
  g_CurrentRoom = &m_room;
  EXPECT_EQ(View(2).cameraID, untouched.cameraID);
  EXPECT_EQ(View(2).visible, untouched.visible);
  EXPECT_EQ(View(2).xport, untouched.xport);
  EXPECT_EQ(View(2).hport, untouched.hport);
  EXPECT_EQ(View(2).surfaceId, untouched.surfaceId);
}

}  // namespace camera_builtins_test

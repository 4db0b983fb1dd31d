// The dialogs' test fixture (Dialogs_Fixture.h).
#include "game/Dialogs_Fixture.h"

#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Display.h"
#include "Window/Window.h"
#include "Window/null/Window_Null.h"
#include "library/GameScript.h"

namespace dialogstest {
namespace {

// The # turns the offset into text, so SYS_ANON(10) gives
// "csl_Script_anon@10@csl_Object_test_dialog_system_Create_0". Definition and registration both
// build the name here, so they agree only while the offsets do.
#define SYS_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_test_dialog_system_Create_0"

GS_SCRIPT(PlaySe, SYS_ANON(10)) {
  c.Set(GS_VAR("sounds"), c.Get(GS_VAR("sounds")) + 1);
  return gs::Value();
}
// The argument indexes the four-element array that SystemCreate makes; tests change its elements
// in place.
GS_SCRIPT(GetClearState, SYS_ANON(20)) { return c.Get(GS_VAR("clear")).At(a[0]); }

// The settings: getters answer the variables, setters store them and count
// the calls; save_data counts and notes whether `probe` (an instance, when
// set) had started a fade-out then.
#define GETTER(fn, offset, var) \
  GS_SCRIPT(fn, SYS_ANON(offset)) { return c.Get(GS_VAR(var)); }
// The old value is not compared, so storing the same value again still counts. The three volume
// setters share one counter: a step that pushes all three adds 3, and four such steps give 12.
#define SETTER(fn, offset, var, count)                       \
  GS_SCRIPT(fn, SYS_ANON(offset)) {                          \
    c.Set(GS_VAR(var), a[0]);                                \
    c.Set(GS_VAR(count), c.Get(GS_VAR(count)) + 1);          \
    return gs::Value();                                      \
  }
GETTER(GetVolumeMaster, 30, "volumeMaster")
GETTER(GetVolumeBgm, 40, "volumeBgm")
GETTER(GetVolumeSe, 50, "volumeSe")
GETTER(GetScreenMode, 60, "screenMode")
GETTER(GetScreenResolution, 70, "screenResolution")
SETTER(SetVolumeMaster, 80, "volumeMaster", "volumeSets")
SETTER(SetVolumeBgm, 90, "volumeBgm", "volumeSets")
SETTER(SetVolumeSe, 100, "volumeSe", "volumeSets")
SETTER(SetScreenMode, 110, "screenMode", "modeSets")
SETTER(SetScreenResolution, 120, "screenResolution", "resolutionSets")
#undef GETTER
#undef SETTER
GS_SCRIPT(ChangeVolumeBgm, SYS_ANON(130)) {
  // Only the call is counted; volumeBgm stays as it was.
  c.Set(GS_VAR("bgmChanges"), c.Get(GS_VAR("bgmChanges")) + 1);
  return gs::Value();
}
GS_SCRIPT(SaveData, SYS_ANON(140)) {
  c.Set(GS_VAR("saves"), c.Get(GS_VAR("saves")) + 1);
  const gs::Value probe = c.Get(GS_VAR("probe"));
  // The flag is copied at the moment of the save, so a fade that starts later cannot change the
  // answer. Without a probe, fadingAtSave stays as it was.
  if (!probe.IsUndefined()) c.Set(GS_VAR("fadingAtSave"), probe.Get(GS_VAR("_isFadeOut")));
  return gs::Value();
}

// One row per method: function, offset, variable name. The list is expanded twice, to bind the
// methods in SystemCreate and to register their code in SetUp, so a new method needs its
// definition and one row with the same offset.
#define SYSTEM_METHODS(X)                                                                                 \
  X(PlaySe, 10, "play_se") X(GetClearState, 20, "get_clear_state") X(GetVolumeMaster, 30, "get_volume_master") \
  X(GetVolumeBgm, 40, "get_volume_bgm") X(GetVolumeSe, 50, "get_volume_se")                                  \
  X(GetScreenMode, 60, "get_screen_mode") X(GetScreenResolution, 70, "get_screen_resolution")                \
  X(SetVolumeMaster, 80, "set_volume_master") X(SetVolumeBgm, 90, "set_volume_bgm")                          \
  X(SetVolumeSe, 100, "set_volume_se") X(SetScreenMode, 110, "set_screen_mode")                              \
  X(SetScreenResolution, 120, "set_screen_resolution") X(ChangeVolumeBgm, 130, "change_volume_bgm")         \
  X(SaveData, 140, "save_data")

GS_EVENT(SystemCreate, "csl_Object_test_dialog_system_Create_0") {
  // The counters need a number from the start, because each script reads its counter before adding
  // 1.
  c.Set(GS_VAR("sounds"), 0);
  c.Set(GS_VAR("clear"), c.Array({-1, -1, -1, -1}));
  for (gs::VarSite* v : {&GS_VAR("volumeMaster"), &GS_VAR("volumeBgm"), &GS_VAR("volumeSe")}) c.Set(*v, 0.8);
  for (gs::VarSite* v : {&GS_VAR("screenMode"), &GS_VAR("screenResolution"), &GS_VAR("volumeSets"),
                         &GS_VAR("modeSets"), &GS_VAR("resolutionSets"), &GS_VAR("bgmChanges"), &GS_VAR("saves")}) {
    c.Set(*v, 0);
  }
  // Undefined marks that no probe is set, which SaveData tests for.
  c.Set(GS_VAR("probe"), gs::Value());
  c.Set(GS_VAR("fadingAtSave"), gs::Value());
#define BIND(fn, offset, var) c.Bind(GS_VAR(var), fn);
  SYSTEM_METHODS(BIND)
#undef BIND
}

}  // namespace

// The virtual hooks are read here, after construction, so a derived fixture's overrides take
// effect. A fixture with its own SetUp calls this one first, since it needs the running game.
void DialogTest::SetUp() {
  gameharness::GameSetup setup;
  setup.recordDraws = RecordsDraws();
  setup.gpu = Gpu();
  setup.roomColour = RoomColour();
  setup.testObjects = {{"test_dialog_system"}};
  setup.testCode = {
      NativeCode_Event("csl_Object_test_dialog_system_Create_0", SystemCreate),
  };
#define ENTRY(fn, offset, var) setup.testCode.push_back(NativeCode_Script(SYS_ANON(offset), fn));
  SYSTEM_METHODS(ENTRY)
#undef ENTRY
  if (!game.Start(setup)) {
    // Only a device asked for by name may be missing; with the default one, a failed start fails
    // the test.
    if (!setup.gpu.empty()) GTEST_SKIP() << "no " << setup.gpu << " device: " << game.Error();
    FAIL() << game.Error();
  }
  system = game.Create(game.TestObject(0), 0, 0);
  game.Builtin("variable_global_set", {"System", system});
}

int32_t DialogTest::MakeDialog(int32_t object, double depth, double area) {
  // Set before the creation because the next-stage dialog fixes its offer then; a later change
  // does not reach it.
  game.Builtin("variable_global_set", {"AreaSelectedIndex", area});
  return game.Create(object, 0, 0, depth);
}

bool DialogTest::InPhase(int32_t dialog, const char* phase) {
  const gameharness::Value now = game.Get(dialog, "phase_func");
  if (now.IsUndefined()) return false;
  // A phase is stored as a copy of the method value: the same method object.
  const gameharness::Value method = game.Get(dialog, phase);
  // The null check keeps two values that hold no object from comparing equal.
  return RValue_GetObject(&now.Raw()) != nullptr && RValue_GetObject(&now.Raw()) == RValue_GetObject(&method.Raw());
}

void DialogTest::SetDisplayWidth(int width) {
  auto* window = dynamic_cast<WindowNull*>(Window_GetBackend());
  ASSERT_NE(window, nullptr);
  // Multiplying before dividing keeps the height close for widths that are not multiples of 16:
  // 1599 gives 899, 1920 gives 1080.
  window->SetDisplays({DisplayInfo{0, 0, width, width * 9 / 16, 60}}, 0);
  // The size the display built-ins answer is the one taken when the device
  // was made; set it as a display change would.
  GR_Display_SetSize(width, width * 9 / 16);
}

void DialogTest::PressAt(int x, int y) {
  game.MouseMove(x, y);
  game.Frames(1);
  game.MouseDown(1);
  game.Frames(1);
  // No frame follows the release, so a query made right after this call still sees the press. Run
  // a frame before pressing again.
  game.MouseUp(1);
}

}  // namespace dialogstest

// The dialogs' test fixture (Dialogs_Fixture.h).
#include "game/Dialogs_Fixture.h"

#include "library/GameScript.h"

namespace dialogstest {
namespace {

#define SYS_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_test_dialog_system_Create_0"

GS_SCRIPT(PlaySe, SYS_ANON(10)) {
  c.Set(GS_VAR("sounds"), c.Get(GS_VAR("sounds")) + 1);
  return gs::Value();
}
GS_SCRIPT(GetClearState, SYS_ANON(20)) { return c.Get(GS_VAR("clear")).At(a[0]); }

GS_EVENT(SystemCreate, "csl_Object_test_dialog_system_Create_0") {
  c.Set(GS_VAR("sounds"), 0);
  c.Set(GS_VAR("clear"), c.Array({-1, -1, -1, -1}));
  c.Bind(GS_VAR("play_se"), PlaySe);
  c.Bind(GS_VAR("get_clear_state"), GetClearState);
}

}  // namespace

void DialogTest::SetUp() {
  gameharness::GameSetup setup;
  setup.recordDraws = RecordsDraws();
  setup.testObjects = {{"test_dialog_system"}};
  setup.testCode = {
      NativeCode_Event("csl_Object_test_dialog_system_Create_0", SystemCreate),
      NativeCode_Script(SYS_ANON(10), PlaySe),
      NativeCode_Script(SYS_ANON(20), GetClearState),
  };
  ASSERT_TRUE(game.Start(setup)) << game.Error();
  system = game.Create(game.TestObject(0), 0, 0);
  game.Builtin("variable_global_set", {"System", system});
}

int32_t DialogTest::MakeDialog(int32_t object, double depth, double area) {
  game.Builtin("variable_global_set", {"AreaSelectedIndex", area});
  return game.Create(object, 0, 0, depth);
}

bool DialogTest::InPhase(int32_t dialog, const char* phase) {
  const gameharness::Value now = game.Get(dialog, "phase_func");
  if (now.IsUndefined()) return false;
  return game.Builtin("method_get_index", {now}).Real() ==
         game.Builtin("method_get_index", {game.Get(dialog, phase)}).Real();
}

void DialogTest::PressAt(int x, int y) {
  game.MouseMove(x, y);
  game.Frames(1);
  game.MouseDown(1);
  game.Frames(1);
  game.MouseUp(1);
}

}  // namespace dialogstest

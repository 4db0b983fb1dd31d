// The scenes' test stand-in for the system singleton.
#include "game/ScenesFixture.h"

#include "library/GameScript.h"

namespace scenestest {
namespace {

// Registers one test object whose Create event zeroes a set of counters, then binds scripts to the
// names the scenes call. Each recording script updates those same variables, so a test can read
// afterwards what was played, stopped or saved. The query scripts answer with constants or from
// the array Create fills. ScenesSetup hands the event and every script to the harness under the
// names the macro builds.
#define SYS_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_test_scenes_system_Create_0"

// Two calls leave sounds at 2 and lastSound holding only the second call's argument. The addition
// reads the old value, so Create's zero has to be there first.
GS_SCRIPT(PlaySe, SYS_ANON(10)) {
  c.Set(GS_VAR("sounds"), c.Get(GS_VAR("sounds")) + gs::Value(1));
  c.Set(GS_VAR("lastSound"), a[0]);
  return gs::Value();
}
GS_SCRIPT(PlayBgm, SYS_ANON(20)) {
  c.Set(GS_VAR("bgmPlays"), c.Get(GS_VAR("bgmPlays")) + gs::Value(1));
  c.Set(GS_VAR("bgm"), a[0]);
  return gs::Value();
}
GS_SCRIPT(StopBgm, SYS_ANON(30)) {
  c.Set(GS_VAR("bgmStops"), c.Get(GS_VAR("bgmStops")) + gs::Value(1));
  return gs::Value();
}
GS_SCRIPT(GetClearState, SYS_ANON(40)) {
  return c.Get(GS_VAR("clearStates")).At(a[0]);
}
// What the option dialog reads and writes: fixed settings, changes ignored,
// saves counted.
GS_SCRIPT(GetVolume, SYS_ANON(50)) {
  return gs::Value(0.8);
}
GS_SCRIPT(GetZero, SYS_ANON(60)) {
  return gs::Value(0);
}
GS_SCRIPT(Ignore, SYS_ANON(70)) {
  return gs::Value();
}
GS_SCRIPT(SaveData, SYS_ANON(80)) {
  c.Set(GS_VAR("saves"), c.Get(GS_VAR("saves")) + gs::Value(1));
  return gs::Value();
}
GS_EVENT(SystemCreate, "csl_Object_test_scenes_system_Create_0") {
  c.Set(GS_VAR("sounds"), 0);
  c.Set(GS_VAR("lastSound"), gs::Value());
  c.Set(GS_VAR("bgmPlays"), 0);
  c.Set(GS_VAR("bgmStops"), 0);
  c.Set(GS_VAR("bgm"), gs::Value());
  // get_clear_state indexes this array with its argument: 0 to 3 each give -1 until a test stores
  // something else.
  c.Set(GS_VAR("clearStates"), c.Array({-1, -1, -1, -1}));
  c.Bind(GS_VAR("play_se"), PlaySe);
  c.Bind(GS_VAR("play_bgm"), PlayBgm);
  c.Bind(GS_VAR("stop_bgm"), StopBgm);
  c.Bind(GS_VAR("get_clear_state"), GetClearState);
  c.Set(GS_VAR("saves"), 0);
  for (gs::VarSite* v : {&GS_VAR("get_volume_master"), &GS_VAR("get_volume_bgm"), &GS_VAR("get_volume_se")}) {
    c.Bind(*v, GetVolume);
  }
  for (gs::VarSite* v : {&GS_VAR("get_screen_mode"), &GS_VAR("get_screen_resolution")}) c.Bind(*v, GetZero);
  // With the setters bound to Ignore, get_volume_bgm still returns 0.8 after set_volume_bgm.
  for (gs::VarSite* v : {&GS_VAR("set_volume_master"), &GS_VAR("set_volume_bgm"), &GS_VAR("set_volume_se"),
                         &GS_VAR("set_screen_mode"), &GS_VAR("set_screen_resolution"),
                         &GS_VAR("change_volume_bgm")}) {
    c.Bind(*v, Ignore);
  }
  c.Bind(GS_VAR("save_data"), SaveData);
}


}  // namespace

gameharness::GameSetup ScenesSetup(bool recordDraws) {
  gameharness::GameSetup setup;
  setup.recordDraws = recordDraws;
  setup.extraRooms = 5;
  setup.testObjects = {{"test_scenes_system"}};
  // Each offset here must pair with the same function as in its GS_SCRIPT line; a new script needs
  // an unused offset and its own entry.
  setup.testCode = {
      NativeCode_Event("csl_Object_test_scenes_system_Create_0", SystemCreate),
      NativeCode_Script(SYS_ANON(10), PlaySe),
      NativeCode_Script(SYS_ANON(20), PlayBgm),
      NativeCode_Script(SYS_ANON(30), StopBgm),
      NativeCode_Script(SYS_ANON(40), GetClearState),
      NativeCode_Script(SYS_ANON(50), GetVolume),
      NativeCode_Script(SYS_ANON(60), GetZero),
      NativeCode_Script(SYS_ANON(70), Ignore),
      NativeCode_Script(SYS_ANON(80), SaveData),
  };
  return setup;
}

}  // namespace scenestest

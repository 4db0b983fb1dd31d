// The scenes' test stand-in for the system singleton.
#include "game/ScenesFixture.h"

#include <string_view>

#include "GameCode.h"
#include "library/GameScript.h"

namespace scenestest {
namespace {

#define SYS_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_test_scenes_system_Create_0"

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
GS_EVENT(SystemCreate, "csl_Object_test_scenes_system_Create_0") {
  c.Set(GS_VAR("sounds"), 0);
  c.Set(GS_VAR("lastSound"), gs::Value());
  c.Set(GS_VAR("bgmPlays"), 0);
  c.Set(GS_VAR("bgmStops"), 0);
  c.Set(GS_VAR("bgm"), gs::Value());
  c.Set(GS_VAR("clearStates"), c.Array({-1, -1, -1, -1}));
  c.Bind(GS_VAR("play_se"), PlaySe);
  c.Bind(GS_VAR("play_bgm"), PlayBgm);
  c.Bind(GS_VAR("stop_bgm"), StopBgm);
  c.Bind(GS_VAR("get_clear_state"), GetClearState);
}

// Until the dialogs are in the game: the help dialog opens with `start` and
// stays open until a test ends it (`phase_func` undefined again); the option
// dialog counts its openings and closings; the option dialog's button kind
// fades in and out in 16 steps and starts hidden.
#define HELP_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_modal_help_Create_0"
#define OPTION_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_modal_option_Create_0"
GS_SCRIPT(HelpStart, HELP_ANON(10)) {
  c.Set(GS_VAR("phase_func"), 1);
  return gs::Value();
}
GS_SCRIPT(HelpIsEnded, HELP_ANON(20)) {
  return c.Call(GS_FN("is_undefined"), c.Get(GS_VAR("phase_func")));
}
GS_EVENT(HelpCreate, "csl_Object_modal_help_Create_0") {
  c.Set(GS_VAR("phase_func"), gs::Value());
  c.Bind(GS_VAR("start"), HelpStart);
  c.Bind(GS_VAR("is_ended"), HelpIsEnded);
}
GS_SCRIPT(OptionEnable, OPTION_ANON(10)) {
  c.Set(GS_VAR("openings"), c.Get(GS_VAR("openings")) + gs::Value(1));
  return gs::Value();
}
GS_SCRIPT(OptionDisable, OPTION_ANON(20)) {
  c.Set(GS_VAR("closings"), c.Get(GS_VAR("closings")) + gs::Value(1));
  return gs::Value();
}
GS_EVENT(OptionCreate, "csl_Object_modal_option_Create_0") {
  c.Set(GS_VAR("openings"), 0);
  c.Set(GS_VAR("closings"), 0);
  c.Bind(GS_VAR("enable_option"), OptionEnable);
  c.Bind(GS_VAR("disable_option"), OptionDisable);
}
GS_EVENT(OptionBtnCreate, "csl_Object_o_option_btn_Create_0") {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 16, 8);
  c.CallMethod(GS_VAR("setup_fadeout"), 16, 8);
  c.CallMethod(GS_VAR("disable"));
}
GS_EVENT(OptionBtnStep, "csl_Object_o_option_btn_Step_0") {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

bool GameHas(const char* name) {
  const NativeCodeTable& table = Game_CodeTable();
  for (uint32_t i = 0; i < table.count; ++i) {
    if (std::string_view(table.entries[i].name) == name) return true;
  }
  return false;
}

}  // namespace

gameharness::GameSetup ScenesSetup(bool recordDraws) {
  gameharness::GameSetup setup;
  setup.recordDraws = recordDraws;
  setup.extraRooms = 5;
  setup.testObjects = {{"test_scenes_system"}};
  setup.testCode = {
      NativeCode_Event("csl_Object_test_scenes_system_Create_0", SystemCreate),
      NativeCode_Script(SYS_ANON(10), PlaySe),
      NativeCode_Script(SYS_ANON(20), PlayBgm),
      NativeCode_Script(SYS_ANON(30), StopBgm),
      NativeCode_Script(SYS_ANON(40), GetClearState),
  };
  if (!GameHas("csl_Object_modal_help_Create_0")) {
    setup.testCode.insert(setup.testCode.end(), {
        NativeCode_Event("csl_Object_modal_help_Create_0", HelpCreate),
        NativeCode_Script(HELP_ANON(10), HelpStart),
        NativeCode_Script(HELP_ANON(20), HelpIsEnded),
        NativeCode_Event("csl_Object_modal_option_Create_0", OptionCreate),
        NativeCode_Script(OPTION_ANON(10), OptionEnable),
        NativeCode_Script(OPTION_ANON(20), OptionDisable),
    });
  }
  if (!GameHas("csl_Object_o_option_btn_Create_0")) {
    setup.testCode.insert(setup.testCode.end(), {
        NativeCode_Event("csl_Object_o_option_btn_Create_0", OptionBtnCreate),
        NativeCode_Event("csl_Object_o_option_btn_Step_0", OptionBtnStep),
    });
  }
  return setup;
}

}  // namespace scenestest

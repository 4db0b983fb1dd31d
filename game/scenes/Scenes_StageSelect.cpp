// scn_stageselect: the stage select. Its Create builds the screen and
// switches to the stage-select music; its Step calls the phase held in
// `phase_func`. The screen fades in from black, then the menu waits for a
// click: the first area of either heroine (0 or 2) is written to
// `AreaSelectedIndex` and the screen fades to the game room; help and
// option open their dialogs; the back button fades to the title. The
// second areas (1 and 3) are shown but never polled: they are reached from
// the game's next-stage choice only.
//
// A phase stored in `phase_func` first runs in the next step.
#include "GameResources.h"
#include "scenes/Scenes_Script.h"

namespace scn_stageselect {
namespace {

// A state machine whose states are methods bound to the instance: Step calls whichever one
// `phase_func` holds, and the methods replace it through Next. A setup phase runs for one step,
// starting fades or a dialog, and hands over to a process phase that polls until it has ended.
// Main is the resting state that help and option return to, while the other two exits close the
// front fader and leave the room. Create has to bind the methods before it can store the first
// phase.
constexpr char kCreate[] = "csl_Object_scn_stageselect_Create_0";
constexpr char kStep[] = "csl_Object_scn_stageselect_Step_0";

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_scn_stageselect_Create_0"
#define UI_NAME_CONSTANT(fn, offset, var) constexpr char fn##_Name[] = UI_ANON(offset);
// One list feeds three expansions: the name constants, the bindings in Create and the entry table
// at the end. The offset is part of the script's name and the string is the variable the method is
// bound to, so a method added here is named, bound and listed together.
#define STAGESELECT_METHODS(X)                                      \
  X(DisableButton, 212, "disable_button")                           \
  X(EnableButton, 370, "enable_button")                             \
  X(SetupFadeout, 527, "setup_fadeout")                             \
  X(SetupFadein, 628, "phase_setup_fadein")                         \
  X(ProccessFadein, 769, "phase_proccess_fadein")                   \
  X(Main, 1043, "phase_main")                                       \
  X(SetupToMainGame, 1516, "phase_setup_tomaingame")                \
  X(ProccessToMainGame, 1660, "phase_proccess_tomaingame")          \
  X(SetupOption, 1808, "phase_setup_option")                        \
  X(ProccessOption, 2040, "phase_proccess_option")                  \
  X(SetupCloseOption, 2203, "phase_setup_close_option")             \
  X(SetupHelp, 2440, "phase_setup_help")                            \
  X(ProccessHelp, 2557, "phase_proccess_help")                      \
  X(SetupBackToTitle, 2695, "phase_setup_backtotitle")              \
  X(ProccessBackToTitle, 2840, "phase_proccess_backtotitle")
STAGESELECT_METHODS(UI_NAME_CONSTANT)
#undef UI_NAME_CONSTANT
#undef UI_ANON

using scenes::Next;
using scenes::On;

void EachButton(const gs::Ctx& c, gs::VarSite& method) {
  const gs::Value count = c.Call(GS_FN("array_length"), c.Get(GS_VAR("btn")));
  // The length is read once before the loop, so the called method must not shorten `btn`.
  for (gs::Value i = 0; i < count; i += 1) c.Get(GS_VAR("btn")).At(i).CallMethod(c, method);
}
// `i` is the position in Create's button table: 0 and 1 are the ren areas, 2 and 3 the kotone
// areas, 4 help, 5 option and 6 the title.
bool Clicked(const gs::Ctx& c, int i) {
  return c.Get(GS_VAR("btn")).At(i).CallMethod(c, GS_VAR("is_click")).Truth();
}

GS_SCRIPT(DisableButton, DisableButton_Name) {
  // Only updating is switched off, which is separate from drawing: the area pictures and lower
  // buttons stay visible but stop reacting to the pointer.
  EachButton(c, GS_VAR("disable_update"));
  return gs::Value();
}
GS_SCRIPT(EnableButton, EnableButton_Name) {
  EachButton(c, GS_VAR("enable_update"));
  return gs::Value();
}
// The front fader covers the screen again.
GS_SCRIPT(SetupFadeout, SetupFadeout_Name) {
  On(c, GS_VAR("fillFront"), GS_VAR("fadein_start"));
  // The fader was disabled when the opening fade ended, so starting the fade alone is not enough.
  On(c, GS_VAR("fillFront"), GS_VAR("enable"));
  return gs::Value();
}

GS_SCRIPT(SetupFadein, SetupFadein_Name) {
  // Both faders must be started here, because the next phase waits for both to end.
  On(c, GS_VAR("fillBack"), GS_VAR("fadeout_start"));
  On(c, GS_VAR("fillFront"), GS_VAR("fadeout_start"));
  Next(c, GS_VAR("phase_proccess_fadein"));
  return gs::Value();
}
GS_SCRIPT(ProccessFadein, ProccessFadein_Name) {
  if (!On(c, GS_VAR("fillBack"), GS_VAR("is_ended_fadeout")).Truth()) return gs::Value();
  if (!On(c, GS_VAR("fillFront"), GS_VAR("is_ended_fadeout")).Truth()) return gs::Value();
  On(c, GS_VAR("fillBack"), GS_VAR("disable"));
  On(c, GS_VAR("fillFront"), GS_VAR("disable"));
  // The buttons have been held since the end of Create; they are released only when the screen is
  // clear, just before Main begins to poll them.
  c.CallMethod(GS_VAR("enable_button"));
  Next(c, GS_VAR("phase_main"));
  return gs::Value();
}

// The first click that answers decides; the later buttons are not asked.
GS_SCRIPT(Main, Main_Name) {
  if (Clicked(c, 0)) {
    // The area is stored before the fade begins, so it is already set when the game room is
    // entered.
    c.SetGlobal(GS_VAR("AreaSelectedIndex"), 0);
    Next(c, GS_VAR("phase_setup_tomaingame"));
  } else if (Clicked(c, 2)) {
    c.SetGlobal(GS_VAR("AreaSelectedIndex"), 2);
    Next(c, GS_VAR("phase_setup_tomaingame"));
  } else if (Clicked(c, 4)) {
    Next(c, GS_VAR("phase_setup_help"));
  } else if (Clicked(c, 5)) {
    Next(c, GS_VAR("phase_setup_option"));
  } else if (Clicked(c, 6)) {
    Next(c, GS_VAR("phase_setup_backtotitle"));
  }
  return gs::Value();
}

GS_SCRIPT(SetupToMainGame, SetupToMainGame_Name) {
  c.CallMethod(GS_VAR("setup_fadeout"));
  // Main is no longer the running phase, so a further click cannot change the choice while the
  // fader closes; this also stops the hover effects.
  c.CallMethod(GS_VAR("disable_button"));
  Next(c, GS_VAR("phase_proccess_tomaingame"));
  return gs::Value();
}
GS_SCRIPT(ProccessToMainGame, ProccessToMainGame_Name) {
  // Asked in every step until the front fader has closed, so the room changes behind a covered
  // screen.
  if (On(c, GS_VAR("fillFront"), GS_VAR("is_ended_fadein")).Truth()) c.Call(GS_FN("room_goto"), kRoom_r_game);
  return gs::Value();
}

GS_SCRIPT(SetupOption, SetupOption_Name) {
  scenes::OpenOption(c);
  c.CallMethod(GS_VAR("disable_button"));
  Next(c, GS_VAR("phase_proccess_option"));
  return gs::Value();
}
GS_SCRIPT(ProccessOption, ProccessOption_Name) {
  if (On(c, GS_VAR("btnCloseOption"), GS_VAR("is_click")).Truth()) Next(c, GS_VAR("phase_setup_close_option"));
  return gs::Value();
}
GS_SCRIPT(SetupCloseOption, SetupCloseOption_Name) {
  scenes::CloseOption(c);
  // Undoes the disabling done when the dialog opened. The close button's fade-out is not waited
  // for: Main polls again from the next step.
  c.CallMethod(GS_VAR("enable_button"));
  Next(c, GS_VAR("phase_main"));
  return gs::Value();
}

// The buttons keep updating under the help dialog; only their clicks wait.
GS_SCRIPT(SetupHelp, SetupHelp_Name) {
  On(c, GS_VAR("help"), GS_VAR("start"));
  Next(c, GS_VAR("phase_proccess_help"));
  return gs::Value();
}
GS_SCRIPT(ProccessHelp, ProccessHelp_Name) {
  // No enabling is needed on the way back, since opening help never disabled the buttons.
  if (On(c, GS_VAR("help"), GS_VAR("is_ended")).Truth()) Next(c, GS_VAR("phase_main"));
  return gs::Value();
}

GS_SCRIPT(SetupBackToTitle, SetupBackToTitle_Name) {
  c.CallMethod(GS_VAR("setup_fadeout"));
  c.CallMethod(GS_VAR("disable_button"));
  Next(c, GS_VAR("phase_proccess_backtotitle"));
  return gs::Value();
}
GS_SCRIPT(ProccessBackToTitle, ProccessBackToTitle_Name) {
  if (On(c, GS_VAR("fillFront"), GS_VAR("is_ended_fadein")).Truth()) c.Call(GS_FN("room_goto"), kRoom_r_title);
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  c.Set(GS_VAR("bg"), gs::Value());
  c.Set(GS_VAR("fillBack"), gs::Value());
  c.Set(GS_VAR("fillFront"), gs::Value());
  c.Set(GS_VAR("btn"), c.Array({}));
  c.Set(GS_VAR("option"), gs::Value());
  c.Set(GS_VAR("front"), gs::Value());
  c.Set(GS_VAR("phase_func"), gs::Value());
// Binding comes before the objects are made and before the first use: Next below reads
// `phase_setup_fadein`, and `disable_button` is called at the end of Create.
#define BIND(fn, offset, var) c.Bind(GS_VAR(var), fn);
  STAGESELECT_METHODS(BIND)
#undef BIND
  c.Set(GS_VAR("bg"), c.CreateDepth(0, 0, -900, kObj_ui_stagselect_bg_circle));
  c.Set(GS_VAR("fillBack"), c.CreateDepth(0, 0, -950, kObj_fill_stageselect_back));
  // The two faders split the screen by depth: the back one at -950 covers only the background at
  // -900, while this one at -9000 also covers the front picture and the buttons. The dialogs at
  // -10000 lie in front of both.
  c.Set(GS_VAR("fillFront"), c.CreateDepth(0, 0, -9000, kObj_fill_stageselect_front));
  c.Set(GS_VAR("front"), c.CreateDepth(0, 0, -1000, kObj_ui_stageselect_front));
  On(c, GS_VAR("front"), GS_VAR("enable"));
  struct Button {
    int32_t object, x, y, depth;
  } const buttons[] = {
      {kObj_btn_stageselect_ren1, 19, 91, -5000},     {kObj_btn_stageselect_ren2, 282, 91, -5000},
      {kObj_btn_stageselect_kotone1, 588, 91, -5000}, {kObj_btn_stageselect_kotone2, 849, 91, -5000},
      {kObj_btn_stageselect_help, 638, 696, -6000},   {kObj_btn_stageselect_option, 895, 696, -6000},
      {kObj_btn_stageselect_title, 1151, 696, -6000},
  };
  // The count must match the table, and the order of its rows is what Main's click indices rely
  // on.
  for (int i = 0; i < 7; ++i) {
    const Button& b = buttons[i];
    c.SetAt(GS_VAR("btn"), i, c.CreateDepth(b.x, b.y, b.depth, b.object));
  }
  c.Set(GS_VAR("help"), c.CreateDepth(0, 0, -10000, kObj_modal_help));
  Next(c, GS_VAR("phase_setup_fadein"));
  c.Set(GS_VAR("option"), c.CreateDepth(0, 0, -10000, kObj_modal_option));
  // At -10300 the close button lies in front of the option dialog at -10000.
  c.Set(GS_VAR("btnCloseOption"), c.CreateDepth(917, 629, -10300, kObj_btn_stageselect_close_option));
  // This walks `btn`, so it must come after the loop that fills it.
  c.CallMethod(GS_VAR("disable_button"));
  scenes::RestartBgm(c, kSnd_bgm_stageselect);
}

GS_EVENT(Step, kStep) {
  // The method is fetched before it runs, so a phase that calls Next still finishes its own step.
  c.CallValue(c.Get(GS_VAR("phase_func")));
}

}  // namespace
}  // namespace scn_stageselect

GameCodeList Scenes_StageSelectCode() {
  using namespace scn_stageselect;
#define ENTRY(fn, offset, var) NativeCode_Script(fn##_Name, fn),
  // The table is static, so its entries outlive the call; the names must be the same constants the
  // functions were defined with.
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             STAGESELECT_METHODS(ENTRY)};
#undef ENTRY
  return GameCode_List(kEntries);
}

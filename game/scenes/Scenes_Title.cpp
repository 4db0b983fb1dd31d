// scn_title: the title screen. Its Create builds the screen and restarts
// the title music; its Step calls the phase held in `phase_func`. The
// opening clears the fader, fades in Kotone's picture, then Ren's, then the
// logo, then brings the five menu buttons in every 10 steps; a left press
// during the opening finishes it at once. The menu (`phase_main`) polls the
// buttons: game start fades to black and goes to the stage select, help and
// option open their dialogs and come back, exit fades to black, waits and
// ends the game. The gallery entry has no action; its two phases are kept
// but nothing enters them.
//
// A phase stored in `phase_func` first runs in the next step.
#include "GameResources.h"
#include "scenes/Scenes_Script.h"

namespace scn_title {
namespace {

constexpr char kCreate[] = "csl_Object_scn_title_Create_0";
constexpr char kStep[] = "csl_Object_scn_title_Step_0";

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_scn_title_Create_0"
#define UI_NAME_CONSTANT(fn, offset, var) constexpr char fn##_Name[] = UI_ANON(offset);
#define TITLE_METHODS(X)                                            \
  X(IsInputSkip, 905, "_is_input_skip_perfome_phase")               \
  X(SetupFadein, 1121, "phase_setup_fadein")                        \
  X(ProccessFadein, 1290, "phase_proccess_fadein")                  \
  X(SetupBgKotone, 1516, "phase_setup_bg_kotone")                   \
  X(ProccessBgKotone, 1727, "phase_proccess_bg_kotone")             \
  X(SetupBgRen, 1934, "phase_setup_bg_ren")                         \
  X(ProccessBgRen, 2133, "phase_proccess_bg_ren")                   \
  X(SetupLogo, 2331, "phase_setup_logo")                            \
  X(ProccessLogo, 2560, "phase_proccess_logo")                      \
  X(SetupBtn, 2783, "phase_setup_btn")                              \
  X(SetupSkip, 3207, "phase_setup_skip_perfome")                    \
  X(Main, 4012, "phase_main")                                       \
  X(SetupGameStart, 4167, "phase_setup_game_start")                 \
  X(ProccessGameStart, 4355, "phase_proccess_game_start")           \
  X(SetupGallery, 4530, "phase_setup_gallery")                      \
  X(ProccessGallery, 4738, "phase_proccess_gallery")                \
  X(SetupHelp, 4912, "phase_setup_help")                            \
  X(ProccessHelp, 5030, "phase_proccess_help")                      \
  X(SetupOption, 5168, "phase_setup_option")                        \
  X(ProccessOption, 5412, "phase_proccess_option")                  \
  X(SetupCloseOption, 5575, "phase_setup_close_option")             \
  X(SetupExitGame, 5803, "phase_setup_exit_game")                   \
  X(ProccessExitGame, 6011, "phase_proccess_exit_game")             \
  X(ClickGameStart, 6310, "click_game_start")                       \
  X(ClickHelp, 6529, "click_help")                                  \
  X(ClickGallery, 6733, "click_gallery")                            \
  X(ClickOption, 6789, "click_option")                              \
  X(ClickExitGame, 7001, "click_exit_game")
TITLE_METHODS(UI_NAME_CONSTANT)
#undef UI_NAME_CONSTANT
#undef UI_ANON

using scenes::Next;
using scenes::On;

gs::Value OnButton(const gs::Ctx& c, const gs::Value& i, gs::VarSite& method) {
  return c.Get(GS_VAR("btn")).At(i).CallMethod(c, method);
}
bool Skipped(const gs::Ctx& c) {
  return c.CallMethod(GS_VAR("_is_input_skip_perfome_phase")).Truth();
}
// Fade-in, then enable (a picture; the fader when leaving).
void FadeInShow(const gs::Ctx& c, gs::VarSite& member) {
  On(c, member, GS_VAR("fadein_start"));
  On(c, member, GS_VAR("enable"));
}

// ---------------------------------------------------------------------------
// Opening

GS_SCRIPT(IsInputSkip, IsInputSkip_Name) {
  if (!c.Call(GS_FN("mouse_check_button_pressed"), 1).Truth()) return gs::Value(false);
  Next(c, GS_VAR("phase_setup_skip_perfome"));
  return gs::Value(true);
}

GS_SCRIPT(SetupFadein, SetupFadein_Name) {
  if (Skipped(c)) return gs::Value();
  On(c, GS_VAR("fillScreen"), GS_VAR("fadeout_start"));
  Next(c, GS_VAR("phase_proccess_fadein"));
  return gs::Value();
}
GS_SCRIPT(ProccessFadein, ProccessFadein_Name) {
  if (Skipped(c)) return gs::Value();
  if (On(c, GS_VAR("fillScreen"), GS_VAR("is_ended_fadeout")).Truth()) {
    On(c, GS_VAR("fillScreen"), GS_VAR("disable"));
    Next(c, GS_VAR("phase_setup_bg_kotone"));
  }
  return gs::Value();
}
GS_SCRIPT(SetupBgKotone, SetupBgKotone_Name) {
  if (Skipped(c)) return gs::Value();
  FadeInShow(c, GS_VAR("bg_kotone"));
  Next(c, GS_VAR("phase_proccess_bg_kotone"));
  return gs::Value();
}
GS_SCRIPT(ProccessBgKotone, ProccessBgKotone_Name) {
  if (Skipped(c)) return gs::Value();
  if (On(c, GS_VAR("bg_kotone"), GS_VAR("is_ended_fadein")).Truth()) Next(c, GS_VAR("phase_setup_bg_ren"));
  return gs::Value();
}
GS_SCRIPT(SetupBgRen, SetupBgRen_Name) {
  if (Skipped(c)) return gs::Value();
  FadeInShow(c, GS_VAR("bg_ren"));
  Next(c, GS_VAR("phase_proccess_bg_ren"));
  return gs::Value();
}
GS_SCRIPT(ProccessBgRen, ProccessBgRen_Name) {
  if (Skipped(c)) return gs::Value();
  if (On(c, GS_VAR("bg_ren"), GS_VAR("is_ended_fadein")).Truth()) Next(c, GS_VAR("phase_setup_logo"));
  return gs::Value();
}
GS_SCRIPT(SetupLogo, SetupLogo_Name) {
  if (Skipped(c)) return gs::Value();
  On(c, GS_VAR("logo"), GS_VAR("fadein_start"));
  On(c, GS_VAR("logo"), GS_VAR("scale_change_start"));
  On(c, GS_VAR("logo"), GS_VAR("enable"));
  Next(c, GS_VAR("phase_proccess_logo"));
  return gs::Value();
}
GS_SCRIPT(ProccessLogo, ProccessLogo_Name) {
  if (Skipped(c)) return gs::Value();
  if (On(c, GS_VAR("logo"), GS_VAR("is_ended_fadein")).Truth() &&
      On(c, GS_VAR("logo"), GS_VAR("is_ended_scale")).Truth()) {
    Next(c, GS_VAR("phase_setup_btn"));
  }
  return gs::Value();
}
// The cascade: a button every 10 calls, in `btn` order; the call that
// starts the last one hands over to the menu.
GS_SCRIPT(SetupBtn, SetupBtn_Name) {
  if (Skipped(c)) return gs::Value();
  c.Set(GS_VAR("nextFadeInFrame"), c.Get(GS_VAR("nextFadeInFrame")) - gs::Value(1));
  if (c.Get(GS_VAR("nextFadeInFrame")) > gs::Value(0)) return gs::Value();
  c.Set(GS_VAR("nextFadeInFrame"), 10);
  const gs::Value i = c.Get(GS_VAR("btnFadeInIndex"));
  OnButton(c, i, GS_VAR("fadein_start"));
  OnButton(c, i, GS_VAR("start_slidein"));
  OnButton(c, i, GS_VAR("enable"));
  c.Set(GS_VAR("btnFadeInIndex"), c.Get(GS_VAR("btnFadeInIndex")) + gs::Value(1));
  if (c.Get(GS_VAR("btnFadeInIndex")) == c.Call(GS_FN("array_length"), c.Get(GS_VAR("btn")))) {
    Next(c, GS_VAR("phase_main"));
  }
  return gs::Value();
}
// Starts every animation of the opening and moves it to its end; each
// object shows its final look from its next update on.
GS_SCRIPT(SetupSkip, SetupSkip_Name) {
  On(c, GS_VAR("fillScreen"), GS_VAR("fadeout_ended"));
  On(c, GS_VAR("fillScreen"), GS_VAR("disable"));
  FadeInShow(c, GS_VAR("bg_kotone"));
  FadeInShow(c, GS_VAR("bg_ren"));
  On(c, GS_VAR("logo"), GS_VAR("fadein_start"));
  On(c, GS_VAR("logo"), GS_VAR("scale_change_start"));
  On(c, GS_VAR("logo"), GS_VAR("enable"));
  On(c, GS_VAR("bg_kotone"), GS_VAR("fadein_last"));
  On(c, GS_VAR("bg_ren"), GS_VAR("fadein_last"));
  On(c, GS_VAR("logo"), GS_VAR("fadein_last"));
  On(c, GS_VAR("logo"), GS_VAR("scale_change_last"));
  const gs::Value count = c.Call(GS_FN("array_length"), c.Get(GS_VAR("btn")));
  for (gs::Value i = 0; i < count; i += 1) {
    OnButton(c, i, GS_VAR("fadein_start"));
    OnButton(c, i, GS_VAR("start_slidein"));
    OnButton(c, i, GS_VAR("enable"));
    OnButton(c, i, GS_VAR("fadein_last"));
    OnButton(c, i, GS_VAR("slidein_last"));
  }
  Next(c, GS_VAR("phase_main"));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Menu and its actions

// All five every step: should two fire, the later one's phase stands.
GS_SCRIPT(Main, Main_Name) {
  c.CallMethod(GS_VAR("click_game_start"));
  c.CallMethod(GS_VAR("click_help"));
  c.CallMethod(GS_VAR("click_gallery"));
  c.CallMethod(GS_VAR("click_option"));
  c.CallMethod(GS_VAR("click_exit_game"));
  return gs::Value();
}

// The button's own click already played the click sound; the menu plays it
// a second time, as the game always has.
void Click(const gs::Ctx& c, int i, gs::VarSite& phase) {
  if (!OnButton(c, i, GS_VAR("is_click")).Truth()) return;
  Next(c, phase);
  c.Global(GS_VAR("System")).CallMethod(c, GS_VAR("play_se"), kSnd_click);
}
GS_SCRIPT(ClickGameStart, ClickGameStart_Name) {
  Click(c, 0, GS_VAR("phase_setup_game_start"));
  return gs::Value();
}
GS_SCRIPT(ClickHelp, ClickHelp_Name) {
  Click(c, 1, GS_VAR("phase_setup_help"));
  return gs::Value();
}
GS_SCRIPT(ClickGallery, ClickGallery_Name) {
  return gs::Value();
}
GS_SCRIPT(ClickOption, ClickOption_Name) {
  Click(c, 3, GS_VAR("phase_setup_option"));
  return gs::Value();
}
GS_SCRIPT(ClickExitGame, ClickExitGame_Name) {
  Click(c, 4, GS_VAR("phase_setup_exit_game"));
  return gs::Value();
}

GS_SCRIPT(SetupGameStart, SetupGameStart_Name) {
  FadeInShow(c, GS_VAR("fillScreen"));
  Next(c, GS_VAR("phase_proccess_game_start"));
  return gs::Value();
}
GS_SCRIPT(ProccessGameStart, ProccessGameStart_Name) {
  if (On(c, GS_VAR("fillScreen"), GS_VAR("is_ended_fadein")).Truth()) {
    c.Call(GS_FN("room_goto"), kRoom_r_stageselect);
  }
  return gs::Value();
}

// Never entered: no click leads here and `r_gallery` is never set.
GS_SCRIPT(SetupGallery, SetupGallery_Name) {
  On(c, GS_VAR("fillScreen"), GS_VAR("fadein_reset"));
  FadeInShow(c, GS_VAR("fillScreen"));
  Next(c, GS_VAR("phase_proccess_gallery"));
  return gs::Value();
}
GS_SCRIPT(ProccessGallery, ProccessGallery_Name) {
  if (On(c, GS_VAR("fillScreen"), GS_VAR("is_ended_fadein")).Truth()) {
    c.Call(GS_FN("room_goto"), c.Get(GS_VAR("r_gallery")));
  }
  return gs::Value();
}

GS_SCRIPT(SetupHelp, SetupHelp_Name) {
  On(c, GS_VAR("help"), GS_VAR("start"));
  Next(c, GS_VAR("phase_proccess_help"));
  return gs::Value();
}
GS_SCRIPT(ProccessHelp, ProccessHelp_Name) {
  if (On(c, GS_VAR("help"), GS_VAR("is_ended")).Truth()) Next(c, GS_VAR("phase_main"));
  return gs::Value();
}

GS_SCRIPT(SetupOption, SetupOption_Name) {
  scenes::OpenOption(c);
  Next(c, GS_VAR("phase_proccess_option"));
  return gs::Value();
}
GS_SCRIPT(ProccessOption, ProccessOption_Name) {
  if (On(c, GS_VAR("btnCloseOption"), GS_VAR("is_click")).Truth()) Next(c, GS_VAR("phase_setup_close_option"));
  return gs::Value();
}
// The menu is live again at once; the dialog and the button fade out by
// themselves.
GS_SCRIPT(SetupCloseOption, SetupCloseOption_Name) {
  scenes::CloseOption(c);
  Next(c, GS_VAR("phase_main"));
  return gs::Value();
}

GS_SCRIPT(SetupExitGame, SetupExitGame_Name) {
  FadeInShow(c, GS_VAR("fillScreen"));
  c.Set(GS_VAR("wait_frame"), c.Get(GS_VAR("WAIT_EXITGAME")));
  Next(c, GS_VAR("phase_proccess_exit_game"));
  return gs::Value();
}
// Black for WAIT_EXITGAME steps after the fade, then the end.
GS_SCRIPT(ProccessExitGame, ProccessExitGame_Name) {
  if (!On(c, GS_VAR("fillScreen"), GS_VAR("is_ended_fadein")).Truth()) return gs::Value();
  if (c.Get(GS_VAR("wait_frame")) > gs::Value(0)) {
    c.Set(GS_VAR("wait_frame"), c.Get(GS_VAR("wait_frame")) - gs::Value(1));
  } else {
    c.Call(GS_FN("game_end"));
  }
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Events

GS_EVENT(Create, kCreate) {
  c.Set(GS_VAR("WAIT_EXITGAME"), 30);
  for (gs::VarSite* member : {&GS_VAR("bg"), &GS_VAR("fillScreen"), &GS_VAR("bg_ren"), &GS_VAR("bg_kotone"),
                              &GS_VAR("logo")}) {
    c.Set(*member, gs::Value());
  }
  c.Set(GS_VAR("btn"), c.Array({}));
  for (gs::VarSite* member : {&GS_VAR("option"), &GS_VAR("help"), &GS_VAR("btnFadeInIndex"),
                              &GS_VAR("nextFadeInFrame"), &GS_VAR("wait_frame"), &GS_VAR("phase_func")}) {
    c.Set(*member, gs::Value());
  }
#define BIND(fn, offset, var) c.Bind(GS_VAR(var), fn);
  TITLE_METHODS(BIND)
#undef BIND
  c.Set(GS_VAR("bg"), c.CreateDepth(0, 0, -1000, kObj_o_title_bg));
  c.Set(GS_VAR("fillScreen"), c.CreateDepth(0, 0, -7000, kObj_o_title_fill_screen));
  c.Set(GS_VAR("bg_ren"), c.CreateDepth(640, 360, -1010, kObj_o_title_bg_ren));
  c.Set(GS_VAR("bg_kotone"), c.CreateDepth(640, 360, -1011, kObj_o_title_bg_kotone));
  c.Set(GS_VAR("logo"), c.CreateDepth(640, 172, -1020, kObj_o_title_logo));
  struct Button {
    int32_t object, y;
  } const buttons[] = {{kObj_o_title_btn_game_start, 381}, {kObj_o_title_btn_help, 445},
                       {kObj_o_title_btn_gallery, 508},    {kObj_o_title_btn_option, 572},
                       {kObj_o_title_btn_exit_game, 636}};
  for (int i = 0; i < 5; ++i) {
    c.SetAt(GS_VAR("btn"), i, c.CreateDepth(640, buttons[i].y, -1020, buttons[i].object));
  }
  c.Set(GS_VAR("option"), c.CreateDepth(0, 0, -7100, kObj_modal_option));
  c.Set(GS_VAR("help"), c.CreateDepth(0, 0, -10000, kObj_modal_help));
  c.Set(GS_VAR("btnCloseOption"), c.CreateDepth(917, 629, -7400, kObj_o_title_btn_close_option));
  c.Set(GS_VAR("btnFadeInIndex"), 0);
  c.Set(GS_VAR("nextFadeInFrame"), 10);
  c.Set(GS_VAR("wait_frame"), 0);
  Next(c, GS_VAR("phase_setup_fadein"));
  scenes::RestartBgm(c, kSnd_bgm_title);
}

GS_EVENT(Step, kStep) {
  c.CallValue(c.Get(GS_VAR("phase_func")));
}

}  // namespace
}  // namespace scn_title

GameCodeList Scenes_TitleCode() {
  using namespace scn_title;
#define ENTRY(fn, offset, var) NativeCode_Script(fn##_Name, fn),
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             TITLE_METHODS(ENTRY)};
#undef ENTRY
  return GameCode_List(kEntries);
}

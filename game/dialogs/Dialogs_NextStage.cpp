// modal_next_stage: after both stages of an area are cleared, the offer of
// the next area (left: the other heroine's first area; centre and right: the
// second areas, shown but never asked about), a button to look at the
// uncovered illustration and one back to the title, in front of a dimmer and
// with the window picture drawn over the buttons.
//
// The offer is read from AreaSelectedIndex when the dialog is created. For an
// area other than 0 or 2 there is no row of area buttons: the phases skip
// those parts and their queries answer false, so such a dialog still opens,
// closes and offers its two lower buttons.
#include "GameResources.h"
#include "dialogs/Dialogs.h"

namespace dialogs_next_stage {
namespace {

#define DLG_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_modal_next_stage_Create_0"
#define NEXT_METHODS(X)                                         \
  X(EnableNextstage, 252, "enable_nextstage")                   \
  X(DisableNextstage, 378, "disable_nextstage")                 \
  X(IsDisableNextstage, 466, "is_disable_nextstage")            \
  X(IsClickLeft, 552, "is_click_left")                          \
  X(IsClickCenter, 626, "is_click_center")                      \
  X(IsClickRight, 702, "is_click_right")                        \
  X(IsClickScreenIllust, 785, "is_click_screen_illust")         \
  X(IsClickReturnTitle, 869, "is_click_return_title")           \
  X(GetNextIndexLeft, 953, "get_next_index_left")               \
  X(GetNextIndexCenter, 1020, "get_next_index_center")          \
  X(GetNextIndexRight, 1088, "get_next_index_right")            \
  X(PhaseSetupFadein, 1150, "phase_setup_fadein")               \
  X(PhaseProccessFadein, 1758, "phase_proccess_fadein")         \
  X(PhaseMain, 2400, "phase_main")                              \
  X(PhaseSetupFadeout, 2436, "phase_setup_fadeout")             \
  X(PhaseProccessFadeout, 2902, "phase_proccess_fadeout")
NEXT_METHODS(DLG_NAME_CONSTANT)
#undef DLG_ANON

constexpr char kCreate[] = "csl_Object_modal_next_stage_Create_0";
constexpr char kStep[] = "csl_Object_modal_next_stage_Step_0";

constexpr int32_t kAreaButtons = 3;  // _btn[0..2]; _btn[3] and _btn[4] are the lower buttons

// The row of area buttons was made: next_index holds the offer.
bool HasAreaRow(const gs::Ctx& c) {
  return c.Call(GS_FN("array_length"), c.Get(GS_VAR("next_index"))) > gs::Value(0);
}

// The dimmer, the window and the buttons that exist, in order.
dialogs::Parts PresentParts(const gs::Ctx& c) {
  dialogs::Parts parts{c.Get(GS_VAR("_fillScreen")), c.Get(GS_VAR("_window"))};
  const bool row = HasAreaRow(c);
  const gs::Value buttons = c.Get(GS_VAR("_btn"));
  const int32_t n = c.Call(GS_FN("array_length"), buttons).Int();
  for (int32_t i = row ? 0 : kAreaButtons; i < n; ++i) parts.push_back(buttons.At(i));
  return parts;
}

gs::Value ClickOfAreaButton(const gs::Ctx& c, int32_t i) {
  if (!HasAreaRow(c)) return gs::Value(false);
  return dialogs::IsClick(c, c.Get(GS_VAR("_btn")).At(i));
}

GS_SCRIPT(EnableNextstage, EnableNextstage_Name) {
  c.CallMethod(GS_VAR("enable"));
  dialogs::MoveTo(c, GS_VAR("phase_setup_fadein"));
  return gs::Value();
}
GS_SCRIPT(DisableNextstage, DisableNextstage_Name) {
  dialogs::MoveTo(c, GS_VAR("phase_setup_fadeout"));
  return gs::Value();
}
GS_SCRIPT(IsDisableNextstage, IsDisableNextstage_Name) {
  return c.Call(GS_FN("is_undefined"), c.Get(GS_VAR("phase_func")));
}
GS_SCRIPT(IsClickLeft, IsClickLeft_Name) { return ClickOfAreaButton(c, 0); }
GS_SCRIPT(IsClickCenter, IsClickCenter_Name) { return ClickOfAreaButton(c, 1); }
GS_SCRIPT(IsClickRight, IsClickRight_Name) { return ClickOfAreaButton(c, 2); }
GS_SCRIPT(IsClickScreenIllust, IsClickScreenIllust_Name) {
  return dialogs::IsClick(c, c.Get(GS_VAR("_btn")).At(3));
}
GS_SCRIPT(IsClickReturnTitle, IsClickReturnTitle_Name) {
  return dialogs::IsClick(c, c.Get(GS_VAR("_btn")).At(4));
}
GS_SCRIPT(GetNextIndexLeft, GetNextIndexLeft_Name) { return c.Get(GS_VAR("next_index")).At(0); }
GS_SCRIPT(GetNextIndexCenter, GetNextIndexCenter_Name) { return c.Get(GS_VAR("next_index")).At(1); }
GS_SCRIPT(GetNextIndexRight, GetNextIndexRight_Name) { return c.Get(GS_VAR("next_index")).At(2); }

GS_SCRIPT(PhaseSetupFadein, PhaseSetupFadein_Name) {
  dialogs::SetupFadein(c, PresentParts(c));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_fadein"));
  return gs::Value();
}
GS_SCRIPT(PhaseProccessFadein, PhaseProccessFadein_Name) {
  if (dialogs::FadeinEnded(c, PresentParts(c))) dialogs::MoveTo(c, GS_VAR("phase_main"));
  return gs::Value();
}
GS_SCRIPT(PhaseMain, PhaseMain_Name) { return gs::Value(); }
GS_SCRIPT(PhaseSetupFadeout, PhaseSetupFadeout_Name) {
  dialogs::SetupFadeout(c, PresentParts(c));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_fadeout"));
  return gs::Value();
}
GS_SCRIPT(PhaseProccessFadeout, PhaseProccessFadeout_Name) {
  const dialogs::Parts parts = PresentParts(c);
  if (!dialogs::FadeoutEnded(c, parts)) return gs::Value();
  dialogs::DisableAll(c, parts);
  c.CallMethod(GS_VAR("disable"));
  c.Set(GS_VAR("phase_func"), gs::Value());
  return gs::Value();
}

// The offer for each area just played that has one.
struct Offer {
  int32_t area;
  int32_t buttons[kAreaButtons];
  int32_t next[kAreaButtons];
};
constexpr Offer kOffers[] = {
    {0, {kObj_btn_game_next_kotone1, kObj_btn_game_next_ren2, kObj_btn_game_next_kotone2}, {2, 1, 3}},
    {2, {kObj_btn_game_next_ren1, kObj_btn_game_next_ren2, kObj_btn_game_next_kotone2}, {0, 1, 3}},
};

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("FADE_IN_FRAME"), 10);
  c.Set(GS_VAR("FADE_OUT_FRAME"), 10);
  c.Set(GS_VAR("_fillScreen"), gs::Value());
  c.Set(GS_VAR("_window"), gs::Value());
  c.Set(GS_VAR("_btn"), c.Array({}));
  c.Set(GS_VAR("phase_func"), gs::Value());
  c.Set(GS_VAR("next_index"), c.Array({}));
  NEXT_METHODS(DLG_BIND)

  const gs::Value depth = c.Get(GS_VAR("depth"));
  c.Set(GS_VAR("_fillScreen"), c.CreateDepth(0, 0, depth, kObj_o_pause_fill_screen));
  c.Set(GS_VAR("_window"), c.CreateDepth(40, -1, depth - 3, kObj_ui_game_next_window));

  const gs::Value spacing(310), y(180);
  const gs::Value x0(127);
  const gs::Value x1 = x0 + spacing;
  const gs::Value x2 = x1 + spacing;
  const gs::Value xs[kAreaButtons] = {x0, x1, x2};
  const gs::Value area = c.Global(GS_VAR("AreaSelectedIndex"));
  for (const Offer& offer : kOffers) {
    if (area != gs::Value(offer.area)) continue;
    for (int32_t i = 0; i < kAreaButtons; ++i) {
      c.SetAt(GS_VAR("_btn"), i, c.CreateDepth(xs[i], y, depth - 2, offer.buttons[i]));
    }
    for (int32_t i = 0; i < kAreaButtons; ++i) c.SetAt(GS_VAR("next_index"), i, offer.next[i]);
    break;
  }
  c.SetAt(GS_VAR("_btn"), 3, c.CreateDepth(804, 639, depth - 2, kObj_btn_screen_illust));
  c.SetAt(GS_VAR("_btn"), 4, c.CreateDepth(1067, 639, depth - 2, kObj_btn_return_title));

  const gs::Value strength(0.4);
  const gs::Value fill = c.Get(GS_VAR("_fillScreen"));
  fill.CallMethod(c, GS_VAR("setup_fadein"), strength, c.Get(GS_VAR("FADE_IN_FRAME")), 0);
  fill.CallMethod(c, GS_VAR("setup_fadeout"), strength, c.Get(GS_VAR("FADE_OUT_FRAME")), 0);
  const gs::Value window = c.Get(GS_VAR("_window"));
  window.CallMethod(c, GS_VAR("setup_fadein"), c.Get(GS_VAR("FADE_IN_FRAME")), 15);
  window.CallMethod(c, GS_VAR("setup_fadeout"), c.Get(GS_VAR("FADE_OUT_FRAME")), 16);

  c.CallMethod(GS_VAR("disable"));
}

GS_EVENT(Step, kStep) { dialogs::RunPhase(c); }

}  // namespace
}  // namespace dialogs_next_stage

GameCodeList Dialogs_NextStageCode() {
  using namespace dialogs_next_stage;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create), NEXT_METHODS(DLG_CODE_ENTRY) NativeCode_Event(kStep, Step),
  };
  return GameCode_List(kEntries);
}

// modal_help: four help pages shown one at a time over a dimmer, with a
// previous-page arrow, a next-page arrow, a close button and a row of four
// page dots. The owner opens it with `start` and polls `is_ended`; the
// dialog closes itself when its close button is clicked. It runs no parent
// Create, has no switches of its own and draws nothing itself: its Step runs
// whenever a phase is set, refreshing the dots first.
//
// Sections: page control; the phases; the events.
#include "GameResources.h"
#include "dialogs/Dialogs.h"

namespace dialogs_help {
namespace {

#define DLG_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_modal_help_Create_0"
#define HELP_METHODS(X)                                                     \
  X(Start, 160, "start")                                                    \
  X(IsEnded, 230, "is_ended")                                               \
  X(FadeinIndicator, 306, "fadein_indicator")                               \
  X(EnableIndicator, 492, "enable_indicator")                               \
  X(DisableIndicator, 640, "disable_indicator")                             \
  X(DisableButton, 790, "disable_button")                                   \
  X(DisableFrame, 922, "disable_frame")                                     \
  X(GetNextSelectedFrameIndex, 1104, "_get_next_selected_frame_index")      \
  X(GetPrevSelectedFrameIndex, 1290, "_get_prev_selected_frame_index")      \
  X(UpdateIndicator, 1478, "_update_indicator")                             \
  X(PhaseSetupEnter, 1742, "phase_setup_enter")                             \
  X(PhaseProccessEnter, 2696, "phase_proccess_enter")                       \
  X(PhaseInputMain, 3004, "phase_input_main")                               \
  X(PhaseSetupExit, 3720, "phase_setup_exit")                               \
  X(PhaseProccessExit, 4380, "phase_proccess_exit")
HELP_METHODS(DLG_NAME_CONSTANT)
#undef DLG_ANON

constexpr char kCreate[] = "csl_Object_modal_help_Create_0";
constexpr char kStep[] = "csl_Object_modal_help_Step_0";

// The phases address the children with fixed counts.
constexpr int32_t kButtons = 3;  // previous, next, close
constexpr int32_t kPages = 4;

// `method` on every element of the array in `member`, the length read once.
void Each(const gs::Ctx& c, gs::VarSite& member, gs::VarSite& method) {
  const gs::Value list = c.Get(member);
  const int32_t n = c.Call(GS_FN("array_length"), list).Int();
  for (int32_t i = 0; i < n; ++i) list.At(i).CallMethod(c, method);
}
gs::Value Element(const gs::Ctx& c, gs::VarSite& member, int32_t i) { return c.Get(member).At(i); }

// ---------------------------------------------------------------------------
// Page control

GS_SCRIPT(Start, Start_Name) {
  dialogs::MoveTo(c, GS_VAR("phase_setup_enter"));
  return gs::Value();
}
GS_SCRIPT(IsEnded, IsEnded_Name) { return c.Call(GS_FN("is_undefined"), c.Get(GS_VAR("phase_func"))); }
GS_SCRIPT(FadeinIndicator, FadeinIndicator_Name) {
  const gs::Value dots = c.Get(GS_VAR("_indicator"));
  const int32_t n = c.Call(GS_FN("array_length"), dots).Int();
  for (int32_t i = 0; i < n; ++i) {
    dots.At(i).CallMethod(c, GS_VAR("fadein_reset"));
    dots.At(i).CallMethod(c, GS_VAR("fadein_start"));
  }
  return gs::Value();
}
GS_SCRIPT(EnableIndicator, EnableIndicator_Name) {
  Each(c, GS_VAR("_indicator"), GS_VAR("enable"));
  return gs::Value();
}
GS_SCRIPT(DisableIndicator, DisableIndicator_Name) {
  Each(c, GS_VAR("_indicator"), GS_VAR("disable"));
  return gs::Value();
}
GS_SCRIPT(DisableButton, DisableButton_Name) {
  Each(c, GS_VAR("_btn"), GS_VAR("disable"));
  return gs::Value();
}
GS_SCRIPT(DisableFrame, DisableFrame_Name) {
  const gs::Value pages = c.Get(GS_VAR("_frame"));
  const int32_t n = c.Call(GS_FN("array_length"), pages).Int();
  for (int32_t i = 0; i < n; ++i) {
    pages.At(i).CallMethod(c, GS_VAR("disable"));
    pages.At(i).CallMethod(c, GS_VAR("disable_gui"));
  }
  return gs::Value();
}
// The page after the one shown, wrapping to the first.
GS_SCRIPT(GetNextSelectedFrameIndex, GetNextSelectedFrameIndex_Name) {
  const gs::Value n = c.Call(GS_FN("array_length"), c.Get(GS_VAR("_frame")));
  gs::Value i = c.Get(GS_VAR("_selectedFrameIndex")) + gs::Value(1);
  if (i == n) i = gs::Value(0);
  return i;
}
// The page before the one shown, wrapping to the last.
GS_SCRIPT(GetPrevSelectedFrameIndex, GetPrevSelectedFrameIndex_Name) {
  const gs::Value last = c.Call(GS_FN("array_length"), c.Get(GS_VAR("_frame"))) - gs::Value(1);
  gs::Value i = c.Get(GS_VAR("_selectedFrameIndex")) - gs::Value(1);
  if (i < gs::Value(0)) i = last;
  return i;
}
GS_SCRIPT(UpdateIndicator, UpdateIndicator_Name) {
  const gs::Value dots = c.Get(GS_VAR("_indicator"));
  const int32_t n = c.Call(GS_FN("array_length"), dots).Int();
  const gs::Value selected = c.Get(GS_VAR("_selectedFrameIndex"));
  for (int32_t i = 0; i < n; ++i) {
    dots.At(i).CallMethod(c, gs::Value(i) == selected ? GS_VAR("select") : GS_VAR("deselect"));
  }
  return gs::Value();
}

// ---------------------------------------------------------------------------
// The phases

// fadein_reset, fadein_start, enable (or the fade-out pair and enable) on a part.
void FadeAndEnable(const gs::Ctx& c, const gs::Value& part, gs::VarSite& reset, gs::VarSite& start) {
  part.CallMethod(c, reset);
  part.CallMethod(c, start);
  part.CallMethod(c, GS_VAR("enable"));
}

// Page 0 shown, the others parked; everything fades in from its start.
GS_SCRIPT(PhaseSetupEnter, PhaseSetupEnter_Name) {
  c.Set(GS_VAR("_selectedFrameIndex"), 0);
  const gs::Value first = Element(c, GS_VAR("_frame"), 0);
  first.CallMethod(c, GS_VAR("select"));
  first.CallMethod(c, GS_VAR("enable"));
  first.CallMethod(c, GS_VAR("enable_gui"));
  for (int32_t i = 1; i < kPages; ++i) {
    const gs::Value page = Element(c, GS_VAR("_frame"), i);
    page.CallMethod(c, GS_VAR("deselect"));
    page.CallMethod(c, GS_VAR("disable"));
    page.CallMethod(c, GS_VAR("disable_gui"));
  }
  for (int32_t i = 0; i < kPages; ++i) {
    FadeAndEnable(c, Element(c, GS_VAR("_frame"), i), GS_VAR("fadein_reset"), GS_VAR("fadein_start"));
  }
  const gs::Value fill = c.Get(GS_VAR("_fillScreen"));
  fill.CallMethod(c, GS_VAR("fadein_reset"));
  fill.CallMethod(c, GS_VAR("fadein_start"));
  c.CallMethod(GS_VAR("enable_indicator"));
  c.CallMethod(GS_VAR("fadein_indicator"));
  for (int32_t i = 0; i < kButtons; ++i) {
    FadeAndEnable(c, Element(c, GS_VAR("_btn"), i), GS_VAR("fadein_reset"), GS_VAR("fadein_start"));
  }
  dialogs::MoveTo(c, GS_VAR("phase_proccess_enter"));
  return gs::Value();
}

// Waits for the dimmer and the three buttons; the pages and dots are not
// waited for.
GS_SCRIPT(PhaseProccessEnter, PhaseProccessEnter_Name) {
  if (!c.Get(GS_VAR("_fillScreen")).CallMethod(c, GS_VAR("is_ended_fadein")).Truth()) return gs::Value();
  for (int32_t i = 0; i < kButtons; ++i) {
    if (!Element(c, GS_VAR("_btn"), i).CallMethod(c, GS_VAR("is_ended_fadein")).Truth()) return gs::Value();
  }
  dialogs::MoveTo(c, GS_VAR("phase_input_main"));
  return gs::Value();
}

// One page turn: the shown page leaves by `out`, the new one comes by `in`.
void TurnPage(const gs::Ctx& c, gs::VarSite& newIndex, gs::VarSite& out, gs::VarSite& in) {
  const gs::Value current = c.Get(GS_VAR("_selectedFrameIndex"));
  const gs::Value next = c.CallMethod(newIndex);
  c.Get(GS_VAR("_frame")).At(current).CallMethod(c, out);
  c.Get(GS_VAR("_frame")).At(next).CallMethod(c, in);
  c.Set(GS_VAR("_selectedFrameIndex"), next);
}

// At most one button acts (and sounds) per step: each is asked only when
// the ones before it answered false.
GS_SCRIPT(PhaseInputMain, PhaseInputMain_Name) {
  if (Element(c, GS_VAR("_btn"), 0).CallMethod(c, GS_VAR("is_click")).Truth()) {
    TurnPage(c, GS_VAR("_get_prev_selected_frame_index"), GS_VAR("slideout_to_left"), GS_VAR("slidein_at_right"));
  } else if (Element(c, GS_VAR("_btn"), 1).CallMethod(c, GS_VAR("is_click")).Truth()) {
    TurnPage(c, GS_VAR("_get_next_selected_frame_index"), GS_VAR("slideout_to_right"), GS_VAR("slidein_at_left"));
  } else if (Element(c, GS_VAR("_btn"), 2).CallMethod(c, GS_VAR("is_click")).Truth()) {
    dialogs::MoveTo(c, GS_VAR("phase_setup_exit"));
  }
  return gs::Value();
}

GS_SCRIPT(PhaseSetupExit, PhaseSetupExit_Name) {
  const gs::Value fill = c.Get(GS_VAR("_fillScreen"));
  fill.CallMethod(c, GS_VAR("fadeout_reset"));
  fill.CallMethod(c, GS_VAR("fadeout_start"));
  for (int32_t i = 0; i < kButtons; ++i) {
    FadeAndEnable(c, Element(c, GS_VAR("_btn"), i), GS_VAR("fadeout_reset"), GS_VAR("fadeout_start"));
  }
  for (int32_t i = 0; i < kPages; ++i) {
    FadeAndEnable(c, Element(c, GS_VAR("_indicator"), i), GS_VAR("fadeout_reset"), GS_VAR("fadeout_start"));
  }
  for (int32_t i = 0; i < kPages; ++i) {
    FadeAndEnable(c, Element(c, GS_VAR("_frame"), i), GS_VAR("fadeout_reset"), GS_VAR("fadeout_start"));
  }
  dialogs::MoveTo(c, GS_VAR("phase_proccess_exit"));
  return gs::Value();
}

// The pages are hidden where they are once the dimmer has faded out; the
// dots and buttons once the buttons have too. The dimmer stays on, clear.
GS_SCRIPT(PhaseProccessExit, PhaseProccessExit_Name) {
  if (!c.Get(GS_VAR("_fillScreen")).CallMethod(c, GS_VAR("is_ended_fadeout")).Truth()) return gs::Value();
  c.CallMethod(GS_VAR("disable_frame"));
  for (int32_t i = 0; i < kButtons; ++i) {
    if (!Element(c, GS_VAR("_btn"), i).CallMethod(c, GS_VAR("is_ended_fadeout")).Truth()) return gs::Value();
  }
  for (int32_t i = 0; i < kPages; ++i) Element(c, GS_VAR("_indicator"), i).CallMethod(c, GS_VAR("disable"));
  for (int32_t i = 0; i < kButtons; ++i) Element(c, GS_VAR("_btn"), i).CallMethod(c, GS_VAR("disable"));
  c.Set(GS_VAR("phase_func"), gs::Value());
  return gs::Value();
}

// ---------------------------------------------------------------------------
// The events

GS_EVENT(Create, kCreate) {
  c.Set(GS_VAR("_btn"), c.Array({}));
  c.Set(GS_VAR("_frame"), c.Array({}));
  c.Set(GS_VAR("_indicator"), c.Array({}));
  c.Set(GS_VAR("_fillScreen"), gs::Value());
  c.Set(GS_VAR("_selectedFrameIndex"), 0);
  c.Set(GS_VAR("phase_func"), gs::Value());
  HELP_METHODS(DLG_BIND)

  const gs::Value d = c.Get(GS_VAR("depth"));
  const gs::Value one(1), two(2), three(3);
  c.SetAt(GS_VAR("_btn"), 0, c.CreateDepth(83, 356, d - two, kObj_btn_gallery_arrow_left));
  c.SetAt(GS_VAR("_btn"), 1, c.CreateDepth(1197, 356, d - two, kObj_btn_gallery_arrow_right));
  c.SetAt(GS_VAR("_btn"), 2, c.CreateDepth(1152, 696, d - two, kObj_btn_back));
  const int32_t pages[kPages] = {kObj_ui_help_frame_1, kObj_ui_help_frame_2, kObj_ui_help_frame_3,
                                 kObj_ui_help_frame_4};
  for (int32_t i = 0; i < kPages; ++i) c.SetAt(GS_VAR("_frame"), i, c.CreateDepth(640, 360, d - one, pages[i]));
  // One row of dots, 71 apart.
  for (int32_t i = 0; i < kPages; ++i) {
    c.SetAt(GS_VAR("_indicator"), i, c.CreateDepth(534 + 71 * i, 685, d - three, kObj_ui_gallery_indicator));
  }
  c.Set(GS_VAR("_fillScreen"), c.CreateDepth(0, 0, -9100, kObj_ui_gallery_prof_fill_screen));
  c.CallMethod(GS_VAR("disable_button"));
  c.CallMethod(GS_VAR("disable_indicator"));
}

GS_EVENT(Step, kStep) {
  if (c.CallMethod(GS_VAR("is_ended")).Truth()) return;
  c.CallMethod(GS_VAR("_update_indicator"));
  c.CallMethod(GS_VAR("phase_func"));
}

}  // namespace
}  // namespace dialogs_help

GameCodeList Dialogs_HelpCode() {
  using namespace dialogs_help;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create), HELP_METHODS(DLG_CODE_ENTRY) NativeCode_Event(kStep, Step),
  };
  return GameCode_List(kEntries);
}

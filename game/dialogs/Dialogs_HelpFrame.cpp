// ui_help_frame: one page of the help dialog. The dialog gives it short
// orders (be the shown page, park, slide in from a side, slide out to a
// side); the page carries an order out over its next updating steps with
// the phase held in `phase_func`. Slides run x through 30 values of an
// in-out exponential curve between the centre and one room width to either
// side. A page also keeps a list of its own buttons (`_btn`) and one picture
// view per button (`_image`), shown and enabled with the page; the game
// leaves both lists empty.
//
// A page updated before its first order has no phase: its Step skips the
// call (where a bare call would stop the game with "argument is not a
// method") and still runs its fades.
//
// Sections: orders and queries; the phases; the events.
#include "dialogs/Dialogs.h"
#include "ui/UI_Kit.h"

namespace dialogs_help_frame {
namespace {

#define DLG_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_help_frame_Create_0"
// One table drives three expansions: the name constants below, the binding in Create and the
// entries of the code list. A new row therefore needs a GS_SCRIPT body of the same name, and its
// quoted name is what the phases and the dialog look up.
#define FRAME_METHODS(X)                                                     \
  X(Select, 718, "select")                                                   \
  X(Deselect, 781, "deselect")                                               \
  X(SlideinAtLeft, 854, "slidein_at_left")                                   \
  X(SlideinAtRight, 968, "slidein_at_right")                                 \
  X(SlideoutToLeft, 1084, "slideout_to_left")                                \
  X(SlideoutToRight, 1201, "slideout_to_right")                              \
  X(EnableGuiDraw, 1319, "enable_gui_draw")                                  \
  X(EnableGui, 1474, "enable_gui")                                           \
  X(DisableGui, 1598, "disable_gui")                                         \
  X(IsWaitInput, 1725, "is_wait_input")                                      \
  X(ButtonSetup, 1906, "_button_setup")                                      \
  X(PhaseSetupMain, 2060, "phase_setup_main")                                \
  X(PhaseProccessMain, 2194, "phase_proccess_main")                          \
  X(PhaseSetupOutscreen, 2456, "phase_setup_outscreen")                      \
  X(PhaseProccessOutscreen, 2598, "phase_proccess_outscreen")                \
  X(PhaseSetupSlideinAtLeft, 2647, "phase_setup_slidein_at_left")            \
  X(PhaseProccessSlideinAtLeft, 2813, "phase_proccess_slidein_at_left")      \
  X(PhaseSetupSlideinAtRight, 3023, "phase_setup_slidein_at_right")          \
  X(PhaseProccessSlideinAtRight, 3195, "phase_proccess_slidein_at_right")    \
  X(PhaseSetupSlideoutToLeft, 3405, "phase_setup_slideout_to_left")          \
  X(PhaseProccessSlideoutToLeft, 3575, "phase_proccess_slideout_to_left")    \
  X(PhaseSetupSlideoutToRight, 3791, "phase_setup_slideout_to_right")        \
  X(PhaseProccessSlideoutToRight, 3964, "phase_proccess_slideout_to_right")  \
  X(PhaseSetupScreenImage, 4179, "phase_setup_screen_image")                 \
  X(PhaseProccessScreenImage, 4306, "phase_proccess_screen_image")           \
  X(IsScreenCg, 4422, "is_screen_cg")
// Has to stand above the GS_SCRIPT bodies, which take their names from these constants, and above
// the #undef, since the rows' names are built with DLG_ANON.
FRAME_METHODS(DLG_NAME_CONSTANT)
#undef DLG_ANON

constexpr char kCreate[] = "csl_Object_ui_help_frame_Create_0";
constexpr char kStep[] = "csl_Object_ui_help_frame_Step_0";
constexpr char kDraw[] = "csl_Object_ui_help_frame_Draw_0";

// `method` on every entry of the page's own buttons, the length read once.
void EachButton(const gs::Ctx& c, gs::VarSite& method, const gs::Value& arg = gs::Value(), bool withArg = false) {
  const gs::Value buttons = c.Get(GS_VAR("_btn"));
  const int32_t n = c.Call(GS_FN("array_length"), buttons).Int();
  for (int32_t i = 0; i < n; ++i) {
    // The flag, not the value of `arg`, decides the form of the call, so a method meant to take
    // nothing is not handed an undefined argument.
    if (withArg) {
      buttons.At(i).CallMethod(c, method, arg);
    } else {
      buttons.At(i).CallMethod(c, method);
    }
  }
}

// A phase is recognised by comparing the held method with the one bound under its name. Before the
// first order phase_func is undefined and matches none of them.
bool PhaseIs(const gs::Ctx& c, gs::VarSite& phase) { return c.Get(GS_VAR("phase_func")) == c.Get(phase); }

// ---------------------------------------------------------------------------
// Orders and queries

GS_SCRIPT(Select, Select_Name) {
  // The page is not switched on here. Step does nothing while is_update is false, so the caller
  // enables a page that is off; the help dialog does so for page 0 when it opens.
  dialogs::MoveTo(c, GS_VAR("phase_setup_main"));
  return gs::Value();
}
GS_SCRIPT(Deselect, Deselect_Name) {
  // Parking waits for an updating step too. On opening, the help dialog disables pages 1 to 3
  // after this order but enables them again with their fade, and that lets the parking phase run.
  dialogs::MoveTo(c, GS_VAR("phase_setup_outscreen"));
  return gs::Value();
}
// A slide order: the slide's first phase, the page on, its buttons shown
// but inert.
void SlideOrder(const gs::Ctx& c, gs::VarSite& setup) {
  // Replaces whatever phase is held, even a slide under way. The help dialog does not wait for
  // slides, so a quick second click sends a page that is still coming in back to the centre, from
  // where it slides out.
  dialogs::MoveTo(c, setup);
  c.CallMethod(GS_VAR("enable"));
  c.CallMethod(GS_VAR("enable_gui_draw"));
}
GS_SCRIPT(SlideinAtLeft, SlideinAtLeft_Name) {
  SlideOrder(c, GS_VAR("phase_setup_slidein_at_left"));
  return gs::Value();
}
GS_SCRIPT(SlideinAtRight, SlideinAtRight_Name) {
  SlideOrder(c, GS_VAR("phase_setup_slidein_at_right"));
  return gs::Value();
}
GS_SCRIPT(SlideoutToLeft, SlideoutToLeft_Name) {
  SlideOrder(c, GS_VAR("phase_setup_slideout_to_left"));
  return gs::Value();
}
GS_SCRIPT(SlideoutToRight, SlideoutToRight_Name) {
  SlideOrder(c, GS_VAR("phase_setup_slideout_to_right"));
  return gs::Value();
}
GS_SCRIPT(EnableGuiDraw, EnableGuiDraw_Name) {
  const gs::Value buttons = c.Get(GS_VAR("_btn"));
  const int32_t n = c.Call(GS_FN("array_length"), buttons).Int();
  for (int32_t i = 0; i < n; ++i) {
    // Drawing on and updating off lasts until the slide is over: phase_setup_main then calls
    // enable_gui, or phase_setup_outscreen calls disable_gui.
    buttons.At(i).CallMethod(c, GS_VAR("enable_draw"));
    buttons.At(i).CallMethod(c, GS_VAR("disable_update"));
  }
  return gs::Value();
}
GS_SCRIPT(EnableGui, EnableGui_Name) {
  EachButton(c, GS_VAR("enable"));
  return gs::Value();
}
GS_SCRIPT(DisableGui, DisableGui_Name) {
  EachButton(c, GS_VAR("disable"));
  return gs::Value();
}
GS_SCRIPT(IsWaitInput, IsWaitInput_Name) {
  // False only in the two main phases. It is true during slides, while parked, while a picture
  // view is open and before the first order.
  return gs::Value(!(PhaseIs(c, GS_VAR("phase_setup_main")) || PhaseIs(c, GS_VAR("phase_proccess_main"))));
}
GS_SCRIPT(ButtonSetup, ButtonSetup_Name) {
  // Walks `_btn` as it is at the time of the call, so a button added afterwards does not get this
  // page's id.
  EachButton(c, GS_VAR("set_parent"), c.Get(GS_VAR("id")), true);
  return gs::Value();
}
GS_SCRIPT(IsScreenCg, IsScreenCg_Name) {
  return gs::Value(PhaseIs(c, GS_VAR("phase_setup_screen_image")) || PhaseIs(c, GS_VAR("phase_proccess_screen_image")));
}

// ---------------------------------------------------------------------------
// The phases

GS_SCRIPT(PhaseSetupMain, PhaseSetupMain_Name) {
  // Reached from a plain select, from the end of a slide-in and from a closed picture view, so it
  // sets position and buttons afresh without relying on what came before.
  c.Set(GS_VAR("x"), c.Get(GS_VAR("SCREEN_CENTER")));
  c.CallMethod(GS_VAR("enable"));
  c.CallMethod(GS_VAR("enable_gui"));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_main"));
  return gs::Value();
}
// The first button clicked ends the scan; an unlocked one opens its view.
GS_SCRIPT(PhaseProccessMain, PhaseProccessMain_Name) {
  const gs::Value buttons = c.Get(GS_VAR("_btn"));
  const int32_t n = c.Call(GS_FN("array_length"), buttons).Int();
  for (int32_t i = 0; i < n; ++i) {
    const gs::Value button = buttons.At(i);
    if (!button.CallMethod(c, GS_VAR("is_click")).Truth()) continue;
    if (button.Get(GS_VAR("_isUnlock")).Truth()) {
      // The button's index is also the index of its view: button 2 opens `_image[2]`. The two
      // lists must keep the same order.
      c.Set(GS_VAR("_screenCGIndex"), i);
      dialogs::MoveTo(c, GS_VAR("phase_setup_screen_image"));
    }
    // A locked button ends the scan as well, so a later button cannot act in the same step.
    break;
  }
  return gs::Value();
}
GS_SCRIPT(PhaseSetupOutscreen, PhaseSetupOutscreen_Name) {
  // Parked on the left whichever side it left by. In a room 1280 wide, a page that slid out to
  // 1920 jumps to -640; its next slide-in sets x again before moving.
  c.Set(GS_VAR("x"), c.Get(GS_VAR("OUT_SCREEN_LEFT")));
  c.CallMethod(GS_VAR("disable"));
  c.CallMethod(GS_VAR("disable_gui"));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_outscreen"));
  return gs::Value();
}
// The resting phase of a parked page, held until the next order. When the help dialog enables all
// pages for its closing fade, the parked ones update again but stay off screen.
GS_SCRIPT(PhaseProccessOutscreen, PhaseProccessOutscreen_Name) { return gs::Value(); }

void SlideSetup(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& process) {
  const gs::Value ease = c.Get(curve);
  // Each curve is made once in Create and used for every slide of its kind. Without the reset a
  // second slide would begin at the last value and end at once.
  ease.CallMethod(c, GS_VAR("reset"));
  c.Set(GS_VAR("x"), ease.CallMethod(c, GS_VAR("get_value")));
  dialogs::MoveTo(c, process);
}
void SlideProcess(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& after) {
  const gs::Value ease = c.Get(curve);
  // Tested before advancing, so the last value is kept for its own step. With 30 values, setup
  // sets the first, 29 steps set the rest, and the next step only moves on to `after`.
  if (ease.CallMethod(c, GS_VAR("is_last")).Truth()) {
    dialogs::MoveTo(c, after);
    return;
  }
  ease.CallMethod(c, GS_VAR("next"));
  c.Set(GS_VAR("x"), ease.CallMethod(c, GS_VAR("get_value")));
}

// Makes the setup and process bodies of one slide. `process` must be the bound name of the method
// given as `Process`, because setup moves to it by that name.
#define SLIDE_PHASES(Setup, Process, curve, process, after)         \
  GS_SCRIPT(Setup, Setup##_Name) {                                  \
    SlideSetup(c, GS_VAR(curve), GS_VAR(process));                  \
    return gs::Value();                                             \
  }                                                                 \
  GS_SCRIPT(Process, Process##_Name) {                              \
    SlideProcess(c, GS_VAR(curve), GS_VAR(after));                  \
    return gs::Value();                                             \
  }
// Slide-ins end in phase_setup_main, slide-outs in phase_setup_outscreen. In a page turn both
// pages run curves of equal length and distance, so while they step together they stay one room
// width apart.
SLIDE_PHASES(PhaseSetupSlideinAtLeft, PhaseProccessSlideinAtLeft, "_easeSlideInAtLeft",
             "phase_proccess_slidein_at_left", "phase_setup_main")
SLIDE_PHASES(PhaseSetupSlideinAtRight, PhaseProccessSlideinAtRight, "_easeSlideInAtRight",
             "phase_proccess_slidein_at_right", "phase_setup_main")
SLIDE_PHASES(PhaseSetupSlideoutToLeft, PhaseProccessSlideoutToLeft, "_easeSlideOutToLeft",
             "phase_proccess_slideout_to_left", "phase_setup_outscreen")
SLIDE_PHASES(PhaseSetupSlideoutToRight, PhaseProccessSlideoutToRight, "_easeSlideOutToRight",
             "phase_proccess_slideout_to_right", "phase_setup_outscreen")
#undef SLIDE_PHASES

GS_SCRIPT(PhaseSetupScreenImage, PhaseSetupScreenImage_Name) {
  // Started here, in a phase of its own, so that the view gets `start` once and the following
  // phase only polls it. Clicks on the page's buttons are not scanned meanwhile.
  c.Get(GS_VAR("_image")).At(c.Get(GS_VAR("_screenCGIndex"))).CallMethod(c, GS_VAR("start"));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_screen_image"));
  return gs::Value();
}
GS_SCRIPT(PhaseProccessScreenImage, PhaseProccessScreenImage_Name) {
  const gs::Value view = c.Get(GS_VAR("_image")).At(c.Get(GS_VAR("_screenCGIndex")));
  // Returns through the setup phase, which enables the page and its buttons again, and not
  // straight to the click scan.
  if (view.CallMethod(c, GS_VAR("is_ended")).Truth()) dialogs::MoveTo(c, GS_VAR("phase_setup_main"));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// The events

GS_EVENT(Create, kCreate) {
  c.Inherited();
  const gs::Value roomWidth = c.BuiltinVar(GS_VAR("room_width"));
  // For a room 1280 wide: centre 640, left -640, right 1920.
  c.Set(GS_VAR("SCREEN_CENTER"), roomWidth / 2);
  c.Set(GS_VAR("OUT_SCREEN_LEFT"), c.Get(GS_VAR("SCREEN_CENTER")) - roomWidth);
  c.Set(GS_VAR("OUT_SCREEN_RIGHT"), c.Get(GS_VAR("SCREEN_CENTER")) + roomWidth);
  c.Set(GS_VAR("_btn"), c.Array({}));
  c.Set(GS_VAR("_image"), c.Array({}));
  // Stays undefined until an unlocked button is clicked; only the two picture phases read it, and
  // they are entered after it is set.
  c.Set(GS_VAR("_screenCGIndex"), gs::Value());
  c.Set(GS_VAR("phase_func"), gs::Value());
  // Must be done before any order arrives, since orders, phases and PhaseIs find the methods by
  // their bound names.
  FRAME_METHODS(DLG_BIND)
  const gs::Value center = c.Get(GS_VAR("SCREEN_CENTER"));
  const gs::Value left = c.Get(GS_VAR("OUT_SCREEN_LEFT")), right = c.Get(GS_VAR("OUT_SCREEN_RIGHT"));
  c.Set(GS_VAR("_easeSlideInAtLeft"), c.New(GS_VAR("Easing"), left, center, 30, 17));
  c.Set(GS_VAR("_easeSlideInAtRight"), c.New(GS_VAR("Easing"), right, center, 30, 17));
  c.Set(GS_VAR("_easeSlideOutToLeft"), c.New(GS_VAR("Easing"), center, left, 30, 17));
  c.Set(GS_VAR("_easeSlideOutToRight"), c.New(GS_VAR("Easing"), center, right, 30, 17));
  c.CallMethod(GS_VAR("setup_fadein"), 10, 2);
  c.CallMethod(GS_VAR("setup_fadeout"), 10, 2);
  // The fade starts with the page's creation; the help dialog resets and restarts it on opening,
  // so time spent waiting does not use it up.
  c.CallMethod(GS_VAR("fadein_start"));
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  const gs::Value phase = c.Get(GS_VAR("phase_func"));
  // One phase runs per step; a phase chosen during this call waits for the next updating step.
  if (!c.Call(GS_FN("is_undefined"), phase).Truth()) c.CallValue(phase);
  // Still reached in the step where parking disables the page; after that the fades stand still
  // until the page is enabled again.
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
  // Comes after the phase, so x already has this step's value when the buttons are corrected.
  EachButton(c, GS_VAR("correct_x"));
}

GS_EVENT(Draw, kDraw) {
  // An object with its own Draw event is not drawn automatically by GameMaker, so the sprite
  // appears only through this call.
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.Call(GS_FN("draw_self"));
}

}  // namespace
}  // namespace dialogs_help_frame

GameCodeList Dialogs_HelpFrameCode() {
  using namespace dialogs_help_frame;
  // Methods enter through the table, but events are listed by hand: a new event needs its name
  // constant and an entry here.
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create), FRAME_METHODS(DLG_CODE_ENTRY) NativeCode_Event(kStep, Step),
      NativeCode_Event(kDraw, Draw),
  };
  return GameCode_List(kEntries);
}

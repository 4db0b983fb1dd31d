// scn_intro: the first run's intro. A numbered phase machine: the fader
// clears, the logo fades in, five circle names unfold from left to right,
// logo and names slide apart, the fader closes and the title room follows.
// A release of the left button skips to the closing fade at any moment.
#include "GameResources.h"
#include "scenes/Scenes_Script.h"

namespace scn_intro {
namespace {

// Create builds the background, logo, five names and fader and keeps the instances in variables;
// Step then drives them through their own start methods and asks them when they have ended.
// `phase` selects one branch per step, and a change to it takes effect in the next step. One phase
// starts the fader or the logo and a later one waits for its end. `cIndex` and `next_frame` pace
// the names, and `next_frame` also times the pause before the closing fade.
constexpr char kCreate[] = "csl_Object_scn_intro_Create_0";
constexpr char kStep[] = "csl_Object_scn_intro_Step_0";
constexpr char kDraw[] = "csl_Object_scn_intro_Draw_0";

constexpr int kNameCount = 5;

GS_EVENT(Create, kCreate) {
  c.Set(GS_VAR("phase"), 0);
  c.Set(GS_VAR("bg"), c.CreateDepth(0, 0, -1000, kObj_o_intro_bg));
  c.Set(GS_VAR("logo"), c.CreateDepth(640, 329, -5000, kObj_o_intro_logo));
  c.Set(GS_VAR("circleName"), c.Array({}));
  const int xs[kNameCount] = {354, 497, 642, 783, 928};
  for (int i = 0; i < kNameCount; ++i) {
    // Adding `i` to the first name's object index needs the five name objects to have consecutive
    // indices, in the left-to-right order of `xs`.
    c.SetAt(GS_VAR("circleName"), i, c.CreateDepth(xs[i], 516, -6000, kObj_o_intro_circlename_1 + i));
  }
  // A lower depth draws in front, so at -7000 the fader covers the names at -6000, the logo at
  // -5000 and the background at -1000.
  c.Set(GS_VAR("fillScreen"), c.CreateDepth(0, 0, -7000, kObj_o_intro_fill_screen));
  c.Set(GS_VAR("base_next_frame"), 13);
  c.Set(GS_VAR("next_frame"), c.Get(GS_VAR("base_next_frame")));
  c.Set(GS_VAR("cIndex"), 0);
}

void NextPhase(const gs::Ctx& c) {
  c.Set(GS_VAR("phase"), c.Get(GS_VAR("phase")) + gs::Value(1));
}

gs::Value Member(const gs::Ctx& c, gs::VarSite& var, gs::VarSite& method) {
  return c.Get(var).CallMethod(c, method);
}

// Fade in, unfold and show circle name `cIndex`; the next one is due then.
void StartName(const gs::Ctx& c) {
  const gs::Value name = c.Get(GS_VAR("circleName")).At(c.Get(GS_VAR("cIndex")));
  name.CallMethod(c, GS_VAR("fadein_start"));
  name.CallMethod(c, GS_VAR("scale_change_start"));
  name.CallMethod(c, GS_VAR("enable"));
  // `cIndex` counts the names started so far, so it is also the index of the next one; it must be
  // below 5 on entry.
  c.Set(GS_VAR("cIndex"), c.Get(GS_VAR("cIndex")) + gs::Value(1));
}

// The countdown of `next_frame`; true on the step it falls below 0.
bool CountDown(const gs::Ctx& c) {
  // A start value of n gives n + 1 steps: from 13 the value reaches 0 on the 13th call and -1 on
  // the 14th, so the names start 14 steps apart. The caller reloads `next_frame`.
  c.Set(GS_VAR("next_frame"), c.Get(GS_VAR("next_frame")) - gs::Value(1));
  return c.Get(GS_VAR("next_frame")) < gs::Value(0);
}

void CloseFader(const gs::Ctx& c) {
  Member(c, GS_VAR("fillScreen"), GS_VAR("fadein_start"));
  // Phase 1 disabled the fader once it had cleared, so it has to be enabled again to close.
  Member(c, GS_VAR("fillScreen"), GS_VAR("enable"));
}

GS_EVENT(Step, kStep) {
  if (c.Call(GS_FN("mouse_check_button_released"), 1).Truth()) {
    c.Set(GS_VAR("phase"), 9);
    return;
  }
  const gs::Value phase = c.Get(GS_VAR("phase"));
  if (phase == gs::Value(0)) {
    Member(c, GS_VAR("fillScreen"), GS_VAR("fadeout_start"));
    Member(c, GS_VAR("bg"), GS_VAR("fadein_start"));
    NextPhase(c);
  } else if (phase == gs::Value(1)) {
    if (Member(c, GS_VAR("fillScreen"), GS_VAR("is_ended_fadeout")).Truth()) {
      NextPhase(c);
      Member(c, GS_VAR("fillScreen"), GS_VAR("disable"));
    }
  } else if (phase == gs::Value(2)) {
    Member(c, GS_VAR("logo"), GS_VAR("fadein_start"));
    Member(c, GS_VAR("logo"), GS_VAR("enable"));
    NextPhase(c);
  } else if (phase == gs::Value(3)) {
    NextPhase(c);
  } else if (phase == gs::Value(4)) {
    if (Member(c, GS_VAR("logo"), GS_VAR("is_ended_fadein")).Truth()) {
      StartName(c);
      NextPhase(c);
    }
  } else if (phase == gs::Value(5)) {
    if (CountDown(c)) {
      c.Set(GS_VAR("next_frame"), c.Get(GS_VAR("base_next_frame")));
      StartName(c);
      if (c.Get(GS_VAR("cIndex")) == gs::Value(kNameCount)) NextPhase(c);
    }
  } else if (phase == gs::Value(6)) {
    for (int i = 0; i < kNameCount; ++i) {
      const gs::Value name = c.Get(GS_VAR("circleName")).At(i);
      // The first unfinished name ends the step, and the whole check repeats in the next one until
      // all five have both faded in and unfolded.
      if (!name.CallMethod(c, GS_VAR("is_ended_fadein")).Truth()) return;
      if (!name.CallMethod(c, GS_VAR("is_ended_scale")).Truth()) return;
    }
    NextPhase(c);
  } else if (phase == gs::Value(7)) {
    Member(c, GS_VAR("logo"), GS_VAR("start_slideout"));
    for (int i = 0; i < kNameCount; ++i) {
      c.Get(GS_VAR("circleName")).At(i).CallMethod(c, GS_VAR("start_slideout"));
    }
    NextPhase(c);
    c.Set(GS_VAR("next_frame"), 30);
  } else if (phase == gs::Value(8)) {
    if (CountDown(c)) {
      CloseFader(c);
      // The fader is already closing here, so phase 9, the entry for a skip, is jumped over.
      c.Set(GS_VAR("phase"), 10);
    }
  } else if (phase == gs::Value(9)) {
    CloseFader(c);
    NextPhase(c);
  } else if (phase == gs::Value(10)) {
    if (Member(c, GS_VAR("fillScreen"), GS_VAR("is_ended_fadein")).Truth()) {
      c.Call(GS_FN("room_goto"), kRoom_r_title);
    }
  }
}

// The controller draws nothing itself.
GS_EVENT(Draw, kDraw) {}

}  // namespace
}  // namespace scn_intro

GameCodeList Scenes_IntroCode() {
  using namespace scn_intro;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}

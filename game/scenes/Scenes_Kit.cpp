// The steps several scene objects share (Scenes_Script.h).
#include "scenes/Scenes_Script.h"

namespace scenes {

// These helpers act on the calling scene or button through its instance variables, so a caller
// must have the expected members in place first: `option` and `btnCloseOption` for the dialog, the
// fade or scale methods for faders and buttons. They keep no state of their own.
gs::Value On(const gs::Ctx& c, gs::VarSite& member, gs::VarSite& method) {
  return c.Get(member).CallMethod(c, method);
}

void Next(const gs::Ctx& c, gs::VarSite& phase) {
  // Only stores the method; the caller's Step runs it later.
  c.Set(GS_VAR("phase_func"), c.Get(phase));
}

void OpenOption(const gs::Ctx& c) {
  On(c, GS_VAR("option"), GS_VAR("enable_option"));
  On(c, GS_VAR("btnCloseOption"), GS_VAR("fadein_reset"));
  On(c, GS_VAR("btnCloseOption"), GS_VAR("fadein_start"));
  On(c, GS_VAR("btnCloseOption"), GS_VAR("enable"));
}

void RestartBgm(const gs::Ctx& c, int32_t sound) {
  const gs::Value system = c.Global(GS_VAR("System"));
  system.CallMethod(c, GS_VAR("stop_bgm"));
  system.CallMethod(c, GS_VAR("play_bgm"), sound);
}

void CloseOption(const gs::Ctx& c) {
  On(c, GS_VAR("btnCloseOption"), GS_VAR("fadeout_reset"));
  On(c, GS_VAR("btnCloseOption"), GS_VAR("fadeout_start"));
  On(c, GS_VAR("option"), GS_VAR("disable_option"));
}

void FaderSetup(const gs::Ctx& c, const gs::Value& peak, int inSteps, int inEase, int outSteps, int outEase) {
  c.CallMethod(GS_VAR("setup_fadein"), peak, inSteps, inEase);
  c.CallMethod(GS_VAR("setup_fadeout"), peak, outSteps, outEase);
  c.CallMethod(GS_VAR("enable"));
}

void HoverScale(const gs::Ctx& c) {
  const bool hover = c.CallMethod(GS_VAR("is_hover")).Truth();
  const bool reverse = c.Get(GS_VAR("_isReverse")).Truth();
  // `_isReverse` is read but not written here, so the scale methods have to flip it; otherwise a
  // resting pointer would restart the growth in every step.
  if (hover && reverse) {
    c.CallMethod(GS_VAR("scale_change_reset"));
    c.CallMethod(GS_VAR("scale_change_start"));
  } else if (!hover && !reverse) {
    c.CallMethod(GS_VAR("scale_change_reverse"));
  }
}

}  // namespace scenes

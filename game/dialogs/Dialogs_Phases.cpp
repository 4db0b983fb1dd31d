// The phase steps every dialog runs over its parts (Dialogs.h).
#include "dialogs/Dialogs.h"

namespace dialogs {

// Drives a dialog as a small state machine: phase_func holds the method of the current phase,
// MoveTo replaces it and RunPhase calls it. The setup helpers start the fades on a list of parts,
// the ended queries tell a phase when it can move on, and DisableAll then switches the parts off.
Parts DimmerWindowButtons(const gs::Ctx& c) {
  Parts parts{c.Get(GS_VAR("_fillScreen")), c.Get(GS_VAR("_window"))};
  const gs::Value buttons = c.Get(GS_VAR("_btn"));
  const int32_t n = c.Call(GS_FN("array_length"), buttons).Int();
  for (int32_t i = 0; i < n; ++i) parts.push_back(buttons.At(i));
  return parts;
}

namespace {
void Each(const gs::Ctx& c, const Parts& parts, gs::VarSite& method) {
  for (const gs::Value& part : parts) part.CallMethod(c, method);
}
bool All(const gs::Ctx& c, const Parts& parts, gs::VarSite& query) {
  for (const gs::Value& part : parts) {
    // One part still fading holds the whole list back; an empty list counts as ended at once.
    if (!part.CallMethod(c, query).Truth()) return false;
  }
  return true;
}
}  // namespace

void SetupFadein(const gs::Ctx& c, const Parts& parts) {
  Each(c, parts, GS_VAR("fadein_reset"));
  Each(c, parts, GS_VAR("fadein_start"));
  Each(c, parts, GS_VAR("enable"));
}
bool FadeinEnded(const gs::Ctx& c, const Parts& parts) { return All(c, parts, GS_VAR("is_ended_fadein")); }
void SetupFadeout(const gs::Ctx& c, const Parts& parts) {
  // Nothing is disabled here, because parts whose Step checks is_update advance their fades only
  // while updated; DisableAll has to wait for FadeoutEnded.
  Each(c, parts, GS_VAR("fadeout_reset"));
  Each(c, parts, GS_VAR("fadeout_start"));
}
bool FadeoutEnded(const gs::Ctx& c, const Parts& parts) { return All(c, parts, GS_VAR("is_ended_fadeout")); }
void DisableAll(const gs::Ctx& c, const Parts& parts) { Each(c, parts, GS_VAR("disable")); }

void MoveTo(const gs::Ctx& c, gs::VarSite& phase) { c.Set(GS_VAR("phase_func"), c.Get(phase)); }

void RunPhase(const gs::Ctx& c) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  const gs::Value phase = c.Get(GS_VAR("phase_func"));
  // With no phase set, as after a finished closing, the step does nothing.
  if (c.Call(GS_FN("is_undefined"), phase).Truth()) return;
  c.CallValue(phase);
}

gs::Value IsClick(const gs::Ctx& c, const gs::Value& part) {
  return gs::Value(part.CallMethod(c, GS_VAR("is_click")).Truth());
}

}  // namespace dialogs

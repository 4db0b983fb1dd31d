// The dialogs' window pictures: o_pause_main, ui_continue_main,
// ui_game_next_window and o_option_main. Each is a base_ui_image that starts
// disabled with no fades; its owner sets them up. While updated it advances
// its fade-in and then its fade-out; while drawn it draws its own sprite.
// They differ only in their sprite.
#include "dialogs/Dialogs.h"

namespace dialogs_window {
namespace {

#define WINDOW_OBJECTS(X) \
  X(PauseMain, "o_pause_main") X(ContinueMain, "ui_continue_main") X(NextWindow, "ui_game_next_window") \
  X(OptionMain, "o_option_main")

void WindowStep(const gs::Ctx& c) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}
void WindowDraw(const gs::Ctx& c) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

#define WINDOW_EVENTS(id, object)                                                          \
  GS_EVENT(id##Create, "csl_Object_" object "_Create_0") { c.Inherited(); }               \
  GS_EVENT(id##Step, "csl_Object_" object "_Step_0") { WindowStep(c); }                   \
  GS_EVENT(id##Draw, "csl_Object_" object "_Draw_0") { WindowDraw(c); }
WINDOW_OBJECTS(WINDOW_EVENTS)

}  // namespace
}  // namespace dialogs_window

GameCodeList Dialogs_WindowCode() {
  using namespace dialogs_window;
#define WINDOW_ENTRIES(id, object)                                  \
  NativeCode_Event("csl_Object_" object "_Create_0", id##Create),   \
      NativeCode_Event("csl_Object_" object "_Step_0", id##Step),   \
      NativeCode_Event("csl_Object_" object "_Draw_0", id##Draw),
  static const NativeCodeEntry kEntries[] = {WINDOW_OBJECTS(WINDOW_ENTRIES)};
#undef WINDOW_ENTRIES
  return GameCode_List(kEntries);
}

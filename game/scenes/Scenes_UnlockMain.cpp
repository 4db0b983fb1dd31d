// ui_unlock_main: the unlock notice's window picture. Its Create sets up no
// fade and leaves it neither drawn nor updated: an owner gives it its fades,
// enables it and starts them. No room of the game creates one.
#include "scenes/Scenes_Script.h"

namespace ui_unlock_main {
namespace {

constexpr char kCreate[] = "csl_Object_ui_unlock_main_Create_0";
constexpr char kStep[] = "csl_Object_ui_unlock_main_Step_0";
constexpr char kDraw[] = "csl_Object_ui_unlock_main_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace ui_unlock_main

GameCodeList Scenes_UnlockMainCode() {
  using namespace ui_unlock_main;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}

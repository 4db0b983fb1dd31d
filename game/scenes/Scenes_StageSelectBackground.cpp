// ui_stagselect_bg_circle: the stage select's background, one sprite at the
// room's top-left corner whose scale swells from 1 to 1.5 over 300 steps and
// back, drawn multiplied into what the room already shows. Its Create, Step
// and circle methods run the circle background's steps from the widget kit;
// its `draw` is run by its Draw event once a frame.
#include "scenes/Scenes_Script.h"
#include "ui/UI_Kit.h"

namespace ui_stagselect_bg_circle {
namespace {

constexpr char kCreate[] = "csl_Object_ui_stagselect_bg_circle_Create_0";
constexpr char kStep[] = "csl_Object_ui_stagselect_bg_circle_Step_0";
constexpr char kDraw[] = "csl_Object_ui_stagselect_bg_circle_Draw_0";

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_stagselect_bg_circle_Create_0"
constexpr char kSetColorName[] = UI_ANON(373);
constexpr char kSetAnimIndexName[] = UI_ANON(419);
constexpr char kInitializeName[] = UI_ANON(575);
constexpr char kDrawMethodName[] = UI_ANON(891);
#undef UI_ANON

GS_SCRIPT(SetColor, kSetColorName) {
  c.Set(GS_VAR("_color"), a[0]);
  return gs::Value();
}
GS_SCRIPT(SetAnimIndex, kSetAnimIndexName) {
  ui_kit::CircleSetAnimIndex(c, a);
  return gs::Value();
}
// initialize(radiusMin, radiusMax, count, ease, waitMax)
GS_SCRIPT(Initialize, kInitializeName) {
  ui_kit::CircleInitialize(c, a);
  return gs::Value();
}
// The sprite scaled by `_radius`, multiplying the colours under it (source
// factor: destination colour, destination factor: zero).
GS_SCRIPT(DrawMethod, kDrawMethodName) {
  const gs::Value radius = c.Get(GS_VAR("_radius"));
  if (radius.IsUndefined()) return gs::Value();
  c.Call(GS_FN("gpu_set_blendmode_ext"), 9, 1);
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), radius,
         radius, 0, 16777215, 1);
  c.Call(GS_FN("gpu_set_blendmode"), 0);
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  ui_kit::CircleVariables(c);
  c.Bind(GS_VAR("set_color"), SetColor);
  c.Bind(GS_VAR("set_anim_index"), SetAnimIndex);
  c.Bind(GS_VAR("initialize"), Initialize);
  c.Bind(GS_VAR("draw"), DrawMethod);
  c.CallMethod(GS_VAR("initialize"), 1, 1.5, 300, 2, 0);
}

GS_EVENT(Step, kStep) { ui_kit::CircleRadiusStep(c); }

// Without it nothing would draw the background: nothing else calls `draw`.
GS_EVENT(Draw, kDraw) {
  c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace ui_stagselect_bg_circle

GameCodeList Scenes_StageSelectBackgroundCode() {
  using namespace ui_stagselect_bg_circle;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create),               NativeCode_Event(kStep, Step),
      NativeCode_Script(kSetColorName, SetColor),      NativeCode_Script(kSetAnimIndexName, SetAnimIndex),
      NativeCode_Script(kInitializeName, Initialize),  NativeCode_Script(kDrawMethodName, DrawMethod),
      NativeCode_Event(kDraw, Draw),
  };
  return GameCode_List(kEntries);
}

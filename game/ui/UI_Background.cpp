// The title's animated backdrop: common_ui_bg fills the room with a colour
// that drifts between a pink and a blue palette (a pause, a change towards
// blue, a pause, a change back) and recolours its circles in step;
// common_ui_bg_circle is one circle whose radius grows on an eased curve,
// holds, shrinks back and holds. Both stand alone: no inherited Create, no
// switches, their Step and Draw events run every frame.
#include "ui/UI_Kit.h"
#include "library/Library.h"
#include "ui/UI_Script.h"

namespace ui_background {
namespace {

constexpr char kBgCreate[] = "csl_Object_common_ui_bg_Create_0";
constexpr char kBgStep[] = "csl_Object_common_ui_bg_Step_0";
constexpr char kBgDraw[] = "csl_Object_common_ui_bg_Draw_0";
constexpr char kCircleCreate[] = "csl_Object_common_ui_bg_circle_Create_0";
constexpr char kCircleStep[] = "csl_Object_common_ui_bg_circle_Step_0";
constexpr char kCircleDraw[] = "csl_Object_common_ui_bg_circle_Draw_0";

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_common_ui_bg_Create_0"
#define BG_METHODS(X) X(Initialize, 1216, "initialize")
BG_METHODS(UI_NAME_CONSTANT)
#undef UI_ANON

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_common_ui_bg_circle_Create_0"
#define CIRCLE_METHODS(X)                          \
  X(CircleSetColor, 305, "set_color")              \
  X(CircleSetAnimIndex, 366, "set_anim_index")     \
  X(CircleInitialize, 560, "initialize")
CIRCLE_METHODS(UI_NAME_CONSTANT)
#undef UI_ANON

// ---------------------------------------------------------------------------
// common_ui_bg

// initialize(waitMax, baseX, baseY, addX, addY, nextX, nextY, step)
GS_SCRIPT(Initialize, Initialize_Name) {
  c.Set(GS_VAR("COLOR_CHANGE_WAIT_MAX"), a[0]);
  c.Set(GS_VAR("_colorChangeWaitFrame"), c.Get(GS_VAR("COLOR_CHANGE_WAIT_MAX")));
  c.Set(GS_VAR("BASE_MAKE_X"), a[1]);
  c.Set(GS_VAR("BASE_MAKE_Y"), a[2]);
  c.Set(GS_VAR("_xMake"), c.Get(GS_VAR("BASE_MAKE_X")));
  c.Set(GS_VAR("_yMake"), c.Get(GS_VAR("BASE_MAKE_Y")));
  c.Set(GS_VAR("_ADD_X"), a[3]);
  c.Set(GS_VAR("_ADD_Y"), a[4]);
  c.Set(GS_VAR("_NEXT_X"), a[5]);
  c.Set(GS_VAR("_NEXT_Y"), a[6]);
  c.Set(GS_VAR("_colorChangeStepValue"), a[7]);
  return gs::Value();
}

GS_EVENT(BgCreate, kBgCreate) {
  c.Set(GS_VAR("_colorPink1"), c.Call(GS_FN("make_colour_rgb"), 234, 184, 187));
  c.Set(GS_VAR("_colorBlue1"), c.Call(GS_FN("make_colour_rgb"), 176, 209, 218));
  c.Set(GS_VAR("_colorPink2"), c.Call(GS_FN("make_colour_rgb"), 225, 156, 160));
  c.Set(GS_VAR("_colorBlue2"), c.Call(GS_FN("make_colour_rgb"), 156, 193, 205));
  c.Set(GS_VAR("_currentColor"), c.Get(GS_VAR("_colorPink1")));
  c.Set(GS_VAR("_colorCircle"), gs::Value());
  c.Set(GS_VAR("_colorMergeValue"), 0);
  c.Set(GS_VAR("_colorChangeStepValue"), gs::Value());
  c.Set(GS_VAR("_isChangeColor"), false);
  c.Set(GS_VAR("_isReverse"), false);
  for (gs::VarSite* var : {&GS_VAR("COLOR_CHANGE_WAIT_MAX"), &GS_VAR("_colorChangeWaitFrame"),
                           &GS_VAR("BASE_MAKE_X"), &GS_VAR("BASE_MAKE_Y"), &GS_VAR("_xMake"), &GS_VAR("_yMake"),
                           &GS_VAR("_ADD_X"), &GS_VAR("_ADD_Y"), &GS_VAR("_NEXT_X"), &GS_VAR("_NEXT_Y")}) {
    c.Set(*var, gs::Value());
  }
  BG_METHODS(UI_BIND)
}

// A change step applies the colours of the merge value it starts with, then
// moves the value; the bounds are the runtime's comparisons, so a value
// within 0.00001 of 0 or 1 has not passed it yet. A waiting step counts down
// and starts the change once the count is below 0.
GS_EVENT(BgStep, kBgStep) {
  const gs::Value circles = c.Get(GS_VAR("_colorCircle"));
  if (circles.IsUndefined()) return;
  if (c.Get(GS_VAR("_isChangeColor")).Truth()) {
    const gs::Value merge = c.Get(GS_VAR("_colorMergeValue"));
    c.Set(GS_VAR("_currentColor"),
          c.Call(GS_FN("merge_color"), c.Get(GS_VAR("_colorPink1")), c.Get(GS_VAR("_colorBlue1")), merge));
    const gs::Value circleColour =
        c.Call(GS_FN("merge_color"), c.Get(GS_VAR("_colorPink2")), c.Get(GS_VAR("_colorBlue2")), merge);
    const int32_t n = c.Call(GS_FN("array_length"), circles).Int();
    for (int32_t i = 0; i < n; ++i) c.Get(GS_VAR("_colorCircle")).At(i).CallMethod(c, GS_VAR("set_color"), circleColour);
    const gs::Value step = c.Get(GS_VAR("_colorChangeStepValue"));
    if (c.Get(GS_VAR("_isReverse")).Truth()) {
      c.Set(GS_VAR("_colorMergeValue"), c.Get(GS_VAR("_colorMergeValue")) - step);
      if (c.Get(GS_VAR("_colorMergeValue")) < gs::Value(0)) {
        c.Set(GS_VAR("_colorMergeValue"), 0);
        c.Set(GS_VAR("_isReverse"), !c.Get(GS_VAR("_isReverse")).Truth());
        c.Set(GS_VAR("_isChangeColor"), false);
      }
    } else {
      c.Set(GS_VAR("_colorMergeValue"), c.Get(GS_VAR("_colorMergeValue")) + step);
      if (c.Get(GS_VAR("_colorMergeValue")) > gs::Value(1)) {
        c.Set(GS_VAR("_colorMergeValue"), 1);
        c.Set(GS_VAR("_isReverse"), !c.Get(GS_VAR("_isReverse")).Truth());
        c.Set(GS_VAR("_isChangeColor"), false);
      }
    }
    c.Set(GS_VAR("_colorChangeWaitFrame"), c.Get(GS_VAR("COLOR_CHANGE_WAIT_MAX")));
  } else {
    c.Set(GS_VAR("_colorChangeWaitFrame"), c.Get(GS_VAR("_colorChangeWaitFrame")) - gs::Value(1));
    if (c.Get(GS_VAR("_colorChangeWaitFrame")) < gs::Value(0)) c.Set(GS_VAR("_isChangeColor"), true);
  }
}

GS_EVENT(BgDraw, kBgDraw) {
  if (c.Get(GS_VAR("_colorCircle")).IsUndefined()) return;
  c.Run(csl_Script_draw_rectangle_simple, 0, 0, c.BuiltinVar(GS_VAR("room_width")),
         c.BuiltinVar(GS_VAR("room_height")), c.Get(GS_VAR("_currentColor")), 1, false);
}

// ---------------------------------------------------------------------------
// common_ui_bg_circle

GS_SCRIPT(CircleSetColor, CircleSetColor_Name) {
  c.Set(GS_VAR("_color"), a[0]);
  return gs::Value();
}
// Moves the circle to a point of its curve; the phase stays.
GS_SCRIPT(CircleSetAnimIndex, CircleSetAnimIndex_Name) {
  ui_kit::CircleSetAnimIndex(c, a);
  return gs::Value();
}
// initialize(radiusMin, radiusMax, count, ease, waitMax)
GS_SCRIPT(CircleInitialize, CircleInitialize_Name) {
  ui_kit::CircleInitialize(c, a);
  return gs::Value();
}

GS_EVENT(CircleCreate, kCircleCreate) {
  ui_kit::CircleVariables(c);
  CIRCLE_METHODS(UI_BIND)
}

GS_EVENT(CircleStep, kCircleStep) { ui_kit::CircleRadiusStep(c); }

GS_EVENT(CircleDraw, kCircleDraw) {
  const gs::Value radius = c.Get(GS_VAR("_radius"));
  if (radius.IsUndefined()) return;
  c.Run(csl_Script_draw_circle_simple, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), radius, c.Get(GS_VAR("_color")), 1,
         false);
}

}  // namespace
}  // namespace ui_background

GameCodeList UI_BackgroundCode() {
  using namespace ui_background;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kBgCreate, BgCreate),         NativeCode_Event(kBgStep, BgStep),
      NativeCode_Event(kBgDraw, BgDraw),             BG_METHODS(UI_CODE_ENTRY)
      NativeCode_Event(kCircleCreate, CircleCreate), NativeCode_Event(kCircleStep, CircleStep),
      NativeCode_Event(kCircleDraw, CircleDraw),     CIRCLE_METHODS(UI_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

// o_title_bg: the title's background: the room filled in a colour that
// changes slowly between pink and blue (the colour cycle of common_ui_bg),
// over a slanted grid of 531 circles whose pulses are offset along the grid,
// so they swell one after another across the screen.
#include "GameResources.h"
#include "scenes/Scenes_Script.h"

namespace o_title_bg {
namespace {

constexpr char kCreate[] = "csl_Object_o_title_bg_Create_0";

// Rows start at BASE + r * NEXT; along a row each point is ADD further. A
// circle is made only strictly inside the bounds. The pulse offset k grows
// at every fourth point of the whole path (made or skipped) and at every
// row's end; the countdown runs on across rows.
GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("initialize"), 300, -100, 820, 55, 15, -16, -60, 0.01);
  gs::Value made = 0, row = 0, offset = 0, countdown = 4;
  while (c.Get(GS_VAR("_yMake")) > gs::Value(-600)) {
    while (c.Get(GS_VAR("_xMake")) < gs::Value(1380)) {
      const gs::Value x = c.Get(GS_VAR("_xMake")), y = c.Get(GS_VAR("_yMake"));
      if (gs::Value(-100) < x && x < gs::Value(1380) && gs::Value(-600) < y && y < gs::Value(820)) {
        const gs::Value colour = c.Call(GS_FN("merge_color"), c.Get(GS_VAR("_colorPink2")),
                                        c.Get(GS_VAR("_colorBlue2")), c.Get(GS_VAR("_colorMergeValue")));
        c.SetAt(GS_VAR("_colorCircle"), made.Int(), c.CreateDepth(x, y, -1001, kObj_o_title_bg_circle));
        const gs::Value circle = c.Get(GS_VAR("_colorCircle")).At(made);
        circle.CallMethod(c, GS_VAR("set_anim_index"), offset);
        circle.CallMethod(c, GS_VAR("set_color"), colour);
        made += 1;
      }
      c.Set(GS_VAR("_xMake"), c.Get(GS_VAR("_xMake")) + c.Get(GS_VAR("_ADD_X")));
      c.Set(GS_VAR("_yMake"), c.Get(GS_VAR("_yMake")) + c.Get(GS_VAR("_ADD_Y")));
      countdown -= 1;
      if (countdown == gs::Value(0)) {
        countdown = 4;
        offset += 1;
      }
    }
    row += 1;
    offset += 1;
    if (offset > gs::Value(360)) offset = 0;
    c.Set(GS_VAR("_xMake"), c.Get(GS_VAR("BASE_MAKE_X")) + row * c.Get(GS_VAR("_NEXT_X")));
    c.Set(GS_VAR("_yMake"), c.Get(GS_VAR("BASE_MAKE_Y")) + row * c.Get(GS_VAR("_NEXT_Y")));
  }
}

}  // namespace
}  // namespace o_title_bg

GameCodeList Scenes_TitleBackgroundCode() {
  using namespace o_title_bg;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create)};
  return GameCode_List(kEntries);
}

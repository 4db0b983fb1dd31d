// ui_gallery_indicator: a page dot. Its owner marks the dot of the current
// page (`select`) and clears the others every step; the dot shows frame 1
// of its sprite while marked, frame 0 otherwise, and grows under the pointer
// like a button although nothing clicks it.
#include "scenes/Scenes_Script.h"

namespace ui_gallery_indicator {
namespace {

constexpr char kCreate[] = "csl_Object_ui_gallery_indicator_Create_0";
constexpr char kStep[] = "csl_Object_ui_gallery_indicator_Step_0";
constexpr char kDraw[] = "csl_Object_ui_gallery_indicator_Draw_0";

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_gallery_indicator_Create_0"
constexpr char kSelectName[] = UI_ANON(310);
constexpr char kDeselectName[] = UI_ANON(372);
constexpr char kIsSelectedName[] = UI_ANON(437);
#undef UI_ANON

GS_SCRIPT(Select, kSelectName) {
  c.Set(GS_VAR("_isSelected"), true);
  return gs::Value();
}
GS_SCRIPT(Deselect, kDeselectName) {
  c.Set(GS_VAR("_isSelected"), false);
  return gs::Value();
}
GS_SCRIPT(IsSelected, kIsSelectedName) {
  return c.Get(GS_VAR("_isSelected"));
}

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 10, 2);
  c.CallMethod(GS_VAR("setup_fadeout"), 10, 2);
  c.CallMethod(GS_VAR("setup_scale"), 1.0, 1.15, 15, 23, 1.0, 1.15, 15, 23);
  c.CallMethod(GS_VAR("enable"));
  c.Set(GS_VAR("_isSelected"), false);
  c.Bind(GS_VAR("select"), Select);
  c.Bind(GS_VAR("deselect"), Deselect);
  c.Bind(GS_VAR("is_selected"), IsSelected);
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  scenes::HoverScale(c);
  c.CallMethod(GS_VAR("_scale_change_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

// The selection is the frame (a boolean frame counts 0 or 1).
GS_EVENT(Draw, kDraw) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), c.Get(GS_VAR("_isSelected")),
         c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("image_xscale")),
         c.Get(GS_VAR("image_yscale")), c.Get(GS_VAR("image_angle")), 16777215,
         c.Get(GS_VAR("image_alpha")));
}

}  // namespace
}  // namespace ui_gallery_indicator

GameCodeList Scenes_GalleryIndicatorCode() {
  using namespace ui_gallery_indicator;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create),           NativeCode_Event(kStep, Step),
      NativeCode_Event(kDraw, Draw),               NativeCode_Script(kSelectName, Select),
      NativeCode_Script(kDeselectName, Deselect),  NativeCode_Script(kIsSelectedName, IsSelected),
  };
  return GameCode_List(kEntries);
}

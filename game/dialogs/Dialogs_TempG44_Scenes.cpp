// Temporary: the scene objects the help dialog borrows (btn_back,
// btn_gallery_arrow with its left and right arrows, ui_gallery_indicator,
// ui_gallery_prof_fill_screen), reduced to what the dialog uses (fades,
// switches, the dot's selection), until the scenes land their own (this
// file and its line in Dialogs_Code.cpp go then). No hover scaling.
#include "dialogs/Dialogs.h"

namespace dialogs_temp_scenes {
namespace {

// Gives the borrowed objects their event handlers and lists them for registration. Each Create
// runs the inherited one, sets up its fades and leaves the object enabled, so it is live from
// creation. The buttons and the dot share one Step that advances both fades, while the dot has its
// own Draw because its frame depends on _isSelected. The dimmer registers only a Create and relies
// on inherited events for the rest.
void FadesStep(const gs::Ctx& c) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}
void PlainDraw(const gs::Ctx& c) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

GS_EVENT(BackCreate, "csl_Object_btn_back_Create_0") {
  c.Inherited();
  // Only the fade-in is set up here, over 30 steps; the fade-out stays as the inherited Create
  // left it.
  c.CallMethod(GS_VAR("setup_fadein"), 30, 8);
  c.CallMethod(GS_VAR("enable"));
}
GS_EVENT(BackStep, "csl_Object_btn_back_Step_0") { FadesStep(c); }
GS_EVENT(BackDraw, "csl_Object_btn_back_Draw_0") { PlainDraw(c); }

// The left and right arrows have no entries in the table below, so as children they run these
// events.
GS_EVENT(ArrowCreate, "csl_Object_btn_gallery_arrow_Create_0") {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 10, 2);
  c.CallMethod(GS_VAR("setup_fadeout"), 10, 2);
  c.CallMethod(GS_VAR("enable"));
}
GS_EVENT(ArrowStep, "csl_Object_btn_gallery_arrow_Step_0") { FadesStep(c); }
GS_EVENT(ArrowDraw, "csl_Object_btn_gallery_arrow_Draw_0") { PlainDraw(c); }

// The offset is turned into text and joined to the literals around it, so 300 gives
// csl_Script_anon@300@ and then the Create name. The definition and the table entry must use the
// same offset to name the same script.
#define DOT_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_gallery_indicator_Create_0"
GS_SCRIPT(DotSelect, DOT_ANON(300)) {
  // Only the flag changes; the other frame appears at the next draw.
  c.Set(GS_VAR("_isSelected"), true);
  return gs::Value();
}
GS_SCRIPT(DotDeselect, DOT_ANON(360)) {
  c.Set(GS_VAR("_isSelected"), false);
  return gs::Value();
}
GS_SCRIPT(DotIsSelected, DOT_ANON(420)) { return c.Get(GS_VAR("_isSelected")); }
GS_EVENT(DotCreate, "csl_Object_ui_gallery_indicator_Create_0") {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 10, 2);
  c.CallMethod(GS_VAR("setup_fadeout"), 10, 2);
  c.CallMethod(GS_VAR("enable"));
  c.Set(GS_VAR("_isSelected"), false);
  c.Bind(GS_VAR("select"), DotSelect);
  c.Bind(GS_VAR("deselect"), DotDeselect);
  c.Bind(GS_VAR("is_selected"), DotIsSelected);
}
GS_EVENT(DotStep, "csl_Object_ui_gallery_indicator_Step_0") { FadesStep(c); }
GS_EVENT(DotDraw, "csl_Object_ui_gallery_indicator_Draw_0") {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  // A selected dot draws frame 1, the others frame 0. The blend colour 16777215 is 0xFFFFFF,
  // white, which leaves the sprite's own colours unchanged, and image_alpha is read anew at each
  // draw.
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), c.Get(GS_VAR("_isSelected")).Truth() ? 1 : 0,
         c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("image_xscale")), c.Get(GS_VAR("image_yscale")),
         c.Get(GS_VAR("image_angle")), 16777215, c.Get(GS_VAR("image_alpha")));
}

GS_EVENT(DimmerCreate, "csl_Object_ui_gallery_prof_fill_screen_Create_0") {
  c.Inherited();
  // The fill screen's setup takes a leading 0.75 before the step count, unlike the buttons, whose
  // first argument is the count.
  c.CallMethod(GS_VAR("setup_fadein"), 0.75, 10, 2);
  c.CallMethod(GS_VAR("setup_fadeout"), 0.75, 10, 2);
  c.CallMethod(GS_VAR("enable"));
}

}  // namespace
}  // namespace dialogs_temp_scenes

GameCodeList Dialogs_TempG44_ScenesCode() {
  using namespace dialogs_temp_scenes;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event("csl_Object_btn_back_Create_0", BackCreate),
      NativeCode_Event("csl_Object_btn_back_Step_0", BackStep),
      NativeCode_Event("csl_Object_btn_back_Draw_0", BackDraw),
      NativeCode_Event("csl_Object_btn_gallery_arrow_Create_0", ArrowCreate),
      NativeCode_Event("csl_Object_btn_gallery_arrow_Step_0", ArrowStep),
      NativeCode_Event("csl_Object_btn_gallery_arrow_Draw_0", ArrowDraw),
      NativeCode_Event("csl_Object_ui_gallery_indicator_Create_0", DotCreate),
      NativeCode_Script(DOT_ANON(300), DotSelect),
      NativeCode_Script(DOT_ANON(360), DotDeselect),
      NativeCode_Script(DOT_ANON(420), DotIsSelected),
      NativeCode_Event("csl_Object_ui_gallery_indicator_Step_0", DotStep),
      NativeCode_Event("csl_Object_ui_gallery_indicator_Draw_0", DotDraw),
      NativeCode_Event("csl_Object_ui_gallery_prof_fill_screen_Create_0", DimmerCreate),
  };
  return GameCode_List(kEntries);
}

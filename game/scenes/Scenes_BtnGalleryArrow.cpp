// btn_gallery_arrow: the gallery's page-arrow button, fading in and out in
// 10 steps and growing under the pointer, taller than wide. Its children
// btn_gallery_arrow_left and btn_gallery_arrow_right (the help dialog's
// page arrows) have no code of their own: they run these events with their
// own arrow pictures.
#include "scenes/Scenes_Script.h"

namespace btn_gallery_arrow {
namespace {

constexpr char kCreate[] = "csl_Object_btn_gallery_arrow_Create_0";
constexpr char kStep[] = "csl_Object_btn_gallery_arrow_Step_0";
constexpr char kDraw[] = "csl_Object_btn_gallery_arrow_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 10, 2);
  c.CallMethod(GS_VAR("setup_fadeout"), 10, 2);
  c.CallMethod(GS_VAR("setup_scale"), 1.0, 1.1, 15, 23, 1.0, 1.2, 15, 23);
  c.CallMethod(GS_VAR("enable"));
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  scenes::HoverScale(c);
  c.CallMethod(GS_VAR("_scale_change_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace btn_gallery_arrow

GameCodeList Scenes_BtnGalleryArrowCode() {
  using namespace btn_gallery_arrow;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}

// ui_gallery_prof_fill_screen: the help dialog's dimmer: to 75 % black and
// back, 10 steps each way (in-out sine).
#include "scenes/Scenes_Script.h"

namespace ui_gallery_prof_fill_screen {
namespace {

constexpr char kCreate[] = "csl_Object_ui_gallery_prof_fill_screen_Create_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  scenes::FaderSetup(c, 0.75, 10, 2, 10, 2);
}

}  // namespace
}  // namespace ui_gallery_prof_fill_screen

GameCodeList Scenes_GalleryFillScreenCode() {
  using namespace ui_gallery_prof_fill_screen;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create)};
  return GameCode_List(kEntries);
}

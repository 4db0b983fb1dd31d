// The dialogs' dimmers: o_pause_fill_screen (continue, pause and next-stage
// dialogs) and o_option_fill_screen (option dialog). Each is a ui_fill_screen
// that starts disabled; the fader's Step and Draw do the rest, and the
// owning dialog gives it its strength through its fades.
#include "dialogs/Dialogs.h"

namespace dialogs_fill {
namespace {

constexpr char kPauseCreate[] = "csl_Object_o_pause_fill_screen_Create_0";
constexpr char kOptionCreate[] = "csl_Object_o_option_fill_screen_Create_0";

void CreateDisabled(const gs::Ctx& c) {
  c.Inherited();
  c.CallMethod(GS_VAR("disable"));
}

GS_EVENT(PauseCreate, kPauseCreate) { CreateDisabled(c); }
GS_EVENT(OptionCreate, kOptionCreate) { CreateDisabled(c); }

}  // namespace
}  // namespace dialogs_fill

GameCodeList Dialogs_FillScreenCode() {
  using namespace dialogs_fill;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kPauseCreate, PauseCreate),
      NativeCode_Event(kOptionCreate, OptionCreate),
  };
  return GameCode_List(kEntries);
}

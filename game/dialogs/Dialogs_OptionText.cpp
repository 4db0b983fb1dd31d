// The option dialog's texts: ui_text_option (a base_ui_text that advances its
// fades while updated and draws while drawn) and its sixteen children, each
// of which only sets its text, font, colours and border in its Create. The
// dialog title is dark on a thick light border; the section titles and the
// values light on a 2-pixel dark border; the choice labels light on a
// 1-pixel dark border.
#include "GameResources.h"
#include "dialogs/Dialogs.h"

namespace dialogs_option_text {
namespace {

constexpr char kCreate[] = "csl_Object_ui_text_option_Create_0";
constexpr char kStep[] = "csl_Object_ui_text_option_Step_0";
constexpr char kDraw[] = "csl_Object_ui_text_option_Draw_0";

GS_EVENT(Create, kCreate) { c.Inherited(); }
GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}
GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

enum Look { kTitle, kSection, kChoice };

// The light text on its dark border, or the title's reverse.
void Configure(const gs::Ctx& c, const char* text, Look look) {
  c.Inherited();
  const gs::Value light = c.Call(GS_FN("make_colour_rgb"), 242, 242, 242);
  const gs::Value dark = c.Call(GS_FN("make_colour_rgb"), 89, 43, 43);
  c.CallMethod(GS_VAR("set_text"), text);
  c.CallMethod(GS_VAR("set_font"), look == kTitle ? kFnt_option_title : kFnt_option_text);
  c.CallMethod(GS_VAR("set_color"), look == kTitle ? dark : light);
  c.CallMethod(GS_VAR("enable_border"));
  c.CallMethod(GS_VAR("set_border_width"), look == kTitle ? 3 : look == kSection ? 2 : 1);
  c.CallMethod(GS_VAR("set_border_color"), look == kTitle ? light : dark);
}

#define OPTION_TEXTS(X)                                              \
  X(TitleMain, "ui_text_option_title_main", "オプション", kTitle)    \
  X(TitleMaster, "ui_text_option_title_master", "マスター", kSection) \
  X(TitleMusic, "ui_text_option_title_music", "音楽", kSection)      \
  X(TitleSse, "ui_text_option_title_sse", "効果音", kSection)        \
  X(TitleScreen, "ui_text_option_title_screen", "画面モード", kSection) \
  X(TitleResolution, "ui_text_option_title_resolution", "画面解像度", kSection) \
  X(ValueMaster, "ui_text_option_value_master", "80", kSection)     \
  X(ValueMusic, "ui_text_option_value_music", "80", kSection)       \
  X(ValueSse, "ui_text_option_value_sse", "80", kSection)           \
  X(Windowed, "ui_text_option_context_windowed", "ウィンドウ", kChoice) \
  X(Borderless, "ui_text_option_context_borderless", "ボーダーレス", kChoice) \
  X(R720, "ui_text_option_context_720p", "1280x720", kChoice)       \
  X(R900, "ui_text_option_context_900p", "1600x900", kChoice)       \
  X(R1080, "ui_text_option_context_1080p", "1920x1080", kChoice)    \
  X(R1440, "ui_text_option_context_1440p", "2560x1440", kChoice)    \
  X(R2160, "ui_text_option_context_2160p", "3840x2160", kChoice)

#define TEXT_CREATE(id, object, text, look) \
  GS_EVENT(id##Create, "csl_Object_" object "_Create_0") { Configure(c, text, look); }
OPTION_TEXTS(TEXT_CREATE)
#undef TEXT_CREATE

}  // namespace
}  // namespace dialogs_option_text

GameCodeList Dialogs_OptionTextCode() {
  using namespace dialogs_option_text;
#define TEXT_ENTRY(id, object, text, look) NativeCode_Event("csl_Object_" object "_Create_0", id##Create),
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step), NativeCode_Event(kDraw, Draw),
      OPTION_TEXTS(TEXT_ENTRY)};
#undef TEXT_ENTRY
  return GameCode_List(kEntries);
}

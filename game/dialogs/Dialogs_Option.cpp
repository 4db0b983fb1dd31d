// modal_option: the live settings. While open it shows the three volume bars
// with their per-cent texts, the screen-mode choice and the resolutions the
// display can take; every step of its main phase it pushes the volumes into
// the system singleton (and the window settings when their choice changed),
// and it has the singleton save once per closing, before anything fades out.
//
// The owner creates it hidden, opens it with enable_option (which loads the
// controls from the stored settings) and closes it with disable_option. A
// stored resolution beyond the rows this display offers selects the last row
// instead, so the window is never sized past the display.
//
// The radio groups and the volume bars read the pointer in their own Step.
// An owner that opens another dialog over this one (the game's pause asks
// its return-to-title question here) holds them with disable_controls, so
// a click meant for that dialog's buttons does not also pick the choice
// underneath, and lets them go with enable_controls once it is answered.
//
// Sections: the parts and their order; opening and closing; the controls;
// the phases; construction.
#include "GameResources.h"
#include "dialogs/Dialogs.h"

namespace dialogs_option {
namespace {

#define DLG_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_modal_option_Create_0"
#define OPTION_METHODS(X)                                   \
  X(EnableOption, 980, "enable_option")                     \
  X(DisableOption, 1402, "disable_option")                  \
  X(Initialize, 1478, "_initialize")                        \
  X(PhaseSetupFadein, 6854, "phase_setup_fadein")           \
  X(PhaseProccessFadein, 7630, "phase_proccess_fadein")     \
  X(PhaseMain, 8264, "phase_main")                          \
  X(PhaseSetupFadeout, 9520, "phase_setup_fadeout")         \
  X(PhaseProccessFadeout, 10196, "phase_proccess_fadeout")  \
  X(DisableControls, 11174, "disable_controls")             \
  X(EnableControls, 11352, "enable_controls")
OPTION_METHODS(DLG_NAME_CONSTANT)
#undef DLG_ANON

constexpr char kCreate[] = "csl_Object_modal_option_Create_0";
constexpr char kStep[] = "csl_Object_modal_option_Step_0";

// ---------------------------------------------------------------------------
// The parts and their order

// The members holding one part each, in the part order (the two label
// arrays follow them).
gs::VarSite* const* SinglePartMembers() {
  static gs::VarSite* const s_members[] = {
      &GS_VAR("fillScreen"),  &GS_VAR("titleMain"),   &GS_VAR("titleMaster"),    &GS_VAR("titleMusic"),
      &GS_VAR("titleSSE"),    &GS_VAR("titleScreen"), &GS_VAR("titleResolution"), &GS_VAR("valueMaster"),
      &GS_VAR("valueMusic"),  &GS_VAR("valueSSE"),    &GS_VAR("barMaster"),      &GS_VAR("barMusic"),
      &GS_VAR("barSSE"),      &GS_VAR("imgWindow"),   nullptr};
  return s_members;
}

dialogs::Parts PartOrder(const gs::Ctx& c) {
  dialogs::Parts parts;
  for (gs::VarSite* const* m = SinglePartMembers(); *m; ++m) parts.push_back(c.Get(**m));
  const gs::Value modes = c.Get(GS_VAR("contextScreenMode"));
  parts.push_back(modes.At(0));
  parts.push_back(modes.At(1));
  const gs::Value resolutions = c.Get(GS_VAR("contextResolution"));
  const int32_t n = c.Call(GS_FN("array_length"), resolutions).Int();
  for (int32_t i = 0; i < n; ++i) parts.push_back(resolutions.At(i));
  return parts;
}

// `method` on the screen-mode group, then on the resolution group.
void BothGroups(const gs::Ctx& c, gs::VarSite& method) {
  c.Get(GS_VAR("rBtnScreenMode")).CallMethod(c, method);
  c.Get(GS_VAR("rBtnResolution")).CallMethod(c, method);
}

// ---------------------------------------------------------------------------
// Opening and closing

// The stored settings into the controls: volumes in whole per cent, the
// resolution at most the last row offered.
GS_SCRIPT(EnableOption, EnableOption_Name) {
  c.CallMethod(GS_VAR("enable"));
  const gs::Value system = c.Global(GS_VAR("System"));
  const gs::Value hundred(100);
  auto load = [&](gs::VarSite& bar, gs::VarSite& getter) {
    const gs::Value percent = c.Call(GS_FN("round"), system.CallMethod(c, getter) * hundred);
    c.Get(bar).CallMethod(c, GS_VAR("set_value"), percent);
  };
  load(GS_VAR("barMaster"), GS_VAR("get_volume_master"));
  load(GS_VAR("barMusic"), GS_VAR("get_volume_bgm"));
  load(GS_VAR("barSSE"), GS_VAR("get_volume_se"));
  c.Get(GS_VAR("rBtnScreenMode"))
      .CallMethod(c, GS_VAR("set_selected_index"), system.CallMethod(c, GS_VAR("get_screen_mode")));
  const gs::Value lastRow = c.Call(GS_FN("array_length"), c.Get(GS_VAR("contextResolution"))) - gs::Value(1);
  const gs::Value resolution = c.Call(GS_FN("min"), system.CallMethod(c, GS_VAR("get_screen_resolution")), lastRow);
  c.Get(GS_VAR("rBtnResolution")).CallMethod(c, GS_VAR("set_selected_index"), resolution);
  dialogs::MoveTo(c, GS_VAR("phase_setup_fadein"));
  return gs::Value();
}

GS_SCRIPT(DisableOption, DisableOption_Name) {
  dialogs::MoveTo(c, GS_VAR("phase_setup_fadeout"));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// The controls

// The groups and the bars: the parts that take clicks, drags and wheel turns.
gs::VarSite* const* Controls() {
  static gs::VarSite* const s_controls[] = {&GS_VAR("rBtnScreenMode"), &GS_VAR("rBtnResolution"),
                                            &GS_VAR("barMaster"),      &GS_VAR("barMusic"),
                                            &GS_VAR("barSSE"),         nullptr};
  return s_controls;
}

// Their updates stop: they stay drawn as they are and read no input (a bar
// still fading in stops where it is, and the fade-in phase waits for it).
// The check buttons, which only fade, and the texts go on. Opening or
// closing the dialog lets them go.
GS_SCRIPT(DisableControls, DisableControls_Name) {
  for (gs::VarSite* const* m = Controls(); *m; ++m) c.Get(**m).CallMethod(c, GS_VAR("disable_update"));
  return gs::Value();
}

// Only while the dialog itself is updated: a closed dialog's parts stay idle.
GS_SCRIPT(EnableControls, EnableControls_Name) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return gs::Value();
  for (gs::VarSite* const* m = Controls(); *m; ++m) c.Get(**m).CallMethod(c, GS_VAR("enable_update"));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// The phases

// Every reset before any start, every start before any enable; the groups
// after the parts.
GS_SCRIPT(PhaseSetupFadein, PhaseSetupFadein_Name) {
  const dialogs::Parts parts = PartOrder(c);
  for (const gs::Value& p : parts) p.CallMethod(c, GS_VAR("fadein_reset"));
  for (const gs::Value& p : parts) p.CallMethod(c, GS_VAR("fadein_start"));
  BothGroups(c, GS_VAR("start_fadein"));
  for (const gs::Value& p : parts) p.CallMethod(c, GS_VAR("enable"));
  BothGroups(c, GS_VAR("enable"));
  BothGroups(c, GS_VAR("enable_btn"));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_fadein"));
  return gs::Value();
}

GS_SCRIPT(PhaseProccessFadein, PhaseProccessFadein_Name) {
  if (dialogs::FadeinEnded(c, PartOrder(c))) dialogs::MoveTo(c, GS_VAR("phase_main"));
  return gs::Value();
}

// Volumes every step; the window settings only when their choice differs
// from the one applied last.
GS_SCRIPT(PhaseMain, PhaseMain_Name) {
  const gs::Value system = c.Global(GS_VAR("System"));
  const gs::Value hundred(100), percentSign("%");
  auto volume = [&](gs::VarSite& bar, gs::VarSite& text, gs::VarSite& setter) {
    const gs::Value v = c.Get(bar).CallMethod(c, GS_VAR("get_value"));
    c.Get(text).CallMethod(c, GS_VAR("set_text"), c.Call(GS_FN("string"), v) + percentSign);
    system.CallMethod(c, setter, v / hundred);
  };
  volume(GS_VAR("barMaster"), GS_VAR("valueMaster"), GS_VAR("set_volume_master"));
  volume(GS_VAR("barMusic"), GS_VAR("valueMusic"), GS_VAR("set_volume_bgm"));
  volume(GS_VAR("barSSE"), GS_VAR("valueSSE"), GS_VAR("set_volume_se"));
  system.CallMethod(c, GS_VAR("change_volume_bgm"));

  const gs::Value mode = c.Get(GS_VAR("rBtnScreenMode")).CallMethod(c, GS_VAR("get_selected_index"));
  if (mode != c.Get(GS_VAR("valueScreenMode"))) {
    c.Set(GS_VAR("valueScreenMode"), mode);
    system.CallMethod(c, GS_VAR("set_screen_mode"), c.Get(GS_VAR("valueScreenMode")));
  }
  const gs::Value resolution = c.Get(GS_VAR("rBtnResolution")).CallMethod(c, GS_VAR("get_selected_index"));
  if (resolution != c.Get(GS_VAR("valueResolution"))) {
    c.Set(GS_VAR("valueResolution"), resolution);
    system.CallMethod(c, GS_VAR("set_screen_resolution"), c.Get(GS_VAR("valueResolution")));
  }
  return gs::Value();
}

// The one save of a closing comes first, with the settings as last applied.
// Held controls are let go, or the held bars' fade-outs would never end and
// the dialog never close.
GS_SCRIPT(PhaseSetupFadeout, PhaseSetupFadeout_Name) {
  c.Global(GS_VAR("System")).CallMethod(c, GS_VAR("save_data"));
  const dialogs::Parts parts = PartOrder(c);
  for (const gs::Value& p : parts) p.CallMethod(c, GS_VAR("fadeout_reset"));
  for (const gs::Value& p : parts) p.CallMethod(c, GS_VAR("fadeout_start"));
  BothGroups(c, GS_VAR("start_fadeout"));
  c.CallMethod(GS_VAR("enable_controls"));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_fadeout"));
  return gs::Value();
}

GS_SCRIPT(PhaseProccessFadeout, PhaseProccessFadeout_Name) {
  const dialogs::Parts parts = PartOrder(c);
  if (!dialogs::FadeoutEnded(c, parts)) return gs::Value();
  dialogs::DisableAll(c, parts);
  BothGroups(c, GS_VAR("disable"));
  BothGroups(c, GS_VAR("disable_btn"));
  c.CallMethod(GS_VAR("disable"));
  c.Set(GS_VAR("phase_func"), gs::Value());
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Construction

struct Child {
  gs::VarSite& member;
  int32_t object;
  int32_t x, y;
  int32_t inFront;  // depth units in front of the dialog
};

// A resolution row: its label, its button and the display width it needs.
struct ResolutionRow {
  int32_t label;
  int32_t labelX, labelY;
  int32_t buttonX, buttonY;
  int32_t threshold;
};
constexpr ResolutionRow kResolutions[] = {
    {kObj_ui_text_option_context_720p, 565, 438, 514, 438, 0},
    {kObj_ui_text_option_context_900p, 790, 438, 738, 438, 1600},
    {kObj_ui_text_option_context_1080p, 565, 486, 514, 486, 1920},
    {kObj_ui_text_option_context_1440p, 790, 486, 738, 486, 2560},
    {kObj_ui_text_option_context_2160p, 565, 533, 514, 533, 3840},
};

// The eleven texts whose fades are set up one by one.
gs::VarSite* const* FixedTexts() {
  static gs::VarSite* const s_texts[] = {&GS_VAR("titleMain"),   &GS_VAR("titleMaster"),    &GS_VAR("titleMusic"),
                                         &GS_VAR("titleSSE"),    &GS_VAR("titleScreen"),    &GS_VAR("titleResolution"),
                                         &GS_VAR("valueMaster"), &GS_VAR("valueMusic"),     &GS_VAR("valueSSE"),
                                         nullptr};
  return s_texts;
}

GS_SCRIPT(Initialize, Initialize_Name) {
  const gs::Value d = c.Get(GS_VAR("depth"));
  auto create = [&](int32_t x, int32_t y, int32_t inFront, int32_t object) {
    return c.CreateDepth(x, y, d - gs::Value(inFront), object);
  };
  // The volume rows' base lines are 188, 239 and 291; titles and values
  // stand 4 above them.
  const int32_t rowOffset = 4;
  const Child before[] = {
      {GS_VAR("fillScreen"), kObj_o_option_fill_screen, 0, 0, 0},
      {GS_VAR("titleMain"), kObj_ui_text_option_title_main, 554, 103, 50},
      {GS_VAR("titleMaster"), kObj_ui_text_option_title_master, 347, 188 - rowOffset, 50},
      {GS_VAR("titleMusic"), kObj_ui_text_option_title_music, 347, 239 - rowOffset, 50},
      {GS_VAR("titleSSE"), kObj_ui_text_option_title_sse, 347, 291 - rowOffset, 50},
      {GS_VAR("titleScreen"), kObj_ui_text_option_title_screen, 347, 363, 50},
      {GS_VAR("titleResolution"), kObj_ui_text_option_title_resolution, 347, 435, 50},
      {GS_VAR("valueMaster"), kObj_ui_text_option_value_master, 883, 188 - rowOffset, 50},
      {GS_VAR("valueMusic"), kObj_ui_text_option_value_music, 883, 239 - rowOffset, 50},
      {GS_VAR("valueSSE"), kObj_ui_text_option_value_sse, 883, 291 - rowOffset, 50},
      {GS_VAR("barMaster"), kObj_bar_option_vol_master, 460, 189, 50},
      {GS_VAR("barMusic"), kObj_bar_option_vol_music, 460, 239, 50},
      {GS_VAR("barSSE"), kObj_bar_option_vol_sse, 460, 291, 50},
  };
  for (const Child& k : before) c.Set(k.member, create(k.x, k.y, k.inFront, k.object));
  c.SetAt(GS_VAR("contextScreenMode"), 0, create(570, 364, 50, kObj_ui_text_option_context_windowed));
  c.SetAt(GS_VAR("contextScreenMode"), 1, create(785, 364, 50, kObj_ui_text_option_context_borderless));
  const gs::Value labelsWidth = c.Call(GS_FN("display_get_width"));
  for (int32_t i = 0; i < 5; ++i) {
    const ResolutionRow& r = kResolutions[i];
    if (i > 0 && !(labelsWidth >= gs::Value(r.threshold))) continue;
    c.SetAt(GS_VAR("contextResolution"), i, create(r.labelX, r.labelY, 50, r.label));
  }
  c.Set(GS_VAR("rBtnScreenMode"), create(0, 0, 40, kObj_uc_radio_button));
  c.Set(GS_VAR("rBtnResolution"), create(0, 0, 40, kObj_uc_radio_button));
  c.Set(GS_VAR("imgWindow"), create(232, 71, 10, kObj_o_option_main));

  const gs::Value fadeIn = c.Get(GS_VAR("FADE_IN_FRAME")), fadeOut = c.Get(GS_VAR("FADE_OUT_FRAME"));
  const gs::Value full(1.0);
  const gs::Value fill = c.Get(GS_VAR("fillScreen"));
  fill.CallMethod(c, GS_VAR("setup_fadein"), 0.6, fadeIn, 0);
  fill.CallMethod(c, GS_VAR("setup_fadeout"), 0.6, fadeOut, 0);
  auto eachFixedText = [&](auto&& f) {
    for (gs::VarSite* const* t = FixedTexts(); *t; ++t) f(c.Get(**t));
    const gs::Value modes = c.Get(GS_VAR("contextScreenMode"));
    f(modes.At(0));
    f(modes.At(1));
  };
  eachFixedText([&](const gs::Value& t) { t.CallMethod(c, GS_VAR("setup_fadein"), full, fadeIn, 15); });
  const gs::Value labels = c.Get(GS_VAR("contextResolution"));
  for (int32_t i = 0; i < c.Call(GS_FN("array_length"), labels).Int(); ++i) {
    labels.At(i).CallMethod(c, GS_VAR("setup_fadein"), full, fadeIn, 15);
    labels.At(i).CallMethod(c, GS_VAR("setup_fadeout"), full, fadeOut, 16);
  }
  eachFixedText([&](const gs::Value& t) { t.CallMethod(c, GS_VAR("setup_fadeout"), full, fadeOut, 16); });
  gs::VarSite* const bars[] = {&GS_VAR("barMaster"), &GS_VAR("barMusic"), &GS_VAR("barSSE")};
  for (gs::VarSite* b : bars) c.Get(*b).CallMethod(c, GS_VAR("setup_fadein"), fadeIn, 15);
  for (gs::VarSite* b : bars) c.Get(*b).CallMethod(c, GS_VAR("setup_fadeout"), fadeOut, 16);
  const gs::Value window = c.Get(GS_VAR("imgWindow"));
  // The window's frame rings as many resolutions as the display offers.
  window.CallMethod(c, GS_VAR("set_animation_index"), c.Call(GS_FN("array_length"), labels) - gs::Value(1));
  window.CallMethod(c, GS_VAR("setup_fadein"), fadeIn, 15);
  window.CallMethod(c, GS_VAR("setup_fadeout"), fadeOut, 16);

  const gs::Value modeGroup = c.Get(GS_VAR("rBtnScreenMode"));
  const gs::Value resolutionGroup = c.Get(GS_VAR("rBtnResolution"));
  modeGroup.CallMethod(c, GS_VAR("add_button"), kObj_uc_check_button, 514, 364);
  modeGroup.CallMethod(c, GS_VAR("add_button"), kObj_uc_check_button, 738, 364);
  resolutionGroup.CallMethod(c, GS_VAR("add_button"), kObj_uc_check_button, 514, 438);
  const gs::Value buttonsWidth = c.Call(GS_FN("display_get_width"));
  for (int32_t i = 1; i < 5; ++i) {
    const ResolutionRow& r = kResolutions[i];
    if (buttonsWidth >= gs::Value(r.threshold)) {
      resolutionGroup.CallMethod(c, GS_VAR("add_button"), kObj_uc_check_button, r.buttonX, r.buttonY);
    }
  }
  modeGroup.CallMethod(c, GS_VAR("setup_btn_fadein"), fadeIn, 15);
  resolutionGroup.CallMethod(c, GS_VAR("setup_btn_fadein"), fadeIn, 15);
  modeGroup.CallMethod(c, GS_VAR("setup_btn_fadeout"), fadeOut, 16);
  resolutionGroup.CallMethod(c, GS_VAR("setup_btn_fadeout"), fadeOut, 16);

  for (gs::VarSite* b : bars) c.Get(*b).CallMethod(c, GS_VAR("set_value"), 80);
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("FADE_IN_FRAME"), 10);
  c.Set(GS_VAR("FADE_OUT_FRAME"), 10);
  // fillScreen to valueSSE; the bars follow the label arrays.
  for (int32_t i = 0; i < 10; ++i) c.Set(*SinglePartMembers()[i], gs::Value());
  c.Set(GS_VAR("contextScreenMode"), c.Array({}));
  c.Set(GS_VAR("contextResolution"), c.Array({}));
  c.Set(GS_VAR("barMaster"), gs::Value());
  c.Set(GS_VAR("barMusic"), gs::Value());
  c.Set(GS_VAR("barSSE"), gs::Value());
  c.Set(GS_VAR("rBtnScreenMode"), gs::Value());
  c.Set(GS_VAR("rBtnResolution"), gs::Value());
  c.Set(GS_VAR("imgWindow"), gs::Value());
  c.Set(GS_VAR("valueScreenMode"), gs::Value());
  c.Set(GS_VAR("valueResolution"), gs::Value());
  OPTION_METHODS(DLG_BIND)
  c.CallMethod(GS_VAR("_initialize"));
  c.CallMethod(GS_VAR("disable"));
}

GS_EVENT(Step, kStep) { dialogs::RunPhase(c); }

}  // namespace
}  // namespace dialogs_option

GameCodeList Dialogs_OptionCode() {
  using namespace dialogs_option;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create), OPTION_METHODS(DLG_CODE_ENTRY) NativeCode_Event(kStep, Step),
  };
  return GameCode_List(kEntries);
}

// The yes/no confirmations: modal_continue (after a game over: continue?)
// and modal_pause (from the pause menu: back to the title?). One
// implementation serves both; they differ only in the names of their open and
// close methods, their window object and place, and the dimmer's strength.
//
// The dialog creates, in front of its own depth, a dimmer (its depth), a
// window (one step in front) and the No and Yes buttons (two steps in
// front), and runs its phase from its Step: fade the four parts in, wait,
// fade them out and switch everything off. The owner opens it, asks the two
// click queries once per step and closes it.
#include "GameResources.h"
#include "dialogs/Dialogs.h"

namespace dialogs_confirm {
namespace {

// The methods, in binding order.
enum Method { kOpen, kClose, kIsClickYes, kIsClickNo, kSetupFadein, kProcessFadein, kMain, kSetupFadeout,
              kProcessFadeout, kMethodCount };

struct Confirm {
  const char* create;
  const char* step;
  const char* methods[kMethodCount];  // compiled names
  const char* open;                   // variable names of the open and close methods
  const char* close;
  int32_t window;
  double windowY;
  double dimmer;  // the dimmer's strength
};

#define CONTINUE_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_modal_continue_Create_0"
#define PAUSE_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_modal_pause_Create_0"
const Confirm kConfirms[] = {
    {"csl_Object_modal_continue_Create_0",
     "csl_Object_modal_continue_Step_0",
     {CONTINUE_ANON(210), CONTINUE_ANON(333), CONTINUE_ANON(416), CONTINUE_ANON(494), CONTINUE_ANON(569),
      CONTINUE_ANON(1021), CONTINUE_ANON(1402), CONTINUE_ANON(1438), CONTINUE_ANON(1754)},
     "enable_continue",
     "disable_continue",
     kObj_ui_continue_main,
     282,
     0.3},
    {"csl_Object_modal_pause_Create_0",
     "csl_Object_modal_pause_Step_0",
     {PAUSE_ANON(210), PAUSE_ANON(327), PAUSE_ANON(407), PAUSE_ANON(485), PAUSE_ANON(560), PAUSE_ANON(1012),
      PAUSE_ANON(1393), PAUSE_ANON(1429), PAUSE_ANON(1745)},
     "enable_pause",
     "disable_pause",
     kObj_o_pause_main,
     153,
     0.4},
};
#undef CONTINUE_ANON
#undef PAUSE_ANON

// ---------------------------------------------------------------------------
// The methods' bodies, shared by both dialogs.

gs::Value Open(const gs::Ctx& c) {
  c.CallMethod(GS_VAR("enable"));
  dialogs::MoveTo(c, GS_VAR("phase_setup_fadein"));
  return gs::Value();
}
gs::Value Close(const gs::Ctx& c) {
  dialogs::MoveTo(c, GS_VAR("phase_setup_fadeout"));
  return gs::Value();
}
gs::Value IsClickYes(const gs::Ctx& c) { return dialogs::IsClick(c, c.Get(GS_VAR("_btn")).At(1)); }
gs::Value IsClickNo(const gs::Ctx& c) { return dialogs::IsClick(c, c.Get(GS_VAR("_btn")).At(0)); }

gs::Value SetupFadein(const gs::Ctx& c) {
  dialogs::SetupFadein(c, dialogs::DimmerWindowButtons(c));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_fadein"));
  return gs::Value();
}
gs::Value ProcessFadein(const gs::Ctx& c) {
  if (dialogs::FadeinEnded(c, dialogs::DimmerWindowButtons(c))) dialogs::MoveTo(c, GS_VAR("phase_main"));
  return gs::Value();
}
gs::Value Main(const gs::Ctx&) { return gs::Value(); }
gs::Value SetupFadeout(const gs::Ctx& c) {
  dialogs::SetupFadeout(c, dialogs::DimmerWindowButtons(c));
  dialogs::MoveTo(c, GS_VAR("phase_proccess_fadeout"));
  return gs::Value();
}
gs::Value ProcessFadeout(const gs::Ctx& c) {
  const dialogs::Parts parts = dialogs::DimmerWindowButtons(c);
  if (!dialogs::FadeoutEnded(c, parts)) return gs::Value();
  dialogs::DisableAll(c, parts);
  c.CallMethod(GS_VAR("disable"));
  c.Set(GS_VAR("phase_func"), gs::Value());
  return gs::Value();
}

using Body = gs::Value (*)(const gs::Ctx&);
constexpr Body kBodies[kMethodCount] = {Open, Close, IsClickYes, IsClickNo, SetupFadein, ProcessFadein,
                                        Main, SetupFadeout, ProcessFadeout};

template <int K, int M>
RValue* MethodFn(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**) {
  gs::Frame frame(kConfirms[K].methods[M]);
  return gs::Return(result, kBodies[M](gs::Ctx(self, other)));
}

// The method table of dialog K, in binding order.
template <int K>
struct Methods {
  static constexpr PFUNC_Script kFns[kMethodCount] = {
      MethodFn<K, 0>, MethodFn<K, 1>, MethodFn<K, 2>, MethodFn<K, 3>, MethodFn<K, 4>,
      MethodFn<K, 5>, MethodFn<K, 6>, MethodFn<K, 7>, MethodFn<K, 8>};
};

template <int K>
void CreateEvent(CInstance* self, CInstance* other) {
  const Confirm& k = kConfirms[K];
  gs::Frame frame(k.create);
  const gs::Ctx c(self, other);
  c.Inherited();
  c.Set(GS_VAR("FADE_IN_FRAME"), 10);
  c.Set(GS_VAR("FADE_OUT_FRAME"), 10);
  c.Set(GS_VAR("_fillScreen"), gs::Value());
  c.Set(GS_VAR("_window"), gs::Value());
  c.Set(GS_VAR("_btn"), c.Array({}));
  c.Set(GS_VAR("phase_func"), gs::Value());

  // The open and close methods carry the dialog's own names; the rest are
  // the same in both.
  static gs::VarSite s_open{k.open};
  static gs::VarSite s_close{k.close};
  gs::VarSite* const vars[kMethodCount] = {&s_open,
                                           &s_close,
                                           &GS_VAR("is_click_yes"),
                                           &GS_VAR("is_click_no"),
                                           &GS_VAR("phase_setup_fadein"),
                                           &GS_VAR("phase_proccess_fadein"),
                                           &GS_VAR("phase_main"),
                                           &GS_VAR("phase_setup_fadeout"),
                                           &GS_VAR("phase_proccess_fadeout")};
  for (int m = 0; m < kMethodCount; ++m) c.Bind(*vars[m], Methods<K>::kFns[m]);

  const gs::Value depth = c.Get(GS_VAR("depth"));
  c.Set(GS_VAR("_fillScreen"), c.CreateDepth(0, 0, depth, kObj_o_pause_fill_screen));
  c.Set(GS_VAR("_window"), c.CreateDepth(0, k.windowY, depth - 1, k.window));
  c.SetAt(GS_VAR("_btn"), 0, c.CreateDepth(760, 442, depth - 2, kObj_btn_dialog_no));
  c.SetAt(GS_VAR("_btn"), 1, c.CreateDepth(520, 442, depth - 2, kObj_btn_dialog_yes));

  const gs::Value strength(k.dimmer);
  const gs::Value fill = c.Get(GS_VAR("_fillScreen"));
  fill.CallMethod(c, GS_VAR("setup_fadein"), strength, c.Get(GS_VAR("FADE_IN_FRAME")), 0);
  fill.CallMethod(c, GS_VAR("setup_fadeout"), strength, c.Get(GS_VAR("FADE_OUT_FRAME")), 0);
  const gs::Value window = c.Get(GS_VAR("_window"));
  window.CallMethod(c, GS_VAR("setup_fadein"), c.Get(GS_VAR("FADE_IN_FRAME")), 15);
  window.CallMethod(c, GS_VAR("setup_fadeout"), c.Get(GS_VAR("FADE_OUT_FRAME")), 16);

  c.CallMethod(GS_VAR("disable"));
}

template <int K>
void StepEvent(CInstance* self, CInstance* other) {
  gs::Frame frame(kConfirms[K].step);
  dialogs::RunPhase(gs::Ctx(self, other));
}

template <int K>
void AppendEntries(std::vector<NativeCodeEntry>& out) {
  out.push_back(NativeCode_Event(kConfirms[K].create, CreateEvent<K>));
  for (int m = 0; m < kMethodCount; ++m) out.push_back(NativeCode_Script(kConfirms[K].methods[m], Methods<K>::kFns[m]));
  out.push_back(NativeCode_Event(kConfirms[K].step, StepEvent<K>));
}

}  // namespace
}  // namespace dialogs_confirm

GameCodeList Dialogs_ConfirmCode() {
  using namespace dialogs_confirm;
  static const std::vector<NativeCodeEntry> s_entries = [] {
    std::vector<NativeCodeEntry> all;
    AppendEntries<0>(all);
    AppendEntries<1>(all);
    return all;
  }();
  return GameCodeList{s_entries.data(), s_entries.size()};
}

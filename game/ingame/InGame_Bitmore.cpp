// The near-clear performance: the area's heroine slides in from the lower
// right, a balloon rises at her position, holds and fades out while she
// fades too. The two actors differ only in their pictures.
#include "ingame/InGame_Script.h"
#include "GameResources.h"

namespace ingame_bitmore {
namespace {

using gs::Value;

constexpr char kRenCreate[] = "csl_Object_ui_game_perfome_bitmore_ren_Create_0";
constexpr char kRenStep[] = "csl_Object_ui_game_perfome_bitmore_ren_Step_0";
constexpr char kRenDraw[] = "csl_Object_ui_game_perfome_bitmore_ren_Draw_0";
constexpr char kKotoneCreate[] = "csl_Object_ui_game_perfome_bitmore_kotone_Create_0";
constexpr char kKotoneStep[] = "csl_Object_ui_game_perfome_bitmore_kotone_Step_0";
constexpr char kKotoneDraw[] = "csl_Object_ui_game_perfome_bitmore_kotone_Draw_0";
constexpr char kBalloonCreate[] = "csl_Object_ui_game_perfome_bitmore_baloon_Create_0";
constexpr char kBalloonStep[] = "csl_Object_ui_game_perfome_bitmore_baloon_Step_0";
constexpr char kBalloonDraw[] = "csl_Object_ui_game_perfome_bitmore_baloon_Draw_0";

Value Advance(const gs::Ctx& c, gs::VarSite& var) {
  const Value e = c.Get(var);
  e.CallMethod(c, GS_VAR("next"));
  return e.CallMethod(c, GS_VAR("get_value"));
}
bool IsLast(const gs::Ctx& c, gs::VarSite& var) { return c.Get(var).CallMethod(c, GS_VAR("is_last")).Truth(); }
void SetPhase(const gs::Ctx& c, int phase) { c.Set(GS_VAR("_phase"), phase); }

// The hold of actor and balloon: lower the count, move on once below 0.
void Hold(const gs::Ctx& c) {
  c.Set(GS_VAR("_waitframe"), c.Get(GS_VAR("_waitframe")) - Value(1));
  if (c.Get(GS_VAR("_waitframe")) < Value(0)) SetPhase(c, 2);
}
void Fade(const gs::Ctx& c, gs::VarSite& easing) {
  c.Set(GS_VAR("_alpha"), Advance(c, easing));
  if (IsLast(c, easing)) SetPhase(c, 3);
}

void ActorCreate(const gs::Ctx& c) {
  c.Set(GS_VAR("_xEasing"), c.New(GS_VAR("Easing"), 1280, 921, 60, 16));
  c.Set(GS_VAR("_yEasing"), c.New(GS_VAR("Easing"), 720, 250, 30, 16));
  c.Set(GS_VAR("_alphaEasing"), c.New(GS_VAR("Easing"), 1, 0, 20, 16));
  c.Set(GS_VAR("_waitframe"), 30);
  c.Set(GS_VAR("_alpha"), 1);
  SetPhase(c, 0);
}

// The slide ends with the y easing (30 values), halfway through the x one:
// the actor stops short of 921.
void ActorStep(const gs::Ctx& c) {
  const Value phase = c.Get(GS_VAR("_phase"));
  if (phase == Value(0)) {
    const Value x = Advance(c, GS_VAR("_xEasing"));
    const Value y = Advance(c, GS_VAR("_yEasing"));
    c.Set(GS_VAR("x"), x);
    c.Set(GS_VAR("y"), y);
    if (IsLast(c, GS_VAR("_yEasing"))) {
      SetPhase(c, 1);
      // In front of whatever a clean hit shows meanwhile: its cards come at
      // this actor's depth, its heroine 10 and her balloon 20 in front.
      c.CreateDepth(x, y, c.Get(GS_VAR("depth")) - Value(30), kObj_ui_game_perfome_bitmore_baloon);
    }
  } else if (phase == Value(1)) {
    Hold(c);
  } else if (phase == Value(2)) {
    Fade(c, GS_VAR("_alphaEasing"));
  } else if (phase == Value(3)) {
    c.Destroy(c.Get(GS_VAR("id")));
  }
}

void BalloonCreate(const gs::Ctx& c) {
  c.Set(GS_VAR("_yEasing"), c.New(GS_VAR("Easing"), 400, 300, 20, 16));
  c.Set(GS_VAR("_alphaEasing1st"), c.New(GS_VAR("Easing"), 0, 1, 20, 16));
  c.Set(GS_VAR("_alphaEasing2nd"), c.New(GS_VAR("Easing"), 1, 0, 20, 18));
  c.Set(GS_VAR("_waitframe"), 10);
  c.Set(GS_VAR("_alpha"), 0);
  SetPhase(c, 0);
}

void BalloonStep(const gs::Ctx& c) {
  const Value phase = c.Get(GS_VAR("_phase"));
  if (phase == Value(0)) {
    const Value y = Advance(c, GS_VAR("_yEasing"));
    c.Set(GS_VAR("_alpha"), Advance(c, GS_VAR("_alphaEasing1st")));
    c.Set(GS_VAR("y"), y);
    if (IsLast(c, GS_VAR("_yEasing"))) SetPhase(c, 1);
  } else if (phase == Value(1)) {
    Hold(c);
  } else if (phase == Value(2)) {
    Fade(c, GS_VAR("_alphaEasing2nd"));
  } else if (phase == Value(3)) {
    c.Destroy(c.Get(GS_VAR("id")));
  }
}

GS_EVENT(RenCreate, kRenCreate) { ActorCreate(c); }
GS_EVENT(RenStep, kRenStep) { ActorStep(c); }
GS_EVENT(RenDraw, kRenDraw) { InGame_DrawFaded(c); }
GS_EVENT(KotoneCreate, kKotoneCreate) { ActorCreate(c); }
GS_EVENT(KotoneStep, kKotoneStep) { ActorStep(c); }
GS_EVENT(KotoneDraw, kKotoneDraw) { InGame_DrawFaded(c); }
GS_EVENT(BalloonCreate_, kBalloonCreate) { BalloonCreate(c); }
GS_EVENT(BalloonStep_, kBalloonStep) { BalloonStep(c); }
GS_EVENT(BalloonDraw, kBalloonDraw) { InGame_DrawFaded(c); }

}  // namespace
}  // namespace ingame_bitmore

GameCodeList InGame_BitmoreCode() {
  using namespace ingame_bitmore;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kRenCreate, RenCreate),       NativeCode_Event(kRenStep, RenStep),
      NativeCode_Event(kRenDraw, RenDraw),           NativeCode_Event(kKotoneCreate, KotoneCreate),
      NativeCode_Event(kKotoneStep, KotoneStep),     NativeCode_Event(kKotoneDraw, KotoneDraw),
      NativeCode_Event(kBalloonCreate, BalloonCreate_), NativeCode_Event(kBalloonStep, BalloonStep_),
      NativeCode_Event(kBalloonDraw, BalloonDraw)};
  return GameCode_List(kEntries);
}

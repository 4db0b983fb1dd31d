// The heroine actors and their balloons: when a ball hits the paddle's
// middle, the area's heroine rises into view, a balloon pops up beside her
// and fades, and she leaves. Each object runs its phases by itself and
// destroys itself; nothing else stops it (not even the pause).
//
// A clean hit's set (NICE!, GREAT! and the heroine) shows alone: one the
// ball makes while another shows waits (`_isWaiting`: it neither moves nor
// draws) for the heroine of that one to go, the last of her set. NICE! and
// GREAT! start first; the waiting heroine starts once they have, so that the
// three start in the same step whatever order they step in.
#include "ingame/InGame_Script.h"
#include "GameResources.h"

namespace ingame_actor {
namespace {

using gs::Value;

constexpr char kRenCreate[] = "csl_Object_ui_game_perfome_actor_ren_Create_0";
constexpr char kRenStep[] = "csl_Object_ui_game_perfome_actor_ren_Step_0";
constexpr char kRenDraw[] = "csl_Object_ui_game_perfome_actor_ren_Draw_0";
constexpr char kKotoneCreate[] = "csl_Object_ui_game_perfome_actor_kotone_Create_0";
constexpr char kKotoneStep[] = "csl_Object_ui_game_perfome_actor_kotone_Step_0";
constexpr char kKotoneDraw[] = "csl_Object_ui_game_perfome_actor_kotone_Draw_0";
constexpr char kRenBalloonCreate[] = "csl_Object_ui_game_perfome_actor_ren_baloon_Create_0";
constexpr char kRenBalloonStep[] = "csl_Object_ui_game_perfome_actor_ren_baloon_Step_0";
constexpr char kRenBalloonDraw[] = "csl_Object_ui_game_perfome_actor_ren_baloon_Draw_0";
constexpr char kKotoneBalloonCreate[] = "csl_Object_ui_game_perfome_actor_kotone_baloon_Create_0";
constexpr char kKotoneBalloonStep[] = "csl_Object_ui_game_perfome_actor_kotone_baloon_Step_0";
constexpr char kKotoneBalloonDraw[] = "csl_Object_ui_game_perfome_actor_kotone_baloon_Draw_0";

Value Ease(const gs::Ctx& c, const Value& from, const Value& to, int count, int kind) {
  return c.New(GS_VAR("Easing"), from, to, count, kind);
}
// next, then get_value, of the easing held in `var`.
Value Advance(const gs::Ctx& c, gs::VarSite& var) {
  const Value e = c.Get(var);
  e.CallMethod(c, GS_VAR("next"));
  return e.CallMethod(c, GS_VAR("get_value"));
}
bool IsLast(const gs::Ctx& c, gs::VarSite& var) {
  return c.Get(var).CallMethod(c, GS_VAR("is_last")).Truth();
}
void SetPhase(const gs::Ctx& c, int phase) { c.Set(GS_VAR("_phase"), phase); }

// Actors ----------------------------------------------------------------------

void ActorCreate(const gs::Ctx& c, bool ren) {
  if (ren) {
    c.Set(GS_VAR("_xEasing"), Ease(c, 1080, 880, 60, 13));
    c.Set(GS_VAR("_yEasing1st"), Ease(c, 720, 200, 40, 22));
    c.Set(GS_VAR("_yEasing2nd"), Ease(c, 200, 230, 30, 15));
    c.Set(GS_VAR("_alphaEasing"), Ease(c, 1, 0, 40, 16));
  } else {
    c.Set(GS_VAR("x"), 900);
    c.Set(GS_VAR("_yEasing1st"), Ease(c, 720, 260, 40, 16));
    c.Set(GS_VAR("_yEasing2nd"), Ease(c, 260, 720, 60, 15));
    c.Set(GS_VAR("_alphaEasing"), Ease(c, 1, 0, 120, 15));
  }
  c.Set(GS_VAR("_balloonFrame"), 20);
  c.Set(GS_VAR("_alpha"), 1);
  c.Set(GS_VAR("_isWaiting"), false);
  SetPhase(c, 0);
}

// Whether this actor still waits: while the NICE! of a set waits (hers
// starts once the heroine before her has gone).
bool Waits(const gs::Ctx& c) {
  if (!c.Get(GS_VAR("_isWaiting")).Truth()) return false;
  for (gs::Ctx& w : gs::With(c, kObj_perfome_cleanhit_left)) {
    if (w.Get(GS_VAR("_isWaiting")).Truth()) return true;
  }
  c.Set(GS_VAR("_isWaiting"), false);
  return false;
}

// The rise of phases 0 and 1: the easings advance first, then x and y.
void Rise(const gs::Ctx& c, bool ren) {
  const Value x = ren ? Advance(c, GS_VAR("_xEasing")) : Value();
  const Value y = Advance(c, GS_VAR("_yEasing1st"));
  if (ren) c.Set(GS_VAR("x"), x);
  c.Set(GS_VAR("y"), y);
}

void ActorStep(const gs::Ctx& c, bool ren) {
  if (Waits(c)) return;
  const Value phase = c.Get(GS_VAR("_phase"));
  if (phase == Value(0)) {
    Rise(c, ren);
    c.Set(GS_VAR("_balloonFrame"), c.Get(GS_VAR("_balloonFrame")) - Value(1));
    if (c.Get(GS_VAR("_balloonFrame")) < Value(0)) {
      SetPhase(c, 1);
      const Value x = c.Get(GS_VAR("x")) - Value(ren ? 40 : 20);
      c.CreateDepth(x, c.Get(GS_VAR("y")), c.Get(GS_VAR("depth")) - Value(10),
                    ren ? kObj_ui_game_perfome_actor_ren_baloon : kObj_ui_game_perfome_actor_kotone_baloon);
    }
  } else if (phase == Value(1)) {
    Rise(c, ren);
    if (IsLast(c, GS_VAR("_yEasing1st"))) SetPhase(c, 2);
  } else if (phase == Value(2)) {
    const Value x = ren ? Advance(c, GS_VAR("_xEasing")) : Value();
    const Value y = Advance(c, GS_VAR("_yEasing2nd"));
    const Value alpha = Advance(c, GS_VAR("_alphaEasing"));
    if (ren) c.Set(GS_VAR("x"), x);
    c.Set(GS_VAR("y"), y);
    c.Set(GS_VAR("_alpha"), alpha);
    if (IsLast(c, GS_VAR("_alphaEasing"))) SetPhase(c, 3);
  } else if (phase == Value(3)) {
    c.Destroy(c.Get(GS_VAR("id")));
  }
}

void ActorDraw(const gs::Ctx& c) {
  if (!c.Get(GS_VAR("_isWaiting")).Truth()) InGame_DrawFaded(c);
}

// Balloons --------------------------------------------------------------------

void BalloonCreate(const gs::Ctx& c, bool ren) {
  if (ren) c.Set(GS_VAR("x"), 880);
  const Value base = c.Get(GS_VAR("y")) + Value(40);
  c.Set(GS_VAR("_yEasing"), Ease(c, base, base - Value(100), ren ? 30 : 20, 16));
  c.Set(GS_VAR("_alphaEasing1st"), Ease(c, 0, 1, ren ? 10 : 25, 16));
  c.Set(GS_VAR("_alphaEasing2nd"), Ease(c, 1, 0, ren ? 25 : 10, 18));
  if (!ren) c.Set(GS_VAR("_waitframe"), 10);
  c.Set(GS_VAR("_alpha"), 0);
  SetPhase(c, 0);
}

void FadeOut(const gs::Ctx& c, int nextPhase) {
  c.Set(GS_VAR("_alpha"), Advance(c, GS_VAR("_alphaEasing2nd")));
  if (IsLast(c, GS_VAR("_alphaEasing2nd"))) SetPhase(c, nextPhase);
}

// Ren's balloon fades out straight after its rise; Kotone's holds first.
void BalloonStep(const gs::Ctx& c, bool ren) {
  const Value phase = c.Get(GS_VAR("_phase"));
  if (phase == Value(0)) {
    const Value y = Advance(c, GS_VAR("_yEasing"));
    c.Set(GS_VAR("_alpha"), Advance(c, GS_VAR("_alphaEasing1st")));
    c.Set(GS_VAR("y"), y);
    if (IsLast(c, GS_VAR("_yEasing"))) SetPhase(c, 1);
  } else if (phase == Value(1)) {
    if (ren) {
      FadeOut(c, 2);
    } else {
      c.Set(GS_VAR("_waitframe"), c.Get(GS_VAR("_waitframe")) - Value(1));
      if (c.Get(GS_VAR("_waitframe")) < Value(0)) SetPhase(c, 2);
    }
  } else if (phase == Value(2)) {
    if (ren) {
      c.Destroy(c.Get(GS_VAR("id")));
    } else {
      FadeOut(c, 3);
    }
  } else if (phase == Value(3) && !ren) {
    c.Destroy(c.Get(GS_VAR("id")));
  }
}

GS_EVENT(RenCreate, kRenCreate) { ActorCreate(c, true); }
GS_EVENT(RenStep, kRenStep) { ActorStep(c, true); }
GS_EVENT(RenDraw, kRenDraw) { ActorDraw(c); }
GS_EVENT(KotoneCreate, kKotoneCreate) { ActorCreate(c, false); }
GS_EVENT(KotoneStep, kKotoneStep) { ActorStep(c, false); }
GS_EVENT(KotoneDraw, kKotoneDraw) { ActorDraw(c); }
GS_EVENT(RenBalloonCreate, kRenBalloonCreate) { BalloonCreate(c, true); }
GS_EVENT(RenBalloonStep, kRenBalloonStep) { BalloonStep(c, true); }
GS_EVENT(RenBalloonDraw, kRenBalloonDraw) { InGame_DrawFaded(c); }
GS_EVENT(KotoneBalloonCreate, kKotoneBalloonCreate) { BalloonCreate(c, false); }
GS_EVENT(KotoneBalloonStep, kKotoneBalloonStep) { BalloonStep(c, false); }
GS_EVENT(KotoneBalloonDraw, kKotoneBalloonDraw) { InGame_DrawFaded(c); }

}  // namespace
}  // namespace ingame_actor

void InGame_DrawFaded(const gs::Ctx& c) {
  c.Call(GS_FN("draw_set_alpha"), c.Get(GS_VAR("_alpha")));
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
  c.Call(GS_FN("draw_set_alpha"), 1);
}

GameCodeList InGame_ActorCode() {
  using namespace ingame_actor;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kRenCreate, RenCreate),         NativeCode_Event(kRenStep, RenStep),
      NativeCode_Event(kRenDraw, RenDraw),             NativeCode_Event(kRenBalloonCreate, RenBalloonCreate),
      NativeCode_Event(kRenBalloonStep, RenBalloonStep), NativeCode_Event(kRenBalloonDraw, RenBalloonDraw),
      NativeCode_Event(kKotoneCreate, KotoneCreate),   NativeCode_Event(kKotoneStep, KotoneStep),
      NativeCode_Event(kKotoneDraw, KotoneDraw),       NativeCode_Event(kKotoneBalloonCreate, KotoneBalloonCreate),
      NativeCode_Event(kKotoneBalloonStep, KotoneBalloonStep),
      NativeCode_Event(kKotoneBalloonDraw, KotoneBalloonDraw)};
  return GameCode_List(kEntries);
}

// ui_game_perfome_stagestart and ui_game_perfome_stageclear: the stage
// announcements. Each appears (scale and alpha up), holds, leaves (growing
// while it fades) and then reports its end; the controller destroys it.
#include "ingame/InGame_Script.h"

namespace ingame_stage_announce {
namespace {

using gs::Value;

// Defined once per object, because the name constants take the object's name from it. The later
// uses of the method lists, binding and code table, no longer need it.
#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_game_perfome_stagestart_Create_0"
#define START_METHODS(X)                   \
  X(StartIsEnded, 182, "is_ended")         \
  X(StartDestroy, 244, "destroy")
START_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON
#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_game_perfome_stageclear_Create_0"
#define CLEAR_METHODS(X)                   \
  X(ClearIsEnded, 182, "is_ended")         \
  X(ClearDestroy, 244, "destroy")
CLEAR_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON

constexpr char kStartCreate[] = "csl_Object_ui_game_perfome_stagestart_Create_0";
constexpr char kStartStep[] = "csl_Object_ui_game_perfome_stagestart_Step_0";
constexpr char kStartDraw[] = "csl_Object_ui_game_perfome_stagestart_Draw_0";
constexpr char kClearCreate[] = "csl_Object_ui_game_perfome_stageclear_Create_0";
constexpr char kClearStep[] = "csl_Object_ui_game_perfome_stageclear_Step_0";
constexpr char kClearDraw[] = "csl_Object_ui_game_perfome_stageclear_Draw_0";

// False from creation until Step finishes the leaving phase, then true for good; Step never
// removes the instance itself.
Value IsEnded(const gs::Ctx& c) { return c.Get(GS_VAR("_isEnded")); }
void DestroySelf(const gs::Ctx& c) { c.Destroy(c.Get(GS_VAR("id"))); }

GS_SCRIPT(StartIsEnded, StartIsEnded_Name) { return IsEnded(c); }
GS_SCRIPT(StartDestroy, StartDestroy_Name) {
  DestroySelf(c);
  return Value();
}
GS_SCRIPT(ClearIsEnded, ClearIsEnded_Name) { return IsEnded(c); }
GS_SCRIPT(ClearDestroy, ClearDestroy_Name) {
  DestroySelf(c);
  return Value();
}

// Starting state for Step: phase 0 with the counter at 5, which lasts six updates because the
// phase ends only below zero. The caller picks the scale and alpha the appearance starts from.
void SetUp(const gs::Ctx& c, double scale, double alpha) {
  c.Inherited();
  c.Set(GS_VAR("_phase"), 0);
  c.Set(GS_VAR("_scale"), scale);
  c.Set(GS_VAR("_alpha"), alpha);
  c.Set(GS_VAR("_isEnded"), false);
  c.Set(GS_VAR("_frame"), 5);
}

GS_EVENT(StartCreate, kStartCreate) {
  // Five updates bring scale from 0.8 to 1.0 and alpha from 0 to 1.0; the sixth overshoots and is
  // set back to 1.
  SetUp(c, 0.8, 0);
  START_METHODS(INGAME_BIND)
  c.CallMethod(GS_VAR("enable"));
}
GS_EVENT(ClearCreate, kClearCreate) {
  // Starts at full size and faintly visible: scale climbs to about 1.2 in five updates, then drops
  // to 1 on the sixth.
  SetUp(c, 1.0, 0.2);
  CLEAR_METHODS(INGAME_BIND)
  c.CallMethod(GS_VAR("enable"));
}

// Phases 0, 1 and 2 take 6, 31 and 7 updates, 44 in all. Updates refused by is_update do not
// count, so the animation pauses and resumes where it stood.
void Step(const gs::Ctx& c) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  gs::VarSite& frame = GS_VAR("_frame");
  gs::VarSite& phase = GS_VAR("_phase");
  gs::VarSite& scale = GS_VAR("_scale");
  gs::VarSite& alpha = GS_VAR("_alpha");
  // Counted down before the test below zero, so a phase given n runs n + 1 updates.
  c.Set(frame, c.Get(frame) - Value(1));
  const Value p = c.Get(phase);
  if (p == Value(0)) {
    c.Set(alpha, c.Get(alpha) + Value(0.2));
    c.Set(scale, c.Get(scale) + Value(0.04));
    if (c.Get(frame) < Value(0)) {
      c.Set(phase, 1);
      c.Set(frame, 30);
      // Exact values remove the overshoot and rounding of the repeated additions, so the hold and
      // the exit start from 1.
      c.Set(alpha, 1);
      c.Set(scale, 1);
    }
  } else if (p == Value(1)) {
    if (c.Get(frame) < Value(0)) {
      c.Set(phase, 2);
      c.Set(frame, 6);
    }
  } else if (p == Value(2)) {
    c.Set(scale, c.Get(scale) + Value(0.04));
    // After six updates alpha is about 0.04 and the seventh takes it just below zero, as the phase
    // ends.
    c.Set(alpha, c.Get(alpha) - Value(0.16));
    if (c.Get(frame) < Value(0)) {
      // No branch handles phase 3, so scale and alpha stay as they are while the counter keeps
      // falling.
      c.Set(phase, 3);
      c.Set(GS_VAR("_isEnded"), true);
    }
  }
}

void Draw(const gs::Ctx& c) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  // Used for both axes, so the picture keeps its proportions.
  const Value scale = c.Get(GS_VAR("_scale"));
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), scale,
         scale, 0, 0xFFFFFF, c.Get(GS_VAR("_alpha")));
}

GS_EVENT(StartStep, kStartStep) { Step(c); }
GS_EVENT(StartDraw, kStartDraw) { Draw(c); }
GS_EVENT(ClearStep, kClearStep) { Step(c); }
GS_EVENT(ClearDraw, kClearDraw) { Draw(c); }

}  // namespace
}  // namespace ingame_stage_announce

GameCodeList InGame_StageAnnounceCode() {
  using namespace ingame_stage_announce;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kStartCreate, StartCreate), NativeCode_Event(kStartStep, StartStep),
      NativeCode_Event(kStartDraw, StartDraw),     START_METHODS(INGAME_CODE_ENTRY)
      NativeCode_Event(kClearCreate, ClearCreate), NativeCode_Event(kClearStep, ClearStep),
      NativeCode_Event(kClearDraw, ClearDraw),     CLEAR_METHODS(INGAME_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

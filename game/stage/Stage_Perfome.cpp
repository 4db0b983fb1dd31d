// The hit performances: the clean-hit pair (perfome_cleanhit_left and
// perfome_cleanhit_right), created by a ball that bounces off the paddle's
// centre, and the fireworks image (perfome_game_fireworks), created at each
// burst of a fireworks ball. All three are base_ui_image children driving the
// image kit's easings: a phase method in `phase_func`, called each Step, and
// a last phase that destroys the instance. Nothing refers to them after
// their creation, but for the wait of a set made while another shows
// (`_isWaiting`, set by the ball that made it): a waiting image neither
// moves nor draws until the heroine of the set before it has gone.
//
// Order matters: the clean-hit Step calls the phase before the kit's
// updates, the fireworks Step after its fade updates, so a fireworks image
// ends in the Step its fade-out ends and a clean-hit image one Step later.
#include "GameResources.h"
#include "library/GameScript.h"
#include "stage/Stage_Functions.h"

using gs::Value;

namespace {

// What tells the two clean-hit images apart.
struct CleanHit {
  const char* createFrame;
  const char* stepFrame;
  const char* drawFrame;
  const char* perfomeFrame;
  const char* perfome2Frame;
  PFUNC_Script phasePerfome;
  PFUNC_Script phasePerfome2;
  double fromX, toX, fromY, toY;
  int32_t fadeOutLength;
  bool capAlpha;  // image_alpha held at 0.7 at most
};

const CleanHit kLeft = {
    "csl_Object_perfome_cleanhit_left_Create_0",
    "csl_Object_perfome_cleanhit_left_Step_0",
    "csl_Object_perfome_cleanhit_left_Draw_0",
    "csl_Script_anon@495@csl_Object_perfome_cleanhit_left_Create_0",
    "csl_Script_anon@619@csl_Object_perfome_cleanhit_left_Create_0",
    csl_Script_anon_perfome_cleanhit_left_phase_perfome,
    csl_Script_anon_perfome_cleanhit_left_phase_perfome2,
    -631, -239, 165, 43, 20, true,
};
const CleanHit kRight = {
    "csl_Object_perfome_cleanhit_right_Create_0",
    "csl_Object_perfome_cleanhit_right_Step_0",
    "csl_Object_perfome_cleanhit_right_Draw_0",
    "csl_Script_anon@495@csl_Object_perfome_cleanhit_right_Create_0",
    "csl_Script_anon@619@csl_Object_perfome_cleanhit_right_Create_0",
    csl_Script_anon_perfome_cleanhit_right_phase_perfome,
    csl_Script_anon_perfome_cleanhit_right_phase_perfome2,
    1280, 889, 125, 17, 10, false,
};

constexpr int32_t kEaseInSine = 0;
constexpr int32_t kEaseOutExpo = 16;
constexpr int32_t kEaseInCirc = 18;
constexpr int32_t kEaseOutBack = 22;
constexpr int32_t kEaseOutElastic = 25;

// image_alpha = min(image_alpha, 0.7), as `if (image_alpha > 0.7) image_alpha = 0.7`.
void CapAlpha(const gs::Ctx& c) {
  if (c.Get(GS_VAR("image_alpha")) > Value(0.7)) c.Set(GS_VAR("image_alpha"), 0.7);
}

void CleanHitCreate(const CleanHit& k, CInstance* self, CInstance* other) {
  gs::Frame frame(k.createFrame);
  gs::Ctx c(self, other);
  c.Inherited();
  c.Set(GS_VAR("_isWaiting"), false);
  c.Bind(GS_VAR("phase_perfome"), k.phasePerfome);
  c.Bind(GS_VAR("phase_perfome2"), k.phasePerfome2);
  c.CallMethod(GS_VAR("setup_slidein_x"), k.fromX, k.toX, 30, kEaseOutElastic);
  c.CallMethod(GS_VAR("setup_slidein_y"), k.fromY, k.toY, 30, kEaseOutElastic);
  c.CallMethod(GS_VAR("setup_fadein"), 10, kEaseOutElastic);
  c.CallMethod(GS_VAR("setup_fadeout"), k.fadeOutLength, kEaseInSine);
  c.CallMethod(GS_VAR("start_slidein"));
  c.CallMethod(GS_VAR("fadein_start"));
  c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_perfome")));
}

// Whether the image still waits: while a heroine who is not waiting shows.
bool CleanHitWaits(const gs::Ctx& c) {
  if (!c.Get(GS_VAR("_isWaiting")).Truth()) return false;
  for (const int32_t actor : {kObj_ui_game_perfome_actor_ren, kObj_ui_game_perfome_actor_kotone}) {
    for (gs::Ctx& w : gs::With(c, actor)) {
      if (!w.Get(GS_VAR("_isWaiting")).Truth()) return true;
    }
  }
  c.Set(GS_VAR("_isWaiting"), false);
  return false;
}

void CleanHitStep(const CleanHit& k, CInstance* self, CInstance* other) {
  gs::Frame frame(k.stepFrame);
  gs::Ctx c(self, other);
  if (CleanHitWaits(c)) return;
  c.CallMethod(GS_VAR("phase_func"));
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
  c.CallMethod(GS_VAR("_slidein_update"));
  if (k.capAlpha) CapAlpha(c);
}

void CleanHitDraw(const CleanHit& k, CInstance* self, CInstance* other) {
  gs::Frame frame(k.drawFrame);
  gs::Ctx c(self, other);
  if (c.Get(GS_VAR("_isWaiting")).Truth()) return;
  c.CallMethod(GS_VAR("draw"));
}

// phase_perfome: once the slide-in has ended, on to the fade-out.
RValue* CleanHitPerfome(const CleanHit& k, CInstance* self, CInstance* other, RValue* result) {
  gs::Frame frame(k.perfomeFrame);
  gs::Ctx c(self, other);
  if (c.CallMethod(GS_VAR("is_ended_slidein")).Truth()) {
    c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_perfome2")));
    c.CallMethod(GS_VAR("fadeout_start"));
  }
  return gs::Return(result, Value());
}

// phase_perfome2: once the fade-out has ended, the image goes.
RValue* CleanHitPerfome2(const CleanHit& k, CInstance* self, CInstance* other, RValue* result) {
  gs::Frame frame(k.perfome2Frame);
  gs::Ctx c(self, other);
  if (c.CallMethod(GS_VAR("is_ended_fadeout")).Truth()) c.Destroy(c.Get(GS_VAR("id")));
  return gs::Return(result, Value());
}

}  // namespace

// ---------------------------------------------------------------------------
// perfome_cleanhit_left / perfome_cleanhit_right

void csl_Object_perfome_cleanhit_left_Create_0(CInstance* self, CInstance* other) { CleanHitCreate(kLeft, self, other); }
void csl_Object_perfome_cleanhit_left_Step_0(CInstance* self, CInstance* other) { CleanHitStep(kLeft, self, other); }
void csl_Object_perfome_cleanhit_left_Draw_0(CInstance* self, CInstance* other) { CleanHitDraw(kLeft, self, other); }
RValue* csl_Script_anon_perfome_cleanhit_left_phase_perfome(CInstance* self, CInstance* other, RValue* result, int32_t,
                                                            RValue**) {
  return CleanHitPerfome(kLeft, self, other, result);
}
RValue* csl_Script_anon_perfome_cleanhit_left_phase_perfome2(CInstance* self, CInstance* other, RValue* result,
                                                             int32_t, RValue**) {
  return CleanHitPerfome2(kLeft, self, other, result);
}

void csl_Object_perfome_cleanhit_right_Create_0(CInstance* self, CInstance* other) {
  CleanHitCreate(kRight, self, other);
}
void csl_Object_perfome_cleanhit_right_Step_0(CInstance* self, CInstance* other) { CleanHitStep(kRight, self, other); }
void csl_Object_perfome_cleanhit_right_Draw_0(CInstance* self, CInstance* other) { CleanHitDraw(kRight, self, other); }
RValue* csl_Script_anon_perfome_cleanhit_right_phase_perfome(CInstance* self, CInstance* other, RValue* result,
                                                             int32_t, RValue**) {
  return CleanHitPerfome(kRight, self, other, result);
}
RValue* csl_Script_anon_perfome_cleanhit_right_phase_perfome2(CInstance* self, CInstance* other, RValue* result,
                                                              int32_t, RValue**) {
  return CleanHitPerfome2(kRight, self, other, result);
}

// ---------------------------------------------------------------------------
// perfome_game_fireworks: grows from scale 0.2 to 1 with an out-back
// overshoot while it fades in (capped at 0.7), then fades out and goes.

GS_EVENT(csl_Object_perfome_game_fireworks_Create_0, "csl_Object_perfome_game_fireworks_Create_0") {
  c.Inherited();
  c.Set(GS_VAR("_scale"), Value());
  c.Set(GS_VAR("easeScale"), Value());
  c.Bind(GS_VAR("phase_perfome"), csl_Script_anon_perfome_game_fireworks_phase_perfome);
  c.Bind(GS_VAR("phase_destroy"), csl_Script_anon_perfome_game_fireworks_phase_destroy);
  c.CallMethod(GS_VAR("setup_fadein"), 6, kEaseInCirc);
  c.CallMethod(GS_VAR("setup_fadeout"), 20, kEaseOutExpo);
  c.Set(GS_VAR("easeScale"), c.New(GS_VAR("Easing"), 0.2, 1.0, 30, kEaseOutBack));
  c.Set(GS_VAR("_scale"), c.Get(GS_VAR("easeScale")).CallMethod(c, GS_VAR("get_value")));
  c.CallMethod(GS_VAR("fadein_start"));
  c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_perfome")));
}

GS_EVENT(csl_Object_perfome_game_fireworks_Step_0, "csl_Object_perfome_game_fireworks_Step_0") {
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
  c.CallMethod(GS_VAR("phase_func"));
  CapAlpha(c);
}

GS_EVENT(csl_Object_perfome_game_fireworks_Draw_0, "csl_Object_perfome_game_fireworks_Draw_0") {
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")),
         c.Get(GS_VAR("_scale")), c.Get(GS_VAR("_scale")), 0, 0xFFFFFF, c.Get(GS_VAR("image_alpha")));
}

// phase_perfome: once the scale easing is on its last value, on to the
// fade-out; the easing advances every Step either way.
GS_SCRIPT(csl_Script_anon_perfome_game_fireworks_phase_perfome,
          "csl_Script_anon@539@csl_Object_perfome_game_fireworks_Create_0") {
  if (c.Get(GS_VAR("easeScale")).CallMethod(c, GS_VAR("is_last")).Truth()) {
    c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_destroy")));
    c.CallMethod(GS_VAR("fadeout_start"));
  }
  c.Get(GS_VAR("easeScale")).CallMethod(c, GS_VAR("next"));
  c.Set(GS_VAR("_scale"), c.Get(GS_VAR("easeScale")).CallMethod(c, GS_VAR("get_value")));
  return Value();
}

// phase_destroy: once the fade-out has ended, the image goes.
GS_SCRIPT(csl_Script_anon_perfome_game_fireworks_phase_destroy,
          "csl_Script_anon@711@csl_Object_perfome_game_fireworks_Create_0") {
  if (c.CallMethod(GS_VAR("is_ended_fadeout")).Truth()) c.Destroy(c.Get(GS_VAR("id")));
  return Value();
}

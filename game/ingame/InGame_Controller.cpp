// scn_game: the game room's controller. Create makes the HUD, the cover,
// the dialogs, the paddle and the stage object, binds the phase methods and
// sets the scene up for the area; Step calls the phase held in `phase_func`.
// A phase either works once and stores its successor, or polls and stores
// it when its condition holds; a stored phase runs from the next step, and
// the last store in a step wins.
//
// Sections: the ball and announcement methods; the stage start; main play;
// miss, game over and continue; stage clear, all clear and the next area;
// pause, options and the return to the title; the area set-up; the events.
#include "ingame/InGame_Script.h"
#include "GameResources.h"

namespace ingame_controller {
namespace {

// Builds a method's registered name by stringizing its number: offset 1210 gives
// "csl_Script_anon@1210@csl_Object_scn_game_Create_0". The number is part of the name, so changing
// one in the list renames that function.
#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_scn_game_Create_0"
// The two event names are used twice, by the GS_EVENT definitions and by the code table at the
// end, so both places share one spelling.
constexpr char kCreate[] = "csl_Object_scn_game_Create_0";
constexpr char kStep[] = "csl_Object_scn_game_Step_0";

// The methods, in the order Create binds them.
#define GAME_METHODS(X)                                                        \
  X(CheckBallNum, 1210, "_check_ball_num")                                     \
  X(UpdateSpeed, 1388, "_update_speed")                                        \
  X(GetBallNum, 1660, "_get_ball_num")                                         \
  X(MakeBall, 1745, "_make_ball")                                              \
  X(MakeStagestartPerfome, 2034, "_make_stagestart_perfome")                   \
  X(MakeStageclearPerfome, 2203, "_make_stageclear_perfome")                   \
  X(PhaseSetupFadein, 2372, "phase_setup_fadein")                              \
  X(PhaseProccessFadein, 2607, "phase_proccess_fadein")                        \
  X(PhaseSetupStageData, 2805, "phase_setup_stage_data")                       \
  X(PhaseSetupPerfomeStart, 3050, "phase_setup_perfome_start")                 \
  X(PhaseProccessPerfomeStart, 3233, "phase_proccess_perfome_start")           \
  X(PhaseMain, 3480, "phase_main")                                             \
  X(DescLaunchSwitch, 4147, "__desc_launch_switch")                            \
  X(GetBreakPercentage, 4440, "__get_break_percentage")                        \
  X(PhaseMainMissBall, 4655, "__phase_main_miss_ball")                         \
  X(PauseEnable, 4814, "__pause_enable")                                       \
  X(PauseDisable, 5525, "__pause_disable")                                     \
  X(IsStageclear, 6220, "__is_stageclear")                                     \
  X(IsStageclearBitmore, 6352, "__is_stageclear_bitmore")                      \
  X(MakeBitmore, 6497, "__make_bitmore")                                       \
  X(SpawnItem, 6876, "__spawn_item")                                           \
  X(PhaseSetupOption, 7244, "phase_setup_option")                              \
  X(PhaseProccessOption, 7609, "phase_proccess_option")                        \
  X(PhaseSetupCloseOption, 7868, "phase_setup_close_option")                   \
  X(PhaseSetupReturnTitle, 8175, "phase_setup_return_title")                   \
  X(PhaseProccessReturnTitle, 8341, "phase_proccess_return_title")             \
  X(PhaseSetupGotoTitle, 8654, "phase_setup_goto_title")                       \
  X(PhaseProccessGotoTitle, 8887, "phase_proccess_goto_title")                 \
  X(PhaseSetupCountdown3, 9061, "phase_setup_countdown_3")                     \
  X(PhaseProccessCountdown3, 9311, "phase_proccess_countdown_3")               \
  X(PhaseSetupCountdown2, 9510, "phase_setup_countdown_2")                     \
  X(PhaseProccessCountdown2, 9760, "phase_proccess_countdown_2")               \
  X(PhaseSetupCountdown1, 9959, "phase_setup_countdown_1")                     \
  X(PhaseProccessCountdown1, 10209, "phase_proccess_countdown_1")              \
  X(PhaseSetupMiss, 10388, "phase_setup_miss")                                 \
  X(PhaseProccessMiss, 11220, "phase_proccess_miss")                           \
  X(SubLife, 11491, "__sub_life")                                              \
  X(PhaseSetupGameover, 11566, "phase_setup_gameover")                         \
  X(PhaseProccessGameover, 11814, "phase_proccess_gameover")                   \
  X(PhaseSetupContinue, 12089, "phase_setup_continue")                         \
  X(PhaseInputContinue, 12256, "phase_input_continue")                         \
  X(PhaseSetupStageclear, 12683, "phase_setup_stageclear")                     \
  X(PhaseProccessStageclear, 13890, "phase_proccess_stageclear")               \
  X(PhaseSetupWaitinputNextstage, 14183, "phase_setup_waitinput_nextstage")    \
  X(PhaseProccessWaitinputNextstage, 14331, "phase_proccess_waitinput_nextstage") \
  X(PhaseSetupAllclear, 14580, "phase_setup_allclear")                         \
  X(PhaseProccessAllclear, 14995, "phase_proccess_allclear")                   \
  X(PhaseInputAllclear, 15124, "phase_input_allclear")                         \
  X(DescAllclearSwitch, 15420, "__desc_allclear_switch")                       \
  X(PhaseSetupSelectStage, 15693, "phase_setup_select_stage")                  \
  X(PhaseProccessSelectStage, 15872, "phase_proccess_select_stage")            \
  X(PhaseSetupScreenIllust, 16380, "phase_setup_screen_illust")                \
  X(PhaseProccessScreenIllust, 16557, "phase_proccess_screen_illust")          \
  X(PhaseSetupNextStage, 16911, "phase_setup_next_stage")                      \
  X(PhaseProccessNextStage, 17156, "phase_proccess_next_stage")                \
  X(Initialize, 17385, "_initialize")                                          \
  X(InitializeMakeBitmore, 18760, "__initialize_make_bitmore")

// The list is expanded for the names here, for the bindings in Create and for the code table at
// the end. A new row therefore also needs a GS_SCRIPT body with the same identifier. This
// expansion must stay above the #undef.
GAME_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON

using gs::Value;

// Names used in several places.
gs::VarSite v_phase{"phase_func"};
// Created once in Create and kept for the whole room; a miss or a clear resets the paddle's size
// and shooting instead of replacing it.
gs::VarSite v_paddle{"_paddle"};
gs::VarSite v_stage{"_stage"};
gs::VarSite v_fillScreen{"_fillScreen"};
// Holds the stage-start or the stage-clear announcement, whichever came last. Each is destroyed by
// the phase that polls it before the other is made, so one field is enough. After the destroy it
// still holds the old handle, so nothing may ask it until the next one is made.
gs::VarSite v_announce{"_announcePerfome"};
// An array of four hint instances. Slot 0 is the launch hint that play switches on and off; slot 3
// is reused for the all-clear and illustration hints.
gs::VarSite v_desc{"_desc"};
// One countdown shared by the miss, the game over and the resume digits. Their phases never
// overlap, and each set-up phase writes its own start value before the polling phase reads it.
gs::VarSite v_waitFrame{"_waitFrame"};
gs::VarSite v_life{"_life"};
// 0 for the first stage and 1 for the second. It becomes 2 once the second is cleared, and that
// value is never passed to set_stage_data.
gs::VarSite v_stageIndex{"_stageIndex"};
// This room's area, copied from the global choice in Create. The global may already name the next
// area while the room is being left; this copy does not change.
gs::VarSite v_areaIndex{"_areaIndex"};
gs::VarSite g_System{"System"};
gs::VarSite g_AreaSelectedIndex{"AreaSelectedIndex"};

// phase_func = <the method held in `phase`>: the stored value is the bound
// method read from self's variable now, as `phase_func = phase_main` reads it.
void Next(const gs::Ctx& c, gs::VarSite& phase) { c.Set(v_phase, c.Get(phase)); }

// field.method(args...)
template <class... A>
Value On(const gs::Ctx& c, gs::VarSite& field, gs::VarSite& method, const A&... args) {
  return c.Get(field).CallMethod(c, method, args...);
}
template <class... A>
Value OnSystem(const gs::Ctx& c, gs::VarSite& method, const A&... args) {
  return c.Global(g_System).CallMethod(c, method, args...);
}
Value Desc(const gs::Ctx& c, int32_t i) { return c.Get(v_desc).At(i); }

// repeat (instance_number(obj)) instance_destroy(instance_find(obj, 0))
void DestroyAll(const gs::Ctx& c, int32_t object) {
  // Index 0 is looked up anew in each pass, relying on a destroyed instance no longer being found:
  // with three items, the loop asks for item 0 three times. Counting the index up would skip
  // instances as the rest move down. With none present nothing happens.
  const Value n = c.Call(GS_FN("instance_number"), object);
  for (Value i = 0; i < n; ++i) c.Destroy(c.Call(GS_FN("instance_find"), object, 0));
}

// The near-clear actor of the chosen area, or undefined past area 3.
Value BitmoreActor(const gs::Ctx& c) {
  // Reads the global choice, not _areaIndex. The two agree during play, because this controller
  // writes the global just before it leaves for the next area.
  const Value area = c.Global(g_AreaSelectedIndex);
  if (area == Value(0) || area == Value(1)) return Value(kObj_ui_game_perfome_bitmore_ren);
  if (area == Value(2) || area == Value(3)) return Value(kObj_ui_game_perfome_bitmore_kotone);
  return Value();
}

// ---------------------------------------------------------------------------
// Balls and announcements.

GS_SCRIPT(GetBallNum, GetBallNum_Name) { return c.Call(GS_FN("instance_number"), kObj_o_ball); }

// Reapplies the speed when the number of balls differs from the last one seen, instead of touching
// every ball in every step. _ballNum starts at 0, so the first ball already counts as a change.
GS_SCRIPT(CheckBallNum, CheckBallNum_Name) {
  const Value n = c.CallMethod(GS_VAR("_get_ball_num"));
  if (n != c.Get(GS_VAR("_ballNum"))) {
    c.Set(GS_VAR("_ballNum"), n);
    c.CallMethod(GS_VAR("_update_speed"));
  }
  return Value();
}

// The first stage leaves the balls at their own speed. On the second, each ball gets STAGE_2_SPEED
// as its default and then set_speed is called. Nothing is destroyed in the loop, so the index can
// walk from 0 to n - 1.
GS_SCRIPT(UpdateSpeed, UpdateSpeed_Name) {
  if (c.Get(v_stageIndex) == Value(0)) return Value();
  const Value n = c.CallMethod(GS_VAR("_get_ball_num"));
  const Value speed = c.Get(GS_VAR("STAGE_2_SPEED"));
  for (Value i = 0; i < n; ++i) {
    const Value ball = c.Call(GS_FN("instance_find"), kObj_o_ball, i);
    ball.Set(GS_VAR("DEFAULT_SPEED"), speed);
    ball.CallMethod(c, GS_VAR("set_speed"));
  }
  return Value();
}

// Places the ball 10 above the paddle's current position, for example at (640, 690) with the
// paddle at its starting point (640, 700), and sets it waiting for launch. The paddle must exist.
GS_SCRIPT(MakeBall, MakeBall_Name) {
  const Value paddle = c.Get(v_paddle);
  const Value ball =
      c.CreateDepth(paddle.Get(GS_VAR("x")), paddle.Get(GS_VAR("y")) - Value(10), -6000, kObj_o_ball);
  ball.CallMethod(c, GS_VAR("set_wait_launch"));
  // The new ball needs its speed here, since _check_ball_num may not see a change. If the first
  // stage was cleared with one ball, _ballNum is still 1, the new count is 1 too, and
  // _update_speed is not called.
  if (c.Get(v_stageIndex) == Value(1)) {
    ball.Set(GS_VAR("DEFAULT_SPEED"), c.Get(GS_VAR("STAGE_2_SPEED")));
    ball.CallMethod(c, GS_VAR("set_speed"));
  }
  return Value();
}

// Replaces the handle in _announcePerfome without destroying what it held, so the caller must have
// finished with the previous announcement.
GS_SCRIPT(MakeStagestartPerfome, MakeStagestartPerfome_Name) {
  c.Set(v_announce, c.CreateDepth(640, 201, -9000, kObj_ui_game_perfome_stagestart));
  return Value();
}
GS_SCRIPT(MakeStageclearPerfome, MakeStageclearPerfome_Name) {
  c.Set(v_announce, c.CreateDepth(640, 201, -9000, kObj_ui_game_perfome_stageclear));
  return Value();
}

// ---------------------------------------------------------------------------
// Stage start.

GS_SCRIPT(PhaseSetupFadein, PhaseSetupFadein_Name) {
  // On entering the room, the blocks are laid out before the cover starts to fade, so they are
  // already in place when the field comes into view.
  if (c.Get(GS_VAR("_onEnter")).Truth()) On(c, v_stage, GS_VAR("set_stage_data"), c.Get(v_areaIndex), c.Get(v_stageIndex));
  On(c, v_fillScreen, GS_VAR("fadeout_reset"));
  On(c, v_fillScreen, GS_VAR("fadeout_start"));
  Next(c, GS_VAR("phase_proccess_fadein"));
  return Value();
}

GS_SCRIPT(PhaseProccessFadein, PhaseProccessFadein_Name) {
  // The cover is disabled once it has faded out. CoverStart enables it again when the room is
  // left.
  if (On(c, v_fillScreen, GS_VAR("is_ended_fadeout")).Truth()) {
    On(c, v_fillScreen, GS_VAR("disable"));
    Next(c, GS_VAR("phase_setup_stage_data"));
  }
  return Value();
}

// The room's first stage is already laid out; a continue lays it out anew.
GS_SCRIPT(PhaseSetupStageData, PhaseSetupStageData_Name) {
  // The flag works once: Create sets it, phase_setup_fadein lays the stage out because of it, and
  // clearing it here makes a later pass through this phase build the blocks again.
  if (c.Get(GS_VAR("_onEnter")).Truth()) {
    c.Set(GS_VAR("_onEnter"), false);
  } else {
    On(c, v_stage, GS_VAR("set_stage_data"), c.Get(v_areaIndex), c.Get(v_stageIndex));
  }
  Next(c, GS_VAR("phase_setup_perfome_start"));
  return Value();
}

// Reached from phase_setup_stage_data and, for the second stage, from the wait for a click. On
// both ways the blocks are already laid out, so this phase only announces the stage.
GS_SCRIPT(PhaseSetupPerfomeStart, PhaseSetupPerfomeStart_Name) {
  c.CallMethod(GS_VAR("_make_stagestart_perfome"));
  OnSystem(c, GS_VAR("play_se"), kSnd_stage_start);
  Next(c, GS_VAR("phase_proccess_perfome_start"));
  return Value();
}

// The ball has to be made before phase_main is stored: phase_main counts the balls at its start,
// and a count of 0 would be taken as a miss.
GS_SCRIPT(PhaseProccessPerfomeStart, PhaseProccessPerfomeStart_Name) {
  if (On(c, v_announce, GS_VAR("is_ended")).Truth()) {
    On(c, v_announce, GS_VAR("destroy"));
    c.CallMethod(GS_VAR("_make_ball"));
    Next(c, GS_VAR("phase_main"));
  }
  return Value();
}

// Makes the area's near-clear actor and destroys it at once, during set-up. It does not touch
// _isPerfomedBitmore, so the real performance can still come later.
GS_SCRIPT(InitializeMakeBitmore, InitializeMakeBitmore_Name) {
  const Value actor = BitmoreActor(c);
  if (actor.IsUndefined()) return Value();
  c.Destroy(c.CreateDepth(1280, 921, -10000, actor));
  return Value();
}

// ---------------------------------------------------------------------------
// Main play.

// Stores the clear or the pause after a miss, so either wins over it.
GS_SCRIPT(PhaseMain, PhaseMain_Name) {
  // The count is taken once, and both the label and the miss test use it. A ball gained or lost
  // later in this step shows up in the next one.
  const Value balls = c.CallMethod(GS_VAR("_get_ball_num"));
  c.Get(GS_VAR("_labelBallNum")).Set(GS_VAR("context"), balls);
  c.Get(GS_VAR("_labelLife")).Set(GS_VAR("context"), c.Get(v_life));
  c.CallMethod(GS_VAR("__phase_main_miss_ball"), balls);
  c.CallMethod(GS_VAR("__spawn_item"));
  c.CallMethod(GS_VAR("__desc_launch_switch"));
  c.CallMethod(GS_VAR("_check_ball_num"));
  // True in each step past the threshold, not just the first; __make_bitmore's own flag keeps the
  // actor from being made again.
  if (c.CallMethod(GS_VAR("__is_stageclear_bitmore")).Truth()) c.CallMethod(GS_VAR("__make_bitmore"));
  // The clear returns before the pause key is read, so a pause cannot replace the clear in the
  // same step.
  if (c.CallMethod(GS_VAR("__is_stageclear")).Truth()) {
    Next(c, GS_VAR("phase_setup_stageclear"));
    return Value();
  }
  // Written in each step of play that is not a clear, so the flag follows the button while it is
  // held. The stage clear has to reset it, because this phase then stops running.
  c.SetGlobal(GS_VAR("IsDrawCollision"), c.Call(GS_FN("mouse_check_button"), 2));
  // A pause in the same step as a miss replaces the stored miss but does not lose it: after the
  // countdown this phase runs again, still counts 0 balls and stores the miss then.
  if (c.Call(GS_FN("keyboard_check_pressed"), 27).Truth()) c.CallMethod(GS_VAR("__pause_enable"));
  return Value();
}

// The first ball found decides; with no ball the hint keeps its state.
GS_SCRIPT(DescLaunchSwitch, DescLaunchSwitch_Name) {
  const Value ball = c.Call(GS_FN("instance_find"), kObj_o_ball, 0);
  if (!c.Exists(ball)) return Value();
  const Value hint = Desc(c, 0);
  // The hint is enabled or disabled again in each step, so it needs no memory of the ball's
  // previous state.
  if (ball.CallMethod(c, GS_VAR("get_ball_state")) == Value(0)) {
    hint.CallMethod(c, GS_VAR("enable"));
  } else {
    hint.CallMethod(c, GS_VAR("disable"));
  }
  return Value();
}

// Never rounded: the thresholds are compared with the runtime's epsilon.
GS_SCRIPT(GetBreakPercentage, GetBreakPercentage_Name) {
  // The share of blocks gone, from 0 to 100. With 40 blocks and 3 left it is 100 - 3 / 40 * 100 =
  // 92.5. Laying out the stage again brings it back down.
  const Value remaining = On(c, v_stage, GS_VAR("get_block_num"));
  const Value total = On(c, v_stage, GS_VAR("get_block_max"));
  return Value(100) - remaining / total * Value(100);
}

GS_SCRIPT(PhaseMainMissBall, PhaseMainMissBall_Name) {
  // Takes the count phase_main has already read. It only stores the successor; the rest of
  // phase_main still runs in this step and may store another.
  if (a[0] == Value(0)) Next(c, GS_VAR("phase_setup_miss"));
  return Value();
}

GS_SCRIPT(IsStageclear, IsStageclear_Name) {
  // Strictly greater than 92. With 50 blocks, 4 left gives exactly 92 and play goes on; 3 left
  // gives 94 and clears the stage.
  return Value(c.CallMethod(GS_VAR("__get_break_percentage")) > c.Get(GS_VAR("_clearRequirementBreakPercent")));
}
GS_SCRIPT(IsStageclearBitmore, IsStageclearBitmore_Name) {
  // The near-clear point is 92 * 0.85 = 78.2 percent, tied to the clear requirement so that both
  // move together. With 100 blocks, 22 left gives 78 and is not enough; 21 left gives 79 and is.
  return Value(c.CallMethod(GS_VAR("__get_break_percentage")) >
               c.Get(GS_VAR("_clearRequirementBreakPercent")) * Value(0.85));
}

// Runs once per stage. The flag is set before the actor is chosen, so an area without one is
// marked as done too and not tried again. The stage clear resets it for the next stage.
GS_SCRIPT(MakeBitmore, MakeBitmore_Name) {
  if (c.Get(GS_VAR("_isPerfomedBitmore")).Truth()) return Value();
  c.Set(GS_VAR("_isPerfomedBitmore"), true);
  const Value actor = BitmoreActor(c);
  if (!actor.IsUndefined()) c.CreateDepth(1280, 921, -10000, actor);
  return Value();
}

// At most one drop per step: a jump past several drop points drops one item
// in each following step.
GS_SCRIPT(SpawnItem, SpawnItem_Name) {
  // The drop points are 3, 9, 15 and so on. If the percentage jumps from 2 to 16, this step drops
  // for 3 and raises the threshold to 9, the next drops for 9 and the one after for 15; the
  // threshold is then 21.
  const Value percent = c.CallMethod(GS_VAR("__get_break_percentage"));
  if (!(percent > c.Get(GS_VAR("_nextSpawn")))) return Value();
  c.Set(GS_VAR("_nextSpawn"), c.Get(GS_VAR("_nextSpawn")) + c.Get(GS_VAR("SPAWN_INTERVAL_PERCENT")));
  // Both ends are included, and the left end, 386, is also the x of the stage object. The item
  // starts at y -100, above the top of the room.
  const Value x = c.Call(GS_FN("irandom_range"), 386, 894);
  const Value item = c.CreateDepth(x, -100, -7000, kObj_o_item);
  item.CallMethod(c, GS_VAR("make_random_item"));
  return Value();
}

// ---------------------------------------------------------------------------
// Miss, game over and continue.

GS_SCRIPT(PhaseSetupMiss, PhaseSetupMiss_Name) {
  // Empties the field before the life is taken. Shooting is disabled before the shots are
  // destroyed, so the paddle is already unarmed when the last ones go.
  DestroyAll(c, kObj_o_item);
  DestroyAll(c, kObj_o_ball);
  On(c, v_paddle, GS_VAR("set_default_size"));
  On(c, v_paddle, GS_VAR("disable_shoot"));
  DestroyAll(c, kObj_o_shot);
  c.CallMethod(GS_VAR("__sub_life"));
  // The life has already been taken. From 3, the first two misses leave 2 and 1 and play goes on;
  // the third leaves 0 and leads to the game over.
  if (c.Get(v_life) > Value(0)) {
    c.Set(v_waitFrame, c.Get(GS_VAR("WAIT_FRAME_MISS")));
    OnSystem(c, GS_VAR("play_se"), kSnd_miss);
    c.CreateDepth(0, 0, -16000, kObj_ui_game_miss);
    Next(c, GS_VAR("phase_proccess_miss"));
  } else {
    OnSystem(c, GS_VAR("play_se"), kSnd_gameover);
    Next(c, GS_VAR("phase_setup_gameover"));
  }
  return Value();
}

// The wait counts on below 0 while the announcement lives.
GS_SCRIPT(PhaseProccessMiss, PhaseProccessMiss_Name) {
  // Both conditions must hold. The count is lowered before the test, so from 30 it reaches -1 on
  // the 31st call; if the announcement is still there, the phase keeps polling until it is gone.
  // As at the stage start, the ball is made before phase_main is stored.
  c.Set(v_waitFrame, c.Get(v_waitFrame) - Value(1));
  if (c.Get(v_waitFrame) < Value(0) && !c.Call(GS_FN("instance_exists"), kObj_ui_game_miss).Truth()) {
    c.CallMethod(GS_VAR("_make_ball"));
    Next(c, GS_VAR("phase_main"));
  }
  return Value();
}

// The lives counter shows a change at once: a miss's banner, GAME OVER and
// the continue come before play updates the labels again.
void ShowLives(const gs::Ctx& c) { c.Get(GS_VAR("_labelLife")).Set(GS_VAR("context"), c.Get(v_life)); }

// Takes one life without a lower limit; phase_setup_miss does the test against 0 afterwards.
GS_SCRIPT(SubLife, SubLife_Name) {
  c.Set(v_life, c.Get(v_life) - Value(1));
  ShowLives(c);
  return Value();
}

GS_SCRIPT(PhaseSetupGameover, PhaseSetupGameover_Name) {
  // Uses the same wait as a miss, 30, as the least time before the continue question can appear.
  c.Set(v_waitFrame, c.Get(GS_VAR("WAIT_FRAME_MISS")));
  c.CreateDepth(0, 0, -16000, kObj_ui_game_gameover);
  Next(c, GS_VAR("phase_proccess_gameover"));
  return Value();
}

GS_SCRIPT(PhaseProccessGameover, PhaseProccessGameover_Name) {
  c.Set(v_waitFrame, c.Get(v_waitFrame) - Value(1));
  // The question waits for the announcement to disappear as well as for the count. No ball is made
  // here; after a Yes, the normal stage start makes one.
  if (c.Get(v_waitFrame) < Value(0) && !c.Call(GS_FN("instance_exists"), kObj_ui_game_gameover).Truth()) {
    Next(c, GS_VAR("phase_setup_continue"));
  }
  return Value();
}

// The dialog is opened here and asked from the next step on.
GS_SCRIPT(PhaseSetupContinue, PhaseSetupContinue_Name) {
  On(c, GS_VAR("_continue"), GS_VAR("enable_continue"));
  Next(c, GS_VAR("phase_input_continue"));
  return Value();
}

// Yes plays the same layer again with three lives; the drop threshold and
// the near-clear flag are kept.
GS_SCRIPT(PhaseInputContinue, PhaseInputContinue_Name) {
  // The old blocks go before phase_setup_stage_data lays out the same stage again. _nextSpawn is
  // not lowered: after a game over at 50 percent with the next drop at 51, the rebuilt stage drops
  // nothing until it has passed 51 again.
  if (On(c, GS_VAR("_continue"), GS_VAR("is_click_yes")).Truth()) {
    c.Set(v_life, 3);
    ShowLives(c);
    On(c, GS_VAR("_continue"), GS_VAR("disable_continue"));
    On(c, v_stage, GS_VAR("destroy_block_all"));
    Next(c, GS_VAR("phase_setup_stage_data"));
  } else if (On(c, GS_VAR("_continue"), GS_VAR("is_click_no")).Truth()) {
    // The dialog is not closed on No. The cover, at depth -11000, lies in front of it at -10800
    // and hides it while fading in.
    Next(c, GS_VAR("phase_setup_goto_title"));
  }
  return Value();
}

// ---------------------------------------------------------------------------
// Stage clear, all clear and the next area.

GS_SCRIPT(PhaseSetupStageclear, PhaseSetupStageclear_Name) {
  On(c, v_stage, GS_VAR("destroy_block_all"));
  c.Call(GS_FN("audio_stop_sound"), kSnd_fireworks_start);
  // c.Destroy is given the object itself here, not an instance, unlike in DestroyAll, which looks
  // up instances one by one.
  for (int32_t object : {kObj_o_ball, kObj_o_ball_trails, kObj_o_ball_trails_fireworks, kObj_o_item, kObj_o_shot}) {
    c.Destroy(Value(object));
  }
  On(c, v_paddle, GS_VAR("disable_shoot"));
  On(c, v_paddle, GS_VAR("enable_update"));
  On(c, v_paddle, GS_VAR("set_default_size"));
  // Back to 6 / 2 = 3, so the next stage has its own drops from the start. Without this the
  // threshold would stay where the cleared stage left it.
  c.Set(GS_VAR("_nextSpawn"), c.Get(GS_VAR("SPAWN_INTERVAL_PERCENT")) / Value(2));
  c.SetGlobal(GS_VAR("IsDrawCollision"), false);
  c.Set(GS_VAR("_isPerfomedBitmore"), false);
  c.CallMethod(GS_VAR("_make_stageclear_perfome"));
  // Must come before the index is raised, or the clear would be recorded for the following stage.
  // It also precedes save_data, so the save is made after the new state is set.
  OnSystem(c, GS_VAR("set_clear_state"), c.Get(v_areaIndex), c.Get(v_stageIndex));
  OnSystem(c, GS_VAR("save_data"));
  OnSystem(c, GS_VAR("play_se"), kSnd_stage_clear);
  // From 0 the index becomes 1 and the second stage follows; from 1 it becomes 2, which ends the
  // area. The announcement has already been made, and both successors wait for it to end.
  c.Set(v_stageIndex, c.Get(v_stageIndex) + Value(1));
  if (c.Get(v_stageIndex) == Value(2)) {
    Next(c, GS_VAR("phase_setup_allclear"));
  } else {
    Next(c, GS_VAR("phase_proccess_stageclear"));
  }
  return Value();
}

GS_SCRIPT(PhaseProccessStageclear, PhaseProccessStageclear_Name) {
  // The index was raised by the set-up phase, so this lays out the second stage. That happens once
  // the announcement is over, and the player sees the new blocks while the game waits for a click.
  if (On(c, v_announce, GS_VAR("is_ended")).Truth()) {
    On(c, v_announce, GS_VAR("destroy"));
    On(c, v_stage, GS_VAR("set_stage_data"), c.Get(v_areaIndex), c.Get(v_stageIndex));
    Next(c, GS_VAR("phase_setup_waitinput_nextstage"));
  }
  return Value();
}

// Passes on without doing anything else, so the click is first read one step later.
GS_SCRIPT(PhaseSetupWaitinputNextstage, PhaseSetupWaitinputNextstage_Name) {
  Next(c, GS_VAR("phase_proccess_waitinput_nextstage"));
  return Value();
}

GS_SCRIPT(PhaseProccessWaitinputNextstage, PhaseProccessWaitinputNextstage_Name) {
  if (c.Call(GS_FN("mouse_check_button_pressed"), -1).Truth()) {
    // The text can be fixed because only the clear of the first stage leads here.
    c.Get(GS_VAR("_labelStage")).Set(GS_VAR("context"), "2/2");
    Next(c, GS_VAR("phase_setup_perfome_start"));
  }
  return Value();
}

// Polls every step despite its name: the stage clear stores it directly.
GS_SCRIPT(PhaseSetupAllclear, PhaseSetupAllclear_Name) {
  if (On(c, v_announce, GS_VAR("is_ended")).Truth()) {
    On(c, v_announce, GS_VAR("destroy"));
    // The HUD texts fade out after the announcement has gone, and the play hints make room for the
    // all-clear hint in the same step.
    On(c, GS_VAR("_gameInfo"), GS_VAR("fadeout_start"));
    On(c, GS_VAR("_labelStage"), GS_VAR("fadeout_start"));
    On(c, GS_VAR("_labelBallNum"), GS_VAR("fadeout_start"));
    On(c, GS_VAR("_labelLife"), GS_VAR("fadeout_start"));
    c.CallMethod(GS_VAR("__desc_allclear_switch"));
    Next(c, GS_VAR("phase_proccess_allclear"));
  }
  return Value();
}

// Takes one step without reading input, so the click is polled from the step after.
GS_SCRIPT(PhaseProccessAllclear, PhaseProccessAllclear_Name) {
  Next(c, GS_VAR("phase_input_allclear"));
  return Value();
}

GS_SCRIPT(PhaseInputAllclear, PhaseInputAllclear_Name) {
  if (c.Call(GS_FN("mouse_check_button_pressed"), -1).Truth()) {
    Next(c, GS_VAR("phase_setup_select_stage"));
    // Slot 3 changes from the all-clear hint to the illustration one while being disabled. The
    // picture is then ready when phase_proccess_select_stage enables the slot.
    Desc(c, 3).CallMethod(c, GS_VAR("set_desc_sprite"), kSpr_hint_illustration);
    Desc(c, 3).CallMethod(c, GS_VAR("disable"));
  }
  return Value();
}

GS_SCRIPT(DescAllclearSwitch, DescAllclearSwitch_Name) {
  // Slots 0 to 2 are turned off. Slot 3 has been enabled since _initialize, so changing its
  // picture is enough to show the all-clear hint.
  for (int32_t i = 0; i < 3; ++i) Desc(c, i).CallMethod(c, GS_VAR("disable"));
  Desc(c, 3).CallMethod(c, GS_VAR("set_desc_sprite"), kSpr_hint_all_clear);
  return Value();
}

// Reached after the all-clear click and again on the way back from the illustration, so the choice
// can be made any number of times.
GS_SCRIPT(PhaseSetupSelectStage, PhaseSetupSelectStage_Name) {
  On(c, GS_VAR("_nextStage"), GS_VAR("enable_nextstage"));
  Next(c, GS_VAR("phase_proccess_select_stage"));
  return Value();
}

GS_SCRIPT(PhaseProccessSelectStage, PhaseProccessSelectStage_Name) {
  gs::VarSite& dialog = GS_VAR("_nextStage");
  if (On(c, dialog, GS_VAR("is_click_left")).Truth()) {
    // The chosen area is kept in _nextIndex while the cover fades in; the global is written when
    // the fade has ended. The answers are tested in turn, so one step takes at most one of them.
    c.Set(GS_VAR("_nextIndex"), On(c, dialog, GS_VAR("get_next_index_left")));
    Next(c, GS_VAR("phase_setup_next_stage"));
  } else if (On(c, dialog, GS_VAR("is_click_screen_illust")).Truth()) {
    Next(c, GS_VAR("phase_setup_screen_illust"));
    Desc(c, 3).CallMethod(c, GS_VAR("enable"));
  } else if (On(c, dialog, GS_VAR("is_click_return_title")).Truth()) {
    Next(c, GS_VAR("phase_setup_goto_title"));
  }
  return Value();
}

GS_SCRIPT(PhaseSetupScreenIllust, PhaseSetupScreenIllust_Name) {
  On(c, GS_VAR("_nextStage"), GS_VAR("disable_nextstage"));
  Next(c, GS_VAR("phase_proccess_screen_illust"));
  return Value();
}

GS_SCRIPT(PhaseProccessScreenIllust, PhaseProccessScreenIllust_Name) {
  // A press counts only once the dialog reports that it is disabled; one made earlier is ignored,
  // so the view cannot end before the dialog is out of the way.
  if (On(c, GS_VAR("_nextStage"), GS_VAR("is_disable_nextstage")).Truth() &&
      c.Call(GS_FN("mouse_check_button_pressed"), 1).Truth()) {
    On(c, GS_VAR("_nextStage"), GS_VAR("enable_nextstage"));
    Next(c, GS_VAR("phase_setup_select_stage"));
    Desc(c, 3).CallMethod(c, GS_VAR("disable"));
  }
  return Value();
}

// Shared by the ways to the next area and to the title. The fade is reset before it is started,
// since the cover was last used to fade out, and callers then poll is_ended_fadein.
void CoverStart(const gs::Ctx& c) {
  On(c, v_fillScreen, GS_VAR("fadein_reset"));
  On(c, v_fillScreen, GS_VAR("fadein_start"));
  On(c, v_fillScreen, GS_VAR("enable"));
}

GS_SCRIPT(PhaseSetupNextStage, PhaseSetupNextStage_Name) {
  CoverStart(c);
  Next(c, GS_VAR("phase_proccess_next_stage"));
  return Value();
}

GS_SCRIPT(PhaseProccessNextStage, PhaseProccessNextStage_Name) {
  if (On(c, v_fillScreen, GS_VAR("is_ended_fadein")).Truth()) {
    // The global must be written before the room changes: a later Create of this controller copies
    // it into _areaIndex and sets itself up from it.
    c.SetGlobal(g_AreaSelectedIndex, c.Get(GS_VAR("_nextIndex")));
    c.Call(GS_FN("room_goto"), kRoom_r_nextstage);
  }
  return Value();
}

// ---------------------------------------------------------------------------
// Pause, options, resume countdown and the return to the title.

// Each kind's count is taken once, before its loop.
void PauseSwitch(const gs::Ctx& c, gs::VarSite& method) {
  // Pausing destroys nothing, so the instances can be walked by index, unlike in DestroyAll. One
  // list serves pause and resume, so whatever is stopped is also started again.
  for (int32_t object : {kObj_o_ball, kObj_o_ball_trails, kObj_o_ball_trails_fireworks, kObj_o_item}) {
    const Value n = c.Call(GS_FN("instance_number"), object);
    for (Value i = 0; i < n; ++i) c.Call(GS_FN("instance_find"), object, i).CallMethod(c, method);
  }
  On(c, v_paddle, method);
}

// Stops the moving objects and leaves phase_main. No miss, drop or clear is checked from then
// until __pause_disable stores phase_main again.
GS_SCRIPT(PauseEnable, PauseEnable_Name) {
  PauseSwitch(c, GS_VAR("disable_update"));
  Next(c, GS_VAR("phase_setup_option"));
  return Value();
}
// Called at the end of the countdown, not when the options close, so the balls stand still while
// the digits are shown.
GS_SCRIPT(PauseDisable, PauseDisable_Name) {
  PauseSwitch(c, GS_VAR("enable_update"));
  Next(c, GS_VAR("phase_main"));
  return Value();
}

// Fading in also enables the button; fading out does not disable it.
void ButtonFade(const gs::Ctx& c, gs::VarSite& button, bool in) {
  if (in) {
    On(c, button, GS_VAR("fadein_reset"));
    On(c, button, GS_VAR("fadein_start"));
    On(c, button, GS_VAR("enable"));
  } else {
    On(c, button, GS_VAR("fadeout_reset"));
    On(c, button, GS_VAR("fadeout_start"));
  }
}

// Runs once per pause. Answering No to the title question goes back to phase_proccess_option
// instead, so the buttons do not fade in a second time.
GS_SCRIPT(PhaseSetupOption, PhaseSetupOption_Name) {
  On(c, GS_VAR("_option"), GS_VAR("enable_option"));
  ButtonFade(c, GS_VAR("_btnCloseOption"), true);
  ButtonFade(c, GS_VAR("_btnReturnTitle"), true);
  Next(c, GS_VAR("phase_proccess_option"));
  return Value();
}

GS_SCRIPT(PhaseProccessOption, PhaseProccessOption_Name) {
  // If both buttons report a click in one step, closing the options wins.
  if (On(c, GS_VAR("_btnCloseOption"), GS_VAR("is_click")).Truth()) {
    Next(c, GS_VAR("phase_setup_close_option"));
  } else if (On(c, GS_VAR("_btnReturnTitle"), GS_VAR("is_click")).Truth()) {
    Next(c, GS_VAR("phase_setup_return_title"));
  }
  return Value();
}

// The buttons fade out but stay enabled; nothing asks them until the next pause.
GS_SCRIPT(PhaseSetupCloseOption, PhaseSetupCloseOption_Name) {
  // Play does not resume here: the objects stay stopped, and the countdown from 3 comes first.
  ButtonFade(c, GS_VAR("_btnCloseOption"), false);
  ButtonFade(c, GS_VAR("_btnReturnTitle"), false);
  On(c, GS_VAR("_option"), GS_VAR("disable_option"));
  Next(c, GS_VAR("phase_setup_countdown_3"));
  return Value();
}

// The options stay on screen under the question but take no input while it
// is asked: its Yes and No lie over their resolution choices and its window
// over their bars.
GS_SCRIPT(PhaseSetupReturnTitle, PhaseSetupReturnTitle_Name) {
  On(c, GS_VAR("_returnTitle"), GS_VAR("enable_pause"));
  On(c, GS_VAR("_option"), GS_VAR("disable_controls"));
  Next(c, GS_VAR("phase_proccess_return_title"));
  return Value();
}

GS_SCRIPT(PhaseProccessReturnTitle, PhaseProccessReturnTitle_Name) {
  if (On(c, GS_VAR("_returnTitle"), GS_VAR("is_click_yes")).Truth()) {
    // The question stays open and the controls of the options stay off on Yes, since the room is
    // being left. No undoes both and returns to polling the options, still paused.
    Next(c, GS_VAR("phase_setup_goto_title"));
  } else if (On(c, GS_VAR("_returnTitle"), GS_VAR("is_click_no")).Truth()) {
    On(c, GS_VAR("_returnTitle"), GS_VAR("disable_pause"));
    On(c, GS_VAR("_option"), GS_VAR("enable_controls"));
    Next(c, GS_VAR("phase_proccess_option"));
  }
  return Value();
}

// Saves nothing and stops nothing: the cover fades in and the title follows.
GS_SCRIPT(PhaseSetupGotoTitle, PhaseSetupGotoTitle_Name) {
  CoverStart(c);
  Next(c, GS_VAR("phase_proccess_goto_title"));
  return Value();
}

GS_SCRIPT(PhaseProccessGotoTitle, PhaseProccessGotoTitle_Name) {
  // The phase stays stored while the cover fades in, so this asks again in each step until the
  // title can follow.
  if (On(c, v_fillScreen, GS_VAR("is_ended_fadein")).Truth()) c.Call(GS_FN("room_goto"), kRoom_r_title);
  return Value();
}

// Starts one digit and stores the phase that waits for it. The controller keeps no handle to the
// digit object and times the wait by its own count.
void CountdownSetup(const gs::Ctx& c, int32_t digitObject, gs::VarSite& wait) {
  c.Set(v_waitFrame, 60);
  OnSystem(c, GS_VAR("play_se"), kSnd_countdown);
  c.CreateDepth(640, 190, -10000, digitObject);
  Next(c, wait);
}

// The test comes before the decrement: the wait sees 60 .. 0 and moves on at -1.
void CountdownWait(const gs::Ctx& c, gs::VarSite* next) {
  // One digit takes 63 steps: one for its set-up, 61 in which the wait sees 60 down to 0, and the
  // one that moves on at -1. The three digits together take 189. The last decrement leaves -2,
  // which does not matter because the next set-up writes 60 again.
  if (c.Get(v_waitFrame) < Value(0)) {
    if (next) {
      Next(c, *next);
    } else {
      c.CallMethod(GS_VAR("__pause_disable"));
    }
  }
  c.Set(v_waitFrame, c.Get(v_waitFrame) - Value(1));
}

// The digits form a chain, 3 to 2 to 1, in which each wait names the next set-up phase.
GS_SCRIPT(PhaseSetupCountdown3, PhaseSetupCountdown3_Name) {
  CountdownSetup(c, kObj_ui_game_countdown_3, GS_VAR("phase_proccess_countdown_3"));
  return Value();
}
GS_SCRIPT(PhaseProccessCountdown3, PhaseProccessCountdown3_Name) {
  CountdownWait(c, &GS_VAR("phase_setup_countdown_2"));
  return Value();
}
GS_SCRIPT(PhaseSetupCountdown2, PhaseSetupCountdown2_Name) {
  CountdownSetup(c, kObj_ui_game_countdown_2, GS_VAR("phase_proccess_countdown_2"));
  return Value();
}
GS_SCRIPT(PhaseProccessCountdown2, PhaseProccessCountdown2_Name) {
  CountdownWait(c, &GS_VAR("phase_setup_countdown_1"));
  return Value();
}
GS_SCRIPT(PhaseSetupCountdown1, PhaseSetupCountdown1_Name) {
  CountdownSetup(c, kObj_ui_game_countdown_1, GS_VAR("phase_proccess_countdown_1"));
  return Value();
}
GS_SCRIPT(PhaseProccessCountdown1, PhaseProccessCountdown1_Name) {
  // With no successor given, the wait calls __pause_disable, which restarts the objects and stores
  // phase_main.
  CountdownWait(c, nullptr);
  return Value();
}

// ---------------------------------------------------------------------------
// The area's set-up.

GS_SCRIPT(Initialize, Initialize_Name) {
  // An area outside 0 to 3 leaves colour null: background, info and label colours stay as created,
  // while the texts and hints below are still set.
  const Value area = c.Get(v_areaIndex);
  const Value labels[] = {c.Get(GS_VAR("_labelBallNum")), c.Get(GS_VAR("_labelLife")), c.Get(GS_VAR("_labelStage"))};
  int32_t bg = -1, info = -1;
  gs::VarSite* colour = nullptr;
  if (area == Value(0) || area == Value(1)) {
    bg = kSpr_game_bg_ren;
    info = kSpr_game_info_ren;
    colour = &GS_VAR("set_ren_color");
  } else if (area == Value(2) || area == Value(3)) {
    bg = kSpr_game_bg_kotone;
    info = kSpr_game_info_kotone;
    colour = &GS_VAR("set_kotone_color");
  }
  if (colour) {
    On(c, GS_VAR("_bg"), GS_VAR("set_bg_sprite"), bg);
    On(c, GS_VAR("_gameInfo"), GS_VAR("set_info_sprite"), info);
    for (const Value& label : labels) label.CallMethod(c, *colour);
  }
  // The indices follow the array above: balls, lives, stage. phase_main later overwrites the first
  // two with live values; the stage text changes when the second stage begins.
  labels[0].Set(GS_VAR("context"), "1");
  labels[1].Set(GS_VAR("context"), "3");
  labels[2].Set(GS_VAR("context"), "1/2");
  for (const Value& label : labels) label.CallMethod(c, GS_VAR("enable"));
  // Warm-up: the heroine actor is made and destroyed once through a ball
  // that is never enabled, so nothing of it remains.
  const Value ball = c.CreateDepth(0, 0, 0, kObj_o_ball);
  ball.CallMethod(c, GS_VAR("initialize_make_perfome_actor"));
  c.Destroy(ball);
  c.CallMethod(GS_VAR("__initialize_make_bitmore"));
  const int32_t hints[] = {kSpr_hint_launch, kSpr_hint_1, kSpr_hint_2, kSpr_hint_3};
  // The order fixes the slots the other methods rely on: slot 0 must be the launch hint, which
  // __desc_launch_switch switches.
  for (int32_t i = 0; i < 4; ++i) Desc(c, i).CallMethod(c, GS_VAR("set_desc_sprite"), hints[i]);
  for (int32_t i = 0; i < 4; ++i) Desc(c, i).CallMethod(c, GS_VAR("enable"));
  return Value();
}

// A repeated track plays on without a restart.
void StartMusic(const gs::Ctx& c) {
  const Value tracks = c.Array({Value(kSnd_bgm_game_1), Value(kSnd_bgm_game_2), Value(kSnd_bgm_game_3)});
  // irandom includes its upper bound, so 2 gives an index of 0, 1 or 2, one for each of the three
  // tracks. A fourth track would need 3 here.
  const Value track = tracks.At(c.Call(GS_FN("irandom"), 2));
  const Value system = c.Global(g_System);
  if (system.Get(GS_VAR("_currentBGM")) != track) system.CallMethod(c, GS_VAR("stop_bgm"));
  system.CallMethod(c, GS_VAR("play_bgm"), track);
}

// ---------------------------------------------------------------------------
// Events.

struct Child {
  // The variable of the controller that receives the created instance, held by reference. The
  // tables of these rows are walked from top to bottom, so the row order is the creation order.
  gs::VarSite& field;
  int32_t object, x, y, depth;
};

// The tunable values come first because later lines read them. The children follow, then the state
// and the method bindings, and last the calls that use them all, so this order has to be kept.
GS_EVENT(Create, kCreate) {
  c.Set(GS_VAR("WAIT_FRAME_MISS"), 30);
  c.Set(GS_VAR("SPAWN_INTERVAL_PERCENT"), 6);
  c.Set(GS_VAR("STAGE_2_SPEED"), 10);
  c.Set(v_life, 3);
  c.Set(GS_VAR("_isPerfomedBitmore"), false);
  c.Set(GS_VAR("_clearRequirementBreakPercent"), 92);
  c.Set(GS_VAR("_nextSpawn"), c.Get(GS_VAR("SPAWN_INTERVAL_PERCENT")) / Value(2));
  c.Set(GS_VAR("_onEnter"), true);
  // A lower depth is drawn in front. The options at -10000 lie behind their buttons at -10100, the
  // title question at -10600 covers both, the next-area and continue dialogs are at -10800, and
  // the cover at -11000 hides them all.
  const Child before[] = {
      {GS_VAR("_bg"), kObj_ui_game_bg, 0, 0, -1000},
      {GS_VAR("_gameInfo"), kObj_ui_game_info, 20, 21, -1002},
      {GS_VAR("_title"), kObj_ui_game_title, 921, 12, -1002},
      {v_fillScreen, kObj_ui_game_fill_front, 0, 0, -11000},
      {GS_VAR("_option"), kObj_modal_option, 0, 0, -10000},
      {GS_VAR("_returnTitle"), kObj_modal_pause, 0, 0, -10600},
      {GS_VAR("_nextStage"), kObj_modal_next_stage, 0, 0, -10800},
      {GS_VAR("_continue"), kObj_modal_continue, 0, 0, -10800},
  };
  for (const Child& k : before) c.Set(k.field, c.CreateDepth(k.x, k.y, k.depth, k.object));
  // Undefined until the stage start makes the first announcement; each phase that asks it comes
  // after one has been made.
  c.Set(v_announce, Value());
  const Child after[] = {
      {GS_VAR("_btnCloseOption"), kObj_btn_game_close_option, 917, 629, -10100},
      {GS_VAR("_btnReturnTitle"), kObj_btn_return_title, 655, 629, -10100},
      {v_paddle, kObj_o_paddle, 640, 700, -6000},
  };
  for (const Child& k : after) c.Set(k.field, c.CreateDepth(k.x, k.y, k.depth, k.object));
  On(c, v_paddle, GS_VAR("enable"));
  On(c, v_paddle, GS_VAR("enable_paddle"));
  const Child labels[] = {
      {GS_VAR("_labelStage"), kObj_ui_game_label, 266, 37, -7000},
      {GS_VAR("_labelBallNum"), kObj_ui_game_label, 136, 108, -7000},
      {GS_VAR("_labelLife"), kObj_ui_game_label, 310, 108, -7000},
  };
  for (const Child& k : labels) c.Set(k.field, c.CreateDepth(k.x, k.y, k.depth, k.object));
  const int32_t descY[] = {422, 493, 564, 640};
  // The four hints stand in one column at x 12, and _initialize gives them their pictures later.
  for (int32_t i = 0; i < 4; ++i) c.SetAt(v_desc, i, c.CreateDepth(12, descY[i], -1002, kObj_ui_game_desc));
  c.Set(v_waitFrame, c.Get(GS_VAR("WAIT_FRAME_MISS")));
  c.Set(v_stage, c.CreateDepth(386, 0, -5000, kObj_o_stage_data));
  c.Set(v_stageIndex, 0);
  // Has to be set before _initialize runs, which picks the area's pictures and colours from it.
  c.Set(v_areaIndex, c.Global(g_AreaSelectedIndex));
  c.Set(GS_VAR("_nextIndex"), Value());
  c.Set(GS_VAR("_ballNum"), 0);
  // The methods must be bound before the next two statements: Next reads phase_setup_fadein from
  // self, and _initialize calls __initialize_make_bitmore by name.
  GAME_METHODS(INGAME_BIND)
  Next(c, GS_VAR("phase_setup_fadein"));
  c.CallMethod(GS_VAR("_initialize"));
  // Must precede StartMusic, whose irandom would otherwise draw from the same default seed on each
  // run.
  c.Call(GS_FN("randomize"));
  StartMusic(c);
}

// Runs exactly one phase per step. The variable is read at the call, so a successor stored by the
// running phase takes its turn in the next step.
GS_EVENT(Step, kStep) { c.CallMethod(v_phase); }

}  // namespace
}  // namespace ingame_controller

// Hands over the two events and then the methods in list order. That order feeds the code index,
// so a row moved in GAME_METHODS changes the index of the entries around it.
GameCodeList InGame_ControllerCode() {
  using namespace ingame_controller;
  // Static, because the returned list refers to these entries after the function has ended.
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             GAME_METHODS(INGAME_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

// scn_game, the game room's controller, with its HUD: what Create leaves
// (labels, colours, pictures, nothing of the warm-ups), the opening fade,
// the stage start, the main phase's drop, near-clear and clear thresholds,
// miss, game over, continue, pause, stage clear and the all-clear road. The
// stage object and the dialogs the controller drives are stood in for by
// recorders (the stage object by recorders bound over its own methods): each of their methods counts its calls in
// `n_<method>`, keeps its first two arguments in `arg_<method>` and
// `arg1_<method>`, and answers the instance's `ret_<method>` (undefined unset).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "GameResources.h"
#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"
#include "library/GameScript.h"

namespace ingame_controller_test {
namespace {

using gameharness::Value;

// Recorders ---------------------------------------------------------------

constexpr const char* kMethods[] = {
    "enable", "enable_paddle", "enable_update", "disable_update", "set_default_size", "disable_shoot",
    "initialize_make_perfome_actor", "set_wait_launch", "set_speed", "get_ball_state", "set_stage_data",
    "get_block_num", "get_block_max", "destroy_block_all", "is_ended", "destroy", "enable_continue",
    "disable_continue", "is_click_yes", "is_click_no", "enable_nextstage", "disable_nextstage",
    "is_disable_nextstage", "is_click_left", "get_next_index_left", "is_click_screen_illust",
    "is_click_return_title", "enable_option", "disable_option", "enable_pause", "disable_pause", "fadein_reset",
    "fadein_start", "fadeout_reset", "fadeout_start", "is_click", "make_random_item", "play_se", "play_bgm",
    "stop_bgm", "set_clear_state", "save_data", "get_clear_state", "get_volume_master", "get_volume_bgm",
    "get_volume_se", "get_screen_mode", "get_screen_resolution", "set_volume_master", "set_volume_bgm",
    "set_volume_se", "set_screen_mode", "set_screen_resolution"};
// Derived from the list, so a method added to kMethods gets its recorder, its script name and its
// binding without any other change. The loops below rely on index i meaning the same method in
// kMethods, kRecorders and the static site list.
constexpr size_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

// One function is generated per entry of kMethods, because a script function receives only
// instances and arguments and has no other way to know which method it stands for. For example, a
// call of play_se with two arguments adds 1 to n_play_se, stores them in arg_play_se and
// arg1_play_se and returns ret_play_se.
template <size_t I>
RValue* Recorder(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  gs::Ctx c(self, other);
  const gs::Args a(argc, argv);
  const std::string name = kMethods[I];
  const gs::Value me = c.Self();
  const gs::Value count = gs::Value(("n_" + name).c_str());
  gs::Value n = c.Call(GS_FN("variable_instance_get"), me, count);
  // The counter variable does not exist before the first call, so undefined counts as 0 and that
  // call stores 1.
  if (n.IsUndefined()) n = 0;
  c.Call(GS_FN("variable_instance_set"), me, count, n + gs::Value(1));
  // Only the latest call's arguments remain. A call with fewer arguments leaves the older values
  // in place, so a test that reads them should know which call came last.
  if (argc > 0) c.Call(GS_FN("variable_instance_set"), me, gs::Value(("arg_" + name).c_str()), a[0]);
  if (argc > 1) c.Call(GS_FN("variable_instance_set"), me, gs::Value(("arg1_" + name).c_str()), a[1]);
  const gs::Value answer = c.Call(GS_FN("variable_instance_get"), me, gs::Value(("ret_" + name).c_str()));
  // The destroy recorder really removes its instance, so that code waiting for the object to go
  // sees it go. The answer is read beforehand, while the instance still holds its variables.
  if (name == "destroy") c.Destroy();
  return gs::Return(result, answer);
}

// Expands the index sequence into Recorder<0>, Recorder<1> and so on, which gives the table the
// order of kMethods.
template <size_t... I>
constexpr std::array<PFUNC_Script, sizeof...(I)> RecorderTable(std::index_sequence<I...>) {
  return {Recorder<I>...};
}
const std::array<PFUNC_Script, kMethodCount> kRecorders = RecorderTable(std::make_index_sequence<kMethodCount>());

// Gives each recorder a distinct script name for registration; index 5, for example, gives
// csl_Script_anon@5@csl_Object_standin_Create_0.
std::string RecorderName(size_t i) { return "csl_Script_anon@" + std::to_string(i) + "@csl_Object_standin_Create_0"; }

// Binds the whole recorder set to self. It serves as the Create event of the placeholder objects
// and of test_system, and Enter also calls it directly to replace the methods of instances that
// already exist.
void StandInCreate(CInstance* self, CInstance* other) {
  // Built on the first call and kept for later ones, in the order of kMethods, so s_sites[i] and
  // kRecorders[i] belong to the same method.
  static std::vector<gs::VarSite> s_sites = [] {
    std::vector<gs::VarSite> sites;
    for (const char* m : kMethods) sites.push_back(gs::VarSite{m});
    return sites;
  }();
  gs::Ctx c(self, other);
  for (size_t i = 0; i < kMethodCount; ++i) c.Bind(s_sites[i], kRecorders[i]);
}

// The data file has no sounds: System is a recorder too (test object 0).
// The objects other parts of the game define, stood in for while the data
// file holds placeholders at their indices.
constexpr int32_t kStoodIn[] = {kObj_btn_game_close_option, kObj_btn_return_title, kObj_modal_continue,
                                kObj_modal_pause, kObj_modal_next_stage, kObj_modal_option};

gameharness::GameSetup ControllerSetup() {
  // Static because testCode is given c_str() pointers into these strings, which must stay valid
  // after the function returns. The order is fixed: the Create events of the stood-in objects,
  // then the recorder scripts, then test_system's Create.
  static std::vector<std::string> s_names = [] {
    std::vector<std::string> names;
    for (int32_t object : kStoodIn) names.push_back("csl_Object_obj_placeholder_" + std::to_string(object) + "_Create_0");
    for (size_t i = 0; i < kMethodCount; ++i) names.push_back(RecorderName(i));
    names.push_back("csl_Object_test_system_Create_0");
    return names;
  }();
  gameharness::GameSetup setup;
  setup.testObjects = {{"test_system"}};
  // Walks s_names in the order it was filled: the six stood-in objects take entries 0 to 5, the
  // recorders start at 6 and test_system takes the last. A new group of names has to be added at
  // the same place in both parts, or names and functions no longer match.
  size_t at = 0;
  for (size_t i = 0; i < sizeof(kStoodIn) / sizeof(kStoodIn[0]); ++i) {
    setup.testCode.push_back(NativeCode_Event(s_names[at++].c_str(), StandInCreate));
  }
  for (size_t i = 0; i < kMethodCount; ++i) setup.testCode.push_back(NativeCode_Script(s_names[at++].c_str(), kRecorders[i]));
  setup.testCode.push_back(NativeCode_Event(s_names[at++].c_str(), StandInCreate));
  return setup;
}

// The fixture -------------------------------------------------------------

class ControllerTest : public ::testing::Test {
 protected:
  // Also runs after the tests that loop over cases and stop their last game themselves, so here
  // Stop can meet a game that has already been stopped.
  void TearDown() override { game.Stop(); }

  // The game with the controller of `area` created; no step has run yet.
  void Enter(int area) {
    ASSERT_TRUE(game.Start(ControllerSetup())) << game.Error();
    // The area and the System instance are put in their globals before the controller is created,
    // because its Create already uses both: it picks the heroine's pictures by area and starts the
    // music through System.
    game.Builtin("variable_global_set", {"AreaSelectedIndex", area});
    system = game.Create(game.TestObject(0), 0, 0);
    game.Set(system, "_currentBGM", -1);
    // An unset answer would be undefined, so the settings get plain numbers before the controller
    // or its dialogs can ask for them.
    for (const char* setting : {"ret_get_volume_master", "ret_get_volume_bgm", "ret_get_volume_se"}) {
      game.Set(system, setting, 1);
    }
    for (const char* setting : {"ret_get_screen_mode", "ret_get_screen_resolution", "ret_get_clear_state"}) {
      game.Set(system, setting, 0);
    }
    game.Builtin("variable_global_set", {"System", system});
    // No frame follows, so a test that calls Enter first sees the state exactly as Create left it.
    ctrl = game.Create(kObj_scn_game, 0, 0);
    // The stage object's layout and block counts and the dialogs' answers
    // come from the test.
    for (const char* field : {"_stage", "_option", "_returnTitle", "_nextStage", "_continue", "_btnCloseOption",
                              "_btnReturnTitle"}) {
      // The children exist only once the controller's Create has run, so their recorders are bound
      // afterwards, with the child as both self and other.
      CInstance* child = game.Instance(Child(field));
      StandInCreate(child, child);
    }
  }
  int32_t Child(const char* field) { return static_cast<int32_t>(game.Get(ctrl, field).Real()); }
  int32_t Desc(int i) { return static_cast<int32_t>(game.Builtin("array_get", {game.Get(ctrl, "_desc"), i}).Real()); }
  double Real(int32_t id, const char* name) { return game.Get(id, name).Real(); }
  double Count(int32_t object) { return game.Builtin("instance_number", {object}).Real(); }
  // How often a recorder was called on this instance since it was created; a method that was never
  // called has no counter and reads as 0.
  double Calls(int32_t id, const char* method) {
    const Value n = game.Get(id, (std::string("n_") + method).c_str());
    return n.IsUndefined() ? 0 : n.Real();
  }
  // The name of the phase held in phase_func.
  std::string Phase() { return ingamefixture::Phase(game, ctrl); }
  // Makes the controller's own method of that name the current phase. It runs from the next frame
  // on, which lets a test enter a phase without playing through the ones before it.
  void Store(const char* phase) { game.Set(ctrl, "phase_func", game.Get(ctrl, phase)); }

  gameharness::Game game;
  // -4 is the engine's noone, so neither id refers to an instance before Enter has set it.
  int32_t ctrl = -4;
  int32_t system = -4;
};

// Create ------------------------------------------------------------------

TEST_F(ControllerTest, CreateSetsTheHudForTheAreasHeroineAndLeavesNoWarmUpBehind) {
  struct Case {
    int area;
    int32_t bg, info;
    double colour;
  } const cases[] = {
      {0, kSpr_game_bg_ren, kSpr_game_info_ren, 9141216},
      {1, kSpr_game_bg_ren, kSpr_game_info_ren, 9141216},
      {2, kSpr_game_bg_kotone, kSpr_game_info_kotone, 9991456},
      {3, kSpr_game_bg_kotone, kSpr_game_info_kotone, 9991456},
  };
  // Each area needs a fresh controller, so the game is started and stopped within the loop. Areas
  // 0 and 1 show Ren, 2 and 3 Kotone.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.area);
    Enter(k.area);
    // The inner quotes are part of the expected text: the label holds a string at this point.
    EXPECT_EQ(game.Get(Child("_labelBallNum"), "context").Text(), "\"1\"");
    EXPECT_EQ(game.Get(Child("_labelLife"), "context").Text(), "\"3\"");
    EXPECT_EQ(game.Get(Child("_labelStage"), "context").Text(), "\"1/2\"");
    for (const char* label : {"_labelBallNum", "_labelLife", "_labelStage"}) {
      EXPECT_EQ(Real(Child(label), "color"), k.colour) << label;
      EXPECT_EQ(Real(Child(label), "borderColor"), 15921906) << label;
      EXPECT_TRUE(game.Call(Child(label), "is_draw").Truth()) << label;
    }
    const int32_t info = Child("_gameInfo");
    EXPECT_EQ(game.BuiltinVariable("sprite_index", info).Real(), k.info);
    EXPECT_EQ(game.BuiltinVariable("x", info).Real(), 0);
    EXPECT_EQ(game.BuiltinVariable("y", info).Real(), 0);
    EXPECT_EQ(game.BuiltinVariable("sprite_index", Child("_bg")).Real(), k.bg);
    const int32_t hints[] = {kSpr_hint_launch, kSpr_hint_1, kSpr_hint_2, kSpr_hint_3};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(game.BuiltinVariable("sprite_index", Desc(i)).Real(), hints[i]) << i;
      EXPECT_TRUE(game.Call(Desc(i), "is_draw").Truth()) << i;
    }
    EXPECT_EQ(Count(kObj_o_ball), 0);
    EXPECT_EQ(Count(kObj_ui_game_perfome_bitmore_ren) + Count(kObj_ui_game_perfome_bitmore_kotone), 0);
    EXPECT_TRUE(game.Call(Child("_paddle"), "is_update").Truth());
    EXPECT_TRUE(game.Call(Child("_paddle"), "is_draw").Truth());
    EXPECT_EQ(Calls(Child("_stage"), "set_stage_data"), 0);  // no phase runs during Create
    EXPECT_EQ(Phase(), "phase_setup_fadein");
    EXPECT_EQ(Real(ctrl, "_nextSpawn"), 3);
    EXPECT_FALSE(game.Get(ctrl, "_isPerfomedBitmore").Truth());
    // Create may choose any of three tracks, so the test accepts each of them instead of expecting
    // one.
    const double track = Real(system, "arg_play_bgm");
    EXPECT_TRUE(track == kSnd_bgm_game_1 || track == kSnd_bgm_game_2 || track == kSnd_bgm_game_3) << track;
    game.Stop();
  }
}

// Stage start -------------------------------------------------------------

TEST_F(ControllerTest, TheCoverUncoversOverSixtyStepsThenTheAnnouncementThenABallOnThePaddle) {
  // Counted in frames from Enter: the cover ends at 60 and is noticed at 61, the announcement is
  // made by 63, its 44th step is frame 107, and the ball appears at 108. Both hand-overs take one
  // extra frame because the controller sees an end only in its following step.
  Enter(0);
  const int32_t cover = Child("_fillScreen");
  const int32_t stage = Child("_stage");
  game.Frames(1);  // phase_setup_fadein
  EXPECT_EQ(Calls(stage, "set_stage_data"), 1);
  game.Frames(58);
  EXPECT_FALSE(game.Call(cover, "is_ended_fadeout").Truth());
  game.Frames(1);  // the cover's 60th step
  EXPECT_TRUE(game.Call(cover, "is_ended_fadeout").Truth());
  game.Frames(1);
  EXPECT_EQ(Phase(), "phase_setup_stage_data");
  EXPECT_FALSE(game.Call(cover, "is_draw").Truth());
  game.Frames(2);
  EXPECT_EQ(Phase(), "phase_proccess_perfome_start");
  EXPECT_EQ(Calls(stage, "set_stage_data"), 1);  // the first stage is laid out once
  const int32_t announce = Child("_announcePerfome");
  EXPECT_EQ(Count(kObj_ui_game_perfome_stagestart), 1);
  game.Frames(43);  // the announcement's 43rd step
  EXPECT_FALSE(game.Call(announce, "is_ended").Truth());
  EXPECT_EQ(Count(kObj_o_ball), 0);
  game.Frames(1);  // its 44th step: ended, seen by the controller's next step
  EXPECT_TRUE(game.Call(announce, "is_ended").Truth());
  EXPECT_EQ(Phase(), "phase_proccess_perfome_start");
  game.Frames(1);
  EXPECT_EQ(Phase(), "phase_main");
  EXPECT_FALSE(game.Exists(announce));
  ASSERT_EQ(Count(kObj_o_ball), 1);
  const int32_t ball = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, 0}).Real());
  const int32_t paddle = Child("_paddle");
  EXPECT_EQ(game.BuiltinVariable("x", ball).Real(), game.BuiltinVariable("x", paddle).Real());
  EXPECT_EQ(game.BuiltinVariable("y", ball).Real(), game.BuiltinVariable("y", paddle).Real() - 10);
  EXPECT_EQ(game.Call(ball, "get_ball_state").Real(), 0);  // waiting for the launch
  EXPECT_DOUBLE_EQ(Real(ball, "DEFAULT_SPEED"), 7.4);      // the first stage keeps the ball's own speed
}

// Main play ---------------------------------------------------------------

class MainPhaseTest : public ControllerTest {
 protected:
  // Play with one ball and a layer of `blocks` blocks.
  void Play(int blocks) {
    // The layer starts with nothing cleared, as the count equals the maximum, and a ball is
    // present so that the first step does not count as a miss. The fade and the announcement are
    // skipped by storing phase_main directly.
    Enter(0);
    stage = Child("_stage");
    game.Set(stage, "ret_get_block_max", blocks);
    game.Set(stage, "ret_get_block_num", blocks);
    game.Create(kObj_o_ball, 640, 600);
    game.Set(ctrl, "_onEnter", false);  // as after the room's first stage start
    Store("phase_main");
  }
  // One step with `left` blocks left.
  void Step(int left) {
    // The count is set before the frame because phase_main reads it during that step. One call is
    // exactly one controller step, which is what lets the tests count drops step by step.
    game.Set(stage, "ret_get_block_num", left);
    game.Frames(1);
  }
  int32_t stage = -4;
};

// The share cleared is (200 - left) / 200, and a drop needs more than _nextSpawn, which then rises
// by 6: 3, 9, 15, 21. At 168 left it is 16 %, so one step passes 9, the next passes 15, and the
// third stays below 21.
TEST_F(MainPhaseTest, ItemsDropOnePerStepPastEachThresholdAndTheStageClearsAbove92Percent) {
  Play(200);
  Step(194);  // exactly 3 %: no drop
  EXPECT_EQ(Count(kObj_o_item), 0);
  Step(193);  // 3.5 %
  EXPECT_EQ(Count(kObj_o_item), 1);
  EXPECT_EQ(Real(ctrl, "_nextSpawn"), 9);
  Step(168);  // 16 %: past 9 and 15, one drop now and one next step
  EXPECT_EQ(Count(kObj_o_item), 2);
  Step(168);
  EXPECT_EQ(Count(kObj_o_item), 3);
  Step(168);
  EXPECT_EQ(Count(kObj_o_item), 3);
  Step(16);  // exactly 92 %: no clear
  EXPECT_EQ(Phase(), "phase_main");
  Step(15);
  EXPECT_EQ(Phase(), "phase_setup_stageclear");
}

// Of 902 blocks, 197 left is 78.16 % cleared and 196 left is 78.27 %, so the near-clear limit lies
// between them. The clear limit of 92 % is 829.84 blocks: 73 left means 829 cleared and is not
// enough, 72 left means 830 and is.
TEST_F(MainPhaseTest, With902BlocksTheNearClearStartsAt196LeftOnceAndTheClearAt72) {
  Play(902);
  // The share cleared cannot exceed 100 and a drop needs more than the threshold, so this value
  // turns drops off.
  game.Set(ctrl, "_nextSpawn", 100);  // keep the drops out of the way
  Step(197);
  EXPECT_FALSE(game.Get(ctrl, "_isPerfomedBitmore").Truth());
  Step(196);
  EXPECT_TRUE(game.Get(ctrl, "_isPerfomedBitmore").Truth());
  EXPECT_EQ(Count(kObj_ui_game_perfome_bitmore_ren), 1);
  // The actor lives for 82 steps, so it is still there in this step and a second one would raise
  // the count to 2.
  Step(150);
  EXPECT_EQ(Count(kObj_ui_game_perfome_bitmore_ren), 1);
  Step(73);
  EXPECT_EQ(Phase(), "phase_main");
  Step(72);
  EXPECT_EQ(Phase(), "phase_setup_stageclear");
}

TEST_F(MainPhaseTest, TheLabelsFollowPlayAndAClearWinsOverALostLastBall) {
  Play(200);
  game.Set(ctrl, "_nextSpawn", 100);
  Step(100);
  EXPECT_EQ(Real(Child("_labelBallNum"), "context"), 1);
  EXPECT_EQ(Real(Child("_labelLife"), "context"), 3);
  // Given an object index, instance_destroy removes every instance of that object, so no ball is
  // left for the next step.
  game.Builtin("instance_destroy", {kObj_o_ball});
  Step(100);
  EXPECT_EQ(Real(Child("_labelBallNum"), "context"), 0);
  EXPECT_EQ(Phase(), "phase_setup_miss");

  // The previous step moved on to the miss, so the main phase is put back to have both conditions
  // true in one step.
  Store("phase_main");
  Step(10);  // no ball and 95 %: the clear is stored last
  EXPECT_EQ(Phase(), "phase_setup_stageclear");
}

// Miss, game over and continue ----------------------------------------------

TEST_F(MainPhaseTest, AfterAMissTheNextBallWaitsThirtyStepsAndForTheBannerToGo) {
  struct Case {
    const char* what;
    int clickAt;    // the banner's step that sees a left press; 0: none
    int ballAfter;  // steps after the miss step N
  } const cases[] = {{"no click", 0, 210}, {"a click at the banner's step 21", 21, 32}};
  // The banner is made at N+1. Unclicked it is gone in its step 208, at N+209, and the ball
  // follows at N+210. Clicked at its step 21 it is gone in step 27, at N+28, but the thirty-step
  // wait still holds the ball back until N+32.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Play(200);
    game.Set(ctrl, "_nextSpawn", 100);
    Step(100);
    game.Builtin("instance_destroy", {kObj_o_ball});
    Step(100);  // step N: the miss is seen
    game.Frames(1);
    EXPECT_EQ(Phase(), "phase_proccess_miss");
    EXPECT_EQ(Real(ctrl, "_life"), 2);
    EXPECT_EQ(Real(Child("_labelLife"), "context"), 2);  // under the MISS banner
    EXPECT_EQ(Real(system, "arg_play_se"), kSnd_miss);
    EXPECT_EQ(Count(kObj_ui_game_miss), 1);
    int step = 1;
    if (k.clickAt > 0) {
      game.Frames(k.clickAt - 1);
      game.MouseDown(1);
      game.Frames(1);
      game.MouseUp(1);
      step += k.clickAt;
    }
    // The limit of 400 turns a ball that never comes into a failed comparison instead of an
    // endless loop.
    while (Count(kObj_o_ball) == 0 && step < 400) {
      game.Frames(1);
      ++step;
    }
    EXPECT_EQ(step, k.ballAfter);
    EXPECT_EQ(Phase(), "phase_main");
    game.Stop();
  }
}

TEST_F(MainPhaseTest, TheLastLifeLostLeadsToGameOverAndAContinuePlaysTheSameLayerWithThreeLives) {
  Play(200);
  game.Set(ctrl, "_life", 1);
  // This threshold and the flag below differ from the values Create gives them, 3 and false, so a
  // reset by the continue would show at the end of the test.
  game.Set(ctrl, "_nextSpawn", 9);
  game.Set(ctrl, "_isPerfomedBitmore", true);
  Step(150);
  game.Builtin("instance_destroy", {kObj_o_ball});
  Step(150);
  game.Frames(1);
  EXPECT_EQ(Real(system, "arg_play_se"), kSnd_gameover);
  EXPECT_EQ(Phase(), "phase_setup_gameover");
  EXPECT_EQ(Real(Child("_labelLife"), "context"), 0);
  game.Frames(1);
  const int32_t banner = static_cast<int32_t>(game.Builtin("instance_find", {kObj_ui_game_gameover, 0}).Real());
  // Follows the banner through its whole life and checks the life counter before each frame, so a
  // label that changes for even one step is counted.
  int step = 0, otherCount = 0;
  while (game.Exists(banner) && step < 400) {
    if (Real(Child("_labelLife"), "context") != 0) ++otherCount;
    game.Frames(1);
    ++step;
  }
  EXPECT_EQ(step, 293);
  EXPECT_EQ(otherCount, 0) << "steps of GAME OVER whose counter did not read 0";
  game.Frames(2);
  EXPECT_EQ(Phase(), "phase_input_continue");
  const int32_t dialog = Child("_continue");
  EXPECT_EQ(Calls(dialog, "enable_continue"), 1);
  // Remembered so that the check after the continue measures just the one new layout.
  const double layouts = Calls(stage, "set_stage_data");
  game.Set(dialog, "ret_is_click_yes", true);
  game.Frames(1);
  EXPECT_EQ(Real(ctrl, "_life"), 3);
  EXPECT_EQ(Real(Child("_labelLife"), "context"), 3);
  EXPECT_EQ(Calls(dialog, "disable_continue"), 1);
  EXPECT_EQ(Calls(stage, "destroy_block_all"), 1);
  game.Frames(1);
  EXPECT_EQ(Calls(stage, "set_stage_data"), layouts + 1);
  EXPECT_EQ(Real(stage, "arg1_set_stage_data"), 0);
  EXPECT_EQ(Real(ctrl, "_stageIndex"), 0);
  // Kept as the game has it: the drop threshold and the near-clear flag.
  EXPECT_TRUE(game.Get(ctrl, "_nextSpawn").Real() > 9);
  EXPECT_TRUE(game.Get(ctrl, "_isPerfomedBitmore").Truth());
}

// Pause ---------------------------------------------------------------------

TEST_F(MainPhaseTest, ThePauseStopsThePlayObjectsAndResumesThroughThreeDigits) {
  Play(200);
  game.Set(ctrl, "_nextSpawn", 100);
  Step(100);
  const int32_t ball = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, 0}).Real());
  // Pauses through the controller's own method, without simulating input; the play objects stop
  // within the call, before a frame runs.
  game.Call(ctrl, "__pause_enable");
  EXPECT_FALSE(game.Call(ball, "is_update").Truth());
  EXPECT_FALSE(game.Call(Child("_paddle"), "is_update").Truth());
  game.Frames(1);
  EXPECT_EQ(Calls(Child("_option"), "enable_option"), 1);
  EXPECT_EQ(Calls(Child("_btnCloseOption"), "enable"), 1);
  game.Frames(5);
  EXPECT_EQ(Phase(), "phase_proccess_option");
  // The answer is true for one step only, like a real click, so later phases do not see the button
  // as still pressed.
  game.Set(Child("_btnCloseOption"), "ret_is_click", true);
  game.Frames(1);  // step C
  game.Set(Child("_btnCloseOption"), "ret_is_click", false);
  EXPECT_EQ(Phase(), "phase_setup_close_option");
  struct Mark {
    int step;
    int32_t digit;
  } const marks[] = {{2, kObj_ui_game_countdown_3}, {65, kObj_ui_game_countdown_2}, {128, kObj_ui_game_countdown_1}};
  // The digits start 63 steps apart, one more than the 62 steps a digit lives: 2, 65, 128. The
  // last one's 62 steps end at 190, the step in which play resumes. Each mark checks the frame
  // before as well, so a digit that comes early fails too.
  int at = 0;
  for (const Mark& m : marks) {
    SCOPED_TRACE(m.step);
    game.Frames(m.step - 1 - at);
    EXPECT_EQ(Count(m.digit), 0);
    game.Frames(1);
    EXPECT_EQ(Count(m.digit), 1);
    at = m.step;
  }
  EXPECT_EQ(Calls(system, "play_se"), 3);
  game.Frames(189 - at);
  EXPECT_NE(Phase(), "phase_main");
  EXPECT_FALSE(game.Call(ball, "is_update").Truth());
  game.Frames(1);  // C + 190: play objects back, phase_main from the next step
  EXPECT_EQ(Phase(), "phase_main");
  EXPECT_TRUE(game.Call(ball, "is_update").Truth());
  EXPECT_TRUE(game.Call(Child("_paddle"), "is_update").Truth());
}

// Stage clear and all clear -------------------------------------------------

TEST_F(MainPhaseTest, AStageClearEmptiesTheFieldSavesAndStartsTheSecondStageOnAClick) {
  Play(200);
  // With 25 % cleared, a threshold of 0 gives an item at once. It is raised again right after, so
  // that a single item is in the field when the clear has to remove it.
  game.Set(ctrl, "_nextSpawn", 0);
  Step(150);  // one item drops
  EXPECT_EQ(Count(kObj_o_item), 1);
  game.Set(ctrl, "_nextSpawn", 100);
  Step(15);
  EXPECT_EQ(Phase(), "phase_setup_stageclear");
  game.Frames(1);
  EXPECT_EQ(Count(kObj_o_ball) + Count(kObj_o_item), 0);
  EXPECT_EQ(Calls(stage, "destroy_block_all"), 1);
  // The first argument is the area and the second the stage just cleared. It is still 0 here
  // although _stageIndex already reads 1, so the state has to be stored before the index moves on.
  EXPECT_EQ(Real(system, "arg_set_clear_state"), 0);
  EXPECT_EQ(Real(system, "arg1_set_clear_state"), 0);
  EXPECT_EQ(Calls(system, "save_data"), 1);  // in the clear's own frame
  EXPECT_EQ(Real(system, "arg_play_se"), kSnd_stage_clear);
  EXPECT_EQ(Real(ctrl, "_stageIndex"), 1);
  EXPECT_EQ(Real(ctrl, "_nextSpawn"), 3);
  EXPECT_EQ(Phase(), "phase_proccess_stageclear");
  game.Frames(46);
  EXPECT_EQ(Phase(), "phase_proccess_waitinput_nextstage");
  // The second layout is already in place while the game waits for the click; only the label and
  // the start announcement wait for it.
  EXPECT_EQ(Real(stage, "arg1_set_stage_data"), 1);
  game.Frames(10);
  EXPECT_EQ(game.Get(Child("_labelStage"), "context").Text(), "\"1/2\"");
  game.MouseDown(1);
  game.Frames(1);
  game.MouseUp(1);
  EXPECT_EQ(game.Get(Child("_labelStage"), "context").Text(), "\"2/2\"");
  EXPECT_EQ(Phase(), "phase_setup_perfome_start");
  // Sixty frames leave room for the announcement's 44 steps and the phase changes around it, and
  // they end the loop if no ball comes.
  for (int i = 0; i < 60 && Count(kObj_o_ball) == 0; ++i) game.Frames(1);
  ASSERT_EQ(Count(kObj_o_ball), 1);
  const int32_t ball = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, 0}).Real());
  EXPECT_EQ(Real(ball, "DEFAULT_SPEED"), 10);
  EXPECT_EQ(Real(ball, "_ballSpeed"), 10);
}

TEST_F(MainPhaseTest, AfterTheSecondStageTheHudFadesAndTheDialogLeadsToTheChosenArea) {
  Play(200);
  game.Set(ctrl, "_nextSpawn", 100);
  // Index 1 is the second and last stage, so clearing it leads to the all-clear phases instead of
  // another layout.
  game.Set(ctrl, "_stageIndex", 1);
  Step(15);
  game.Frames(1);
  EXPECT_EQ(Phase(), "phase_setup_allclear");
  EXPECT_EQ(Real(system, "arg1_set_clear_state"), 1);
  game.Frames(45);
  EXPECT_EQ(Phase(), "phase_proccess_allclear");
  EXPECT_TRUE(game.Get(Child("_labelStage"), "_isFadeOut").Truth());
  EXPECT_TRUE(game.Get(Child("_gameInfo"), "_isFadeOut").Truth());
  // The first three hints are hidden, while the fourth stays and changes its picture: all-clear
  // here, then the illustration hint, which is shown only in the illustration view.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(game.Call(Desc(i), "is_draw").Truth()) << i;
  EXPECT_EQ(game.BuiltinVariable("sprite_index", Desc(3)).Real(), kSpr_hint_all_clear);
  game.Frames(3);
  game.MouseDown(1);
  game.Frames(1);
  game.MouseUp(1);
  EXPECT_EQ(Phase(), "phase_setup_select_stage");
  EXPECT_EQ(game.BuiltinVariable("sprite_index", Desc(3)).Real(), kSpr_hint_illustration);
  EXPECT_FALSE(game.Call(Desc(3), "is_draw").Truth());
  game.Frames(2);
  const int32_t dialog = Child("_nextStage");
  EXPECT_EQ(Calls(dialog, "enable_nextstage"), 1);
  // The illustration view and back.
  game.Set(dialog, "ret_is_click_screen_illust", true);
  game.Frames(1);
  game.Set(dialog, "ret_is_click_screen_illust", false);
  EXPECT_TRUE(game.Call(Desc(3), "is_draw").Truth());
  game.Frames(1);
  EXPECT_EQ(Calls(dialog, "disable_nextstage"), 1);
  game.MouseDown(1);  // the dialog has not closed yet: nothing
  game.Frames(1);
  game.MouseUp(1);
  EXPECT_EQ(Phase(), "phase_proccess_screen_illust");
  // From here the dialog reports that it has closed, and the same press that was ignored before
  // now leads back to the selection.
  game.Set(dialog, "ret_is_disable_nextstage", true);
  game.MouseDown(1);
  game.Frames(1);
  game.MouseUp(1);
  EXPECT_EQ(Phase(), "phase_setup_select_stage");
  EXPECT_FALSE(game.Call(Desc(3), "is_draw").Truth());
  game.Frames(1);
  // The left choice: area 2 after area 0.
  game.Set(dialog, "ret_is_click_left", true);
  // The dialog's answer is what reaches _nextIndex; the controller takes the area from it, and the
  // cover is drawn again for the change.
  game.Set(dialog, "ret_get_next_index_left", 2);
  game.Frames(1);
  EXPECT_EQ(Real(ctrl, "_nextIndex"), 2);
  game.Frames(1);
  EXPECT_EQ(Phase(), "phase_proccess_next_stage");
  EXPECT_TRUE(game.Call(Child("_fillScreen"), "is_draw").Truth());
}

}  // namespace
}  // namespace ingame_controller_test

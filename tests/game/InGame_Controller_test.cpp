// scn_game, the game room's controller, with its HUD: what Create leaves
// (labels, colours, pictures, nothing of the warm-ups), the opening fade,
// the stage start, and the main phase's drop, near-clear and clear
// thresholds. The play objects, the stage object and the dialogs it drives
// are stood in for by recorders: each of their methods counts its calls in
// `n_<method>` and answers the instance's `ret_<method>` (undefined unset).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "GameResources.h"
#include "game/GameHarness.h"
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
    "stop_bgm", "set_clear_state", "save_data"};
constexpr size_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

template <size_t I>
RValue* Recorder(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  gs::Ctx c(self, other);
  const gs::Args a(argc, argv);
  const std::string name = kMethods[I];
  const gs::Value me = c.Self();
  const gs::Value count = gs::Value(("n_" + name).c_str());
  gs::Value n = c.Call(GS_FN("variable_instance_get"), me, count);
  if (n.IsUndefined()) n = 0;
  c.Call(GS_FN("variable_instance_set"), me, count, n + gs::Value(1));
  if (argc > 0) c.Call(GS_FN("variable_instance_set"), me, gs::Value(("arg_" + name).c_str()), a[0]);
  const gs::Value answer = c.Call(GS_FN("variable_instance_get"), me, gs::Value(("ret_" + name).c_str()));
  if (name == "destroy") c.Destroy();
  return gs::Return(result, answer);
}

template <size_t... I>
constexpr std::array<PFUNC_Script, sizeof...(I)> RecorderTable(std::index_sequence<I...>) {
  return {Recorder<I>...};
}
const std::array<PFUNC_Script, kMethodCount> kRecorders = RecorderTable(std::make_index_sequence<kMethodCount>());

std::string RecorderName(size_t i) { return "csl_Script_anon@" + std::to_string(i) + "@csl_Object_standin_Create_0"; }

void StandInCreate(CInstance* self, CInstance* other) {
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
                                kObj_modal_pause, kObj_modal_next_stage, kObj_modal_option, kObj_o_ball,
                                kObj_o_item, kObj_o_paddle, kObj_o_shot, kObj_o_stage_data};

gameharness::GameSetup ControllerSetup() {
  static std::vector<std::string> s_names = [] {
    std::vector<std::string> names;
    for (int32_t object : kStoodIn) names.push_back("csl_Object_obj_placeholder_" + std::to_string(object) + "_Create_0");
    for (size_t i = 0; i < kMethodCount; ++i) names.push_back(RecorderName(i));
    names.push_back("csl_Object_test_system_Create_0");
    return names;
  }();
  gameharness::GameSetup setup;
  setup.testObjects = {{"test_system"}};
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
  void TearDown() override { game.Stop(); }

  // The game with the controller of `area` created; no step has run yet.
  void Enter(int area) {
    ASSERT_TRUE(game.Start(ControllerSetup())) << game.Error();
    game.Builtin("variable_global_set", {"AreaSelectedIndex", area});
    system = game.Create(game.TestObject(0), 0, 0);
    game.Set(system, "_currentBGM", -1);
    game.Builtin("variable_global_set", {"System", system});
    ctrl = game.Create(kObj_scn_game, 0, 0);
  }
  int32_t Child(const char* field) { return static_cast<int32_t>(game.Get(ctrl, field).Real()); }
  int32_t Desc(int i) { return static_cast<int32_t>(game.Builtin("array_get", {game.Get(ctrl, "_desc"), i}).Real()); }
  double Real(int32_t id, const char* name) { return game.Get(id, name).Real(); }
  double Count(int32_t object) { return game.Builtin("instance_number", {object}).Real(); }
  double Calls(int32_t id, const char* method) {
    const Value n = game.Get(id, (std::string("n_") + method).c_str());
    return n.IsUndefined() ? 0 : n.Real();
  }
  // The name of the phase held in phase_func.
  std::string Phase() {
    const Value held = game.Get(ctrl, "phase_func");
    for (const char* name : kPhases) {
      if (RValue_GetObject(&game.Get(ctrl, name).Raw()) == RValue_GetObject(&held.Raw())) return name;
    }
    return "?";
  }
  void Store(const char* phase) { game.Set(ctrl, "phase_func", game.Get(ctrl, phase)); }

  static constexpr const char* kPhases[] = {
      "phase_setup_fadein", "phase_proccess_fadein", "phase_setup_stage_data", "phase_setup_perfome_start",
      "phase_proccess_perfome_start", "phase_main", "phase_setup_option", "phase_setup_miss",
      "phase_setup_stageclear", "phase_proccess_stageclear", "phase_setup_allclear"};

  gameharness::Game game;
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
  for (const Case& k : cases) {
    SCOPED_TRACE(k.area);
    Enter(k.area);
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
    EXPECT_EQ(Calls(Child("_paddle"), "enable"), 1);
    EXPECT_EQ(Calls(Child("_paddle"), "enable_paddle"), 1);
    EXPECT_EQ(Calls(Child("_stage"), "set_stage_data"), 0);  // no phase runs during Create
    EXPECT_EQ(Phase(), "phase_setup_fadein");
    EXPECT_EQ(Real(ctrl, "_nextSpawn"), 3);
    EXPECT_FALSE(game.Get(ctrl, "_isPerfomedBitmore").Truth());
    const double track = Real(system, "arg_play_bgm");
    EXPECT_TRUE(track == kSnd_bgm_game_1 || track == kSnd_bgm_game_2 || track == kSnd_bgm_game_3) << track;
    game.Stop();
  }
}

// Stage start -------------------------------------------------------------

TEST_F(ControllerTest, TheCoverUncoversOverSixtyStepsThenTheAnnouncementThenABallOnThePaddle) {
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
  EXPECT_EQ(game.BuiltinVariable("x", ball).Real(), 640);
  EXPECT_EQ(game.BuiltinVariable("y", ball).Real(), 690);
  EXPECT_EQ(Calls(ball, "set_wait_launch"), 1);
  EXPECT_EQ(Calls(ball, "set_speed"), 0);  // the first stage keeps the ball's own speed
}

// Main play ---------------------------------------------------------------

class MainPhaseTest : public ControllerTest {
 protected:
  // Play with one ball and a layer of `blocks` blocks.
  void Play(int blocks) {
    Enter(0);
    stage = Child("_stage");
    game.Set(stage, "ret_get_block_max", blocks);
    game.Set(stage, "ret_get_block_num", blocks);
    game.Create(kObj_o_ball, 640, 600);
    Store("phase_main");
  }
  // One step with `left` blocks left.
  void Step(int left) {
    game.Set(stage, "ret_get_block_num", left);
    game.Frames(1);
  }
  int32_t stage = -4;
};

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

TEST_F(MainPhaseTest, With902BlocksTheNearClearStartsAt196LeftOnceAndTheClearAt72) {
  Play(902);
  game.Set(ctrl, "_nextSpawn", 100);  // keep the drops out of the way
  Step(197);
  EXPECT_FALSE(game.Get(ctrl, "_isPerfomedBitmore").Truth());
  Step(196);
  EXPECT_TRUE(game.Get(ctrl, "_isPerfomedBitmore").Truth());
  EXPECT_EQ(Count(kObj_ui_game_perfome_bitmore_ren), 1);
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
  game.Builtin("instance_destroy", {kObj_o_ball});
  Step(100);
  EXPECT_EQ(Real(Child("_labelBallNum"), "context"), 0);
  EXPECT_EQ(Phase(), "phase_setup_miss");

  Store("phase_main");
  Step(10);  // no ball and 95 %: the clear is stored last
  EXPECT_EQ(Phase(), "phase_setup_stageclear");
}

}  // namespace
}  // namespace ingame_controller_test

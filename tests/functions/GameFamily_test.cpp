// The game family as start-up registers it: its 99 built-ins contiguous, in
// the family's order, with their registered argument counts; and the sleep
// and scheduler built-ins it hosts itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Run/Run_Main.h"
#include "Run/Run_StartUp.h"
#include "Timing/ManualClock.h"
#include "FamilyRegistry.h"
#include "support/CaptureConsoles.h"

namespace {

using familyregistry::FamilyEntry;

// The family's order and counts as the game built-in family table gives them.
const FamilyEntry kGameFamily[] = {
    {"move_random", 2}, {"place_free", 2}, {"place_empty", 2}, {"place_meeting", 3}, {"place_snapped", 2},
    {"move_snap", 2}, {"move_towards_point", 3}, {"move_contact_solid", 2}, {"move_contact_all", 2},
    {"move_outside_solid", 2}, {"move_outside_all", 2}, {"move_and_collide", 5}, {"move_bounce_solid", 1},
    {"move_bounce_all", 1}, {"move_wrap", 3}, {"motion_set", 2}, {"motion_add", 2}, {"distance_to_point", 2},
    {"distance_to_object", 1}, {"path_start", 4}, {"path_end", 0}, {"mp_linear_step", 4}, {"mp_linear_path", 5},
    {"mp_linear_step_object", 4}, {"mp_linear_path_object", 5}, {"mp_potential_settings", 4},
    {"mp_potential_step", 4}, {"mp_potential_path", 6}, {"mp_potential_step_object", 4},
    {"mp_potential_path_object", 6}, {"mp_grid_create", 6}, {"mp_grid_destroy", 1}, {"mp_grid_clear_all", 1},
    {"mp_grid_clear_cell", 3}, {"mp_grid_clear_rectangle", 5}, {"mp_grid_add_cell", 3}, {"mp_grid_get_cell", 3},
    {"mp_grid_add_rectangle", 5}, {"mp_grid_add_instances", 3}, {"mp_grid_path", 7}, {"mp_grid_draw", 1},
    {"mp_grid_to_ds_grid", 1}, {"collision_point", 5}, {"collision_point_list", 7}, {"collision_rectangle", 7},
    {"collision_rectangle_list", 9}, {"collision_circle", 6}, {"collision_circle_list", 8},
    {"collision_ellipse", 7}, {"collision_ellipse_list", 9}, {"collision_line", 7}, {"collision_line_list", 9},
    {"instance_find", 2}, {"instance_exists", 1}, {"instance_number", 1}, {"instance_position", 3},
    {"instance_position_list", 4}, {"instance_nearest", 3}, {"instance_furthest", 3}, {"instance_place", 3},
    {"instance_place_list", 5}, {"instance_create_depth", 4}, {"instance_create_layer", 4}, {"instance_copy", 1},
    {"instance_change", 2}, {"instance_destroy", -1}, {"position_empty", 2}, {"position_meeting", 3},
    {"position_destroy", 2}, {"position_change", 4}, {"instance_id_get", 1}, {"instance_deactivate_all", 1},
    {"instance_deactivate_object", 1}, {"instance_deactivate_region", 6}, {"instance_activate_all", 0},
    {"instance_activate_object", 1}, {"instance_activate_region", 5}, {"room_goto", 1},
    {"room_goto_previous", 0}, {"room_goto_next", 0}, {"room_previous", 1}, {"room_next", 1},
    {"room_restart", 0}, {"game_end", -1}, {"game_restart", 0}, {"game_load", 1}, {"game_save", 1},
    {"game_save_buffer", 1}, {"game_load_buffer", 1}, {"game_change", 2}, {"sleep", 1},
    {"scheduler_resolution_set", 1}, {"scheduler_resolution_get", 0}, {"point_in_rectangle", 6},
    {"point_in_triangle", 8}, {"point_in_circle", 5}, {"rectangle_in_rectangle", 8},
    {"rectangle_in_triangle", 10}, {"rectangle_in_circle", 7},
};

// Runs start-up's registration on an empty registry and puts the program's
// own registry back afterwards.
class GameFamilyRegistry : public ::testing::Test {
 protected:
  // The m_registry member is constructed before SetUp runs and destroyed after TearDown, so the
  // registration here falls between saving the program's registry and putting it back.
  void SetUp() override {
    m_quiet = g_pQuietConsole;
    // What registration writes to the quiet console goes to m_labels instead. The pointer must be
    // put back before m_labels is destroyed with the fixture, which is why TearDown does it.
    g_pQuietConsole = &m_labels;
    InitCSLFunctions();
  }
  void TearDown() override {
    g_pQuietConsole = m_quiet;
    // The resolution outlives the fixture, so it is ended here even when a test stopped after
    // setting one; 0 is the value that ends it, as the last test shows.
    Timer_SetSchedulerResolution(0);
  }

  // Calls a registered built-in with number arguments; the result's number.
  double Call(const char* name, std::vector<double> numbers) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    // Sized once before the loop, because argv keeps pointers into it; growing it while they are
    // taken could move the elements and leave the pointers dangling.
    std::vector<RValue> args(numbers.size());
    std::vector<RValue*> argv;
    for (size_t i = 0; i < numbers.size(); ++i) {
      RValue_InitReal(&args[i], numbers[i]);
      argv.push_back(&args[i]);
    }
    RValue result;
    // A number that no test here expects, so a built-in that leaves its result alone can't pass
    // for one that answered.
    RValue_InitReal(&result, -12345);
    // The built-in runs with no self and no other instance. The count comes from argv, so an empty
    // list calls it with 0 arguments.
    Function_CallByIndex(nullptr, nullptr, &result, static_cast<int32_t>(argv.size()), id, argv.data());
    return result.val;
  }

  CaptureConsoles m_consoles;
  TextConsole m_labels;

 private:
  familyregistry::SavedRegistry m_registry;
  tagIConsole* m_quiet = nullptr;
};

TEST_F(GameFamilyRegistry, HoldsTheFamilyContiguousInOrderWithItsCounts) {
  // Checked at compile time, so a row lost from the table breaks the build instead of quietly
  // shortening the run that the next line checks.
  static_assert(std::size(kGameFamily) == 99);
  familyregistry::ExpectFamilyContiguous(kGameFamily, std::size(kGameFamily));
}

TEST_F(GameFamilyRegistry, SleepUsesThePlainSleepInMilliseconds) {
  ManualClock clock;
  // Declared after the clock, so it is destroyed first and the clock source no longer points at
  // the clock when that goes. Sleeps are recorded by the clock, not waited for.
  ScopedClockSource source(&clock);
  Call("sleep", {5});
  EXPECT_EQ(clock.SleepCalls(), 1);
  // 5 milliseconds times 1000 gives 5000 microseconds.
  EXPECT_EQ(clock.SleptMicroseconds(), 5000);
  EXPECT_FALSE(clock.LastSleepPrecise());
  // Nothing for 0 or less; a huge count sleeps the longest single sleep.
  Call("sleep", {0});
  Call("sleep", {-20});
  // Still the one call from before: neither 0 nor -20 reached the clock.
  EXPECT_EQ(clock.SleepCalls(), 1);
  // 1e15 milliseconds would be 1e18 microseconds, so the cap applies and the total grows by
  // exactly one longest sleep on top of the earlier 5000.
  Call("sleep", {1e15});
  EXPECT_EQ(clock.SleptMicroseconds(), 5000 + kClockMaxSleepMicroseconds);
}

TEST_F(GameFamilyRegistry, SchedulerResolutionIsSetReadAndEnded) {
  Call("scheduler_resolution_set", {4});
  EXPECT_EQ(Call("scheduler_resolution_get", {}), 4);
  Call("scheduler_resolution_set", {0});
  // With no resolution set the answer is -1, not the 0 that was passed in to end it.
  EXPECT_EQ(Call("scheduler_resolution_get", {}), -1);
}

}  // namespace

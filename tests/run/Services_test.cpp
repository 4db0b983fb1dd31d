// The engine's service table: a table installed at run time is the one the
// shell calls, clearing it leaves the neutral entries (which do nothing and
// answer "none"), and installing the defaults puts the subsystems' own
// functions back.
#include <gtest/gtest.h>

#include "FakeWorld.h"
#include "Object/Object_Events.h"
#include "Run/Run_Services.h"
#include "Run/Run_Update.h"

namespace {

int s_steps = 0;
void CountStep(int32_t) { ++s_steps; }

TEST(RunServices, AnInstalledTableIsCalledClearingLeavesTheNeutralOneAndInstallingRestoresTheSubsystems) {
  ResetWorld();
  RunServices services = Run_Services();
  services.HandleStep = CountStep;
  Run_SetServices(&services);
  s_steps = 0;
  Run_Update();
  EXPECT_EQ(s_steps, 3);  // Begin Step, Step, End Step

  // The neutral table: a whole update runs through it and nothing answers.
  Run_SetServices(nullptr);
  EXPECT_NE(Run_Services().HandleStep, &HandleStep);
  Run_Update();
  UpdateActiveLists();
  float matrix[16] = {};
  EXPECT_FALSE(Run_Services().Camera_GetViewProjMat(0, matrix));
  EXPECT_EQ(Run_Services().SequenceManager_CreateInstance(), nullptr);
  EXPECT_EQ(Run_Services().SequenceManager_GetSequence(0), nullptr);
  EXPECT_TRUE(Run_Services().Extension_Initialize());  // no extension is no failure
  EXPECT_EQ(Run_Services().Timer_GetSchedulerResolution(), -1);  // none in force
  EXPECT_FALSE(Run_Services().Run_ProcessRoomChange());          // the game goes on

  Run_InstallServices();
  EXPECT_EQ(Run_Services().HandleStep, &HandleStep);
  EXPECT_EQ(Run_Services().PerformEventAll, &PerformEventAll);
  s_steps = 0;
  Run_Update();
  EXPECT_EQ(s_steps, 0);
  ResetWorld();
}

}  // namespace

// The shell's service table: a table installed at run time is the one the
// shell calls, and clearing it puts the subsystems' own functions back.
#include <gtest/gtest.h>

#include "FakeWorld.h"
#include "Object/Object_Events.h"
#include "Run/Run_Services.h"
#include "Run/Run_Update.h"

namespace {

int s_steps = 0;
void CountStep(int32_t) { ++s_steps; }

TEST(RunServices, AnInstalledTableIsCalledAndClearingRestoresTheSubsystems) {
  ResetWorld();
  RunServices services = Run_Services();
  services.HandleStep = CountStep;
  Run_SetServices(&services);
  s_steps = 0;
  Run_Update();
  EXPECT_EQ(s_steps, 3);  // Begin Step, Step, End Step

  Run_SetServices(nullptr);
  EXPECT_EQ(Run_Services().HandleStep, &HandleStep);
  EXPECT_EQ(Run_Services().PerformEventAll, &PerformEventAll);
  s_steps = 0;
  Run_Update();
  EXPECT_EQ(s_steps, 0);
  ResetWorld();
}

}  // namespace

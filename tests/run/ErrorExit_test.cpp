// An error that ends the game ends the runner with exit code 1, whatever its
// box did: no box could be shown (no display: the runner's own dialog finds
// no window to show it on), or a box was shown and answered. An error the
// player may ignore and does leaves the exit code alone.
#include <gtest/gtest.h>

#include <string>

#include "Base/Base_ErrorReport.h"
#include "Room/Room_Current.h"
#include "Run/Run_ErrorDialog.h"
#include "Run/Run_Main.h"
#include "support/EnvGuard.h"

namespace errorexit {
namespace {

bool AnsweredIgnore(const char*, bool) { return false; }
bool AnsweredAbort(const char*, bool) { return true; }

TEST(ErrorExit, AnErrorThatEndsTheGameEndsTheRunnerWithExitCode1) {
  struct Case {
    const char* what;
    bool fatal;
    ErrorDialogHook dialog;  // null: the runner's own dialog
    int exitCode;
  };
  const Case cases[] = {
      {"a fatal error, no box to show it in", true, nullptr, 1},
      {"a fatal error, its box answered", true, AnsweredIgnore, 1},
      {"an error the player aborts", false, AnsweredAbort, 1},
      {"an error the player ignores", false, AnsweredIgnore, 0},
  };
  // No display: SDL's dummy driver shows no box.
  testsupport::EnvGuard driver("SDL_VIDEODRIVER", "dummy");
  Error_SetHeadless(false);
  Error_SetShowErrors(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_Runner.exitCode = 0;
    New_Room = kNewRoom_None;
    Error_SetDialogHook(c.dialog);
    Error_Show("The probe fails", c.fatal);
    EXPECT_EQ(g_Runner.exitCode, c.exitCode);
    EXPECT_EQ(New_Room, c.exitCode ? kNewRoom_EndAfterError : kNewRoom_None);
    Error_ClearTerminating();
  }
  Error_SetDialogHook(nullptr);
  Error_SetHeadless(true);
  g_Runner.exitCode = 0;
  New_Room = kNewRoom_None;
}

}  // namespace
}  // namespace errorexit

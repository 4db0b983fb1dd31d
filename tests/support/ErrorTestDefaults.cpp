// Test programs raise many script errors in one process: errors are logged
// without a dialog, and a fatal one neither latches the terminating flag nor
// asks the window to quit (tests that check those install their own set-up).
// The lower layers report through the runner's handlers, as in the runner.
#include "Base/Base_ErrorReport.h"
#include "Run/Run_ReportHandlers.h"

namespace {

struct ErrorTestDefaults {
  ErrorTestDefaults() {
    Run_InstallReportHandlers();
    Error_SetTerminatingLatch(false);
    Error_SetHeadless(true);
    Error_SetQuitHook([] {});
  }
} const g_errorTestDefaults;

}  // namespace

// Test programs raise many script errors in one process: errors are logged
// without a dialog, and a fatal one neither latches the terminating flag nor
// asks the window to quit (tests that check those install their own set-up).
#include "Base/Base_ErrorReport.h"

namespace {

struct ErrorTestDefaults {
  ErrorTestDefaults() {
    Error_SetTerminatingLatch(false);
    Error_SetHeadless(true);
    Error_SetQuitHook([] {});
  }
} const g_errorTestDefaults;

}  // namespace

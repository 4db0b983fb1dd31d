// Benchmark programs run the runtime over the engine's own services (the
// instances, variable targets and extensions) and the shell over the
// subsystems' own, as the runner does.
#include "Graphics/Graphics_Render.h"
#include "Run/Run_ReportHandlers.h"
#include "Run/Run_Services.h"

namespace BenchDefaults {
namespace {

struct RuntimeServicesInstalled {
  RuntimeServicesInstalled() {
    Run_InstallRuntimeServices();
    Run_InstallServices();
    Graphics_InstallRendererListeners();
  }
} const g_installed;

}  // namespace
}  // namespace BenchDefaults

// Benchmark programs run the runtime over the engine's own services (the
// instances, variable targets and extensions), as the runner does.
#include "Run/Run_ReportHandlers.h"

namespace BenchDefaults {
namespace {

struct RuntimeServicesInstalled {
  RuntimeServicesInstalled() { Run_InstallRuntimeServices(); }
} const g_installed;

}  // namespace
}  // namespace BenchDefaults

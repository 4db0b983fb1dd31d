// The handlers through which the lower layers (the memory manager, the job
// manager, the ini files, the error report, the crash report and the clock)
// reach the script runtime and the shell. Installed at the start of the
// runner's entry; test programs install them too.
#pragma once

// Installs every handler, the runtime's services table, the engine's
// (Run/Run_Services.h) and the renderer's listeners
// (Graphics_InstallRendererListeners); calling it again changes nothing.
void Run_InstallReportHandlers();

struct RuntimeServices;
// The runtime's services table with the engine's own functions, and its
// installation (Code/Code_RuntimeServices.h).
RuntimeServices Run_RuntimeServices();
void Run_InstallRuntimeServices();

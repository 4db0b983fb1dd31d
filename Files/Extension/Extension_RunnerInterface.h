// Fills the table native extension libraries receive (TGRunnerInterface.h).
#pragma once

#include <cstdint>

#include "Extension/TGRunnerInterface.h"

void RunnerInterface_Fill(TGRunnerInterface* table);

// Posts an asynchronous event of `eventKind` whose async_load is `map` (the
// event's owner then destroys the map): a finished request record at the
// tail of the request list, delivered by the next pump.
void AsyncEvent_PostMap(int32_t map, int32_t eventKind);
void AsyncEvent_PostMapBuffer(int32_t map, int32_t buffer, int32_t eventKind);

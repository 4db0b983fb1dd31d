// Platform built-ins' state and the pause event.
// Stand-ins (Platform_Stubs.cpp) until the platform built-ins land.
#pragma once

void EmbeddedImage_InitTable();
void Platform_InitState();           // platform built-ins' state
void Platform_ShutdownHook();

// The pause event's per-frame bookkeeping, and its registration when the
// game window is deactivated.
void PauseEvent_Update();
void PauseEvent_Register();

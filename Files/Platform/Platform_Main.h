// Platform built-ins' state and the pause event.
// Defined with the platform built-ins (Function/Tanager_Functions.cpp); the
// image table is still a stand-in (Platform_Stubs.cpp).
#pragma once

void EmbeddedImage_InitTable();
void Platform_InitState();           // platform built-ins' state
void Platform_ShutdownHook();

// The pause event's per-frame bookkeeping, and its registration when the
// game window is deactivated.
void Pause_Update();
void Pause_Register();

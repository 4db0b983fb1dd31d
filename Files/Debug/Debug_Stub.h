// The debugger link as the game commands see it. Stand-ins until the
// debugging subsystem lands.
#pragma once

#include <cstdint>

// Set while the debugger link restarts the game; game end then does nothing.
extern bool g_DebuggerRestarting;

// Message kinds.
constexpr int32_t kDebugMessage_GameFlow = 2;

// Queues a message for the connected debugger (stand-in: kept in a list that
// Debug_StubMessages shows).
void Debug_AddMessage(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The messages queued so far, "kind:text" per line; and forgetting them.
const char* Debug_StubMessages();
void Debug_StubClearMessages();

// The rollback session as the rooms and start-up reach it.
#pragma once

#include <cstdint>

// Set while a rollback session runs its frames (rollback_create_game and
// rollback_join_game): managed instances stay out of the collision tree.
extern bool g_RollbackActive;
// Set while a rollback game is created or joined: the collision queries treat
// managed objects specially.
extern bool g_RollbackGameActive;

// Raised by the rollback session while it runs the draw and destroy phases of
// its frames before its start event: managed instances must not be created,
// destroyed or changed while it is non-zero.
extern int32_t g_RollbackGuard;
// Why managed instances are locked ("No error" until the session says which
// phase it is about to run); the %s of the managed-object errors.
extern char g_RollbackRestrictionText[128];

// The rollback session's confirmed frame (-1 outside a session).
int64_t Run_GetConfirmedFrame();
void Rollback_StaticInit();        // session state, state names, bit widths
void Rollback_StaticRelease();

// Registers the rollback built-in variables (rollback_current_frame ...).
void Rollback_RegisterVariables();

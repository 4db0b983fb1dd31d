// The extension and external-call built-ins: questions about the loaded
// extension packages and their options (extension_*) and native functions
// defined, called and unloaded by hand (external_*). The option and version
// queries native extension code makes are the packages' own
// (Extension/Extension_Main.h).
#pragma once

#include <cstdint>

struct RValue;

// external_define can declare at most this many arguments, and strings only
// among the first four.
constexpr int32_t kExternalMaxArguments = 16;
constexpr int32_t kExternalMaxMixedArguments = 4;

// Registers external_define, external_call and external_free.
void External_RegisterFunctions();
// Registers the extension_* queries.
void Extension_RegisterFunctions();

// The extension and external-call built-ins: questions about the loaded
// extension packages and their options (extension_*), native functions
// defined, called and unloaded by hand (external_*), and the option and
// version queries that native extension code reaches through the extension
// interface table.
#pragma once

#include <cstdint>

struct RValue;

// The queries of the extension interface table: the value as
// extension_get_option_value gives it; that value as a number (a real
// option's number, 1 or 0 for a bool option, 0 when the package or option is
// absent or the option is a text); that value as a text (valid until the
// next frame); the package's version as a text ("" when absent).
void Extension_GetOptionValueByName(RValue* out, const char* package, const char* option);
double Extension_GetOptionReal(const char* package, const char* option);
const char* Extension_GetOptionText(const char* package, const char* option);
const char* Extension_GetVersionText(const char* package);

// external_define can declare at most this many arguments, and strings only
// among the first four.
constexpr int32_t kExternalMaxArguments = 16;
constexpr int32_t kExternalMaxMixedArguments = 4;

// Registers external_define, external_call and external_free.
void External_RegisterFunctions();
// Registers the extension_* queries.
void Extension_RegisterFunctions();

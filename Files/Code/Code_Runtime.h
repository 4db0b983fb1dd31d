// Runtime support for compiled scripts: script run-time errors.
#pragma once

// Formats a script run-time error (at most 1,024 bytes) and reports it.
void Runtime_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

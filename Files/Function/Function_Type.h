// Type built-ins of the scripts: the is_ tests, typeof, instanceof,
// is_instanceof, the conversions real, bool, int64 and ptr, and handle_parse,
// which reads the text form of a reference ("ref <type> <index>") back.
#pragma once

#include <cstdint>

// True when a reference of the type code may name index: assets by their
// name, ds containers by their slot tables, instances up to the newest id,
// buffers by the buffer table, particle systems and types by theirs, vertex
// buffers and formats by theirs; kinds whose tables this engine does not
// keep yet (debug references, surfaces, time sources) have no valid index;
// every other code is valid.
bool RefType_IsValid(int32_t typeCode, int64_t index);

// Registers the type built-ins.
void Type_RegisterFunctions();

// Type built-ins of the scripts: the is_ tests, typeof, instanceof,
// is_instanceof, the conversions real, bool, int64 and ptr, and handle_parse,
// which reads the text form of a reference ("ref <type> <index>", the type's
// name possibly of several words) back.
#pragma once

#include <cstdint>

// True when a reference of the type code may name index: assets by their
// name, ds containers by their slot tables, instances up to the newest id,
// buffers by the buffer table, debug references up to the number handed out,
// particle systems and types, vertex buffers and formats, surfaces and time
// sources while they exist; every other code (a particle emitter's index
// means nothing without its system) is valid.
bool RefType_IsValid(int32_t typeCode, int64_t index);

// Registers the type built-ins.
void Type_RegisterFunctions();

/*
 * Finds no name and makes no call, so the result value stays untouched.
 */
#include "Extension/Extension_Stub.h"

int32_t Extension_FindFunctionId(const char*) { return -1; }

bool Extension_CallById(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue*) { return false; }

/*
 * Defines the input clear as an empty call that changes nothing.
 */
#include "IO/IO_Clear_Stub.h"

void IO_Clear() {}

// The interpreter's bytecode format as the loader reads it.
#pragma once

#include <cstdint>

// The operand size in bytes of a bytecode data type (its low nibble): 8 for
// doubles and 64-bit integers (0, 3), 4 for the 32-bit types (1, 2, 4, 5, 6),
// 0 for any other.
uint32_t VM_OperandSize(uint32_t type);

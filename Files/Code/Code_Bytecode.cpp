// The bytecode format (see Code_Bytecode.h).
#include "Code/Code_Bytecode.h"

uint32_t VM_OperandSize(uint32_t type) {
  switch (type & 0xf) {
    case 0:
    case 3:
      return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
      return 4;
    default:
      return 0;
  }
}

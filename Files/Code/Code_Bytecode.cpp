// The bytecode format (see Code_Bytecode.h).
#include "Code/Code_Bytecode.h"

// Gives the operand byte count for a type's low nibble: 0x52 is read as 2, an int32, giving 4.
uint32_t VM_OperandSize(uint32_t type) {
  switch (type & 0xf) {
    case eVMType_Double:
    case eVMType_Int64:
      return 8;
    case eVMType_Float:
    case eVMType_Int32:
    case eVMType_Bool:
    case eVMType_Variable:
    case eVMType_String:
      return 4;
    default:
      return 0;
  }
}

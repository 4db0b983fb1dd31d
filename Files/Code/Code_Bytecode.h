// The interpreter's bytecode format as the loader reads it.
#pragma once

#include <cstdint>

// The bytecode's data types: the type fields of an instruction word (bits 16
// to 19 the first type, 20 to 23 the second) and the operand-stack items of
// that type. Sizes are the operand's in the code, then the item's on the
// stack.
enum VMDataType : uint32_t {
  eVMType_Double = 0,       // 8 bytes
  eVMType_Float = 1,        // 4 bytes
  eVMType_Int32 = 2,        // 4 bytes
  eVMType_Int64 = 3,        // 8 bytes
  eVMType_Bool = 4,         // 4 bytes, an int32 0 or 1
  eVMType_Variable = 5,     // a 4-byte variable reference; a whole 16-byte value on the stack
  eVMType_String = 6,       // a 4-byte number in the data file's string table; a string record pointer on the stack
  eVMType_DebugString = 7,  // push.ds: a number in the string table debugger-sent code carries
  eVMType_Delete = 8,       // pop: the value is deleted instead of stored
  eVMType_Undefined = 9,    // no bytes; the undefined value
  eVMType_Int16 = 15,       // push.i: the value in the instruction word's low 16 bits
};

// The comparison kinds of cmp (the instruction word's bits 8 to 15): 1 to 6
// compare numbers, texts and bools, 7 to 15 go by the object model.
enum VMCompareKind : uint32_t {
  eVMCmp_Less = 1,
  eVMCmp_LessEqual = 2,
  eVMCmp_Equal = 3,
  eVMCmp_NotEqual = 4,
  eVMCmp_GreaterEqual = 5,
  eVMCmp_Greater = 6,
  eVMCmp_ObjectLess = 7,
  eVMCmp_ObjectGreater = 8,
  eVMCmp_ObjectLessEqual = 9,
  eVMCmp_ObjectGreaterEqual = 10,
  eVMCmp_In = 11,
  eVMCmp_ObjectEqual = 12,
  eVMCmp_ObjectNotEqual = 13,
  eVMCmp_StrictEqual = 14,
  eVMCmp_StrictNotEqual = 15,
};

// The extended operations (opcode 0xFF, the operation in the word's low 16
// bits as a signed number).
enum VMExtendedOp : int32_t {
  eVMExt_Break = 0,         // a breakpoint word the debugger patched in
  eVMExt_ChkIndex = -1,
  eVMExt_PushAF = -2,
  eVMExt_PopAF = -3,
  eVMExt_PushAC = -4,
  eVMExt_SetOwner = -5,
  eVMExt_IsStaticOK = -6,
  eVMExt_SetStatic = -7,
  eVMExt_SaveARef = -8,
  eVMExt_RestoreARef = -9,
  eVMExt_IsNullish = -10,
  eVMExt_PushRef = -11,
};

// The operand size in bytes of a bytecode data type (its low nibble): 8 for
// doubles and 64-bit integers, 4 for the other 32-bit types (float, int32,
// bool, variable, string), 0 for any other.
uint32_t VM_OperandSize(uint32_t type);

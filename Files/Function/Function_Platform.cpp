// The platform family of built-ins: so far the virtual keys (IO_VirtualKey.h)
// and then the input recorder's built-ins; the family's other tables join in
// their own order.
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_Builtin.h"
#include "Function/Function_Families.h"
#include "Function/Function_InputRecord.h"
#include "IO/IO_VirtualKey.h"

namespace {

// handle - 1 must be a record of the table; otherwise a script error.
int32_t VirtualKeyIndex(const RValue* args) {
  const int32_t index = Arg_GetInt32(args, 0) - 1;
  if (!VirtualKey_Get(index)) {
    Runtime_Error("Illegal virtual key handle");
    return -1;
  }
  return index;
}

// A hidden key acting as key code; its handle, or -1 when all are in use.
FUNCTION_BUILTIN(F_VirtualKeyAdd) {
  BUILTIN_ARGS(5);
  RValue_SetReal(result, VirtualKey_Add(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                        Arg_GetInt32(args, 3), Arg_GetInt32(args, 4)));
}

FUNCTION_BUILTIN(F_VirtualKeyDelete) {
  BUILTIN_ARGS(1);
  const int32_t index = VirtualKeyIndex(args);
  if (index >= 0) VirtualKey_Delete(index);
}

FUNCTION_BUILTIN(F_VirtualKeyShow) {
  BUILTIN_ARGS(1);
  const int32_t index = VirtualKeyIndex(args);
  if (index >= 0) VirtualKey_SetVisible(index, true);
}

FUNCTION_BUILTIN(F_VirtualKeyHide) {
  BUILTIN_ARGS(1);
  const int32_t index = VirtualKeyIndex(args);
  if (index >= 0) VirtualKey_SetVisible(index, false);
}

}  // namespace

static const BuiltinFunctionEntry kPlatformBuiltins[] = {
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
};

void Platform_RegisterFunctions() {
  Function_AddTable(kPlatformBuiltins);
  InputRecorder_RegisterFunctions();
}

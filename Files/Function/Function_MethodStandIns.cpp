// Stand-in for the runtime core's method call used by the built-ins that call
// back into scripts. It is weak: the runtime core's definition replaces it at
// link time.
#include "Code/Code_RuntimeServices.h"
#include "Function/Function_Builtin.h"

__attribute__((weak)) void Method_CallValue(TGObjectBase* self, TGObjectBase*, RValue* result, RValue* method,
                                            int32_t argc, RValue* args) {
  Method_CallValueSelf(self, result, method, argc, args);
}

// The global struct (see Variable_Global.h).
#include "Variable/Variable_Global.h"

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"

// Builds the global object with the requested slots, then roots it; a null result is not
// registered.
void Variable_Global_CreateObject(int32_t slots) {
  TGObjectBase* global = Variable_CreateGlobalObject(slots);
  if (global) GC_RememberRoot(global);
}

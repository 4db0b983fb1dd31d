// Stand-ins until the script object model is available: no static structs and
// no method prototype are made.
#include "Script/Script_Static.h"

TGObjectBase* Script_NewStaticStruct(const char*) { return nullptr; }

void Script_CreateMethodPrototype() {}

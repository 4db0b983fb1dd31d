// What the helper built-ins need from the method objects' has-instance hook
// and the value-to-text operation (the first instance of a target comes
// through the runtime's services, Code_RuntimeServices.h). Native "Function"
// objects carry JS_HasInstance as their hook, script methods are answered by
// their static struct (Code_Object.cpp);
// the text forms (Code_HelperServices.cpp) cover strings, numbers and
// booleans. The exception and call services they use are the script
// runtime's (included below).
#pragma once

#include <cstdint>
#include <string>

#include "Code/Code_Exception.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"

class CInstance;
class TGObjectBase;
struct RValue;

// The has-instance hook of a method object: a native "Function" object's own,
// for a script method the test of its script's static struct along the
// value's prototype chain; null for a method of neither kind and anything
// that is not a method object.
HasInstanceHook Method_GetHasInstanceHook(TGObjectBase* method);
// The text of a value, as printing shows it.
std::string RValue_ToText(const RValue* value);

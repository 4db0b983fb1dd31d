// What the helper built-ins need from the instance iterator, the method
// objects' has-instance hook and the value-to-text operation. The has-instance
// hook stands in (Code_Stubs.cpp) until method objects have one; the text
// forms (Code_HelperServices.cpp) cover strings, numbers and booleans. The exception
// and call services they use are the script runtime's (included below).
#pragma once

#include <cstdint>
#include <string>

#include "Code/Code_Exception.h"
#include "Code/Code_Runtime.h"

class CInstance;
class TGObjectBase;
struct RValue;

// The first instance a target addresses (-1 self, -2 other, -3 all, an object
// index or an instance id), or null.
TGObjectBase* InstanceIterator_First(int32_t target, CInstance* self, CInstance* other);
// The has-instance hook of a method object, or null when it has none.
using HasInstanceHook = int32_t (*)(TGObjectBase* constructor, const RValue* value);
HasInstanceHook Method_GetHasInstanceHook(TGObjectBase* method);
// The text of a value, as printing shows it.
std::string RValue_ToText(const RValue* value);

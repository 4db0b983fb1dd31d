// The variable and struct reflection built-ins: global variables, the
// variables of instances and structs by name, the static struct of a
// function, and deep copies of values (variable_clone). They turn a target
// and a name into an object and a variable id and leave the reading and
// writing to the variable layer (Code/Code_Variable.h), which applies the
// built-in instance fields, accessors and the collector's write barrier.
//
// Targets: a struct (or any object) value is that object; anything else is
// read as a whole number and walked as an instance target (-1 self, -2 other,
// -3 all, an object index or an instance id; deactivated instances are not
// visited). Reads, writes, names and counts use the first instance it gives;
// the exists built-ins walk all of them.
#pragma once

#include <cstdint>

class TGObjectBase;
struct RValue;

// Deep copies go the runtime's value depth (kValueMaxDepth, 1,000
// containers) deep at most: a value nested deeper than that with depth left to
// copy raises "variable_clone(): value nested deeper than 1000 levels" rather
// than overflow the machine stack.
// The depth variable_clone copies when none is given.
constexpr int32_t kCloneDefaultDepth = 128;

// True when the object has the variable: an instance through the variable
// layer's read (found and not unset), any other object in its own property
// map or along its prototype chain.
bool TGObjectBase_HasVariable(TGObjectBase* object, int32_t id);

// variable_clone's copy of `source` into `out` (a fresh value), `depth`
// containers deep.
void Variable_Clone(RValue* out, const RValue* source, int32_t depth);

// Registers the reflection built-ins (variable_global_exists ... static_set)
// in the family's order.
void Reflection_RegisterFunctions();

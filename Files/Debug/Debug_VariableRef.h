// Variable references of the script-made debug views: each names a place
// where a script value lives (a variable of an instance or struct, an element
// of the array such a variable holds, a member of the struct another
// reference holds) and reads and writes it on demand. Scripts hold them as
// typed references of type "dbgref" (kRefType_DbgRef) whose index is the
// reference's slot in one table; references are never removed, and asking
// again for a place already named gives the reference it has (a view built
// in a step, every frame, makes its references once).
//
// A root reference holds its owner through a weak reference, so it does not
// keep the owner alive: once the collector frees the owner, reads and writes
// through it and through every reference chained to it fail. Main thread
// only.
#pragma once

#include <cstdint>

class TGObjectBase;
struct RValue;

namespace DebugView {

constexpr int32_t kRefType_DbgRef = 0x4000002;
// The array index that means "the whole value".
constexpr int32_t kNoIndex = INT32_MIN;

// What a creation answers for a reference whose read would read more than
// the runtime's value depth (kValueMaxDepth) of references: the reference it
// is made on and the one giving its index, and theirs in turn. A read then
// takes a machine stack frame and a name copy per reference it reads.
constexpr int32_t kRefTooDeep = -2;

// Creation: the reference's slot (-1 when a reference it names is none,
// kRefTooDeep): the one already made for the same place (the same form,
// owner or parent, variable, index, index reference and name, a root's owner
// still the object it was made on), else a new one. Names: the variable's name (or the parent's) followed by "@"
// and the index when it is 0 or more, or "@" and the index reference's name.
int32_t VariableRef_Create(const char* name, TGObjectBase* owner, int32_t variableId, int32_t index);
int32_t VariableRef_CreateIndexedByRef(const char* name, TGObjectBase* owner, int32_t variableId, int32_t indexRef);
int32_t VariableRef_CreateElement(int32_t parent, int32_t index);
int32_t VariableRef_CreateElementByRef(int32_t parent, int32_t indexRef);
int32_t VariableRef_CreateMember(int32_t parent, int32_t variableId, int32_t index);

// The value at the place (a copy the caller frees), false when it cannot be
// read; writing, false when it was not written. A slot outside the table
// fails.
bool VariableRef_Get(int32_t slot, RValue* out);
bool VariableRef_Set(int32_t slot, RValue* value);

// The reference's name (default label, copy and paste key), null for a slot
// outside the table.
const char* VariableRef_GetName(int32_t slot);
// References made so far, and the table's room (grown 15, 22, 33, ...).
int32_t VariableRef_Count();
int32_t VariableRef_Capacity();
// Forgets every reference (the run's end: a game that starts after it in
// the same process begins with an empty table). Their weak references are
// the collector's.
void VariableRef_FreeAll();
// The reference as a script value.
void VariableRef_ToValue(int32_t slot, RValue* out);

}  // namespace DebugView

// The debug views' variable references (Debug_VariableRef.h).
#include "Debug/Debug_VariableRef.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Variable.h"

namespace Debug_VariableRef {
namespace {

using DebugView::kNoIndex;
using DebugView::kRefTooDeep;

struct RefNode {
  RefNode* parent = nullptr;
  RefNode* indexRef = nullptr;
  CWeakRef* owner = nullptr;  // root references only
  int32_t variableId = -1;
  int32_t index = kNoIndex;
  int32_t reads = 1;  // the nodes one read of this reference reads, itself included
  std::string name;
};

// The reads of a reference made on parent and indexRef (either may be null);
// kRefTooDeep when past the runtime's value depth.
int32_t ReadsOf(const RefNode* parent, const RefNode* indexRef) {
  const int64_t reads = 1 + int64_t(parent ? parent->reads : 0) + int64_t(indexRef ? indexRef->reads : 0);
  return reads > kValueMaxDepth ? kRefTooDeep : int32_t(reads);
}

// Slots never empty while the run lasts: the table only grows.
std::vector<std::unique_ptr<RefNode>> g_refs;
int32_t g_capacity = 0;

// The place each reference names, so that asking again for a place already
// named (a debug view built in a step, every frame) gives the same
// reference instead of a new one and a new weak reference each time: the
// form, the owner (roots) or the parent node, the index reference, the
// variable, the index and the name given (roots).
enum class Form { kRoot, kRootByRef, kElement, kElementByRef, kMember };
using Place = std::tuple<int, const void*, const void*, int32_t, int32_t, std::string>;
std::map<Place, int32_t> g_places;

RefNode* At(int32_t slot) { return slot >= 0 && size_t(slot) < g_refs.size() ? g_refs[size_t(slot)].get() : nullptr; }

int32_t Register(RefNode* node) {
  if (int32_t(g_refs.size()) >= g_capacity) {
    const int32_t count = int32_t(g_refs.size());
    g_capacity = (count < 11 ? 10 : count) * 3 / 2;
    g_refs.reserve(size_t(g_capacity));
  }
  g_refs.emplace_back(node);
  return int32_t(g_refs.size()) - 1;
}

std::string WithIndex(const std::string& name, int32_t index) {
  return index >= 0 ? name + "@" + std::to_string(index) : name;
}

CWeakRef* WeakTo(TGObjectBase* owner) {
  auto* weak = new CWeakRef();
  weak->SetTarget(owner);
  owner->AddWeakRef(weak);
  GC_AddToRoot(weak);
  return weak;
}

bool ReadNode(const RefNode* node, RValue* out);

// The reference already naming the place, or -1. A root's owner must still
// be the one it was made on (a struct made where a collected one was is
// another place): one whose owner is gone lets its weak reference go, and
// the place is named anew.
int32_t Named(const Place& place, TGObjectBase* owner) {
  const auto it = g_places.find(place);
  if (it == g_places.end()) return -1;
  RefNode* node = At(it->second);
  if (!node) return -1;
  if (!owner) return it->second;
  if (node->owner && node->owner->m_pTarget == owner) return it->second;
  if (node->owner && !node->owner->m_pTarget) {
    GC_RemoveFromRoot(node->owner);
    node->owner = nullptr;
  }
  return -1;
}

int32_t RegisterAt(const Place& place, RefNode* node) {
  const int32_t slot = Register(node);
  g_places[place] = slot;
  return slot;
}

// The index a node uses: its index reference's value when that reads.
int32_t IndexOf(const RefNode* node) {
  if (!node->indexRef) return node->index;
  RValue value;
  RValue_InitUndefined(&value);
  int32_t index = node->index;
  if (ReadNode(node->indexRef, &value)) index = RValue_ToInt32(&value);
  RValue_Free(&value);
  return index;
}

bool ReadParent(const RefNode* node, RValue* parent) {
  RValue_InitUndefined(parent);
  return ReadNode(node->parent, parent);
}

// Reads by the node's shape: a root through its owner; an element of the
// parent's array (by the index reference's value, or the node's index); a
// member of the parent's struct.
bool ReadNode(const RefNode* node, RValue* out) {
  if (!node->parent) {
    TGObjectBase* owner = node->owner ? node->owner->m_pTarget : nullptr;
    if (!owner) return false;
    return Variable_GetFromObject(owner, node->variableId, IndexOf(node), out, false, false);
  }
  RValue parent;
  if (!ReadParent(node, &parent)) {
    RValue_Free(&parent);
    return false;
  }
  bool ok = false;
  if (node->indexRef) {
    RValue index;
    RValue_InitUndefined(&index);
    if (RValue_GetKind(&parent) == VALUE_ARRAY && ReadNode(node->indexRef, &index)) {
      ok = Array_GetElement(out, &parent, nullptr, RValue_ToInt32(&index), false, false);
      if (!ok) {
        RValue_Free(out);
        RValue_InitUndefined(out);
        ok = true;  // an element outside the array reads as undefined
      }
    }
    RValue_Free(&index);
  } else if (RValue_GetKind(&parent) == VALUE_ARRAY) {
    ok = Array_GetElement(out, &parent, nullptr, node->index, false, false);
    if (!ok) {
      RValue_Free(out);
      RValue_InitUndefined(out);
      ok = true;
    }
  } else if (RValue_GetKind(&parent) == VALUE_OBJECT && parent.pObj) {
    ok = Variable_GetFromObject(parent.pObj, node->variableId, node->index, out, false, false);
  }
  RValue_Free(&parent);
  return ok;
}

bool WriteNode(const RefNode* node, RValue* value) {
  if (!node->parent) {
    TGObjectBase* owner = node->owner ? node->owner->m_pTarget : nullptr;
    return owner && Variable_SetOnObject(owner, node->variableId, IndexOf(node), value);
  }
  RValue parent;
  if (!ReadParent(node, &parent)) {
    RValue_Free(&parent);
    return false;
  }
  bool ok = false;
  if (node->indexRef) {
    RValue index;
    RValue_InitUndefined(&index);
    if (RValue_GetKind(&parent) == VALUE_ARRAY && ReadNode(node->indexRef, &index)) {
      Array_SetElement(&parent, value, nullptr, RValue_ToInt32(&index));
      ok = true;
    }
    RValue_Free(&index);
  } else if (RValue_GetKind(&parent) == VALUE_ARRAY) {
    Array_SetElement(&parent, value, nullptr, node->index);
    ok = true;
  } else if (RValue_GetKind(&parent) == VALUE_OBJECT && parent.pObj) {
    ok = Variable_SetOnObject(parent.pObj, node->variableId, node->index, value);
  }
  RValue_Free(&parent);
  return ok;
}

}  // namespace
}  // namespace Debug_VariableRef

namespace DebugView {

using namespace Debug_VariableRef;

int32_t VariableRef_Create(const char* name, TGObjectBase* owner, int32_t variableId, int32_t index) {
  const Place place{int(Form::kRoot), owner, nullptr, variableId, index, name ? name : ""};
  if (const int32_t named = Named(place, owner); named >= 0) return named;
  auto* node = new RefNode();
  node->owner = owner ? WeakTo(owner) : nullptr;
  node->variableId = variableId;
  node->index = index;
  node->name = WithIndex(name ? name : "", index);
  return RegisterAt(place, node);
}

int32_t VariableRef_CreateIndexedByRef(const char* name, TGObjectBase* owner, int32_t variableId, int32_t indexRef) {
  const int32_t reads = ReadsOf(nullptr, At(indexRef));
  if (reads == kRefTooDeep) return kRefTooDeep;
  const Place place{int(Form::kRootByRef), owner, At(indexRef), variableId, kNoIndex, name ? name : ""};
  if (const int32_t named = Named(place, owner); named >= 0) return named;
  auto* node = new RefNode();
  node->reads = reads;
  node->owner = owner ? WeakTo(owner) : nullptr;
  node->variableId = variableId;
  node->indexRef = At(indexRef);
  node->name = std::string(name ? name : "") + "@" + (node->indexRef ? node->indexRef->name : std::string());
  return RegisterAt(place, node);
}

int32_t VariableRef_CreateElement(int32_t parent, int32_t index) {
  RefNode* p = At(parent);
  if (!p) return -1;
  const int32_t reads = ReadsOf(p, nullptr);
  if (reads == kRefTooDeep) return kRefTooDeep;
  const Place place{int(Form::kElement), p, nullptr, -1, index, std::string()};
  if (const int32_t named = Named(place, nullptr); named >= 0) return named;
  auto* node = new RefNode();
  node->reads = reads;
  node->parent = p;
  node->index = index;
  node->name = WithIndex(p->name, index);
  return RegisterAt(place, node);
}

int32_t VariableRef_CreateElementByRef(int32_t parent, int32_t indexRef) {
  RefNode* p = At(parent);
  RefNode* i = At(indexRef);
  if (!p || !i) return -1;
  const int32_t reads = ReadsOf(p, i);
  if (reads == kRefTooDeep) return kRefTooDeep;
  const Place place{int(Form::kElementByRef), p, i, -1, kNoIndex, std::string()};
  if (const int32_t named = Named(place, nullptr); named >= 0) return named;
  auto* node = new RefNode();
  node->reads = reads;
  node->parent = p;
  node->indexRef = i;
  node->name = p->name + "@" + i->name;
  return RegisterAt(place, node);
}

int32_t VariableRef_CreateMember(int32_t parent, int32_t variableId, int32_t index) {
  RefNode* p = At(parent);
  if (!p) return -1;
  const int32_t reads = ReadsOf(p, nullptr);
  if (reads == kRefTooDeep) return kRefTooDeep;
  const Place place{int(Form::kMember), p, nullptr, variableId, index, std::string()};
  if (const int32_t named = Named(place, nullptr); named >= 0) return named;
  auto* node = new RefNode();
  node->reads = reads;
  node->parent = p;
  node->variableId = variableId;
  node->index = index;
  node->name = WithIndex(p->name, index);
  return RegisterAt(place, node);
}

bool VariableRef_Get(int32_t slot, RValue* out) {
  const RefNode* node = At(slot);
  return node && ReadNode(node, out);
}

bool VariableRef_Set(int32_t slot, RValue* value) {
  const RefNode* node = At(slot);
  return node && WriteNode(node, value);
}

const char* VariableRef_GetName(int32_t slot) {
  const RefNode* node = At(slot);
  return node ? node->name.c_str() : nullptr;
}

int32_t VariableRef_Count() { return int32_t(g_refs.size()); }

void VariableRef_FreeAll() {
  g_places.clear();
  g_refs.clear();
  g_refs.shrink_to_fit();
  g_capacity = 0;
}
int32_t VariableRef_Capacity() { return g_capacity; }

void VariableRef_ToValue(int32_t slot, RValue* out) {
  RValue_Free(out);
  RValue_InitRef(out, kRefType_DbgRef, slot);
}

}  // namespace DebugView

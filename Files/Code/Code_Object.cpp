// Script objects: property storage, prototypes, recycling, weak references,
// methods, array owners, root containers and accessor objects.
#include "Code/Code_Object.h"

#include <atomic>
#include <typeinfo>

#include "Code/Code_GC.h"
#include "Code/Code_HelperServices.h"
#include "Code/Code_Nursery.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_Shared.h"
#include "MemoryManager/MemoryManager.h"

// Implements the script object model: objects hold values in an optional flat slot array and a
// property map, and inherit through prototype links. Alloc takes an object from its kind's free
// list or the heap and enters it in the collector's table; Release undoes that and recycles or
// deletes it. Cleanup comes in two forms, FreeNow releasing values at once and FreeDeferred
// handing strings and arrays to a GCDeferredList. Mark greys what an object references, so storing
// an object reference needs GC_WriteBarrier as well. Shared prototypes are built on first use and
// kept alive through the root container.
TGObjectBase* g_GlobalObject = nullptr;
// Cached by GC_GetRootContainer, and null until the global object holds a container that can be
// adopted.
GCObjectContainer* g_GCRootContainer = nullptr;
TGObjectBase* g_pObjectPrototype = nullptr;
TGObjectBase* g_pFunctionPrototype = nullptr;
TGObjectBase* g_pStructPrototype = nullptr;
// Heads of the recycling lists, indexed by object kind. Waiting objects are chained through
// m_pNextObject and m_pPrevObject, have incarnation 0 and own no values.
TGObjectBase* g_ObjectFreeLists[kObjectKindCount] = {};

namespace {

// Objects can be made off the main thread (loaders), so the counter is atomic.
std::atomic<uint32_t> s_nextIncarnation{1};

// Hands out the number that tells one life of an object from the next at the same address. When
// the 32-bit counter wraps, the draw that yields 0 is thrown away and the next gives 1, so a live
// object never gets the value that marks a freed one.
uint32_t NextIncarnation() {
  uint32_t n = s_nextIncarnation.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) n = s_nextIncarnation.fetch_add(1, std::memory_order_relaxed);  // 0 means "freed"
  return n;
}

// A string or array value that must not be released on the collector thread
// but lives in memory about to be freed: it moves into a pooled value slot
// that the dec-ref pass releases and returns to the slot free list.
void DeferValueCopy(GCDeferredList* list, RValue* value) {
  // Other kinds are released on the spot; only strings and arrays wait for the dec-ref pass.
  const uint32_t kind = RValue_GetKind(value);
  if (kind != VALUE_STRING && kind != VALUE_ARRAY) {
    RValue_Free(value);
    return;
  }
  auto* slot = static_cast<RValue*>(g_RValueSlotPool.Alloc(false));
  if (!slot) return;  // reported by the pool; the reference is lost, not freed twice
  *slot = *value;
  // The flag true marks a pooled slot, which the pass must return to the pool as well as release.
  // The source is then set to unset because the reference now belongs to the slot, and a later
  // RValue_Free of the source must not drop it again.
  GCDeferredList_Push(list, slot, true);
  RValue_InitUnset(value);
}

// Removes `weakRef` from the target's weak-reference array: the last entry
// moves into its place.
void RemoveWeakRef(TGObjectBase* target, CWeakRef* weakRef) {
  // Order is not kept: removing A from [A, B, C] leaves [C, B]. The array keeps its allocation,
  // and only the first match is removed. A weak reference that is not listed changes nothing.
  for (int32_t i = 0; i < target->m_numWeakRefs; ++i) {
    if (target->m_pWeakRefs[i] == weakRef) {
      target->m_pWeakRefs[i] = target->m_pWeakRefs[target->m_numWeakRefs - 1];
      --target->m_numWeakRefs;
      return;
    }
  }
}

// A prototype object of the shared kind, extensible, with standard hooks.
TGObjectBase* NewPrototypeObject(const char* className) {
  // The result is not yet rooted; the callers store it in their global and pass it to
  // GC_AddToRoot.
  TGObjectBase* object = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
  object->m_flags |= OBJFLAG_EXTENSIBLE;
  object->m_pClassName = className;
  SetStandardHooks(object);
  return object;
}

void AddToStringMethod(TGObjectBase* prototype, BuiltinFunction function) {
  if (TGObjectBase* toString = JS_CreateBuiltinFunction(function, 0, false)) {
    prototype->SetPropObject("toString", toString, 6);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Value slots.

void RValueSlot_Release(RValue* slot, GCDeferredList* list) {
  if (!slot) return;
  // A free slot's first word serves as the link to the next one, so the value in it must be
  // released before this call. With a list, slots are chained at the tail of the list's own chain,
  // which leaves the shared free list untouched; without one, the slot becomes the shared head.
  if (list) {
    *reinterpret_cast<void**>(slot) = nullptr;
    if (list->m_pReturnedTail) {
      *static_cast<void**>(list->m_pReturnedTail) = slot;
    } else {
      list->m_pReturnedHead = slot;
    }
    list->m_pReturnedTail = slot;
    ++list->m_returnedCount;
  } else {
    *reinterpret_cast<void**>(slot) = g_RValueSlotFreeHead;
    g_RValueSlotFreeHead = slot;
  }
  // Counts the slot as free in both cases, even while it still sits on a deferred list's chain.
  // The counter is atomic because both paths update it.
  g_RValueSlotFreeCount.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// TGObjectBase: life cycle.

TGObjectBase::TGObjectBase(int32_t slotCount, uint32_t defaultKind)
    : m_pFlatSlots(nullptr),
      m_pNextObject(nullptr),
      m_pPrevObject(nullptr),
      m_pPrototype(nullptr),
      m_pClassName(nullptr),
      m_getOwnProperty(nullptr),
      m_deleteProperty(nullptr),
      m_defineOwnProperty(nullptr),
      m_pPropertyMap(nullptr),
      m_pWeakRefs(nullptr),
      m_numWeakRefs(0),
      m_numFlatSlots(slotCount),
      m_flags(OBJFLAG_EXTENSIBLE),
      m_flatCapacity(slotCount),
      m_incarnation(NextIncarnation()),
      m_markStamp(0),
      m_generation(0),
      m_birthCycle(g_GCCycle),
      m_slot(-1),
      m_kind(OBJECT_KIND_STRUCT),
      m_defaultKind(defaultKind),
      m_mapWord(0) {}

void TGObjectBase::Renew() { m_incarnation = NextIncarnation(); }

TGObjectBase::~TGObjectBase() {
  // Cleared first so that the object reads as freed while its values are being released.
  m_incarnation = 0;
  if (m_pPropertyMap) {
    m_pPropertyMap->ForEach([](PropertyMap::Entry& entry) {
      // The value goes before its slot, since RValueSlot_Release overwrites the slot's first word
      // with a link.
      RValue_Free(entry.value);
      RValueSlot_Release(entry.value, nullptr);
    });
    delete m_pPropertyMap;
    m_pPropertyMap = nullptr;
  }
  ReleaseFlatSlots(nullptr);
  // Objects freed without ClearWeakRefs (instances at the end of the game,
  // engine objects deleted by their owners) leave no weak reference pointing
  // at freed memory: each reads as gone from now on.
  for (int32_t i = 0; i < m_numWeakRefs; ++i) {
    if (m_pWeakRefs[i]) m_pWeakRefs[i]->m_pTarget = nullptr;
  }
  MemoryManager_Free(m_pWeakRefs);
  m_pWeakRefs = nullptr;
  m_numWeakRefs = 0;
  m_numFlatSlots = 0;
  m_pPrototype = nullptr;
}

// Called by the subclass constructors, which do not go through Alloc. The kind set here matters
// for safety of casts: Mark and Method_GetHasInstanceHook cast to CScriptRef on the strength of
// m_kind alone. While the collector is inactive, the object keeps generation 0 from the base
// constructor.
void TGObjectBase::RegisterWithCollector(int32_t objectKind) {
  m_kind = objectKind;
  m_slot = GCObjectTable_Add(this);
  if (g_GCActive) {
    m_generation = GC_GetNewObjectGeneration();
    m_birthCycle = g_GCCycle;
    GCGeneration_ExtendRange(&g_GCGenerations[m_generation], m_slot);
  }
}

// Allocates the flat block once; a call on an object that has one, or with n of 0 or less, does
// nothing. If the allocation fails, m_pFlatSlots stays null and FindOrAllocSlot falls back to the
// property map.
void TGObjectBase::EnsureFlatSlots(int32_t n) {
  if (m_pFlatSlots || n <= 0) return;
  m_pFlatSlots = static_cast<RValue*>(MemoryManager_AllocArray(static_cast<size_t>(n), sizeof(RValue)));
  if (!m_pFlatSlots) return;
  m_flatCapacity = n;
  m_numFlatSlots = n;
  if (m_defaultKind != VALUE_UNDEFINED) {
    for (int32_t i = 0; i < n; ++i) m_pFlatSlots[i].kind = m_defaultKind;
  }
}

// Reuses the head of the kind's free list when there is one, otherwise constructs a new object.
// Both paths then get a table slot, a generation and fresh flags. A kind outside the free-list
// range goes straight to the heap.
TGObjectBase* TGObjectBase::Alloc(int32_t slotCount, uint32_t defaultKind, int32_t objectKind, bool flat) {
  TGObjectBase* object = nullptr;
  if (objectKind >= 0 && objectKind < kObjectKindCount && g_ObjectFreeLists[objectKind]) {
    object = g_ObjectFreeLists[objectKind];
    g_ObjectFreeLists[objectKind] = object->m_pNextObject;
    if (object->m_pNextObject) object->m_pNextObject->m_pPrevObject = nullptr;
    // An object recycled by Release arrives with no flat block and capacity 0. A request for 3
    // flat slots therefore sets the capacity to 3 here, skips the reallocation, and gets its block
    // from EnsureFlatSlots below.
    if (object->m_flatCapacity < slotCount) {
      if (flat && object->m_pFlatSlots) {
        void* grown = MemoryManager_ReallocArray(object->m_pFlatSlots, sizeof(RValue) * static_cast<size_t>(slotCount));
        if (grown) object->m_pFlatSlots = static_cast<RValue*>(grown);
      }
      object->m_flatCapacity = slotCount;
    }
    object->m_numFlatSlots = slotCount;
    object->m_defaultKind = defaultKind;
    object->m_kind = objectKind;
    object->m_pNextObject = nullptr;
    object->m_pPrevObject = nullptr;
    object->m_pPrototype = nullptr;
    // A new incarnation keeps anything remembered about the object's previous life from matching
    // this one.
    object->Renew();
    if (object->m_pFlatSlots && defaultKind != VALUE_UNDEFINED) {
      for (int32_t i = 0; i < slotCount; ++i) object->m_pFlatSlots[i].kind = defaultKind;
    }
  } else {
    object = new TGObjectBase(slotCount, defaultKind);
    object->m_kind = objectKind;
  }
  if (flat && !object->m_pFlatSlots) object->EnsureFlatSlots(slotCount);

  object->m_slot = GCObjectTable_Add(object);
  object->m_generation = GC_GetNewObjectGeneration();
  object->m_birthCycle = g_GCCycle;
  // A recycled object may still carry the stamp of the running cycle; Mark would then take it for
  // already marked and skip its children.
  object->m_markStamp = 0;
  object->m_flags = OBJFLAG_EXTENSIBLE;
  GCGeneration_ExtendRange(&g_GCGenerations[object->m_generation], object->m_slot);
  return object;
}

// Ends an object's life outside the deferred path. Collector queues are left first, then the table
// slot, then a struct's dispose method runs, and last the contents go. Script references leave
// early and are deleted outright, without the dispose lookup.
void TGObjectBase::Release() {
  // Whatever the collector still holds of the object goes first.
  if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
  if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);

  if (m_kind == OBJECT_KIND_SCRIPTREF) {
    if (m_slot >= 0) GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
    ClearWeakRefs();
    delete this;
    return;
  }
  if (m_slot >= 0) GCObjectTable_FreeSlot(m_slot);
  m_slot = -1;
  m_generation = 0;

  // Runs while the prototype and properties are still in place, so the dispose method can read the
  // struct it is called on. Only structs without flat slots are asked.
  if (m_kind == OBJECT_KIND_STRUCT && !m_pFlatSlots) {
    RValue dispose;
    if (JS_GetProperty(this, &dispose, "dispose") == VALUE_OBJECT && JS_IsCallable(&dispose)) {
      RValue result;
      result.flags = 0;
      RValue_InitUndefined(&result);
      Method_CallValueSelf(this, &result, &dispose, 0, nullptr);
      RValue_FreeChecked(&result);
    }
  }

  m_pClassName = nullptr;
  m_pPrototype = nullptr;
  m_flags = OBJFLAG_EXTENSIBLE;
  // Subclasses delete themselves in FreeNow; plain objects of the recycled
  // kinds go back to their free list, and plain objects of other kinds (the
  // prototype objects) are deleted here.
  const bool plain = typeid(*this) == typeid(TGObjectBase);
  if (plain && IsRecycledKind(m_kind)) {
    // The base FreeNow leaves the memory allocated and the incarnation at 0, where it stays until
    // Alloc calls Renew.
    FreeNow();
    TGObjectBase*& head = g_ObjectFreeLists[m_kind];
    m_pPrevObject = nullptr;
    m_pNextObject = head;
    if (head) head->m_pPrevObject = this;
    head = this;
    return;
  }
  FreeNow();
  // GC_DeferObjectDelete returning true means the delete must not happen here. For a subclass
  // nothing may touch the object at this point, and the test of plain first ensures that.
  if (plain && !GC_DeferObjectDelete(this)) delete this;
}

// Releases the flat slots and frees their block. With a list, string and array values are moved
// into pooled slots first, because the block they sit in is freed before the dec-ref pass reads
// them.
void TGObjectBase::ReleaseFlatSlots(GCDeferredList* list) {
  if (m_pFlatSlots) {
    for (int32_t i = 0; i < m_numFlatSlots; ++i) {
      RValue* slot = &m_pFlatSlots[i];
      if (list) {
        DeferValueCopy(list, slot);
      } else {
        RValue_Free(slot);
      }
      RValue_InitUndefined(slot);
    }
    MemoryManager_Free(m_pFlatSlots);
    m_pFlatSlots = nullptr;
  }
  m_flatCapacity = 0;
  m_numFlatSlots = 0;
}

// Drops values, map and prototype but not the object. A null list means everything is released
// immediately.
void TGObjectBase::FreeProps(GCDeferredList* list) {
  m_incarnation = 0;  // its slots go back to the pool: no cache may hand them out
  ReleaseFlatSlots(list);
  if (m_pPropertyMap) {
    m_pPropertyMap->ForEach([list](PropertyMap::Entry& entry) {
      RValue* value = entry.value;
      const uint32_t kind = RValue_GetKind(value);
      if (list && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
        // Map values already live in pooled slots, so the slot itself is queued and no copy is
        // needed, unlike flat slots. It is not returned to the pool here, since the dec-ref pass
        // does that after releasing the value.
        GCDeferredList_Push(list, value, true);
      } else {
        RValue_Free(value);
        RValueSlot_Release(value, list);
      }
    });
    delete m_pPropertyMap;
    m_pPropertyMap = nullptr;
  }
  m_pPrototype = nullptr;
}

// Deletes only the objects waiting on the free lists; live objects are not reached from here. The
// next link is read before the delete that destroys it.
void TGObjectBase::FreeAllPools() {
  for (TGObjectBase*& head : g_ObjectFreeLists) {
    while (head) {
      TGObjectBase* next = head->m_pNextObject;
      delete head;
      head = next;
    }
  }
}

// Leaves the object itself allocated: Release recycles or deletes a plain object afterwards, while
// the subclass versions see to their own deletion.
void TGObjectBase::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
}

void TGObjectBase::FreeDeferred(GCDeferredList* list) { FreeProps(list); }

// Makes the weak references to this object read as gone and drops the list. Safe to repeat, as the
// count is 0 and the pointer null afterwards.
void TGObjectBase::ClearWeakRefs() {
  for (int32_t i = 0; i < m_numWeakRefs; ++i) {
    if (m_pWeakRefs[i]) m_pWeakRefs[i]->m_pTarget = nullptr;
  }
  MemoryManager_Free(m_pWeakRefs);
  m_pWeakRefs = nullptr;
  m_numWeakRefs = 0;
}

// Looks at the object's own map only, not at its prototypes, and creates nothing. The result
// points into the object and is null unless the game is running, the variable id is known and the
// slot holds an object.
RValue* TGObjectBase::GetDisposeMethod() {
  if (!Runtime_Services().IsGameRunning() || g_GCDisposeVarId < 0) return nullptr;
  RValue* slot = FindOwnVar(g_GCDisposeVarId);
  return slot && RValue_GetKind(slot) == VALUE_OBJECT && slot->pObj ? slot : nullptr;
}

bool TGObjectBase::IsStamped() const { return m_markStamp == g_GCCycle; }

// ---------------------------------------------------------------------------
// TGObjectBase: properties.

PropertyMap* TGObjectBase::GetPropertyMap() {
  if (!m_pPropertyMap) {
    m_pPropertyMap = new PropertyMap(8);
    m_mapWord = 0;
  }
  return m_pPropertyMap;
}

// Adds a pooled slot holding the object's default kind. A reused slot still carries old bits, at
// least its free-list link, so value, flags and kind are all set. If the map refuses the entry,
// the slot goes back to the pool and the result is null.
RValue* TGObjectBase::NewMapSlot(int32_t id) {
  auto* slot = static_cast<RValue*>(RValueSlot_Alloc());
  if (!slot) return nullptr;
  slot->v64 = 0;
  slot->flags = 0;
  slot->kind = m_defaultKind;
  if (!GetPropertyMap()->Insert(id, slot)) {
    RValueSlot_Release(slot, nullptr);
    return nullptr;
  }
  return slot;
}

// Searches the object's own map, then the prototype chain, and adds a default slot to this object
// when neither has the id, so even a read can grow the map. The pointer may belong to a prototype;
// writers use GetVarForWrite, which stays on this object. Flat slots are not consulted.
RValue* TGObjectBase::GetVar(int32_t id) {
  RValue* slot = GetPropertyMap()->Find(id);
  if (!slot) {
    for (TGObjectBase* p = m_pPrototype; p && !slot; p = p->m_pPrototype) {
      if (p->m_pPropertyMap) slot = p->m_pPropertyMap->Find(id);
    }
  }
  if (!slot) slot = NewMapSlot(id);
  if (slot && RValue_GetKind(slot) == VALUE_OBJECT && RValue_IsAccessorObject(slot)) {
    // An accessor's getter runs here and its result goes into nursery memory, so the returned
    // pointer is valid only until the next Nursery_Reset, and writing to it does not reach the
    // property. If the nursery has no memory, the accessor's own slot is returned instead.
    auto* scratch = static_cast<RValue*>(Nursery_Alloc(sizeof(RValue)));
    if (!scratch) return slot;
    scratch->flags = 0;
    RValue_InitUnset(scratch);
    Array_GetElement(scratch, slot, this, ARRAY_INDEX_NO_INDEX, false, false);
    return scratch;
  }
  return slot;
}

RValue* TGObjectBase::GetVarForWrite(int32_t id) { return FindOrAllocVar(id); }

// Ignores prototypes, so writing an inherited name gives this object its own slot, which hides the
// prototype's value in later GetVar calls.
RValue* TGObjectBase::FindOrAllocVar(int32_t id) {
  RValue* slot = GetPropertyMap()->Find(id);
  return slot ? slot : NewMapSlot(id);
}

// Ids below the flat count address the flat array and the rest go to the map: with 3 flat slots,
// ids 0 to 2 are flat and id 3 is a map entry.
RValue* TGObjectBase::FindOrAllocSlot(int32_t id) {
  if (m_pFlatSlots && id >= 0 && id < m_numFlatSlots) return &m_pFlatSlots[id];
  return FindOrAllocVar(id);
}

RValue* TGObjectBase::FindOwnVar(int32_t id) const { return m_pPropertyMap ? m_pPropertyMap->Find(id) : nullptr; }

RValue* TGObjectBase::FindOrAllocVarByName(const char* name) {
  const int32_t id = Variable_FindOrAddInstanceName(name);
  return id < 0 ? nullptr : FindOrAllocSlot(id);
}

// Does not register the name, so an unknown one gives null. A known name still goes through
// FindOrAllocSlot, which may add a slot; HasVar answers without adding one.
RValue* TGObjectBase::FindVarByName(const char* name) {
  const int32_t id = Variable_FindInstanceName(name);
  return id < 0 ? nullptr : FindOrAllocSlot(id);
}

bool TGObjectBase::HasVar(const char* name) const {
  const int32_t id = Variable_FindInstanceName(name);
  if (id < 0) return false;
  RValue* slot = FindOwnVar(id);
  // An unset slot counts as missing, so a default slot left by an earlier lookup does not make the
  // variable exist.
  return slot && RValue_GetKind(slot) != VALUE_UNSET;
}

// The slot a named setter writes, or null when the object is not extensible.
// The old content is not released yet: the new value may come from it.
#define TG_SETTER_SLOT(name)                                  \
  if (!IsExtensible()) return;                                \
  RValue* slot = FindOrAllocVarByName(name);                  \
  if (!slot) return

void TGObjectBase::SetPropString(const char* name, const char* text, int32_t attributes) {
  TG_SETTER_SLOT(name);
  // The text is copied before the old content is released, since it may point into that very
  // string.
  RefString* record = RefString::CreateCopy(text);
  RValue_Free(slot);
  slot->pRefString = record;
  slot->kind = VALUE_STRING;
  slot->flags = attributes;
}

void TGObjectBase::SetProp(const char* name, const RValue* value, int32_t attributes) {
  TG_SETTER_SLOT(name);
  RValue copy;
  // The copy comes before the release because value may be the slot itself or depend on its
  // content. The container push covers just this copy and must be matched by the pop. The
  // attributes then replace whatever flags came with the value.
  GC_PushContainer(this);
  RValue_InitCopy(&copy, value);
  GC_PopContainers(1);
  RValue_Free(slot);
  *slot = copy;
  slot->flags = attributes;
}

// Stores the integer as a real. SetPropInt64 keeps the 64-bit integer kind, which matters beyond
// 2^53, where a double cannot hold each integer exactly.
void TGObjectBase::SetPropInt(const char* name, int64_t value, int32_t attributes) {
  TG_SETTER_SLOT(name);
  RValue_Free(slot);
  RValue_InitRealFromInt(slot, value);
  slot->flags = attributes;
}

void TGObjectBase::SetPropReal(const char* name, double value, int32_t attributes) {
  TG_SETTER_SLOT(name);
  RValue_Free(slot);
  RValue_InitReal(slot, value);
  slot->flags = attributes;
}

void TGObjectBase::SetPropObject(const char* name, TGObjectBase* value, int32_t attributes) {
  TG_SETTER_SLOT(name);
  RValue_Free(slot);
  RValue_InitObject(slot, value);
  slot->flags = attributes;
  // A partial collection does not walk objects whose generation is above its limit. A reference
  // stored in such an object has to be reported, or a younger value reachable only from here could
  // be missed.
  GC_WriteBarrier(this, value);
}

void TGObjectBase::SetPropPointer(const char* name, void* value, int32_t attributes) {
  TG_SETTER_SLOT(name);
  RValue_Free(slot);
  slot->ptr = value;
  slot->kind = VALUE_PTR;
  slot->flags = attributes;
}

void TGObjectBase::SetPropInt64(const char* name, int64_t value, int32_t attributes) {
  TG_SETTER_SLOT(name);
  RValue_Free(slot);
  slot->v64 = value;
  slot->kind = VALUE_INT64;
  slot->flags = attributes;
}

void TGObjectBase::SetPropBool(const char* name, bool value, int32_t attributes) {
  TG_SETTER_SLOT(name);
  RValue_Free(slot);
  RValue_InitBool(slot, value);
  slot->flags = attributes;
}

#undef TG_SETTER_SLOT

// Called on the target, while CWeakRef::SetTarget sets the other direction; neither calls the
// other. Without this entry the target could not clear the weak reference when it dies. Mark also
// greys the listed weak references, hence the barrier. If the array cannot grow, nothing is added.
void TGObjectBase::AddWeakRef(CWeakRef* weakRef) {
  void* grown = MemoryManager_ReallocArray(m_pWeakRefs, sizeof(CWeakRef*) * static_cast<size_t>(m_numWeakRefs + 1));
  if (!grown) return;
  m_pWeakRefs = static_cast<CWeakRef**>(grown);
  m_pWeakRefs[m_numWeakRefs++] = weakRef;
  GC_WriteBarrier(this, weakRef);
}

// Gives a native object its class name, hooks and a prototype shared through *holder. The first
// call with an empty holder builds that prototype from the rows, and later calls reuse it and
// ignore their rows. A null holder sets only the name, flags and hooks.
void TGObjectBase::BindNativeClass(TGObjectBase** holder, const char* className, const char* prototypeClassName,
                                   const NativeProperty* rows, int32_t count) {
  m_flags |= OBJFLAG_EXTENSIBLE;
  SetStandardHooks(this);
  m_pClassName = className;
  if (!holder) return;
  if (!*holder) {
    RValue value;
    TGObjectBase* prototype = RValue_InitStruct(&value);
    prototype->m_flags |= OBJFLAG_EXTENSIBLE;
    prototype->m_pPrototype = JS_CreateObjectPrototype();
    GC_WriteBarrier(prototype, prototype->m_pPrototype);
    prototype->m_pClassName = prototypeClassName;
    // RValue_InitStruct allocated it as a struct; with the kind changed, Release no longer looks
    // for a dispose method on it.
    prototype->m_kind = OBJECT_KIND_PROTOTYPE;
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    for (int32_t i = 0; i < count; ++i) {
      // A built-in variable's id takes precedence, and other names are registered as instance
      // variables. The accessor gets a null owner because the prototype serves many objects.
      int32_t id = Variable_BuiltIn_Find(rows[i].m_name);
      if (id < 0) id = Variable_FindOrAddInstanceName(rows[i].m_name);
      if (id < 0) continue;
      TGObjectBase* accessor = Accessor_Create(nullptr, rows[i].m_getter, rows[i].m_setter);
      RValue* slot = prototype->FindOrAllocSlot(id);
      if (!slot) continue;
      RValue_Free(slot);
      RValue_InitObject(slot, accessor);
      GC_WriteBarrier(prototype, accessor);
    }
    GC_AddToRoot(prototype);
    *holder = prototype;
  }
  m_pPrototype = *holder;
  GC_WriteBarrier(this, *holder);
}

// ---------------------------------------------------------------------------
// Marking.

namespace {

// Greys what the property values reference, in map order. The value slots
// and the objects they name are scattered over the heap, so each batch of
// entries is walked three times: the slots are fetched, then the objects of
// object-valued slots, then the values are greyed, by which time most of
// what they touch has arrived.
void MarkPropertyValues(PropertyMap& map, TGObjectBase* owner) {
  constexpr int32_t kBatch = 16;
  RValue* batch[kBatch];
  int32_t filled = 0;
  auto flush = [&batch, &filled, owner]() {
    for (int32_t i = 0; i < filled; ++i) {
      const RValue* value = batch[i];
      const uint32_t kind = RValue_GetKind(value);
      if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObj) GC_PrefetchObject(value->pObj);
    }
    for (int32_t i = 0; i < filled; ++i) GC_MarkValue(batch[i], owner);
    filled = 0;
  };
  map.ForEach([&](PropertyMap::Entry& entry) {
    __builtin_prefetch(entry.value);
    batch[filled++] = entry.value;
    if (filled == kBatch) flush();
  });
  // Handles the partial batch: 20 entries are flushed as 16 in the loop and 4 here. With exactly
  // 16 this call finds nothing to do.
  flush();
}

}  // namespace

// Marks the object once per cycle and greys what it references. The result is true only for the
// call that did the marking, and subclasses use it to walk their own members just once. Objects
// above the collect limit are skipped unless the mark is forced.
bool TGObjectBase::Mark(uint32_t* bitmap, int32_t bitCount) {
  const bool forced = g_GCMarkForced;
  // The force request applies to one object, so it is cleared before any child can be reached.
  g_GCMarkForced = false;
  if (!forced && m_generation > g_GCCollectLimit) return false;
  if (m_markStamp == g_GCCycle) return false;
  // Stamped before the children are greyed, so a reference cycle leading back here stops at the
  // test above.
  m_markStamp = g_GCCycle;
  ++g_GCMarkedCount;
  m_flags &= ~OBJFLAG_DISPOSED;

  if (m_kind == OBJECT_KIND_SCRIPTREF) {
    auto* method = static_cast<CScriptRef*>(this);
    GC_MarkValue(&method->m_storedValue, this);
    GC_MarkValue(&method->m_boundSelf, this);
    GC_MarkObject(method->m_pStatic, false, this, false);
  }
  // One bit per table slot, 32 to a word: slot 37 sets bit 5 of word 1. Slots beyond the bitmap
  // are left out.
  if (m_slot >= 0 && m_slot < bitCount) bitmap[m_slot >> 5] |= 1u << (m_slot & 31);

  GC_MarkObject(m_pPrototype, false, this, false);
  if (m_pPropertyMap) MarkPropertyValues(*m_pPropertyMap, this);
  for (int32_t i = 0; m_pFlatSlots && i < m_numFlatSlots; ++i) GC_MarkValue(&m_pFlatSlots[i], this);
  for (int32_t i = 0; i < m_numWeakRefs; ++i) GC_MarkObject(m_pWeakRefs[i], false, this, false);
  return true;
}

// Stamps and sets the bit without greying children or checking the generation. A later Mark in the
// same cycle returns false for this object.
bool TGObjectBase::MarkBit(uint32_t* bitmap, int32_t bitCount) {
  if (m_markStamp == g_GCCycle) return false;
  m_markStamp = g_GCCycle;
  if (m_slot >= 0 && m_slot < bitCount) bitmap[m_slot >> 5] |= 1u << (m_slot & 31);
  return true;
}

// Sets bits one level down only: prototype, map values and flat slots. It does not descend
// further.
void TGObjectBase::VisitChildren(uint32_t* bitmap, int32_t bitCount) {
  auto visit = [bitmap, bitCount](RValue* value) {
    const uint32_t kind = RValue_GetKind(value);
    if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObj) value->pObj->MarkBit(bitmap, bitCount);
  };
  if (m_pPrototype) m_pPrototype->MarkBit(bitmap, bitCount);
  if (m_pPropertyMap) m_pPropertyMap->ForEach([&visit](PropertyMap::Entry& entry) { visit(entry.value); });
  for (int32_t i = 0; m_pFlatSlots && i < m_numFlatSlots; ++i) visit(&m_pFlatSlots[i]);
}

// ---------------------------------------------------------------------------
// CScriptRef.

void CScriptRef::CopyTargetFrom(const CScriptRef* source) {
  m_pScript = source->m_pScript;
  m_builtin = source->m_builtin;
  m_function = source->m_function;
  m_pStatic = source->m_pStatic;
  m_pCallHook = source->m_pCallHook;
  m_constructHook = source->m_constructHook;
  m_hasInstanceHook = source->m_hasInstanceHook;
  m_pName = source->m_pName;
  RValue_Free(&m_storedValue);
  RValue_InitCopy(&m_storedValue, &source->m_storedValue);
  if (m_pStatic) GC_WriteBarrier(this, m_pStatic);
}

CScriptRef::CScriptRef(int32_t slotCount, uint32_t defaultKind)
    : TGObjectBase(slotCount, defaultKind),
      m_pScript(nullptr),
      m_builtin(nullptr),
      m_function(nullptr),
      m_pStatic(nullptr),
      m_pCallHook(nullptr),
      m_constructHook(nullptr),
      m_hasInstanceHook(nullptr),
      m_pName(nullptr) {
  // Both values are made valid before registration, because Mark reads them once the object is in
  // the collector's table.
  m_storedValue.flags = 0;
  RValue_InitUnset(&m_storedValue);
  m_boundSelf.flags = 0;
  RValue_InitUnset(&m_boundSelf);
  RegisterWithCollector(OBJECT_KIND_SCRIPTREF);
  m_pPrototype = Method_GetPrototype();
  GC_WriteBarrier(this, m_pPrototype);
}

CScriptRef::~CScriptRef() {
  RValue_Free(&m_storedValue);
  RValue_InitUnset(&m_storedValue);
  RValue_InitUnset(&m_boundSelf);
}

void CScriptRef::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  delete this;
}

void CScriptRef::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  // The stored value lives inside this object, so a string or array must move out before the
  // delete. The destructor then frees an unset value.
  DeferValueCopy(list, &m_storedValue);
  delete this;
}

namespace {

// A script method's instances are the structs its constructor made: `new`
// puts the script's static struct first on their prototype chain, and a
// child constructor's static struct leads on to its parent's.
int32_t ScriptMethodHasInstance(TGObjectBase* method, const RValue* value) {
  // The walk begins at the value's prototype, so the static struct is not an instance of its own
  // method.
  if (RValue_GetKind(value) != VALUE_OBJECT || !value->pObj) return 0;
  const TGObjectBase* statics = static_cast<CScriptRef*>(method)->m_pStatic;
  for (const TGObjectBase* p = value->pObj->m_pPrototype; p; p = p->m_pPrototype)
    if (p == statics) return 1;
  return 0;
}

}  // namespace

// An explicitly set hook wins. The prototype-chain test is offered only when there is a static
// struct to search for.
HasInstanceHook Method_GetHasInstanceHook(TGObjectBase* method) {
  if (!method || method->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
  auto* ref = static_cast<CScriptRef*>(method);
  if (ref->m_hasInstanceHook) return ref->m_hasInstanceHook;
  return ref->m_pStatic ? ScriptMethodHasInstance : nullptr;
}

// ---------------------------------------------------------------------------
// CWeakRef.

CWeakRef::CWeakRef() : TGObjectBase(0, VALUE_UNSET), m_pTarget(nullptr) {
  RegisterWithCollector(OBJECT_KIND_WEAKREF);
  RValue self;
  self.flags = 0;
  RValue_InitObject(&self, this);
  Struct_InitObject(&self);
  // Set after Struct_InitObject, which would otherwise replace the name with "Object".
  m_pClassName = "WeakRef";
  TGObjectBase* accessor = Accessor_Create(this, &CWeakRef::GetRef, nullptr);
  if (IsExtensible()) {
    if (RValue* slot = FindOrAllocVarByName("ref")) {
      RValue_Free(slot);
      RValue_InitObject(slot, accessor);
      GC_WriteBarrier(this, accessor);
    }
  }
}

CWeakRef::~CWeakRef() {
  // Takes this entry off the target's list, so the target does not later write through a pointer
  // to freed memory.
  if (m_pTarget) RemoveWeakRef(m_pTarget, this);
  m_pTarget = nullptr;
}

void CWeakRef::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  delete this;
}

void CWeakRef::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

// Cuts both directions: this object's link to its target, and the links of weak references that
// point at this object.
void CWeakRef::ClearWeakRefs() {
  if (m_pTarget) {
    RemoveWeakRef(m_pTarget, this);
    m_pTarget = nullptr;
  }
  TGObjectBase::ClearWeakRefs();
}

void CWeakRef::SetTarget(TGObjectBase* target) {
  if (m_pTarget && m_pTarget != target) RemoveWeakRef(m_pTarget, this);
  m_pTarget = target;
}

// Getter behind the "ref" property. It reads the target at the time of access, so the same
// property turns to undefined once the target is gone. Using it with an array index is reported as
// an error and leaves out untouched.
void CWeakRef::GetRef(TGObjectBase* owner, int64_t, RValue* out, TGObjectBase*, int32_t index) {
  if (index != ARRAY_INDEX_NO_INDEX) {
    Runtime_Error("trying to index a property which is not an array");
    return;
  }
  auto* weakRef = static_cast<CWeakRef*>(owner);
  RValue_FreeChecked(out);
  if (weakRef && weakRef->m_pTarget) {
    RValue_InitObject(out, weakRef->m_pTarget);
  } else {
    RValue_InitUndefined(out);
  }
}

// ---------------------------------------------------------------------------
// GCArrayThing.

GCArrayThing::GCArrayThing() : TGObjectBase(0, VALUE_UNSET), m_pArray(nullptr) {
  m_pArray = static_cast<RefArray*>(MemAlloc(sizeof(RefArray)));
  if (m_pArray) m_pArray->m_pOwnerObject = this;
  RegisterWithCollector(OBJECT_KIND_ARRAY);
}

// After FreeDeferred the length is already 0, so ReleaseElements frees only the element block and
// no element is released twice.
GCArrayThing::~GCArrayThing() {
  if (m_pArray) {
    ReleaseElements();
    MemoryManager_Free(m_pArray);
    m_pArray = nullptr;
  }
}

void GCArrayThing::ReleaseElements() {
  if (!m_pArray) return;
  for (int32_t i = 0; i < m_pArray->m_length; ++i) RValue_Free(&m_pArray->m_pElements[i]);
  MemoryManager_Free(m_pArray->m_pElements);
  m_pArray->m_pElements = nullptr;
  m_pArray->m_length = 0;
}

bool GCArrayThing::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TGObjectBase::Mark(bitmap, bitCount)) return false;
  if (m_pArray) {
    for (int32_t i = 0; i < m_pArray->m_length; ++i) GC_MarkValue(&m_pArray->m_pElements[i], this);
  }
  return true;
}

void GCArrayThing::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  ReleaseElements();
  // The elements are gone already; when the delete is put off, only the emptied array record and
  // this object remain for later.
  if (!GC_DeferArrayDelete(this)) delete this;
}

void GCArrayThing::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  if (m_pArray) {
    for (int32_t i = 0; i < m_pArray->m_length; ++i) {
      RValue* element = &m_pArray->m_pElements[i];
      const uint32_t kind = RValue_GetKind(element);
      if (list && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
        // The flag is false because the element lies in the array's block, not in a pooled slot:
        // it is to be released but not returned to the pool.
        GCDeferredList_Push(list, element, false);
      } else {
        RValue_Free(element);
      }
    }
    // The element block stays until the array is deleted: deferred elements
    // live in it until the dec-ref pass has released them.
    m_pArray->m_length = 0;
  }
  if (list) {
    // Pushed after its elements, and deletion passes to the list, which keeps the element block
    // available until they are released.
    GCDeferredList_PushArray(list, this);
  } else {
    delete this;
  }
}

// ---------------------------------------------------------------------------
// GCObjectContainer.

GCObjectContainer::GCObjectContainer() : TGObjectBase(0, VALUE_UNSET), m_map(8) {
  RegisterWithCollector(OBJECT_KIND_CONTAINER);
}

GCObjectContainer::~GCObjectContainer() = default;

bool GCObjectContainer::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TGObjectBase::Mark(bitmap, bitCount)) return false;
  // Greying reads each member's flags and generation: the members are
  // fetched a batch ahead, as for property values.
  constexpr int32_t kBatch = 16;
  TGObjectBase* batch[kBatch];
  int32_t filled = 0;
  auto flush = [&batch, &filled, this]() {
    for (int32_t i = 0; i < filled; ++i) GC_MarkObject(batch[i], false, this, false);
    filled = 0;
  };
  m_map.ForEach([&](PtrHashMap::Entry& entry) {
    auto* member = static_cast<TGObjectBase*>(entry.value);
    if (member) GC_PrefetchObject(member);
    batch[filled++] = member;
    if (filled == kBatch) flush();
  });
  flush();
  return true;
}

void GCObjectContainer::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  delete this;
}

void GCObjectContainer::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

// ---------------------------------------------------------------------------
// Shared objects, structs, methods and accessors.

TGObjectBase* JS_CreateObjectPrototype() {
  if (!g_pObjectPrototype) {
    TGObjectBase* prototype = NewPrototypeObject("Object");
    // The global is set before toString is added, so a nested request for this prototype while the
    // function object is built gets this one instead of starting another.
    g_pObjectPrototype = prototype;
    AddToStringMethod(prototype, JS_StructToString);
    GC_AddToRoot(prototype);
  }
  return g_pObjectPrototype;
}

TGObjectBase* Struct_GetPrototype() {
  if (!g_pStructPrototype) {
    TGObjectBase* prototype = NewPrototypeObject("___struct___");
    g_pStructPrototype = prototype;
    AddToStringMethod(prototype, JS_StructToString);
    GC_AddToRoot(prototype);
  }
  return g_pStructPrototype;
}

void Struct_InitObject(RValue* value) {
  TGObjectBase* object = RValue_GetObject(value);
  if (!object) return;
  object->m_flags |= OBJFLAG_EXTENSIBLE;
  object->m_pClassName = "Object";
  SetStandardHooks(object);
  object->m_pPrototype = Struct_GetPrototype();
  GC_WriteBarrier(object, object->m_pPrototype);
}

// The struct has no prototype or class name yet; Struct_InitObject or the caller supplies them.
TGObjectBase* RValue_InitStruct(RValue* out) {
  TGObjectBase* object = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  RValue_InitObject(out, object);
  out->flags = 0;
  return object;
}

namespace {

// Rooted from the start, so it stays alive without any other reference to it.
TGObjectBase* NewMethodStruct() {
  TGObjectBase* prototype = JS_CreateObjectPrototype();
  TGObjectBase* object = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  object->m_flags |= OBJFLAG_EXTENSIBLE;
  object->m_pClassName = "[[Method]]";
  object->m_getOwnProperty = JS_DefaultGetOwnProperty;
  object->m_pPrototype = prototype;
  GC_WriteBarrier(object, prototype);
  GC_AddToRoot(object);
  return object;
}

}  // namespace

TGObjectBase* Method_NewObject() { return NewMethodStruct(); }

TGObjectBase* Code_NewConstructorPrototype() { return NewMethodStruct(); }

// Builds a property object whose flat slots 0, 1 and 2 hold the owner, getter and setter as raw
// pointers. Their order is the layout readers depend on. A null owner, getter or setter is stored
// as a null pointer.
TGObjectBase* Accessor_Create(TGObjectBase* owner, AccessorGetter getter, AccessorSetter setter) {
  TGObjectBase* accessor = TGObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_ACCESSOR, true);
  accessor->m_pPrototype = nullptr;
  accessor->m_flags |= OBJFLAG_EXTENSIBLE;
  accessor->m_pClassName = "Property";
  SetStandardHooks(accessor);
  void* parts[3] = {owner, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
  for (int32_t id = 0; id < 3; ++id) {
    RValue* slot = accessor->FindOrAllocSlot(id);
    if (!slot) continue;
    RValue_Free(slot);
    slot->ptr = parts[id];
    slot->kind = VALUE_PTR;
    slot->flags = 0;
  }
  return accessor;
}

bool RValue_IsAccessorObject(const RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  return (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObj &&
         value->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

// Accepts a method object, or a number or script reference that names a function. Each number is
// tried as a built-in first; otherwise 100000 is the base of script indices, so 100007 asks for
// script 7. Negative numbers are refused.
bool RValue_IsMethod(const RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  if (kind == VALUE_OBJECT) return value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
  const bool numeric = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
  if (!numeric && !(kind == VALUE_REF && RValue_RefType(value) == REFTYPE_SCRIPT)) return false;
  const int32_t n = RValue_ToInt32(value);
  if (n < 0) return false;
  const char* name = nullptr;
  BuiltinFunction function = nullptr;
  int32_t argc = 0;
  Function_GetInfo(n, &name, &function, &argc);
  if (name) return true;  // a registered built-in
  return n >= 100000 && Script_Get(n - 100000) != nullptr;
}

GCObjectContainer* GC_GetRootContainer() {
  // The root container is the one the global object holds as
  // "@@ObjectContainer@@"; it is adopted the first time it is needed.
  if (!g_GCRootContainer && g_GlobalObject) {
    const int32_t id = Variable_FindInstanceName("@@ObjectContainer@@");
    RValue* slot = id >= 0 ? g_GlobalObject->FindOwnVar(id) : nullptr;
    // The exact type is checked besides the kind, since m_kind is a plain number and the cast
    // below needs a real GCObjectContainer.
    if (slot && RValue_GetKind(slot) == VALUE_OBJECT && slot->pObj &&
        slot->pObj->m_kind == OBJECT_KIND_CONTAINER && typeid(*slot->pObj) == typeid(GCObjectContainer)) {
      g_GCRootContainer = static_cast<GCObjectContainer*>(slot->pObj);
    }
  }
  return g_GCRootContainer;
}

// Does nothing when no root container is available yet; the object then needs another reference to
// survive.
void GC_AddToRoot(TGObjectBase* object) {
  GCObjectContainer* root = GC_GetRootContainer();
  if (!root || !object) return;
  root->m_map.Insert(object, object);
  GC_WriteBarrier(root, object);
}

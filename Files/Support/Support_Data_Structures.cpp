// What the six containers share: the epsilon, the collector proxy, the store
// rule, nested destruction and the wholesale release; and the map services
// other subsystems use to build event maps.
#include "Support/Support_Data_Structures.h"

#include <cmath>
#include <cstdarg>
#include <vector>

#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Operators.h"

// Ties the containers to the garbage collector and to each other, and lets other code fill them by
// slot index. A container storing its first array, object or accessor gets a rooted proxy, whose
// Mark walks the owner's values until the proxy is detached. Values with a nesting mark lead from
// one container's clear to the destruction of the next, through a shared queue. The index services
// wrap C arguments in temporary RValues, let the container take its own copy, then free the
// temporary strings. Those named Locked hold DsMutex across both lookup and change.
double g_DsEpsilon = 1e-08;
// One counter feeds both marks below. From these starting values, destroying a nested map sets the
// map mark to 2, and a nested list after it sets the list mark to 3.
uint32_t g_DsPassCounter = 1;
uint32_t g_DsMapPassMark = 1;
uint32_t g_DsListPassMark = 1;
int32_t g_AsyncLoadMapIndex = -1;

void Ds_SetPrecision(double epsilon) { g_DsEpsilon = std::fabs(epsilon); }

int32_t Ds_Compare(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DsEpsilon, false); }

// ---------------------------------------------------------------------------
// DS_GCProxy.

DS_GCProxy::DS_GCProxy(int32_t ownerType, void* owner)
    : TGObjectBase(0, VALUE_UNSET), m_ownerType(ownerType), m_pOwner(owner) {
  RegisterWithCollector(OBJECT_KIND_CONTAINER);
  // The container is not a collected object and holds the proxy by plain pointer, so the root
  // entry is what keeps the proxy alive until DsProxy_Detach.
  GC_AddToRoot(this);
}

DS_GCProxy::~DS_GCProxy() = default;

namespace {

void MarkValues(const RValue* values, int32_t first, int32_t end, TGObjectBase* parent) {
  for (int32_t i = first; i < end; ++i) GC_MarkValue(&values[i], parent);
}

}  // namespace

bool DS_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TGObjectBase::Mark(bitmap, bitCount)) return false;
  // A detached proxy can outlive its container, whose memory must then not be read.
  if (!m_pOwner) return true;
  switch (m_ownerType) {
    case DS_TYPE_MAP:
      static_cast<CDS_Map*>(m_pOwner)->ForEach([this](DsMapEntry* e) {
        GC_MarkValue(&e->m_key, this);
        GC_MarkValue(&e->m_value, this);
      });
      break;
    case DS_TYPE_LIST: {
      auto* list = static_cast<CDS_List*>(m_pOwner);
      MarkValues(list->m_pItems, 0, list->m_count, this);
      break;
    }
    case DS_TYPE_STACK: {
      auto* stack = static_cast<CDS_Stack*>(m_pOwner);
      MarkValues(stack->m_pItems, 0, stack->m_count, this);
      break;
    }
    case DS_TYPE_QUEUE: {
      auto* queue = static_cast<CDS_Queue*>(m_pOwner);
      // Slots before m_head have already been dequeued, so the walk starts there and not at 0.
      MarkValues(queue->m_pItems, queue->m_head, queue->m_tail, this);
      break;
    }
    case DS_TYPE_GRID: {
      auto* grid = static_cast<CDS_Grid*>(m_pOwner);
      // Both sides are tested separately because two negative sides would multiply to a positive
      // cell count.
      if (grid->m_pCells && grid->m_width > 0 && grid->m_height > 0)
        MarkValues(grid->m_pCells, 0, grid->m_width * grid->m_height, this);
      break;
    }
    case DS_TYPE_PRIORITY: {
      auto* priority = static_cast<CDS_Priority*>(m_pOwner);
      MarkValues(priority->m_pValues, 0, priority->m_count, this);
      // Priorities are full RValues too and can hold collected values of their own. Both arrays
      // run in parallel up to m_count.
      MarkValues(priority->m_pPriorities, 0, priority->m_count, this);
      break;
    }
    default: break;
  }
  return true;
}

// Frees the proxy and its own properties only. The container at m_pOwner is not the proxy's to
// delete.
void DS_GCProxy::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  delete this;
}

void DS_GCProxy::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

DS_GCProxy* DsProxy_Ensure(DS_GCProxy** holder, int32_t ownerType, void* owner) {
  // An existing proxy is returned as it is, and ownerType and owner are then ignored.
  if (!*holder) *holder = new DS_GCProxy(ownerType, owner);
  return *holder;
}

void DsProxy_Detach(DS_GCProxy** holder) {
  DS_GCProxy* proxy = *holder;
  if (!proxy) return;
  proxy->m_ownerType = -1;
  proxy->m_pOwner = nullptr;
  GC_RemoveFromRoot(proxy);
  *holder = nullptr;
}

void Ds_StoreValueSlow(DS_GCProxy** holder, int32_t ownerType, void* owner, RValue* slot, const RValue* value) {
  DsProxy_Ensure(holder, ownerType, owner);
  // The push and pop must stay paired around the assignment, so that the proxy is the current
  // container exactly while the slot changes.
  GC_PushContainer(*holder);
  RValue_Assign(slot, value);
  GC_PopContainers(1);
}

// ---------------------------------------------------------------------------
// Nested destruction (called under DsMutex from the map and list clears).

namespace {

// Maps and lists taken out of their tables by a nested destruction and not
// yet deleted. The first destruction of a chain deletes them one after
// another, so a chain of any length destroys in one loop, never by a
// recursion as deep as the chain.
struct PendingDestroy {
  CDS_Map* map;
  CDS_List* list;
};
// Shared by all threads and guarded, like the flag below, by the DsMutex that callers of
// Ds_DestroyMarked hold.
std::vector<PendingDestroy> s_pendingDestroys;
bool s_destroyingNested = false;

// Exactly one of map and list is set, and deleting the null one does nothing. For a chain A, B, C,
// deleting A re-enters here for B, which is only queued; the outer loop then deletes B, whose
// clear queues C.
void DestroyNested(CDS_Map* map, CDS_List* list) {
  s_pendingDestroys.push_back(PendingDestroy{map, list});
  if (s_destroyingNested) return;
  s_destroyingNested = true;
  while (!s_pendingDestroys.empty()) {
    // The entry is copied and popped before the deletes, since they can push onto the vector and
    // move its storage.
    const PendingDestroy next = s_pendingDestroys.back();
    s_pendingDestroys.pop_back();
    delete next.map;  // its clear queues the containers it names
    delete next.list;
  }
  s_destroyingNested = false;
}

}  // namespace

void Ds_DestroyMarked(const RValue* value) {
  const uint32_t marks = value->kind & (DS_MARK_MAP | DS_MARK_LIST);
  if (!marks) return;
  // The marks share the kind word with the type, so they are stripped before the number is read.
  // This is a bitwise copy that takes no reference and must not be freed.
  RValue plain = *value;
  plain.kind &= KIND_MASK;
  const int32_t index = RValue_ToInt32(&plain);
  if (marks & DS_MARK_MAP) {
    CDS_Map* map = g_DsMapTable.Get(index);
    // A map already cleared or destroyed further up this chain is left to it.
    if (map && !map->m_clearing && map->m_visitStamp < g_DsMapPassMark) {
      g_DsMapPassMark = ++g_DsPassCounter;
      map->m_visitStamp = g_DsMapPassMark;
      // The slot is emptied before the map is queued, so a later value naming the same index finds
      // nothing and cannot queue it twice.
      g_DsMapTable.ReleaseSlot(index);
      DestroyNested(map, nullptr);
    }
  }
  // Not an else: a value carrying both marks destroys the map and the list at the same index.
  if (marks & DS_MARK_LIST) {
    CDS_List* list = g_DsListTable.Get(index);
    if (list && !list->m_clearing && list->m_visitStamp < g_DsListPassMark) {
      g_DsListPassMark = ++g_DsPassCounter;
      list->m_visitStamp = g_DsListPassMark;
      g_DsListTable.ReleaseSlot(index);
      DestroyNested(nullptr, list);
    }
  }
}

// ---------------------------------------------------------------------------
// Wholesale release.

void Ds_FreeAll() {
  // The lock is re-entrant, so the destroy calls can take it again. Slots already emptied by an
  // earlier nested destruction are passed over.
  DsMutexGuard lock;
  for (int32_t i = 0; i < g_DsMapTable.m_count; ++i) DsMap_Destroy(i);
  for (int32_t i = 0; i < g_DsListTable.m_count; ++i) DsList_Destroy(i);
  for (int32_t i = 0; i < g_DsStackTable.m_count; ++i) DsStack_Destroy(i);
  for (int32_t i = 0; i < g_DsQueueTable.m_count; ++i) DsQueue_Destroy(i);
  for (int32_t i = 0; i < g_DsGridTable.m_count; ++i) DsGrid_Destroy(i);
  for (int32_t i = 0; i < g_DsPriorityTable.m_count; ++i) DsPriority_Destroy(i);
  g_AsyncLoadMapIndex = -1;
}

// ---------------------------------------------------------------------------
// Map services.

int32_t DsMap_CreateWithValues(int32_t count, ...) {
  // The reserved slot stays null, and so counts as free, until the map is stored at the end.
  // Releasing the lock in between would let another thread be given the same index.
  DsMutexGuard lock;
  const int32_t index = g_DsMapTable.AllocSlot();
  if (index < 0) return -1;
  auto* map = new CDS_Map();
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    const char* key = va_arg(ap, const char*);
    // Every triple supplies all three arguments, even when text makes the number unused. Variadic
    // arguments are not converted to double from int, so a caller must write 1.0 and not 1.
    const double number = va_arg(ap, double);
    const char* text = va_arg(ap, const char*);
    map->AddKeyValue(key, number, text);
  }
  va_end(ap);
  g_DsMapTable.m_pSlots[index] = map;
  return index;
}

namespace {

// True means that the key was given and the map found. A key already present keeps its old value
// and the result is still true, unlike AddLocked, which passes on the answer of Add.
bool AddToMapAt(int32_t index, const char* key, const RValue* value) {
  if (!key) return false;
  CDS_Map* map = DsMap_Get(index);
  if (!map) return false;
  RValue k;
  k.flags = 0;
  RValue_InitString(&k, key);
  map->Add(&k, value);
  RValue_Free(&k);
  return true;
}

}  // namespace

bool DsMap_AddReal(int32_t index, const char* key, double number) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, number);
  return AddToMapAt(index, key, &v);
}

bool DsMap_AddBool(int32_t index, const char* key, bool value) {
  RValue v;
  v.flags = 0;
  RValue_InitBool(&v, value);
  return AddToMapAt(index, key, &v);
}

// ---------------------------------------------------------------------------
// The map and list calls of other subsystems and native extensions.

namespace ds_services {
namespace {

// A copy of the key text as a string value, released by the caller.
RValue KeyValue(const char* key) {
  // A null pointer is stored as empty text, both for keys and for the text of
  // DsMap_AddStringLocked.
  RValue k;
  k.flags = 0;
  RValue_InitString(&k, key ? key : "");
  return k;
}

// Adds key -> value under DsMutex when index names a live map.
bool AddLocked(int32_t index, const char* key, const RValue* value) {
  DsMutexGuard lock;
  CDS_Map* map = g_DsMapTable.Get(index);
  if (!map) return false;
  RValue k = KeyValue(key);
  const bool added = map->Add(&k, value);
  RValue_Free(&k);
  return added;
}

// Wraps a plain index as a number so that ArgDs can read it like a script argument. A number holds
// no reference, so the result needs no freeing.
RValue IndexValue(int32_t index) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, index);
  return v;
}

// The live container a handle argument names, null after the handle
// reader's report (as the ds built-ins read their arguments).
template <typename T>
T* ArgDs(const RValue* args, int32_t i, int32_t typeCode, const DsSlotTable<T>& table) {
  return table.Get(Arg_GetRefInRange(args, i, typeCode, table.m_count, reinterpret_cast<void* const*>(table.m_pSlots),
                                     false, false));
}
CDS_List* ArgList(const RValue* args, int32_t i) { return ArgDs(args, i, REFTYPE_DS_LIST, g_DsListTable); }
CDS_Map* ArgMap(const RValue* args, int32_t i) { return ArgDs(args, i, REFTYPE_DS_MAP, g_DsMapTable); }

}  // namespace
}  // namespace ds_services

bool DsMap_AddStringLocked(int32_t index, const char* key, const char* text) {
  using namespace ds_services;
  RValue v = KeyValue(text);
  const bool added = AddLocked(index, key, &v);
  RValue_Free(&v);
  return added;
}

bool DsMap_AddRealLocked(int32_t index, const char* key, double number) {
  using namespace ds_services;
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, number);
  return AddLocked(index, key, &v);
}

bool DsMap_AddInt64Locked(int32_t index, const char* key, int64_t number) {
  using namespace ds_services;
  RValue v;
  v.flags = 0;
  // The kind and payload are set directly because a double is exact only up to 2^53;
  // 9007199254740993 would lose its last digit.
  v.kind = VALUE_INT64;
  v.v64 = number;
  return AddLocked(index, key, &v);
}

void DsMap_AddValueLocked(int32_t index, const char* key, const RValue* value) {
  using namespace ds_services;
  // Held over both the check and the add, so the map that passed the check is the one changed.
  // AddLocked takes the lock again, which only deepens the count.
  DsMutexGuard lock;
  RValue handle;
  handle.flags = 0;
  RValue_InitReal(&handle, index);
  // This lookup exists for its error report; AddLocked would just return false for a bad index.
  if (!ArgMap(&handle, 0)) return;
  AddLocked(index, key, value);
}

void DsList_AddInt64(int32_t listIndex, int64_t number) {
  using namespace ds_services;
  const RValue handle = IndexValue(listIndex);
  CDS_List* l = ArgList(&handle, 0);
  if (!l) return;
  RValue v;
  v.flags = 0;
  v.kind = VALUE_INT64;
  v.v64 = number;
  l->Add(&v);
}

void DsList_AddMapLocked(int32_t listIndex, int32_t mapIndex) {
  using namespace ds_services;
  DsMutexGuard lock;
  const RValue handle = IndexValue(listIndex);
  CDS_List* l = ArgList(&handle, 0);
  if (!l) return;
  const RValue v = IndexValue(mapIndex);
  l->Add(&v);
  // The mark goes on the stored item, after Add has copied the plain number. From then on,
  // clearing or destroying the list destroys that map as well.
  l->GetItem(l->Size() - 1)->kind |= DS_MARK_MAP;
}

void DsList_ClearLocked(int32_t listIndex) {
  using namespace ds_services;
  // Clear can reach Ds_DestroyMarked, which needs the lock held by its caller.
  DsMutexGuard lock;
  const RValue handle = IndexValue(listIndex);
  if (CDS_List* l = ArgList(&handle, 0)) l->Clear();
}

void DsMap_ClearLocked(int32_t mapIndex) {
  using namespace ds_services;
  DsMutexGuard lock;
  const RValue handle = IndexValue(mapIndex);
  if (CDS_Map* m = ArgMap(&handle, 0)) m->Clear();
}

void DsMap_AddListIndex(int32_t mapIndex, const char* key, int32_t listIndex) {
  using namespace ds_services;
  // As ds_map_add_list reads its three arguments.
  RValue args[3] = {IndexValue(mapIndex), KeyValue(key), IndexValue(listIndex)};
  {
    DsMutexGuard lock;
    // The list is checked first, and nothing is stored unless both handles name live containers.
    if (ArgList(args, 2)) {
      if (CDS_Map* m = ArgMap(args, 0)) {
        RValue v = args[2];
        // Clearing the top four bits leaves the list mark as the only nesting mark on the value.
        v.kind = (v.kind & 0x0fffffffu) | DS_MARK_LIST;
        // If the key is already present the map stays unchanged, so it does not take over the
        // list.
        m->Add(&args[1], &v);
      }
    }
  }
  // Only the key owns a reference; the two index values are plain numbers.
  RValue_Free(&args[1]);
}

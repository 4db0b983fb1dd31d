// Objects: the object record, the object table, inheritance and collision-
// event widening, and the objects' instance lists.
#include "Object/Object_Class.h"

#include <cstring>

#include "Base/Base_Console.h"
#include "Object/Object_Instance.h"
#include "Timing/Timing.h"

// Null outside the span from Object_InitTable to Object_FreeAll; lookups then answer null or -1
// and the table walks return at once.
ChainedHash<CObject>* Object_Table = nullptr;
int32_t g_ObjectCount = 0;
int32_t g_InternalObjectIndex = 0;
bool g_ManagedObjectsPresent = false;

namespace {

constexpr int32_t kEventMapCapacity = 8;
constexpr int32_t kChildMapCapacity = 4;

// The copy includes the terminator, so a name of 7 characters takes 8 bytes. A failed allocation
// gives null, which leaves the object nameless.
char* CopyName(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MemAllocNoClear(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// CObject

CObject::CObject(int32_t index) : m_index(index) {
  m_events.Init(kEventMapCapacity);
  m_children.Init(kChildMapCapacity);
}

CObject::~CObject() {
  MemFree(m_pName);
  m_pName = nullptr;
  ClearInstanceLists();
  FreeEvents();
  m_events.Destroy();
  m_children.Destroy();
  MemFree(m_pPhysicsVertices);
  m_pPhysicsVertices = nullptr;
}

// The map also holds events borrowed from ancestors and one event under several keys, so deleting
// through it would free events twice or free another object's. Only m_ownEvents decides what is
// deleted.
void CObject::FreeEvents() {
  m_events.Clear();
  for (CEvent* e : m_ownEvents) delete e;
  m_ownEvents.Free();
}

// The index is left alone, since the table finds the object by it.
void CObject::Reset() {
  SetName(nullptr);
  m_pParent = nullptr;
  m_children.Clear();
  FreeEvents();
  MemFree(m_pPhysicsVertices);
  m_pPhysicsVertices = nullptr;
  m_usesPhysics = false;
  m_sensor = false;
  m_awake = true;
  m_kinematic = false;
  m_shape = 0;
  m_collisionGroup = 0;
  m_density = 0;
  m_restitution = 0;
  m_linearDamping = 0;
  m_angularDamping = 0;
  m_friction = 0.2f;
  m_vertexCount = 0;
  ClearInstanceLists();
  m_flags = OBJECT_DEFAULT_FLAGS;
  m_eventsInherited = false;
  m_sprite = -1;
  m_depth = 0;
  m_parentIndex = -1;
  m_mask = -1;
}

// Null and empty text both leave the name null. The old name is freed before the copy is made, so
// the text must not point into it.
void CObject::SetName(const char* text) {
  MemFree(m_pName);
  m_pName = (text && *text) ? CopyName(text) : nullptr;
}

// Takes ownership of the buffer, which must be one MemFree can release. Being handed the current
// name is a no-op, as freeing it would leave m_pName dangling.
void CObject::TakeName(char* text) {
  if (text == m_pName) return;
  MemFree(m_pName);
  m_pName = text;
}

// Owns the event from the call on: when it returns false the event has already been deleted, so
// the caller must not touch it again.
bool CObject::AddOwnEvent(int32_t type, int32_t subtype, CEvent* event) {
  const uint64_t key = Event_Key(type, subtype);
  // A repeated key replaces the earlier event, which is freed at once, so a
  // chunk that repeats an entry many times costs no more than one.
  CEvent* earlier = m_events.Find(key);
  if (earlier) {
    // Swapping the pointer in its existing slot keeps the owned list free of the event about to be
    // deleted. If the earlier event is not in the list it belongs to another object, and the code
    // falls through to append the new one without deleting the old.
    for (CEvent*& own : m_ownEvents) {
      if (own == earlier) {
        own = event;
        m_events.Insert(key, event);
        delete earlier;
        return true;
      }
    }
  }
  if (!m_ownEvents.Append(event)) {
    delete event;
    return false;
  }
  if (!m_events.Insert(key, event)) {
    // Takes back the append just made, so that FreeEvents does not meet the deleted event.
    m_ownEvents.Pop(nullptr);
    delete event;
    return false;
  }
  return true;
}

// Copies event pointers, not events: the ancestor remains the owner. Walking from the nearest
// ancestor up and skipping keys already present lets an object's own event win over its parent's,
// and the parent's over the grandparent's.
void CObject::InheritEvents() {
  // The walk is bounded by the object count: Object_Load refuses parent loops,
  // the bound only keeps a table built by other means from hanging here.
  int32_t steps = 0;
  for (CObject* ancestor = Object_Get(m_parentIndex); ancestor && steps <= g_ObjectCount;
       ancestor = Object_Get(ancestor->m_parentIndex), ++steps) {
    if (ancestor == this) break;
    ancestor->m_events.ForEach([this](EventMap::Entry& e) {
      if (!m_events.Contains(e.key)) m_events.Insert(e.key, e.value);
    });
    // An ancestor that has already inherited holds everything from above it, so going further
    // would find no new keys.
    if (ancestor->m_eventsInherited) break;
  }
  m_eventsInherited = true;
}

// Needs the parent and child links and the inherited events in place, as Object_PrepareEvents
// arranges. For C under B under A the chain is collected as C, B, A and run backwards, so A is
// widened before B copies from it, and B before C.
void CObject::PrepareCollisionEvents() {
  if (m_flags & OBJECT_COLLISION_PREPARED) return;
  // Parents first, top down, without recursion: a long parent chain must not
  // run the stack out.
  PtrList<CObject> chain;
  for (CObject* o = this; o && !(o->m_flags & OBJECT_COLLISION_PREPARED); o = o->m_pParent) {
    if (chain.Count() > g_ObjectCount) break;  // a parent loop; cannot happen after Object_Load
    chain.Append(o);
  }
  for (int32_t i = chain.Count() - 1; i >= 0; --i) chain[i]->PrepareOwnCollisionEvents();
}

void CObject::PrepareOwnCollisionEvents() {
  if (m_flags & OBJECT_COLLISION_PREPARED) return;
  // Remember the collision entries whose other object has children first:
  // inserting while walking the map could move its entries.
  struct Pending {
    CEvent* event;
    CObject* other;
  };
  GrowableArray<Pending> pending;
  m_events.ForEach([&pending](EventMap::Entry& e) {
    // For a collision event the subtype is the index of the other object.
    if (Event_KeyType(e.key) != EVENT_COLLISION) return;
    CObject* other = Object_Get(Event_KeySubtype(e.key));
    if (other && other->m_children.Count() > 0) pending.Append(Pending{e.value, other});
  });
  for (const Pending& p : pending) AddDescendantCollisions(p.event, p.other);

  // Runs after the object's own widening, so an entry derived from its own events takes precedence
  // over one the parent gained by widening.
  if (m_pParent) {
    m_pParent->m_events.ForEach([this](EventMap::Entry& e) {
      if (Event_KeyType(e.key) != EVENT_COLLISION) return;
      if (!Object_Exists(Event_KeySubtype(e.key))) return;
      if (!m_events.Contains(e.key)) m_events.Insert(e.key, e.value);
    });
  }
  m_flags |= OBJECT_COLLISION_PREPARED;
}

// Registers the same event under the index of each descendant, so a collision with a child finds
// the handler written for its parent. The event gains keys but no new owner.
void CObject::AddDescendantCollisions(CEvent* event, CObject* other) {
  // Depth first over the children maps, with an explicit stack.
  PtrList<CObject> stack;
  stack.Append(other);
  int64_t visits = 0;
  while (stack.Count() > 0) {
    CObject* parent = nullptr;
    stack.Pop(&parent);
    if (++visits > static_cast<int64_t>(g_ObjectCount) + 1) break;  // only a loop could get here
    parent->m_children.ForEach([&](ObjectChildMap::Entry& c) {
      const uint64_t key = Event_Key(EVENT_COLLISION, c.key);
      // An existing entry also ends the descent into that branch. With events for G and its child
      // P, widening G stops at P, and P's own pending entry covers P's children; the result does
      // not depend on map order.
      if (m_events.Contains(key)) return;
      m_events.Insert(key, event);
      stack.Append(c.value);
    });
  }
}

void CObject::MarkCollisionTargets() {
  PtrList<CObject> stack;
  stack.Append(this);
  while (stack.Count() > 0) {
    CObject* o = nullptr;
    stack.Pop(&o);
    // A flagged object is skipped together with its subtree, which also makes the walk end if the
    // links ever form a loop.
    if (o->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) continue;
    o->m_flags |= OBJECT_COLLISION_TARGET;
    o->m_children.ForEach([&stack](ObjectChildMap::Entry& c) { stack.Append(c.value); });
  }
}

void CObject::ClearInstanceLists() {
  m_directInstances.RemoveAll();
  m_allInstances.RemoveAll();
}

// ---------------------------------------------------------------------------
// The object table

void Object_InitTable() {
  if (Object_Table) Object_FreeAll();
  g_ObjectCount = 0;
  g_InternalObjectIndex = 0;
  g_ManagedObjectsPresent = false;
  Object_Table = new ChainedHash<CObject>();
  Object_Table->Init(kObjectTableBuckets);
}

void Object_FreeAll() {
  if (!Object_Table) {
    g_ObjectCount = 0;
    g_InternalObjectIndex = 0;
    return;
  }
  if (g_ObjectCount > 0) {
    // The internal object is taken out of the table before it is deleted; otherwise the kDelete
    // pass below would delete it a second time.
    CObject* internal = Object_Table->Find(g_InternalObjectIndex);
    if (internal && Object_Table->Remove(g_InternalObjectIndex, internal)) delete internal;
  }
  g_ObjectCount = 0;
  g_InternalObjectIndex = 0;
  Object_Table->Free(ChainedHashFree::kDelete);
  delete Object_Table;
  Object_Table = nullptr;
}

void Object_LogPreparing() { g_pQuietConsole->Output("Preparing %d objects:\n", g_ObjectCount); }

CObject* Object_Get(int32_t index) { return Object_Table ? Object_Table->Find(index) : nullptr; }

bool Object_Exists(int32_t index) { return Object_Get(index) != nullptr; }

const char* Object_GetName(int32_t index) {
  CObject* o = Object_Get(index);
  if (!o) return "<undefined>";
  // Can be null for an existing object without a name; only an unknown index gives the placeholder
  // text. The pointer belongs to the object and lasts until it is renamed or freed.
  return o->m_pName;
}

int32_t Object_FindByName(const char* name) {
  if (!Object_Table || !name) return -1;
  int32_t found = -1;
  Object_Table->ForEach([&](int32_t, CObject* o) {
    // The walk cannot stop early, so the check on found keeps the first match in table order when
    // names repeat.
    if (found < 0 && o && o->m_pName && std::strcmp(o->m_pName, name) == 0) found = o->m_index;
  });
  return found;
}

void Object_ListIndices(std::vector<int32_t>& out) {
  if (!Object_Table) return;
  const size_t prefix = std::strlen(kInternalObjectPrefix);
  Object_Table->ForEach([&](int32_t, CObject* o) {
    // Appends without clearing the vector, and leaves out nameless objects as well as those with
    // the internal prefix.
    if (o && o->m_pName && std::strncmp(o->m_pName, kInternalObjectPrefix, prefix) != 0) out.push_back(o->m_index);
  });
}

// An object is not its own descendant. The walk follows m_parentIndex through the table, so it
// works before Object_PrepareEvents has set m_pParent.
bool Object_IsDescendantOf(const CObject* object, int32_t index) {
  if (!object) return false;
  int32_t steps = 0;
  for (int32_t parent = object->m_parentIndex; parent >= 0 && steps <= g_ObjectCount; ++steps) {
    if (parent == index) return true;
    const CObject* p = Object_Get(parent);
    if (!p) return false;
    parent = p->m_parentIndex;
  }
  return false;
}

bool Object_HasEvent(const CObject* object, int32_t type, int32_t subtype) {
  return object && object->m_events.Contains(Event_Key(type, subtype));
}

namespace {
// The key of the next instance put on the object lists: lists are only ever
// appended to, so on each of them the keys grow from head to tail.
uint64_t s_objectListOrder = 0;
}  // namespace

void Object_AddInstance(CObject* object, CInstance* instance) {
  if (!object) return;
  object->m_directInstances.PushBack(instance);
  // An instance of C, under B under A, goes on one direct list but on three full lists. Removal
  // walks the same m_pParent chain, so the chain must not change while instances are listed.
  for (CObject* o = object; o; o = o->m_pParent) o->m_allInstances.PushBack(instance);
  instance->m_pListedObject = object;
  // The increment comes first, so keys start at 1 and 0 is left to mean not listed.
  instance->m_objectListOrder = ++s_objectListOrder;
}

void Object_RemoveInstance(CObject* object, CInstance* instance) {
  if (!object) return;
  object->m_directInstances.Remove(instance);
  for (CObject* o = object; o; o = o->m_pParent) o->m_allInstances.Remove(instance);
  // If the instance has since been listed under another object, its link and order key belong to
  // that listing and are kept.
  if (instance->m_pListedObject == object) {
    instance->m_pListedObject = nullptr;
    instance->m_objectListOrder = 0;
  }
}

void Object_ClearAllInstanceLists() {
  if (!Object_Table) return;
  Object_Table->ForEach([](int32_t, CObject* o) {
    if (!o) return;
    // The instances are reached through the list nodes, so their back links have to be reset
    // before the lists are emptied.
    for (auto* node = o->m_directInstances.m_pHead; node; node = node->m_pNext) {
      if (node->m_pValue->m_pListedObject != o) continue;
      node->m_pValue->m_pListedObject = nullptr;
      node->m_pValue->m_objectListOrder = 0;
    }
    o->ClearInstanceLists();
  });
}

// ---------------------------------------------------------------------------
// Preparation

void Object_PrepareEvents() {
  // The three passes depend on their order: widening follows the links made by the first and works
  // on the events gathered by the second.
  if (!Object_Table) return;
  // 1. Parents.
  Object_Table->ForEach([](int32_t, CObject* o) {
    // A parent index outside 0 to 99999 leaves the object without a parent link, as does one that
    // names no object or the object itself.
    if (!o || o->m_parentIndex < 0 || o->m_parentIndex > 99999) return;
    CObject* parent = Object_Get(o->m_parentIndex);
    if (!parent || parent == o) return;
    o->m_pParent = parent;
    parent->AddChild(o->m_index, o);
  });
  // Taken after the linking pass, so the logged time covers inheritance and widening only.
  const int64_t t0 = Clock_GetMicroseconds();
  // 2. Inheritance, in table order, each object's not yet prepared ancestors
  // first (top down), so that every walk ends at its parent.
  PtrList<CObject> chain;
  Object_Table->ForEach([&chain](int32_t, CObject* o) {
    chain.Clear();
    // Stops at the first ancestor already done, so objects handled through an earlier child are
    // not repeated. If C comes first in the table, A, B and C are all done on its turn and the
    // chains for A and B are later empty.
    for (CObject* a = o; a && !a->m_eventsInherited && chain.Count() <= g_ObjectCount;
         a = Object_Get(a->m_parentIndex)) {
      chain.Append(a);
    }
    for (int32_t i = chain.Count() - 1; i >= 0; --i) chain[i]->InheritEvents();
  });
  // 3. Collision widening.
  Object_Table->ForEach([](int32_t, CObject* o) {
    if (o) o->PrepareCollisionEvents();
  });
  const int64_t t1 = Clock_GetMicroseconds();
  g_pOutputConsole->Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(t1 - t0));
}

// Objects: the resources instances are made from. Each CObject carries its
// sprite, mask, depth and flags, its parent and children, its physics settings,
// its event table (EventMap) and the two lists of its live instances.
//
// The objects are read once from the data file's "OBJT" chunk into
// Object_Table (Object_Load), prepared once (parents linked, inherited events
// copied down, collision events widened to the other object's descendants,
// Object_PrepareEvents) and kept until shutdown. Dispatch therefore never
// walks parents: an object's map holds its complete event table.
#pragma once

#include <cstdint>
#include <vector>

#include "Hash/ChainedHash.h"
#include "Hash/Hash_RobinHood.h"
#include "List/LinkedList.h"
#include "List/List.h"

class CCode;
class CInstance;
class CObject;
class GameImage;
struct GameChunk;
struct GameFileError;

// Event types (the numbering the compiled handlers' names use too).
enum EventType : int32_t {
  EVENT_CREATE = 0,
  EVENT_DESTROY = 1,
  EVENT_ALARM = 2,
  EVENT_STEP = 3,
  EVENT_COLLISION = 4,
  EVENT_KEYBOARD = 5,
  EVENT_MOUSE = 6,
  EVENT_OTHER = 7,
  EVENT_DRAW = 8,
  EVENT_KEYPRESS = 9,
  EVENT_KEYRELEASE = 10,
  EVENT_TRIGGER = 11,
  EVENT_CLEANUP = 12,
  EVENT_GESTURE = 13,
  EVENT_PRE_CREATE = 14,
  EVENT_TIMELINE_MOMENT = 100000,
};
constexpr int32_t kEventTypeCount = 15;

// Step subtypes.
constexpr int32_t EVENT_STEP_NORMAL = 0;
constexpr int32_t EVENT_STEP_BEGIN = 1;
constexpr int32_t EVENT_STEP_END = 2;
// Other subtypes used by the engine itself.
constexpr int32_t EVENT_OTHER_OUTSIDE = 0;
constexpr int32_t EVENT_OTHER_BOUNDARY = 1;
constexpr int32_t EVENT_OTHER_GAME_START = 2;
constexpr int32_t EVENT_OTHER_GAME_END = 3;
constexpr int32_t EVENT_OTHER_ROOM_START = 4;
constexpr int32_t EVENT_OTHER_ROOM_END = 5;
constexpr int32_t EVENT_OTHER_END_OF_PATH = 8;
constexpr int32_t EVENT_OTHER_USER0 = 10;

// The key of an event in an object's map: (type << 32) | subtype.
inline uint64_t Event_Key(int32_t type, int32_t subtype) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) | static_cast<uint32_t>(subtype);
}
inline int32_t Event_KeyType(uint64_t key) { return static_cast<int32_t>(key >> 32); }
inline int32_t Event_KeySubtype(uint64_t key) { return static_cast<int32_t>(key & 0xffffffffu); }

// One event handler: its code (null when the event has none) and the index of
// the object that defines it. An event found in an object's table through
// inheritance keeps the owner of the ancestor that defined it.
class CEvent {
 public:
  explicit CEvent(int32_t owner) : m_owner(owner) {}
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  // Makes the event's code object for a code index; -1 means no code.
  void LoadCode(int32_t codeIndex);
  // Runs the event's code with the given self and other (argument_relative
  // reads false while it runs).
  static void Execute(CEvent* event, CInstance* self, CInstance* other);

  CCode* m_pCode = nullptr;
  int32_t m_owner = -1;
};

// The event map's key traits: hash = high half of the 64-bit product
// key * 0x9E3779B97F4A7C55, plus 1. The map stores it with bit 31 cleared and
// moves a 0 to 1, so no key can look like an empty slot; lookups compare the
// whole key as well as the stored hash.
struct EventKeyTraits {
  using Key = uint64_t;
  using Value = CEvent*;
  static constexpr bool kHasReplaceCallback = true;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u;
  }
  static bool Equal(uint64_t a, uint64_t b) { return a == b; }
};
using EventMap = RobinHoodMap<EventKeyTraits>;

// Child object index -> child.
using ObjectChildMap = RobinHoodMap<IntKeyTraits<CObject*>>;

// Object flags.
constexpr uint32_t OBJECT_SOLID = 0x1;
constexpr uint32_t OBJECT_VISIBLE = 0x2;
constexpr uint32_t OBJECT_PERSISTENT = 0x4;
constexpr uint32_t OBJECT_COLLISION_EVENTS = 0x08;   // takes part in collision events
constexpr uint32_t OBJECT_COLLISION_ENABLED = 0x10;  // may enter the collision tree
constexpr uint32_t OBJECT_COLLISION_TARGET = 0x20;   // named by a collision query
constexpr uint32_t OBJECT_COLLISION_PREPARED = 0x40;
constexpr uint32_t OBJECT_MANAGED = 0x80;
// Flags of a newly constructed (or reset) object.
constexpr uint32_t OBJECT_DEFAULT_FLAGS = OBJECT_VISIBLE | OBJECT_COLLISION_ENABLED;

// Physics shapes.
constexpr int32_t OBJECT_SHAPE_CIRCLE = 0;
constexpr int32_t OBJECT_SHAPE_BOX = 1;
constexpr int32_t OBJECT_SHAPE_POLYGON = 2;

struct PhysicsVertex {
  float x;
  float y;
};

class CObject {
 public:
  explicit CObject(int32_t index);
  ~CObject();
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  // Back to the defaults of a new object: name, lists, events, children and
  // physics emptied.
  void Reset();
  // Stores a copy of the text; null or empty clears the name.
  void SetName(const char* text);
  // Takes ownership of a memory-manager text, freeing the old name.
  void TakeName(char* text);
  const char* GetName() const { return m_pName; }

  // The event under (type, subtype), null when absent.
  CEvent* FindEvent(int32_t type, int32_t subtype) const { return m_events.Find(Event_Key(type, subtype)); }
  // Adds an event this object defines (read from the data file). The object
  // owns it; a repeated key replaces the earlier entry of the map.
  bool AddOwnEvent(int32_t type, int32_t subtype, CEvent* event);

  void AddChild(int32_t childIndex, CObject* child) { m_children.Insert(childIndex, child); }

  // Copies every ancestor's events whose keys this object lacks (nearer
  // ancestors first, so own events win over inherited ones). The walk stops
  // after an ancestor that has already inherited: its map holds the rest.
  void InheritEvents();
  // Widens this object's collision events to the other objects' descendants
  // and takes the parent's collision entries; parents are prepared first.
  void PrepareCollisionEvents();
  // For every descendant of `other` whose key this object lacks, inserts the
  // event under (4, descendant); a descendant whose key exists is not
  // descended into.
  void AddDescendantCollisions(CEvent* event, CObject* other);
  // Sets the collision-target flag on this object and its descendants, down
  // to the first that already takes part in collisions or is a target.
  void MarkCollisionTargets();
  // Frees the nodes of both instance lists (the instances are not touched).
  void ClearInstanceLists();

  char* m_pName = nullptr;
  CObject* m_pParent = nullptr;
  ObjectChildMap m_children;
  EventMap m_events;
  PhysicsVertex* m_pPhysicsVertices = nullptr;
  bool m_usesPhysics = false;
  bool m_sensor = false;
  bool m_awake = true;
  bool m_kinematic = false;
  int32_t m_shape = 0;
  int32_t m_collisionGroup = 0;
  float m_density = 0;
  float m_restitution = 0;
  float m_linearDamping = 0;
  float m_angularDamping = 0;
  float m_friction = 0.2f;
  int32_t m_vertexCount = 0;
  SLinkedList<CInstance> m_directInstances;  // the object's own instances
  SLinkedList<CInstance> m_allInstances;     // its own and all its descendants'
  uint32_t m_flags = OBJECT_DEFAULT_FLAGS;
  int32_t m_sprite = -1;
  int32_t m_depth = 0;
  int32_t m_parentIndex = -1;
  int32_t m_mask = -1;
  int32_t m_index = 0;
  // The events this object defines, which it frees; the map may also hold
  // events of ancestors and the same event under several collision keys.
  PtrList<CEvent> m_ownEvents;
  // Set once InheritEvents has run.
  bool m_eventsInherited = false;

 private:
  void FreeEvents();
  void PrepareOwnCollisionEvents();
};

// Object index -> object. 512 buckets.
extern ChainedHash<CObject>* Object_Table;
// Entries of the object chunk plus one for the internal object.
extern int32_t g_ObjectCount;
// Index of the internal object "__TGInternalObject__<n>".
extern int32_t g_InternalObjectIndex;
// Set when any object of the data file is managed.
extern bool g_ManagedObjectsPresent;

constexpr int32_t kObjectTableBuckets = 512;
constexpr const char* kInternalObjectPrefix = "__TGInternalObject__";

// A new empty object table; the object count is 0.
void Object_InitTable();
// Reads the "OBJT" chunk of a data file of the given data version into
// Object_Table, prepares the events and appends the internal object. A chunk
// whose counts or offsets point outside the file, or whose parents form a
// loop, is refused: the error says where, and the table is left empty.
bool Object_Load(const GameImage& image, const GameChunk& chunk, int dataVersion, GameFileError* error);
// Links parents, copies inherited events down and widens collision events.
void Object_PrepareEvents();
// "Preparing %d objects:" on the start-up console.
void Object_LogPreparing();
// Deletes every object and the table (shutdown).
void Object_FreeAll();

CObject* Object_Get(int32_t index);
bool Object_Exists(int32_t index);
// The name, "<undefined>" when there is no such object or no table.
const char* Object_GetName(int32_t index);
// The index of the first object in table order with exactly this name; -1.
int32_t Object_FindByName(const char* name);
// Appends the index of every named object in table order, internal objects left out.
void Object_ListIndices(std::vector<int32_t>& out);
// True when an ancestor of the object (following parent indexes) has this index.
bool Object_IsDescendantOf(const CObject* object, int32_t index);
// True when the object's map holds (type, subtype), with or without code.
bool Object_HasEvent(const CObject* object, int32_t type, int32_t subtype);

// The instance joins the object's direct list and the all-instances lists of
// the object and each of its ancestors.
void Object_AddInstance(CObject* object, CInstance* instance);
// Undoes Object_AddInstance.
void Object_RemoveInstance(CObject* object, CInstance* instance);
// Empties the instance lists of every object (before a saved game is loaded).
void Object_ClearAllInstanceLists();

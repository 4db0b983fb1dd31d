// CRoom: the record, its defaults and teardown, reading one room entry of the
// "ROOM" chunk, the copy that builds a live room from a definition, the room
// start's creation events, and the per-frame and room-end operations on the
// room's instance lists.
#include "Room/Room_Class.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "Background/Background_Main.h"
#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Pending.h"
#include "Physics/Physics_World.h"
#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_Main.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Current.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Reader.h"
#include "Room/Room_Persistent.h"
#include "Base/Base_EngineServices.h"
#include "Sequence/Sequence_Main.h"
#include "Timing/FrameTimer.h"

namespace {

char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MemAlloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void FreeText(char*& text) {
  if (text) MemFree(text);
  text = nullptr;
}

// A number from the data file to a whole number, truncated toward zero;
// values outside the 32-bit range (and NaN) are clamped rather than left
// undefined.
int32_t TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

float AlphaOf(uint32_t colour) { return static_cast<float>(colour >> 24) / 255.0f; }

// Runs a code object with `self` as self and other.
void RunCode(CInstance* self, CCode* code) {
  if (!code) return;
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  Code_ExecuteChecked(self, self, code, &result, 0);
  RValue_Free(&result);
}

// The room being torn down is the current room for the duration.
class CurrentRoomScope {
 public:
  explicit CurrentRoomScope(CRoom* room) : m_saved(Run_Room), m_room(room) { Run_Room = room; }
  ~CurrentRoomScope() { Run_Room = m_saved == m_room ? nullptr : m_saved; }
  CurrentRoomScope(const CurrentRoomScope&) = delete;
  CurrentRoomScope& operator=(const CurrentRoomScope&) = delete;

 private:
  CRoom* m_saved;
  CRoom* m_room;
};

// The ids of the carried persistent instances, gathered once for a room's
// placed instances (a search of the carry list for each of them cost the
// product of the two counts).
std::unordered_set<int32_t> CarriedIds() {
  std::unordered_set<int32_t> ids;
  ids.reserve(size_t(Run_GetCarriedCount()));
  for (int32_t i = 0; i < Run_GetCarriedCount(); ++i) {
    if (const CInstance* c = Run_GetCarriedInstance(i)) ids.insert(c->id);
  }
  return ids;
}

constexpr uint64_t kBackgroundEntrySize = 40;
constexpr uint64_t kViewEntrySize = 56;

}  // namespace

bool RoomReader::TileData(uint64_t at, int32_t width, int32_t height, uint64_t* size) {
  if (width < 0 || height < 0) return Fail(at - 8, GameFile_Format("tilemap of %d x %d cells", width, height));
  // Every run takes at least one byte, so the walk ends within the file.
  uint64_t remaining = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t p = at;
  while (remaining > 0) {
    if (!Need(p, 1, "the tilemap's tile data")) return false;
    const uint8_t control = m_image.Base()[p];
    const uint64_t words = (control & 0x80) ? 1 : (control & 0x7F);
    const uint64_t cells = (control & 0x80) ? (control & 0x7Fu) + 1u : words;
    if (!Need(p + 1, 4 * words, "the tilemap's tile data")) return false;
    p += 1 + 4 * words;
    remaining = cells >= remaining ? 0 : remaining - cells;
  }
  if (size) *size = p - at;
  return true;
}

// When the instance's object is no collision target itself but an ancestor
// is, the object becomes one (queries name the ancestor).
void Room_InheritCollisionTarget(CInstance* instance) {
  CObject* object = instance->m_pObject;
  if (!object || (object->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET))) return;
  int32_t guard = g_ObjectCount;
  for (CObject* a = Object_Get(object->m_parentIndex); a && guard-- > 0; a = Object_Get(a->m_parentIndex)) {
    if (a->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) {
      object->m_flags |= OBJECT_COLLISION_TARGET;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Instance lists

namespace {

// The order keys of the lists' ends: appending takes the next key above
// every key given so far, prepending the next one below, so that on any list
// the keys grow from head to tail.
int64_t s_tailOrder = 0;
int64_t s_headOrder = 0;

// Links the instance in between two neighbours; a null neighbour is that end
// of the list. Only the ends are ever linked at.
void LinkBetween(CInstanceList* list, CInstance* instance, CInstance* prev, CInstance* next) {
  instance->m_pRoomList = list;
  instance->m_roomListOrder = next ? --s_headOrder : ++s_tailOrder;
  instance->m_pPrev = prev;
  instance->m_pNext = next;
  if (prev) {
    prev->m_pNext = instance;
  } else {
    list->m_pFirst = instance;
  }
  if (next) {
    next->m_pPrev = instance;
  } else {
    list->m_pLast = instance;
  }
  ++list->m_count;
}

}  // namespace

void CInstanceList::Append(CInstance* instance) { LinkBetween(this, instance, m_pLast, nullptr); }

void CInstanceList::Prepend(CInstance* instance) { LinkBetween(this, instance, nullptr, m_pFirst); }

bool CInstanceList::Contains(const CInstance* instance) const {
  // Every instance knows the list it is linked on (its neighbours are never
  // read: they may belong to a list whose instances are being freed).
  return instance && instance->m_pRoomList == this;
}

bool CInstanceList::Remove(CInstance* instance) {
  if (!Contains(instance)) return false;
  Unlink(instance);
  return true;
}

void CInstanceList::Unlink(CInstance* instance) {
  if (instance->m_pPrev) {
    instance->m_pPrev->m_pNext = instance->m_pNext;
  } else {
    m_pFirst = instance->m_pNext;
  }
  if (instance->m_pNext) {
    instance->m_pNext->m_pPrev = instance->m_pPrev;
  } else {
    m_pLast = instance->m_pPrev;
  }
  instance->m_pNext = instance->m_pPrev = nullptr;
  instance->m_pRoomList = nullptr;
  instance->m_roomListOrder = 0;
  --m_count;
}

// ---------------------------------------------------------------------------
// Construction, defaults and teardown

CRoom::CRoom() {
  m_pSelf = this;
  // The id maps make their entry arrays on first use, at capacity 8.
  m_LayerLookup.m_capacity = kRoomIdMapCapacity;
  m_ElementLookup.m_capacity = kRoomIdMapCapacity;
  m_InstanceElementLookup.m_capacity = kRoomIdMapCapacity;
  for (auto*& b : m_pBackgrounds) b = new RoomBackground();
  for (auto*& v : m_pViews) v = new RoomView();
  Clear();
}

void CRoom::Clear() {
  FreeText(m_pCaption);
  FreeText(m_pCreationText);
  m_width = 640;
  m_height = 480;
  m_speed = 30;
  m_persistent = false;
  m_colour = 0xC0C0C0;
  m_showColour = true;
  m_physicsWorld = false;
  for (RoomBackground* b : m_pBackgrounds) *b = RoomBackground{};
  m_enableViews = false;
  m_clearViewportBackground = false;
  m_clearDisplayBuffer = false;
  for (RoomView* v : m_pViews) {
    const int32_t surface = v->surfaceId;
    *v = RoomView{};
    v->surfaceId = surface;
  }
  ClearActiveInstances();
  ClearDeactivatedInstances();
  m_createdIds.clear();
  m_tiles.clear();
  m_lastTile = -1;
  m_instanceEntries.clear();
  m_hasInstanceEntries = false;
  m_tileEntries.clear();
  m_hasTileEntries = false;
  m_hasDefinition = false;
  Layer_ClearRoom(this);
  m_sequenceIds.clear();
}

CRoom::~CRoom() {
  if (m_quietTeardown) {
    // Never in play: nothing of it is in the game's lists or trees.
    Clear();
    for (auto*& b : m_pBackgrounds) delete b;
    for (auto*& v : m_pViews) delete v;
    m_pSelf = nullptr;
    return;
  }
  CurrentRoomScope current(this);
  // Clean Up for each instance of a list without any of the `skip` flags.
  auto cleanUp = [](const CInstanceList& list, uint32_t skip) {
    for (CInstance* i = list.m_pFirst; i;) {
      CInstance* next = i->m_pNext;
      if (!(i->m_instFlags & skip)) {
        i->m_instFlags |= INSTANCE_DESTROY_RUNNING;
        PerformInstanceEvent(i, i, EVENT_CLEANUP, 0);
      }
      i = next;
    }
  };
  cleanUp(m_Active, INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT);
  cleanUp(m_Deactive, INSTANCE_DESTROYED | INSTANCE_PERSISTENT);
  // Carried persistent instances survive the teardown.
  for (int32_t k = 0; k < Run_GetCarriedCount(); ++k) {
    CInstance* carried = Run_GetCarriedInstance(k);
    if (carried && (m_Active.Contains(carried) || m_Deactive.Contains(carried))) DetachInstance(carried, true);
  }
  Clear();
  CollisionTree_Rebuild(true);
  g_CollisionAllInTree = false;
  for (auto*& b : m_pBackgrounds) {
    delete b;
    b = nullptr;
  }
  for (auto*& v : m_pViews) {
    delete v;
    v = nullptr;
  }
  PhysicsWorld_Destroy(m_pPhysicsWorld);
  m_pPhysicsWorld = nullptr;
  m_pSelf = nullptr;
}

// ---------------------------------------------------------------------------
// Reading one room entry

bool CRoom::LoadFromChunk(const GameImage& image, uint64_t at, int32_t index, int dataVersion, GameFileError* error) {
  Clear();
  RoomReader r(image, index, error);
  if (!r.Need(at, 40, "the room entry")) return false;
  const int16_t layout = static_cast<int16_t>(r.U32(at + 36) >> 16);
  const uint64_t entrySize = 88 + (layout >= 2 ? 4 : 0) + (layout >= 3 ? 4 : 0);
  if (!r.Need(at, entrySize, "the room entry")) return false;

  const char* name = nullptr;
  const char* caption = nullptr;
  if (!r.Text(at, "room name", &name) || !r.Text(at + 4, "room caption", &caption)) return false;
  m_name = name ? name : "";
  m_pCaption = CopyText(caption);
  m_width = r.S32(at + 8);
  m_height = r.S32(at + 12);
  m_speed = r.S32(at + 16);
  m_persistent = r.U32(at + 20) != 0;
  m_colour = r.U32(at + 24);
  m_showColour = r.U32(at + 28) != 0;
  m_pCreationText = CopyText("");
  const int32_t creation = r.S32(at + 32);
  if (creation >= 0) {
    // Room creation code runs on a plain struct: code compiled for anything
    // else would take that struct for what it expects.
    const std::string problem = Code_SlotProblem(creation, NativeCodeKind::kRoomCreation);
    if (!problem.empty()) return r.Fail(at + 32, "creation code " + problem);
  }
  m_pCreationCode = creation >= 0 ? Code_Get(Code_Add(creation, 0)) : nullptr;
  const uint16_t flags = static_cast<uint16_t>(r.U32(at + 36) & 0xFFFF);
  m_enableViews = (flags & 1) != 0;
  m_clearViewportBackground = (flags & 2) != 0;
  m_clearDisplayBuffer = (flags & 4) == 0;

  if (dataVersion >= 6) {
    m_physicsWorld = r.U32(at + 56) != 0;
    m_physicsGravityX = TruncateToInt(r.F32(at + 76));
    m_physicsGravityY = TruncateToInt(r.F32(at + 80));
    m_physicsPixToMeters = r.F32(at + 84);
    // A world the built-ins would refuse (every position NaN at a scale of
    // 0, every body flung at a huge gravity) is refused with the file.
    if (m_physicsWorld && !(m_physicsPixToMeters >= kPhysicsMinScale && m_physicsPixToMeters <= kPhysicsMaxScale)) {
      return r.Fail(at + 84, GameFile_Format("physics scale of %g metres a pixel (%g to %g)",
                                             double(m_physicsPixToMeters), double(kPhysicsMinScale),
                                             double(kPhysicsMaxScale)));
    }
    if (m_physicsWorld && !(std::fabs(double(m_physicsGravityX)) <= kPhysicsMaxGravity &&
                            std::fabs(double(m_physicsGravityY)) <= kPhysicsMaxGravity)) {
      return r.Fail(at + 76, GameFile_Format("physics gravity of (%d, %d)", m_physicsGravityX, m_physicsGravityY));
    }
    if (m_physicsWorld) {
      m_pPhysicsWorld = PhysicsWorld_Init(m_physicsPixToMeters, TruncateToInt(FrameTimer::GetFPS()),
                                          m_physicsGravityX, m_physicsGravityY);
    }
  }

  std::vector<uint32_t> entries;
  if (!r.List(at + 40, "the background list", kRoomBackgroundCount, kBackgroundEntrySize, &entries)) return false;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (entries[k] == 0) continue;
    const uint64_t e = entries[k];
    RoomBackground& b = *m_pBackgrounds[k];
    b.visible = r.S32(e) != 0;
    b.foreground = r.S32(e + 4) != 0;
    b.index = r.S32(e + 8);
    b.x = static_cast<float>(r.S32(e + 12));
    b.y = static_cast<float>(r.S32(e + 16));
    b.htiled = r.S32(e + 20) != 0;
    b.vtiled = r.S32(e + 24) != 0;
    b.hspeed = static_cast<float>(r.S32(e + 28));
    b.vspeed = static_cast<float>(r.S32(e + 32));
    b.blend = 0xFFFFFF;
    b.alpha = 1;
    if (r.S32(e + 36) != 0 && Background_Exists(b.index)) {
      const int32_t w = Background_GetWidth(b.index), h = Background_GetHeight(b.index);
      if (w > 0) b.xscale = static_cast<float>(m_width) / static_cast<float>(w);
      if (h > 0) b.yscale = static_cast<float>(m_height) / static_cast<float>(h);
    }
  }

  if (!r.List(at + 44, "the view list", kRoomViews, kViewEntrySize, &entries)) return false;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (entries[k] == 0) continue;
    const uint64_t e = entries[k];
    RoomView& v = *m_pViews[k];
    v.visible = r.S32(e) != 0;
    v.xview = static_cast<float>(r.S32(e + 4));
    v.yview = static_cast<float>(r.S32(e + 8));
    v.wview = static_cast<float>(r.S32(e + 12));
    v.hview = static_cast<float>(r.S32(e + 16));
    v.xport = r.S32(e + 20);
    v.yport = r.S32(e + 24);
    v.wport = r.S32(e + 28);
    v.hport = r.S32(e + 32);
    v.angle = 0;
    v.hborder = r.S32(e + 36);
    v.vborder = r.S32(e + 40);
    v.hspeed = r.S32(e + 44);
    v.vspeed = r.S32(e + 48);
    v.object = r.S32(e + 52);
    v.cameraID = Run_Services().CCameraManager_CreateFromRoomView(v);
  }

  // Placed instances: copied out of the file, their code entries turned into
  // code table numbers.
  if (!r.List(at + 48, "the placed-instance list", kNoLimit, kRoomInstanceEntrySize, &entries)) return false;
  m_hasInstanceEntries = !entries.empty();
  for (uint32_t e : entries) {
    if (e == 0) continue;
    RoomInstanceEntry p;
    p.x = r.S32(e);
    p.y = r.S32(e + 4);
    p.object_index = r.S32(e + 8);
    p.id = r.S32(e + 12);
    p.creation_code = Code_Add(r.S32(e + 16), 0);
    p.xscale = r.F32(e + 20);
    p.yscale = r.F32(e + 24);
    p.image_speed = r.F32(e + 28);
    p.image_index = r.S32(e + 32);
    p.colour = r.U32(e + 36);
    p.angle = r.F32(e + 40);
    p.pre_creation_code = Code_Add(r.S32(e + 44), 0);
    m_instanceEntries.push_back(p);
  }

  if (!r.List(at + 52, "the legacy tile list", kNoLimit, kRoomTileEntrySize, &entries)) return false;
  m_hasTileEntries = true;
  for (uint32_t e : entries) {
    if (e == 0) continue;
    RoomTileEntry t;
    t.x = r.S32(e);
    t.y = r.S32(e + 4);
    t.backgroundIndex = r.S32(e + 8);
    t.left = r.S32(e + 12);
    t.top = r.S32(e + 16);
    t.width = r.S32(e + 20);
    t.height = r.S32(e + 24);
    t.depth = r.S32(e + 28);
    t.id = r.S32(e + 32);
    t.xscale = r.F32(e + 36);
    t.yscale = r.F32(e + 40);
    t.colour = r.U32(e + 44);
    m_tileEntries.push_back(t);
  }

  if (layout >= 2 && !r.LayerSection(this, r.U32(at + 88))) return false;
  if (layout >= 3) {
    const uint32_t list = r.U32(at + 92);
    if (list != 0) {
      if (!r.IdList(
              list, "the room's sequence list", "the room's sequence list",
              [](int32_t count) { return GameFile_Format("the sequence list has %d entries", count); },
              &m_sequenceIds))
        return false;
      if (!m_sequenceIds.empty()) Run_Services().SequenceManager_AddRoomSequenceLayer(this, m_sequenceIds);
    }
  }
  m_hasDefinition = true;
  return true;
}

// ---------------------------------------------------------------------------
// Building a live room

void CRoom::CopyFrom(const CRoom* source, bool clear, bool createInstances) {
  if (clear) Clear();
  if (!source) return;
  const CRoom& s = *source;
  FreeText(m_pCaption);
  m_pCaption = CopyText(s.m_pCaption);
  m_width = s.m_width;
  m_height = s.m_height;
  m_speed = s.m_speed;
  m_persistent = s.m_persistent;
  m_colour = s.m_colour;
  m_showColour = s.m_showColour;
  FreeText(m_pCreationText);
  m_pCreationText = CopyText(s.m_pCreationText);
  m_pCreationCode = s.m_pCreationCode;
  m_physicsWorld = s.m_physicsWorld;
  m_physicsGravityX = s.m_physicsGravityX;
  m_physicsGravityY = s.m_physicsGravityY;
  m_physicsPixToMeters = s.m_physicsPixToMeters;
  for (int32_t k = 0; k < kRoomBackgroundCount; ++k) *m_pBackgrounds[k] = *s.m_pBackgrounds[k];
  m_enableViews = s.m_enableViews;
  m_clearViewportBackground = s.m_clearViewportBackground;
  m_clearDisplayBuffer = s.m_clearDisplayBuffer;
  for (int32_t k = 0; k < kRoomViews; ++k) {
    const int32_t surface = m_pViews[k]->surfaceId;
    *m_pViews[k] = *s.m_pViews[k];
    m_pViews[k]->surfaceId = surface;
    m_pViews[k]->cameraID = s.m_pViews[k]->cameraID >= 0 ? Run_Services().CCameraManager_CloneCamera(s.m_pViews[k]->cameraID) : -1;
  }
  if (s.m_pPhysicsWorld) {
    PhysicsWorld_Destroy(m_pPhysicsWorld);
    m_pPhysicsWorld = PhysicsWorld_Copy(s.m_pPhysicsWorld);
  }
  Run_Services().Layer_CopyRoomLayers(this, source);
  m_sequenceIds = s.m_sequenceIds;
  m_name = s.m_name;
  m_instanceEntries = s.m_instanceEntries;
  m_hasInstanceEntries = s.m_hasInstanceEntries;
  m_tileEntries = s.m_tileEntries;
  m_hasTileEntries = s.m_hasTileEntries;
  m_hasDefinition = s.m_hasDefinition;

  if (!createInstances || !s.m_hasDefinition) {
    m_tiles = s.m_tiles;
    return;
  }
  m_createdIds.clear();
  m_createdIds.reserve(s.m_instanceEntries.size());
  // event_object names each placed instance's object while its physics body
  // is made, and what it named before once the instances are made: left
  // behind, an error of any later work outside an event would be reported
  // as that object's.
  struct RestoreEventObject {
    int32_t saved = Event_CurrentObject;
    ~RestoreEventObject() { Event_CurrentObject = saved; }
  } restoreEventObject;
  const std::unordered_set<int32_t> carriedIds = CarriedIds();
  for (const RoomInstanceEntry& e : s.m_instanceEntries) {
    if (e.object_index < 0 || carriedIds.count(e.id)) continue;
    if (!Object_Get(e.object_index)) {
      g_pDebugConsole->Output("Room %s: placed instance %d names no object (%d); it is not made\n", m_name.c_str(),
                              e.id, e.object_index);
      continue;
    }
    auto* instance = new CInstance(static_cast<float>(e.x), static_cast<float>(e.y), e.id, e.object_index, true);
    instance->m_pCreationCode = Code_Get(e.creation_code);
    instance->m_pPreCreateCode = Code_Get(e.pre_creation_code);
    instance->SetImageXScale(e.xscale);
    instance->SetImageYScale(e.yscale);
    instance->image_speed = e.image_speed;
    instance->image_index = static_cast<float>(e.image_index);
    instance->image_blend = e.colour & 0xFFFFFF;
    instance->image_alpha = AlphaOf(e.colour);
    instance->SetImageAngle(e.angle);
    instance->UpdateSimpleDrawFlag();
    Event_CurrentObject = e.object_index;
    instance->CreatePhysicsBody(this);
    // On the layer that holds its instance element; an instance no element
    // names is placed by its depth when the layer elements are initialised.
    Layer_AddInstance(this, Layer_FindByID(this, Layer_GetInstanceLayerID(this, e.id)), instance);
    if (g_GCActive) GC_AddToRoot(instance);
    m_Active.Append(instance);
    instance->AddToIdMap();
    CollisionTree_AddInstance(instance);
    m_createdIds.push_back(e.id);
  }
  m_tiles.clear();
  m_tiles.reserve(s.m_tileEntries.size());
  for (const RoomTileEntry& t : s.m_tileEntries) {
    RoomTile tile;
    tile.x = static_cast<float>(t.x);
    tile.y = static_cast<float>(t.y);
    tile.depth = static_cast<float>(t.depth);
    tile.backgroundIndex = t.backgroundIndex;
    tile.left = t.left;
    tile.top = t.top;
    tile.width = t.width;
    tile.height = t.height;
    tile.id = t.id;
    tile.xscale = t.xscale;
    tile.yscale = t.yscale;
    tile.blend = t.colour & 0xFFFFFF;
    tile.alpha = AlphaOf(t.colour);
    tile.visible = true;
    m_tiles.push_back(tile);
  }
}

void CRoom::RegisterInstance(CInstance* instance, bool withPhysicsBody, CLayer* layer) {
  if (!instance) return;
  if (withPhysicsBody) instance->CreatePhysicsBody(this);
  if (g_GCActive) GC_AddToRoot(instance);
  m_Active.Append(instance);
  // Whatever walks the cached active list next (instance_deactivate_all, say)
  // must see the new instance.
  g_ActiveListStale = true;
  instance->AddToIdMap();
  if (layer) {
    Layer_AddInstance(this, layer, instance);
  } else {
    Layer_PlaceInstance(this, instance);
  }
  Room_InheritCollisionTarget(instance);
  CollisionTree_AddInstance(instance);
}

namespace {

// The instance record for a run-time creation, with the next id.
CInstance* NewRunTimeInstance(float x, float y, int32_t objectIndex) {
  return new CInstance(x, y, ++g_LastInstanceID, objectIndex, true);
}

// Managed instances are locked while the rollback session runs the draw and
// destroy phases of its frames before its start event; the creation is
// reported and goes on.
void CheckManagedCreation(const CInstance* instance) {
  if ((instance->m_instFlags & INSTANCE_MANAGED) && g_RollbackGuard != 0) {
    Runtime_Error("Unable to create managed object during draw or destroy event and before the rollback start event. %s",
                  g_RollbackRestrictionText);
  }
}

}  // namespace

CInstance* CRoom::CreateInstance(float x, float y, int32_t objectIndex) {
  CInstance* instance = NewRunTimeInstance(x, y, objectIndex);
  RegisterInstance(instance, true);
  return instance;
}

CInstance* Room_CreateInstanceAtDepth(CRoom* room, float x, float y, int32_t depth, int32_t objectIndex) {
  if (!room) return nullptr;
  CInstance* instance = NewRunTimeInstance(x, y, objectIndex);
  CheckManagedCreation(instance);
  instance->depth = static_cast<float>(depth);
  room->RegisterInstance(instance, true);
  return instance;
}

CInstance* Room_CreateInstanceOnLayer(CRoom* room, float x, float y, CLayer* layer, int32_t objectIndex) {
  if (!room || !layer) return nullptr;
  CInstance* instance = NewRunTimeInstance(x, y, objectIndex);
  CheckManagedCreation(instance);
  instance->depth = static_cast<float>(layer->depth);
  room->RegisterInstance(instance, true, layer);
  return instance;
}

void Room_AddCopiedInstance(CRoom* room, CInstance* instance) {
  if (room) room->RegisterInstance(instance, false);
}

// ---------------------------------------------------------------------------
// The placed-instance list at run time

int32_t CRoom::AddInstanceEntry(float x, float y, int32_t objectIndex) {
  RoomInstanceEntry entry;
  entry.x = TruncateToInt(x);
  entry.y = TruncateToInt(y);
  entry.object_index = objectIndex;
  entry.id = ++g_LastInstanceID;
  // No code: -1 in both code fields (0 would name the first slot of the code
  // table, and the new instance would run whatever code sits there).
  entry.creation_code = -1;
  entry.pre_creation_code = -1;
  entry.xscale = 1;
  entry.yscale = 1;
  entry.image_speed = 1;
  entry.image_index = 0;
  entry.colour = 0xFFFFFFFF;
  entry.angle = 0;
  m_instanceEntries.push_back(entry);
  m_hasInstanceEntries = true;
  return entry.id;
}

void CRoom::ClearInstanceEntries() {
  m_instanceEntries.clear();
  m_hasInstanceEntries = false;
}

// ---------------------------------------------------------------------------
// Room start

void CRoom::RunInstanceCreation() {
  // The ids are taken out first: an event may start another room build.
  std::vector<int32_t> ids;
  ids.swap(m_createdIds);
  for (int32_t id : ids) {
    CInstance* instance = Instance_FindById(id);
    if (!instance) continue;
    if (instance->m_instFlags & INSTANCE_SKIP_ROOM_START_CREATE) {
      instance->m_instFlags &= ~INSTANCE_SKIP_ROOM_START_CREATE;
      continue;
    }
    if (instance->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY)) continue;
    PerformEvent(instance, instance, instance->object_index, EVENT_PRE_CREATE, 0);
    {
      // The instance's own code runs as part of its Pre Create and Create:
      // an error in it is reported as that event of the instance's object.
      EventContextScope scope(instance->object_index, EVENT_PRE_CREATE, 0);
      RunCode(instance, instance->m_pPreCreateCode);
    }
    PerformEvent(instance, instance, instance->object_index, EVENT_CREATE, 0);
    {
      EventContextScope scope(instance->object_index, EVENT_CREATE, 0);
      RunCode(instance, instance->m_pCreationCode);
    }
    instance->m_instFlags |= INSTANCE_CREATED;
  }
}

void CRoom::RunCreationCode() {
  if (!m_pCreationText || !m_pCreationCode) return;
  EventContextScope scope(-1, -2, -1);
  RValue self;
  self.flags = 0;
  RValue_InitUndefined(&self);
  TGObjectBase* object = RValue_InitStruct(&self);
  RunCode(reinterpret_cast<CInstance*>(object), m_pCreationCode);
  RValue_Free(&self);
}

// ---------------------------------------------------------------------------
// Per-frame work

int32_t g_DestroyedCount = 0;
int32_t g_PendingDestroyCount = 0;

CPhysicsWorld* Room_GetPhysicsWorld(CRoom* room) { return room ? room->m_pPhysicsWorld : nullptr; }

void CRoom::RemoveDestroyedInstances(bool roomEnd) {
  const int64_t limit = roomEnd ? Run_GetRollbackFrame() + 1 : Run_GetConfirmedFrame();
  if (g_PendingDestroyCount > 0) {
    for (CInstance* i = m_Active.m_pFirst; i;) {
      CInstance* next = i->m_pNext;
      if ((i->m_instFlags & INSTANCE_PENDING_DESTROY) && i->m_deferredDestroyFrame < limit) {
        i->m_instFlags &= ~INSTANCE_PENDING_DESTROY;
        if (i->m_instFlags & INSTANCE_DEFERRED_DESTROY_EVENT) {
          CInstance_DestroyWithEvents(i);
        } else {
          PerformInstanceEvent(i, i, EVENT_CLEANUP, 0);
          i->m_instFlags |= INSTANCE_DESTROYED;
          ++g_DestroyedCount;
        }
        --g_PendingDestroyCount;
      }
      i = next;
    }
  }
  const bool rebuild = g_DestroyedCount > 250;
  if (rebuild) CollisionTree_Reset();
  for (CInstanceList* list : {&m_Active, &m_Deactive}) {
    for (CInstance* i = list->m_pFirst; i && g_DestroyedCount > 0;) {
      CInstance* next = i->m_pNext;
      if (i->m_instFlags & INSTANCE_DESTROYED) {
        Layer_RemoveInstance(this, i);
        i->RemoveFromIdMap();
        // The walk is on this list, so an instance still linked is linked
        // here: no membership search per instance. Detaching may already
        // have unlinked it (from the current room's lists).
        if (g_GCActive) {
          i->DetachFromRoom();
          GC_RemoveFromRoot(i);
          if (i->m_pPrev || list->m_pFirst == i) list->Unlink(i);
        } else {
          list->Unlink(i);
          delete i;
        }
        --g_DestroyedCount;
      }
      i = next;
    }
  }
  if (rebuild) CollisionTree_Rebuild(false);
  g_DestroyedCount = 0;
}

void CRoom::ApplyActivation() {
  for (CInstance* i = m_Deactive.m_pFirst; i;) {
    CInstance* next = i->m_pNext;
    if (!(i->m_instFlags & INSTANCE_DEACTIVATED)) {
      m_Deactive.Remove(i);
      m_Active.Append(i);
      i->m_instFlags &= ~INSTANCE_ON_DEACTIVATED_LIST;
      if (i->m_pObject) Object_AddInstance(i->m_pObject, i);
      Layer_RepositionInstanceElement(this, i);
    }
    i = next;
  }
  for (CInstance* i = m_Active.m_pFirst; i;) {
    CInstance* next = i->m_pNext;
    if (i->m_instFlags & INSTANCE_DEACTIVATED) {
      m_Active.Remove(i);
      m_Deactive.Append(i);
      if (i->m_pObject) Object_RemoveInstance(i->m_pObject, i);
      i->m_instFlags |= INSTANCE_ON_DEACTIVATED_LIST;
      Layer_RepositionInstanceElement(this, i);
    }
    i = next;
  }
}

void CRoom::ScrollBackgrounds() {
  for (RoomBackground* b : m_pBackgrounds) {
    b->x += b->hspeed;
    b->y += b->vspeed;
  }
}

// ---------------------------------------------------------------------------
// Taking instances out

void CRoom::RemoveInstance(CInstance* instance, bool unroot, bool takeOffLayer, bool checkMembership) {
  if (!instance) return;
  if (unroot || takeOffLayer) Layer_RemoveInstance(this, instance);
  instance->RemoveFromIdMap();
  CInstanceList& list = (instance->m_instFlags & INSTANCE_DEACTIVATED) ? m_Deactive : m_Active;
  if (g_GCActive) {
    instance->DetachFromRoom();
    if (unroot) GC_RemoveFromRoot(instance);
    if (checkMembership && !list.Contains(instance)) return;
    list.Remove(instance);
    return;
  }
  if (checkMembership && !list.Contains(instance)) return;
  list.Remove(instance);
  delete instance;
}

void CRoom::DetachInstance(CInstance* instance, bool takeOffLayer) {
  if (!instance) return;
  // Not CRoom::RemoveInstance: without the collector that deletes the
  // instance, and a detached instance goes on to another room.
  CObject* object = instance->m_pObject;
  if (takeOffLayer) Layer_RemoveInstance(this, instance);
  instance->RemoveFromIdMap();
  Run_RemoveFromPendingLists(instance);
  CollisionTree_RemoveInstance(instance);
  if (object) Object_RemoveInstance(object, instance);
  if (!m_Active.Remove(instance)) m_Deactive.Remove(instance);
  instance->m_pObject = object;
}

void CRoom::UnlinkInstance(CInstance* instance) {
  if (!m_Active.Remove(instance)) m_Deactive.Remove(instance);
}

// Empties one instance list: each instance leaves its layer and the id map
// and is left to the collector (or deleted without it).
void CRoom::ClearInstances(CInstanceList& list) {
  while (CInstance* i = list.m_pFirst) {
    Layer_RemoveInstance(this, i);
    i->RemoveFromIdMap();
    list.Remove(i);
    if (g_GCActive) {
      i->DetachFromRoom();
      GC_RemoveFromRoot(i);
    } else {
      delete i;
    }
  }
  list = CInstanceList{};
}

void CRoom::ClearActiveInstances() { ClearInstances(m_Active); }
void CRoom::ClearDeactivatedInstances() { ClearInstances(m_Deactive); }

void CRoom::RemoveManagedInstances() {
  for (CInstance* i = m_Active.m_pFirst; i;) {
    CInstance* next = i->m_pNext;
    if (i->m_instFlags & INSTANCE_MANAGED) {
      i->m_instFlags &= ~INSTANCE_PERSISTENT;
      if (i->m_instFlags & INSTANCE_PENDING_DESTROY) {
        i->m_instFlags &= ~INSTANCE_PENDING_DESTROY;
        --g_PendingDestroyCount;
      }
      if (i->m_instFlags & INSTANCE_DESTROYED) --g_DestroyedCount;
      Layer_RemoveInstance(this, i);
      i->RemoveFromIdMap();
      m_Active.Remove(i);
      if (g_GCActive) {
        i->DetachFromRoom();
        GC_RemoveFromRoot(i);
      } else {
        delete i;
      }
    }
    i = next;
  }
}

void CRoom::CleanUpPersistent() {
  for (CInstance* i = m_Active.m_pFirst; i;) {
    CInstance* next = i->m_pNext;
    if (i->m_instFlags & INSTANCE_PERSISTENT) PerformInstanceEvent(i, i, EVENT_CLEANUP, 0);
    i = next;
  }
}

void CRoom::Suspend() {
  for (CInstance* i = m_Active.m_pFirst; i; i = i->m_pNext) {
    if (i->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT | INSTANCE_PENDING_DESTROY)) {
      continue;
    }
    if (i->m_pObject) Object_RemoveInstance(i->m_pObject, i);
    i->RemoveFromIdMap();
  }
  Layer_ShutdownRoomElements(this);
  CollisionTree_Reset();
}

void CRoom::Resume() {
  for (CInstance* i = m_Active.m_pFirst; i; i = i->m_pNext) {
    if (i->m_pObject) Object_AddInstance(i->m_pObject, i);
    i->ResetPhysicsBody(this);
    i->AddToIdMap();
    i->m_instFlags &= ~INSTANCE_IN_COLLISION_TREE;
    CollisionTree_AddInstance(i);
  }
  for (CInstance* i = m_Deactive.m_pFirst; i; i = i->m_pNext) {
    i->ResetPhysicsBody(this);
    i->m_instFlags &= ~INSTANCE_IN_COLLISION_TREE;
  }
  CollisionTree_Rebuild(true);
}

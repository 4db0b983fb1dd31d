// Rooms. One class, CRoom, holds both kinds of room: the room definitions read
// from the "ROOM" chunk (the room table, Room_Main) and the live rooms that
// are actually played, copied from a definition at room start (g_RoomCopies).
//
// A live room owns the instances on its two lists (active and deactivated),
// linked through the instances' own next and previous fields. Definitions
// hold placed-instance entries instead, which become instances when a live
// room is built from them.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Room/Room_Layer.h"

class CCode;
class CInstance;
struct SaveReader;
struct SavedLoad;
struct SaveWriter;
class CPhysicsWorld;
struct GameChunk;
struct GameFileError;
class GameImage;

// A room's instance list, linked through the instances' own next and previous
// fields (CInstance::m_pNext, m_pPrev).
struct CInstanceList {
  CInstance* m_pFirst = nullptr;
  CInstance* m_pLast = nullptr;
  int32_t m_count = 0;
  int32_t m_kind = 1;

  // Appends at the tail; the instance must not be on a list.
  void Append(CInstance* instance);
  // Links at the head.
  void Prepend(CInstance* instance);
  // Unlinks the instance when it is on this list; false otherwise.
  bool Remove(CInstance* instance);
  // Unlinks an instance the caller knows to be on this list.
  void Unlink(CInstance* instance);
  // Whether the instance is linked on this list (answered from the instance).
  bool Contains(const CInstance* instance) const;
};

constexpr int32_t kRoomBackgroundCount = 8;
constexpr int32_t kRoomViews = 8;

// One legacy background of a room.
struct RoomBackground {
  bool visible = false;
  bool foreground = false;
  int32_t index = -1;
  float x = 0, y = 0;
  bool htiled = true, vtiled = true;
  float hspeed = 0, vspeed = 0;
  float xscale = 1, yscale = 1;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1;
};

// One view of a room; the camera that shows it is held by id.
struct RoomView {
  bool visible = false;
  float xview = 0, yview = 0, wview = 640, hview = 480;
  int32_t xport = 0, yport = 0, wport = 640, hport = 480;
  float angle = 0;
  int32_t hborder = 32, vborder = 32;
  int32_t hspeed = -1, vspeed = -1;
  int32_t object = -1;
  int32_t surfaceId = -1;  // kept by CRoom::Clear
  int32_t cameraID = -1;
};

// One item of a room's legacy tile array.
struct RoomTile {
  float x = 0, y = 0;
  int32_t backgroundIndex = -1;
  int32_t left = 0, top = 0, width = 0, height = 0;
  float depth = 0;
  int32_t id = 0;
  float xscale = 1, yscale = 1;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1;
  bool visible = true;
};

// A placed instance (48 bytes in the data file). After loading, the two code
// fields are numbers in the code table (Code_Get), not code entries.
struct RoomInstanceEntry {
  int32_t x = 0, y = 0;
  int32_t object_index = -1;
  int32_t id = 0;
  int32_t creation_code = -1;
  float xscale = 1, yscale = 1;
  float image_speed = 1;
  int32_t image_index = 0;
  uint32_t colour = 0xFFFFFFFF;
  float angle = 0;
  int32_t pre_creation_code = -1;
};
constexpr uint32_t kRoomInstanceEntrySize = 48;

// A legacy tile entry (48 bytes in the data file).
struct RoomTileEntry {
  int32_t x = 0, y = 0;
  int32_t backgroundIndex = -1;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t depth = 0;
  int32_t id = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
};
constexpr uint32_t kRoomTileEntrySize = 48;

// Layer types of the data file.
constexpr int32_t kLayerType_Background = 1;
constexpr int32_t kLayerType_Instances = 2;
constexpr int32_t kLayerType_Assets = 3;
constexpr int32_t kLayerType_Tilemap = 4;
constexpr int32_t kLayerType_Effect = 6;

class CRoom {
 public:
  CRoom();
  ~CRoom();
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  // Back to the defaults of an empty room (instances, layers and tiles gone).
  void Clear();
  // Fills a cleared room from one room entry of the chunk; false (with the
  // reason and the byte offset) for an entry that does not fit in the file.
  bool LoadFromChunk(const GameImage& image, uint64_t entryOffset, int32_t index, int dataVersion,
                     GameFileError* error);
  // Makes this room a copy of `source`: settings, backgrounds, views, layers
  // and entries; with `createInstances` also the instances of the source's
  // placed-instance list, registered with this room (no events run).
  void CopyFrom(const CRoom* source, bool clear, bool createInstances);

  // Room start for a newly built room: Pre Create, pre-creation code, Create
  // and creation code for each created id, in room order.
  void RunInstanceCreation();
  // The room's creation code (with a fresh struct as self and other).
  void RunCreationCode();

  // Per-frame work.
  void RemoveDestroyedInstances(bool roomEnd);
  void ApplyActivation();
  void ScrollBackgrounds();

  // Taking instances out of the room.
  void RemoveInstance(CInstance* instance, bool unroot, bool takeOffLayer, bool checkMembership);
  void DetachInstance(CInstance* instance, bool takeOffLayer);
  void UnlinkInstance(CInstance* instance);
  void ClearActiveInstances();
  // Takes every managed instance out of the room (a rollback load puts the
  // saved ones back): persistence dropped, off its layer and the id table.
  void RemoveManagedInstances();
  void ClearDeactivatedInstances();
  void CleanUpPersistent();

  // A persistent room left behind, and entered again.
  void Suspend();
  void Resume();

  // Adding an instance at run time: the common registration (physics body,
  // collector root, active list, id map, layer, collision tree). The cached
  // active list no longer holds every active instance, so it is marked stale.
  // The instance goes on `layer` when one is given, else on the layer of its
  // layer id or the auto-created layer of its depth.
  void RegisterInstance(CInstance* instance, bool withPhysicsBody, CLayer* layer = nullptr);
  // A new instance with the next id at the object's own depth, registered; no
  // event runs (the rollback session re-creates its instances with it).
  CInstance* CreateInstance(float x, float y, int32_t objectIndex);

  // Saved games (Room_GameState.cpp). SaveState writes the room record;
  // false, after the run-time error, for a room with physics (the save is
  // abandoned). LoadState reads a record into a fresh room that is not in
  // play: its instances go on its lists only, its elements stay
  // uninitialised; false when the reader refused the record. `load` carries
  // the checks across the save (cameras, instance ids, names).
  bool SaveState(SaveWriter& out);
  bool LoadState(SaveReader& in, SavedLoad* load);

  // Fields.
  int32_t m_lastTile = -1;
  CRoom* m_pSelf = nullptr;
  char* m_pCaption = nullptr;
  int32_t m_speed = 30;
  int32_t m_width = 640;
  int32_t m_height = 480;
  bool m_persistent = false;
  uint32_t m_colour = 0xC0C0C0;
  bool m_showColour = true;
  RoomBackground* m_pBackgrounds[kRoomBackgroundCount] = {};
  bool m_enableViews = false;
  bool m_clearViewportBackground = false;
  bool m_clearDisplayBuffer = false;
  RoomView* m_pViews[kRoomViews] = {};
  char* m_pCreationText = nullptr;
  CCode* m_pCreationCode = nullptr;  // shared, never freed by the room
  bool m_physicsWorld = false;
  int32_t m_physicsGravityX = 0;
  int32_t m_physicsGravityY = 0;
  float m_physicsPixToMeters = 0;
  CInstanceList m_Active;    // the room's active instances
  CInstanceList m_Deactive;  // its deactivated instances
  std::vector<int32_t> m_createdIds;
  CPhysicsWorld* m_pPhysicsWorld = nullptr;
  std::vector<RoomTile> m_tiles;
  std::vector<RoomTileEntry> m_tileEntries;
  bool m_hasTileEntries = false;
  std::vector<RoomInstanceEntry> m_instanceEntries;
  bool m_hasInstanceEntries = false;
  bool m_hasDefinition = false;  // read from the data file or made at run time
  std::string m_name;
  std::vector<int32_t> m_sequenceIds;
  // A room read from a save and dropped before it was played: its teardown
  // runs no event and leaves the collision structures of the game alone.
  bool m_quietTeardown = false;

  // Layers and elements (Room_Layer.h).
  LayerLinkedList<CLayer> m_Layers;  // ascending depth
  RoomIdMap<CLayer> m_LayerLookup;
  RoomIdMap<CLayerElement> m_ElementLookup;
  CLayerElement* m_pLastElementLookedUp = nullptr;
  RoomIdMap<CLayerInstanceElement> m_InstanceElementLookup;
  std::vector<int32_t> m_SeqElements;      // ids of the initialised sequence elements
  std::vector<int32_t> m_EffectLayerIDs;   // layers whose effect is an effect instance
  // Sequence element ids: appended; removal moves the last id into the hole.
  void AddSequenceElement(int32_t elementId);
  void RemoveSequenceElement(int32_t elementId);
  // Effect layers: an id is entered once; removal as above.
  void AddEffectLayer(int32_t layerId);
  void RemoveEffectLayer(int32_t layerId);
  // Layer offsets by their speeds and element animation, once per frame.
  void UpdateLayers();

  // room_instance_add: a new placed-instance entry without code; its id.
  int32_t AddInstanceEntry(float x, float y, int32_t objectIndex);
  // room_instance_clear.
  void ClearInstanceEntries();

 private:
  void ClearInstances(CInstanceList& list);
};

// ---------------------------------------------------------------------------
// Live rooms: one slot per room index, null when the room has none. A slot
// holds its live room while the room is current, or while it is persistent
// and has been visited.
extern std::vector<CRoom*> g_RoomCopies;
// The live room in a slot; null when empty or outside the array.
CRoom* Room_GetLive(int32_t index);
// Grows the array to hold `index`.
void Room_EnsureLiveSlot(int32_t index);
// Tears down and frees every live room and empties the array.
void Room_FreeLiveRooms();

// The room's physics world, null when the room has none.
CPhysicsWorld* Room_GetPhysicsWorld(CRoom* room);

// Instances flagged destroyed since the last removal pass, and instances with
// a pending (rollback) destroy; RemoveDestroyedInstances counts both down.
extern int32_t g_DestroyedCount;
extern int32_t g_PendingDestroyCount;

// When the instance's object is no collision target itself but an ancestor
// is, the object becomes one.
void Room_InheritCollisionTarget(CInstance* instance);

// Instances made at run time (instance_create_depth, instance_create_layer,
// instance_copy). The two creators give the instance the next id
// (g_LastInstanceID + 1, stored back), register it with the room and return
// it; no event runs. A managed instance made while the rollback session locks
// managed objects is reported and made all the same.
CInstance* Room_CreateInstanceAtDepth(CRoom* room, float x, float y, int32_t depth, int32_t objectIndex);
// Takes the layer's depth and goes on the layer; null when the layer is null.
CInstance* Room_CreateInstanceOnLayer(CRoom* room, float x, float y, CLayer* layer, int32_t objectIndex);
// Registers a copy made by instance_copy (it keeps the copied layer id or depth).
void Room_AddCopiedInstance(CRoom* room, CInstance* instance);

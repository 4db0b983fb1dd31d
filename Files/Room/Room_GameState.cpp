// Saved games (see Room_GameState.h).
//
// Sections:
//   [run header]       GameState_WriteHeader / ReadHeader / ApplyHeader
//   [room records]     CRoom::SaveState / LoadState
//   [saving]           GameState_WriteAll, GameState_Save, GameState_SaveToBuffer
//   [staged loading]   the staging records, GameState_LoadFromBuffer
//   [queue]            GameState_QueueLoad, GameState_QueueLoadBuffer, GameState_ApplyQueuedLoad
#include "Room/Room_GameState.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_ErrorReport.h"
#include "Base/Base_SaveArea.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/Buffer_ValueBinary.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_Main.h"
#include "Graphics/Graphics_Render.h"
#include "Graphics/Graphics_Camera.h"
#include "IO/IO_VirtualKey.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Variable/Variable_BuiltIn.h"

// ---------------------------------------------------------------------------
// [run header]

GameStateHeader::~GameStateHeader() {
  MemoryManager_Free(captionScore);
  MemoryManager_Free(captionLives);
  MemoryManager_Free(captionHealth);
}

namespace {

const char* SavedCaptionText(int32_t which) {
  RefString* record = Variable_BuiltIn_GetCaption(which);
  return record && record->Text() ? record->Text() : "";
}

int32_t SavedSaturatedInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void GameState_WriteHeader(IBuffer* buffer) {
  SaveWriter w(buffer);
  w.S32(kGameState_Version);
  w.S32(g_RunState.gameId);
  w.S32(Run_RoomIndex);
  w.S32(Run_PendingRoom);
  w.S32(transition_kind);
  w.S32(SavedSaturatedInt(g_RunState.score));
  w.Flag(g_RunState.showScore);
  w.Flag(g_RunState.showScoreSet);
  w.Text(SavedCaptionText(0));
  w.S32(SavedSaturatedInt(g_RunState.lives));
  w.Flag(g_RunState.showLives);
  w.Text(SavedCaptionText(1));
  w.F64(g_RunState.health);
  w.Flag(g_RunState.showHealth);
  w.Text(SavedCaptionText(2));
  w.S32(g_RunState.cursorSprite);
  w.S32(static_cast<int32_t>(g_RunState.frameCounter));
  w.Flag(g_RunState.drawEnabled);
}

bool GameState_ReadHeader(SaveReader& r, GameStateHeader* out) {
  if (r.S32("version") != kGameState_Version && r.ok) return r.Refuse("version", "is not 852");
  out->gameId = r.S32("game_id");
  out->room = r.S32("room");  // checked against the saved rooms
  out->pendingRoom = r.S32("pending room change");
  // No request, a game end or restart asked for in the step of the save, or
  // a room of the game. A load request names a file the save does not hold,
  // and an error's end is no state to load into.
  const int32_t pending = out->pendingRoom;
  if (r.ok && pending != kNewRoom_None && pending != kNewRoom_EndGame && pending != kNewRoom_Restart &&
      !Room_Exists(pending)) {
    r.Refuse("pending room change", ("names no room of the game (" + std::to_string(pending) + ")").c_str());
  }
  out->transitionKind = r.S32("transition_kind");
  out->score = r.S32("score");
  out->showScore = r.Flag("show_score");
  out->showScoreSet = r.Flag("show_score set flag");
  out->captionScore = r.Text("caption_score");
  out->lives = r.S32("lives");
  out->showLives = r.Flag("show_lives");
  out->captionLives = r.Text("caption_lives");
  out->health = r.F64("health");
  out->showHealth = r.Flag("show_health");
  out->captionHealth = r.Text("caption_health");
  out->cursorSprite = r.S32("cursor_sprite");
  out->frameCount = r.S32("frame count");
  out->drawEnabled = r.Flag("draw events flag");
  return r.ok;
}

void GameState_ApplyHeader(const GameStateHeader& h) {
  g_RunState.gameId = h.gameId;
  Run_RoomIndex = h.room;
  Run_PendingRoom = h.pendingRoom;
  transition_kind = h.transitionKind;
  g_RunState.score = h.score;
  g_RunState.showScore = h.showScore;
  g_RunState.showScoreSet = h.showScoreSet;
  Variable_BuiltIn_SetCaption(0, h.captionScore ? h.captionScore : "");
  g_RunState.lives = h.lives;
  g_RunState.showLives = h.showLives;
  Variable_BuiltIn_SetCaption(1, h.captionLives ? h.captionLives : "");
  g_RunState.health = h.health;
  g_RunState.showHealth = h.showHealth;
  Variable_BuiltIn_SetCaption(2, h.captionHealth ? h.captionHealth : "");
  g_RunState.cursorSprite = h.cursorSprite;
  g_RunState.frameCounter = h.frameCount;
  g_RunState.drawEnabled = h.drawEnabled;
}

// ---------------------------------------------------------------------------
// [room records]

namespace {

void SavedFreeText(char*& text) {
  MemoryManager_Free(text);
  text = nullptr;
}

void SavedWriteInstanceList(SaveWriter& w, const CInstanceList& list) {
  int32_t count = 0;
  for (CInstance* i = list.m_pFirst; i; i = i->m_pNext) ++count;
  w.S32(count);
  for (CInstance* i = list.m_pFirst; i; i = i->m_pNext) i->SaveState(w);
}

// Reads `count` instance records onto a list of a staged room. An instance
// whose record says it was on its way out (destroyed in the step the game
// was saved in) is read and dropped; one whose deactivation or activation was
// pending goes on the list its flags name.
void SavedReadInstanceList(SaveReader& r, CRoom* room, bool deactivatedList, SavedLoad* load) {
  const int32_t count =
      r.Count(deactivatedList ? "deactivated instance count" : "instance count", kGameState_InstanceLeastBytes);
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* instance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
    const bool read = instance->LoadState(r, false, load);
    // Setting the object marked it for the collision update; a staged
    // instance stays out of the collision structures until it is in play.
    instance->LeaveCollisionTree();
    if (!read || (instance->m_instFlags & INSTANCE_LEAVING)) {
      delete instance;
      continue;
    }
    if (instance->m_instFlags & INSTANCE_DEACTIVATED) {
      instance->m_instFlags |= INSTANCE_ON_DEACTIVATED_LIST;
      room->m_Deactive.Append(instance);
    } else {
      instance->m_instFlags &= ~INSTANCE_ON_DEACTIVATED_LIST;
      room->m_Active.Append(instance);
    }
  }
}

}  // namespace

bool CRoom::SaveState(SaveWriter& w) {
  if (m_pPhysicsWorld || m_physicsWorld) {
    Runtime_Error("ERROR: game_save unavailable for rooms using physics");
    return false;
  }
  w.Text(m_pCaption);
  w.S32(m_width);
  w.S32(m_height);
  w.S32(m_speed);
  w.Flag(m_persistent);
  w.U32(m_colour);
  w.Flag(m_showColour);
  w.Text(m_pCreationText);
  for (const RoomBackground* b : m_pBackgrounds) {
    w.Flag(b->visible);
    w.Flag(b->foreground);
    w.S32(b->index);
    w.F32(b->x);
    w.F32(b->y);
    w.Flag(b->htiled);
    w.Flag(b->vtiled);
    w.F32(b->hspeed);
    w.F32(b->vspeed);
    w.F32(b->xscale);
    w.F32(b->yscale);
    w.S32(static_cast<int32_t>(b->blend));
    w.F32(b->alpha);
  }
  w.Flag(m_enableViews);
  for (const RoomView* v : m_pViews) {
    w.Flag(v->visible);
    w.WholeFloat(v->xview);
    w.WholeFloat(v->yview);
    w.WholeFloat(v->wview);
    w.WholeFloat(v->hview);
    w.S32(v->xport);
    w.S32(v->yport);
    w.S32(v->wport);
    w.S32(v->hport);
    w.F32(v->angle);
    w.S32(v->hborder);
    w.S32(v->vborder);
    w.S32(v->hspeed);
    w.S32(v->vspeed);
    w.S32(v->object);
    w.S32(v->surfaceId);
    w.S32(v->cameraID);
  }
  w.S32(static_cast<int32_t>(m_tiles.size()));
  for (const RoomTile& t : m_tiles) {
    w.F32(t.x);
    w.F32(t.y);
    w.S32(t.backgroundIndex);
    w.S32(t.left);
    w.S32(t.top);
    w.S32(t.width);
    w.S32(t.height);
    w.F32(t.depth);
    w.S32(t.id);
    w.F32(t.xscale);
    w.F32(t.yscale);
    w.S32(static_cast<int32_t>(t.blend));
    w.F32(t.alpha);
    w.Flag(t.visible);
  }
  w.S32(m_Layers.count);
  for (CLayer* layer = m_Layers.first; layer; layer = layer->next) layer->SaveState(w);
  SavedWriteInstanceList(w, m_Active);
  SavedWriteInstanceList(w, m_Deactive);
  return true;
}

bool CRoom::LoadState(SaveReader& r, SavedLoad* load) {
  SavedFreeText(m_pCaption);
  m_pCaption = r.OptionalText("room caption");
  m_width = r.S32("room width");
  m_height = r.S32("room height");
  m_speed = r.S32("room speed");
  m_persistent = r.Flag("room persistent");
  m_colour = r.U32("room colour");
  m_showColour = r.Flag("room show colour");
  SavedFreeText(m_pCreationText);
  m_pCreationText = r.OptionalText("room creation text");
  for (RoomBackground* b : m_pBackgrounds) {
    b->visible = r.Flag("room background visible");
    b->foreground = r.Flag("room background foreground");
    b->index = r.S32("room background index");
    b->x = r.F32("room background x");
    b->y = r.F32("room background y");
    b->htiled = r.Flag("room background htiled");
    b->vtiled = r.Flag("room background vtiled");
    b->hspeed = r.F32("room background hspeed");
    b->vspeed = r.F32("room background vspeed");
    b->xscale = r.F32("room background xscale");
    b->yscale = r.F32("room background yscale");
    b->blend = static_cast<uint32_t>(r.S32("room background blend"));
    b->alpha = r.F32("room background alpha");
  }
  m_enableViews = r.Flag("room views enabled");
  for (RoomView* v : m_pViews) {
    v->visible = r.Flag("view visible");
    v->xview = static_cast<float>(r.S32("view x"));
    v->yview = static_cast<float>(r.S32("view y"));
    v->wview = static_cast<float>(r.S32("view width"));
    v->hview = static_cast<float>(r.S32("view height"));
    v->xport = r.S32("view port x");
    v->yport = r.S32("view port y");
    v->wport = r.S32("view port width");
    v->hport = r.S32("view port height");
    v->angle = r.F32("view angle");
    v->hborder = r.S32("view hborder");
    v->vborder = r.S32("view vborder");
    v->hspeed = r.S32("view hspeed");
    v->vspeed = r.S32("view vspeed");
    v->object = r.S32("view object");
    v->surfaceId = r.S32("view surface");
    v->cameraID = r.S32("view camera");
    // A view's camera is one of the saved ones (the save replaces them all).
    const int32_t camera = v->cameraID;
    if (r.ok && camera != -1 && load &&
        (camera < 0 || camera >= static_cast<int32_t>(load->cameras.size()) ||
         !load->cameras[static_cast<size_t>(camera)])) {
      r.Refuse("view camera", "names no saved camera");
    }
  }
  const int32_t tiles = r.Count("room legacy tile count", kGameState_LegacyTileLeastBytes);
  if (!r.ok) return false;
  m_tiles.clear();
  m_tiles.reserve(static_cast<size_t>(tiles));
  for (int32_t k = 0; k < tiles && r.ok; ++k) {
    RoomTile t;
    t.x = r.F32("legacy tile x");
    t.y = r.F32("legacy tile y");
    t.backgroundIndex = r.S32("legacy tile background");
    t.left = r.S32("legacy tile left");
    t.top = r.S32("legacy tile top");
    t.width = r.S32("legacy tile width");
    t.height = r.S32("legacy tile height");
    t.depth = r.F32("legacy tile depth");
    t.id = r.S32("legacy tile id");
    t.xscale = r.F32("legacy tile xscale");
    t.yscale = r.F32("legacy tile yscale");
    t.blend = static_cast<uint32_t>(r.S32("legacy tile blend"));
    t.alpha = r.F32("legacy tile alpha");
    t.visible = r.Flag("legacy tile visible");
    m_tiles.push_back(t);
    m_lastTile = k;
  }
  const int32_t layers = r.Count("room layer count", kGameState_LayerLeastBytes);
  for (int32_t k = 0; k < layers && r.ok; ++k) Layer_LoadState(this, r);
  SavedReadInstanceList(r, this, false, load);
  SavedReadInstanceList(r, this, true, load);
  return r.ok;
}

// ---------------------------------------------------------------------------
// [saving]

bool GameState_WriteAll(IBuffer* buffer) {
  if (!buffer) return false;
  const int32_t start = buffer->GetPosition();
  GameState_WriteHeader(buffer);
  bool ok = Variable_Global_Save(buffer);
  g_CameraManager.WriteSaved(buffer);
  SaveWriter w(buffer);
  const auto slots = static_cast<int32_t>(g_RoomCopies.size());
  w.S32(slots);
  w.S32(g_LastInstanceID);
  w.S32(g_LastTileID);
  for (int32_t i = 0; i < slots; ++i) {
    CRoom* room = g_RoomCopies[static_cast<size_t>(i)];
    w.Flag(room != nullptr);
    if (room && !room->SaveState(w)) {
      // A room that cannot be saved abandons the whole save.
      buffer->Seek(eBufferSeek_Start, start);
      return false;
    }
  }
  ok = VirtualKey_Save(buffer) && ok;
  return ok && w.ok;
}

bool GameState_Save(const char* name) {
  const int32_t index = BufferManager_CreateBuffer(kGameState_BufferSize, eBuffer_Grow, 1);
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) {
    g_pDebugConsole->Output("game_save: no buffer could be made\n");
    return false;
  }
  const bool written = GameState_WriteAll(buffer);
  bool ok = false;
  if (written) {
    if (!g_QuietMode) Debug_AddMessage(2, "%s", "Save game");
    ok = LoadSave_WriteSaveFile(name, buffer->GetData(), buffer->GetUsedSize());
    if (!ok) g_pDebugConsole->Output("game_save: could not write %s\n", name ? name : "");
  } else {
    g_pDebugConsole->Output("game_save: the game was not saved\n");
  }
  BufferManager_Delete(index);
  return ok;
}

bool GameState_SaveToBuffer(int32_t index) {
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) return false;
  if (!GameState_WriteAll(buffer)) return false;
  if (!g_QuietMode) Debug_AddMessage(2, "%s", "Save game");
  return true;
}

// ---------------------------------------------------------------------------
// [staged loading]

namespace {

// Rooms read from a save and not yet in play: their instances are on no
// object list, in no id map and not rooted. Freeing one deletes its
// instances outright and tears the room down without events.
void SavedFreeStagedRoom(CRoom* room) {
  if (!room) return;
  for (CInstanceList* list : {&room->m_Active, &room->m_Deactive}) {
    while (CInstance* i = list->m_pFirst) {
      list->Unlink(i);
      delete i;
    }
    *list = CInstanceList{};
  }
  room->m_quietTeardown = true;
  delete room;
}

struct SavedStagedRooms {
  std::vector<CRoom*> rooms;
  int32_t lastInstanceId = 0;
  int32_t lastTileId = 0;
  SavedStagedRooms() = default;
  SavedStagedRooms(const SavedStagedRooms&) = delete;
  SavedStagedRooms& operator=(const SavedStagedRooms&) = delete;
  ~SavedStagedRooms() {
    for (CRoom* room : rooms) SavedFreeStagedRoom(room);
  }
};

bool SavedReadRooms(SaveReader& r, int32_t currentRoom, SavedLoad* load, SavedStagedRooms* out) {
  // A slot for each room of the game at most, each at least its flag.
  const int32_t slots = r.Count("live room count", 4);
  if (r.ok && slots > Room_Count()) r.Refuse("live room count", "is more than the game's rooms");
  out->lastInstanceId = r.S32("last instance id");
  const int32_t lastInstanceAt = r.LastOffset();
  out->lastTileId = r.S32("last tile id");
  if (!r.ok) return false;
  out->rooms.assign(static_cast<size_t>(slots), nullptr);
  for (int32_t i = 0; i < slots && r.ok; ++i) {
    if (!r.Flag("live room flag")) continue;
    if (r.ok && !Room_Exists(i)) r.Refuse("live room flag", "holds a room the game does not have");
    if (!r.ok) break;
    auto* room = new CRoom();
    out->rooms[static_cast<size_t>(i)] = room;
    // The save holds no name: the live room has its definition's.
    room->m_name = Room_GetName(i);
    room->LoadState(r, load);
  }
  if (!r.ok) return false;
  if (currentRoom < 0 || currentRoom >= slots || !out->rooms[static_cast<size_t>(currentRoom)]) {
    return r.RefuseAt(4 * 2, "room", "has no live room in the save");
  }
  // New instances take the ids after the last: it must lie past every saved
  // instance and every instance the rooms place, and leave an id to take.
  const int64_t last = out->lastInstanceId;
  if (last < load->highestInstanceId || last < Room_HighestPlacedInstanceID() || last >= INT32_MAX) {
    return r.RefuseAt(lastInstanceAt, "last instance id",
                      ("is out of range (" + std::to_string(last) + ": instances up to " +
                       std::to_string(std::max(load->highestInstanceId, Room_HighestPlacedInstanceID())) + ")")
                          .c_str());
  }
  return true;
}

// Takes every instance of the running game out: each room's lists, the
// object lists and the id map. With the collector on the instances are
// unrooted and left to it, as room teardown does; without it they are
// deleted.
void SavedDropRunningInstances() {
  if (Run_Room) {
    Run_Room->ClearActiveInstances();
    Run_Room->ClearDeactivatedInstances();
  }
  for (CRoom* room : g_RoomCopies) {
    if (!room || room == Run_Room) continue;
    room->ClearActiveInstances();
    room->ClearDeactivatedInstances();
  }
  Object_ClearAllInstanceLists();
  if (!Instance_IdMap.IsInitialised()) return;
  for (int32_t b = Instance_IdMap.m_mask; b >= 0; --b) {
    while (auto* n = Instance_IdMap.m_pBuckets[b].m_pHead) {
      CInstance* instance = n->m_pValue;
      Instance_IdMap.Remove(n->m_key, instance);
      instance->m_inIdMap = false;
      if (g_GCActive) {
        instance->DetachFromRoom();
        GC_RemoveFromRoot(instance);
      } else {
        delete instance;
      }
    }
  }
}

// The staged rooms become the live rooms; the current one is registered.
void SavedApplyRooms(SavedStagedRooms* staged) {
  SavedDropRunningInstances();
  g_LastInstanceID = staged->lastInstanceId;
  g_LastTileID = staged->lastTileId;
  for (CRoom*& room : g_RoomCopies) {
    if (!room) continue;
    // The cameras were replaced by the saved ones: the old room must not
    // reach them.
    for (RoomView* v : room->m_pViews) v->cameraID = -1;
    if (room == Run_Room) Run_Room = nullptr;
    delete room;
    room = nullptr;
  }
  g_RoomCopies = staged->rooms;
  staged->rooms.clear();

  Run_Room = Room_GetLive(Run_RoomIndex);
  for (CRoom* room : g_RoomCopies) {
    if (!room) continue;
    const bool current = room == Run_Room;
    for (CInstanceList* list : {&room->m_Active, &room->m_Deactive}) {
      for (CInstance* i = list->m_pFirst; i; i = i->m_pNext) {
        if (g_GCActive) GC_AddToRoot(i);
        if (!current) {
          // A room left while it stays live keeps its deactivated instances
          // in the id map (only its active ones go, and come back when the
          // room is entered again): so do the loaded ones.
          if (list == &room->m_Deactive && !i->m_inIdMap) i->AddToIdMap();
          continue;
        }
        if (i->m_pObject && !(i->m_instFlags & INSTANCE_DEACTIVATED)) Object_AddInstance(i->m_pObject, i);
        if (!i->m_inIdMap || i->id < 0) i->AddToIdMap();
        Layer_PlaceInstance(room, i);
        if (list == &room->m_Active) {
          Room_InheritCollisionTarget(i);
          CollisionTree_AddInstance(i);
        }
      }
    }
    for (CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
      // Layers made later must not take a loaded layer's id.
      if (layer->id > g_LastLayerID) g_LastLayerID = layer->id;
      if (layer->HasBeginScript() || layer->HasEndScript()) Layer_EnsureScriptInstance();
      if (!current) continue;
      for (CLayerElement* e = layer->elements.first; e; e = e->next) Layer_InitElement(room, layer, e);
    }
  }
  g_ActiveListStale = true;
  g_DeactivatedListStale = true;
  // The saved cameras replaced the ones the quick list named.
  g_CameraManager.RebuildQuickCameras();
  GR_UpdateScreenSizeForRoom();
  CollisionTree_Rebuild(true);
}

}  // namespace

bool GameState_LoadFromBuffer(IBuffer* buffer) {
  if (!buffer) return false;
  // A run-time error the load raises (another global count) names the load,
  // not the event that called game_load.
  ScopedErrorActivity loading("the load of a saved game");
  const int32_t elementIds = g_NextElementID;
  SaveReader r(buffer);
  GameStateHeader header;
  SavedGlobals globals;
  std::vector<CameraSavedRecord> cameras;
  SavedLoad load;
  SavedStagedRooms rooms;
  VirtualKey keys[kVirtualKey_Count];
  // Each part only when the one before read cleanly. The globals' reader
  // raises the run-time error for another global count; the staging records
  // free themselves on the way out.
  if (GameState_ReadHeader(r, &header) && Variable_Global_ReadSaved(r, &globals) &&
      CCameraManager::ReadSavedSection(r, &cameras)) {
    load.cameras.assign(cameras.empty() ? 0 : static_cast<size_t>(cameras.back().id) + 1, false);
    for (const CameraSavedRecord& c : cameras) load.cameras[static_cast<size_t>(c.id)] = true;
    if (SavedReadRooms(r, header.room, &load, &rooms)) VirtualKey_ReadSaved(r, keys);
  }
  if (!r.ok) {
    // Staged elements took ids; nothing of them remains.
    g_NextElementID = elementIds;
    g_pDebugConsole->Output("Game load failed: %s\n", r.problem.empty() ? "the save is damaged" : r.problem.c_str());
    return false;
  }

  load.names.Commit();
  GameState_ApplyHeader(header);
  Variable_Global_ApplySaved(&globals);
  g_CameraManager.ApplySaved(cameras);
  SavedApplyRooms(&rooms);
  VirtualKey_ApplySaved(keys);
  return true;
}

// ---------------------------------------------------------------------------
// [queue]

namespace {

IBuffer* s_QueuedLoad = nullptr;       // held by a reference until applied
int32_t s_QueuedLoadBuffer = -1;       // the engine's buffer for a file load
std::string s_PendingLoadName;

void SavedQueueBuffer(IBuffer* buffer, int32_t ownIndex) {
  BufferManager_AddRef(buffer);
  s_QueuedLoad = buffer;
  s_QueuedLoadBuffer = ownIndex;
  if (!g_QuietMode) Debug_AddMessage(2, "%s", "Load game");
}

}  // namespace

void GameState_SetPendingLoadName(const char* name) { s_PendingLoadName = name ? name : ""; }
const char* GameState_GetPendingLoadName() { return s_PendingLoadName.c_str(); }

bool GameState_IsLoadQueued() { return s_QueuedLoad != nullptr; }

void GameState_QueueLoad(const char* name) {
  if (!name) {
    g_pDebugConsole->Output("WARNING: Game load failed, null filename passed\n");
    return;
  }
  char path[1024] = {};
  if (LoadSave_SaveFileExists(name)) {
    LoadSave_ResolveSavePath(path, sizeof path, name);
  } else if (LoadSave_BundleFileExists(name)) {
    LoadSave_ResolveBundlePath(path, sizeof path, name);
  }
  int size = 0;
  void* data = path[0] ? LoadSave_ReadFile(path, &size) : nullptr;
  if (!data) {
    g_pDebugConsole->Output("WARNING: Game load failed, %s not found\n", path);
    return;
  }
  const int32_t index = BufferManager_CreateBuffer(size > 0 ? size : 1, eBuffer_Grow, 1);
  IBuffer* buffer = BufferManager_Get(index);
  if (buffer) {
    std::memcpy(buffer->GetData(), data, static_cast<size_t>(size));
    buffer->m_UsedSize = size;
  }
  MemoryManager_Free(data);
  if (s_QueuedLoad) {
    g_pDebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
    BufferManager_Delete(index);
    return;
  }
  if (!buffer) {
    g_pDebugConsole->Output("WARNING: No buffer available for %d\n", index);
    return;
  }
  SavedQueueBuffer(buffer, index);
}

bool GameState_QueueLoadBuffer(int32_t index) {
  if (s_QueuedLoad) {
    g_pDebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
    return false;
  }
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) {
    g_pDebugConsole->Output("WARNING: No buffer available for %d\n", index);
    return false;
  }
  SavedQueueBuffer(buffer, -1);
  return true;
}

namespace {

// Lets go of the queued buffer: the engine's own is deleted, the caller's
// loses the hold (and is freed when buffer_delete was called meanwhile).
void SavedReleaseQueued(IBuffer* buffer) {
  const int32_t own = s_QueuedLoadBuffer;
  s_QueuedLoadBuffer = -1;
  BufferManager_Release(buffer);
  if (own >= 0) BufferManager_Delete(own);
}

struct SavedQueuedRelease {
  IBuffer* buffer;
  ~SavedQueuedRelease() { SavedReleaseQueued(buffer); }
};

}  // namespace

void GameState_CancelQueuedLoad() {
  IBuffer* buffer = s_QueuedLoad;
  s_QueuedLoad = nullptr;
  if (buffer) SavedReleaseQueued(buffer);
}

bool GameState_ApplyQueuedLoad() {
  IBuffer* buffer = s_QueuedLoad;
  if (!buffer) return false;
  s_QueuedLoad = nullptr;
  SavedQueuedRelease release{buffer};
  if (buffer->GetPosition() != 0) buffer->Seek(eBufferSeek_Start, 0);
  return GameState_LoadFromBuffer(buffer);
}

// ---------------------------------------------------------------------------
// Globals in saved games (the global variables and their name flags).

namespace Room_GameStateGlobals {
namespace {

bool WriteInt32(IBuffer* buffer, int32_t n) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, n);
  return buffer->Write(eBuffer_S32, &v) == eBufferStatus_Done;
}

// The runtime keeps its own properties on the global object under names no
// script can declare ("@@ObjectContainer@@", the collector's root container,
// among them). Their ids can fall among the globals' ids: a save writes them
// as unset and a load leaves them alone, or a load would put a copy where
// the root container was and the collector would free the container, and
// everything it roots, while the runtime still uses it.
bool EngineSlot(int32_t id) {
  const char* name = Variable_GetName(id);
  return name && name[0] == '@' && name[1] == '@';
}

}  // namespace
}  // namespace Room_GameStateGlobals

using Room_GameStateGlobals::EngineSlot;
using Room_GameStateGlobals::WriteInt32;

bool Variable_Global_Save(IBuffer* buffer) {
  if (!buffer) return false;
  const int32_t count = g_VariableGlobalCount > 0 ? g_VariableGlobalCount : 0;
  bool ok = WriteInt32(buffer, count);
  // Each global under the id it lives at (100000 + k), so that a load puts
  // it back where the compiled code reads it.
  for (int32_t k = 0; k < count; ++k) {
    RValue unset;
    unset.flags = 0;
    RValue_InitUnset(&unset);
    const RValue* slot = g_GlobalObject && !EngineSlot(kVariableIdBase + k)
                             ? Variable_FindOwnSlot(g_GlobalObject, kVariableIdBase + k)
                             : nullptr;
    ok = RValue_WriteToBuffer(slot ? slot : &unset, buffer) && ok;
  }
  int32_t flagCount = 0;
  const uint8_t* flags = Variable_Global_GetFlags(&flagCount);
  ok = WriteInt32(buffer, flagCount) && ok;
  for (int32_t i = 0; i < flagCount; ++i) ok = WriteInt32(buffer, flags[i]) && ok;
  return ok;
}

SavedGlobals::~SavedGlobals() {
  for (RValue& v : values) RValue_Free(&v);
}

bool Variable_Global_ReadSaved(SaveReader& r, SavedGlobals* out) {
  if (!out) return false;
  const int32_t count = r.S32("global variable count");
  if (!r.ok) return false;
  const int32_t expected = g_VariableGlobalCount > 0 ? g_VariableGlobalCount : 0;
  if (count != expected) {
    r.Refuse("global variable count", ("is " + std::to_string(count) + ", the game has " +
                                       std::to_string(expected)).c_str());
    Runtime_Error("Save game format has changed");
    return false;
  }
  if (count > 0 && !g_GlobalObject) return r.Refuse("global variable count", "names globals the game has not made");

  // Everything is read into temporaries first: a short or broken buffer
  // leaves the globals and flags as they were.
  out->values.reserve(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    RValue v;
    v.flags = 0;
    // A damaged save is refused, not raised as a script error.
    if (!r.Value("global variable value", &v)) return false;
    out->values.push_back(v);
  }
  const int32_t flagCount = r.Count("global flag count", 4);
  if (!r.ok) return false;
  out->flags.assign(static_cast<size_t>(flagCount), 0);
  IBuffer* buffer = r.buffer;
  // The flags are a game's whole name table (thousands of words): with an
  // alignment of 4 or less they lie back to back and are taken in one pass.
  if (buffer->m_Alignment <= 4 && buffer->m_Type != eBuffer_Wrap && buffer->m_Type != eBuffer_Fast && flagCount > 0) {
    const int32_t a = buffer->m_Alignment > 0 ? buffer->m_Alignment : 1;
    const int64_t at = (int64_t(buffer->GetPosition()) + a - 1) / a * a;
    if (at + int64_t(flagCount) * 4 > buffer->GetSize()) return r.Refuse("global flag count", "runs past the save");
    const uint8_t* words = buffer->GetData() + at;
    for (int32_t i = 0; i < flagCount; ++i) {
      int32_t f;
      std::memcpy(&f, words + size_t(i) * 4, 4);
      out->flags[static_cast<size_t>(i)] = f != 0 ? 1 : 0;
    }
    buffer->Seek(eBufferSeek_Start, static_cast<int32_t>(at + int64_t(flagCount) * 4));
    return true;
  }
  for (int32_t i = 0; i < flagCount && r.ok; ++i) out->flags[static_cast<size_t>(i)] = r.S32("global flag") != 0 ? 1 : 0;
  return r.ok;
}

void Variable_Global_ApplySaved(SavedGlobals* saved) {
  if (!saved) return;
  for (size_t k = 0; k < saved->values.size(); ++k) {
    const int32_t id = kVariableIdBase + static_cast<int32_t>(k);
    if (!EngineSlot(id)) Variable_Global_Set(id, kArrayIndexNone, &saved->values[k]);
  }
  Variable_Global_SetFlags(saved->flags.data(), static_cast<int32_t>(saved->flags.size()));
}

bool Variable_Global_Load(IBuffer* buffer) {
  if (!buffer) return false;
  SaveReader r(buffer);
  SavedGlobals saved;
  if (!Variable_Global_ReadSaved(r, &saved)) return false;
  Variable_Global_ApplySaved(&saved);
  return true;
}

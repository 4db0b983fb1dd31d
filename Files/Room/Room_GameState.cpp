// Saved games (see Room_GameState.h).
//
// Sections:
//   [typed streams]    SaveWriter, SaveReader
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
// [typed streams]

namespace {

RValue SavedNumberValue(double v) {
  RValue r;
  r.flags = 0;
  RValue_InitReal(&r, v);
  return r;
}

// One fixed-size write; a failed one leaves the writer failed.
void SavedWriteNumber(SaveWriter& w, int32_t type, double v) {
  RValue r = SavedNumberValue(v);
  w.ok = w.buffer->Write(type, &r) == eBufferStatus_Done && w.ok;
}

int32_t SavedAlignedPosition(const IBuffer* b) {
  const int32_t a = b->m_Alignment > 0 ? b->m_Alignment : 1;
  return (b->GetPosition() + a - 1) / a * a;
}

}  // namespace

void SaveWriter::S16(int32_t v) { SavedWriteNumber(*this, eBuffer_S16, v); }
void SaveWriter::S32(int32_t v) { SavedWriteNumber(*this, eBuffer_S32, v); }
void SaveWriter::U32(uint32_t v) { SavedWriteNumber(*this, eBuffer_U32, v); }
void SaveWriter::F32(float v) { SavedWriteNumber(*this, eBuffer_F32, v); }
void SaveWriter::F64(double v) { SavedWriteNumber(*this, eBuffer_F64, v); }
void SaveWriter::WholeFloat(float v) {
  int32_t n = 0;
  if (std::isnan(v)) {
    n = 0;
  } else if (v >= 2147483647.0f) {
    n = INT32_MAX;
  } else if (v <= -2147483648.0f) {
    n = INT32_MIN;
  } else {
    n = static_cast<int32_t>(v);
  }
  S32(n);
}
void SaveWriter::Text(const char* text) { ok = buffer->WriteString(text) == eBufferStatus_Done && ok; }

void SaveReader::Fail(const char* why) {
  if (ok || !problem) problem = why;
  ok = false;
}

int64_t SaveReader::Left() const { return int64_t(buffer->GetSize()) - SavedAlignedPosition(buffer); }

namespace {

// One fixed-size read; 0 after a fault or past the end.
double SavedReadNumber(SaveReader& r, int32_t type) {
  if (!r.ok) return 0;
  const int32_t size = Buffer_SizeOfType(type);
  if (r.Left() < size) {
    r.Fail("the saved game ends early");
    return 0;
  }
  RValue v = SavedNumberValue(0);
  if (r.buffer->Read(type, &v) != eBufferStatus_Done) {
    r.Fail("the saved game ends early");
    return 0;
  }
  // Integer types come back as int32 or int64 values.
  return RValue_ToReal(&v);
}

}  // namespace

int32_t SaveReader::S16() { return static_cast<int32_t>(SavedReadNumber(*this, eBuffer_S16)); }
int32_t SaveReader::S32() { return static_cast<int32_t>(SavedReadNumber(*this, eBuffer_S32)); }
uint32_t SaveReader::U32() { return static_cast<uint32_t>(SavedReadNumber(*this, eBuffer_U32)); }
float SaveReader::F32() { return static_cast<float>(SavedReadNumber(*this, eBuffer_F32)); }
double SaveReader::F64() { return SavedReadNumber(*this, eBuffer_F64); }

char* SaveReader::Text() {
  if (!ok) return nullptr;
  if (Left() < 1) {
    Fail("the saved game ends early");
    return nullptr;
  }
  // The text must end inside the buffer: look for its NUL first.
  const int32_t at = SavedAlignedPosition(buffer);
  const uint8_t* data = buffer->GetData();
  const void* nul = std::memchr(data + at, 0, static_cast<size_t>(buffer->GetSize() - at));
  if (!nul) {
    Fail("the saved game ends inside a text");
    return nullptr;
  }
  char* text = buffer->ReadString();
  if (!text) Fail("the saved game holds no text where one belongs");
  return text;
}

char* SaveReader::OptionalText() {
  char* text = Text();
  if (text && text[0] == 0x04 && text[1] == 0) {
    MemoryManager_Free(text);
    return nullptr;
  }
  return text;
}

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

bool GameState_ReadHeader(IBuffer* buffer, GameStateHeader* out) {
  SaveReader r(buffer);
  if (r.S32() != kGameState_Version || !r.ok) return false;
  out->gameId = r.S32();
  out->room = r.S32();
  out->pendingRoom = r.S32();
  out->transitionKind = r.S32();
  out->score = r.S32();
  out->showScore = r.Flag();
  out->showScoreSet = r.Flag();
  out->captionScore = r.Text();
  out->lives = r.S32();
  out->showLives = r.Flag();
  out->captionLives = r.Text();
  out->health = r.F64();
  out->showHealth = r.Flag();
  out->captionHealth = r.Text();
  out->cursorSprite = r.S32();
  out->frameCount = r.S32();
  out->drawEnabled = r.Flag();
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

// Reads `count` instance records onto a list of a staged room.
void SavedReadInstanceList(SaveReader& r, CInstanceList* list, bool deactivated) {
  const int32_t count = r.S32();
  // Every record holds at least its 47 fixed four-byte values.
  if (count < 0 || count > r.Left() / 188) {
    r.Fail("the saved instance count is out of range");
    return;
  }
  for (int32_t k = 0; k < count && r.ok; ++k) {
    auto* instance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
    // On the list before reading, so a refused record is freed with the room.
    list->Append(instance);
    instance->LoadState(r, false);
    // Setting the object marked it for the collision update; a staged
    // instance stays out of the collision structures until it is in play.
    instance->LeaveCollisionTree();
    if (deactivated) instance->m_instFlags |= INSTANCE_ON_DEACTIVATED_LIST;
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

bool CRoom::LoadState(SaveReader& r) {
  SavedFreeText(m_pCaption);
  m_pCaption = r.OptionalText();
  m_width = r.S32();
  m_height = r.S32();
  m_speed = r.S32();
  m_persistent = r.Flag();
  m_colour = r.U32();
  m_showColour = r.Flag();
  SavedFreeText(m_pCreationText);
  m_pCreationText = r.OptionalText();
  for (RoomBackground* b : m_pBackgrounds) {
    b->visible = r.Flag();
    b->foreground = r.Flag();
    b->index = r.S32();
    b->x = r.F32();
    b->y = r.F32();
    b->htiled = r.Flag();
    b->vtiled = r.Flag();
    b->hspeed = r.F32();
    b->vspeed = r.F32();
    b->xscale = r.F32();
    b->yscale = r.F32();
    b->blend = static_cast<uint32_t>(r.S32());
    b->alpha = r.F32();
  }
  m_enableViews = r.Flag();
  for (RoomView* v : m_pViews) {
    v->visible = r.Flag();
    v->xview = static_cast<float>(r.S32());
    v->yview = static_cast<float>(r.S32());
    v->wview = static_cast<float>(r.S32());
    v->hview = static_cast<float>(r.S32());
    v->xport = r.S32();
    v->yport = r.S32();
    v->wport = r.S32();
    v->hport = r.S32();
    v->angle = r.F32();
    v->hborder = r.S32();
    v->vborder = r.S32();
    v->hspeed = r.S32();
    v->vspeed = r.S32();
    v->object = r.S32();
    v->surfaceId = r.S32();
    v->cameraID = r.S32();
  }
  const int32_t tiles = r.S32();
  if (tiles < 0 || tiles > r.Left() / 56) {
    r.Fail("the saved legacy tile count is out of range");
    return false;
  }
  m_tiles.clear();
  m_tiles.reserve(static_cast<size_t>(tiles));
  for (int32_t k = 0; k < tiles && r.ok; ++k) {
    RoomTile t;
    t.x = r.F32();
    t.y = r.F32();
    t.backgroundIndex = r.S32();
    t.left = r.S32();
    t.top = r.S32();
    t.width = r.S32();
    t.height = r.S32();
    t.depth = r.F32();
    t.id = r.S32();
    t.xscale = r.F32();
    t.yscale = r.F32();
    t.blend = static_cast<uint32_t>(r.S32());
    t.alpha = r.F32();
    t.visible = r.Flag();
    m_tiles.push_back(t);
    m_lastTile = k;
  }
  const int32_t layers = r.S32();
  if (layers < 0 || layers > r.Left() / 40) {
    r.Fail("the saved layer count is out of range");
    return false;
  }
  for (int32_t k = 0; k < layers && r.ok; ++k) Layer_LoadState(this, r);
  if (r.ok) SavedReadInstanceList(r, &m_Active, false);
  if (r.ok) SavedReadInstanceList(r, &m_Deactive, true);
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

bool SavedReadRooms(SaveReader& r, int32_t currentRoom, SavedStagedRooms* out) {
  const int32_t slots = r.S32();
  out->lastInstanceId = r.S32();
  out->lastTileId = r.S32();
  if (!r.ok) return false;
  if (slots < 0 || slots > static_cast<int32_t>(g_RoomCopies.size())) {
    r.Fail("the saved live room count names rooms the game does not have");
    return false;
  }
  out->rooms.assign(static_cast<size_t>(slots), nullptr);
  for (int32_t i = 0; i < slots && r.ok; ++i) {
    if (!r.Flag()) continue;
    auto* room = new CRoom();
    out->rooms[static_cast<size_t>(i)] = room;
    room->LoadState(r);
  }
  if (!r.ok) return false;
  if (currentRoom < 0 || currentRoom >= slots || !out->rooms[static_cast<size_t>(currentRoom)]) {
    r.Fail("the saved current room has no live room");
    return false;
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
        if (!current) continue;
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
  const int32_t elementIds = g_NextElementID;
  const char* why = nullptr;
  GameStateHeader header;
  SavedGlobals globals;
  int32_t cameraSection = -1;
  SavedStagedRooms rooms;
  VirtualKey keys[kVirtualKey_Count];
  bool ok = GameState_ReadHeader(buffer, &header);
  if (!ok) why = "its run header is not one of this version";
  // Throws (through the error handler) for another global count; the staging
  // records free themselves on the way out.
  if (ok && !(ok = Variable_Global_ReadSaved(buffer, &globals))) why = "its global variables do not read";
  if (ok) {
    cameraSection = buffer->GetPosition();
    if (!(ok = CCameraManager::CheckSaved(buffer))) why = "its camera section is damaged";
  }
  if (ok) {
    SaveReader r(buffer);
    if (!(ok = SavedReadRooms(r, header.room, &rooms))) why = r.problem ? r.problem : "its rooms do not read";
  }
  if (ok && !(ok = VirtualKey_ReadSaved(buffer, keys, &why)) && !why) why = "its virtual keys do not read";
  if (!ok) {
    // Staged elements took ids; nothing of them remains.
    g_NextElementID = elementIds;
    g_pDebugConsole->Output("Game load failed: %s\n", why ? why : "the save is damaged");
    return false;
  }

  GameState_ApplyHeader(header);
  Variable_Global_ApplySaved(&globals);
  const int32_t end = buffer->GetPosition();
  buffer->Seek(eBufferSeek_Start, cameraSection);
  g_CameraManager.ReadSaved(buffer);
  buffer->Seek(eBufferSeek_Start, end);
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

// One s32 item; false when the buffer has no room for it.
bool ReadInt32(IBuffer* buffer, int32_t* out) {
  RValue v;
  v.flags = 0;
  RValue_InitUndefined(&v);
  if (buffer->Read(eBuffer_S32, &v) != eBufferStatus_Done) return false;
  *out = static_cast<int32_t>(RValue_GetKind(&v) == VALUE_INT32 ? v.v32 : v.val);
  return true;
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
using Room_GameStateGlobals::ReadInt32;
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

bool Variable_Global_ReadSaved(IBuffer* buffer, SavedGlobals* out) {
  if (!buffer || !out) return false;
  int32_t count = 0;
  if (!ReadInt32(buffer, &count)) return false;
  const int32_t expected = g_VariableGlobalCount > 0 ? g_VariableGlobalCount : 0;
  if (count != expected) {
    Runtime_Error("Save game format has changed");
    return false;
  }
  if (count > 0 && !g_GlobalObject) return false;

  // Everything is read into temporaries first: a short or broken buffer
  // leaves the globals and flags as they were.
  out->values.reserve(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    RValue v;
    v.flags = 0;
    RValue_InitUndefined(&v);
    // A damaged save is refused, not raised as a script error.
    if (!RValue_ReadFromBufferQuiet(&v, buffer, nullptr)) return false;
    out->values.push_back(v);
  }
  int32_t flagCount = 0;
  if (!ReadInt32(buffer, &flagCount) || flagCount < 0) return false;
  const int64_t left = static_cast<int64_t>(buffer->GetSize()) - buffer->GetPosition();
  if (static_cast<int64_t>(flagCount) * 4 > left) return false;
  out->flags.assign(static_cast<size_t>(flagCount), 0);
  // The flags are a game's whole name table (thousands of words): with an
  // alignment of 4 or less they lie back to back and are taken in one pass.
  if (buffer->m_Alignment <= 4 && buffer->m_Type != eBuffer_Wrap && buffer->m_Type != eBuffer_Fast && flagCount > 0) {
    const int32_t a = buffer->m_Alignment > 0 ? buffer->m_Alignment : 1;
    const int64_t at = (int64_t(buffer->GetPosition()) + a - 1) / a * a;
    if (at + int64_t(flagCount) * 4 > buffer->GetSize()) return false;
    const uint8_t* words = buffer->GetData() + at;
    for (int32_t i = 0; i < flagCount; ++i) {
      int32_t f;
      std::memcpy(&f, words + size_t(i) * 4, 4);
      out->flags[static_cast<size_t>(i)] = f != 0 ? 1 : 0;
    }
    buffer->Seek(eBufferSeek_Start, static_cast<int32_t>(at + int64_t(flagCount) * 4));
    return true;
  }
  for (int32_t i = 0; i < flagCount; ++i) {
    int32_t f = 0;
    if (!ReadInt32(buffer, &f)) return false;
    out->flags[static_cast<size_t>(i)] = f != 0 ? 1 : 0;
  }
  return true;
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
  SavedGlobals saved;
  if (!Variable_Global_ReadSaved(buffer, &saved)) return false;
  Variable_Global_ApplySaved(&saved);
  return true;
}

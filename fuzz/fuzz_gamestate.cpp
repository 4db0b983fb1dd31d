// Fuzz target: saved games as game_load reads them, into a running game. The
// target loads a small game (two objects, a persistent room with instances
// on a layer and a room with two views), plays it into a state with globals,
// instance variables (one an array holding another twice), layers of every
// saved element kind and two live rooms, and saves that state. The first
// input byte picks what is loaded (modulo 4): 0, the input as a save; 1, the
// game's save with the input's edits, each a 4-byte offset, a length byte
// and that many bytes, written over it; 2, the same cut at a length the first
// 4 bytes give; 3, edits by field, each a 2-byte number that picks a field of
// the save (of the first two fields of each name, in the order a load reads
// them, the number times their count over 65,536), a length byte and the
// bytes written from the field's first byte; a length of 0 copies the other
// field of the same name over it. A load that is taken must leave a state
// that keeps the game's rules (tests/support/GameStateRules.h); it is saved
// again and left by two room changes (its rooms' layers walked, its
// instances ended), and the game's own save put back, which must be taken.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Buffer/IBuffer.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Nursery.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFileChunks.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/RoomChunk.h"
#include "Graphics/Graphics_Camera.h"
#include "IO/IO_VirtualKey.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Object/Object_Startup.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_GameState.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Runner/Runner_Load.h"
#include "fuzz/FuzzGameCode.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/GameStateRules.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes GameFile() {
  DataFileWriter w;
  GameHeaderFields h;
  h.dataVersion = 15;
  h.roomOrder = {0, 1};
  writeGameHeader(w, h);
  ObjectChunkFields objects;
  objects.add("o_thing");
  objects.add("o_other").persistent = true;
  writeObjectChunk(w, objects, 15);
  RoomChunkFields rooms;
  RoomEntryFields& first = rooms.add("rm_first");
  first.persistent = true;
  first.instances = {RoomInstanceFields::Placed(0, 100001, 10, 20), RoomInstanceFields::Placed(1, 100002, 30, 40)};
  first.layers = {RoomLayerFields::Instances("Instances", 7, 50, {100001, 100002})};
  RoomEntryFields& second = rooms.add("rm_second");
  second.flags = 1;
  for (int32_t k = 0; k < 2; ++k) {
    RoomViewFields v;
    v.visible = true;
    v.wview = 320;
    v.hview = 240;
    second.views.push_back(v);
  }
  second.instances = {RoomInstanceFields::Placed(0, 100003, 1, 2)};
  second.layers = {RoomLayerFields::Instances("Things", 9, 0, {100003})};
  writeRoomChunk(w, rooms, 15);
  w.addStringTable();
  return w.build();
}

void SetNumber(CInstance* instance, const char* name, double v) {
  if (RValue* slot = instance->FindOrAllocVarByName(name)) {
    RValue_Free(slot);
    RValue_InitReal(slot, v);
  }
}

// An array holding one row twice: its form writes the row once and refers
// to it after.
void SetSharedRows(CInstance* instance, const char* name) {
  RValue* slot = instance->FindOrAllocVarByName(name);
  if (!slot) return;
  RValue_Free(slot);
  RefArray* outer = RValue_InitArray(slot);
  if (!outer || !outer->Resize(2)) return;
  GC_PushContainer(outer->m_pOwnerObject);
  RefArray* row = RValue_InitArray(&outer->m_pElements[0]);
  GC_PopContainers(1);
  if (!row || !row->Resize(2)) return;
  RValue_InitReal(&row->m_pElements[0], instance->id);
  GC_PushContainer(outer->m_pOwnerObject);
  RValue_Assign(&outer->m_pElements[1], &outer->m_pElements[0]);
  GC_PopContainers(1);
}

// A layer of every saved element kind in the current room.
void Dress(CRoom* room) {
  CLayer* layer = Layer_Create(room, 100, "Decor");
  auto* bg = Layer_Take<CLayerBackgroundElement>();
  bg->props = static_cast<CLayerBackgroundProps*>(MemoryManager_Alloc(sizeof(CLayerBackgroundProps), __FILE__, __LINE__, true));
  bg->props->sprite_index = -1;
  Layer_AddElement(room, layer, bg, true);
  auto* map = Layer_Take<CLayerTilemapElement>();
  map->Resize(3, 2);
  Layer_AddElement(room, layer, map, true);
  Layer_AddElement(room, layer, Layer_Take<CLayerSpriteElement>(), true);
  Layer_AddElement(room, layer, Layer_Take<CLayerTileElement>(), true);
  for (CInstance* i = room->m_Active.m_pFirst; i; i = i->m_pNext) {
    SetNumber(i, "hp", i->id * 0.5);
    SetSharedRows(i, "rows");
  }
}

Bytes SaveNow() {
  IBuffer buffer(0, eBuffer_Grow, 1);
  if (!GameState_WriteAll(&buffer)) return {};
  return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
}

bool Load(const Bytes& bytes) {
  IBuffer in(static_cast<int32_t>(bytes.size()), eBuffer_Fixed, 1);
  if (!bytes.empty()) std::memcpy(in.GetData(), bytes.data(), bytes.size());
  return GameState_LoadFromBuffer(&in);
}

Bytes* s_good = nullptr;
std::vector<SavedField>* s_fields = nullptr;  // fields a load of it reads

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  ::setenv("XDG_DATA_HOME", fuzzsupport::ScratchFolder().c_str(), 1);
  Code_SetNativeTable(&fuzzgame::Table());
  Code_CreateNativeLink();
  Run_InstallServices();
  static const Bytes file = GameFile();
  GameFileError error;
  if (!g_GameImage.LoadBytes(file.data(), file.size(), "fuzz.win", &error) || !ReadHeaderChunks(g_GameImage) ||
      !LoadGameChunks(g_GameImage) || !Object_Prepare() || !Room_Prepare()) {
    std::abort();
  }
  ObjectLists_Build();
  Camera_StaticInit();
  VirtualKey_CreateTable();
  Variable_Global_Init();
  Instance_InitIdMap();
  Run_StartRoom(0, true);
  Dress(Run_Room);
  Run_SwitchRoom(1);
  Dress(Run_Room);
  VirtualKey_Add(10, 20, 30, 40, 65);
  s_good = new Bytes(SaveNow());
  s_fields = new std::vector<SavedField>();
  SaveReader_SetFieldLog(s_fields);
  const bool loaded = !s_good->empty() && Load(*s_good);
  SaveReader_SetFieldLog(nullptr);
  if (!loaded || s_fields->empty()) std::abort();
  // The first two fields of each name: the same reader takes the others,
  // and a field number then reaches each kind of field alike.
  std::map<std::string, int> seen;
  std::vector<SavedField> chosen;
  for (const SavedField& f : *s_fields) {
    if (seen[f.name]++ < 2) chosen.push_back(f);
  }
  *s_fields = chosen;
  // CORVID_FUZZ_VERBOSE=1 lists the fields by number (to write seeds).
  if (std::getenv("CORVID_FUZZ_VERBOSE")) {
    for (size_t k = 0; k < s_fields->size(); ++k) std::fprintf(stderr, "field %zu: %s\n", k, (*s_fields)[k].name);
  }
  // The game goes before the leak check at exit (static tables would drop
  // what they hold unfreed).
  std::atexit([] {
    Run_EndGame();
    Room_FreeAll();
    // The instances' destructors still need their objects.
    GC_FreeAll();
    Nursery_Shutdown();
    Camera_StaticRelease();
    VirtualKey_FreeTable();
    ObjectLists_Free();
    Object_FreeAll();
    Variable_FreeNameTables();
    Runner_FreeGameData();
    Code_FreeNativeLink();
    delete s_good;
    delete s_fields;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Selected in;
  if (!fuzzsupport::Select(data, size, &in)) return 0;
  Bytes save;
  if (in.which % 4 == 0) {
    save.assign(in.data, in.data + in.size);
  } else if (in.which % 4 == 3) {
    // Edits by field: a 2-byte field number (of the fields a load of the
    // game's save reads, in order), a length byte and the bytes, written
    // from the field's first byte.
    save = *s_good;
    for (size_t at = 0; at + 3 <= in.size;) {
      uint16_t number;
      std::memcpy(&number, in.data + at, 2);
      const size_t length = in.data[at + 2];
      at += 3;
      // The number spread over the fields, so that any change of its high
      // byte reaches another part of the save.
      const size_t field = static_cast<size_t>(number) * s_fields->size() >> 16;
      const SavedField& f = (*s_fields)[field];
      const size_t offset = static_cast<size_t>(f.offset);
      if (length == 0) {
        // Length 0 copies the other field of the name over this one (an id
        // copied from another record).
        for (const SavedField& other : *s_fields) {
          if (&other != &f && std::strcmp(other.name, f.name) == 0 && other.size == f.size) {
            std::memcpy(save.data() + offset, s_good->data() + other.offset, static_cast<size_t>(f.size));
            break;
          }
        }
        continue;
      }
      for (size_t k = 0; k < length && at < in.size; ++k, ++at) save[(offset + k) % save.size()] = in.data[at];
    }
  } else {
    save = *s_good;
    size_t at = 0;
    if (in.which % 4 == 2 && in.size >= 4) {
      uint32_t cut;
      std::memcpy(&cut, in.data, 4);
      save.resize(cut % (save.size() + 1));
      at = 4;
    }
    while (at + 5 <= in.size && !save.empty()) {
      uint32_t offset;
      std::memcpy(&offset, in.data + at, 4);
      const size_t length = in.data[at + 4];
      at += 5;
      for (size_t k = 0; k < length && at < in.size; ++k, ++at) save[(offset + k) % save.size()] = in.data[at];
    }
  }
  if (Load(save)) {
    // A load that was taken left a state that keeps the game's rules.
    const std::string broken = gamestaterules::Broken();
    if (!broken.empty()) {
      std::fprintf(stderr, "the load left a state that breaks a rule: %s\n", broken.c_str());
      std::abort();
    }
    SaveNow();
    const int32_t back = Run_RoomIndex == 1 ? 0 : 1;
    Run_SwitchRoom(back);
    Run_SwitchRoom(back == 1 ? 0 : 1);
    if (!Load(*s_good)) std::abort();
  }
  return 0;
}

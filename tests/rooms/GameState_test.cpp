// Saved games: the byte layout of the run header, instance records, values
// and the virtual-key section; a round trip through a small game of two
// persistent rooms; loads refused for damaged or foreign saves (each leaves
// the game exactly as it was); the load queue and its warnings; and game_save
// on a disk that runs out of room.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Variable.h"
#include "Graphics/Graphics_Camera.h"
#include "IO/IO_VirtualKey.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Activation.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_GameState.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Run/Run_Room.h"
#include "Run/Run_Update.h"
#include "Runner/Runner_Load.h"
#include "Variable/Variable_BuiltIn.h"
#include "objects/InstanceFixtures.h"
#include "Code/Code_GC.h"
#include "support/CaptureConsoles.h"
#include "support/RoomFixtures.h"
#include "support/TempSaveArea.h"

namespace gamestatetest {
namespace {

using objtest::Ev;
using objtest::InstanceTest;

using Bytes = std::vector<uint8_t>;

// The bytes a save writes now.
Bytes SaveNow() {
  IBuffer buffer(0, eBuffer_Grow, 1);
  if (!GameState_WriteAll(&buffer)) return {};
  return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
}

// A buffer holding the bytes, position 0.
struct BytesBuffer {
  explicit BytesBuffer(const Bytes& bytes) : buffer(static_cast<int32_t>(bytes.size()), eBuffer_Fixed, 1) {
    if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
  }
  IBuffer buffer;
};

int32_t ReadS32(const Bytes& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutS32(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Two saves compared: equal, or where they first differ.
::testing::AssertionResult SameSave(const Bytes& a, const Bytes& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at "
                                       << at;
}

// The objects: o_probe (0) logs Create and Room Start; o_plain (1).
class GameStateTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Run_Room = nullptr;
    Camera_StaticInit();
    VirtualKey_CreateTable();
    m_savedGlobals = g_VariableGlobalCount;
    g_VariableGlobalCount = 2;
    Variable_Global_Init();
    ObjectEntryFields& probe = objects.add("o_probe");
    probe.events = {Ev(EVENT_CREATE, 0, 0), Ev(EVENT_OTHER, kOther_RoomStart, 1)};
    objects.add("o_plain");
    LoadObjects(objects);
    On(0, [this](CInstance* self, CInstance*) { log.push_back("Create " + std::to_string(self->id)); });
    On(1, [this](CInstance* self, CInstance*) { log.push_back("Room Start " + std::to_string(self->id)); });
  }
  void TearDown() override {
    GameState_CancelQueuedLoad();
    Room_FreeAll();
    Camera_StaticRelease();
    Runner_FreeGameData();
    VirtualKey_FreeTable();
    BufferManager_FreeAll();
    g_VariableGlobalCount = m_savedGlobals;
    Variable_Global_FreeFlags();
    Run_Room = &room;
    InstanceTest::TearDown();
  }

  // Two persistent rooms: rm_a (0) with o_probe 100001 and o_plain 100002 on
  // layer "Inst" (id 7), rm_b (1) with two views, a legacy tile, o_probe
  // 100003 and o_plain 100004 on layer "Things" (id 9).
  void LoadGame() {
    RoomChunkFields rooms;
    RoomEntryFields& a = rooms.add("rm_a");
    a.persistent = true;
    a.instances = {RoomInstanceFields::Placed(0, 100001, 10, 20), RoomInstanceFields::Placed(1, 100002, 30, 40)};
    a.layers = {RoomLayerFields::Instances("Inst", 7, 50, {100001, 100002})};
    RoomEntryFields& b = rooms.add("rm_b");
    b.persistent = true;
    b.caption = "Second";
    b.flags = 1;
    for (int32_t k = 0; k < 2; ++k) {
      RoomViewFields v;
      v.visible = true;
      v.xview = 5 * k;
      v.wview = 320;
      v.hview = 240;
      b.views.push_back(v);
    }
    RoomTileFields tile;
    tile.x = 16;
    tile.width = 8;
    tile.height = 8;
    tile.id = 10000001;
    b.tiles = {tile};
    b.instances = {RoomInstanceFields::Placed(0, 100003, 1, 2), RoomInstanceFields::Placed(1, 100004, 3, 4)};
    b.layers = {RoomLayerFields::Instances("Things", 9, 0, {100003, 100004})};
    const Bytes bytes = roomfixtures::BuildRoomFile(rooms, {0, 1});
    GameFileError error;
    ASSERT_TRUE(g_GameImage.LoadBytes(bytes.data(), bytes.size(), "rooms.win", &error)) << error.Text();
    ASSERT_TRUE(LoadGameChunks(g_GameImage)) << Runner_GetLoadError();
    // The data load starts a new object table: the fixture's objects again.
    LoadObjects(objects);
    ASSERT_TRUE(Room_Prepare());
  }

  // The game played into a state that holds every kind of saved element:
  // rm_a visited and left, rm_b current with layers of every saved element
  // kind, variables, a deactivated instance, a pending room change, globals,
  // captions and virtual keys.
  void Play() {
    LoadGame();
    Run_StartRoom(0, true);
    Run_SwitchRoom(1);
    ASSERT_EQ(Run_RoomIndex, 1);
    CRoom* r = Run_Room;
    CLayer* layer = Layer_Create(r, 100, "Decor");
    layer->hspeed = 1.5f;
    auto* bg = Layer_Take<CLayerBackgroundElement>();
    bg->props = static_cast<CLayerBackgroundProps*>(
        MemoryManager_Alloc(sizeof(CLayerBackgroundProps), __FILE__, __LINE__, true));
    bg->props->visible = true;
    bg->props->sprite_index = -1;
    bg->props->blendColour = 0x123456;
    bg->props->blendAlpha = 0.5f;
    Layer_AddElement(r, layer, bg, true);
    auto* map = Layer_Take<CLayerTilemapElement>();
    map->x = 8;
    map->Resize(3, 2);
    for (int32_t c = 0; c < 6; ++c) map->tiles[c] = uint32_t(c + 1) | (c == 4 ? 0x10000000u : 0u);
    Layer_AddElement(r, layer, map, true);
    auto* sprite = Layer_Take<CLayerSpriteElement>();
    sprite->x = 64;
    sprite->image_index = 3;
    sprite->image_alpha = 0.25f;
    Layer_AddElement(r, layer, sprite, true);
    auto* tile = Layer_Take<CLayerTileElement>();
    tile->visible = true;
    tile->width = 16;
    tile->xo = 4;
    Layer_AddElement(r, layer, tile, true);

    CInstance* probe = Instance_FindById(100003);
    ASSERT_NE(probe, nullptr) << r->m_Active.m_count << " " << m_debug.text << m_errors.text;
    probe->SetPosition(77, 88);
    probe->alarm[3] = 9;
    probe->SetPathScale(2);
    SetVar(probe, "hp", Number(12.5));
    SetVar(probe, "name", Text("corvid"));
    SetVar(probe, "list", ArrayOf({Number(1), Text("a")}));
    CInstance* plain = Instance_FindById(100004);
    ASSERT_NE(plain, nullptr);
    plain->m_instFlags &= ~INSTANCE_VISIBLE;  // a script hid it
    Instance_DeactivateObject(plain, plain, 0);
    UpdateActiveLists();

    RValue g = Number(42);
    Variable_Global_Set(kVariableIdBase, kArrayIndexNone, &g);
    g_RunState.score = 150;
    g_RunState.lives = 3;
    g_RunState.health = 62.5;
    g_RunState.showScoreSet = true;
    g_RunState.drawEnabled = false;
    Variable_BuiltIn_SetCaption(0, "Points: ");
    VirtualKey_Add(10, 20, 30, 40, 65);
    Run_PendingRoom = 0;
    log.clear();
  }

  static RValue Number(double v) {
    RValue r;
    r.flags = 0;
    RValue_InitReal(&r, v);
    return r;
  }
  static RValue Text(const char* s) {
    RValue r;
    r.flags = 0;
    r.kind = VALUE_UNDEFINED;
    RValue_SetString(&r, s);
    return r;
  }
  RValue ArrayOf(std::vector<RValue> items) {
    RValue r;
    r.flags = 0;
    RValue_InitUndefined(&r);
    RValue_InitArray(&r);
    for (size_t k = 0; k < items.size(); ++k) {
      RValue* slot = Array_GetWritableElement(&r, static_cast<int32_t>(k));
      RValue_Free(slot);
      *slot = items[k];
    }
    return r;
  }
  static void SetVar(CInstance* instance, const char* name, RValue value) {
    RValue* slot = instance->FindOrAllocSlot(Variable_FindOrAddInstanceName(name));
    RValue_Free(slot);
    *slot = value;
  }

  ObjectChunkFields objects;
  std::vector<std::string> log;
  int32_t m_savedGlobals = 0;
};

// ---------------------------------------------------------------------------
// Layouts

TEST_F(GameStateTest, RunHeaderStartsWithTheVersionAndHoldsTheRunValues) {
  Play();
  const Bytes bytes = SaveNow();
  ASSERT_GT(bytes.size(), 80u);
  const int32_t expect[] = {852, g_RunState.gameId, 1, 0, transition_kind, 150, 1, 1};
  for (size_t k = 0; k < std::size(expect); ++k) EXPECT_EQ(ReadS32(bytes, 4 * k), expect[k]) << k;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 32)), "Points: ");
  // The virtual-key section closes the file: tag, count, 128 records.
  ASSERT_GT(bytes.size(), 5640u);
  const size_t keys = bytes.size() - 5640;
  EXPECT_EQ(ReadS32(bytes, keys), 852);
  EXPECT_EQ(ReadS32(bytes, keys + 4), 128);
  int16_t flags, index;
  std::memcpy(&flags, bytes.data() + keys + 8, 2);
  std::memcpy(&index, bytes.data() + keys + 10, 2);
  EXPECT_EQ(flags, kVirtualKey_InUse);
  EXPECT_EQ(index, 0);
  const int32_t rect[] = {10, 20, 40, 60, 30, 40};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(ReadS32(bytes, keys + 12 + 4 * k), rect[k]) << k;
}

TEST_F(GameStateTest, InstanceRecordLayout) {
  CInstance* instance = Make(1, 5, 6);
  instance->bbox_left = 1;
  instance->bbox_top = 2;
  instance->bbox_right = 3;
  instance->bbox_bottom = 4;
  instance->m_instFlags &= ~INSTANCE_BBOX_DIRTY;
  SetVar(instance, "list", ArrayOf({Number(1), Text("a")}));
  // A name of the game's code (saved by id), not one made at run time.
  Variable_MarkGameNames();
  IBuffer buffer(0, eBuffer_Grow, 1);
  SaveWriter w(&buffer);
  instance->SaveState(w);
  ASSERT_TRUE(w.ok);
  const Bytes b(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
  EXPECT_EQ(ReadS32(b, 0), instance->id);
  EXPECT_EQ(ReadS32(b, 8), 1);  // object_index
  float box[4];
  std::memcpy(box, b.data() + 26 * 4, 16);  // fields 27 to 30
  EXPECT_EQ(box[0], 1.0f);  // left
  EXPECT_EQ(box[1], 3.0f);  // right
  EXPECT_EQ(box[2], 2.0f);  // top
  EXPECT_EQ(box[3], 4.0f);  // bottom
  // persistent, 12 alarms, then no path state: 0 and nothing of it.
  EXPECT_EQ(ReadS32(b, 43 * 4), 0);
  EXPECT_EQ(ReadS32(b, 44 * 4), -1);  // layer
  EXPECT_EQ(ReadS32(b, 45 * 4), 1);   // one variable
  EXPECT_EQ(ReadS32(b, 46 * 4), Variable_FindOrAddInstanceName("list"));
  // [1, "a"]: kind 2, length 2, kind 0 with 1.0, kind 1 with "a".
  Bytes value(b.begin() + 47 * 4, b.end());
  const uint8_t expect[] = {2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0, 0, 'a', 0};
  EXPECT_EQ(value, Bytes(std::begin(expect), std::end(expect)));

  // Read back into a new instance: no path state, so path_scale reads 1.
  buffer.Seek(eBufferSeek_Start, 0);
  auto* back = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
  SaveReader r(&buffer);
  EXPECT_TRUE(back->LoadState(r, false, nullptr));
  EXPECT_EQ(back->id, instance->id);
  EXPECT_EQ(back->m_pPathTimeline, nullptr);
  EXPECT_EQ(back->GetPathScale(), 1.0f);
  EXPECT_EQ(back->bbox_right, 3.0f);
  EXPECT_EQ(buffer.GetPosition(), buffer.GetUsedSize());
  delete back;
}

// A variable whose name the run made (after the game's code was linked) is
// saved as -1, its name and its value; one of the game's names by its id.
TEST_F(GameStateTest, VariablesNamedByTheRunAreSavedByName) {
  CInstance* instance = Make(1, 5, 6);
  SetVar(instance, "list", Number(1));
  Variable_MarkGameNames();
  SetVar(instance, "made_later", Number(2));
  IBuffer buffer(0, eBuffer_Grow, 1);
  SaveWriter w(&buffer);
  instance->SaveState(w);
  ASSERT_TRUE(w.ok);
  const Bytes b(buffer.GetData(), buffer.GetData() + buffer.GetUsedSize());
  ASSERT_EQ(ReadS32(b, 45 * 4), 2);
  // In the property map's order: find each by its first word.
  const size_t first = 46 * 4, second = first + 4 + 12;
  const bool listFirst = ReadS32(b, first) != -1;
  const size_t byId = listFirst ? first : first + 4 + 11 + 12, byName = listFirst ? second : first;
  EXPECT_EQ(ReadS32(b, byId), Variable_FindInstanceName("list"));
  EXPECT_EQ(ReadS32(b, byName), kGameState_VariableByName);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + byName + 4)), "made_later");

  buffer.Seek(eBufferSeek_Start, 0);
  auto* back = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
  SaveReader r(&buffer);
  SavedLoad load;
  EXPECT_TRUE(back->LoadState(r, false, &load)) << r.problem;
  EXPECT_TRUE(load.names.names.empty());  // both names are the game's now
  EXPECT_EQ(RValue_ToReal(back->FindOrAllocSlot(Variable_FindInstanceName("made_later"))), 2.0);
  delete back;
}

// A name the save brings that this run has not made joins the name table
// only when the load is taken.
TEST_F(GameStateTest, ANameTheSaveBringsIsMadeOnlyWhenTheLoadIsTaken) {
  Play();
  const Bytes good = SaveNow();
  // The deactivated probe's "name": -1, then the text.
  const uint8_t saved[] = {0xFF, 0xFF, 0xFF, 0xFF, 'n', 'a', 'm', 'e', 0};
  const auto at = std::search(good.begin(), good.end(), std::begin(saved), std::end(saved));
  ASSERT_NE(at, good.end());
  const size_t text = static_cast<size_t>(at - good.begin()) + 4;
  auto renamed = [&](const char* name) {
    Bytes b = good;
    std::memcpy(b.data() + text, name, 4);
    return b;
  };
  CaptureConsoles consoles;
  // Refused further on (the virtual keys' tag): the name is not made.
  Bytes refused = renamed("nbme");
  PutS32(refused, refused.size() - 5640, 7);
  BytesBuffer in1(refused);
  EXPECT_FALSE(GameState_LoadFromBuffer(&in1.buffer));
  EXPECT_EQ(Variable_FindInstanceName("nbme"), -1);
  // Taken: the name is made and the instance holds its value under it.
  BytesBuffer in3(renamed("nbme"));
  ASSERT_TRUE(GameState_LoadFromBuffer(&in3.buffer)) << consoles.text;
  const int32_t id = Variable_FindInstanceName("nbme");
  ASSERT_GE(id, kVariableIdBase);
  CInstance* probe = Run_Room->m_Deactive.m_pFirst;
  ASSERT_NE(probe, nullptr);
  const RValue* value = probe->FindOwnVar(id);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(RValue_GetCString(value), "corvid");
}

// ---------------------------------------------------------------------------
// Round trip

TEST_F(GameStateTest, ALoadPutsBackTheSavedGame) {
  Play();
  const Bytes saved = SaveNow();
  ASSERT_FALSE(saved.empty());
  CRoom* const roomB = Run_Room;
  CInstance* const before = Instance_FindById(100004);
  ASSERT_NE(before, nullptr);

  // The game moves on: score, a room change, a variable, globals, keys.
  g_RunState.score = 1;
  Variable_BuiltIn_SetCaption(0, "changed");
  Run_PendingRoom = kNewRoom_None;
  Instance_FindById(100004)->SetPosition(500, 500);
  RValue g = Number(-1);
  Variable_Global_Set(kVariableIdBase, kArrayIndexNone, &g);
  VirtualKey_ClearAll();
  Run_SwitchRoom(0);
  ASSERT_EQ(Run_RoomIndex, 0);
  log.clear();

  BytesBuffer in(saved);
  CaptureConsoles consoles;
  ASSERT_TRUE(GameState_LoadFromBuffer(&in.buffer)) << consoles.text;
  EXPECT_TRUE(SameSave(SaveNow(), saved));
  // With the collector on, the instances the load replaced are left to it,
  // not deleted: a script still holding one reads it safely.
  EXPECT_NE(Instance_FindById(100004), before);
  EXPECT_EQ(before->id, 100004);
  EXPECT_GE(before->m_slot, 0);

  EXPECT_TRUE(log.empty()) << log[0];  // no Create, no Room Start
  EXPECT_EQ(Run_RoomIndex, 1);
  EXPECT_EQ(Run_PendingRoom, 0);
  EXPECT_EQ(Run_Room, g_RoomCopies[1]);
  EXPECT_NE(Run_Room, roomB);
  EXPECT_EQ(g_RunState.score, 150);
  EXPECT_FALSE(g_RunState.drawEnabled);
  // The current room's instances are registered; rm_a's wait for its start.
  CInstance* plain = Instance_FindById(100004);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->x, 3.0f);
  EXPECT_FALSE(plain->m_instFlags & INSTANCE_VISIBLE);
  EXPECT_EQ(Instance_FindById(100001), nullptr);
  ASSERT_NE(g_RoomCopies[0], nullptr);
  EXPECT_EQ(g_RoomCopies[0]->m_Active.m_count, 2);
  // The deactivated instance is back on the deactivated list, off its
  // object's lists.
  CInstance* probe = Run_Room->m_Deactive.m_pFirst;
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->id, 100003);
  EXPECT_TRUE(probe->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST);
  for (auto* n = Object_Get(0)->m_directInstances.m_pHead; n; n = n->m_pNext) EXPECT_NE(n->m_pValue, probe);
  // Layers and elements: the sprite element starts again at frame 0.
  CLayer* decor = Layer_FindByName(Run_Room, "Decor");
  ASSERT_NE(decor, nullptr);
  int32_t sprites = 0;
  for (CLayerElement* e = decor->elements.first; e; e = e->next) {
    EXPECT_TRUE(e->initialised || e->type != LAYER_ELEMENT_SPRITE);
    if (e->type == LAYER_ELEMENT_SPRITE) {
      ++sprites;
      EXPECT_EQ(static_cast<CLayerSpriteElement*>(e)->image_index, 0.0f);
    }
  }
  EXPECT_EQ(sprites, 1);
  // Cameras: the views name the saved cameras, which the renderer's quick
  // list holds.
  CCamera* view0 = g_CameraManager.GetCamera(Run_Room->m_pViews[0]->cameraID);
  EXPECT_NE(view0, nullptr);
  EXPECT_EQ(g_CameraManager.GetQuickCamera(1), view0);
}

TEST_F(GameStateTest, StructVariablesAndEffectlessLayersComeBackEmpty) {
  Play();
  CInstance* plain = Instance_FindById(100004);
  SetVar(plain, "friend", Number(0));
  RValue* slot = plain->FindOrAllocSlot(Variable_FindOrAddInstanceName("friend"));
  RValue_Free(slot);
  slot->kind = VALUE_OBJECT;
  slot->pObj = plain;
  CLayer* decor = Layer_FindByName(Run_Room, "Decor");
  ASSERT_EQ(RValue_GetKind(&decor->effect), uint32_t(VALUE_UNDEFINED));
  const Bytes saved = SaveNow();
  BytesBuffer in(saved);
  ASSERT_TRUE(GameState_LoadFromBuffer(&in.buffer));
  plain = Instance_FindById(100004);
  EXPECT_EQ(RValue_GetKind(plain->FindOrAllocSlot(Variable_FindOrAddInstanceName("friend"))),
            uint32_t(VALUE_UNDEFINED));
  decor = Layer_FindByName(Run_Room, "Decor");
  ASSERT_NE(decor, nullptr);
  EXPECT_EQ(RValue_GetKind(&decor->effect), uint32_t(VALUE_UNDEFINED));
}

// View rectangles are floats saved as whole numbers: truncated toward zero,
// saturated, NaN as 0.
TEST_F(GameStateTest, ViewRectanglesSaveAsSaturatedWholeNumbers) {
  Play();
  RoomView* v = Run_Room->m_pViews[0];
  v->xview = std::nanf("");
  v->yview = -7.9f;
  v->wview = 1e20f;
  v->hview = -1e20f;
  const Bytes saved = SaveNow();
  BytesBuffer in(saved);
  ASSERT_TRUE(GameState_LoadFromBuffer(&in.buffer));
  v = Run_Room->m_pViews[0];
  EXPECT_EQ(v->xview, 0.0f);
  EXPECT_EQ(v->yview, -7.0f);
  EXPECT_EQ(v->wview, 2147483647.0f);
  EXPECT_EQ(v->hview, -2147483648.0f);
}

// ---------------------------------------------------------------------------
// Refusals: each leaves the game exactly as a save taken before it shows.

TEST_F(GameStateTest, DamagedOrForeignSavesChangeNothing) {
  Play();
  const Bytes good = SaveNow();
  ASSERT_FALSE(good.empty());
  // Offsets of interest, found in the good save.
  const size_t keys = good.size() - 5640;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* says;
  } cases[] = {
      {"version 851", [](Bytes& b) { PutS32(b, 0, 851); }, "version at byte 0"},
      {"129 virtual keys", [keys](Bytes& b) { PutS32(b, keys + 4, 129); }, "virtual-key count"},
      {"another virtual-key tag", [keys](Bytes& b) { PutS32(b, keys, 7); }, "virtual-key tag"},
  };
  CaptureConsoles consoles;
  for (const Case& c : cases) {
    Bytes bad = good;
    c.damage(bad);
    BytesBuffer in(bad);
    consoles.text.clear();
    EXPECT_FALSE(GameState_LoadFromBuffer(&in.buffer)) << c.what;
    EXPECT_NE(consoles.text.find(c.says), std::string::npos) << c.what << ": " << consoles.text;
    EXPECT_TRUE(SameSave(SaveNow(), good)) << c.what;
  }
}

// Room B's "Decor" tilemaps made 2 x 2, and where a save of them holds the
// width and height words: the only 2, 2 pair before four cells and the mask
// (0, with a failure, when there is none).
void MakeDecorTilemaps2x2() {
  CLayer* decor = Layer_FindByName(Run_Room, "Decor");
  for (CLayerElement* e = decor->elements.first; e; e = e->next) {
    if (e->type == LAYER_ELEMENT_TILEMAP) static_cast<CLayerTilemapElement*>(e)->Resize(2, 2);
  }
}
size_t DecorTilemapSize(const Bytes& b) {
  for (size_t at = 0; at + 16 <= b.size(); ++at) {
    if (ReadS32(b, at) == 2 && ReadS32(b, at + 4) == 2 && ReadS32(b, at + 12) == 1) return at;
  }
  ADD_FAILURE() << "no tilemap";
  return 0;
}

// The saved game of a state whose room B holds one huge tilemap, one of
// negative width, an unknown variable id or an object index past the table is
// refused.
TEST_F(GameStateTest, ValuesNamingNothingOrTooLargeAreRefused) {
  Play();
  const Bytes good = SaveNow();
  struct Case {
    const char* what;
    std::function<void()> change;  // before saving the bad state
    std::function<void(Bytes&)> damage;
    const char* says;
  } cases[] = {
      {"70000 x 70000 tilemap", MakeDecorTilemaps2x2,
       [](Bytes& b) {
         const size_t at = DecorTilemapSize(b);
         if (at == 0) return;
         PutS32(b, at, 70000);
         PutS32(b, at + 4, 70000);
       },
       "tilemap"},
      {"-1 x 0 tilemap", MakeDecorTilemaps2x2,
       [](Bytes& b) {
         const size_t at = DecorTilemapSize(b);
         if (at == 0) return;
         PutS32(b, at, -1);
         PutS32(b, at + 4, 0);
         // Its four cells taken out with it: the rest reads as it was.
         const auto cells = b.begin() + static_cast<std::ptrdiff_t>(at + 12);
         b.erase(cells, cells + 16);
       },
       "tilemap width"},
      {"unknown variable id",
       [] {
         SetVar(Instance_FindById(100004), "marker", Number(0x5eed));
         // A name of the game's code, saved by id.
         Variable_MarkGameNames();
       },
       [](Bytes& b) {
         const int32_t id = Variable_FindOrAddInstanceName("marker");
         for (size_t at = 0; at + 4 < b.size(); ++at) {
           double value = 0;
           if (at + 16 <= b.size()) std::memcpy(&value, b.data() + at + 8, 8);
           if (ReadS32(b, at) == id && ReadS32(b, at + 4) == 0 && value == double(0x5eed)) {
             PutS32(b, at, kVariableIdBase + 99999);
             return;
           }
         }
         FAIL() << "no variable";
       },
       "variable"},
      {"object index past the table", [] {},
       [](Bytes& b) {
         // The record of 100004: id, flags, then its object index (1).
         const auto flags = static_cast<int32_t>(Instance_FindById(100004)->m_instFlags &
                                                 ~(INSTANCE_ON_LAYER | INSTANCE_IN_COLLISION_TREE));
         for (size_t at = 0; at + 12 < b.size(); ++at) {
           if (ReadS32(b, at) == 100004 && ReadS32(b, at + 4) == flags && ReadS32(b, at + 8) == 1) {
             PutS32(b, at + 8, 500);
             return;
           }
         }
         FAIL() << "no instance";
       },
       "object"},
      {"live room count past the room table", [] {},
       [](Bytes& b) {
         // g_LastInstanceID follows the slot count.
         for (size_t at = 4; at + 4 < b.size(); ++at) {
           if (ReadS32(b, at - 4) == 2 && ReadS32(b, at) == g_LastInstanceID && ReadS32(b, at + 4) == g_LastTileID) {
             PutS32(b, at - 4, 1000);
             return;
           }
         }
         FAIL() << "no room count";
       },
       "live room count"},
      {"current room without a live room", [] {}, [](Bytes& b) { PutS32(b, 8, 5); }, "room at byte 8"},
  };
  CaptureConsoles consoles;
  for (const Case& c : cases) {
    c.change();
    Bytes bad = SaveNow();
    c.damage(bad);
    const Bytes before = SaveNow();
    BytesBuffer in(bad);
    consoles.text.clear();
    EXPECT_FALSE(GameState_LoadFromBuffer(&in.buffer)) << c.what;
    EXPECT_NE(consoles.text.find(c.says), std::string::npos) << c.what << ": " << consoles.text;
    EXPECT_TRUE(SameSave(SaveNow(), before)) << c.what;
  }
  (void)good;
}

TEST_F(GameStateTest, AnotherGlobalCountIsReportedAndChangesNothing) {
  Play();
  const Bytes good = SaveNow();
  g_VariableGlobalCount = 3;
  Variable_Global_Init();
  const Bytes before = SaveNow();
  BytesBuffer in(good);
  CaptureConsoles consoles;
  EXPECT_FALSE(GameState_LoadFromBuffer(&in.buffer));
  EXPECT_NE(consoles.text.find("Save game format has changed"), std::string::npos) << consoles.text;
  // The run-time error's handler asks to end the game; that request is all
  // that changed.
  EXPECT_EQ(Run_PendingRoom, kNewRoom_EndAfterError);
  Run_PendingRoom = 0;
  EXPECT_TRUE(SameSave(SaveNow(), before));
}

// A global array that holds itself: the place where it meets itself is
// written as undefined and the rest saved, with no error (the game goes on);
// the load gives the array back with that place undefined.
TEST_F(GameStateTest, AGlobalArrayThatHoldsItselfSavesWithThatPlaceUndefined) {
  Play();
  RValue a = ArrayOf({Number(1), Number(2), Text("three")});
  RefArray* record = a.pRefArray;
  GC_PushContainer(record->m_pOwnerObject);
  RValue_Assign(&record->m_pElements[1], &a);
  GC_PopContainers(1);
  Variable_Global_Set(kVariableIdBase, kArrayIndexNone, &a);
  const int32_t pending = Run_PendingRoom;
  Bytes saved;
  {
    CaptureConsoles consoles;
    saved = SaveNow();
    EXPECT_EQ(consoles.text.find("contains itself"), std::string::npos) << consoles.text;
  }
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(Run_PendingRoom, pending) << "no error asked the game to end";
  // The cycle is broken before the load replaces the global.
  RValue_Free(&record->m_pElements[1]);
  RValue_InitReal(&record->m_pElements[1], 0);
  RValue_Free(&a);
  BytesBuffer in(saved);
  CaptureConsoles consoles;
  ASSERT_TRUE(GameState_LoadFromBuffer(&in.buffer)) << consoles.text;
  RValue back;
  back.flags = 0;
  RValue_InitUndefined(&back);
  ASSERT_TRUE(Variable_Global_Get(kVariableIdBase, kArrayIndexNone, &back, false, false));
  ASSERT_EQ(RValue_GetKind(&back), uint32_t(VALUE_ARRAY));
  ASSERT_EQ(back.pRefArray->m_length, 3);
  EXPECT_EQ(RValue_ToReal(&back.pRefArray->m_pElements[0]), 1.0);
  EXPECT_EQ(RValue_GetKind(&back.pRefArray->m_pElements[1]), uint32_t(VALUE_UNDEFINED));
  EXPECT_STREQ(RValue_GetCString(&back.pRefArray->m_pElements[2]), "three");
  RValue_Free(&back);
}

TEST_F(GameStateTest, ASaveCutShortAtAnyOffsetChangesNothing) {
  Play();
  Bytes good = SaveNow();
  // Where the globals' flag words run (alike, and most of the save).
  IBuffer parts(0, eBuffer_Grow, 1);
  GameState_WriteHeader(&parts);
  const size_t flagsFrom = static_cast<size_t>(parts.GetPosition()) + 64;
  Variable_Global_Save(&parts);
  const size_t flagsTo = static_cast<size_t>(parts.GetPosition()) - 8;
  const size_t keys = good.size() - 5640 + 64;
  CaptureConsoles consoles;
  const int32_t elementIds = g_NextElementID;
  // Every offset, except a sample inside the runs of alike items (the flag
  // words, the virtual-key records).
  for (size_t n = 0; n < good.size();) {
    IBuffer cut(good.data(), static_cast<int32_t>(n), eBuffer_Fixed, 1, false);  // the first n bytes
    ASSERT_FALSE(GameState_LoadFromBuffer(&cut)) << n;
    ASSERT_EQ(g_NextElementID, elementIds) << n;
    n += (n > flagsFrom && n < flagsTo) || n > keys ? 97 : 1;
  }
  EXPECT_TRUE(SameSave(SaveNow(), good));
}

// ---------------------------------------------------------------------------
// The queue

TEST_F(GameStateTest, QueuedLoadsAndTheirWarnings) {
  Play();
  TempSaveArea area("corvid-gamestate");
  ASSERT_FALSE(area.base.empty());
  ASSERT_TRUE(GameState_Save("slot.sav"));
  const int32_t savedScore = 150;
  CaptureConsoles consoles;

  GameState_QueueLoad(nullptr);
  EXPECT_EQ(consoles.text, "WARNING: Game load failed, null filename passed\n");
  consoles.text.clear();
  GameState_QueueLoad("missing.sav");
  EXPECT_EQ(consoles.text, "WARNING: Game load failed,  not found\n");
  EXPECT_FALSE(GameState_IsLoadQueued());

  consoles.text.clear();
  GameState_QueueLoad("slot.sav");
  EXPECT_TRUE(GameState_IsLoadQueued());
  GameState_QueueLoad("slot.sav");
  EXPECT_EQ(consoles.text, "WARNING: Load game being ignored due to load game already queued\n");
  const int32_t index = BufferManager_CreateBuffer(16, eBuffer_Grow, 1);
  consoles.text.clear();
  EXPECT_FALSE(GameState_QueueLoadBuffer(index));
  EXPECT_EQ(consoles.text, "WARNING: Load game being ignored due to load game already queued\n");

  // Nothing changes until the next frame applies the load.
  g_RunState.score = 9;
  EXPECT_EQ(g_RunState.score, 9);
  EXPECT_TRUE(GameState_ApplyQueuedLoad());
  EXPECT_EQ(g_RunState.score, savedScore);
  EXPECT_FALSE(GameState_IsLoadQueued());
  EXPECT_FALSE(GameState_ApplyQueuedLoad());
  // The engine's own buffer for the file is gone; only the caller's is left.
  int32_t last = -1, length = 0;
  EXPECT_EQ(BufferManager_CountUsed(&last, &length), 1);

  consoles.text.clear();
  EXPECT_FALSE(GameState_QueueLoadBuffer(index + 5));
  EXPECT_EQ(consoles.text, "WARNING: No buffer available for " + std::to_string(index + 5) + "\n");
}

TEST_F(GameStateTest, ABufferDeletedBeforeTheLoadIsAppliedStaysReadable) {
  Play();
  const int32_t index = BufferManager_CreateBuffer(1024, eBuffer_Grow, 1);
  ASSERT_TRUE(GameState_SaveToBuffer(index));
  BufferManager_Get(index)->Seek(eBufferSeek_Start, 0);
  ASSERT_TRUE(GameState_QueueLoadBuffer(index));
  g_RunState.score = 3;
  BufferManager_Delete(index);  // out of the table; the queued load holds it
  EXPECT_EQ(BufferManager_Get(index), nullptr);
  EXPECT_TRUE(GameState_ApplyQueuedLoad());
  EXPECT_EQ(g_RunState.score, 150);
}

TEST_F(GameStateTest, PhysicsRoomAbandonsTheSave) {
  Play();
  Run_Room->m_physicsWorld = true;
  const int32_t index = BufferManager_CreateBuffer(64, eBuffer_Grow, 1);
  IBuffer* buffer = BufferManager_Get(index);
  buffer->Seek(eBufferSeek_Start, 10);
  TempSaveArea area("corvid-gamestate");
  CaptureConsoles consoles;
  EXPECT_FALSE(GameState_SaveToBuffer(index));
  EXPECT_EQ(buffer->GetPosition(), 10);
  EXPECT_FALSE(GameState_Save("phys.sav"));
  EXPECT_FALSE(LoadSave_SaveFileExists("phys.sav"));
  EXPECT_NE(consoles.text.find("ERROR: game_save unavailable for rooms using physics"), std::string::npos)
      << consoles.text;
  Run_Room->m_physicsWorld = false;
}

TEST_F(GameStateTest, TheRoomDriverQueuesTheKeptFileForRequestMinus300) {
  Play();
  TempSaveArea area("corvid-gamestate");
  ASSERT_TRUE(GameState_Save("driver.sav"));
  g_RunState.score = 5;
  GameState_SetPendingLoadName("driver.sav");
  Run_PendingRoom = kNewRoom_LoadGame;
  EXPECT_FALSE(Run_ProcessRoomChange());
  EXPECT_EQ(Run_PendingRoom, kNewRoom_None);
  EXPECT_TRUE(GameState_IsLoadQueued());
  EXPECT_TRUE(GameState_ApplyQueuedLoad());
  EXPECT_EQ(g_RunState.score, 150);
}

// game_save on a disk that runs out of room: the child's save fails and says
// so; the old save is still whole.
TEST_F(GameStateTest, AFullDiskKeepsTheOldSave) {
  Play();
  TempSaveArea area("corvid-gamestate");
  VirtualKey_ClearAll();
  ASSERT_TRUE(GameState_Save("full.sav"));
  const std::string path = area.base + "/save/full.sav";
  auto contents = [&path] {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  const std::string old = contents();
  ASSERT_GT(old.size(), 5640u);
  VirtualKey_Add(1, 2, 3, 4, 5);  // the new save differs
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    ::getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = 1024;
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(2);
    CaptureConsoles consoles;
    const bool saved = GameState_Save("full.sav");
    const bool said = consoles.text.find("game_save: could not write full.sav") != std::string::npos;
    ::_exit(!saved && said ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(contents(), old);
}

}  // namespace
}  // namespace gamestatetest

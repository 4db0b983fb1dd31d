// Cameras of rooms through the game data load and the room driver: the
// default camera and one camera per view of each room definition, the search
// start after them; clones for the views of a room that starts, destroyed
// when a room that is not persistent ends and kept by a persistent one; and
// the window's mouse mapping through the default camera.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Graphics/Graphics_Camera.h"
#include "Graphics/Graphics_Window.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Runner/Runner_Load.h"
#include "objects/InstanceFixtures.h"
#include "support/RoomFixtures.h"

namespace roomcameratest {

using objtest::InstanceTest;

// A view entry whose values tell the views apart.
RoomViewFields View(int32_t k) {
  RoomViewFields v;
  v.visible = true;
  v.xview = 10 * k;
  v.yview = 20 * k;
  v.wview = 320 + k;
  v.hview = 200 + k;
  v.hborder = 8 + k;
  v.vborder = 4 + k;
  v.hspeed = k;
  v.vspeed = -1;
  v.object = k == 1 ? 3 : -1;
  return v;
}

class RoomCameraTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Run_Room = nullptr;
    Camera_StaticInit();
  }
  void TearDown() override {
    Room_FreeAll();
    Camera_StaticRelease();
    Runner_FreeGameData();
    Run_Room = &room;
    InstanceTest::TearDown();
  }

  // The game data with three rooms of 2, 0 and 8 views, read as the runner
  // reads it: the chunk pass, then the rooms.
  void LoadGame(bool persistentFirst = false) {
    RoomChunkFields rooms;
    const int32_t viewCounts[3] = {2, 0, 8};
    for (int32_t r = 0; r < 3; ++r) {
      RoomEntryFields& e = rooms.add("rm_" + std::to_string(r));
      for (int32_t k = 0; k < viewCounts[r]; ++k) e.views.push_back(View(k));
    }
    rooms.entries[0]->persistent = persistentFirst;
    const std::vector<uint8_t> bytes = roomfixtures::BuildRoomFile(rooms, {0, 1, 2});
    GameFileError error;
    ASSERT_TRUE(g_GameImage.LoadBytes(bytes.data(), bytes.size(), "rooms.win", &error)) << error.Text();
    ASSERT_TRUE(LoadGameChunks(g_GameImage)) << Runner_GetLoadError();
    ASSERT_TRUE(Room_Prepare());
  }

  static std::vector<int32_t> ViewCameras(const CRoom* r) {
    std::vector<int32_t> ids;
    for (int32_t k = 0; k < kRoomViews; ++k) ids.push_back(r->m_pViews[k]->cameraID);
    return ids;
  }
};

TEST_F(RoomCameraTest, TheDataLoadMakesTheDefaultCameraAndOneCameraPerView) {
  LoadGame();
  EXPECT_EQ(g_DefaultCameraId, 0);
  ASSERT_NE(g_CameraManager.GetCamera(0), nullptr);
  EXPECT_EQ(ViewCameras(Room_Get(0)), (std::vector<int32_t>{1, 2, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(ViewCameras(Room_Get(1)), (std::vector<int32_t>(8, -1)));
  EXPECT_EQ(ViewCameras(Room_Get(2)), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(g_CameraManager.GetSearchStart(), 10);
  EXPECT_EQ(g_CameraManager.CountCameras(), 11);
  // A camera made later takes no slot of the definitions'.
  g_CameraManager.DestroyCamera(5);
  CCamera* script = g_CameraManager.CreateCamera();
  EXPECT_EQ(script->GetID(), 11);

  // Each camera shows its view entry: rectangle, borders, speeds, target,
  // orthographic matrices around the rectangle's centre.
  for (int32_t k = 0; k < 2; ++k) {
    CCamera* c = g_CameraManager.GetCamera(Room_Get(2)->m_pViews[k]->cameraID);
    ASSERT_NE(c, nullptr) << k;
    const RoomViewFields v = View(k);
    EXPECT_EQ(c->GetViewX(), static_cast<float>(v.xview)) << k;
    EXPECT_EQ(c->GetViewY(), static_cast<float>(v.yview)) << k;
    EXPECT_EQ(c->GetViewWidth(), static_cast<float>(v.wview)) << k;
    EXPECT_EQ(c->GetViewHeight(), static_cast<float>(v.hview)) << k;
    EXPECT_EQ(c->GetBorderX(), static_cast<float>(v.hborder)) << k;
    EXPECT_EQ(c->GetBorderY(), static_cast<float>(v.vborder)) << k;
    EXPECT_EQ(c->GetSpeedX(), static_cast<float>(v.hspeed)) << k;
    EXPECT_EQ(c->GetSpeedY(), -1.0f) << k;
    EXPECT_EQ(c->GetTarget(), v.object) << k;
    EXPECT_EQ(c->GetViewAngle(), 0.0f) << k;
    EXPECT_FALSE(c->IsDirty()) << k;
    EXPECT_TRUE(c->Is2D()) << k;
    EXPECT_FALSE(c->m_roomOwned) << k;
    float proj[16];
    c->GetProjMat(proj);
    EXPECT_FLOAT_EQ(proj[0], 2.0f / static_cast<float>(v.wview)) << k;
    EXPECT_FLOAT_EQ(proj[5], 2.0f / static_cast<float>(v.hview)) << k;
    float inv[16];
    c->GetInvViewProjMat(inv);
    // Clip (0, 0) is the rectangle's centre.
    EXPECT_NEAR(inv[12], v.xview + v.wview / 2.0f, 1e-3) << k;
    EXPECT_NEAR(inv[13], v.yview + v.hview / 2.0f, 1e-3) << k;
  }
}

TEST_F(RoomCameraTest, ARoomThatStartsGetsClonesOfItsViewCameras) {
  LoadGame();
  Run_StartRoom(0, true);
  ASSERT_NE(g_CurrentRoom, nullptr);
  const std::vector<int32_t> live = ViewCameras(g_CurrentRoom);
  // Clones after the search start; a view without a camera keeps -1.
  EXPECT_EQ(live, (std::vector<int32_t>{11, 12, -1, -1, -1, -1, -1, -1}));
  for (int32_t k = 0; k < 2; ++k) {
    CCamera* clone = g_CameraManager.GetCamera(live[static_cast<size_t>(k)]);
    CCamera* source = g_CameraManager.GetCamera(Room_Get(0)->m_pViews[k]->cameraID);
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(clone->m_roomOwned);
    EXPECT_EQ(clone->GetViewX(), source->GetViewX());
    EXPECT_EQ(clone->GetViewWidth(), source->GetViewWidth());
    EXPECT_EQ(clone->GetTarget(), source->GetTarget());
    // The quick cameras: the default camera, then the views' cameras.
    EXPECT_EQ(g_CameraManager.GetQuickCamera(1 + k), clone);
  }
  EXPECT_EQ(g_CameraManager.GetQuickCamera(0), g_CameraManager.GetCamera(g_DefaultCameraId));
  EXPECT_EQ(g_CameraManager.GetQuickCamera(3), nullptr);
  EXPECT_NE(g_CameraManager.GetScriptInstance(), nullptr);
  // The definition keeps its own cameras.
  EXPECT_EQ(ViewCameras(Room_Get(0))[0], 1);

  // A view camera destroyed while the room runs is found no more.
  g_CameraManager.DestroyCamera(11);
  EXPECT_EQ(g_CameraManager.GetCamera(11), nullptr);
  EXPECT_EQ(g_CameraManager.GetQuickCamera(1), nullptr);
}

TEST_F(RoomCameraTest, LeavingARoomDestroysItsClonesUnlessTheRoomIsPersistent) {
  for (const bool persistent : {false, true}) {
    Room_FreeAll();
    Camera_StaticInit();
    LoadGame(persistent);
    Run_StartRoom(0, true);
    const std::vector<int32_t> clones = ViewCameras(g_CurrentRoom);
    ASSERT_EQ(clones[0], 11);
    const int32_t before = g_CameraManager.CountCameras();
    Run_SwitchRoom(2);
    ASSERT_EQ(g_CurrentRoomIndex, 2);
    const std::vector<int32_t> next = ViewCameras(g_CurrentRoom);
    if (persistent) {
      for (int32_t k = 0; k < 2; ++k) {
        CCamera* c = g_CameraManager.GetCamera(clones[static_cast<size_t>(k)]);
        ASSERT_NE(c, nullptr) << k;
        EXPECT_TRUE(c->m_kept) << k;
      }
      EXPECT_EQ(next, (std::vector<int32_t>{13, 14, 15, 16, 17, 18, 19, 20}));
    } else {
      // Their slots are free again: room 2's clones take them first.
      EXPECT_EQ(next, (std::vector<int32_t>{11, 12, 13, 14, 15, 16, 17, 18}));
    }
    // The definitions' and the default camera stay; room 2 has 8 clones.
    for (int32_t id = 0; id <= 10; ++id) EXPECT_NE(g_CameraManager.GetCamera(id), nullptr) << persistent << " " << id;
    EXPECT_EQ(g_CameraManager.CountCameras(), before + 8 - (persistent ? 0 : 2)) << persistent;

    // Back to room 0: a persistent room has its clones still; another room
    // gets new ones.
    Run_SwitchRoom(0);
    const std::vector<int32_t> again = ViewCameras(g_CurrentRoom);
    if (persistent) {
      EXPECT_EQ(again, clones);
    } else {
      EXPECT_EQ(again[2], -1);
    }
    for (int32_t k = 0; k < 2; ++k) {
      EXPECT_NE(g_CameraManager.GetCamera(again[static_cast<size_t>(k)]), nullptr) << persistent << " " << k;
    }
    // Room 2's clones went when it ended.
    EXPECT_EQ(g_CameraManager.CountCameras(), 11 + 2) << persistent;
  }
}

// A room made at run time from another (room_duplicate, room_assign) is a
// definition: its views' cameras are its own and outlive every room end, so
// the room shows its views when it is entered later.
TEST_F(RoomCameraTest, ARoomCopiedAtRunTimeKeepsItsViewCamerasAcrossRoomEnds) {
  for (const bool assign : {false, true}) {
    Room_FreeAll();
    Camera_StaticInit();
    LoadGame();
    Run_StartRoom(0, true);
    // A copy of room 2 (8 views): a new room 3, or over room 1.
    const int32_t copy = assign ? (Room_Assign(1, 2) ? 1 : -1) : Room_Duplicate(2);
    ASSERT_EQ(copy, assign ? 1 : 3);
    const std::vector<int32_t> cameras = ViewCameras(Room_Get(copy));
    for (size_t k = 0; k < cameras.size(); ++k) {
      ASSERT_NE(g_CameraManager.GetCamera(cameras[k]), nullptr) << assign << " " << k;
      EXPECT_NE(cameras[k], ViewCameras(Room_Get(2))[k]) << k;  // copies of their own
    }
    // Two room ends in other rooms.
    Run_SwitchRoom(assign ? 2 : 1);
    Run_SwitchRoom(0);
    for (size_t k = 0; k < cameras.size(); ++k) {
      CCamera* c = g_CameraManager.GetCamera(cameras[k]);
      ASSERT_NE(c, nullptr) << assign << " " << k;
      EXPECT_EQ(c->GetViewWidth(), static_cast<float>(View(static_cast<int32_t>(k)).wview)) << k;
    }
    Run_SwitchRoom(copy);
    const std::vector<int32_t> live = ViewCameras(g_CurrentRoom);
    for (size_t k = 0; k < live.size(); ++k) {
      CCamera* c = g_CameraManager.GetCamera(live[k]);
      ASSERT_NE(c, nullptr) << assign << " " << k;
      EXPECT_TRUE(c->m_roomOwned);
      EXPECT_EQ(c->GetViewWidth(), static_cast<float>(View(static_cast<int32_t>(k)).wview)) << k;
    }
  }
}

TEST_F(RoomCameraTest, TheMouseMappingReadsTheDefaultCamera) {
  LoadGame();
  CCamera* camera = g_CameraManager.GetCamera(g_DefaultCameraId);
  ASSERT_NE(camera, nullptr);
  // The default camera shows 640 x 360 of the room from (1000, 500).
  camera->SetViewX(1000);
  camera->SetViewY(500);
  camera->SetViewWidth(640);
  camera->SetViewHeight(360);
  camera->SetDirty(true);

  WindowMapping m = Window_CurrentMapping();
  ASSERT_NE(m.getInvViewProj, nullptr);
  ViewPortMap ports;
  ViewPortEntry& e = ports.entries[0];
  e.inUse = true;
  e.portWidth = e.areaWidth = 1280;
  e.portHeight = e.areaHeight = 720;
  e.cameraId = g_DefaultCameraId;
  m.ports = &ports;
  m.letterbox.appSurfaceEnabled = true;
  m.letterbox.keepAspect = true;
  m.letterbox.appWidth = m.letterbox.backWidth = 1280;
  m.letterbox.appHeight = m.letterbox.backHeight = 720;
  m.clientWidth = 1280;
  m.clientHeight = 720;
  m.hasRoom = true;
  m.viewOnScreen[0] = true;
  struct Case {
    int32_t wx, wy, x, y;
  } cases[] = {{0, 0, 1000, 500}, {640, 360, 1320, 680}, {1280, 720, 1640, 860}};
  for (const Case& c : cases) {
    int32_t x = -1, y = -1;
    ASSERT_TRUE(Window_ToViewCoords(m, 0, c.wx, c.wy, &x, &y));
    EXPECT_EQ(x, c.x) << c.wx;
    EXPECT_EQ(y, c.y) << c.wy;
  }
  // A port naming a destroyed camera maps by the port alone.
  g_CameraManager.DestroyCamera(g_DefaultCameraId);
  int32_t x = -1, y = -1;
  ASSERT_TRUE(Window_ToViewCoords(m, 0, 640, 360, &x, &y));
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 360);
}

}  // namespace roomcameratest

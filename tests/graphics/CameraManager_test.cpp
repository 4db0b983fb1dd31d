// The camera manager: ids as slots and how the slot array grows, the search
// start, lookups of destroyed and unknown ids, placing a camera at a given id
// (also ids that would land outside the array), the active and fallback
// cameras, clones of a camera, the room-end sweep, the reset at data load,
// and the saved-game section: a round trip, and damaged or cut sections that
// are refused before any camera is touched (every byte changed in turn, for
// the sanitizer build).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Graphics/Graphics_Camera.h"
#include "Object/Object_Events.h"
#include "core/RuntimeTestSupport.h"

namespace cameramanagertest {

RValue* NoOpMethod(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

// Destroys the camera whose script runs (the event object inside a camera
// script is the camera's id) and notes whether a lookup still finds it.
bool g_foundAfterDestroy = true;
RValue* DestroyOwnCameraMethod(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  g_CameraManager.DestroyCamera(Event_CurrentObject);
  g_foundAfterDestroy = g_CameraManager.GetCamera(Event_CurrentObject) != nullptr;
  return result;
}

class CameraManagerTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Runtime_SetGameLoadedOverride(0);
    m_savedDefault = g_DefaultCameraId;
    g_DefaultCameraId = -1;
    g_CameraManager.StaticInit();
  }
  void TearDown() override {
    // The cameras go before the collector: their proxies leave its root.
    g_CameraManager.StaticRelease();
    g_DefaultCameraId = m_savedDefault;
    RuntimeTest::TearDown();
    Runtime_SetGameLoadedOverride(-1);
  }

  static CCameraManager& M() { return g_CameraManager; }

  static RValue Method() {
    RValue v;
    v.flags = 0;
    RValue_MakeMethod(&v, NoOpMethod, nullptr);
    return v;
  }

  // Cameras 0 .. n-1 made in order.
  static void MakeCameras(int32_t n) {
    for (int32_t i = 0; i < n; ++i) ASSERT_NE(M().CreateCamera(), nullptr);
  }

  // The id of every camera the lookups find in slots 0 .. limit-1 (-1 for
  // none), for comparing the whole manager before and after.
  static std::vector<CCamera*> Cameras(int32_t limit = 16) {
    std::vector<CCamera*> out;
    for (int32_t id = 0; id < limit; ++id) out.push_back(M().GetCamera(id));
    return out;
  }

  int32_t m_savedDefault = -1;
};

// ---------------------------------------------------------------------------
// Ids, growth, search start, lookups

TEST_F(CameraManagerTest, NewCamerasTakeIdsInOrderAndTheArrayDoubles) {
  EXPECT_EQ(M().GetCapacity(), 1);
  const int32_t expectCapacity[] = {1, 2, 4, 4, 8};
  for (int32_t i = 0; i < 5; ++i) {
    CCamera* camera = M().CreateCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetID(), i);
    EXPECT_EQ(M().GetCapacity(), expectCapacity[i]) << "after camera " << i;
    EXPECT_EQ(M().GetLastHit(), i);
    // A new camera has the defaults.
    EXPECT_FALSE(camera->m_roomOwned);
    EXPECT_FALSE(camera->m_kept);
    EXPECT_EQ(camera->GetTarget(), -1);
  }
  EXPECT_EQ(M().CountCameras(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    ASSERT_NE(M().GetCamera(i), nullptr);
    EXPECT_EQ(M().GetCamera(i)->GetID(), i);
    EXPECT_EQ(M().FindSlot(i), i);
  }
  for (const int32_t id : {-1, -2, 5, 7, 8, 1000, INT_MAX, INT_MIN}) {
    EXPECT_EQ(M().GetCamera(id), nullptr) << id;
    EXPECT_EQ(M().FindSlot(id), -1) << id;
  }
}

TEST_F(CameraManagerTest, AFreedSlotIsReusedOnlyAtOrAfterTheSearchStart) {
  struct Case {
    int32_t cameras;      // made first: ids 0 .. cameras-1
    int32_t searchStart;  // fixed from the last hit
    int32_t destroyed;
    int32_t expectId;
    int32_t expectCapacity;
  };
  const Case cases[] = {
      {5, 0, 3, 3, 8},  // the first free slot
      {5, 2, 3, 3, 8},
      {5, 3, 3, 3, 8},  // at the search start
      {5, 4, 3, 5, 8},  // below it: the next free slot after it
      {5, 4, 1, 5, 8},
      {4, 3, 1, 4, 8},  // nothing free at or after it: doubles, first new slot
      {4, 0, 0, 0, 4},
  };
  for (const Case& c : cases) {
    M().StaticInit();
    MakeCameras(c.cameras);
    ASSERT_NE(M().GetCamera(c.searchStart), nullptr);  // the last hit
    M().FixSearchStart();
    ASSERT_EQ(M().GetSearchStart(), c.searchStart);
    M().DestroyCamera(c.destroyed);
    EXPECT_EQ(M().GetCamera(c.destroyed), nullptr);
    CCamera* camera = M().CreateCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetID(), c.expectId) << "search start " << c.searchStart << ", destroyed " << c.destroyed;
    EXPECT_EQ(M().GetCamera(c.expectId), camera);
    EXPECT_EQ(M().GetCapacity(), c.expectCapacity) << "search start " << c.searchStart;
  }
}

TEST_F(CameraManagerTest, LookupsOfDestroyedCamerasGiveNullWhateverWasLastHit) {
  MakeCameras(4);
  for (const int32_t id : {3, 0, 2}) {
    ASSERT_NE(M().GetCamera(id), nullptr);  // now the last hit
    M().DestroyCamera(id);
    EXPECT_EQ(M().GetCamera(id), nullptr) << id;
    EXPECT_EQ(M().FindSlot(id), -1) << id;
    EXPECT_EQ(M().SetActiveCamera(id), nullptr) << id;
  }
  ASSERT_NE(M().GetCamera(1), nullptr);
  EXPECT_EQ(M().CountCameras(), 1);
  // Destroying again, -1 and unknown ids change nothing.
  for (const int32_t id : {3, -1, -7, 4, 100}) M().DestroyCamera(id);
  EXPECT_EQ(M().CountCameras(), 1);
  // A new camera in a slot that was the last hit is found as itself.
  CCamera* again = M().CreateCamera();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetID(), 0);
  EXPECT_EQ(M().GetCamera(0), again);
}

// ---------------------------------------------------------------------------
// Placing a camera at an id

TEST_F(CameraManagerTest, AddCameraGrowsTheArrayForIdsPastTheCapacity) {
  struct Case {
    int32_t id;
    int32_t expectId;
    int32_t expectCapacity;
  };
  // Three cameras first: ids 0..2, capacity 4.
  const Case cases[] = {
      {3, 3, 4},    // an empty slot inside the array
      {4, 4, 8},    // at the capacity: twice the capacity
      {7, 7, 8},
      {8, 8, 24},   // at twice the capacity: id + 16
      {40, 40, 56},
      {-1, 3, 4},   // placed as a new camera is
  };
  for (const Case& c : cases) {
    M().StaticInit();
    MakeCameras(3);
    ASSERT_EQ(M().GetCapacity(), 4);
    auto* camera = new CCamera;
    camera->SetViewX(123);
    M().AddCamera(camera, c.id);
    EXPECT_EQ(camera->GetID(), c.expectId) << c.id;
    EXPECT_EQ(M().GetCamera(c.expectId), camera) << c.id;
    EXPECT_EQ(M().GetCapacity(), c.expectCapacity) << c.id;
    EXPECT_EQ(M().CountCameras(), 4) << c.id;
    // The slots between stay empty; the old cameras stay where they were.
    for (int32_t id = 0; id < c.expectCapacity; ++id) {
      CCamera* found = M().GetCamera(id);
      if (id < 3 || id == c.expectId) {
        ASSERT_NE(found, nullptr) << c.id << " slot " << id;
        EXPECT_EQ(found->GetID(), id);
      } else {
        EXPECT_EQ(found, nullptr) << c.id << " slot " << id;
      }
    }
  }
}

TEST_F(CameraManagerTest, AddCameraOverAnExistingCameraDestroysTheOldOne) {
  MakeCameras(3);
  CCamera* old = M().GetCamera(1);
  RValue method = Method();
  ASSERT_TRUE(old->SetUpdateScript(method));
  RValue_Free(&method);
  Camera_GCProxy* proxy = old->GetProxy();
  ASSERT_NE(proxy, nullptr);
  ASSERT_EQ(M().SetActiveCamera(1), old);

  auto* camera = new CCamera;
  M().AddCamera(camera, 1);
  EXPECT_EQ(proxy->m_pCamera, nullptr);  // the old camera is gone
  EXPECT_EQ(M().GetActiveCamera(), nullptr);
  EXPECT_EQ(M().GetCamera(1), camera);
  EXPECT_EQ(camera->GetID(), 1);
  EXPECT_EQ(M().CountCameras(), 3);
}

// A camera placed at an id below -1 would be written before the slot array.
TEST_F(CameraManagerTest, AddCameraIgnoresIdsBelowMinusOne) {
  MakeCameras(3);
  const std::vector<CCamera*> before = Cameras();
  for (const int32_t id : {-2, -3, -16, -1000, INT_MIN}) {
    auto* camera = new CCamera;  // the manager deletes what it does not place
    M().AddCamera(camera, id);
    EXPECT_EQ(Cameras(), before) << id;
    EXPECT_EQ(M().CountCameras(), 3) << id;
    EXPECT_EQ(M().GetCapacity(), 4) << id;
  }
}

// ---------------------------------------------------------------------------
// Active and fallback cameras

TEST_F(CameraManagerTest, SetActiveCameraTakesKnownIdsOnly) {
  MakeCameras(2);
  EXPECT_EQ(M().GetActiveCamera(), nullptr);
  EXPECT_EQ(M().SetActiveCamera(1), M().GetCamera(1));
  EXPECT_EQ(M().GetActiveCamera(), M().GetCamera(1));
  for (const int32_t id : {-1, 2, 50, -5}) {
    ASSERT_EQ(M().SetActiveCamera(1), M().GetCamera(1));
    EXPECT_EQ(M().SetActiveCamera(id), nullptr) << id;
    EXPECT_EQ(M().GetActiveCamera(), nullptr) << id;
  }
}

TEST_F(CameraManagerTest, TheFallbackCameraIsMadeOnceAndForgottenWhenDestroyed) {
  MakeCameras(1);
  CCamera* fallback = M().GetDefaultCamera();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(M().CountCameras(), 2);
  EXPECT_EQ(M().GetCamera(fallback->GetID()), fallback);
  EXPECT_EQ(M().GetDefaultCamera(), fallback);
  EXPECT_EQ(M().CountCameras(), 2);

  // Destroying the camera that is both active and the fallback clears both.
  ASSERT_EQ(M().SetActiveCamera(fallback->GetID()), fallback);
  M().DestroyCamera(fallback->GetID());
  EXPECT_EQ(M().GetActiveCamera(), nullptr);
  CCamera* next = M().GetDefaultCamera();  // a new one, not the freed one
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(M().GetCamera(next->GetID()), next);
  EXPECT_EQ(M().CountCameras(), 2);
}

// A camera destroyed through the manager by one of its own scripts leaves its
// slot at once and is freed when the script returns (the sanitizer build
// shows a use after the free).
TEST_F(CameraManagerTest, ACameraDestroyedByItsOwnScriptIsFreedWhenTheScriptReturns) {
  using Run = void (*)(CCamera*);
  const Run runs[] = {[](CCamera* c) { c->Update(); }, [](CCamera* c) { c->RunBeginScript(); },
                      [](CCamera* c) { c->RunEndScript(); }};
  for (const Run run : runs) {
    M().StaticInit();
    MakeCameras(3);
    CCamera* camera = M().GetCamera(1);
    camera->SetViewWidth(100);
    camera->SetViewHeight(100);
    camera->SetDirty(true);
    RValue method;
    method.flags = 0;
    RValue_MakeMethod(&method, DestroyOwnCameraMethod, nullptr);
    ASSERT_TRUE(camera->SetUpdateScript(method));
    ASSERT_TRUE(camera->SetBeginScript(method));
    ASSERT_TRUE(camera->SetEndScript(method));
    RValue_Free(&method);
    Camera_GCProxy* proxy = camera->GetProxy();
    ASSERT_EQ(M().SetActiveCamera(1), camera);
    g_foundAfterDestroy = true;
    run(camera);
    EXPECT_FALSE(g_foundAfterDestroy);
    EXPECT_EQ(M().GetCamera(1), nullptr);
    EXPECT_EQ(M().GetActiveCamera(), nullptr);
    EXPECT_EQ(M().CountCameras(), 2);
    EXPECT_EQ(proxy->m_pCamera, nullptr);  // freed by now
  }
}

// ---------------------------------------------------------------------------
// Clones

struct CloneSource {
  float x = 10, y = 20, w = 300, h = 200;
  float speedX = 3, speedY = -1, borderX = 5, borderY = 6, angle = 30;
  int32_t target = 100005;
};

TEST_F(CameraManagerTest, CloneCameraCopiesTheCameraIntoANewRoomOwnedOne) {
  for (const bool kept : {false, true}) {
    M().StaticInit();
    const CloneSource s;
    CCamera* source = M().CreateCamera();
    source->SetViewX(s.x);
    source->SetViewY(s.y);
    source->SetViewWidth(s.w);
    source->SetViewHeight(s.h);
    source->SetViewAngle(s.angle);
    source->SetSpeed(s.speedX, s.speedY);
    source->SetBorder(s.borderX, s.borderY);
    source->SetTarget(s.target);
    source->m_kept = kept;
    // A perspective projection: one the rectangle alone would not give.
    source->RebuildMatrices();
    float proj[16];
    Matrix_BuildPerspective(proj, 4, 3, 1, 100);
    source->SetProjMat(proj);
    RValue method = Method();
    ASSERT_TRUE(source->SetBeginScript(Real(7)));
    ASSERT_TRUE(source->SetEndScript(method));
    RValue_Free(&method);
    TGObjectBase* callee = RValue_GetObject(&source->GetEndScript());

    CCamera* clone = M().CloneCamera(source->GetID());
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, source);
    EXPECT_NE(clone->GetID(), source->GetID());
    EXPECT_EQ(M().GetCamera(clone->GetID()), clone);
    EXPECT_TRUE(clone->m_roomOwned);
    EXPECT_EQ(clone->m_kept, kept);
    EXPECT_EQ(clone->GetViewX(), s.x);
    EXPECT_EQ(clone->GetViewY(), s.y);
    EXPECT_EQ(clone->GetViewWidth(), s.w);
    EXPECT_EQ(clone->GetViewHeight(), s.h);
    EXPECT_EQ(clone->GetViewAngle(), s.angle);
    EXPECT_EQ(clone->GetSpeedX(), s.speedX);
    EXPECT_EQ(clone->GetSpeedY(), s.speedY);
    EXPECT_EQ(clone->GetBorderX(), s.borderX);
    EXPECT_EQ(clone->GetBorderY(), s.borderY);
    EXPECT_EQ(clone->GetTarget(), s.target);
    EXPECT_EQ(clone->Is2D(), source->Is2D());
    using Get = void (CCamera::*)(float*);
    for (const Get get : {&CCamera::GetViewMat, &CCamera::GetProjMat, &CCamera::GetViewProjMat,
                          &CCamera::GetInvViewProjMat}) {
      float a[16], b[16];
      (source->*get)(a);
      (clone->*get)(b);
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << kept;
    }
    EXPECT_EQ(std::memcmp(source->InverseView(), clone->InverseView(), 16 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(source->InverseProj(), clone->InverseProj(), 16 * sizeof(float)), 0);
    EXPECT_EQ(clone->GetBeginScript().val, 7.0);
    EXPECT_EQ(clone->GetUpdateScript().val, -1.0);
    EXPECT_EQ(RValue_GetObject(&clone->GetEndScript()), callee);
    // The clone keeps the method alive through a proxy of its own.
    ASSERT_NE(clone->GetProxy(), nullptr);
    EXPECT_NE(clone->GetProxy(), source->GetProxy());
    M().DestroyCamera(source->GetID());
    GC_CollectAll();
    EXPECT_TRUE(IsLive(callee)) << kept;
    M().DestroyCamera(clone->GetID());
    GC_CollectAll();
    EXPECT_FALSE(IsLive(callee)) << kept;
  }
}

TEST_F(CameraManagerTest, CloneOfAMissingCameraIsNull) {
  MakeCameras(2);
  M().DestroyCamera(1);
  for (const int32_t id : {-1, 1, 2, 99}) EXPECT_EQ(M().CloneCamera(id), nullptr) << id;
  EXPECT_EQ(M().CountCameras(), 1);
}

// ---------------------------------------------------------------------------
// Room end and reset

TEST_F(CameraManagerTest, EndRoomDestroysTheRoomOwnedCamerasThatAreNotKept) {
  // Cameras 0..2 of the definitions; the search start after them.
  MakeCameras(3);
  M().FixSearchStart();
  CCamera* dropped = M().CloneCamera(1);
  CCamera* kept = M().CloneCamera(2);
  ASSERT_NE(dropped, nullptr);
  ASSERT_NE(kept, nullptr);
  kept->m_kept = true;
  CCamera* script = M().CreateCamera();  // a script's camera: not the room's
  const int32_t droppedId = dropped->GetID();
  ASSERT_EQ(M().SetActiveCamera(droppedId), dropped);

  M().EndRoom();
  EXPECT_EQ(M().GetCamera(droppedId), nullptr);
  EXPECT_EQ(M().GetActiveCamera(), nullptr);
  EXPECT_EQ(M().GetCamera(kept->GetID()), kept);
  EXPECT_EQ(M().GetCamera(script->GetID()), script);
  for (int32_t id = 0; id < 3; ++id) EXPECT_NE(M().GetCamera(id), nullptr) << id;
  EXPECT_EQ(M().CountCameras(), 5);
  for (int32_t k = 0; k < kCameraQuickCount; ++k) EXPECT_EQ(M().GetQuickCamera(k), nullptr) << k;
  EXPECT_EQ(M().GetScriptInstance(), nullptr);
}

TEST_F(CameraManagerTest, ResetDestroysEveryCameraAndKeepsCapacityAndSearchStart) {
  MakeCameras(5);
  M().FixSearchStart();
  ASSERT_EQ(M().GetSearchStart(), 4);
  CCamera* fallback = M().GetDefaultCamera();
  ASSERT_NE(fallback, nullptr);
  M().SetActiveCamera(2);
  RValue method = Method();
  ASSERT_TRUE(M().GetCamera(3)->SetBeginScript(method));
  RValue_Free(&method);
  Camera_GCProxy* proxy = M().GetCamera(3)->GetProxy();

  M().Reset();
  EXPECT_EQ(M().CountCameras(), 0);
  for (int32_t id = 0; id < 8; ++id) EXPECT_EQ(M().GetCamera(id), nullptr) << id;
  EXPECT_EQ(M().GetActiveCamera(), nullptr);
  EXPECT_EQ(M().GetLastHit(), -1);
  EXPECT_EQ(M().GetCapacity(), 8);
  EXPECT_EQ(M().GetSearchStart(), 4);
  EXPECT_EQ(proxy->m_pCamera, nullptr);
  EXPECT_FALSE(g_GCRootContainer->m_map.Contains(proxy));
  CCamera* next = M().GetDefaultCamera();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetID(), 4);  // the first slot at the kept search start
  EXPECT_EQ(M().CountCameras(), 1);
}

// ---------------------------------------------------------------------------
// Saved-game section

// The cameras of the round trip: slots 0, 1 and 3 (2 empty), each with its
// own values; camera 1 perspective with a method end script, camera 3 dirty.
void FillSavedCameras() {
  for (int32_t i = 0; i < 4; ++i) {
    CCamera* c = g_CameraManager.CreateCamera();
    const float k = static_cast<float>(i + 1);
    c->SetViewX(10 * k + 0.25f);
    c->SetViewY(-20 * k);
    c->SetViewWidth(320 * k);
    c->SetViewHeight(200 * k);
    c->SetViewAngle(15 * k);
    c->SetSpeed(k, -1);
    c->SetBorder(32 * k, 16 * k);
    c->SetTarget(100000 + i);
    c->RebuildMatrices();
    c->m_roomOwned = true;
    c->m_kept = true;
  }
  g_CameraManager.DestroyCamera(2);
  CCamera* one = g_CameraManager.GetCamera(1);
  float proj[16];
  Matrix_BuildPerspective(proj, 1, -0.625f, 1, 32000);
  one->SetProjMat(proj);
  RValue begin;
  begin.flags = 0;
  RValue_InitReal(&begin, 12);
  one->SetBeginScript(begin);
  RValue method;
  method.flags = 0;
  RValue_MakeMethod(&method, NoOpMethod, nullptr);
  one->SetEndScript(method);
  RValue_Free(&method);
  g_CameraManager.GetCamera(3)->SetViewX(999);
  g_CameraManager.GetCamera(3)->SetDirty(true);
}

// What a camera holds, for comparing a camera with its restored copy.
struct CameraState {
  int32_t id, target;
  float rect[9];
  float matrices[6][16];
  double scripts[3];
  bool is2D, dirty;

  explicit CameraState(CCamera& c) {
    id = c.GetID();
    target = c.GetTarget();
    const float r[9] = {c.GetViewX(),   c.GetViewY(),   c.GetViewWidth(), c.GetViewHeight(), c.GetSpeedX(),
                        c.GetSpeedY(),  c.GetBorderX(), c.GetBorderY(),   c.GetViewAngle()};
    std::memcpy(rect, r, sizeof rect);
    is2D = c.Is2D();
    dirty = c.IsDirty();
    // Read before the getters, which rebuild a dirty camera.
    std::memcpy(matrices[4], c.InverseView(), sizeof matrices[4]);
    std::memcpy(matrices[5], c.InverseProj(), sizeof matrices[5]);
    c.GetViewMat(matrices[0]);
    c.GetProjMat(matrices[1]);
    c.GetViewProjMat(matrices[2]);
    c.GetInvViewProjMat(matrices[3]);
    const RValue* s[3] = {&c.GetBeginScript(), &c.GetEndScript(), &c.GetUpdateScript()};
    for (int i = 0; i < 3; ++i) scripts[i] = RValue_GetKind(s[i]) == VALUE_REAL ? s[i]->val : -999;
  }
};

// A fixed buffer over a copy of the bytes.
class SectionBuffer : public Buffer_Standard {
 public:
  SectionBuffer(const uint8_t* bytes, size_t n, int32_t alignment)
      : Buffer_Standard(static_cast<int32_t>(n), eBuffer_Fixed, alignment) {
    if (n) std::memcpy(m_pData, bytes, n);
    m_UsedSize = m_Size;
  }
};

// The manager's section written into a grow buffer of the alignment.
std::vector<uint8_t> WriteSection(int32_t alignment) {
  Buffer_Standard buffer(16, eBuffer_Grow, alignment);
  g_CameraManager.WriteSaved(&buffer);
  return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetPosition());
}

TEST_F(CameraManagerTest, TheSavedSectionRestoresTheCamerasInTheirSlots) {
  for (const int32_t alignment : {1, 4, 8}) {
    M().StaticInit();
    FillSavedCameras();
    const std::vector<uint8_t> bytes = WriteSection(alignment);
    // Taken after the write: the matrix getters rebuild the dirty camera.
    std::vector<CameraState> saved;
    for (const int32_t id : {0, 1, 3}) saved.emplace_back(*M().GetCamera(id));
    if (alignment == 1) {
      // Slot count 4, then per slot its present flag, followed by the
      // slot's record of 112 items when present.
      ASSERT_EQ(bytes.size(), size_t{4 + 4 * 4 + 3 * 112 * 4});
      SectionBuffer b(bytes.data(), bytes.size(), 1);
      RValue v;
      v.flags = 0;
      for (const auto& [at, expect] : std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {4, 1}, {8, 0}, {456, 1}, {460, 1}, {908, 0}, {912, 1}, {916, 3}}) {
        b.Peek(at, eBuffer_S32, &v);
        EXPECT_EQ(RValue_ToInt32(&v), expect) << at;
      }
    }

    // Other cameras meanwhile; the read replaces them all.
    M().StaticInit();
    MakeCameras(6);
    SectionBuffer in(bytes.data(), bytes.size(), alignment);
    ASSERT_TRUE(M().ReadSaved(&in)) << alignment;
    EXPECT_EQ(M().CountCameras(), 3) << alignment;
    EXPECT_EQ(M().GetCamera(2), nullptr) << alignment;
    for (const CameraState& before : saved) {
      CCamera* c = M().GetCamera(before.id);
      ASSERT_NE(c, nullptr) << alignment << " camera " << before.id;
      EXPECT_FALSE(c->m_roomOwned);
      EXPECT_FALSE(c->m_kept);
      const CameraState after(*c);
      EXPECT_EQ(after.id, before.id);
      EXPECT_EQ(after.target, before.target) << before.id;
      EXPECT_EQ(after.is2D, before.is2D) << before.id;
      EXPECT_EQ(after.dirty, before.dirty) << before.id;
      EXPECT_EQ(std::memcmp(after.rect, before.rect, sizeof before.rect), 0) << alignment << " camera " << before.id;
      for (int m = 0; m < 6; ++m) {
        EXPECT_EQ(std::memcmp(after.matrices[m], before.matrices[m], sizeof before.matrices[m]), 0)
            << alignment << " camera " << before.id << " matrix " << m;
      }
      // Scripts come back as numbers; a method as -1.
      const double expectScripts[3] = {before.id == 1 ? 12.0 : -1.0, -1, -1};
      for (int s = 0; s < 3; ++s) EXPECT_EQ(after.scripts[s], expectScripts[s]) << before.id << " script " << s;
      EXPECT_EQ(c->GetProxy(), nullptr);
    }
    EXPECT_FALSE(M().GetCamera(1)->Is2D());
    EXPECT_TRUE(saved[2].dirty);
  }
}

// Existing cameras that a refused section must leave as they were.
struct Witness {
  std::vector<CCamera*> cameras;
  float x0;

  void Make() {
    g_CameraManager.StaticInit();
    for (int i = 0; i < 2; ++i) g_CameraManager.CreateCamera();
    g_CameraManager.GetCamera(0)->SetViewX(77);
    g_CameraManager.SetActiveCamera(1);
    cameras.clear();
    for (int32_t id = 0; id < 4; ++id) cameras.push_back(g_CameraManager.GetCamera(id));
    x0 = 77;
  }
  // The same camera objects in the same slots, the active one kept.
  ::testing::AssertionResult Unchanged() const {
    for (int32_t id = 0; id < 4; ++id) {
      if (g_CameraManager.GetCamera(id) != cameras[static_cast<size_t>(id)]) {
        return ::testing::AssertionFailure() << "slot " << id << " changed";
      }
    }
    if (g_CameraManager.CountCameras() != 2) return ::testing::AssertionFailure() << "camera count changed";
    if (g_CameraManager.GetCamera(0)->GetViewX() != x0) return ::testing::AssertionFailure() << "camera 0 changed";
    if (g_CameraManager.GetActiveCamera() != cameras[1]) return ::testing::AssertionFailure() << "active changed";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(CameraManagerTest, ACutSectionIsRefusedBeforeAnyCameraIsDestroyed) {
  for (const int32_t alignment : {1, 8}) {
    M().StaticInit();
    FillSavedCameras();
    const std::vector<uint8_t> bytes = WriteSection(alignment);
    Witness w;
    w.Make();
    for (size_t n = 0; n < bytes.size(); ++n) {
      SectionBuffer in(bytes.data(), n, alignment);
      EXPECT_FALSE(M().ReadSaved(&in)) << alignment << " cut at " << n;
      ASSERT_TRUE(w.Unchanged()) << alignment << " cut at " << n;
    }
    SectionBuffer whole(bytes.data(), bytes.size(), alignment);
    EXPECT_TRUE(M().ReadSaved(&whole));
  }
}

TEST_F(CameraManagerTest, ASlotCountBeyondTheBytesLeftIsRefused) {
  FillSavedCameras();
  std::vector<uint8_t> bytes = WriteSection(1);
  Witness w;
  w.Make();
  for (const int32_t count : {-1, INT_MIN, 5, 1000, 0x10000000, INT_MAX}) {
    std::memcpy(bytes.data(), &count, 4);
    SectionBuffer in(bytes.data(), bytes.size(), 1);
    EXPECT_FALSE(M().ReadSaved(&in)) << count;
    ASSERT_TRUE(w.Unchanged()) << count;
  }
}

// Every byte of a valid section set to 0x00, 0xFF and one more, and every
// 4-byte word set to large values: each read either restores cameras that
// keep the manager's rule (a camera's id is its slot) or refuses and changes
// nothing. The sanitizer build shows any read or write out of bounds.
TEST_F(CameraManagerTest, EveryDamagedByteOrWordGivesCamerasOrARefusal) {
  // Cameras in slots 0 and 3 only: two records and two empty slots keep the
  // pass short under the sanitizers.
  FillSavedCameras();
  M().DestroyCamera(1);
  const std::vector<uint8_t> bytes = WriteSection(1);
  ASSERT_EQ(bytes.size(), size_t{4 + 4 * 4 + 2 * 112 * 4});
  Witness w;
  w.Make();
  auto check = [&](const std::vector<uint8_t>& damaged, const std::string& what) {
    SectionBuffer in(damaged.data(), damaged.size(), 1);
    if (!M().ReadSaved(&in)) {
      ASSERT_TRUE(w.Unchanged()) << what;
      return;
    }
    // The witness again for the next read.
    struct Remake {
      Witness& w;
      ~Remake() { w.Make(); }
    } remake{w};
    const int32_t capacity = M().GetCapacity();
    ASSERT_LE(M().CountCameras(), capacity) << what;
    for (int32_t id = 0; id < std::min(capacity, 16); ++id) {
      if (CCamera* c = M().GetCamera(id)) {
        ASSERT_EQ(c->GetID(), id) << what;
      }
    }
  };
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (const int how : {0, 1, 2}) {
      std::vector<uint8_t> damaged = bytes;
      damaged[at] = how == 0 ? 0x00 : how == 1 ? 0xFF : static_cast<uint8_t>(damaged[at] + 1);
      check(damaged, "byte " + std::to_string(at) + " change " + std::to_string(how));
      if (HasFatalFailure()) return;
    }
  }
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    for (const uint32_t word : {0x7FFFFFFFu, 0x80000000u, 0x00010000u, 0xFFFFFFFEu}) {
      std::vector<uint8_t> damaged = bytes;
      std::memcpy(damaged.data() + at, &word, 4);
      check(damaged, "word at " + std::to_string(at) + " = " + std::to_string(word));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace cameramanagertest

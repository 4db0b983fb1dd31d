// A camera's script values: what the three setters accept and the names in
// their error, the collector proxy that keeps a stored method alive until the
// camera goes, an update method that replaces following and sees the camera
// id as the event object, and a camera destroyed by its own update script.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Runtime.h"
#include "Graphics/Graphics_Camera.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "core/RuntimeTestSupport.h"

namespace camerascripttest {

int32_t g_seenObject = 0;
int32_t g_calls = 0;
CCamera* g_destroyFromScript = nullptr;

RValue* RecordingMethod(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  g_seenObject = Event_CurrentObject;
  ++g_calls;
  if (g_destroyFromScript) CCamera::Destroy(g_destroyFromScript);
  return result;
}

class CameraScriptTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Runtime_SetGameLoadedOverride(0);  // errors on the console, not thrown
    g_seenObject = 0;
    g_calls = 0;
    g_destroyFromScript = nullptr;
  }
  void TearDown() override {
    g_destroyFromScript = nullptr;
    RuntimeTest::TearDown();
    Runtime_SetGameLoadedOverride(-1);
  }
  static RValue Method() {
    RValue v;
    v.flags = 0;
    RValue_MakeMethod(&v, RecordingMethod, nullptr);
    return v;
  }
  static bool Rooted(TGObjectBase* object) { return g_GCRootContainer->m_map.Contains(object); }
};

TEST_F(CameraScriptTest, EachSetterNamesItselfAndKeepsTheOldValueOnARefusal) {
  using Setter = bool (CCamera::*)(const RValue&);
  using Getter = const RValue& (CCamera::*)() const;
  const struct {
    Setter set;
    Getter get;
    const char* name;
  } setters[] = {{&CCamera::SetBeginScript, &CCamera::GetBeginScript, "camera_set_begin_script"},
                 {&CCamera::SetEndScript, &CCamera::GetEndScript, "camera_set_end_script"},
                 {&CCamera::SetUpdateScript, &CCamera::GetUpdateScript, "camera_set_update_script"}};
  RValue text{}, undefined{};
  text.flags = 0;
  RValue_InitString(&text, "scr_camera");
  RValue_InitUndefined(&undefined);
  for (const auto& s : setters) {
    CCamera camera;
    ASSERT_TRUE((camera.*s.set)(Real(4))) << s.name;
    for (RValue* bad : {&text, &undefined}) {
      m_errors.Clear();
      EXPECT_FALSE((camera.*s.set)(*bad)) << s.name;
      EXPECT_NE(m_errors.Text().find(std::string(s.name) + " :: invalid script reference"), std::string::npos)
          << m_errors.Text();
      EXPECT_EQ((camera.*s.get)().val, 4.0) << s.name;
    }
    EXPECT_EQ(camera.GetProxy(), nullptr) << s.name;
  }
  RValue_Free(&text);
}

TEST_F(CameraScriptTest, AMethodIsKeptByARootedProxyUntilTheCameraGoes) {
  auto* camera = new CCamera;
  RValue method = Method();
  TGObjectBase* callee = RValue_GetObject(&method);
  ASSERT_TRUE(camera->SetUpdateScript(method));
  RValue_Free(&method);
  Camera_GCProxy* proxy = camera->GetProxy();
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->m_kind, OBJECT_KIND_CONTAINER);
  EXPECT_TRUE(Rooted(proxy));
  GC_CollectAll();
  EXPECT_TRUE(IsLive(callee));

  CCamera::Destroy(camera);
  EXPECT_FALSE(Rooted(proxy));
  EXPECT_EQ(proxy->m_pCamera, nullptr);
  GC_CollectAll();
  EXPECT_FALSE(IsLive(callee));
  EXPECT_FALSE(IsLive(proxy));
}

TEST_F(CameraScriptTest, AnUpdateMethodReplacesFollowingAndSeesTheCameraId) {
  CCamera camera;
  camera.SetID(3);
  camera.SetViewWidth(100);
  camera.SetViewHeight(100);
  camera.SetSpeed(-1, -1);
  camera.SetTarget(0);  // an object index: never reached
  camera.SetDirty(true);
  RValue method = Method();
  ASSERT_TRUE(camera.SetUpdateScript(method));
  RValue_Free(&method);
  Event_CurrentObject = 77;
  camera.Update();
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_seenObject, 3);
  EXPECT_EQ(Event_CurrentObject, 77);
  EXPECT_FALSE(camera.IsDirty());  // still rebuilt afterwards
  EXPECT_TRUE(camera.RunScript(camera.GetUpdateScript()));
}

TEST_F(CameraScriptTest, ACameraDestroyedByItsOwnUpdateScriptIsFreedAfterTheUpdate) {
  // Under the sanitizers a use after the free shows here.
  auto* camera = new CCamera;
  camera->SetViewWidth(100);
  camera->SetViewHeight(100);
  camera->SetDirty(true);
  RValue method = Method();
  ASSERT_TRUE(camera->SetUpdateScript(method));
  RValue_Free(&method);
  Camera_GCProxy* proxy = camera->GetProxy();
  g_destroyFromScript = camera;
  camera->Update();
  EXPECT_EQ(g_calls, 1);
  EXPECT_FALSE(Rooted(proxy));  // the camera is gone
}

}  // namespace camerascripttest

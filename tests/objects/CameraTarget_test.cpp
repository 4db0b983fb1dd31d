// The target a camera's update follows: an instance id or the first live
// instance of an object; destroyed, deactivated and pending-destroy instances
// and unknown ids leave the view where it is.
#include <gtest/gtest.h>

#include "Graphics/Graphics_Camera.h"
#include "objects/InstanceFixtures.h"

namespace objtest {
namespace {

class CameraTarget : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    ObjectChunkFields f;
    f.add("o_followed");
    f.add("o_unused");
    LoadObjects(f);
  }
};

TEST_F(CameraTarget, TheUpdateFollowsOnlyALiveTarget) {
  CInstance* gone = Make(0, 190, 50);
  CInstance* alive = Make(0, 190, 50);
  gone->m_instFlags |= INSTANCE_DEACTIVATED;
  CInstance* destroyed = Make(0, 190, 50);
  destroyed->m_instFlags |= INSTANCE_DESTROYED;
  CInstance* pending = Make(0, 190, 50);
  pending->m_instFlags |= INSTANCE_PENDING_DESTROY;
  const struct {
    const char* name;
    int32_t target;
    float expectX;
  } cases[] = {
      {"a live instance by id", alive->id, 22},
      {"a deactivated instance by id", gone->id, 0},
      {"a destroyed instance by id", destroyed->id, 0},
      {"a pending-destroy instance by id", pending->id, 0},
      {"an unknown id", 100999, 0},
      {"an object whose first instance is deactivated", 0, 22},
      {"an object without instances", 1, 0},
      {"an object index past the table", 500, 0},
      {"none", -1, 0},
  };
  for (const auto& c : cases) {
    CCamera camera;
    camera.SetViewWidth(200);
    camera.SetViewHeight(100);
    camera.SetBorder(32, 0);
    camera.SetSpeed(-1, -1);
    camera.SetTarget(c.target);
    camera.Update();
    EXPECT_FLOAT_EQ(camera.GetViewX(), c.expectX) << c.name;
  }
}

}  // namespace
}  // namespace objtest

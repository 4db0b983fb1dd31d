// Bone states through the sprite layer's kit: world values as drawn (turned
// by the instance's angle about the skeleton's position), a bone moved by a
// world position given as drawn, and the shear and transform mode of the
// setup data. Expected values are worked out by hand from the pose's rules
// (y down: a bone's local y points up the screen).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "SkeletonMemory.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_SkeletonKit.h"

namespace skeleton_bone_state_test {
namespace {

using skeletonmemory::BoneSpec;

// root at the skeleton's position; "arm" 10 right of it; "up" 10 right and
// 10 up; "spin" turned a quarter counter-clockwise and twice as long along
// its x, with "tip" 5 along it (10 up the screen); "flat" of scale 0 with
// "lost" on it.
std::unique_ptr<CSkeletonSprite> Record() {
  return skeletonmemory::MakeRecord({{"root", ""},
                                     {"arm", "root", 10, 0},
                                     {"up", "root", 10, 10},
                                     {"spin", "root", 0, 0, 90, 2, 1},
                                     {"tip", "spin", 5, 0},
                                     {"flat", "root", 0, 0, 0, 0, 0},
                                     {"lost", "flat", 5, 0}});
}

// a - b as an angle, in (-180, 180].
double AngleDifference(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d <= -180) d += 360;
  if (d > 180) d -= 360;
  return d;
}

class SkeletonBoneState : public ::testing::Test {
 protected:
  void SetUp() override { record = Record(); }
  // A fresh pose at (50, 60) with the given x scale, drawn at `angle`.
  std::unique_ptr<CSkeletonInstance> Posed(float angle, float xscale = 1) {
    auto s = std::make_unique<CSkeletonInstance>(record.get());
    s->MarkDirty();
    s->Update(0, 50, 60, xscale, 1, angle, nullptr, nullptr);
    return s;
  }
  ISkeletonKit& kit = SkeletonKit_SpriteLayer();
  std::unique_ptr<CSkeletonSprite> record;
};

TEST_F(SkeletonBoneState, WorldValuesAreTurnedAsDrawn) {
  struct Case {
    float angle, xscale;
    const char* bone;
    float worldX, worldY, worldAngleX, worldAngleY, worldScaleX;
  } const cases[] = {
      // 10 right of the root, turned a quarter: 10 up the screen.
      {90, 1, "arm", 50, 50, -90, -180, 1},
      {0, 1, "arm", 60, 60, 0, -90, 1},
      {180, 1, "arm", 40, 60, -180, -270, 1},
      {90, 1, "root", 50, 60, -90, -180, 1},
      // The skeleton's scale is in the pose: 20 right, then turned.
      {90, 2, "arm", 50, 40, -90, -180, 2},
      // 10 right and 10 up: 10 up and 10 left.
      {90, 1, "up", 40, 50, -90, -180, 1},
      // Turned a quarter counter-clockwise in the pose: its x axis points up
      // the screen (y down: -90).
      {0, 1, "spin", 50, 60, -90, 180, 2},
      {90, 1, "tip", 40, 60, -180, 90, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bone << " at " << c.angle << " scale " << c.xscale);
    std::unique_ptr<CSkeletonInstance> s = Posed(c.angle, c.xscale);
    SkeletonBoneValues v;
    ASSERT_TRUE(kit.GetBone(s.get(), c.bone, true, c.angle, &v));
    EXPECT_NEAR(v.worldX, c.worldX, 1e-4);
    EXPECT_NEAR(v.worldY, c.worldY, 1e-4);
    EXPECT_NEAR(AngleDifference(v.worldAngleX, c.worldAngleX), 0, 1e-3);
    EXPECT_NEAR(AngleDifference(v.worldAngleY, c.worldAngleY), 0, 1e-3);
    EXPECT_NEAR(v.worldScaleX, c.worldScaleX, 1e-5);
  }
  std::unique_ptr<CSkeletonInstance> s = Posed(0);
  SkeletonBoneValues v;
  EXPECT_FALSE(kit.GetBone(s.get(), "tail", true, 0, &v));
  EXPECT_FALSE(kit.SetBone(s.get(), "tail", true, 0, v, kSkeletonBone_X));
}

TEST_F(SkeletonBoneState, SetsMoveBonesByTheirDrawnWorldPosition) {
  using Keys = std::map<uint32_t, float>;
  struct Case {
    const char* what;
    float angle;
    const char* bone;
    Keys keys;
    float x, y;            // local position afterwards
    float worldX, worldY;  // as drawn afterwards
  } const cases[] = {
      {"the state as got", 90, "arm",
       Keys{{kSkeletonBone_X, 10}, {kSkeletonBone_Y, 0}, {kSkeletonBone_WorldX, 50}, {kSkeletonBone_WorldY, 50}}, 10,
       0, 50, 50},
      {"10 further up the screen", 90, "arm", Keys{{kSkeletonBone_WorldX, 50}, {kSkeletonBone_WorldY, 40}}, 20, 0, 50,
       40},
      {"only the drawn x", 0, "arm", Keys{{kSkeletonBone_WorldX, 65}}, 15, 0, 65, 60},
      {"the root: through the skeleton's position", 90, "root",
       Keys{{kSkeletonBone_WorldX, 50}, {kSkeletonBone_WorldY, 50}}, 10, 0, 50, 50},
      {"under a turned, stretched parent", 0, "tip", Keys{{kSkeletonBone_WorldX, 40}, {kSkeletonBone_WorldY, 50}}, 5,
       10, 40, 50},
      {"x and y where the world stays", 90, "arm", Keys{{kSkeletonBone_X, 3}, {kSkeletonBone_Y, 4}}, 3, 4, 46, 57},
      {"a world move wins over x and y", 90, "arm",
       Keys{{kSkeletonBone_X, 3}, {kSkeletonBone_Y, 4}, {kSkeletonBone_WorldX, 50}, {kSkeletonBone_WorldY, 40}}, 20, 0,
       50, 40},
      {"a parent of scale 0 cannot be undone", 0, "lost", Keys{{kSkeletonBone_WorldX, 70}}, 5, 0, 50, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CSkeletonInstance> s = Posed(c.angle);
    SkeletonBoneValues in;
    uint32_t keys = 0;
    for (const auto& [key, value] : c.keys) {
      keys |= key;
      switch (key) {
        case kSkeletonBone_X: in.x = value; break;
        case kSkeletonBone_Y: in.y = value; break;
        case kSkeletonBone_WorldX: in.worldX = value; break;
        case kSkeletonBone_WorldY: in.worldY = value; break;
      }
    }
    ASSERT_TRUE(kit.SetBone(s.get(), c.bone, true, c.angle, in, keys));
    SkeletonBoneValues out;
    ASSERT_TRUE(kit.GetBone(s.get(), c.bone, true, c.angle, &out));
    EXPECT_NEAR(out.x, c.x, 1e-4);
    EXPECT_NEAR(out.y, c.y, 1e-4);
    EXPECT_NEAR(out.worldX, c.worldX, 1e-4);
    EXPECT_NEAR(out.worldY, c.worldY, 1e-4);
  }

  // The angle and scales are the bone's own; its position stays.
  std::unique_ptr<CSkeletonInstance> s = Posed(0);
  SkeletonBoneValues in;
  in.angle = 45;
  in.xscale = 2;
  in.yscale = 3;
  ASSERT_TRUE(kit.SetBone(s.get(), "arm", true, 0, in,
                          kSkeletonBone_Angle | kSkeletonBone_XScale | kSkeletonBone_YScale));
  SkeletonBoneValues out;
  ASSERT_TRUE(kit.GetBone(s.get(), "arm", true, 0, &out));
  EXPECT_EQ(out.angle, 45);
  EXPECT_EQ(out.appliedAngle, 45);
  EXPECT_EQ(out.xscale, 2);
  EXPECT_EQ(out.yscale, 3);
  EXPECT_NEAR(out.worldAngleX, -45, 1e-3);
  EXPECT_NEAR(out.x, 10, 1e-6);
  EXPECT_NEAR(out.worldX, 60, 1e-4);
}

TEST_F(SkeletonBoneState, ShearAndTransformModeComeFromTheData) {
  skeletal::BoneData& arm = *record->data->bones[1];
  arm.shearX = 15;
  arm.shearY = -5;
  arm.transformMode = skeletal::TransformMode::NoScaleOrReflection;
  std::unique_ptr<CSkeletonInstance> s = Posed(0);
  for (bool state : {false, true}) {
    SCOPED_TRACE(state ? "state" : "setup");
    SkeletonBoneValues v;
    ASSERT_TRUE(kit.GetBone(s.get(), "arm", state, 0, &v));
    EXPECT_EQ(v.xshear, 15);
    EXPECT_EQ(v.yshear, -5);
    EXPECT_EQ(v.transformMode, 4);
    EXPECT_EQ(v.parent, "root");
    ASSERT_TRUE(kit.GetBone(s.get(), "root", state, 0, &v));
    EXPECT_EQ(v.xshear, 0);
    EXPECT_EQ(v.transformMode, 0);
    EXPECT_EQ(v.parent, "");
  }
}

}  // namespace
}  // namespace skeleton_bone_state_test

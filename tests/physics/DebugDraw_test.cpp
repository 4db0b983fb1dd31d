// The world's debug pass and one body's drawing, recorded.
#include "physics/PhysicsFixtures.h"

#include "Draw/Draw_Colour.h"

namespace DebugDraw_test {
namespace {

class DebugDraw : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ObjectChunkFields f;
    f.add("o_part");
    Load(f);
    Physics_SetDrawSink(&rec);
    MakeWorld(0.1f);
    a = Make(0, 100, 100);
    b = Make(0, 200, 100);
    Box(a, 10, 10, 1);
    Box(b, 10, 10, 1);
  }
  physicstest::DrawRecorder rec;
  CInstance* a = nullptr;
  CInstance* b = nullptr;
};

TEST_F(DebugDraw, FlagWordsChooseWhatIsDrawn) {
  struct Case {
    uint32_t flags;
    int32_t triangles, lines;
  };
  // Shapes: two filled triangles a box; boxes: four lines a fixture;
  // centres of mass: two axis lines a body.
  const Case cases[] = {
      {0x1, 4, 0}, {0x8, 0, 8}, {0x1 | 0x8, 4, 8}, {0x4, 0, 4}, {0x10, 0, 0}, {0x20, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    rec.shapes.clear();
    PhysicsWorld_DrawDebug(World(), c.flags);
    EXPECT_EQ(rec.Count('T'), c.triangles);
    EXPECT_EQ(rec.Count('L'), c.lines);
    EXPECT_EQ(rec.colour, 0x80123456u);  // the colour and its alpha come back
  }
}

TEST_F(DebugDraw, AxesAreFourPixelsAtScaleTenthAndColoured) {
  PhysicsWorld_DrawDebug(World(), 0x4);
  ASSERT_EQ(rec.shapes.size(), 4u);
  for (const auto& s : rec.shapes) {
    EXPECT_NEAR(std::hypot(s.v[2] - s.v[0], s.v[3] - s.v[1]), 4.0f, 1e-4);
  }
  EXPECT_EQ(rec.shapes[0].colour & 0xffffff, 0x0000FFu);
  EXPECT_EQ(rec.shapes[1].colour & 0xffffff, 0xFF0000u);
}

TEST_F(DebugDraw, LibraryColoursBecomeBytes) {
  EXPECT_EQ(Physics_ColourFromFloats(0.9f, 0.7f, 0.7f), Colour_FromBytes(230, 179, 179));
  EXPECT_EQ(Physics_ColourFromFloats(0.5f, 1.0f, 0.0f), Colour_FromBytes(128, 0, 0));
}

TEST_F(DebugDraw, ABodyDrawsItsFixturesAndJoints) {
  PhysicsWorld_CreateRevoluteJoint(World(), a->m_pPhysicsObject, b->m_pPhysicsObject, 150, 100, 0, 0, false, 0, 0,
                                   false, false);
  PhysicsObject_DrawDebug(a->m_pPhysicsObject, 10.0f);
  // Four box edges, then an X of 4 pixels at the anchor.
  ASSERT_EQ(rec.Count('L'), 6);
  const auto& x1 = rec.shapes[4].v;
  EXPECT_NEAR(x1[0], 148.0f, 1e-3);
  EXPECT_NEAR(x1[1], 98.0f, 1e-3);
  EXPECT_NEAR(x1[2], 152.0f, 1e-3);
  EXPECT_NEAR(x1[3], 102.0f, 1e-3);
}

}  // namespace
}  // namespace DebugDraw_test

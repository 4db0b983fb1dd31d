// The phy_* instance variables over a live body: pixels and degrees on the
// script's side, metres and radians in the body.
#include "physics/PhysicsFixtures.h"

#include <cstring>

#include "Buffer/IBuffer.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_Link.h"
#include "Variable/Variable_BuiltIn.h"

namespace PhysicsVariables_test {
namespace {

// Checks the phy_* variables from both sides: a value is written or read by name through the
// built-in variable table, and the same quantity is read straight from the body. The tests share
// one dynamic box, held in inst, at (100, 50) in a world of 0.1 m a pixel. The last test compares
// the debugger's record of that instance with the same values.
class PhysicsVariables : public physicstest::PhysicsTest {
 protected:
  // The order matters: Make needs the loaded object, and Box binds into the room's world, so both
  // Load and MakeWorld come first.
  void SetUp() override {
    PhysicsTest::SetUp();
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Init();
    ObjectChunkFields f;
    f.add("o_body");
    Load(f);
    MakeWorld(0.1f, 60);
    inst = Make(0, 100, 50);
    Box(inst, 5, 5, 1);
  }
  void TearDown() override {
    Variable_BuiltIn_Free();
    PhysicsTest::TearDown();
  }
  // Gives NaN when the variable does not hold a real. NaN fails EXPECT_EQ and EXPECT_NEAR alike,
  // so a wrong kind cannot pass as a number.
  double Num(const char* name) {
    RValue out;
    out.flags = 0;
    RValue_InitUnset(&out);
    EXPECT_TRUE(Variable_BuiltIn_Get(inst, Variable_BuiltIn_Find(name), ARRAY_INDEX_NO_INDEX, &out)) << name;
    const double n = RValue_GetKind(&out) == VALUE_REAL ? out.val : std::nan("");
    RValue_Free(&out);
    return n;
  }
  void SetNum(const char* name, double x) {
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, x);
    EXPECT_TRUE(Variable_BuiltIn_Set(inst, Variable_BuiltIn_Find(name), ARRAY_INDEX_NO_INDEX, &v)) << name;
  }
  // Reads the body itself, so a write can be checked without going back through the variable that
  // made it.
  PhysicsBodyState Body() {
    PhysicsBodyState s;
    EXPECT_TRUE(PhysicsObject_GetBodyState(inst->m_pPhysicsObject, &s));
    return s;
  }
  CInstance* inst = nullptr;
};

TEST_F(PhysicsVariables, ReadTheBodyInPixelsAndDegrees) {
  EXPECT_NEAR(Num("phy_position_x"), 100.0, 1e-4);
  EXPECT_NEAR(Num("phy_position_y"), 50.0, 1e-4);
  EXPECT_EQ(Num("phy_dynamic"), 1);
  EXPECT_EQ(Num("phy_kinematic"), 0);
  // A box of 10 x 10 pixels at 0.1 is 1 square metre, density 1.
  EXPECT_NEAR(Num("phy_mass"), 1.0, 1e-5);
  EXPECT_NEAR(Num("phy_com_x"), 100.0, 1e-4);
}

TEST_F(PhysicsVariables, WritesMoveAndTurnTheBody) {
  SetNum("phy_rotation", 90);
  EXPECT_NEAR(Body().angle, 3.1415927f / 2, 1e-6);
  EXPECT_NEAR(Num("phy_rotation"), 90.0, 1e-4);
  SetNum("phy_position_x", 200);
  EXPECT_NEAR(Body().x, 20.0f, 1e-5);
  SetNum("phy_linear_velocity_x", 30);
  EXPECT_NEAR(Body().vx, 3.0f, 1e-5);
  SetNum("phy_angular_velocity", 180);
  EXPECT_NEAR(Body().angularVelocity, 3.1415927f, 1e-5);
  // One step lasts 1/60 s: 30 pixels a second takes x from 200 to 200.5, and 180 degrees a second
  // turns 90 into 93, which the instance shows negated as -93.
  Step(1);
  EXPECT_NEAR(inst->x, 200.0f + 30.0f / 60, 1e-2);
  EXPECT_NEAR(inst->image_angle, -(90.0f + 3.0f), 1e-2);
  EXPECT_NEAR(Num("phy_position_xprevious"), 200.0, 1e-3);
  SetNum("phy_linear_damping", 0.5);
  EXPECT_EQ(Body().linearDamping, 0.5f);
  SetNum("phy_active", 0);
  EXPECT_FALSE(Body().active);
  EXPECT_EQ(Errors(), "");
}

// The debugger's instance record carries the body as the variables read it:
// the 18 fields after the sprite measures (bytes 224 on).
TEST_F(PhysicsVariables, TheDebuggersInstanceRecordCarriesTheBody) {
  SetNum("phy_angular_velocity", 90);
  IBuffer reply(64, eBuffer_Grow, 1);
  Debug_WriteInstance(&reply, inst);
  // Asserted because word reads the buffer by offset: field 57 lies at byte 224 and field 74 at
  // 292, so the last one ends at 296 = 224 + 18 * 4.
  ASSERT_GE(reply.GetPosition(), 224 + 18 * 4);
  auto word = [&](int field) {
    uint32_t v;
    std::memcpy(&v, reply.GetData() + 224 + (field - 57) * 4, 4);
    return v;
  };
  // Measures are stored as the bits of a float, flags as plain integers, hence two readers over
  // the same word.
  auto real = [&](int field) {
    const uint32_t bits = word(field);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  EXPECT_EQ(word(57), 1u);                    // phy_active
  EXPECT_EQ(word(58), 0u);                    // phy_fixed_rotation
  EXPECT_NEAR(real(59), 90.0f, 1e-3);         // phy_angular_velocity, degrees
  EXPECT_NEAR(real(64), 100.0f, 1e-4);        // phy_position_x, pixels
  EXPECT_NEAR(real(65), 50.0f, 1e-4);         // phy_position_y
  EXPECT_EQ(word(67), 0u);                    // phy_bullet
  EXPECT_NEAR(real(68), 100.0f, 1e-4);        // phy_com_x
  EXPECT_EQ(word(70), 1u);                    // dynamic
  EXPECT_EQ(word(71), 0u);                    // kinematic
  EXPECT_NEAR(real(72), Num("phy_inertia"), 1e-6);
  EXPECT_NEAR(real(73), 1.0f, 1e-5);          // phy_mass
  EXPECT_EQ(word(74), 0u);                    // awake
}

}  // namespace
}  // namespace PhysicsVariables_test

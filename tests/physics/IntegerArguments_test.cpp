// Every argument of every physics built-in given values that do not fit its
// integer or are not finite, in every form a script can pass them: texts
// that read as infinity or as huge numbers, the infinities and NaN, numbers
// just past the 32-bit range, 2^53, 1e300 and 64-bit integers. An id, index,
// count, flag word or reference is refused with the built-in's argument
// error instead of wrapping to another id (2^32 to 0, "9e999" to -2^31), and
// a number that is not finite is refused whatever its form. -0 and the
// denormals read as 0: each is taken or refused as 0 is.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "physics/PhysicsFixtures.h"

namespace IntegerArguments_test {
namespace {

using physicstest::Arg;

using namespace physicstest::standin;

// A built-in with arguments that work on the scene, and what each argument
// is, one letter an argument:
//   'i' an id, index, count or signed integer; 'u' a 32-bit flag word or
//   colour; 'r' a sprite or buffer reference; 'n' a number; 'b' a switch.
struct Row {
  const char* name;
  std::vector<double> args;
  const char* kinds;
};

const Row kRows[] = {
    {"physics_world_create", {0.1}, "n"},
    {"physics_world_gravity", {0, 10}, "nn"},
    {"physics_world_update_speed", {60}, "i"},
    {"physics_world_update_iterations", {10}, "i"},
    {"physics_world_draw_debug", {3}, "u"},
    {"physics_pause_enable", {0}, "b"},
    {"physics_fixture_set_kinematic", {kFix}, "i"},
    {"physics_fixture_set_awake", {kFix, 1}, "in"},
    {"physics_fixture_set_density", {kFix, 1}, "in"},
    {"physics_fixture_set_restitution", {kFix, 0.5}, "in"},
    {"physics_fixture_set_friction", {kFix, 0.5}, "in"},
    {"physics_fixture_set_collision_group", {kFix, 1}, "ii"},
    {"physics_fixture_set_sensor", {kFix, 0}, "in"},
    {"physics_fixture_set_linear_damping", {kFix, 0.1}, "in"},
    {"physics_fixture_set_angular_damping", {kFix, 0.1}, "in"},
    {"physics_fixture_set_circle_shape", {kFix, 5}, "in"},
    {"physics_fixture_set_box_shape", {kFix, 5, 5}, "inn"},
    {"physics_fixture_set_edge_shape", {kFix, 0, 0, 10, 0}, "innnn"},
    {"physics_fixture_set_polygon_shape", {kFix}, "i"},
    {"physics_fixture_set_chain_shape", {kFix, 0}, "ib"},
    {"physics_fixture_add_point", {kFix, 20, 5}, "inn"},
    {"physics_fixture_bind", {kFix, kA}, "ii"},
    {"physics_fixture_bind_ext", {kFix, kA, 5, 5}, "iinn"},
    {"physics_fixture_delete", {kFix}, "i"},
    {"physics_apply_force", {0, 300, 10, 0}, "nnnn"},
    {"physics_apply_impulse", {0, 300, 10, 0}, "nnnn"},
    {"physics_apply_angular_impulse", {1}, "n"},
    {"physics_apply_local_force", {5, 5, 10, 0}, "nnnn"},
    {"physics_apply_local_impulse", {5, 5, 10, 0}, "nnnn"},
    {"physics_apply_torque", {1}, "n"},
    {"physics_mass_properties", {2, 0, 0, 5}, "nnnn"},
    {"physics_test_overlap", {0, 300, 0, kB}, "nnni"},
    {"physics_remove_fixture", {kA, 0}, "ii"},
    {"physics_get_friction", {0}, "i"},
    {"physics_get_density", {0}, "i"},
    {"physics_get_restitution", {0}, "i"},
    {"physics_set_friction", {0, 0.5}, "in"},
    {"physics_set_density", {0, 2}, "in"},
    {"physics_set_restitution", {0, 0.5}, "in"},
    {"physics_joint_distance_create", {kA, kB, 0, 300, 100, 300, 0}, "iinnnnb"},
    {"physics_joint_rope_create", {kA, kB, 0, 300, 100, 300, 200, 0}, "iinnnnnb"},
    {"physics_joint_revolute_create", {kA, kB, 50, 300, -45, 45, 1, 10, 1, 1, 0}, "iinnnnbnnbb"},
    {"physics_joint_prismatic_create", {kA, kB, 50, 300, 1, 0, -10, 10, 1, 10, 1, 1, 0}, "iinnnnnnbnnbb"},
    {"physics_joint_pulley_create", {kA, kB, 0, 200, 100, 200, 0, 0, 0, 0, 1, 0}, "iinnnnnnnnnb"},
    {"physics_joint_wheel_create", {kA, kB, 50, 300, 0, 1, 1, 10, 1, 4, 0.7, 0}, "iinnnnbnnnnb"},
    {"physics_joint_gear_create", {kA, kB, kRevolute, kPrismatic, 1}, "iiiin"},
    {"physics_joint_weld_create", {kA, kB, 50, 300, 0, 4, 0.5, 0}, "iinnnnnb"},
    {"physics_joint_friction_create", {kA, kB, 50, 300, 10, 10, 0}, "iinnnnb"},
    {"physics_joint_enable_motor", {kRevolute, 1}, "ib"},
    {"physics_joint_get_value", {kRevolute, 8}, "ii"},
    {"physics_joint_set_value", {kRevolute, 7, 1}, "iin"},
    {"physics_joint_delete", {kRevolute}, "i"},
    {"physics_particle_create", {0, 0, 150, 0, 0, 0xFFFFFF, 1, 0}, "unnnnuni"},
    {"physics_particle_delete", {0}, "i"},
    {"physics_particle_delete_region_circle", {0, 200, 10}, "nnn"},
    {"physics_particle_delete_region_box", {0, 200, 10, 10}, "nnnn"},
    {"physics_particle_delete_region_poly", {0}, "i"},
    {"physics_particle_set_flags", {0, 0}, "iu"},
    {"physics_particle_set_category_flags", {0, 0}, "iu"},
    {"physics_particle_draw", {0, 0, 0, 0}, "uiri"},
    {"physics_particle_draw_ext", {0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1}, "uirinnnun"},
    {"physics_particle_get_data", {kBuffer, 2}, "ru"},
    {"physics_particle_get_data_particle", {0, kBuffer, 2}, "iru"},
    {"physics_particle_group_begin", {0, 0, 0, 150, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0}, "uunnnnnnunni"},
    {"physics_particle_group_circle", {10, 0}, "nn"},
    {"physics_particle_group_box", {10, 10, 0}, "nnn"},
    {"physics_particle_group_polygon", {0}, "n"},
    {"physics_particle_group_add_point", {0, 10, 0}, "nnn"},
    {"physics_particle_group_join", {kGroup, kGroup}, "ii"},
    {"physics_particle_group_delete", {kGroup}, "i"},
    {"physics_particle_group_count", {kGroup}, "i"},
    {"physics_particle_group_get_data", {kGroup, kBuffer, 2}, "iru"},
    {"physics_particle_group_get_mass", {kGroup}, "i"},
    {"physics_particle_group_get_inertia", {kGroup}, "i"},
    {"physics_particle_group_get_centre_x", {kGroup}, "i"},
    {"physics_particle_group_get_centre_y", {kGroup}, "i"},
    {"physics_particle_group_get_vel_x", {kGroup}, "i"},
    {"physics_particle_group_get_vel_y", {kGroup}, "i"},
    {"physics_particle_group_get_ang_vel", {kGroup}, "i"},
    {"physics_particle_group_get_x", {kGroup}, "i"},
    {"physics_particle_group_get_y", {kGroup}, "i"},
    {"physics_particle_group_get_angle", {kGroup}, "i"},
    {"physics_particle_set_group_flags", {kGroup, 1}, "iu"},
    {"physics_particle_get_group_flags", {kGroup}, "i"},
    {"physics_particle_set_max_count", {0}, "i"},
    {"physics_particle_set_radius", {5}, "n"},
    {"physics_particle_set_density", {1}, "n"},
    {"physics_particle_set_damping", {0.5}, "n"},
    {"physics_particle_set_gravity_scale", {1}, "n"},
};

// The built-ins that take no argument: nothing to sweep.
const char* const kWithoutArguments[] = {
    "physics_fixture_create",         "physics_draw_debug",          "physics_particle_count",
    "physics_particle_group_end",     "physics_particle_get_max_count", "physics_particle_get_radius",
    "physics_particle_get_density",   "physics_particle_get_damping", "physics_particle_get_gravity_scale",
};

Arg Text(const char* text) {
  Arg a(0.0);
  RValue_SetString(&a.v, text);
  return a;
}
Arg Int64(int64_t n) {
  Arg a(0.0);
  a.v.v64 = n;
  a.v.kind = VALUE_INT64;
  return a;
}

int32_t ArgCount(int32_t id) {
  int32_t argc = -2;
  Function_GetInfo(id, nullptr, nullptr, &argc);
  return argc;
}

// A value no argument of the letters in `refusedBy` may take.
struct Hostile {
  const char* label;
  Arg value;
  const char* refusedBy;
};

// The forms that read as 0.
struct Zero {
  const char* label;
  Arg value;
};

class IntegerArguments : public physicstest::ArgumentSceneTest {
 protected:
  void SetUp() override {
    ArgumentSceneTest::SetUp();
    ObjectChunkFields f;
    f.add("o_body");
    Load(f);
    m_buffer = BufferManager_CreateBuffer(256, 1, 1);
    m_floor = Make(0, 0, 400);
    m_a = Make(0, 0, 300);
    m_b = Make(0, 100, 300);
  }

  // A new world at 0.1 m a pixel (the old one's bodies go with it): a floor,
  // two boxes joined by a revolute joint, a prismatic joint to the floor, a
  // box fixture definition and a small particle group.
  void BuildScene() { BuildJointScene(3, /*ropes=*/false); }

  // Calls the row with argument k replaced by `value`; the script errors.
  std::string Try(const Row& row, size_t k, const Arg& value) {
    std::vector<Arg> args;
    for (size_t i = 0; i < row.args.size(); ++i) args.push_back(i == k ? value : Arg(Resolve(row.args[i])));
    m_errors.Clear();
    Call(row.name, args, m_a);
    return Errors();
  }

};

// The table covers every physics built-in, with the argument count each is
// registered with.
TEST_F(IntegerArguments, TheTableCoversEveryPhysicsBuiltIn) {
  size_t rows = 0;
  for (const Row& row : kRows) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(row.name, &id)) << row.name;
    EXPECT_EQ(ArgCount(id), int32_t(std::string(row.kinds).size())) << row.name;
    EXPECT_EQ(row.args.size(), std::string(row.kinds).size()) << row.name;
    ++rows;
  }
  for (const char* name : kWithoutArguments) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(name, &id)) << name;
    EXPECT_EQ(ArgCount(id), 0) << name;
    ++rows;
  }
  EXPECT_EQ(rows, 98u);
}

TEST_F(IntegerArguments, ValuesOutsideTheIntegerRangeOrNotFiniteAreRefusedInEveryForm) {
  const Hostile hostile[] = {
      {"\"9e999\"", Text("9e999"), "iurn"},
      {"\"1e300\"", Text("1e300"), "iur"},
      {"\"4294967296\"", Text("4294967296"), "iur"},
      {"\"0x100000000\"", Text("0x100000000"), "iur"},
      {"\"0xFFFFFFFFFFFFFFFF\"", Text("0xFFFFFFFFFFFFFFFF"), "iur"},
      {"\"0x10000000000000001\"", Text("0x10000000000000001"), "iur"},
      {"inf", Arg(INFINITY), "iurnb"},
      {"-inf", Arg(-INFINITY), "iurnb"},
      {"NaN", Arg(std::nan("")), "iurnb"},
      {"2^31", Arg(2147483648.0), "ir"},
      {"-2^31-1", Arg(-2147483649.0), "iur"},
      {"2^32", Arg(4294967296.0), "iur"},
      {"2^53", Arg(9007199254740992.0), "iur"},
      {"1e300", Arg(1e300), "iur"},
      {"-1e300", Arg(-1e300), "iur"},
      {"int64 2^31", Int64(int64_t(1) << 31), "ir"},
      {"int64 2^32", Int64(int64_t(1) << 32), "iur"},
      {"int64 max", Int64(INT64_MAX), "iur"},
      {"int64 min", Int64(INT64_MIN), "iur"},
  };
  int32_t checks = 0, faults = 0;
  for (const Row& row : kRows) {
    BuildScene();
    for (size_t k = 0; row.kinds[k]; ++k) {
      const std::string expected = std::string(row.name) + "() argument " + std::to_string(k + 1) + " must be";
      for (const Hostile& h : hostile) {
        if (!std::strchr(h.refusedBy, row.kinds[k])) continue;
        const std::string errors = Try(row, k, h.value);
        ++checks;
        if (errors.find(expected) == std::string::npos) {
          ++faults;
          ADD_FAILURE() << row.name << " argument " << k + 1 << " = " << h.label << " was not refused: "
                        << (errors.empty() ? "no error" : errors);
        }
      }
    }
  }
  EXPECT_EQ(faults, 0) << "of " << checks << " checks";
}

// Within range the same values are taken: 2^31 - 1 and -2^31 as ids, 2^32 - 1
// as a flag word (all its bits), whole numbers from texts.
TEST_F(IntegerArguments, TheEdgesOfTheRangeAreTaken) {
  BuildScene();
  Call("physics_particle_set_group_flags", {Arg(double(m_group)), Arg(4294967295.0)}, m_a);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(PhysicsWorld_GetGroupFlags(World(), m_group), 0xFFFFFFFFu);
  Call("physics_particle_set_group_flags", {Arg(double(m_group)), Arg(-2147483648.0)}, m_a);
  EXPECT_EQ(PhysicsWorld_GetGroupFlags(World(), m_group), 0x80000000u);
  Call("physics_particle_set_group_flags", {Arg(double(m_group)), Int64(0xFFFFFFFF)}, m_a);
  EXPECT_EQ(PhysicsWorld_GetGroupFlags(World(), m_group), 0xFFFFFFFFu);
  for (double id : {2147483647.0, -2147483648.0, 2147483647.9, -2147483648.9}) {
    Call("physics_joint_get_value", {Arg(id), Arg(0)}, m_a);
    EXPECT_NE(Errors().find("A joint does not exist"), std::string::npos) << id;
    EXPECT_EQ(Errors().find("argument"), std::string::npos) << Errors();
    m_errors.Clear();
  }
  // A text id names the group as the number would; a hexadecimal one too.
  const double count = Call("physics_particle_group_count", {Arg(double(m_group))}, m_a);
  ASSERT_GT(count, 0);
  EXPECT_EQ(Call("physics_particle_group_count", {Text(std::to_string(m_group).c_str())}, m_a), count);
  EXPECT_EQ(Call("physics_particle_group_count", {Text("0x0")}, m_a), m_group == 0 ? count : 0);
  EXPECT_EQ(Errors(), "");
}

// -0, the denormals and the other forms of 0 are 0: each is taken, or
// refused, as 0 is in the same place.
TEST_F(IntegerArguments, NegativeZeroAndDenormalsReadAsZero) {
  const Zero zeros[] = {
      {"-0", Arg(-0.0)},       {"denormal", Arg(5e-324)}, {"-denormal", Arg(-5e-324)},
      {"\"0\"", Text("0")},     {"int64 0", Int64(0)},
  };
  int32_t checks = 0;
  for (const Row& row : kRows) {
    for (size_t k = 0; row.kinds[k]; ++k) {
      if (row.kinds[k] == 'b') continue;  // a switch takes no text
      BuildScene();
      const bool zeroRefused = !Try(row, k, Arg(0.0)).empty();
      for (const Zero& z : zeros) {
        BuildScene();
        const std::string errors = Try(row, k, z.value);
        ++checks;
        EXPECT_EQ(!errors.empty(), zeroRefused)
            << row.name << " argument " << k + 1 << " = " << z.label << ": " << (errors.empty() ? "taken" : errors);
      }
    }
  }
  EXPECT_GT(checks, 0);
}

}  // namespace
}  // namespace IntegerArguments_test

// Every physics built-in and phy_* variable that takes a number, given NaN,
// the infinities, +-1e38, 0 and -1 in each of its numbers in turn, over a
// small scene (bodies on a floor, joints, a fixture definition, water):
// a value the world cannot take is refused with a script error (or taken
// within its range), and after some steps no body, joint or particle holds
// a NaN or an infinity. Each built-in runs in a child process, so that a
// library abort is a failure naming the call rather than the end of the
// test program.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Physics/Physics_Particles.h"
#include "Support/Support_Data_Structures.h"
#include "Variable/Variable_BuiltIn.h"
#include "physics/PhysicsFixtures.h"

namespace HostileValues_test {
namespace {

using physicstest::Arg;

using namespace physicstest::standin;

// How an argument meets a hostile number:
//   'r' a float with a range: NaN, the infinities and +-1e38 are refused;
//   'f' a float any finite value of which is taken (or clamped);
//   'w' an id, index, count, flag word or switch: NaN and the infinities are
//       refused; a huge finite number is refused as an id, index or flag
//       word (IntegerArguments_test sweeps those) and taken as a switch.
struct Row {
  const char* name;  // a built-in, or a phy_* variable (one 'r' or 'w' number)
  std::vector<double> args;
  const char* kinds;
  std::function<void()> before = nullptr;  // runs before the call
  std::function<void()> after = nullptr;   // and after it
};

const double kHostile[] = {std::nan(""), INFINITY, -INFINITY, 1e38, -1e38, 0, -1};

class HostileValues : public physicstest::ArgumentSceneTest {
 protected:
  void SetUp() override {
    ArgumentSceneTest::SetUp();
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Init();
    ObjectChunkFields f;
    f.add("o_body");
    Load(f);
    Physics_SetDrawSink(&m_sink);
  }
  void TearDown() override {
    Variable_BuiltIn_Free();
    ArgumentSceneTest::TearDown();
  }

  // A room world at 0.1 m a pixel with gravity: a static floor, two boxes
  // joined by a revolute, a distance and a rope joint, a prismatic joint to
  // the floor, a box fixture definition, and a block of water.
  void BuildScene() {
    m_floor = Make(0, 0, 400);
    m_a = Make(0, 0, 300);
    m_b = Make(0, 100, 300);
    BuildJointScene(20, /*ropes=*/true);
    CPhysicsWorld* w = World();
    PhysicsWorld_SetGravity(w, 0, 10);
    m_bodies = {m_floor, m_a, m_b};
    m_joints = {m_revolute, m_distance, m_rope, m_prismatic};
    for (int k = 0; k < 5; ++k) PhysicsWorld_CreateParticle(w, 0, float(10 * k), 150, 0, 0, 0xFFFFFF, 1, 0);
    if (m_buffer < 0) m_buffer = BufferManager_CreateBuffer(1024, 1, 1);
    m_errors.Clear();
  }

  void SetVariable(const char* name, double x) {
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, x);
    Variable_BuiltIn_Set(m_a, Variable_BuiltIn_Find(name), ARRAY_INDEX_NO_INDEX, &v);
    RValue_Free(&v);
  }

  // What is not finite in the world: every body the test made or bound, every
  // joint's anchors and reaction, every particle. Empty when all is.
  std::string NonFinite() {
    std::string out;
    auto bad = [](std::initializer_list<float> values) {
      for (float v : values) {
        if (!std::isfinite(v)) return true;
      }
      return false;
    };
    for (CInstance* i : m_bodies) {
      PhysicsBodyState s;
      if (!i->m_pPhysicsObject || !PhysicsObject_GetBodyState(i->m_pPhysicsObject, &s)) continue;
      if (bad({s.x, s.y, s.angle, s.vx, s.vy, s.angularVelocity, s.mass, s.inertia, s.worldCentreX, s.worldCentreY})) {
        out += " body " + std::to_string(i->id);
      }
    }
    // Joint ids are never reused: the scene's and those the call made follow.
    for (int32_t id = m_joints.empty() ? 0 : m_joints.front(); !m_joints.empty() && id < m_joints.front() + 64; ++id) {
      CPhysicsJoint* j = PhysicsJoint_Find(id);
      if (!j) continue;
      for (int32_t code = 0; code <= 6; ++code) {
        if (!std::isfinite(PhysicsJoint_GetValue(j, code))) {
          out += " joint " + std::to_string(id) + " value " + std::to_string(code);
          break;
        }
      }
    }
    if (CPhysicsWorld* w = World()) {
      const PhysicsParticleSystem& s = PhysicsWorld_Particles(w)->system;
      for (int32_t k = 0; k < s.GetCount(); ++k) {
        const b2Vec2 p = s.GetPositions()[k], v = s.GetVelocities()[k];
        if (bad({p.x, p.y, v.x, v.y})) {
          out += " particle " + std::to_string(k);
          break;
        }
      }
    }
    return out;
  }

  // One call of the row with argument `k` replaced by `value` on a fresh
  // scene, then 30 frames; what went wrong, or empty.
  std::string Try(const Row& row, int k, double value) {
    BuildScene();
    if (row.before) row.before();
    m_errors.Clear();
    const bool variable = std::string(row.name).rfind("phy_", 0) == 0;
    if (variable) {
      SetVariable(row.name, value);
    } else {
      std::vector<Arg> args;
      for (size_t i = 0; i < row.args.size(); ++i) args.emplace_back(int(i) == k ? value : Resolve(row.args[i]));
      Call(row.name, args, m_a);
    }
    const bool refused = !Errors().empty();
    if (row.after) row.after();
    Step(30);
    std::string fault;
    const char kind = row.kinds[k];
    const bool notANumber = !std::isfinite(value);
    const bool huge = std::fabs(value) >= 1e38;
    if (!refused && (notANumber && kind != 'f')) fault += " taken without a script error;";
    if (!refused && huge && kind == 'r') fault += " taken without a script error;";
    const std::string world = NonFinite();
    if (!world.empty()) fault += " not finite afterwards:" + world + ";";
    return fault;
  }

  // Runs `work` in a child process. It writes "call ..." before each step
  // and "FAULT ..." for each fault to `out`; the parent's failures name each
  // fault, or the step being made when the child died.
  void InChild(const char* what, const std::function<void(FILE* out)>& work) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFds[0]);
      FILE* out = ::fdopen(pipeFds[1], "w");
      work(out);
      std::fprintf(out, "end\n");
      std::fclose(out);
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string last, faults;
    bool finished = false;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      if (line.rfind("call ", 0) == 0) last = line;
      if (line.rfind("FAULT ", 0) == 0) faults += line + "\n";
      finished = finished || line == "end";
    }
    EXPECT_EQ(faults, "") << what;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && finished)
        << what << ": the process ended (status " << status << ") during: " << last;
  }

  // Every argument of the row with every hostile value, in a child process.
  void Sweep(const Row& row) {
    InChild(row.name, [&](FILE* out) {
      for (int k = 0; row.kinds[k]; ++k) {
        for (double value : kHostile) {
          std::fprintf(out, "call %s argument %d = %g\n", row.name, k + 1, value);
          std::fflush(out);
          const std::string fault = Try(row, k, value);
          if (!fault.empty()) std::fprintf(out, "FAULT %s argument %d = %g:%s\n", row.name, k + 1, value, fault.c_str());
          std::fflush(out);
        }
      }
    });
  }

  physicstest::DrawRecorder m_sink;
  std::vector<CInstance*> m_bodies;
  std::vector<int32_t> m_joints;
};

TEST_F(HostileValues, WorldAndFixtureDefinitions) {
  auto bindToNew = [this] {
    CInstance* c = Make(0, -100, 300);
    m_bodies.push_back(c);
    Call("physics_fixture_bind", {Arg(double(m_fixture)), Arg(double(c->id))}, c);
  };
  auto chainDef = [this] {
    CPhysicsFixture* f = PhysicsFixture_Find(m_fixture);
    PhysicsFixture_SetChainShape(f, false);
    PhysicsFixture_AddPoint(f, 0, 0);
    PhysicsFixture_AddPoint(f, 1, 0);
  };
  const Row rows[] = {
      {"physics_world_create", {0.1}, "r"},
      {"physics_world_gravity", {0, 10}, "rr"},
      {"physics_world_update_speed", {60}, "r"},
      {"physics_world_update_iterations", {10}, "r"},
      {"physics_world_draw_debug", {3}, "w"},
      {"physics_pause_enable", {0}, "w"},
      {"physics_fixture_set_kinematic", {kFix}, "w", nullptr, bindToNew},
      {"physics_fixture_set_awake", {kFix, 1}, "ww", nullptr, bindToNew},
      {"physics_fixture_set_density", {kFix, 1}, "wr", nullptr, bindToNew},
      {"physics_fixture_set_restitution", {kFix, 0.5}, "wr", nullptr, bindToNew},
      {"physics_fixture_set_friction", {kFix, 0.5}, "wr", nullptr, bindToNew},
      {"physics_fixture_set_collision_group", {kFix, 1}, "ww", nullptr, bindToNew},
      {"physics_fixture_set_sensor", {kFix, 0}, "ww", nullptr, bindToNew},
      {"physics_fixture_set_linear_damping", {kFix, 0.1}, "wr", nullptr, bindToNew},
      {"physics_fixture_set_angular_damping", {kFix, 0.1}, "wr", nullptr, bindToNew},
      {"physics_fixture_set_circle_shape", {kFix, 5}, "wr", nullptr, bindToNew},
      {"physics_fixture_set_box_shape", {kFix, 5, 5}, "wrr", nullptr, bindToNew},
      {"physics_fixture_set_edge_shape", {kFix, 0, 0, 10, 0}, "wrrrr", nullptr, bindToNew},
      {"physics_fixture_set_polygon_shape", {kFix}, "w"},
      {"physics_fixture_set_chain_shape", {kFix, 0}, "ww"},
      {"physics_fixture_add_point", {kFix, 20, 5}, "wrr", chainDef, bindToNew},
      {"physics_fixture_bind", {kFix, kA}, "ww"},
      {"physics_fixture_bind_ext", {kFix, kA, 5, 5}, "wwrr"},
      {"physics_fixture_delete", {kFix}, "w"},
  };
  for (const Row& row : rows) Sweep(row);
}

TEST_F(HostileValues, BodiesAndTheirVariables) {
  const Row rows[] = {
      {"physics_apply_force", {0, 300, 10, 0}, "rrrr"},
      {"physics_apply_impulse", {0, 300, 10, 0}, "rrrr"},
      {"physics_apply_local_force", {5, 5, 10, 0}, "rrrr"},
      {"physics_apply_local_impulse", {5, 5, 10, 0}, "rrrr"},
      {"physics_apply_angular_impulse", {1}, "r"},
      {"physics_apply_torque", {1}, "r"},
      {"physics_mass_properties", {2, 0, 0, 5}, "rrrr"},
      {"physics_test_overlap", {0, 300, 0, kB}, "rrrw"},
      {"physics_remove_fixture", {kA, 0}, "ww"},
      {"physics_get_friction", {0}, "w"},
      {"physics_get_density", {0}, "w"},
      {"physics_get_restitution", {0}, "w"},
      {"physics_set_friction", {0, 0.5}, "wr"},
      {"physics_set_density", {0, 2}, "wr"},
      {"physics_set_restitution", {0, 0.5}, "wr"},
      {"phy_rotation", {}, "r"},
      {"phy_position_x", {}, "r"},
      {"phy_position_y", {}, "r"},
      {"phy_angular_velocity", {}, "r"},
      {"phy_linear_velocity_x", {}, "r"},
      {"phy_linear_velocity_y", {}, "r"},
      {"phy_speed_x", {}, "r"},
      {"phy_speed_y", {}, "r"},
      {"phy_angular_damping", {}, "r"},
      {"phy_linear_damping", {}, "r"},
      {"phy_bullet", {}, "w"},
      {"phy_fixed_rotation", {}, "w"},
      {"phy_active", {}, "w"},
  };
  for (const Row& row : rows) Sweep(row);
}

TEST_F(HostileValues, Joints) {
  const Row rows[] = {
      {"physics_joint_distance_create", {kA, kB, 0, 300, 100, 300, 0}, "wwrrrrw"},
      {"physics_joint_rope_create", {kA, kB, 0, 300, 100, 300, 200, 0}, "wwrrrrrw"},
      {"physics_joint_revolute_create", {kA, kB, 50, 300, -45, 45, 1, 10, 1, 1, 0}, "wwrrrrwrrww"},
      {"physics_joint_prismatic_create", {kA, kB, 50, 300, 1, 0, -10, 10, 1, 10, 1, 1, 0}, "wwrrrrrrwrrww"},
      {"physics_joint_pulley_create", {kA, kB, 0, 200, 100, 200, 0, 0, 0, 0, 1, 0}, "wwrrrrrrrrrw"},
      {"physics_joint_wheel_create", {kA, kB, 50, 300, 0, 1, 1, 10, 1, 4, 0.7, 0}, "wwrrrrwrrrrw"},
      {"physics_joint_gear_create", {kA, kB, kRevolute, kPrismatic, 1}, "wwwwr"},
      {"physics_joint_weld_create", {kA, kB, 50, 300, 0, 4, 0.5, 0}, "wwrrrrrw"},
      {"physics_joint_friction_create", {kA, kB, 50, 300, 10, 10, 0}, "wwrrrrw"},
      {"physics_joint_enable_motor", {kRevolute, 1}, "ww"},
      {"physics_joint_get_value", {kRevolute, 8}, "ww"},
      {"physics_joint_set_value", {kRevolute, 7, 1}, "wwr"},
      {"physics_joint_set_value", {kRevolute, 10, 5}, "wwr"},
      {"physics_joint_set_value", {kRevolute, 19, -30}, "wwr"},
      {"physics_joint_set_value", {kRevolute, 20, 30}, "wwr"},
      {"physics_joint_set_value", {kPrismatic, 14, 5}, "wwr"},
      {"physics_joint_set_value", {kDistance, 15, 10}, "wwr"},
      {"physics_joint_set_value", {kDistance, 17, 0.5}, "wwr"},
      {"physics_joint_set_value", {kDistance, 18, 4}, "wwr"},
      {"physics_joint_set_value", {kRope, 22, 10}, "wwr"},
      {"physics_joint_set_value", {kRevolute, 21, 1}, "www"},
      {"physics_joint_delete", {kDistance}, "w"},
  };
  for (const Row& row : rows) Sweep(row);
}

TEST_F(HostileValues, ParticlesAndGroups) {
  auto begin = [this] {
    Call("physics_particle_group_begin", {0, 0, 0, 150, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0}, m_a);
  };
  auto polygon = [this, begin] {
    begin();
    Call("physics_particle_group_polygon", {}, m_a);
    Call("physics_particle_group_add_point", {-10, -10}, m_a);
    Call("physics_particle_group_add_point", {10, -10}, m_a);
  };
  auto boxAndEnd = [this] {
    Call("physics_particle_group_box", {10, 10}, m_a);
    Call("physics_particle_group_end", {}, m_a);
  };
  auto end = [this] { Call("physics_particle_group_end", {}, m_a); };
  const Row rows[] = {
      {"physics_particle_create", {0, 0, 150, 0, 0, 0xFFFFFF, 1, 0}, "wrrrrwfw"},
      {"physics_particle_delete", {0}, "w"},
      {"physics_particle_delete_region_circle", {0, 200, 10}, "rrr"},
      {"physics_particle_delete_region_box", {0, 200, 10, 10}, "rrrr"},
      {"physics_particle_set_flags", {0, 0}, "ww"},
      {"physics_particle_set_category_flags", {0, 0}, "ww"},
      {"physics_particle_draw", {0, 0, 0, 0}, "wwww"},
      {"physics_particle_draw_ext", {0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1}, "wwwwffrwf"},
      {"physics_particle_get_data", {kBuffer, 2}, "ww"},
      {"physics_particle_get_data_particle", {0, kBuffer, 2}, "www"},
      {"physics_particle_group_begin", {0, 0, 0, 150, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0}, "wwrrrrrrwfrw", nullptr,
       boxAndEnd},
      {"physics_particle_group_circle", {10}, "r", begin, end},
      {"physics_particle_group_box", {10, 10}, "rr", begin, end},
      {"physics_particle_group_add_point", {0, 10}, "rr", polygon, end},
      {"physics_particle_group_join", {kGroup, kGroup}, "ww"},
      {"physics_particle_group_delete", {kGroup}, "w"},
      {"physics_particle_group_count", {kGroup}, "w"},
      {"physics_particle_group_get_data", {kGroup, kBuffer, 2}, "www"},
      {"physics_particle_group_get_mass", {kGroup}, "w"},
      {"physics_particle_group_get_centre_x", {kGroup}, "w"},
      {"physics_particle_group_get_angle", {kGroup}, "w"},
      {"physics_particle_set_group_flags", {kGroup, 1}, "ww"},
      {"physics_particle_get_group_flags", {kGroup}, "w"},
      {"physics_particle_set_max_count", {0}, "r"},
      {"physics_particle_set_radius", {5}, "r"},
      {"physics_particle_set_density", {1}, "r"},
      {"physics_particle_set_damping", {0.5}, "r"},
      {"physics_particle_set_gravity_scale", {1}, "r"},
  };
  for (const Row& row : rows) Sweep(row);
}

// The values the designers tried, each refused with its built-in's
// script error and the world left as it was.
TEST_F(HostileValues, RangesTheWorldCannotStepAreRefused) {
  struct Case {
    const char* name;
    double value;
  };
  const Case cases[] = {
      {"physics_world_create", 0},          {"physics_world_create", -0.1},
      {"physics_world_create", 1e-30},      {"physics_world_update_speed", -1},
      {"physics_world_update_speed", 0},    {"physics_world_update_iterations", 0},
      {"physics_particle_set_damping", 5},  {"physics_particle_set_damping", 1e30},
      {"physics_particle_set_damping", -1}, {"physics_particle_set_max_count", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    BuildScene();
    Call(c.name, {c.value}, m_a);
    EXPECT_NE(Errors().find(std::string(c.name) + "()"), std::string::npos) << Errors();
    EXPECT_EQ(PhysicsWorld_GetPixelToMetres(World()), 0.1f);
    EXPECT_EQ(PhysicsWorld_GetUpdateSpeed(World()), 60);
    EXPECT_EQ(PhysicsWorld_GetIterations(World()), 10);
    EXPECT_EQ(PhysicsWorld_GetParticleMaxCount(World()), 0);
  }
  // A limit below the particles there would hold more than it allows.
  BuildScene();
  const int32_t there = PhysicsWorld_GetParticleCount(World());
  ASSERT_GT(there, 2);
  Call("physics_particle_set_max_count", {there - 1}, m_a);
  EXPECT_NE(Errors().find("physics_particle_set_max_count()"), std::string::npos);
  m_errors.Clear();
  Call("physics_particle_set_max_count", {there}, m_a);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(PhysicsWorld_GetParticleMaxCount(World()), there);
}

// Values each within its range whose products are not: a long lever arm
// times a large force on a light body, a far centre of mass times a large
// mass. Refused with the built-in's error, the body as it was.
TEST_F(HostileValues, ProductsOfValuesInRangeAreCheckedToo) {
  struct Case {
    const char* name;
    std::vector<double> args;
  };
  const double farPixels = 0.9e7;  // 0.9e6 m at 0.1 m a pixel
  const Case cases[] = {
      {"physics_apply_local_impulse", {farPixels, 0, 0, 1e18}},
      {"physics_apply_local_force", {0, farPixels, 1e18, 0}},
      {"physics_apply_impulse", {farPixels, 300, 0, 1e18}},
      {"physics_apply_force", {0, 300, 1e18, 0}},
      {"physics_apply_torque", {1e18}},
      {"physics_apply_angular_impulse", {-1e18}},
      {"physics_mass_properties", {1e12, farPixels, 0, 5e23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildScene();
    PhysicsBodyState before, after;
    ASSERT_TRUE(PhysicsObject_GetBodyState(m_a->m_pPhysicsObject, &before));
    std::vector<Arg> args(c.args.begin(), c.args.end());
    Call(c.name, args, m_a);
    EXPECT_NE(Errors().find(std::string(c.name) + "()"), std::string::npos) << Errors();
    ASSERT_TRUE(PhysicsObject_GetBodyState(m_a->m_pPhysicsObject, &after));
    EXPECT_EQ(after.vx, before.vx);
    EXPECT_EQ(after.angularVelocity, before.angularVelocity);
    EXPECT_EQ(after.mass, before.mass);
    Step(30);
    EXPECT_EQ(NonFinite(), "");
  }
  // The same pushes at a sane size are taken.
  BuildScene();
  Call("physics_apply_local_impulse", {10, 0, 0, 5}, m_a);
  Call("physics_mass_properties", {10, 5, 0, 500}, m_a);
  EXPECT_EQ(Errors(), "");
}

// A shape the library cannot hold on a moving body (it would abort in its
// time of impact) is refused at binding, whatever the path: an edge or chain
// point, a circle or an offset far out, given in metres to the world layer,
// with the debug hook or without.
TEST_F(HostileValues, ShapesFarOutAreRefusedBeforeTheLibrarySeesThem) {
  struct Case {
    const char* name;
    std::function<void(CPhysicsFixture*)> shape;
    float offset;
  };
  const std::vector<Case> cases = {
      {"edge at 1e29 m", [](CPhysicsFixture* f) { PhysicsFixture_SetEdgeShape(f, 0, 0, 1e29f, 0); }, 0},
      {"edge at 1e37 m", [](CPhysicsFixture* f) { PhysicsFixture_SetEdgeShape(f, -1e37f, 0, 1e37f, 0); }, 0},
      {"chain out to 2e6 m",
       [](CPhysicsFixture* f) {
         PhysicsFixture_SetChainShape(f, false);
         PhysicsFixture_AddPoint(f, 0, 0);
         PhysicsFixture_AddPoint(f, 2e6f, 0);
       },
       0},
      {"circle of 1e30 m", [](CPhysicsFixture* f) { PhysicsFixture_SetCircleShape(f, 1e30f); }, 0},
      {"box offset 1e30 pixels", [](CPhysicsFixture* f) { PhysicsFixture_SetBoxShape(f, 1, 1); }, 1e30f},
  };
  for (bool debug : {false, true}) {
    for (const Case& c : cases) {
      InChild(c.name, [&](FILE* out) {
        std::fprintf(out, "call bind %s%s\n", c.name, debug ? " with the debug hook" : "");
        std::fflush(out);
        BuildScene();
        if (debug) Physics_InstallAssertHandler();
        CInstance* body = Make(0, 0, 0);
        m_bodies.push_back(body);
        CPhysicsFixture* f = PhysicsFixture_Create();
        c.shape(f);
        f->density = 1;
        // A dynamic body first, so the far shape would be stepped.
        Box(body, 5, 5, 1);
        const int32_t id = PhysicsWorld_BindFixture(World(), f, body, c.offset, 0, false);
        if (id != kPhysicsBindOutOfRange) std::fprintf(out, "FAULT %s: bound as %d\n", c.name, id);
        Step(10);
        const std::string world = NonFinite();
        if (!world.empty()) std::fprintf(out, "FAULT %s: not finite afterwards:%s\n", c.name, world.c_str());
      });
    }
  }
}

// The limits a script meets without a refused argument are told once on the
// debug console: a world full of particles, a group cut at the limit, and a
// group whose shape spans more lattice points than are filled.
TEST_F(HostileValues, SilentLimitsAreToldOnTheConsole) {
  struct Console final : tagIConsole {
    std::string text;
    void Output(const char* format, ...) override {
      char line[512];
      va_list args;
      va_start(args, format);
      std::vsnprintf(line, sizeof line, format, args);
      va_end(args);
      text += line;
    }
  } console;
  tagIConsole* saved = g_pDebugConsole;
  g_pDebugConsole = &console;
  BuildScene();
  const int32_t there = PhysicsWorld_GetParticleCount(World());
  Call("physics_particle_set_max_count", {there + 2}, m_a);
  // Three single creates past the limit: one line.
  for (int k = 0; k < 5; ++k) Call("physics_particle_create", {0, 10 * k, 100, 0, 0, 0xFFFFFF, 1, 0}, m_a);
  EXPECT_EQ(Call("physics_particle_create", {0, 0, 100, 0, 0, 0xFFFFFF, 1, 0}, m_a), -1);
  EXPECT_EQ(std::count(console.text.begin(), console.text.end(), '\n'), 1) << console.text;
  EXPECT_NE(console.text.find("physics_particle_create()"), std::string::npos) << console.text;
  // A group cut at the limit.
  console.text.clear();
  Call("physics_particle_set_max_count", {there + 10}, m_a);
  Call("physics_particle_group_begin", {0, 0, 0, 100, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0}, m_a);
  Call("physics_particle_group_box", {40, 40}, m_a);
  const double slot = Call("physics_particle_group_end", {}, m_a);
  EXPECT_EQ(PhysicsWorld_GetParticleCount(World()), there + 10);
  EXPECT_NE(console.text.find("group " + std::to_string(int(slot)) + " stopped at"), std::string::npos)
      << console.text;
  // A shape spanning more than 2^20 lattice points at the radius makes an
  // empty group, said so.
  console.text.clear();
  Call("physics_particle_set_max_count", {0}, m_a);
  Call("physics_particle_group_begin", {0, 0, 0, 100, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0}, m_a);
  Call("physics_particle_group_box", {50000, 50000}, m_a);
  const double empty = Call("physics_particle_group_end", {}, m_a);
  EXPECT_EQ(PhysicsWorld_GetGroupCount(World(), int32_t(empty)), 0);
  EXPECT_NE(console.text.find("lattice points"), std::string::npos) << console.text;
  g_pDebugConsole = saved;
  EXPECT_EQ(Errors(), "");
}

// The particle settings across the ranges the built-ins take keep water at
// rest in its tank with a box floating on it: densities to 1000 (the box
// half as dense as the water, or 0.5 on the densest), damping 0 to 1.
// (Damping 5 emptied such a tank: 434 of 441 particles left it.)
TEST_F(HostileValues, SettingsAcrossTheirRangeKeepWaterInItsTank) {
  struct Case {
    double density, damping, box;
  };
  const Case cases[] = {{1, 0, 0.5}, {1, 1, 0.5}, {100, 0.5, 50}, {1000, 1, 500}, {1000, 1, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "density " << c.density << ", damping " << c.damping << ", box " << c.box);
    BuildScene();
    PhysicsWorld_Destroy(room.m_pPhysicsWorld);
    room.m_pPhysicsWorld = nullptr;
    CPhysicsWorld* w = MakeWorld(0.1f, 60);
    PhysicsWorld_SetGravity(w, 0, 10);
    // A tank 16 m wide and 24 m high (10 pixels a metre), its floor's top at 0.
    const float walls[3][4] = {{0, 20, 120, 20}, {-90, -120, 10, 140}, {90, -120, 10, 140}};
    for (const auto& wall : walls) Box(Make(0, wall[0], wall[1]), wall[2], wall[3], 0);
    Call("physics_particle_set_density", {c.density}, m_a);
    Call("physics_particle_set_damping", {c.damping}, m_a);
    Call("physics_particle_group_begin", {0, 0, 0, -75, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0}, m_a);
    Call("physics_particle_group_box", {80, 75}, m_a);
    Call("physics_particle_group_end", {}, m_a);
    ASSERT_EQ(Errors(), "");
    Step(120);
    CInstance* box = Make(0, 0, -180);
    Box(box, 10, 10, float(c.box));
    m_bodies = {box};
    Step(900);
    const PhysicsParticleSystem& s = PhysicsWorld_Particles(w)->system;
    int32_t out = 0;
    for (int32_t k = 0; k < s.GetCount(); ++k) out += s.GetPositions()[k].y < -24 || std::fabs(s.GetPositions()[k].x) > 9;
    EXPECT_EQ(out, 0) << "of " << s.GetCount();
    PhysicsBodyState st;
    ASSERT_TRUE(PhysicsObject_GetBodyState(box->m_pPhysicsObject, &st));
    // Afloat: off the floor, at the water's surface (15 m of water).
    EXPECT_GT(-st.y, 12.0f);
    EXPECT_LT(-st.y, 18.0f);
    m_joints.clear();
    EXPECT_EQ(NonFinite(), "");
  }
}

}  // namespace
}  // namespace HostileValues_test

// The particle built-ins and the world's particle operations: colours and
// categories, group definitions, the group table, the data writers, region
// deletes, messages without a world, and the two draws on the recording
// device.
#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Physics/Physics_Particles.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"
#include "physics/PhysicsFixtures.h"
#include "renderer/RecordedFrame.h"

namespace ParticleBuiltins_test {
namespace {

using physicstest::Arg;

// Runs the particle built-ins by name through Call, as a script would, and checks results against
// the world in `w`. Helpers shorten the long argument lists. Buffers and lists are recorded as
// they are made, so TearDown releases them even when an ASSERT leaves a test early.
class ParticleBuiltins : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    w = MakeWorld(1.0f, 60);  // one pixel a metre: lattices are easy to count
  }
  void TearDown() override {
    for (int32_t b : m_buffers) BufferManager_Delete(b);
    for (int32_t l : m_lists) DsList_Destroy(l);
    PhysicsTest::TearDown();
  }
  // The room's world made anew at another scale.
  void Remake(float scale) {
    // The room's pointer is nulled before the new world is made, and `w` is taken anew. A System()
    // reference or group slot held from before the call belongs to the destroyed world, so tests
    // call this before making particles.
    PhysicsWorld_Destroy(room.m_pPhysicsWorld);
    room.m_pPhysicsWorld = nullptr;
    w = MakeWorld(scale);
  }
  bool Has(const std::string& text) const { return Errors().find(text) != std::string::npos; }
  int32_t NewBuffer(int32_t size = 64) {
    m_buffers.push_back(BufferManager_CreateBuffer(size, 1, 1));
    return m_buffers.back();
  }
  IBuffer* Buf(int32_t index) { return BufferManager_Get(index); }
  int32_t List(const std::vector<double>& items) {
    const int32_t index = DsList_Create();
    m_lists.push_back(index);
    for (double d : items) {
      Arg a(d);
      DsList_Get(index)->Add(&a.v);
    }
    return index;
  }
  // Reorders the arguments into the built-in's own order and leaves the speed at 0. The result is
  // the new particle's index, counted from 0, or -1 when the particle limit is reached.
  double Particle(double x, double y, double flags = 0, double category = 0, double colour = 0xFFFFFF,
                  double alpha = 1) {
    return Call("physics_particle_create", {flags, x, y, 0, 0, colour, alpha, category});
  }
  // Resets the whole group definition except its shape: position, speeds and flags 0, white,
  // opaque. The fifth argument is the angle in degrees.
  void Begin(double angle = 0) { Call("physics_particle_group_begin", {0, 0, 0, 0, angle, 0, 0, 0, 0xFFFFFF, 1, 1, 0}); }
  // Begin, one shape, then end is the order a group needs; the end call makes the particles and
  // returns the group's slot. The extents are halves, so 3 by 3 spans 6 by 6 pixels.
  double BoxGroup(double hw, double hh) {
    Begin();
    Call("physics_particle_group_box", {hw, hh, 0});
    return Call("physics_particle_group_end", {});
  }
  // A group's particle count, the group then deleted: groups made one after
  // another at one spot each fill it whole (water yields to particles
  // already there).
  double CountAndDelete(double slot) {
    // The count has to be read before the delete, since a deleted slot reads 0.
    const double n = Call("physics_particle_group_count", {slot});
    Call("physics_particle_group_delete", {slot});
    return n;
  }
  // Looked up through `w` on each call, so it follows a Remake.
  PhysicsParticleSystem& System() { return PhysicsWorld_Particles(w)->system; }

  CPhysicsWorld* w = nullptr;

 private:
  std::vector<int32_t> m_buffers, m_lists;
};

TEST_F(ParticleBuiltins, ColourAlphaAndCategoryAsStoredAndWritten) {
  const double i = Particle(3, 4, 0, -7, 0x0000FF, 0.5);
  ASSERT_EQ(i, 0);
  const ParticleColour c = System().GetColours()[0];
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 0);
  EXPECT_EQ(c.b, 0);
  // 0.5 x 255 is 127.5, and the fraction is dropped rather than rounded up to 128.
  EXPECT_EQ(c.a, 127);
  const int32_t b = NewBuffer();
  // Each mask bit adds a field, laid out from the lowest bit up: here flags, colour, category, one
  // 4-byte word each. The -1 returned is no sign of failure; a call that writes properly gives it
  // too.
  EXPECT_EQ(Call("physics_particle_get_data", {b, 0x1 | 0x8 | 0x10}), -1);
  uint32_t words[3];
  std::memcpy(words, Buf(b)->GetData(), sizeof words);
  EXPECT_EQ(words[0], 0u);
  // The written colour has alpha in the top byte and red below it, while the script's 0x0000FF has
  // red in the lowest byte. Red and blue therefore change places on the way out.
  EXPECT_EQ(words[1], 0x7FFF0000u);
  EXPECT_EQ(int32_t(words[2]), -7);
}

TEST_F(ParticleBuiltins, DataWriterFieldsRangesAndPosition) {
  Remake(0.5f);  // positions and speeds read back in pixels
  Particle(10, 20, 0, 0, 0x00FF00, 1);
  Particle(30, 40, 0, 0, 0x00FF00, 1);
  const int32_t b = NewBuffer();
  Buf(b)->Seek(eBufferSeek_Start, 4);
  Call("physics_particle_get_data", {b, 0x2 | 0x8});
  // Writing starts at the seek position, which is then put back. The used size shows what was
  // written: two particles of 8 bytes of position and 4 of colour make 24, after the 4 skipped.
  EXPECT_EQ(Buf(b)->GetPosition(), 4);
  EXPECT_EQ(Buf(b)->GetUsedSize(), 4 + 24);
  float f[6];
  std::memcpy(f, Buf(b)->GetData() + 4, sizeof f);
  EXPECT_EQ(f[0], 10.0f);
  EXPECT_EQ(f[1], 20.0f);
  uint32_t colour;
  // The third word holds colour bits, not a float, so it is copied out as an integer. The second
  // particle follows directly, its x in f[3].
  std::memcpy(&colour, &f[2], 4);
  EXPECT_EQ(colour, 0xFF00FF00u);
  EXPECT_EQ(f[3], 30.0f);
  // One particle, and the index past the end (nothing written).
  struct Case {
    double index;
    int32_t bytes;
  };
  // With two particles, index 1 is the last and writes its 8-byte field; 2 and -1 write nothing.
  // Since the built-in returns -1 in each case, only the used size tells them apart.
  for (const Case& k : std::vector<Case>{{1, 8}, {2, 0}, {-1, 0}}) {
    const int32_t one = NewBuffer();
    EXPECT_EQ(Call("physics_particle_get_data_particle", {k.index, one, 0x4}), -1);
    EXPECT_EQ(Buf(one)->GetUsedSize(), k.bytes) << k.index;
  }
  EXPECT_EQ(Call("physics_particle_get_data", {9999, 0x2}), -1);
  EXPECT_TRUE(Has("Illegal Buffer Index"));
}

TEST_F(ParticleBuiltins, GroupDefinitionAngleAndBoxes) {
  Begin(90);
  Call("physics_particle_group_box", {3, 3, 0});
  const double slot = Call("physics_particle_group_end", {});
  // The angle is negated and turned to radians when stored, and the getter gives the stored sign:
  // 90 in the definition becomes -pi/2 and reads back as -90.
  EXPECT_NEAR(Call("physics_particle_group_get_angle", {slot}), -90, 1e-4);
  EXPECT_NEAR(PhysicsWorld_Particles(w)->groupDef.angle, -3.1415927f / 2, 1e-6);
  CountAndDelete(slot);
  // A half extent of exactly 0 is made 1.
  struct Case {
    double hw, hh, sameW, sameH;
  };
  for (const Case& c : std::vector<Case>{{0, 5, 1, 5}, {4, 0, 4, 1}, {0, 0, 1, 1}}) {
    const double made = CountAndDelete(BoxGroup(c.hw, c.hh));
    const double want = CountAndDelete(BoxGroup(c.sameW, c.sameH));
    // Without this, two groups that both came out empty would pass as equal.
    EXPECT_GT(made, 0);
    EXPECT_EQ(made, want) << c.hw << " x " << c.hh;
  }
  // The shape stays for the next group: begin does not touch it.
  Begin();
  const double again = Call("physics_particle_group_end", {});
  const double kept = CountAndDelete(again);
  // The last box defined above was 1 by 1, so the group made without naming a shape must match a
  // fresh 1 by 1 box.
  EXPECT_EQ(kept, CountAndDelete(BoxGroup(1, 1)));
}

TEST_F(ParticleBuiltins, PolygonPointsBeyondEightAreIgnored) {
  auto polygon = [this](int points) {
    Begin();
    Call("physics_particle_group_polygon", {0});
    // Eight corners of a convex outline, in order round it. The ninth point, at 100, 100, lies far
    // outside, so taking it in would change the particle count.
    const double square[8][2] = {{-4, -4}, {0, -5}, {4, -4}, {5, 0}, {4, 4}, {0, 5}, {-4, 4}, {-5, 0}};
    for (int k = 0; k < 8 && k < points; ++k) Call("physics_particle_group_add_point", {square[k][0], square[k][1], 0});
    if (points > 8) Call("physics_particle_group_add_point", {100, 100, 0});
    return CountAndDelete(Call("physics_particle_group_end", {}));
  };
  const double eight = polygon(8);
  EXPECT_GT(eight, 0);
  EXPECT_EQ(polygon(9), eight);
  EXPECT_EQ(Errors(), "");
}

TEST_F(ParticleBuiltins, TheGroupTableGrowsAndReusesSlots) {
  // The table grows only when a slot is needed beyond its end, to the slots needed times 3/2,
  // rounded down: 2 needed gives 3, 4 gives 6, 7 gives 10, 11 gives 16.
  const int32_t wantCapacity[] = {1, 3, 3, 6, 6, 6, 10, 10, 10, 10, 16};
  for (int k = 0; k < 11; ++k) {
    EXPECT_EQ(BoxGroup(1, 1), k);
    EXPECT_EQ(PhysicsWorld_GetGroupTableCapacity(w), wantCapacity[k]) << k;
  }
  Call("physics_particle_group_delete", {1});
  EXPECT_EQ(Call("physics_particle_group_count", {1}), 0);
  // The freed slot 1 is used again before the unused ones past slot 10, so a script's old slot
  // number can come to name a new group.
  EXPECT_EQ(BoxGroup(1, 1), 1);
  // Joining empties slot b; its queries give 0; flags of an empty slot 0.
  const double inZero = Call("physics_particle_group_count", {0});
  const double inTwo = Call("physics_particle_group_count", {2});
  Call("physics_particle_set_group_flags", {2, 8});
  Call("physics_particle_group_join", {0, 2});
  EXPECT_EQ(Call("physics_particle_group_count", {0}), inZero + inTwo);
  for (const char* q : {"physics_particle_group_count", "physics_particle_get_group_flags",
                        "physics_particle_group_get_mass", "physics_particle_group_get_x"}) {
    EXPECT_EQ(Call(q, {2}), 0) << q;
    // Slot 99 is past the table's capacity of 16 and -1 is before its start; both read as an empty
    // slot does, with no error.
    EXPECT_EQ(Call(q, {99}), 0) << q;
    EXPECT_EQ(Call(q, {-1}), 0) << q;
  }
  // Group 0 had no flags of its own: the 8 came over from slot 2 in the join.
  EXPECT_EQ(Call("physics_particle_get_group_flags", {0}), 8);
  EXPECT_EQ(BoxGroup(1, 1), 2);
  EXPECT_EQ(Errors(), "");
}

TEST_F(ParticleBuiltins, GroupStatistics) {
  Remake(0.5f);
  PhysicsWorld_SetGravity(w, 0, 0);
  Call("physics_particle_group_begin", {0, 0, 100, 50, 0, 20, -10, 0, 0xFFFFFF, 1, 1, 0});
  Call("physics_particle_group_box", {6, 6, 0});
  const double slot = Call("physics_particle_group_end", {});
  const double n = Call("physics_particle_group_count", {slot});
  ASSERT_GT(n, 0);
  // Density 1, stride 0.75 m: each particle weighs 0.5625.
  EXPECT_NEAR(Call("physics_particle_group_get_mass", {slot}), n * 0.5625, 1e-3);
  EXPECT_NEAR(Call("physics_particle_group_get_x", {slot}), 100, 1e-3);
  EXPECT_NEAR(Call("physics_particle_group_get_y", {slot}), 50, 1e-3);
  // The centre comes from where the particles lie, which need not be exactly symmetric about the
  // group's position, hence a tolerance of a whole pixel against the 1e-3 used for x and y.
  EXPECT_NEAR(Call("physics_particle_group_get_centre_x", {slot}), 100, 1.0);
  EXPECT_NEAR(Call("physics_particle_group_get_vel_x", {slot}), 20, 1e-3);
  EXPECT_NEAR(Call("physics_particle_group_get_vel_y", {slot}), -10, 1e-3);
  EXPECT_NEAR(Call("physics_particle_group_get_ang_vel", {slot}), 0, 1e-3);
  EXPECT_GT(Call("physics_particle_group_get_inertia", {slot}), 0);
}

TEST_F(ParticleBuiltins, FlagsByIndexAndByCategory) {
  // Even indices get category 6 and odd ones category 5.
  for (int k = 0; k < 4; ++k) Particle(k * 10, 0, 0, k % 2 ? 5 : 6);
  Call("physics_particle_set_flags", {1, 64});
  Call("physics_particle_set_flags", {4, 64});  // past the end: nothing
  EXPECT_EQ(System().GetFlags()[1], 64u);
  Call("physics_particle_set_category_flags", {6, 32});
  EXPECT_EQ(std::vector<uint32_t>(System().GetFlags(), System().GetFlags() + 4), (std::vector<uint32_t>{32, 64, 32, 0}));
  // Category 0 selects every particle. The new word replaces the old flags instead of being added
  // to them: 64 and 32 both become 16.
  Call("physics_particle_set_category_flags", {0, 16});
  EXPECT_EQ(std::vector<uint32_t>(System().GetFlags(), System().GetFlags() + 4), (std::vector<uint32_t>{16, 16, 16, 16}));
}

TEST_F(ParticleBuiltins, RegionDeletes) {
  // A 21 x 21 grid of particles a metre apart around the origin.
  auto grid = [this] {
    for (int y = -10; y <= 10; ++y) {
      for (int x = -10; x <= 10; ++x) Particle(x, y);
    }
  };
  // Deleting only marks particles; they leave the count in the next step. The count is therefore
  // taken on both sides of one step.
  auto gone = [this] {
    const double before = Call("physics_particle_count", {});
    Step(1);
    return before - Call("physics_particle_count", {});
  };
  PhysicsWorld_SetGravity(w, 0, 0);
  System().SetRadius(0.1f);  // far apart: the step moves nothing
  grid();
  Call("physics_particle_delete_region_box", {5, 5, 1.5, 1.5});
  // The sizes are half extents: 5 ± 1.5 covers 4, 5 and 6 on each axis, 3 x 3 particles.
  EXPECT_EQ(gone(), 9);
  Call("physics_particle_delete_region_circle", {-5, -5, 1.1});
  // The centre and its four neighbours at distance 1 are inside; the diagonal ones, at about 1.41,
  // are not.
  EXPECT_EQ(gone(), 5);
  // A list of 7 numbers: 3 points, the seventh number unused.
  Call("physics_particle_delete_region_poly", {List({-10.6, 10.6, -6.6, 10.6, -10.6, 6.6, 1000})});
  // The triangle's legs are 4 long and start 0.6 outside the grid's corner, so it holds rows of 3,
  // 2 and 1 particles.
  EXPECT_EQ(gone(), 6);
  // A list of 5 numbers has 2 points: the 1 m box about the origin instead.
  Call("physics_particle_delete_region_poly", {List({0, 0, 3, 3, 9})});
  EXPECT_EQ(gone(), 9);
  EXPECT_EQ(Errors(), "");
  // The same short list passed without a message above. It is reported only once this handler is
  // installed, so the call has to stay after the check for no errors.
  Physics_InstallAssertHandler();
  Call("physics_particle_delete_region_poly", {List({0, 0, 3, 3, 9})});
  EXPECT_NE(Errors(), "");
  m_errors.Clear();
  Call("physics_particle_delete_region_poly", {12345});
  EXPECT_TRUE(Has("Data structure with index does not exist."));
  // Deleting one particle outside the range does nothing.
  const double count = Call("physics_particle_count", {});
  // The count is one past the last index, the nearest value out of range.
  Call("physics_particle_delete", {count});
  Call("physics_particle_delete", {-1});
  EXPECT_EQ(gone(), 0);
}

TEST_F(ParticleBuiltins, SettingsInTheirUnits) {
  Remake(0.1f);
  EXPECT_EQ(Call("physics_particle_get_radius", {}), 5);  // 0.5 m
  Call("physics_particle_set_radius", {20});
  EXPECT_NEAR(Call("physics_particle_get_radius", {}), 20, 1e-4);
  EXPECT_NEAR(PhysicsWorld_GetParticleRadius(w), 2, 1e-6);
  Call("physics_particle_set_density", {3});
  Call("physics_particle_set_damping", {0.5});
  Call("physics_particle_set_gravity_scale", {-1});
  EXPECT_EQ(Call("physics_particle_get_density", {}), 3);
  EXPECT_EQ(Call("physics_particle_get_damping", {}), 0.5);
  EXPECT_EQ(Call("physics_particle_get_gravity_scale", {}), -1);
  // The max count: creating stops there; 0 is no limit again.
  Call("physics_particle_set_max_count", {2});
  EXPECT_EQ(Particle(0, 0), 0);
  EXPECT_EQ(Particle(0, 0), 1);
  EXPECT_EQ(Particle(0, 0), -1);
  EXPECT_EQ(Call("physics_particle_get_max_count", {}), 2);
  // Below the particles there, or a radius of 0: refused.
  Call("physics_particle_set_max_count", {1});
  Call("physics_particle_set_radius", {0});
  EXPECT_EQ(Call("physics_particle_get_max_count", {}), 2);
  EXPECT_NEAR(Call("physics_particle_get_radius", {}), 20, 1e-4);
  Call("physics_particle_set_max_count", {0});
  // The two earlier particles are still there, so the next index is 2.
  EXPECT_EQ(Particle(0, 0), 2);
}

TEST_F(ParticleBuiltins, NoWorldMessagesNameTheirFunction) {
  PhysicsWorld_Destroy(w);
  // Cleared because the world is gone: the built-ins look for the world through the room.
  room.m_pPhysicsWorld = nullptr;
  struct Case {
    const char* name;
    int count;
    const char* prefix;
    double result;  // NAN: left unset
  };
  const std::vector<Case> cases = {
      {"physics_particle_create", 8, "physics_particle_create", -1},
      {"physics_particle_draw", 4, "physics_particles_draw", NAN},
      {"physics_particle_draw_ext", 9, "physics_particles_draw", NAN},
      {"physics_particle_get_data", 2, "physics_particle_data", -1},
      {"physics_particle_get_data_particle", 3, "physics_particle_get_data_particle", -1},
      {"physics_particle_get_max_count", 0, "physics_particle_max_count", -1},
      {"physics_particle_get_radius", 0, "physics_particle_radius", -1},
      {"physics_particle_get_gravity_scale", 0, "physics_particle_gravity_scale", -1},
      {"physics_particle_group_end", 0, "physics_particle_group_end", -1},
      {"physics_particle_group_get_angle", 1, "physics_particle_group_get_angle", -1},
      {"physics_particle_get_group_flags", 1, "physics_particle_get_group_flags", -1},
      {"physics_particle_delete_region_poly", 1, "physics_particle_delete_region_poly", NAN},
      {"physics_particle_set_radius", 1, "physics_particle_set_radius", NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    const double got = Call(c.name, std::vector<Arg>(size_t(c.count), Arg(0)));
    // NaN does not equal itself, so an unset result cannot be compared with EXPECT_EQ.
    if (std::isnan(c.result)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.result);
    }
    EXPECT_TRUE(Has(std::string(c.prefix) + "() The current room does not have a physics world representation"))
        << Errors();
  }
}

TEST_F(ParticleBuiltins, TheDebugPassDrawsParticles) {
  Particle(10, 20, 0, 0, 0x0000FF, 1);
  Particle(30, 20, 0, 0, 0x00FF00, 1);
  physicstest::DrawRecorder rec;
  Physics_SetDrawSink(&rec);
  Call("physics_world_draw_debug", {0x2});
  EXPECT_EQ(rec.Count('E'), 0);
  Call("physics_world_draw_debug", {0x1});
  ASSERT_EQ(rec.Count('E'), 2);
  EXPECT_EQ(rec.shapes[0].colour & 0xFFFFFF, 0x0000FFu);
  EXPECT_TRUE(rec.shapes[0].outline);
  EXPECT_TRUE(rec.shapes[1].outline);
  // At one pixel a metre the default radius of 0.5 m spans 9.5 to 10.5 around x = 10.
  EXPECT_FLOAT_EQ(rec.shapes[0].v[0], 9.5f);
  EXPECT_FLOAT_EQ(rec.shapes[0].v[2], 10.5f);
}

// ---------------------------------------------------------------------------
// The draws on the recording device

class ParticleDraws : public ParticleBuiltins {
 protected:
  void SetUp() override {
    ParticleBuiltins::SetUp();
    recording = StartRecordedRenderer();
    ASSERT_NE(recording, nullptr);
    std::vector<uint8_t> pixels(32 * 16 * 4, 0xFF);
    page = Texture_CreateFromPixels(32, 16, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    for (int16_t i = 0; i < 2; ++i) {
      // Two 16 by 16 frames side by side on the page. The image sits 2, 3 inside its frame and is
      // drawn 12 by 10; with the origin at 8, 8 a quad's first corner lies at the particle's
      // position plus (-6, -5).
      entries[i] = TexturePageEntry{int16_t(i * 16), 0, 16, 16, 2, 3, 12, 10, 16, 16, int16_t(page)};
      sprite.m_ppTPE.push_back(&entries[i]);
    }
    sprite.m_numb = 2;
    sprite.m_width = sprite.m_height = 16;
    sprite.m_xOrigin = sprite.m_yOrigin = 8;
    Graphics_SetDrawDepth(0);
    // Last, so that nothing recorded during set-up is counted by a test.
    recording->ClearRecording();
  }
  void TearDown() override {
    // Vertices still waiting are sent while their texture and the device exist.
    VertexBuilder_Flush();
    // The sprite points into this fixture's own `entries`, so the pointers are taken out before it
    // is destroyed.
    sprite.m_ppTPE.clear();
    if (page >= 0) Texture_Free(page);
    StopRecordedRenderer();
    ParticleBuiltins::TearDown();
  }
  // Vertex counts of the textured draws recorded so far.
  std::vector<uint32_t> Runs() {
    // Quads are gathered and reach the device only on a flush; without it the last run would be
    // missing.
    VertexBuilder_Flush();
    std::vector<uint32_t> out;
    for (const GPURecordedDraw& d : recording->Draws()) {
      if (d.stride == 24) out.push_back(d.count);
    }
    return out;
  }

  GPURecording* recording = nullptr;
  int32_t page = -1;
  TexturePageEntry entries[2] = {};
  CSprite sprite;
};

TEST_F(ParticleDraws, ThreeThousandParticlesInTwoRunsEachDrawnOnce) {
  for (int k = 0; k < 3000; ++k) Particle(k % 100, k / 100);
  PhysicsWorld_DrawParticles(w, 0, 0, &sprite, 0);
  // Six vertices a quad: 3000 quads make 18000, split as 2730 quads (16380) and the remaining 270
  // (1620).
  EXPECT_EQ(Runs(), (std::vector<uint32_t>{16380, 1620}));
  recording->ClearRecording();
  PhysicsWorld_DrawParticlesExt(w, 0, 0, &sprite, 1, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(Runs(), (std::vector<uint32_t>{16380, 1620}));
  // Each particle once: the first corner of quad k sits at its position.
  const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(recording);
  ASSERT_EQ(v.size(), 18000u);
  // Steps of 271 reach k = 2981, which falls in the second run, so both runs are sampled.
  for (int k = 0; k < 3000; k += 271) {
    EXPECT_FLOAT_EQ(v[size_t(k) * 6].x, float(k % 100) + 2 - 8) << k;
    EXPECT_FLOAT_EQ(v[size_t(k) * 6].y, float(k / 100) + 3 - 8) << k;
  }
}

TEST_F(ParticleDraws, SelectionByTypeMaskAndCategory) {
  Particle(0, 0, 0, 1);    // water, category 1
  Particle(10, 0, 8, 2);   // flag 8, category 2
  Particle(20, 0, 16, 1);  // flag 16, category 1
  struct Case {
    uint32_t mask;
    int32_t category;
    uint32_t quads;
  };
  // A particle without flags passes each mask, while a flagged one needs its flag in the mask:
  // mask 8 draws the first two. Category 0 means no filter; any other must match as well, so mask
  // 0 with category 2 draws nothing.
  for (const Case& c : std::vector<Case>{{0, 0, 1}, {8, 0, 2}, {24, 0, 3}, {24, 1, 2}, {0, 2, 0}, {8, 2, 1}}) {
    recording->ClearRecording();
    PhysicsWorld_DrawParticles(w, c.mask, c.category, &sprite, 0);
    const std::vector<uint32_t> runs = Runs();
    EXPECT_EQ(runs.empty() ? 0u : runs[0] / 6, c.quads) << c.mask << " / " << c.category;
  }
}

TEST_F(ParticleDraws, ColoursFramesAndTheTurnThreshold) {
  Particle(100, 50, 0, 0, 0x0000FF, 0.5);
  PhysicsWorld_DrawParticles(w, 0, 0, &sprite, -1);  // frame -1 is frame 1
  std::vector<RecordedTexVertex> v = RecordedTexturedVertices(recording);
  ASSERT_EQ(v.size(), 6u);
  // Vertex colours keep red in the lowest byte, as scripts do, unlike the words of the data
  // writer.
  EXPECT_EQ(v[0].colour, 0x7F0000FFu);
  EXPECT_FLOAT_EQ(v[0].u, 16.0f / 32.0f);
  EXPECT_FLOAT_EQ(v[0].x, 100 + 2 - 8);
  EXPECT_FLOAT_EQ(v[2].x, 100 + 2 - 8 + 12);
  EXPECT_FLOAT_EQ(v[2].y, 50 + 3 - 8 + 10);
  struct Case {
    double degrees;
    bool turned;
  };
  // The turn starts to count between 0.05 and 0.06 degrees, in either direction; at 0.05 the quad
  // is drawn exactly upright.
  for (const Case& c : std::vector<Case>{{0.05, false}, {0.06, true}, {-0.06, true}, {90, true}}) {
    recording->ClearRecording();
    const float angle = float(c.degrees) * 3.1415927f / 180.0f;
    PhysicsWorld_DrawParticlesExt(w, 0, 0, &sprite, 0, 2, 1, angle, 0x123456, 2);
    v = RecordedTexturedVertices(recording);
    ASSERT_EQ(v.size(), 6u);
    // The colour and alpha come from the call, not from the half-transparent red particle, and an
    // alpha of 2 is held to 0xFF.
    EXPECT_EQ(v[0].colour, 0xFF123456u);
    const float left = (2 - 8) * 2.0f, top = 3 - 8;
    // The x scale also stretches the offset from the origin, so the upright corner is (100 - 12,
    // 50 - 5) = (88, 45). The comparison is exact, so even a slight turn shows.
    EXPECT_EQ(v[0].x != 100 + left || v[0].y != 50 + top, c.turned) << c.degrees;
  }
}

}  // namespace
}  // namespace ParticleBuiltins_test

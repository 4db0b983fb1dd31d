// The effect presets: the internal systems and preset types made on first
// use, the speed factor, and what the effects make at given game speeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Particle/Particle_Main.h"
#include "Time/Time_Frame.h"
#include "particles/ParticleFixture.h"

namespace particle_effect_test {
namespace {

using particlefixture::ParticleRoom;

// Runs the effect presets and checks the particles they leave behind. Apart from the speed factor
// test, each test sets both speeds with Speeds, has Effect_EnsureSystems make the two effect
// systems, then calls Effect_Create and checks counts or the copies that ParticlesOf returns. The
// ids g_EffectSystemBelow and g_EffectSystemAbove are used only after Effect_EnsureSystems has
// run. The frame state is a global, so SetUp saves it and TearDown puts it back, which keeps one
// test's speeds out of the next.
class ParticleEffects : public ParticleRoom {
 protected:
  void SetUp() override {
    ParticleRoom::SetUp();
    m_saved = g_RunFrameState;
  }
  void TearDown() override {
    g_RunFrameState = m_saved;
    ParticleRoom::TearDown();
  }
  void Speeds(int32_t gameSpeed, int32_t measured) {
    g_RunFrameState.gameSpeed = gameSpeed;
    g_RunFrameState.fps = measured;
  }
  // Every particle of a system, in emitter and creation order.
  static std::vector<Particle> ParticlesOf(int32_t system) {
    // Particles are copied by value, so the result stays usable after the system is cleared or
    // updated.
    std::vector<Particle> out;
    const ParticleSystem* s = ParticleSystem_Get(system);
    // A null system ends the loop at once and gives an empty vector, so callers check the size
    // before they index.
    for (int32_t e = 0; s && e < s->emitter_count; ++e)
      for (int32_t i = 0; i < s->emitters[e]->particle_count; ++i) out.push_back(*s->emitters[e]->particles[i]);
    return out;
  }

 private:
  RunFrameState m_saved;
};

// The expected factor is 30 over the game speed while the measured rate keeps up: 60 gives 0.5,
// and 120 measured at 110 still gives 0.25. A measured rate far below the target raises it: 60 at
// 20 gives 1, 120 at 60 gives 0.5. Zero speeds must give 1.
TEST_F(ParticleEffects, SpeedFactor) {
  struct Case {
    int32_t gameSpeed, measured;
    float e;
  } cases[] = {{30, 30, 1}, {60, 60, 0.5f}, {60, 20, 1}, {120, 60, 0.5f}, {120, 110, 0.25f}, {0, 0, 1}};
  for (const Case& c : cases) {
    Speeds(c.gameSpeed, c.measured);
    EXPECT_FLOAT_EQ(Effect_SpeedFactor(), c.e) << c.gameSpeed << " " << c.measured;
  }
}

TEST_F(ParticleEffects, TheFirstEffectMakesTwoSystemsAndThirtyFiveTypes) {
  Speeds(30, 30);
  Effect_EnsureSystems();
  EXPECT_EQ(ParticleType_GetCount(), 35);
  EXPECT_EQ(ParticleSystem_GetCount(), 2);
  EXPECT_EQ(ParticleSystem_Get(g_EffectSystemBelow)->depth, 50.0f);
  EXPECT_EQ(ParticleSystem_Get(g_EffectSystemAbove)->depth, -15000.0f);
  Effect_Create(g_EffectSystemAbove, 6, 0, 0, 1, 0xFF);
  EXPECT_EQ(ParticleType_GetCount(), 35);
  // Kinds outside 0 to 11 make nothing.
  Effect_Create(g_EffectSystemAbove, 12, 0, 0, 1, 0xFF);
  Effect_Create(g_EffectSystemAbove, -1, 0, 0, 1, 0xFF);
  // The single particle comes from the kind 6 call above; both out-of-range kinds added nothing.
  EXPECT_EQ(ParticleSystem_CountParticles(g_EffectSystemAbove), 1);
  // Destroying every type makes the next effect make a fresh set.
  ParticleType_DestroyAll();
  Effect_Create(g_EffectSystemAbove, 6, 0, 0, 1, 0xFF);
  // The count is 35 again, not 70, so the fresh set takes the place of the destroyed one.
  EXPECT_EQ(ParticleType_GetCount(), 35);
}

TEST_F(ParticleEffects, ASmallExplosionAtSixtyFramesASecond) {
  Speeds(60, 60);
  Effect_EnsureSystems();
  // The speed factor is 0.5 here, so the speeds and lives below hold only for this game speed.
  Effect_Create(g_EffectSystemBelow, 0, 100, 50, 0, 0x00FF00);
  const std::vector<Particle> made = ParticlesOf(g_EffectSystemBelow);
  ASSERT_EQ(made.size(), 21u);
  // ParticlesOf keeps emitter and creation order, so indexes 0 to 19 are the coloured particles
  // and index 20 is the one checked apart.
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(made[i].speed, 1.0f);
    EXPECT_GE(made[i].life, 20);
    EXPECT_LT(made[i].life, 30);
    EXPECT_EQ(made[i].color, 0x00FF00u);
    EXPECT_EQ(made[i].x, 100.0f);
  }
  // The last particle ignores the colour passed in and stays black, with a fixed life instead of a
  // range.
  EXPECT_EQ(made[20].color, 0u);
  EXPECT_EQ(made[20].life, 30);
}

TEST_F(ParticleEffects, RainAndSnowCoverTheRoom) {
  Speeds(30, 30);
  Effect_EnsureSystems();
  Effect_Create(g_EffectSystemBelow, 10, 0, 0, 2, 0xFFFFFF);
  std::vector<Particle> rain = ParticlesOf(g_EffectSystemBelow);
  ASSERT_EQ(rain.size(), 9u);
  for (const Particle& p : rain) {
    EXPECT_EQ(p.life, 96);
    EXPECT_GE(p.x, 0.0f);
    EXPECT_LT(p.x, 768.0f);
    EXPECT_GE(p.y, -30.0f);
    EXPECT_LT(p.y, -10.0f);
    EXPECT_EQ(p.direction, 260.0f);
  }
  // Without this the nine rain particles would be counted with the snow.
  ParticleSystem_ClearParticles(g_EffectSystemBelow);
  Effect_Create(g_EffectSystemBelow, 11, 0, 0, 0, 0xFFFFFF);
  std::vector<Particle> snow = ParticlesOf(g_EffectSystemBelow);
  ASSERT_EQ(snow.size(), 1u);
  EXPECT_EQ(snow[0].life, 240);
  EXPECT_GE(snow[0].x, -60.0f);
  // Without a room neither makes anything.
  g_CurrentRoom = nullptr;
  Effect_Create(g_EffectSystemBelow, 10, 0, 0, 2, 0xFFFFFF);
  // The fixture's room goes back before the count, so the null pointer lasts for just the one call
  // under test.
  g_CurrentRoom = &room;
  // The one particle left is the earlier snowflake; the rain call added nothing.
  EXPECT_EQ(ParticleSystem_CountParticles(g_EffectSystemBelow), 1);
}

TEST_F(ParticleEffects, CountsAndLivesOfTheOtherKinds) {
  Speeds(30, 30);
  Effect_EnsureSystems();
  // Kinds 0, 10 and 11 are missing here because the explosion, rain and snow tests cover them.
  // Equal life bounds, such as 25 and 25, demand an exact life.
  struct Case {
    int32_t kind, size;
    size_t count;
    int32_t lifeLow, lifeHigh;  // inclusive
  } cases[] = {
      {1, 0, 1, 10, 12},  {2, 2, 1, 18, 20},  {3, 0, 75, 15, 25}, {3, 1, 150, 20, 30}, {3, 2, 250, 30, 40},
      {4, 0, 6, 25, 25},  {5, 2, 16, 50, 50}, {6, 0, 1, 20, 20},  {7, 1, 1, 25, 25},   {8, 2, 1, 30, 30},
      {9, 1, 1, 100, 100},
  };
  for (const Case& c : cases) {
    // Cleared on each pass so that the count belongs to one effect alone.
    ParticleSystem_ClearParticles(g_EffectSystemBelow);
    Effect_Create(g_EffectSystemBelow, c.kind, 100, 100, c.size, 0xFFFFFF);
    const std::vector<Particle> made = ParticlesOf(g_EffectSystemBelow);
    EXPECT_EQ(made.size(), c.count) << "kind " << c.kind << " size " << c.size;
    for (const Particle& p : made) {
      EXPECT_GE(p.life, c.lifeLow) << "kind " << c.kind;
      EXPECT_LE(p.life, c.lifeHigh) << "kind " << c.kind;
    }
  }
  // Puffs lie around the point, within the spread.
  ParticleSystem_ClearParticles(g_EffectSystemBelow);
  // Size 2 spreads the puffs by 30 to either side, so x runs from 70 up to but not including 130.
  Effect_Create(g_EffectSystemBelow, 4, 100, 100, 2, 0xFFFFFF);
  for (const Particle& p : ParticlesOf(g_EffectSystemBelow)) {
    EXPECT_GE(p.x, 70.0f);
    EXPECT_LT(p.x, 130.0f);
  }
  // The small star's sizes lie between 0.3 and 0.4.
  ParticleSystem_ClearParticles(g_EffectSystemBelow);
  Effect_Create(g_EffectSystemBelow, 6, 0, 0, 0, 0xFFFFFF);
  // The element is copied out because the temporary vector is gone after this statement.
  const Particle star = ParticlesOf(g_EffectSystemBelow)[0];
  EXPECT_GE(star.xsize, 0.3f);
  EXPECT_LE(star.xsize, 0.4f);
}

}  // namespace
}  // namespace particle_effect_test

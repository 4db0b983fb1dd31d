// The per-step update and emission on a seeded generator: how many random
// numbers each kind of creation and emission draws, the counts emitted,
// regions, ageing and spawning (with the spawn cycles that must end), motion,
// size, colour and alpha over the life, and the emitter timers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>

#include "Draw/Draw_Colour.h"
#include "Particle/Particle_Main.h"
#include "particles/ParticleFixture.h"
#include "support/CaptureConsoles.h"

namespace particle_update_test {
namespace {

using particlefixture::DrawsMadeBy;
using particlefixture::ParticleRoom;

class ParticleEmission : public ParticleRoom {
 protected:
  void SetUp() override {
    ParticleRoom::SetUp();
    system = ParticleSystem_CreateOnLayer(-1, true);
    emitter = ParticleEmitter_Create(system);
    type = StillType();
  }
  int32_t Count() const { return ParticleSystem_CountParticles(system); }
  const Particle& At(int32_t i) const { return *ParticleEmitter_Get(system, emitter)->particles[i]; }

 public:
  int32_t system = -1, emitter = -1, type = -1;
};

TEST_F(ParticleEmission, RandomNumbersDrawnPerCreationAndEmission) {
  struct Case {
    const char* what;
    std::function<void(ParticleEmission*)> op;
    int32_t draws;
    int32_t made;
  } cases[] = {
      // A default particle: the size fraction and the seed.
      {"default particle", [](ParticleEmission* t) { Particle_Create(t->system, t->emitter, 0, 0, t->type, 1, false, 0); },
       2, 1},
      // One over a rectangle: two coordinates, then the particle's two.
      {"burst of 1", [](ParticleEmission* t) {
         ParticleEmitter_SetRegion(t->system, t->emitter, 0, 10, 0, 10, 0, 0);
         ParticleEmitter_Burst(t->system, t->emitter, t->type, 1);
       }, 4, 1},
      // -3: one integer decides; no fraction draw.
      {"number -3", [](ParticleEmission* t) { ParticleEmitter_Emit(t->system, t->emitter, 0, 0, 0, 0, 0, 0, t->type, -3); },
       -1, -1},
      // -0.5: one particle, nothing drawn to decide.
      {"number -0.5", [](ParticleEmission* t) { ParticleEmitter_Emit(t->system, t->emitter, 0, 0, 0, 0, 0, 0, t->type, -0.5f); },
       4, 1},
      // Relative 10 over 100 x 100: exactly 3, no fraction draw.
      {"relative 10", [](ParticleEmission* t) {
         ParticleEmitter_SetRelative(t->system, t->emitter, true);
         ParticleEmitter_Emit(t->system, t->emitter, 0, 0, 100, 100, 0, 0, t->type, 10);
       }, 12, 3},
      // A type range draws once per field.
      {"speed, direction, orientation, life ranges", [](ParticleEmission* t) {
         ParticleType_SetSpeed(t->type, 1, 2, 0, 0);
         ParticleType_SetDirection(t->type, 0, 90, 0, 0);
         ParticleType_SetOrientation(t->type, 0, 90, 0, 0, false);
         ParticleType_SetLife(t->type, 10, 20);
         Particle_Create(t->system, t->emitter, 0, 0, t->type, 1, false, 0);
       }, 6, 1},
      // A reversed life range takes its low bound without a draw.
      {"life 10 to 5", [](ParticleEmission* t) {
         ParticleType_SetLife(t->type, 10, 5);
         Particle_Create(t->system, t->emitter, 0, 0, t->type, 1, false, 0);
       }, 2, 1},
      {"random frame", [](ParticleEmission* t) {
         ParticleType_SetSprite(t->type, -1, true, false, true);
         Particle_Create(t->system, t->emitter, 0, 0, t->type, 1, false, 0);
       }, 3, 1},
      {"rgb ranges", [](ParticleEmission* t) {
         ParticleType_SetColourRGB(t->type, 0, 255, 0, 255, 0, 255);
         Particle_Create(t->system, t->emitter, 0, 0, t->type, 1, false, 0);
       }, 5, 1},
      // A type that names nothing: nothing made, nothing drawn after the count.
      {"missing type", [](ParticleEmission* t) { ParticleEmitter_Emit(t->system, t->emitter, 0, 0, 10, 10, 0, 0, 77, 5); },
       0, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParticleSystem_ClearParticles(system);
    ParticleType_Clear(type);
    ParticleType_SetLife(type, 1000, 1000);
    ParticleEmitter_SetRelative(system, emitter, false);
    const int32_t draws = DrawsMadeBy([&] { c.op(this); });
    if (c.draws >= 0) {
      EXPECT_EQ(draws, c.draws);
      EXPECT_EQ(Count(), c.made);
    } else {
      // 1 draw when nothing is made, 1 + 4 when the particle is.
      EXPECT_TRUE((draws == 1 && Count() == 0) || (draws == 5 && Count() == 1)) << draws << " " << Count();
    }
  }
}

// Stream, create and burst on a system that does not exist: one line on the
// debug console under the built-in's name, and nothing made anywhere.
TEST_F(ParticleEmission, MissingSystemsAreReportedUnderTheBuiltinsName) {
  const int32_t missing = system + 100;
  const struct {
    const char* builtin;
    std::function<void()> call;
  } cases[] = {
      {"part_emitter_stream", [&] { ParticleEmitter_Stream(missing, 0, type, 1); }},
      {"part_particles_create", [&] { ParticleSystem_CreateParticles(missing, 0, 0, type, 1); }},
      {"part_particles_create", [&] { ParticleSystem_CreateParticlesColour(missing, 0, 0, type, 0xFF, 1); }},
      {"part_particles_burst", [&] { ParticleSystem_BurstFromAsset(missing, 0, 0, 0); }},
  };
  for (const auto& c : cases) {
    CaptureConsoles capture;
    c.call();
    EXPECT_EQ(capture.text, std::string(c.builtin) + " :: particle system does not exist!\n");
  }
  EXPECT_EQ(Count(), 0);
}

TEST_F(ParticleEmission, NegativeNumbersAreAOneInNChance) {
  int32_t made = 0;
  for (int32_t i = 0; i < 3000; ++i) ParticleEmitter_Emit(system, emitter, 0, 0, 0, 0, 0, 0, type, -3);
  made = Count();
  EXPECT_GT(made, 850);
  EXPECT_LT(made, 1150);
  // 2.5: two, and a third half the time.
  ParticleSystem_ClearParticles(system);
  for (int32_t i = 0; i < 1000; ++i) ParticleEmitter_Emit(system, emitter, 0, 0, 0, 0, 0, 0, type, 2.5f);
  EXPECT_GT(Count(), 2400);
  EXPECT_LT(Count(), 2600);
}

TEST_F(ParticleEmission, HugeAndNaNCountsAreSaturatedNotOverflowed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ParticleEmitter_Emit(system, emitter, 0, 0, 0, 0, 0, 0, type, nan);
  ParticleEmitter_SetRelative(system, emitter, true);
  ParticleEmitter_Emit(system, emitter, 0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0, type, 1);  // inf x 0
  ParticleEmitter_SetRelative(system, emitter, false);
  EXPECT_EQ(Count(), 0);
  // A destroyed type with a huge count makes nothing and allocates nothing
  // worth speaking of.
  ParticleEmitter_Emit(system, emitter, 0, 0, 0, 0, 0, 0, 99, -1e30f);
  Particle_Create(system, emitter, 0, 0, type, std::numeric_limits<int32_t>::min(), false, 0);
  EXPECT_EQ(Count(), 0);
}

TEST_F(ParticleEmission, RegionShapesKeepTheirParticlesInside) {
  struct Case {
    int32_t shape, distribution;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 2}, {3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " distribution " << c.distribution);
    ParticleSystem_ClearParticles(system);
    ParticleEmitter_Emit(system, emitter, 0, 0, 100, 50, c.shape, c.distribution, type, 200);
    ASSERT_EQ(Count(), 200);
    for (int32_t i = 0; i < Count(); ++i) {
      const float a = At(i).x / 100.0f, b = At(i).y / 50.0f;
      ASSERT_GE(a, 0.0f);
      ASSERT_LE(a, 1.0f);
      if (c.shape == 1) {
        ASSERT_LE((a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f), 0.2500001f);
      } else if (c.shape == 2) {
        ASSERT_LE(std::fabs(a - 0.5f) + std::fabs(b - 0.5f), 0.5000001f);
      } else if (c.shape == 3) {
        ASSERT_NEAR(At(i).y, At(i).x * 0.5f, 1e-3f);  // on the diagonal
      }
    }
  }
}

TEST_F(ParticleEmission, BothSizeFactorsShareOneFraction) {
  ParticleType_SetSize(type, 1, 2, 0, 0);
  Particle_Create(system, emitter, 0, 0, type, 20, false, 0);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(At(i).xsize, At(i).ysize);
}

TEST_F(ParticleEmission, CountdownsFromRanges) {
  ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
  struct Case {
    float min, max;
    int32_t unit;
    double low, high;  // the countdown lies in [low, high)
    bool whole;
  } cases[] = {
      {2, 5, 1, 2, 5, true},
      {10, 2, 1, 2, 10, true},
      {3, 3, 1, 3, 3.0001, true},
      {0, 0.5f, 1, 0, 0.0001, false},  // below one step: its low end
      {1, 2, 0, 1, 2, false},
  };
  for (const Case& c : cases) {
    for (int32_t k = 0; k < 50; ++k) {
      ParticleEmitter_SetDelay(system, emitter, c.min, c.max, c.unit);
      EXPECT_GE(e->delay, c.low) << c.min << ".." << c.max;
      EXPECT_LT(e->delay, c.high) << c.min << ".." << c.max;
      if (c.whole) {
        EXPECT_EQ(e->delay, std::floor(e->delay));
      }
    }
  }
}

using ParticleUpdate = ParticleEmission;

TEST_F(ParticleUpdate, LifeOneDiesInItsFirstUpdateAfterSpawningItsDeathParticles) {
  const int32_t death = StillType();
  ParticleType_SetLife(type, 1, 1);
  ParticleType_SetDeath(type, 2, death);
  Particle_Create(system, emitter, 7, 8, type, 1, false, 0);
  ParticleSystem_Update(system);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(At(0).type, death);
  EXPECT_EQ(At(0).x, 7.0f);
  EXPECT_EQ(At(0).age, 1);  // aged in the pass that made it
}

TEST_F(ParticleUpdate, DeathChanceDrawsOncePerDeathAndStepZeroNever) {
  ParticleType_SetLife(type, 1, 1);
  ParticleType_SetDeath(type, -4, StillType());
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  // Per particle: one death draw; the stream timer draws nothing (range 0).
  ParticleEmitter_Get(system, emitter)->interval = 100;
  const int32_t draws = DrawsMadeBy([&] { ParticleSystem_Update(system); });
  EXPECT_TRUE(draws == 1 || draws == 3) << draws;  // 3: the spawned particle's own two
}

TEST_F(ParticleUpdate, StepSpawnOfItsOwnTypeIsAnError) {
  ParticleType_SetStep(type, 1, type);
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  CaptureConsoles capture;
  ParticleSystem_Update(system);
  EXPECT_NE(capture.text.find("Error: a particle cannot spawn another of the same type"), std::string::npos);
  EXPECT_EQ(Count(), 1);
}

// Occurrences of `what` in `text`.
int32_t Occurrences(const std::string& text, const char* what) {
  int32_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Chains of spawns that close within one step (a type whose death type is
// itself with a life of 1, two types that make each other at death, two
// that make each other every step) go on from step to step: each update
// takes the chain as many links as there are types and one more, the rest
// waits for the next update, told once on the debug console; never the
// error that ends the game.
TEST_F(ParticleUpdate, ChainsThatCloseWithinOneStepGoOnInTheNextStep) {
  struct Case {
    const char* what;
    std::function<int32_t(int32_t self)> makeTypes;  // gives the type to start with
    int32_t countAfterEachUpdate;                     // -1: not fixed
  } cases[] = {
      {"death of its own type, life 1",
       [](int32_t self) {
         ParticleType_SetLife(self, 1, 1);
         ParticleType_SetDeath(self, 1, self);
         return self;
       },
       1},
      {"two types making each other at death",
       [](int32_t self) {
         const int32_t other = ParticleType_Create();
         ParticleType_SetLife(self, 1, 1);
         ParticleType_SetLife(other, 1, 1);
         ParticleType_SetDeath(self, 1, other);
         ParticleType_SetDeath(other, 1, self);
         return self;
       },
       1},
      {"two types making each other every step",
       [](int32_t self) {
         const int32_t other = ParticleType_Create();
         ParticleType_SetLife(self, 1000, 1000);
         ParticleType_SetLife(other, 1000, 1000);
         ParticleType_SetStep(self, 1, other);
         ParticleType_SetStep(other, 1, self);
         return self;
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Particle_Reset();
    system = ParticleSystem_CreateOnLayer(-1, true);
    emitter = ParticleEmitter_Create(system);
    ParticleEmitter_Get(system, emitter)->interval = 1e9;  // the stream stays quiet
    const int32_t first = c.makeTypes(ParticleType_Create());
    Particle_Create(system, emitter, 0, 0, first, 1, false, 0);
    const int32_t links = ParticleType_GetCount() + 1;
    CaptureConsoles capture;
    int32_t before = Count();
    for (int32_t step = 0; step < 3; ++step) {
      // Each particle made draws two numbers (its size and its seed).
      const int32_t draws = DrawsMadeBy([&] { ParticleSystem_Update(system); });
      if (c.countAfterEachUpdate >= 0) {
        EXPECT_EQ(Count(), c.countAfterEachUpdate) << step;
        EXPECT_EQ(draws, 2 * links) << step;
      } else {
        // Every particle there makes a chain of `links` each step.
        EXPECT_EQ(Count(), before * (links + 1)) << step;
        EXPECT_EQ(draws, 2 * before * links) << step;
      }
      before = Count();
    }
    EXPECT_EQ(Occurrences(capture.text, "same type"), 0) << capture.text;
    EXPECT_EQ(Occurrences(capture.text, "the chain goes on in the next step"), 1) << capture.text;
  }
}

// Types that multiply from step to step (a death that makes two of its own
// type, steps that make two of another that makes two back) level off at
// the system's limit, told once, and stay there.
TEST_F(ParticleUpdate, MultiplyingTypesLevelOffAtTheSystemLimit) {
  struct Case {
    const char* what;
    std::function<void(int32_t self)> makeTypes;
  } cases[] = {
      {"death makes two of its own type",
       [](int32_t self) {
         ParticleType_SetLife(self, 1, 1);
         ParticleType_SetDeath(self, 2, self);
       }},
      {"steps make two of each other",
       [](int32_t self) {
         const int32_t other = ParticleType_Create();
         ParticleType_SetLife(self, 1000, 1000);
         ParticleType_SetLife(other, 1000, 1000);
         ParticleType_SetStep(self, 2, other);
         ParticleType_SetStep(other, 2, self);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Particle_Reset();
    system = ParticleSystem_CreateOnLayer(-1, true);
    emitter = ParticleEmitter_Create(system);
    ParticleEmitter_Get(system, emitter)->interval = 1e9;
    const int32_t self = ParticleType_Create();
    c.makeTypes(self);
    Particle_Create(system, emitter, 0, 0, self, 1, false, 0);
    CaptureConsoles capture;
    int32_t updates = 0;
    while (Count() < kParticleSystem_MaxParticles && updates < 30) {
      ParticleSystem_Update(system);
      ++updates;
    }
    EXPECT_EQ(Count(), kParticleSystem_MaxParticles);
    // At the limit the update makes what dying particles free, no more.
    ParticleSystem_Update(system);
    EXPECT_EQ(Count(), kParticleSystem_MaxParticles);
    EXPECT_EQ(ParticleSystem_Get(system)->particle_total, kParticleSystem_MaxParticles);
    EXPECT_EQ(Occurrences(capture.text, "its limit"), 1) << capture.text;
    EXPECT_EQ(Occurrences(capture.text, "same type"), 0);
  }
}

// Particles made one at a time (a stream of one a step, one death after
// another) grow an emitter's table a few times, each by half again, not
// every hundred particles (which copied the whole table each time).
TEST_F(ParticleUpdate, ParticlesMadeOneAtATimeGrowTheTableAFewTimes) {
  int32_t grown = 0, capacity = ParticleEmitter_Get(system, emitter)->particle_capacity;
  for (int32_t i = 0; i < 100000; ++i) {
    Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
    const int32_t now = ParticleEmitter_Get(system, emitter)->particle_capacity;
    grown += now != capacity;
    capacity = now;
  }
  EXPECT_EQ(Count(), 100000);
  EXPECT_LE(grown, 30);
}

TEST_F(ParticleUpdate, ADeathOfItsOwnTypeThatLivesLongerIsNoChain) {
  ParticleType_SetLife(type, 2, 2);
  ParticleType_SetDeath(type, 1, type);
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  ParticleEmitter_Get(system, emitter)->interval = 1e9;
  CaptureConsoles capture;
  for (int32_t step = 1; step <= 6; ++step) {
    ParticleSystem_Update(system);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(At(0).age, 1) << step;  // a newcomer is aged in the pass that made it
  }
  EXPECT_EQ(capture.text, "");
}

TEST_F(ParticleUpdate, GravityTurnsAStillParticle) {
  ParticleType_SetGravity(type, 0.5f, 270);
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  ParticleSystem_Update(system);
  EXPECT_NEAR(At(0).direction, 270.0f, 1e-3f);
  EXPECT_NEAR(At(0).speed, 0.5f, 1e-6f);
  EXPECT_NEAR(At(0).y, 0.5f, 1e-5f);  // 270 degrees is down the screen
}

TEST_F(ParticleUpdate, IncrementsNeverTakeSpeedOrSizeBelowZero) {
  ParticleType_SetSpeed(type, 1, 1, -3, 0);
  ParticleType_SetSize(type, 0.5f, 0.5f, -1, 0);
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  ParticleSystem_Update(system);
  EXPECT_EQ(At(0).speed, 0.0f);
  EXPECT_EQ(At(0).xsize, 0.0f);
  EXPECT_EQ(At(0).ysize, 0.0f);
}

TEST_F(ParticleUpdate, AlphaAndColourOverTheLife) {
  ParticleType_SetLife(type, 10, 10);
  ParticleType_SetAlpha3(type, 0.2f, 0.6f, 1.0f);
  ParticleType_SetColour2(type, 0x0000FF, 0xFF0000);
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  EXPECT_EQ(At(0).alpha, 0.2f);
  EXPECT_EQ(At(0).color, 0x0000FFu);
  for (int32_t i = 0; i < 5; ++i) ParticleSystem_Update(system);
  EXPECT_FLOAT_EQ(At(0).alpha, 0.6f);
  EXPECT_EQ(At(0).color, Colour_Merge(0x0000FF, 0xFF0000, 0.5f));
}

TEST_F(ParticleUpdate, TimersOfStreamsDelaysAndBursts) {
  ParticleEmitter_Stream(system, emitter, type, 1);
  ParticleEmitter_SetDelay(system, emitter, 3, 3, 1);
  std::vector<int32_t> counts;
  for (int32_t i = 0; i < 5; ++i) {
    ParticleSystem_Update(system);
    counts.push_back(Count());
  }
  // First emission in the third update, then every step.
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 1, 2, 3}));

  // A burst-mode emitter emits once when its delay runs out.
  ParticleSystem_ClearParticles(system);
  ParticleEmitter* e = ParticleEmitter_Get(system, emitter);
  e->mode = 1;
  ParticleEmitter_SetDelay(system, emitter, 2, 2, 1);
  counts.clear();
  for (int32_t i = 0; i < 4; ++i) {
    ParticleSystem_Update(system);
    counts.push_back(Count());
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 1, 1}));
}

TEST_F(ParticleUpdate, DisabledEmittersAndSystemsWithoutAutomaticUpdateStayFrozen) {
  Particle_Create(system, emitter, 0, 0, type, 1, false, 0);
  ParticleEmitter_SetEnabled(system, emitter, false);
  ParticleSystem_Update(system);
  EXPECT_EQ(At(0).age, 0);
  ParticleEmitter_SetEnabled(system, emitter, true);
  ParticleSystem_SetAutomaticUpdate(system, false);
  ParticleSystem_UpdateAll();
  EXPECT_EQ(At(0).age, 0);
  ParticleSystem_SetAutomaticUpdate(system, true);
  ParticleSystem_UpdateAll();
  EXPECT_EQ(At(0).age, 1);
  // A destroyed type: the particle ages and dies but does not move.
  ParticleType_SetSpeed(type, 5, 5, 0, 0);
  ParticleType_Destroy(type);
  ParticleSystem_Update(system);
  EXPECT_EQ(At(0).x, 0.0f);
  EXPECT_EQ(At(0).age, 2);
}

}  // namespace
}  // namespace particle_update_test

// Test support for the particle tests: a current room of their own with the
// particle state emptied around each case, a seeded generator, and a count
// of the random numbers an operation drew.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Base/Base_Random.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Run/Run_Update.h"

namespace particlefixture {

// The numbers `op` drew from the generator (at most `limit`; -1 beyond).
inline int32_t DrawsMadeBy(const std::function<void()>& op, int32_t limit = 100000) {
  RandomState before, after, probe;
  Random_GetState(&before);
  op();
  Random_GetState(&after);
  Random_SetState(&before);
  for (int32_t n = 0; n <= limit; ++n) {
    Random_GetState(&probe);
    if (std::memcmp(probe.state, after.state, sizeof probe.state) == 0 && probe.index == after.index) {
      Random_SetState(&after);
      return n;
    }
    Random_Next();
  }
  Random_SetState(&after);
  return -1;
}

// A current room (640 x 480) with no layers, the particle tables empty and
// the generator seeded.
class ParticleRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    Layer_ResetGlobals();
    Layer_InitPools();
    m_savedRoom = g_CurrentRoom;
    g_CurrentRoom = &room;
    Particle_Reset();
    Run_ClearUpdateQueues();
    Random_SetSeed(12345);
  }
  void TearDown() override {
    Particle_Reset();
    ParticleSystemAsset_FreeAll();
    Run_ClearUpdateQueues();
    Layer_ClearRoom(&room);
    g_CurrentRoom = m_savedRoom;
    Layer_ResetGlobals();
  }

  // A type that lives long and stays where it is made.
  static int32_t StillType() {
    const int32_t t = ParticleType_Create();
    ParticleType_SetLife(t, 1000, 1000);
    return t;
  }

  // The layer holding the system's element in the current room, or null.
  CLayer* LayerOf(int32_t system) {
    const ParticleSystem* s = ParticleSystem_Get(system);
    if (!s || s->element < 0) return nullptr;
    CLayer* layer = nullptr;
    Layer_FindElement(&room, s->element, &layer);
    return layer;
  }

  CRoom room;

 private:
  CRoom* m_savedRoom = nullptr;
};

}  // namespace particlefixture
